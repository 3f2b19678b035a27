// GuiTestSupport: the real windows of the program for a test, and an answerer that records every
// modal dialog the program shows and answers it as a user would.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "debugger/BreakControl.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "engine/ThreadControl.h"
#include "platform/GlBinding.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "ui/Application.h"
#include "ui/Controller.h"
#include "ui/Forms.h"
#include "ui/Pelko.h"
#include "ui/QtHost.h"

// One dialog as the user saw it.
struct SeenDialog {
    QString name;   // objectName
    QString title;  // window title
    QString text;   // a message box's text
};

class DialogAnswers {
  public:
    DialogAnswers() {
        qthost::setAnswerer([this](QDialog& d) { answer(d); });
    }
    ~DialogAnswers() { qthost::setAnswerer(nullptr); }

    // The next dialogs that are not plain message boxes get these answers in turn; without one a
    // dialog is cancelled. Message boxes are answered with OK unless `onMessage` says otherwise.
    void plan(std::function<void(QDialog&)> answer) { planned.push_back(std::move(answer)); }
    std::function<void(QMessageBox&)> onMessage;
    // A handler's message (the emulation thread's box with "Do not show this message again")
    // goes to `handle`, which answers it or leaves it open; any other message box gets OK.
    void onHandlerMessage(std::function<void(QMessageBox&)> handle) {
        onMessage = [handle = std::move(handle)](QMessageBox& box) {
            if (box.objectName() == QLatin1String(qthost::kHandlerMessageName)) {
                handle(box);
                return;
            }
            box.button(QMessageBox::Ok)->click();
        };
    }

    std::vector<SeenDialog> seen;

    // The texts of the message boxes seen, in order.
    QStringList messageTexts() const {
        QStringList texts;
        for (const SeenDialog& d : seen) {
            if (!d.text.isEmpty()) texts << d.text;
        }
        return texts;
    }

  private:
    void answer(QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        seen.push_back({d.objectName(), d.windowTitle(), box ? box->text() : QString()});
        if (box != nullptr) {
            if (onMessage) {
                onMessage(*box);
            } else {
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
        if (!planned.empty()) {
            auto next = std::move(planned.front());
            planned.pop_front();
            next(d);
            return;
        }
        d.reject();
    }

    std::deque<std::function<void(QDialog&)>> planned;
};

// The four windows, created as the program creates them, with the settings file in a directory
// of the test's own; destroyed (the emulation thread stopped) at the end.
class ProgramWindows {
  public:
    enum class OpenGl { kLoaded, kMissing };
    explicit ProgramWindows(const QString& settingsDir, OpenGl gl = OpenGl::kMissing) {
        settingsDirectory() = settingsDir.toStdString();
        // The test's directory stands for the build tree the program runs from, where the
        // settings file is kept beside the program.
        QFile marker(settingsDir + QStringLiteral("/CMakeCache.txt"));
        if (QDir(settingsDir).exists()) marker.open(QIODevice::WriteOnly);
        pelko::settingsFile = [] { return settingsFilePath(settingsDirectory()); };
        app::createForms();
        // A machine without OpenGL, as the offscreen platform is.
        if (gl == OpenGl::kMissing) gl::unloadLibraries();
    }
    ~ProgramWindows() {
        app::destroyForms();
        threadctl::resetForTest();
        loop::resetForTest();
        engine::resetForTest();
    }
    static std::string& settingsDirectory() {
        static std::string dir;
        return dir;
    }
};

// What a test that asked for the debugger mode leaves behind, undone for the next one (a test
// class's cleanup): the mode not asked for, the break controller without settings, breakpoints
// or watchpoints.
inline void endDebuggerModeTest() {
    app::debuggerModeAsked = false;
    breakctl::resetForTest();
}

// Every status text the core sends (host::setStatusText) is appended to `texts` as well as shown
// in the main window. The list must outlive the windows: a run goes on until they are destroyed,
// and the frame-rate texts it sends while it is being stopped still reach it.
inline void recordStatusTexts(QStringList& texts) {
    qthost::install(Form1, [&texts](const QString& t) {
        texts << t;
        if (Form1 != nullptr) Form1->setStatusText(t);
    });
}

// The main window's status bar as it shows it.
inline QString statusText() {
    return Form1->findChild<QStatusBar*>(QStringLiteral("StatusBar1"))->currentMessage();
}

// Serves the event loop until the run has made `count` frame ticks since Start (20 s at most).
inline bool waitForFrames(std::uint64_t count) {
    return QTest::qWaitFor([count] { return frameTicks() >= count; }, 20000);
}

// The RomDir setting of the settings file at `iniPath` ("?" without one).
inline QString readRomDir(const QString& iniPath) {
    return QString::fromStdString(
        IniFile(iniPath.toStdString()).readString("Paths", "RomDir", "?"));
}

// A menu item of the main window by its name.
inline QAction* item(const char* name) {
    return Form1->findChild<QAction*>(QString::fromLatin1(name));
}

// Chooses `path` in a file dialog and accepts it: typed into the file name box, then Enter, as a
// user does.
inline std::function<void(QDialog&)> choose(const QString& path) {
    return [path](QDialog& d) {
        auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name != nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    };
}

// The demo cartridge built beside the tests.
inline QString demoRom() { return QStringLiteral(PELKO_ROM_DIR "/demo.z64"); }
// The cartridge that keeps showing a handler's message.
inline QString messagesRom() { return QStringLiteral(PELKO_ROM_DIR "/messages.z64"); }
