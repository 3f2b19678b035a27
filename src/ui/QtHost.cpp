// QtHost: host hooks and thread platform of the desktop program.
//
// The emulation thread reaches the user-interface thread only through blocking calls: the frame
// draw, status texts and error boxes run there as blocking queued calls, and a handler's message
// waits until its dialog is closed. The user-interface thread never blocks on the emulation
// thread: it waits for it by running a local event loop (waitUntil), which keeps serving those
// calls. A handler's message dialog is modal but opened without a nested event loop, so a stop
// can close it and let the waiting thread go on to its stop.
#include "ui/QtHost.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "engine/ThreadControl.h"
#include "platform/Host.h"

namespace qthost {
namespace {
QObject* dispatcher = nullptr;  // lives on the user-interface thread
std::function<void(const QString&)> statusSink;
Answerer answerer;
QPointer<QWidget> mainWindow;
RunPelko64* emuThread = nullptr;

// Handler messages: what the user no longer wants to see, the requests waiting for an answer.
struct MessageRequest {
    bool answered = false;
};
std::mutex messageMutex;
std::condition_variable messageAnswered;
std::set<QString> suppressedMessages;
bool endingMessages = false;
std::vector<QPointer<QMessageBox>> openMessageBoxes;

// Runs `call` on the user-interface thread and returns once it has run.
void runOnUiThread(const std::function<void()>& call) {
    if (onUiThread() || dispatcher == nullptr) {
        call();
        return;
    }
    QMetaObject::invokeMethod(dispatcher, call, Qt::BlockingQueuedConnection);
}

// Calls the answerer once `dialog` is shown and its own event handling runs.
void answerWhenShown(QDialog& dialog) {
    if (!answerer) return;
    QTimer::singleShot(0, &dialog, [d = QPointer<QDialog>(&dialog)] {
        if (d && answerer) answerer(*d);
    });
}

void reactivateOwner(QWidget* owner) {
    QWidget* w = owner != nullptr ? owner->window() : mainWindow.data();
    if (w != nullptr && w->isVisible()) w->activateWindow();
}

QString displayText(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

void answer(const std::shared_ptr<MessageRequest>& request) {
    {
        std::lock_guard lock(messageMutex);
        request->answered = true;
    }
    messageAnswered.notify_all();
}

// On the user-interface thread: the handler's message as a modal dialog without a nested loop.
void openHandlerMessage(const QString& text, const std::shared_ptr<MessageRequest>& request) {
    {
        std::lock_guard lock(messageMutex);
        if (endingMessages || suppressedMessages.contains(text)) {
            request->answered = true;
            messageAnswered.notify_all();
            return;
        }
    }
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromLatin1(kApplicationTitle),
                                displayText(text), QMessageBox::Ok);
    box->setObjectName(kHandlerMessageName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    auto* check = new QCheckBox(QString::fromUtf8(kDoNotShowAgainText), box);
    check->setObjectName(kDoNotShowAgainName);
    check->setChecked(false);
    box->setCheckBox(check);
    QObject::connect(box, &QDialog::finished, box, [box, check, text, request] {
        {
            std::lock_guard lock(messageMutex);
            if (check->isChecked()) suppressedMessages.insert(text);
            std::erase_if(openMessageBoxes, [box](const QPointer<QMessageBox>& b) {
                return b.isNull() || b.data() == box;
            });
        }
        answer(request);
        reactivateOwner(nullptr);
    });
    {
        std::lock_guard lock(messageMutex);
        openMessageBoxes.emplace_back(box);
    }
    box->show();
    answerWhenShown(*box);
}

void hostShowMessage(std::string_view view) {
    const QString text = QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    if (onUiThread()) {
        // A handler run on this thread (a test's or a reset's): an ordinary modal dialog.
        {
            std::lock_guard lock(messageMutex);
            if (endingMessages || suppressedMessages.contains(text)) return;
        }
        auto request = std::make_shared<MessageRequest>();
        openHandlerMessage(text, request);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            std::lock_guard lock(messageMutex);
            if (request->answered) loop.quit();
        });
        poll.start(1);
        loop.exec();
        return;
    }
    auto request = std::make_shared<MessageRequest>();
    {
        std::lock_guard lock(messageMutex);
        if (endingMessages || suppressedMessages.contains(text)) return;
    }
    QMetaObject::invokeMethod(
        dispatcher, [text, request] { openHandlerMessage(text, request); }, Qt::QueuedConnection);
    std::unique_lock lock(messageMutex);
    messageAnswered.wait(lock, [&] { return request->answered; });
}

void hostShowError(std::string_view view) {
    const QString text = QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    runOnUiThread([text] { showErrorBox(QApplication::activeWindow(), text); });
}

void hostSetStatusText(std::string_view view) {
    const QString text = QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    runOnUiThread([text] {
        if (statusSink) statusSink(text);
    });
}

void hostSynchronize(void (*call)()) {
    runOnUiThread([call] { call(); });
}

void startThread(void (*body)()) {
    emuThread = new RunPelko64(body);
    emuThread->setObjectName(QStringLiteral("emuThread"));
    emuThread->start(QThread::NormalPriority);
}

void joinThread() {
    if (emuThread == nullptr) return;
    emuThread->wait();
    delete emuThread;
    emuThread = nullptr;
}

std::function<void()> breakListener;

// From the emulation thread, without waiting: the listener runs on the user-interface thread.
void heldByBreak() {
    QMetaObject::invokeMethod(
        dispatcher,
        [] {
            if (breakListener) breakListener();
        },
        Qt::QueuedConnection);
}

int threadWaits = 0;  // ThreadWait objects alive, on the user-interface thread

void waitUntil(bool (*done)()) {
    if (done()) return;
    const ThreadWait waiting;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    loop.exec();
}
}  // namespace

ThreadWait::ThreadWait() { ++threadWaits; }
ThreadWait::~ThreadWait() { --threadWaits; }
bool waitingForThread() { return threadWaits > 0; }

bool onUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

void install(QWidget* window, std::function<void(const QString&)> sink) {
    mainWindow = window;
    if (dispatcher == nullptr) dispatcher = new QObject(QCoreApplication::instance());
    statusSink = std::move(sink);
    host::install({hostShowMessage, hostShowError, hostSetStatusText, host::systemTickCount,
                   hostSynchronize});
    threadctl::install({startThread, joinThread, waitUntil, heldByBreak});
}

void setBreakListener(std::function<void()> listener) { breakListener = std::move(listener); }

void setAnswerer(Answerer a) { answerer = std::move(a); }

int runModal(QDialog& dialog) {
    answerWhenShown(dialog);
    const int result = dialog.exec();
    // The owner of a closed dialog becomes the active window again, also where no window
    // manager does it.
    reactivateOwner(dialog.parentWidget());
    return result;
}

void showInformation(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(kApplicationTitle),
                    displayText(text), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("InformationMessage"));
    runModal(box);
}

void showErrorBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), displayText(text),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorMessage"));
    runModal(box);
}

void endHandlerMessages() {
    std::vector<QPointer<QMessageBox>> boxes;
    {
        std::lock_guard lock(messageMutex);
        endingMessages = true;
        boxes = openMessageBoxes;
    }
    for (const auto& box : boxes) {
        if (box) box->done(QMessageBox::Ok);
    }
}

void allowHandlerMessages() {
    std::lock_guard lock(messageMutex);
    endingMessages = false;
}

void forgetSuppressedMessages() {
    std::lock_guard lock(messageMutex);
    suppressedMessages.clear();
}
}  // namespace qthost
