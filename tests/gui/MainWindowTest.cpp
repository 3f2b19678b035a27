// The main window, its dialogs and the command line on the offscreen platform, with the real
// core, the real emulation thread and real files. OpenGL is not loaded here (the offscreen
// platform has none): Start reports that, and the frames are converted without drawing.
#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "cpu/R4300i.h"
#include "emulation/FrameBuffer.h"
#include "emulation/MachineState.h"
#include "memory/memory.h"
#include "platform/GlBinding.h"
#include "platform/Host.h"
#include "platform/IniFile.h"
#include "support/GuiTestSupport.h"
#include "ui/About.h"
#include "ui/Config.h"
#include "ui/Debugger.h"
#include "ui/ScreenPanel.h"

namespace {

// The enabled states of Rominfo1, CloseROM1, Start1, Reset1, Pause1, Fullscr, Debugger1 and
// Pause1's check mark, as one string: "R C S T P F D" with 1/0, then "x" for checked.
QString itemStates() {
    QString s;
    for (const char* n :
         {"Rominfo1", "CloseROM1", "Start1", "Reset1", "Pause1", "Fullscr", "Debugger1"}) {
        s += item(n)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    s += item("Pause1")->isChecked() ? QLatin1Char('x') : QLatin1Char('-');
    return s;
}
}  // namespace

// Receives the links the program hands to the desktop's URL handler.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened << url; }
};

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    QString iniPath() const { return dir.filePath(QStringLiteral("Pelko64.ini")); }

  private slots:
    void init() {
        QFile::remove(iniPath());
        qthost::forgetSuppressedMessages();
    }

    void menuTable_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<bool>("enabled");
        auto row = [](const char* name, const char* menu, const char* caption, QKeySequence key,
                      bool enabled) {
            QTest::newRow(name) << QString::fromLatin1(menu) << QString::fromLatin1(caption) << key
                                << enabled;
        };
        row("OpenROM1", "File1", "&Load ROM...", {}, true);
        row("CloseROM1", "File1", "Close ROM", {}, false);
        row("Rominfo1", "File1", "&Rom info", {}, false);
        row("SaveSnapshot1", "File1", "Save Sna&pshot", QKeySequence(Qt::Key_F12), false);
        row("SaveState1", "File1", "&Save State", {}, false);
        row("LoadState1", "File1", "&Load State", {}, false);
        row("Exit1", "File1", "E&xit", QKeySequence(Qt::Key_Escape), true);
        row("Configuration1", "Options1", "Configuration...", QKeySequence(Qt::Key_F2), false);
        row("Fullscr", "Options1", "&Fullscreen (Press F1 if you want to come back to windows!)",
            QKeySequence(Qt::Key_F1), false);
        row("ShowUnhandledOpcodes1", "Options1", "Show Unhandled Opcodes", {}, false);
        row("Debugger1", "Options1", "&Debugger", {}, false);
        row("Start1", "Emulation1", "&Start", QKeySequence(Qt::Key_F5), false);
        row("Pause1", "Emulation1", "&Pause", QKeySequence(Qt::Key_F4), false);
        row("Reset1", "Emulation1", "&Reset", QKeySequence(Qt::Key_F3), false);
        row("AboutPelko", "Help1", "&About Pelko64...", {}, true);
    }
    void menuTable() {
        QFETCH(QString, menu);
        QFETCH(QString, caption);
        QFETCH(QKeySequence, key);
        QFETCH(bool, enabled);
        ProgramWindows windows(dir.path());
        QAction* a = item(QTest::currentDataTag());
        QVERIFY(a != nullptr);
        auto* m = Form1->findChild<QMenu*>(menu);
        QVERIFY(m != nullptr);
        QVERIFY(m->actions().contains(a));
        QCOMPARE(a->text(), caption);
        QCOMPARE(a->shortcut(), key);
        QCOMPARE(a->isEnabled(), enabled);
    }

    void windowAtStart() {
        ProgramWindows windows(dir.path());
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Pelko64 0.1"));
        QStringList tops;
        for (QAction* a : Form1->menuBar()->actions()) tops << a->text();
        QCOMPARE(tops, QStringList({"&File", "&Options", "&Emulation", "&Help"}));
        QStringList separators;
        for (QAction* a : Form1->File1->actions()) {
            if (a->isSeparator()) separators << a->objectName();
        }
        QCOMPARE(separators, QStringList({"N5", "N4", "N2"}));
        // The client area below the menu: the panel 362 x 240 and the status bar 19 high.
        auto* panel = Form1->findChild<TScreenPanel*>(QStringLiteral("ScreenPanel"));
        auto* status = Form1->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
        QVERIFY(panel && status);
        QCOMPARE(panel->size(), QSize(362, 240));
        QCOMPARE(status->height(), 19);
        auto* logo = panel->findChild<QLabel*>(QStringLiteral("Image1"));
        QVERIFY(logo != nullptr);
        QCOMPARE(logo->geometry(), QRect(3, 47, 359, 157));
        QCOMPARE(logo->pixmap().size(), QSize(375, 132));
        // The other windows exist, hidden, in the order of creation.
        QVERIFY(Debug && ConfigF && AboutBox);
        QVERIFY(!Debug->isVisible() && !ConfigF->isVisible() && !AboutBox->isVisible());
        QCOMPARE(Debug->windowTitle(), QStringLiteral("Debugger"));
        QCOMPARE(Debug->size(), QSize(528, 569));
        QCOMPARE(Debug->pos(), QPoint(201, 0));
        QCOMPARE(ConfigF->windowTitle(), QStringLiteral("Configuration"));
        QCOMPARE(AboutBox->windowTitle(), QStringLiteral("About Pelko64"));
        auto* open = Form1->findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
        auto* save = Form1->findChild<QFileDialog*>(QStringLiteral("SaveDialog1"));
        QCOMPARE(open->windowTitle(), QStringLiteral("Load Rom Image..."));
        QCOMPARE(save->windowTitle(), QStringLiteral("Save Snapshot"));
        QCOMPARE(save->defaultSuffix(), QStringLiteral("bmp"));
    }

    // The enabled/checked table after each event, on the real thread and the demo cartridge.
    void stateTable() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        QCOMPARE(itemStates(), QStringLiteral("0000000-"));
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        QCOMPARE(itemStates(), QStringLiteral("1111000-"));
        Form1->Start1Click();
        QCOMPARE(itemStates(), QStringLiteral("1111110-"));
        QVERIFY(threadctl::exists() && Form1->emuRunning());
        QVERIFY(waitForFrames(2));
        Form1->Pause1Click();  // checks it: the run holds
        QCOMPARE(itemStates(), QStringLiteral("1111110x"));
        QVERIFY(threadctl::held());
        QCOMPARE(Form1->statusText(), QStringLiteral("Emulation Paused"));
        const std::uint64_t heldAt = countedInstructions();
        QTest::qWait(50);
        QCOMPARE(countedInstructions(), heldAt);
        Form1->Pause1Click();  // un-pauses: Start's steps, and the same run goes on
        QCOMPARE(itemStates(), QStringLiteral("1111110-"));
        QVERIFY(QTest::qWaitFor([heldAt] { return countedInstructions() > heldAt; }, 20000));
        Form1->Reset1Click();
        QCOMPARE(itemStates(), QStringLiteral("1111110x"));
        QVERIFY(threadctl::held());
        Form1->CloseROM1Click();
        QCOMPARE(itemStates(), QStringLiteral("0000010x"));
        QVERIFY(!threadctl::exists());
        // Start's messages, un-pausing's again, each after the missing OpenGL report.
        const QString start = QString::fromLatin1(pelko::kStartMessage);
        QCOMPARE(answers.messageTexts().count(start), 2);
        // Exit with a ROM loaded disables Close ROM.
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        Form1->Exit1Click();
        QVERIFY(!item("CloseROM1")->isEnabled());
        QVERIFY(!Form1->isVisible());
    }

    void disabledKeysDoNothing() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        for (Qt::Key k :
             {Qt::Key_F12, Qt::Key_F2, Qt::Key_F1, Qt::Key_F5, Qt::Key_F4, Qt::Key_F3}) {
            QTest::keyClick(Form1, k);
        }
        QVERIFY(answers.seen.empty());
        QCOMPARE(itemStates(), QStringLiteral("0000000-"));
        QVERIFY(!threadctl::exists());
    }

    void loadRomDir() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        // Cancel writes nothing.
        Form1->OpenROM1Click();
        QVERIFY(!QFile::exists(iniPath()));
        QCOMPARE(itemStates(), QStringLiteral("0000000-"));
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        const QString romDir = QFileInfo(demoRom()).absolutePath() + QLatin1Char('/');
        QCOMPARE(readRomDir(iniPath()), romDir);
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Pelko64 0.1 - PELKO64 COLOUR BARS"));
        QCOMPARE(Form1->statusText(), QStringLiteral("Ready!!!"));
        // The next dialog starts there.
        QString shownIn;
        answers.plan([&shownIn](QDialog& d) {
            shownIn = static_cast<QFileDialog&>(d).directory().absolutePath() + QLatin1Char('/');
            d.reject();
        });
        Form1->OpenROM1Click();
        QCOMPARE(shownIn, romDir);
    }

    void loadRomDirFallback() {
        // Beside a program in a place that cannot be written, the user's configuration directory.
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        ProgramWindows windows(dir.filePath(QStringLiteral("not-a-directory/bin")));
        DialogAnswers answers;
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        const QString fallback = config.filePath(QStringLiteral("Pelko64/Pelko64.ini"));
        QCOMPARE(readRomDir(fallback), QFileInfo(demoRom()).absolutePath() + QLatin1Char('/'));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void failedLoad() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        const QString missing = dir.filePath(QStringLiteral("missing.z64"));
        app::openFromCommandLine(missing);
        QCOMPARE(answers.seen.size(), std::size_t{1});
        QCOMPARE(answers.seen[0].title, QStringLiteral("Error"));
        // RomDir written and Rom info enabled; nothing else changed, nothing started.
        QCOMPARE(readRomDir(iniPath()), dir.path() + QLatin1Char('/'));
        QCOMPARE(itemStates(), QStringLiteral("1000000-"));
        QVERIFY(!threadctl::exists());
    }

    // A file that cannot be loaded while the demo runs: the error box, and nothing the user sees
    // changes (the run goes on, the menus and the status text stay). A good file then stops the
    // run and shows its own texts.
    void failedLoadWhileRunning() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        app::openFromCommandLine(demoRom());
        QVERIFY(waitForFrames(2));
        const QString empty = dir.filePath(QStringLiteral("empty.z64"));
        QFile(empty).open(QIODevice::WriteOnly);
        const QString states = itemStates();
        const QString caption = Form1->windowTitle();
        QVERIFY(!Form1->loadChosenFile(empty));
        QCOMPARE(answers.seen.back().title, QStringLiteral("Error"));
        QCOMPARE(answers.seen.back().text, QStringLiteral("Stream read error"));
        QCOMPARE(readRomDir(iniPath()), dir.path() + QLatin1Char('/'));
        QVERIFY(threadctl::exists() && !threadctl::held());
        const std::uint64_t ticks = frameTicks();
        QVERIFY(waitForFrames(ticks + 2));
        QCOMPARE(itemStates(), states);
        QCOMPARE(Form1->windowTitle(), caption);
        QVERIFY2(Form1->statusText().startsWith(QStringLiteral("~ ")),
                 qPrintable(Form1->statusText()));

        QVERIFY(Form1->loadChosenFile(messagesRom()));
        QVERIFY(!threadctl::exists());
        QCOMPARE(Form1->statusText(), QStringLiteral("Ready!!!"));
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Ready!!!"));
        QTest::qWait(50);
        QCOMPARE(Form1->statusText(), QStringLiteral("Ready!!!"));
    }

    // With no run, a failed load leaves the status text that was shown.
    void failedLoadKeepsTheStatusText() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        QVERIFY(Form1->loadChosenFile(demoRom()));
        QVERIFY(!Form1->loadChosenFile(dir.filePath(QStringLiteral("missing.z64"))));
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Ready!!!"));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Pelko64 0.1 - PELKO64 COLOUR BARS"));
    }

    // A newly loaded image is a new cartridge in a machine switched on afresh: RDRAM, the device
    // pages and the picture as a fresh process has them, so a program that draws only a square
    // shows it on black, not over the demo's bars. Reset keeps RDRAM.
    void newImageOnAFreshMachine() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        app::openFromCommandLine(demoRom());
        QVERIFY(waitForFrames(3));
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        auto isZero = [](const std::uint8_t* from, std::size_t size) {
            return std::all_of(from, from + size, [](std::uint8_t b) { return b == 0; });
        };
        // The demo's bars are in RDRAM at 0x00100000 (320 x 240 pixels of 16 bits).
        constexpr std::size_t kFrameBuffer = 0x100000;
        constexpr std::size_t kFrameBytes = 320 * 240 * 2;
        QVERIFY(!isZero(rdram + kFrameBuffer, kFrameBytes));
        const std::vector<std::uint8_t> held(rdram, rdram + sizeof rdram);
        Form1->Reset1Click();
        QVERIFY(threadctl::held());
        QVERIFY(std::equal(held.begin(), held.end(), rdram));  // Reset keeps RDRAM

        QVERIFY(Form1->loadChosenFile(QStringLiteral(PELKO_ROM_DIR "/square.z64")));
        QVERIFY(!threadctl::exists());
        for (std::size_t i = 0; i < machine::kBufferCount; ++i) {
            const auto b = static_cast<machine::Buffer>(i);
            const std::span<std::uint8_t> live = machine::liveBuffer(b);
            QVERIFY2(isZero(live.data(), live.size()), machine::bufferInfo(b).name);
        }
        QCOMPARE(gpr[29].lo, 0u);
        QCOMPARE(pc, 0u);

        Form1->Start1Click();
        QVERIFY(
            QTest::qWaitFor([] { return loadWord(0x80000200) == 1 && frameTicks() >= 2; }, 20000));
        QVERIFY(waitForFrames(frameTicks() + 1));  // a picture converted after the square
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        // The picture: white in the square at 8, 8 (16 x 16), black everywhere else.
        int wrong = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                const std::uint8_t* t = textureBuffer + 4 * (y * kTextureSize + x);
                const bool inSquare = x >= 8 && x < 24 && y >= 8 && y < 24;
                const std::uint8_t want = inSquare ? 248 : 0;
                if (t[0] != want || t[1] != want || t[2] != want) ++wrong;
            }
        }
        QCOMPARE(wrong, 0);
    }

    void unsupportedWarningThenStart() {
        QFile demo(demoRom());
        QVERIFY(demo.open(QIODevice::ReadOnly));
        QByteArray bytes = demo.readAll();
        bytes[0] = 0x12;
        const QString odd = dir.filePath(QStringLiteral("odd.bin"));
        QFile out(odd);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();

        QStringList statuses;  // outlives the windows
        ProgramWindows windows(dir.path());
        recordStatusTexts(statuses);
        DialogAnswers answers;
        answers.plan(choose(odd));
        Form1->OpenROM1Click();
        QVERIFY(statuses.contains(QStringLiteral("Unsupported Rom Format!")));
        QCOMPARE(statuses.first(), QStringLiteral("Loading..."));
        QCOMPARE(statuses.last(), QStringLiteral("Ready!!!"));
        QVERIFY(Form1->romUnsupported());
        Form1->Start1Click();
        QCOMPARE(answers.messageTexts(),
                 QStringList({QString::fromLatin1(pelko::kUnsupportedWarning),
                              QString::fromLatin1(pelko::kStartMessage),
                              QString::fromLatin1(pelko::kNoOpenGlMessage)}));
        for (const SeenDialog& d : answers.seen) {
            if (!d.text.isEmpty()) QCOMPARE(d.title, QStringLiteral("Pelko64"));
        }
    }

    // Opening the menus and moving through their items leaves the status text as it was: after a
    // load, and after a pause.
    void menusKeepTheStatusText() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        Form1->show();
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeWindow() == Form1; }, 5000));
        // Alt and each menu's letter, Down through its items, Escape.
        auto browseMenus = [] {
            const std::pair<QMenu*, Qt::Key> menus[] = {{Form1->File1, Qt::Key_F},
                                                        {Form1->Options1, Qt::Key_O},
                                                        {Form1->Emulation1, Qt::Key_E},
                                                        {Form1->Help1, Qt::Key_H}};
            for (auto [menu, letter] : menus) {
                QVERIFY(QTest::qWaitFor([] { return QApplication::activeWindow() == Form1; }));
                QTest::keyClick(Form1, letter, Qt::AltModifier);
                QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
                for (int i = 0; i < menu->actions().size(); ++i) {
                    QTest::keyClick(menu, Qt::Key_Down);
                }
                QTest::keyClick(menu, Qt::Key_Escape);
                QVERIFY(QTest::qWaitFor([menu] { return !menu->isVisible(); }));
            }
        };
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Ready!!!"));
        browseMenus();
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Ready!!!"));
        Form1->Start1Click();
        Form1->Pause1Click();
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Emulation Paused"));
        browseMenus();
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Emulation Paused"));
    }

    void romInfoAndClose() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        Form1->Rominfo1Click();
        QCOMPARE(answers.messageTexts().last(),
                 QStringLiteral("ROM Name: PELKO64 COLOUR BARS\n\nROM From: USA\n\n"
                                "Manufacturer ID: Nintendo"));
        QCOMPARE(pelko::romInfoText(Form1->romInfo()),
                 QStringLiteral("ROM Name: PELKO64 COLOUR BARS\r\rROM From: USA\r\r"
                                "Manufacturer ID: Nintendo"));
        Form1->Start1Click();
        QVERIFY(waitForFrames(1));
        Form1->CloseROM1Click();
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Pelko64 0.1"));
        QCOMPARE(Form1->statusText(), QString());
        QVERIFY(item("Pause1")->isChecked() && !item("Pause1")->isEnabled());
        QVERIFY(!Form1->findChild<QLabel*>(QStringLiteral("Image1"))->isVisible());
        QVERIFY(romStream.size() == 0);
    }

    void fullscreenTwice() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        answers.plan(choose(demoRom()));
        Form1->OpenROM1Click();
        Form1->Start1Click();
        QCOMPARE(Form1->frameGeometry(), QRect(400, 100, 320, 303));
        const QRect clientBefore = Form1->geometry();
        const QRect screen = Form1->screen()->geometry();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QTest::keyClick(Form1, Qt::Key_F1);
        QVERIFY(QTest::qWaitFor([&] { return Form1->frameGeometry().width() == screen.width(); },
                                2000));
        QVERIFY(!Form1->menuBar()->isVisible());
        QVERIFY(!Form1->statusBar()->isVisible());
        QVERIFY(Form1->windowState() & Qt::WindowFullScreen);
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        // The key acts with the menus hidden.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QTest::keyClick(Form1, Qt::Key_F1);
        // The client area where and as it was (the offscreen platform drops the frame margins
        // it reported before fullscreen; gui.fullscreen_wm checks the window under a window
        // manager).
        QVERIFY(QTest::qWaitFor([&] { return Form1->geometry() == clientBefore; }));
        QVERIFY(Form1->menuBar()->isVisible() && Form1->statusBar()->isVisible());
        for (QAction* a : Form1->menuBar()->actions()) QVERIFY(a->isVisible());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(!(Form1->windowState() & Qt::WindowFullScreen));
    }

    void aboutBoxAndReactivation() {
        ProgramWindows windows(dir.path());
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QCOMPARE(Form1->pos(), QPoint(400, 100));
        Form1->AboutPelkoClick();
        Form1->AboutPelkoClick();
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w) && w->objectName() == "AboutBox" && w->isVisible())
                ++shown;
        }
        QCOMPARE(shown, 1);
        QVERIFY(QTest::qWaitForWindowActive(AboutBox));
        Form1->move(10, 20);
        QCOMPARE(Form1->pos(), QPoint(10, 20));
        QCOMPARE(AboutBox->Label9->text(), QString::fromLatin1(about::kContactAddress));
        // The contact address opens through the desktop's URL handler; the box stays as it is.
        UrlCatcher mail;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
        QTest::mouseClick(AboutBox->Label9, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(mail.opened, QList<QUrl>({QUrl(QStringLiteral("mailto:") +
                                                QString::fromLatin1(about::kContactAddress))}));
        QVERIFY(AboutBox->isVisible());
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QVERIFY(!AboutBox->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QVERIFY(QTest::qWaitFor([] { return Form1->pos() == QPoint(400, 100); }));
    }

    // Every way of closing the about box gives the activation back to the main window, as OK
    // does, so its keys act at once.
    void aboutBoxClosings_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("OK") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void aboutBoxClosings() {
        QFETCH(int, way);
        ProgramWindows windows(dir.path());
        auto active = [](QWidget* w) {
            return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 5000);
        };
        Form1->show();
        QVERIFY(active(Form1));
        Form1->AboutPelkoClick();
        QVERIFY(active(AboutBox));
        if (way == 0) QTest::keyClick(AboutBox->Button1, Qt::Key_Space);
        if (way == 1) QTest::keyClick(AboutBox, Qt::Key_Escape);
        if (way == 2) AboutBox->close();
        QVERIFY(!AboutBox->isVisible());
        QVERIFY(active(Form1));
    }

    void configurationOkAndCancel() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        QCOMPARE(QString::fromStdString(dynarecState), QStringLiteral("f"));
        QCOMPARE(int{priorityPosition}, 5);
        QCOMPARE(dynarecPosition, 2);
        // Cancel: "Enabled" and both bars moved, then the values of the last OK come back.
        answers.plan([](QDialog&) {
            ConfigF->RadioButton4->setChecked(true);
            ConfigF->TrackBar1->setValue(1);
            ConfigF->TrackBar2->setValue(20);
            QTest::mouseClick(ConfigF->Button1, Qt::LeftButton);  // Key Configuration
            QVERIFY(ConfigF->isVisible());
            QTest::mouseClick(ConfigF->BitBtn2, Qt::LeftButton);
        });
        Form1->Configuration1Click();
        QCOMPARE(QString::fromStdString(dynarecState), QStringLiteral("f"));
        QVERIFY(ConfigF->RadioButton5->isChecked());
        QCOMPARE(ConfigF->TrackBar1->value(), 5);
        QCOMPARE(ConfigF->TrackBar2->value(), 2);
        // OK keeps them, and the dialog shows them when it opens again.
        answers.plan([](QDialog&) {
            ConfigF->RadioButton4->setChecked(true);
            ConfigF->TrackBar1->setValue(3);
            ConfigF->TrackBar2->setValue(10);
            QTest::mouseClick(ConfigF->BitBtn1, Qt::LeftButton);
        });
        Form1->Configuration1Click();
        QCOMPARE(QString::fromStdString(dynarecState), QStringLiteral("t"));
        QCOMPARE(int{priorityPosition}, 3);
        QCOMPARE(dynarecPosition, 10);
        bool enabledShown = false;
        answers.plan([&enabledShown](QDialog& d) {
            enabledShown = ConfigF->RadioButton4->isChecked();
            ConfigF->RadioButton5->setChecked(true);
            ConfigF->TrackBar1->setValue(0);
            d.reject();  // Escape counts as Cancel
        });
        Form1->Configuration1Click();
        QVERIFY(enabledShown);
        QVERIFY(ConfigF->RadioButton4->isChecked());
        QCOMPARE(ConfigF->TrackBar1->value(), 3);
        QCOMPARE(QString::fromStdString(dynarecState), QStringLiteral("t"));
        QVERIFY(!ConfigF->CheckBox1->isEnabled() && !ConfigF->CheckBox1->isChecked());
        QVERIFY(!ConfigF->CheckBox2->isEnabled() && ConfigF->CheckBox2->isChecked());
    }

    void snapshot() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        Form1->SaveSnapshot1Click();  // cancelled: nothing written
        QVERIFY(QDir(dir.path()).entryList({"*.bmp"}).isEmpty());
        answers.plan(choose(dir.filePath(QStringLiteral("shot"))));
        Form1->SaveSnapshot1Click();
        const QString file = dir.filePath(QStringLiteral("shot.bmp"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(2), QByteArray("BM"));
        const QImage picture(file, "BMP");
        QCOMPARE(picture.size(), QSize(362, 259));
        // The logo at its place on the black panel.
        QCOMPARE(QColor(picture.pixel(1, 1)), QColor(Qt::black));
        QVERIFY(QColor(picture.pixel(100, 80)) != QColor(Qt::black));
        QVERIFY(Form1->simpleTextMode());
        QCOMPARE(Form1->statusText(),
                 QStringLiteral("Snapshot ") + file + QStringLiteral(" saved"));
    }

    void commandLineArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("rom");
        QTest::newRow("none") << QStringList{} << -1 << QString();
        QTest::newRow("rom") << QStringList{"a.z64"} << -1 << "a.z64";
        QTest::newRow("help") << QStringList{"--help"} << 0 << QString();
        QTest::newRow("version") << QStringList{"--version", "a.z64"} << 0 << QString();
        QTest::newRow("unknown") << QStringList{"--frames", "3"} << 2 << QString();
        QTest::newRow("two roms") << QStringList{"a.z64", "b.z64"} << 2 << "a.z64";
        QTest::newRow("qt option")
            << QStringList{"-platform", "offscreen", "a.z64"} << -1 << "a.z64";
        QTest::newRow("qt option without value") << QStringList{"-style"} << 2 << QString();
        QTest::newRow("dash name") << QStringList{"--", "-a.z64"} << -1 << "-a.z64";
        QTest::newRow("engine") << QStringList{"--engine", "recompiler", "a.z64"} << -1 << "a.z64";
        QTest::newRow("engine after =") << QStringList{"--engine=interpreter"} << -1 << QString();
        QTest::newRow("unknown engine") << QStringList{"--engine", "jit"} << 2 << QString();
        QTest::newRow("engine without name") << QStringList{"--engine"} << 2 << QString();
        // GNU abbreviations, as pelko64-run takes them (getopt_long).
        QTest::newRow("abbreviated engine")
            << QStringList{"--eng", "recompiler", "a.z64"} << -1 << "a.z64";
        QTest::newRow("abbreviated debugger") << QStringList{"--deb", "a.z64"} << -1 << "a.z64";
        QTest::newRow("abbreviated help") << QStringList{"--he"} << 0 << QString();
        QTest::newRow("option after the rom")
            << QStringList{"a.z64", "--debugger"} << -1 << "a.z64";
        QTest::newRow("qt option in double dash form")
            << QStringList{"--style", "fusion", "a.z64"} << -1 << "a.z64";
    }
    void commandLineArguments() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, rom);
        std::vector<QByteArray> storage{"pelko64"};
        for (const QString& a : args) storage.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : storage) argv.push_back(b.data());
        std::string parsed;
        setEngine(Engine::kInterpreter);
        QCOMPARE(app::parseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed), code);
        QCOMPARE(QString::fromStdString(parsed), rom);
        // The engine named is the one the normal loop runs; nothing else changes it.
        const bool recompiler = args.contains("recompiler");
        QCOMPARE(activeEngine(), recompiler ? Engine::kRecompiler : Engine::kInterpreter);
        setEngine(defaultEngine());
        // So is the debugger mode, by its name or an abbreviation.
        QCOMPARE(app::debuggerModeAsked, args.contains("--debugger") || args.contains("--deb"));
        app::debuggerModeAsked = false;
    }

    void commandLineProgram() {
        // The real program: usage on stdout for --help, a usage error with exit 2 otherwise.
        QProcess p;
        p.start(QStringLiteral(PELKO64_PROGRAM), {"--help"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().startsWith(
            "Usage: pelko64 [--debugger] [--engine NAME] [--symbols ELF] [ROM]"));
        // --version as GNU programs answer it: name, package and version, then copyright and
        // warranty lines.
        p.start(QStringLiteral(PELKO64_PROGRAM), {"--version"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QList<QByteArray> version = p.readAllStandardOutput().split('\n');
        QCOMPARE(version.size(), 4);  // three lines and the empty rest after the last newline
        QCOMPARE(version[0], QByteArray("pelko64 (Pelko64) " PELKO64_VERSION));
        QVERIFY(version[1].startsWith("Copyright (C) "));
        QVERIFY(version[2].contains("NO WARRANTY"));
        p.start(QStringLiteral(PELKO64_PROGRAM), {"--help"});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.readAllStandardOutput().contains("\n  --version   print the version\n"));
        p.start(QStringLiteral(PELKO64_PROGRAM), {"--no-such-option"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        QVERIFY(err.contains("unrecognized option '--no-such-option'"));
        QVERIFY(err.contains("Usage: pelko64 [--debugger] [--engine NAME] [--symbols ELF] [ROM]"));
    }

    void commandLineRom() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        app::openFromCommandLine(demoRom());
        QCOMPARE(readRomDir(iniPath()), QFileInfo(demoRom()).absolutePath() + QLatin1Char('/'));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Pelko64 0.1 - PELKO64 COLOUR BARS"));
        QVERIFY(answers.messageTexts().contains(QString::fromLatin1(pelko::kStartMessage)));
        QVERIFY(threadctl::exists());
        QVERIFY(QTest::qWaitFor([] { return Form1->statusText().startsWith(QStringLiteral("~ ")); },
                                20000));
        QVERIFY(Form1->statusText().endsWith(
            QStringLiteral(" FPS (This is only the fps of Pelko64 screen)")));
    }

    // The messages cartridge on the real emulation thread: SYNC's message comes again and
    // again while unchecked; once checked, emulation goes on without it.
    void doNotShowAgainOnTheRunningThread() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        int shown = 0;
        answers.onHandlerMessage([&shown](QMessageBox& box) {
            ++shown;
            // The third one is checked.
            if (shown == 3) {
                box.findChild<QCheckBox*>(QString::fromLatin1(qthost::kDoNotShowAgainName))
                    ->setChecked(true);
            }
            box.button(QMessageBox::Ok)->click();
        });
        app::openFromCommandLine(messagesRom());
        QVERIFY(QTest::qWaitFor([] { return frameTicks() >= 3; }, 20000));
        QCOMPARE(shown, 3);
        QVERIFY(answers.messageTexts().contains(
            QStringLiteral("SYNC multi proc instruction do we need it?")));
    }

    // A message the user chose not to see again stays away across a second Start, and comes
    // back after the next Load ROM.
    void doNotShowAgainUntilTheNextLoad() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        int shown = 0;
        answers.onHandlerMessage([&shown](QMessageBox& box) {
            ++shown;
            box.findChild<QCheckBox*>(QString::fromLatin1(qthost::kDoNotShowAgainName))
                ->setChecked(true);
            box.button(QMessageBox::Ok)->click();
        });
        app::openFromCommandLine(messagesRom());
        QVERIFY(QTest::qWaitFor([] { return frameTicks() >= 3; }, 20000));
        QCOMPARE(shown, 1);
        Form1->Start1Click();
        QVERIFY(QTest::qWaitFor([] { return frameTicks() >= 3; }, 20000));
        QCOMPARE(shown, 1);
        QVERIFY(Form1->loadChosenFile(messagesRom()));
        Form1->Start1Click();
        QVERIFY(QTest::qWaitFor([&shown] { return shown == 2; }, 20000));
    }

    // Closing the window while a handler's message is open ends the run cleanly.
    void closeWhileMessageOpen() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        bool closed = false;
        answers.onHandlerMessage([&closed](QMessageBox&) {
            // Not answered: the main window is closed while the thread waits for it.
            closed = Form1->close();
        });
        app::openFromCommandLine(messagesRom());
        QVERIFY(QTest::qWaitFor([&closed] { return closed; }, 20000));
        QVERIFY(!threadctl::exists());
        QVERIFY(Form1 == nullptr || !Form1->emuRunning());
        QVERIFY(!gl::loaded());
    }

    // While Pause waits for the thread, which waits for its open message, the local event loop
    // still delivers clicks: none of them may run a command inside that wait.
    void nothingRunsInsideAThreadWait() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        QPointer<QMessageBox> waiting;
        answers.onHandlerMessage([&waiting](QMessageBox& box) {
            waiting = &box;  // left open for now
        });
        app::openFromCommandLine(messagesRom());
        QVERIFY(QTest::qWaitFor([&waiting] { return !waiting.isNull(); }, 20000));
        Form1->AboutPelkoClick();
        Debug->dumpAddressBox->setText(QStringLiteral("80000000"));
        Debug->dumpText->setPlainText(QStringLiteral("before"));
        const std::size_t dialogs = answers.seen.size();
        bool wasWaiting = false;
        QTimer::singleShot(50, [&] {
            wasWaiting = qthost::waitingForThread();
            item("Rominfo1")->trigger();
            item("Start1")->trigger();
            QTest::mouseClick(Debug->seeButton, Qt::LeftButton);
            Debug->Button2Click();
            QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
            waiting->button(QMessageBox::Ok)->click();
        });
        Form1->Pause1Click();
        QVERIFY(wasWaiting);
        QVERIFY(!qthost::waitingForThread());
        QVERIFY(threadctl::held());
        QCOMPARE(answers.seen.size(), dialogs);  // no Rom info, no start message
        QCOMPARE(Debug->dumpText->toPlainText(), QStringLiteral("before"));
        QVERIFY(AboutBox->isVisible());
        // Once the wait is over they act again.
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QVERIFY(!AboutBox->isVisible());
        QTest::mouseClick(Debug->seeButton, Qt::LeftButton);
        QVERIFY(Debug->dumpText->toPlainText().startsWith(QStringLiteral("$80000000: ")));
    }

    // A handler's messages from the emulation thread: each shown, until the box is checked.
    void doNotShowAgain() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        int checkedAt = 2;  // the user checks the box on the second message
        int count = 0;
        answers.onMessage = [&](QMessageBox& box) {
            ++count;
            QCOMPARE(box.objectName(), QString::fromLatin1(qthost::kHandlerMessageName));
            QVERIFY(box.isModal());
            auto* check =
                box.findChild<QCheckBox*>(QString::fromLatin1(qthost::kDoNotShowAgainName));
            QVERIFY(check != nullptr);
            QCOMPARE(check->text(), QStringLiteral("Do not show this message again"));
            QVERIFY(!check->isChecked());
            if (count == checkedAt) check->setChecked(true);
            box.button(QMessageBox::Ok)->click();
        };
        std::atomic<bool> done{false};
        std::thread emulation([&done] {
            for (int i = 0; i < 5; ++i) host::showMessage("SYNC");
            host::showMessage("Unknown Opcode");
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&done] { return done.load(); }, 20000));
        emulation.join();
        QCOMPARE(answers.messageTexts(), QStringList({"SYNC", "SYNC", "Unknown Opcode"}));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
