// Pelko: the main window TForm1, its menu commands and the window half of the image loading
// (the reading itself is rom::readImage in the core). The window meets the emulation thread only
// through the controller (ui/Controller.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QMainWindow>
#include <QRect>
#include <QString>

#include "emulation/Loop.h"
#include "memory/RomImage.h"
#include "ui/Controller.h"

class QAction;
class QDialog;
class QFileDialog;
class QLabel;
class QMenu;
class QStatusBar;
class TScreenPanel;

class TForm1 : public QMainWindow {
  public:
    explicit TForm1(EmulationController& controller);
    ~TForm1() override;

    // Menu commands.
    void OpenROM1Click();
    void CloseROM1Click();
    void Rominfo1Click();
    void SaveSnapshot1Click();
    // Developer mode (--debugger) only, while the emulation holds: the machine state to a file
    // and back (the file dialogs SaveStateDialog and LoadStateDialog).
    void SaveState1Click();
    void LoadState1Click();
    void Exit1Click();
    void Configuration1Click();
    void FullscrClick();
    void ShowUnhandledOpcodes1Click();
    void Debugger1Click();
    void Start1Click();
    void Pause1Click();
    void AboutPelkoClick();
    void Reset1Click();

    // The window that Options > Debugger shows (at 0, 0).
    void setDebuggerWindow(QWidget* window) { debuggerWindow_ = window; }
    // The dialogs of Options > Configuration and Help > About Pelko64.
    void setDialogs(QDialog* configuration, QWidget* about) {
        configurationDialog_ = configuration;
        aboutBox_ = about;
    }

    // Window events.
    void FormCreate();
    void FormActivate();
    bool FormCloseQuery();

    // Load ROM from the moment a file has been chosen: simple text on, "RomDir" written, Rom
    // info enabled, the image read (with its status texts, each painted at once); once it has
    // been read the running emulation is stopped and the new image takes over in a machine
    // switched on afresh, with its caption and Close ROM, Start and Reset. A file that cannot be
    // loaded shows its error box and leaves the emulation, the picture, the menus and the status
    // text as they were. Returns whether it loaded.
    bool loadChosenFile(const QString& fileName);

    // The client area as Save Snapshot writes it: the widgets below the menu bar as they are
    // drawn, with the picture the panel shows.
    QImage clientPicture();

    // The simple text of StatusBar1; shown once simple-text mode is on.
    void setStatusText(const QString& text);
    QString statusText() const { return statusText_; }
    bool simpleTextMode() const { return simpleText_; }

    // The ROM's header texts, filled by a load.
    const rom::RomInfo& romInfo() const { return romInfo_; }
    bool romUnsupported() const { return unsupportedRom_; }

    // Start has been chosen since the window opened (until it closes).
    bool emuRunning() const { return started_; }
    bool closed() const { return closed_; }  // the close sequence has run

    // Components, by their design names.
    QMenu* File1;
    QMenu* Options1;
    QMenu* Emulation1;
    QMenu* Help1;
    QAction* OpenROM1;
    QAction* CloseROM1;
    QAction* Rominfo1;
    QAction* N5;
    QAction* SaveSnapshot1;
    QAction* N4;
    QAction* SaveState1;
    QAction* LoadState1;
    QAction* N2;
    QAction* Exit1;
    QAction* Configuration1;
    QAction* Fullscr;
    QAction* ShowUnhandledOpcodes1;
    QAction* Debugger1;
    QAction* Start1;
    QAction* Pause1;
    QAction* Reset1;
    QAction* AboutPelko;
    QStatusBar* StatusBar1;
    TScreenPanel* ScreenPanel;
    QLabel* Image1;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;
    QFileDialog* SaveStateDialog;
    QFileDialog* LoadStateDialog;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    using Command = void (TForm1::*)();
    enum class Check { kNone, kCheckable };
    void buildMenus();
    // One menu item with its command: caption, shortcut key, and the handler its click and key
    // run (none for an item without a command). A checkable item's handler sets the check mark
    // itself. The command does nothing while the emulation thread is waited for
    // (qthost::ThreadWait), so commands never nest inside those waits. Whether it is enabled is
    // the item table's (updateItems).
    QAction* addItem(QMenu* menu, const char* name, const char* caption, int key,
                     Command command = nullptr, Check check = Check::kNone);
    void addSeparator(QMenu* menu, QAction*& item, const char* name);
    void setSimpleText(bool on);
    // Moves and sizes the window by its outer bounds and keeps it at that size.
    void placeWindow(int left, int top, int outerWidth, int outerHeight);
    bool isFullscreen() const;
    void setupVideo();
    // Start's visible steps 1 to 10, shared by Start and un-pausing.
    void startSteps();
    void stopEmulation();
    // Every item's enabled state from the table in Pelko.cpp, after anything it follows changed.
    void updateItems();
    void emulationHeld(pelko::HoldCause cause);
    void setCursorHidden(bool hidden);

    EmulationController& controller_;
    QWidget* debuggerWindow_ = nullptr;
    QDialog* configurationDialog_ = nullptr;
    QWidget* aboutBox_ = nullptr;
    // What the item states follow besides the controller: an image is loaded; a file has been
    // chosen since the last Close ROM (Rom info); Start ran since then (Pause); Start ran since
    // the window opened (Fullscreen).
    bool imageLoaded_ = false;
    bool romInfoAvailable_ = false;
    bool pauseAvailable_ = false;
    bool started_ = false;
    bool loading_ = false;
    QRect windowedGeometry_;  // the client area before fullscreen
    rom::RomInfo romInfo_;
    bool unsupportedRom_ = false;
    QString statusText_;
    bool simpleText_ = false;
    bool cursorHidden_ = false;
    bool closed_ = false;
    // The frame tick draws into the window from the first Start until the window is destroyed.
    std::optional<FrameDrawScope> frameDraw_;
};

// The texts of the main window's dialogs.
namespace pelko {
inline constexpr const char* kMainCaption = "Pelko64 0.1";
inline constexpr const char* kUnsupportedWarning =
    "Unsupported Rom Format!  Rom will not run as expected!";
inline constexpr const char* kStartMessage =
    "EMULATION WILL START!  For fullscreen press F1 (press F1 again to come back to window mode)";
inline constexpr const char* kNoOpenGlMessage =
    "The OpenGL libraries libGL.so.1 and libGLU.so.1 could not be loaded. Emulation runs, but "
    "nothing is drawn.";
inline constexpr const char* kOpenFilter =
    "Roms Images(*.?64, *.rom, *.bin) (*.?64 *.rom *.bin);;All Files (*)";
inline constexpr const char* kSaveFilter = "Bitmap Files (*.Bmp) (*.bmp *.Bmp *.BMP)";
inline constexpr const char* kStateFilter = "Pelko64 States (*.p64s);;All Files (*)";

// The settings file: settingsFilePath of the executable's directory (tests name another).
extern std::string (*settingsFile)();

// "ROM Name: ", the title, two carriage returns, "ROM From: ", ... as Rom info shows it.
QString romInfoText(const rom::RomInfo& info);
}  // namespace pelko
