// Pelko: the main window and its commands.
//
// The emulation thread and the commands that meet it, all through the controller: Load ROM (once
// a file has been read), Close ROM, Exit and the window's close stop it and wait until it has
// ended; a second Start stops it and begins a new run from power-on; Pause holds it at its next
// frame tick (or once its open message is answered) and un-pausing resumes it where it stood;
// Reset holds it and restores the power-on state. Nothing replaces the image, the page table or
// the machine state under a running thread.
#include "ui/Pelko.h"

#include <optional>
#include <string>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "debugger/BreakControl.h"
#include "devices/PowerOn.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "emulation/StateFile.h"
#include "emulation/Video.h"
#include "engine/ThreadControl.h"
#include "platform/GlBinding.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "ui/Fonts.h"
#include "ui/QtHost.h"
#include "ui/ScreenPanel.h"

std::string (*pelko::settingsFile)() = [] { return settingsFilePath(executableDirectory()); };

namespace {
constexpr int kClientWidth = 362;
constexpr int kClientHeight = 259;
constexpr int kStatusBarHeight = 19;
constexpr int kRunLeft = 400;
constexpr int kRunTop = 100;
constexpr int kRunWidth = 320;
constexpr int kRunHeight = 303;

QString fromBytes(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A header text up to its first zero byte, as the caption shows the title.
QString headerText(const std::string& text) { return QString::fromLatin1(text.c_str()); }

// A menu in which a mnemonic letter chooses the one enabled item that carries it, as the
// captions expect: "&Load ROM..." and the always disabled "&Load State" share their letter.
class MnemonicMenu : public QMenu {
  public:
    MnemonicMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
            QAction* only = nullptr;
            int matches = 0;
            for (QAction* a : actions()) {
                if (a->isSeparator() || !a->isEnabled() || !a->isVisible()) continue;
                const QKeySequence m = QKeySequence::mnemonic(a->text());
                if (!m.isEmpty() && m[0].key() == event->key()) {
                    only = a;
                    ++matches;
                }
            }
            if (matches == 1) {
                setActiveAction(only);
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QMenu::keyPressEvent(&enter);
                return;
            }
        }
        QMenu::keyPressEvent(event);
    }
};

QMenu* addMenu(QMenuBar* bar, const char* name, const char* caption) {
    auto* menu = new MnemonicMenu(QString::fromLatin1(caption), bar);
    menu->setObjectName(QString::fromLatin1(name));
    bar->addMenu(menu);
    return menu;
}
}  // namespace

QString pelko::romInfoText(const rom::RomInfo& info) {
    return QStringLiteral("ROM Name: ") + headerText(info.romTitle) + QStringLiteral("\r\r") +
           QStringLiteral("ROM From: ") + headerText(info.romCountry) + QStringLiteral("\r\r") +
           QStringLiteral("Manufacturer ID: ") + headerText(info.romManufacturer);
}

