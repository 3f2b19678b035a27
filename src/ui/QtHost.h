// QtHost: the desktop program's side of the host seam and of the thread controller. Messages,
// error boxes and status texts reach the user-interface thread from either thread; every modal
// dialog of the program runs through runModal here, so tests can answer dialogs in one place.
#pragma once

#include <functional>

#include <QString>
#include <QThread>

class QDialog;
class QWidget;

// The emulation thread: its body is the thread controller's run.
class RunPelko64 : public QThread {
  public:
    explicit RunPelko64(void (*body)()) : body_(body) {}

  protected:
    void run() override { body_(); }

  private:
    void (*body_)();
};

namespace qthost {
// Installs the host hooks and the thread platform; call once on the user-interface thread after
// the application object exists. `mainWindow` owns the handler messages; `statusSink` receives
// every status text on that thread.
void install(QWidget* mainWindow, std::function<void(const QString&)> statusSink);

// Every dialog the program shows modally. Without an answerer it simply runs; with one, the
// answerer is called on the user-interface thread once the dialog is shown, and it closes the
// dialog (by accepting it, rejecting it, clicking a button) as a user would.
using Answerer = std::function<void(QDialog& dialog)>;
void setAnswerer(Answerer answerer);
// Called on the user-interface thread after the emulation came to a hold of its own (a break or a
// step of the debug loop).
void setBreakListener(std::function<void()> listener);
int runModal(QDialog& dialog);

// The information dialog of a command: title "Pelko64", the text, one OK button; returns when
// it has been closed. Carriage returns in the text show as line breaks.
void showInformation(QWidget* parent, const QString& text);
// The error box of a failed file operation.
void showErrorBox(QWidget* parent, const QString& text);

// The application's title: the program's name and the title of its message dialogs.
inline constexpr const char* kApplicationTitle = "Pelko64";

// The object names of the handler message box and its check box.
inline constexpr const char* kHandlerMessageName = "HandlerMessage";
inline constexpr const char* kDoNotShowAgainName = "DoNotShowAgain";
inline constexpr const char* kDoNotShowAgainText = "Do not show this message again";

// While the emulation thread is being stopped: open handler messages are closed and new ones
// return at once, so the thread reaches its stop without anyone answering. Until allowed again.
void endHandlerMessages();
void allowHandlerMessages();
// Forgets which handler messages the user asked not to see again (Load ROM, once a new image
// has been read).
void forgetSuppressedMessages();

// The user-interface thread waits for the emulation thread (a stop, a hold, a start that first
// ends the previous run) in a local event loop that still delivers input. For as long as one of
// these exists, waitingForThread() is true, and whatever the user can trigger that meets the
// emulation (the menu commands, the debugger's Step and See, the about box) does nothing, so
// nothing nests inside the wait.
class ThreadWait {
  public:
    ThreadWait();
    ~ThreadWait();
    ThreadWait(const ThreadWait&) = delete;
    ThreadWait& operator=(const ThreadWait&) = delete;
};
bool waitingForThread();

// Whether the caller runs on the user-interface thread.
bool onUiThread();
}  // namespace qthost