TForm1::TForm1(EmulationController& controller) : controller_(controller) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(pelko::kMainCaption));
    // Single, non-resizable border with the system menu and minimize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    buildMenus();

    ScreenPanel = new TScreenPanel(this);
    ScreenPanel->setFixedHeight(kClientHeight - kStatusBarHeight);
    ScreenPanel->setMinimumWidth(0);
    setCentralWidget(ScreenPanel);

    Image1 = new QLabel(ScreenPanel);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(3, 47, 359, 157);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/pelko64/logo.jpg")));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // The system font of the design's platform, which the status bar uses.
    StatusBar1->setFont(fonts::designFont("MS Sans Serif", 11));
    StatusBar1->setFixedHeight(kStatusBarHeight);
    setStatusBar(StatusBar1);

    OpenDialog1 = new QFileDialog(this, QStringLiteral("Load Rom Image..."));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setNameFilters(
        QString::fromLatin1(pelko::kOpenFilter).split(QStringLiteral(";;")));

    SaveDialog1 = new QFileDialog(this, QStringLiteral("Save Snapshot"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setDefaultSuffix(QStringLiteral("bmp"));
    SaveDialog1->setNameFilter(QString::fromLatin1(pelko::kSaveFilter));

    auto stateDialog = [this](const char* name, const char* title, bool save) {
        auto* d = new QFileDialog(this, QString::fromLatin1(title));
        d->setObjectName(QString::fromLatin1(name));
        d->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (save) d->setDefaultSuffix(QStringLiteral("p64s"));
        d->setNameFilters(QString::fromLatin1(pelko::kStateFilter).split(QStringLiteral(";;")));
        return d;
    };
    SaveStateDialog = stateDialog("SaveStateDialog", "Save State", true);
    LoadStateDialog = stateDialog("LoadStateDialog", "Load State", false);

    // The client area (status bar and panel) is 362 x 259 below the menu bar.
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    FormCreate();
}

TForm1::~TForm1() {
    if (!closed_) FormCloseQuery();
}

void TForm1::buildMenus() {
    File1 = addMenu(menuBar(), "File1", "&File");
    Options1 = addMenu(menuBar(), "Options1", "&Options");
    Emulation1 = addMenu(menuBar(), "Emulation1", "&Emulation");
    Help1 = addMenu(menuBar(), "Help1", "&Help");

    OpenROM1 = addItem(File1, "OpenROM1", "&Load ROM...", 0, &TForm1::OpenROM1Click);
    CloseROM1 = addItem(File1, "CloseROM1", "Close ROM", 0, &TForm1::CloseROM1Click);
    Rominfo1 = addItem(File1, "Rominfo1", "&Rom info", 0, &TForm1::Rominfo1Click);
    addSeparator(File1, N5, "N5");
    SaveSnapshot1 =
        addItem(File1, "SaveSnapshot1", "Save Sna&pshot", Qt::Key_F12, &TForm1::SaveSnapshot1Click);
    addSeparator(File1, N4, "N4");
    SaveState1 = addItem(File1, "SaveState1", "&Save State", 0, &TForm1::SaveState1Click);
    LoadState1 = addItem(File1, "LoadState1", "&Load State", 0, &TForm1::LoadState1Click);
    addSeparator(File1, N2, "N2");
    Exit1 = addItem(File1, "Exit1", "E&xit", Qt::Key_Escape, &TForm1::Exit1Click);

    Configuration1 = addItem(Options1, "Configuration1", "Configuration...", Qt::Key_F2,
                             &TForm1::Configuration1Click);
    Fullscr =
        addItem(Options1, "Fullscr", "&Fullscreen (Press F1 if you want to come back to windows!)",
                Qt::Key_F1, &TForm1::FullscrClick);
    ShowUnhandledOpcodes1 = addItem(Options1, "ShowUnhandledOpcodes1", "Show Unhandled Opcodes", 0,
                                    &TForm1::ShowUnhandledOpcodes1Click, Check::kCheckable);
    Debugger1 = addItem(Options1, "Debugger1", "&Debugger", 0, &TForm1::Debugger1Click);

    Start1 = addItem(Emulation1, "Start1", "&Start", Qt::Key_F5, &TForm1::Start1Click);
    Pause1 = addItem(Emulation1, "Pause1", "&Pause", Qt::Key_F4, &TForm1::Pause1Click,
                     Check::kCheckable);
    // Reset1 invokes Reset1Click: F3 holds the emulation and restores the power-on state.
    Reset1 = addItem(Emulation1, "Reset1", "&Reset", Qt::Key_F3, &TForm1::Reset1Click);

    AboutPelko = addItem(Help1, "AboutPelko", "&About Pelko64...", 0, &TForm1::AboutPelkoClick);
}

QAction* TForm1::addItem(QMenu* menu, const char* name, const char* caption, int key,
                         Command command, Check check) {
    QAction* item = menu->addAction(QString::fromLatin1(caption));
    item->setObjectName(QString::fromLatin1(name));
    if (key != 0) item->setShortcut(QKeySequence(key));
    // Shortcut keys act while the window is active, also with the menus hidden in fullscreen;
    // a disabled item's key does nothing.
    item->setShortcutContext(Qt::WindowShortcut);
    addAction(item);
    const bool checkable = check == Check::kCheckable;
    item->setCheckable(checkable);
    if (command == nullptr) return item;
    connect(item, &QAction::triggered, this, [this, item, command, checkable] {
        // The handlers set check marks themselves; undo the toggle the action made on its own.
        if (checkable) item->setChecked(!item->isChecked());
        // While the emulation thread is waited for, its local event loop still delivers clicks
        // and keys: a command never nests inside that wait.
        if (qthost::waitingForThread() || closed_) return;
        (this->*command)();
    });
    return item;
}

void TForm1::addSeparator(QMenu* menu, QAction*& item, const char* name) {
    item = menu->addSeparator();
    item->setObjectName(QString::fromLatin1(name));
}

namespace {
// What the items' enabled states follow.
struct ItemInputs {
    bool imageLoaded;       // an image is loaded
    bool romInfoAvailable;  // a file was chosen since the last Close ROM
    bool pauseAvailable;    // Start ran since the last Close ROM
    bool started;           // Start ran since the window opened
    bool debuggerMode;
    bool atRest;  // no run, or it holds
    bool held;    // a run holds
};
using ItemRule = bool (*)(const ItemInputs&);

// The item table: every item of the main window and when it is enabled. Outside the debugger mode
// Save Snapshot, Save State, Load State and Debugger stay greyed; in it Save Snapshot is enabled
// throughout, Debugger whenever the processor is at rest, and the state items while a run holds
// with an image loaded (a state is taken from and put into a held run, which goes on from it).
const struct {
    QAction* TForm1::*item;
    ItemRule enabled;
} kItemTable[] = {
    {&TForm1::OpenROM1, [](const ItemInputs&) { return true; }},
    {&TForm1::CloseROM1, [](const ItemInputs& i) { return i.imageLoaded; }},
    {&TForm1::Rominfo1, [](const ItemInputs& i) { return i.romInfoAvailable; }},
    {&TForm1::SaveSnapshot1, [](const ItemInputs& i) { return i.debuggerMode; }},
    {&TForm1::SaveState1,
     [](const ItemInputs& i) { return i.debuggerMode && i.held && i.imageLoaded; }},
    {&TForm1::LoadState1,
     [](const ItemInputs& i) { return i.debuggerMode && i.held && i.imageLoaded; }},
    {&TForm1::Exit1, [](const ItemInputs&) { return true; }},
    {&TForm1::Configuration1, [](const ItemInputs&) { return false; }},
    {&TForm1::Fullscr, [](const ItemInputs& i) { return i.started; }},
    {&TForm1::ShowUnhandledOpcodes1, [](const ItemInputs&) { return false; }},
    {&TForm1::Debugger1, [](const ItemInputs& i) { return i.debuggerMode && i.atRest; }},
    {&TForm1::Start1, [](const ItemInputs& i) { return i.imageLoaded; }},
    {&TForm1::Pause1, [](const ItemInputs& i) { return i.pauseAvailable; }},
    {&TForm1::Reset1, [](const ItemInputs& i) { return i.imageLoaded; }},
    {&TForm1::AboutPelko, [](const ItemInputs&) { return true; }},
};
}  // namespace

void TForm1::updateItems() {
    const ItemInputs inputs{imageLoaded_,
                            romInfoAvailable_,
                            pauseAvailable_,
                            started_,
                            controller_.debuggerMode(),
                            controller_.atRest(),
                            controller_.runHeld()};
    for (const auto& row : kItemTable) (this->*row.item)->setEnabled(row.enabled(inputs));
}

void TForm1::FormCreate() {
    gl::loadLibraries();
    started_ = false;
    // The item states follow every change of the run.
    connect(&controller_, &EmulationController::held, this,
            [this](pelko::HoldCause cause) { emulationHeld(cause); });
    for (auto signal : {&EmulationController::resumed, &EmulationController::stopped,
                        &EmulationController::imageChanged}) {
        connect(&controller_, signal, this, [this] { updateItems(); });
    }
    updateItems();
}

void TForm1::emulationHeld(pelko::HoldCause cause) {
    switch (cause) {
        case pelko::HoldCause::kBreak:
            // The debug loop came to a hold of its own (a break or a step).
            Pause1->setChecked(true);
            setSimpleText(true);
            setStatusText(QString::fromLatin1(breakctl::holdReasonText().c_str()));
            break;
        case pelko::HoldCause::kPause:
            setStatusText(QStringLiteral("Emulation Paused"));
            break;
        case pelko::HoldCause::kReset:
        case pelko::HoldCause::kStateLoaded:
            break;
    }
    updateItems();
}

void TForm1::FormActivate() { move(kRunLeft, kRunTop); }

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

bool TForm1::event(QEvent* event) {
    // The items have no status tips: Qt would show each item's empty tip while the menus are
    // browsed and so erase the status text. The status bar shows only the texts set here.
    if (event->type() == QEvent::StatusTip) return true;
    return QMainWindow::event(event);
}

bool TForm1::FormCloseQuery() {
    stopEmulation();
    ScreenPanel->releaseVideo();
    gl::unloadLibraries();
    started_ = false;
    setCursorHidden(false);
    closed_ = true;
    return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (qthost::waitingForThread()) {
        // A stop or hold is being waited for; close once it is over.
        event->ignore();
        QTimer::singleShot(10, this, [this] { close(); });
        return;
    }
    if (!closed_) FormCloseQuery();
    event->accept();
    // Closing the main window ends the program, whatever other windows are open.
    QCoreApplication::quit();
}

void TForm1::stopEmulation() { controller_.stop(); }

void TForm1::setSimpleText(bool on) {
    simpleText_ = on;
    StatusBar1->showMessage(on ? statusText_ : QString());
}

void TForm1::setStatusText(const QString& text) {
    statusText_ = text;
    if (!simpleText_) return;
    StatusBar1->showMessage(text);
    // During a load no event is served until it is over: each of its texts is painted at once,
    // so it is seen during the steps that follow it.
    if (loading_) StatusBar1->repaint();
}

void TForm1::placeWindow(int left, int top, int outerWidth, int outerHeight) {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const int frameWidth = outer.width() - inner.width();
    const int frameHeight = outer.height() - inner.height();
    setFixedSize(std::max(1, outerWidth - frameWidth), std::max(1, outerHeight - frameHeight));
    move(left, top);
}

bool TForm1::isFullscreen() const {
    const QScreen* s = screen();
    return s != nullptr && frameGeometry().width() == s->geometry().width();
}

void TForm1::setCursorHidden(bool hidden) {
    if (hidden == cursorHidden_) return;
    cursorHidden_ = hidden;
    if (hidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

namespace {
// Runs one of the window's file dialogs. The dialogs are kept between uses: a completion list
// still open when the typed name was accepted is closed with them, or it would keep the
// keyboard.
int runFileDialog(QFileDialog& dialog) {
    const int result = qthost::runModal(dialog);
    for (QCompleter* c : dialog.findChildren<QCompleter*>()) {
        if (c->popup() != nullptr) c->popup()->hide();
    }
    return result;
}
}  // namespace

void TForm1::OpenROM1Click() {
    const IniFile ini(pelko::settingsFile());
    const std::string romDir = ini.readString("Paths", "RomDir", "");
    if (!romDir.empty()) OpenDialog1->setDirectory(QString::fromStdString(romDir));
    if (runFileDialog(*OpenDialog1) != QDialog::Accepted) return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty()) return;
    loadChosenFile(chosen.first());
}

bool TForm1::loadChosenFile(const QString& fileName) {
    const QString shownBefore = statusText_;
    setSimpleText(true);
    const std::string path = fileName.toStdString();
    // A settings file that cannot be written anywhere does not stop the load.
    const IniFile ini(pelko::settingsFile());
    ini.writeString("Paths", "RomDir", directoryWithSeparator(path));
    romInfoAvailable_ = true;
    updateItems();
    loading_ = true;
    rom::ReadResult read = rom::readImage(path, romInfo_);
    loading_ = false;
    if (!read.image) {
        qthost::showErrorBox(this, QString::fromStdString(read.error));
        // "Loading..." or "Loaded ..." would claim a load that failed.
        setStatusText(shownBefore);
        return false;
    }
    unsupportedRom_ = !read.image->supportedFormat;
    // The image, its page table and the machine are replaced: the running emulation ends first.
    // Frame-rate texts it sends while it stops belong to the old run; the load's own text stays.
    const QString loadText = statusText_;
    controller_.installImage(std::move(*read.image), romInfo_);
    setStatusText(loadText);
    setWindowTitle(fromBytes(rom::caption(romInfo_)));
    imageLoaded_ = true;
    updateItems();
    // "Do not show this message again" holds until the next image: a new one brings its own
    // messages.
    qthost::forgetSuppressedMessages();
    return true;
}

void TForm1::CloseROM1Click() {
    controller_.closeImage();
    setStatusText(QString());
    setWindowTitle(QString::fromLatin1(pelko::kMainCaption));
    Pause1->setChecked(true);
    imageLoaded_ = false;
    romInfoAvailable_ = false;
    pauseAvailable_ = false;
    updateItems();
}

void TForm1::Rominfo1Click() { qthost::showInformation(this, pelko::romInfoText(romInfo_)); }

QImage TForm1::clientPicture() {
    // The client area as displayed: everything below the menu bar, the picture and the status
    // bar included. It is drawn here rather than read from the screen, where the file dialog
    // (or a menu, or another window) may still lie over it.
    const int top = menuBar()->isVisible() ? menuBar()->height() : 0;
    const QRect client(0, top, width(), height() - top);
    QImage picture = grab(client).toImage().convertToFormat(QImage::Format_RGB32);
    // The panel's drawing surface is a window of its own that the widgets' drawing does not
    // reach: it shows the converted picture stretched over it, as present() draws it.
    if (ScreenPanel->surfaceShown()) {
        const QRect panel(ScreenPanel->mapTo(this, QPoint(0, 0)) - QPoint(0, top),
                          ScreenPanel->size());
        QPainter painter(&picture);
        painter.fillRect(panel, Qt::black);
        const int w = std::min<int>(static_cast<int>(lastFrame.width), kTextureSize);
        const int h = std::min<int>(static_cast<int>(lastFrame.height), kTextureSize);
        if (w > 0 && h > 0) {
            const QImage frame(textureBuffer, kTextureSize, kTextureSize, 4 * kTextureSize,
                               QImage::Format_RGBX8888);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(panel, frame, QRect(0, 0, w, h));
        }
    }
    return picture;
}

void TForm1::SaveSnapshot1Click() {
    if (runFileDialog(*SaveDialog1) != QDialog::Accepted) return;
    const QStringList chosen = SaveDialog1->selectedFiles();
    if (chosen.isEmpty()) return;
    const QString fileName = chosen.first();
    if (!clientPicture().save(fileName, "BMP")) {
        qthost::showErrorBox(this, QStringLiteral("Cannot create file ") + fileName);
        return;
    }
    setSimpleText(true);
    setStatusText(QStringLiteral("Snapshot ") + fileName + QStringLiteral(" saved"));
}

void TForm1::SaveState1Click() {
    if (!controller_.runHeld() || runFileDialog(*SaveStateDialog) != QDialog::Accepted) return;
    const QStringList chosen = SaveStateDialog->selectedFiles();
    if (chosen.isEmpty() || !controller_.runHeld()) return;
    const QString fileName = chosen.first();
    if (const std::optional<std::string> why = statefile::save(fileName.toStdString())) {
        qthost::showErrorBox(this, QString::fromStdString(*why));
        return;
    }
    setSimpleText(true);
    setStatusText(QStringLiteral("State ") + fileName + QStringLiteral(" saved"));
}

void TForm1::LoadState1Click() {
    if (!controller_.runHeld() || runFileDialog(*LoadStateDialog) != QDialog::Accepted) return;
    const QStringList chosen = LoadStateDialog->selectedFiles();
    if (chosen.isEmpty() || !controller_.runHeld()) return;
    const QString fileName = chosen.first();
    // A refused file leaves the machine as it was.
    if (const std::optional<std::string> why = statefile::load(fileName.toStdString())) {
        qthost::showErrorBox(this, QString::fromStdString(*why));
        return;
    }
    setSimpleText(true);
    setStatusText(QStringLiteral("State ") + fileName + QStringLiteral(" loaded"));
    controller_.stateLoaded();
}

void TForm1::Exit1Click() {
    stopEmulation();
    if (imageLoaded_) {
        controller_.closeImage();
        imageLoaded_ = false;
        updateItems();
    }
    close();
}

void TForm1::Configuration1Click() {
    if (configurationDialog_ != nullptr) qthost::runModal(*configurationDialog_);
}

void TForm1::FullscrClick() {
    const bool entering = !isFullscreen();
    if (entering) {
        // Where and how the window was, to come back to: its client area, placed and sized as it
        // is (the frame a window manager adds around it is the manager's, and in fullscreen
        // there is none to measure).
        windowedGeometry_ = geometry();
        for (QMenu* m : {File1, Options1, Emulation1, Help1}) m->menuAction()->setVisible(false);
        menuBar()->hide();
        // Stay-on-top without a border, maximized: on X11 the full-screen window state, which
        // window managers keep above the others and undecorated. The window itself stays the
        // same native window, so the drawing surface inside it is not recreated.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        ScreenPanel->setMinimumHeight(0);
        ScreenPanel->setMaximumHeight(QWIDGETSIZE_MAX);
        const QRect screenRect = screen() != nullptr ? screen()->geometry() : QRect();
        setGeometry(screenRect);
        StatusBar1->hide();
        setWindowState(windowState() | Qt::WindowFullScreen);
        setCursorHidden(true);
    } else {
        // Leaving fullscreen also gives up the maximized state entering it set.
        setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        ScreenPanel->setMinimumHeight(0);
        ScreenPanel->setMaximumHeight(QWIDGETSIZE_MAX);
        for (QMenu* m : {File1, Options1, Emulation1, Help1}) m->menuAction()->setVisible(true);
        menuBar()->show();
        StatusBar1->show();
        setCursorHidden(false);
        // Back where and as it was: the run's 320 x 303 at 400, 100 unless it was moved.
        if (windowedGeometry_.isValid()) {
            setFixedSize(windowedGeometry_.size());
            setGeometry(windowedGeometry_);
        } else {
            placeWindow(kRunLeft, kRunTop, kRunWidth, kRunHeight);
        }
    }
    setupVideo();
}

void TForm1::ShowUnhandledOpcodes1Click() {
    ShowUnhandledOpcodes1->setChecked(!ShowUnhandledOpcodes1->isChecked());
}

void TForm1::Debugger1Click() {
    if (debuggerWindow_ == nullptr) return;
    debuggerWindow_->move(0, 0);
    debuggerWindow_->show();
}

void TForm1::setupVideo() {
    if (!gl::loaded()) {
        // Emulation runs all the same: frames are converted and interrupts raised.
        qthost::showInformation(this, QString::fromLatin1(pelko::kNoOpenGlMessage));
        return;
    }
    ScreenPanel->setupVideo();
}

void TForm1::startSteps() {
    Pause1->setChecked(false);
    pauseAvailable_ = true;
    updateItems();
    if (unsupportedRom_) {
        qthost::showInformation(this, QString::fromLatin1(pelko::kUnsupportedWarning));
    }
    started_ = true;
    updateItems();
    qthost::showInformation(this, QString::fromLatin1(pelko::kStartMessage));
    Image1->hide();
    ScreenPanel->setMinimumHeight(0);
    ScreenPanel->setMaximumHeight(QWIDGETSIZE_MAX);
    placeWindow(kRunLeft, kRunTop, kRunWidth, kRunHeight);
    setupVideo();
}

void TForm1::Start1Click() {
    startSteps();
    frameDraw_.emplace(drawFrame);
    controller_.start();
}

void TForm1::Pause1Click() {
    if (Pause1->isChecked()) {
        Pause1->setChecked(false);
        startSteps();
        frameDraw_.emplace(drawFrame);
        // The held run goes on where it stood; with none held (a load ended it), a new one.
        controller_.resume();
    } else {
        Pause1->setChecked(true);
        controller_.hold();
    }
}

void TForm1::AboutPelkoClick() {
    if (aboutBox_ == nullptr) return;
    aboutBox_->show();
    aboutBox_->raise();
    aboutBox_->activateWindow();
}

void TForm1::Reset1Click() {
    Pause1->setChecked(true);
    controller_.reset();
}
