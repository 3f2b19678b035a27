// File > Save State, Load State and Save Snapshot on the real emulation thread (offscreen
// platform): greyed as designed outside the developer mode; in it, the state items follow
// whether a run holds, Save State then Load State brings back the processor and RDRAM of the
// save, a refused file changes nothing, and Save Snapshot writes its picture.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTest>

#include <vector>

#include "debugger/BreakControl.h"
#include "emulation/CpuState.h"
#include "emulation/MachineState.h"
#include "memory/memory.h"
#include "support/GuiTestSupport.h"
#include "ui/Debugger.h"

namespace {
std::vector<std::uint8_t> rdramNow() { return {rdram, rdram + mem::kRdramSize}; }

bool enabled(const char* name) { return item(name)->isEnabled(); }

// Runs for a while (resumed if it holds), then pauses; returns once the run holds, further on
// than it was.
void runOnAndPause() {
    const std::uint64_t from = countedInstructions();
    if (threadctl::held()) Form1->Pause1Click();
    QTest::qWait(300);
    Form1->Pause1Click();
    QVERIFY(threadctl::held());
    QVERIFY(countedInstructions() > from);
}
}  // namespace

class StateMenuTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;

    void loadAndStart(DialogAnswers& answers, const QString& rom) {
        answers.plan(choose(rom));
        Form1->OpenROM1Click();
        QVERIFY(threadctl::exists() || enabled("Start1"));
        Form1->Start1Click();
    }

  private slots:
    void cleanup() { endDebuggerModeTest(); }

    void outsideTheModeTheItemsStayGreyed() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        for (const char* name : {"SaveSnapshot1", "SaveState1", "LoadState1"})
            QVERIFY2(!enabled(name), name);
        loadAndStart(answers, demoRom());
        runOnAndPause();
        for (const char* name : {"SaveSnapshot1", "SaveState1", "LoadState1"}) {
            QVERIFY2(!enabled(name), name);
            // A greyed item's click and key do nothing: no dialog is shown.
            item(name)->trigger();
        }
        QTest::keyClick(Form1, Qt::Key_F12);
        for (const SeenDialog& d : answers.seen) {
            QVERIFY(d.name != QStringLiteral("SaveStateDialog"));
            QVERIFY(d.name != QStringLiteral("LoadStateDialog"));
            QVERIFY(d.name != QStringLiteral("SaveDialog1"));
        }
    }

    void saveThenLoadRestoresTheProcessorAndRdram() {
        app::debuggerModeAsked = true;
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        QVERIFY(enabled("SaveSnapshot1"));
        QVERIFY(!enabled("SaveState1"));  // no image, no run
        QVERIFY(!enabled("LoadState1"));
        loadAndStart(answers, demoRom());
        QVERIFY(!enabled("SaveState1"));  // running
        QVERIFY(!enabled("LoadState1"));
        runOnAndPause();
        QVERIFY(enabled("SaveState1"));
        QVERIFY(enabled("LoadState1"));

        const QString file = dir.filePath(QStringLiteral("demo.p64s"));
        const CpuState savedCpu = captureCpuState();
        const LoopCounters savedCounts = loopCounters();
        const std::uint64_t savedCount = countedInstructions();
        const std::vector<std::uint8_t> savedRdram = rdramNow();
        const machine::State saved = machine::capture();
        answers.plan(choose(file));
        Form1->SaveState1Click();
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(statusText(), QStringLiteral("State ") + file + QStringLiteral(" saved"));
        QCOMPARE(answers.seen.back().name, QStringLiteral("SaveStateDialog"));
        QCOMPARE(answers.seen.back().title, QStringLiteral("Save State"));

        // The run goes on and changes the machine; the load brings back the save.
        runOnAndPause();
        QVERIFY(countedInstructions() > savedCount);
        QVERIFY(rdramNow() != savedRdram);
        answers.plan(choose(file));
        Form1->LoadState1Click();
        QCOMPARE(answers.seen.back().name, QStringLiteral("LoadStateDialog"));
        QCOMPARE(statusText(), QStringLiteral("State ") + file + QStringLiteral(" loaded"));
        QCOMPARE(captureCpuState(), savedCpu);
        QVERIFY(loopCounters() == savedCounts);
        QVERIFY(rdramNow() == savedRdram);
        QVERIFY(machine::capture() == saved);
        QVERIFY(threadctl::held());

        // Resumed, the run goes on from the loaded state.
        Form1->Pause1Click();
        QVERIFY(!enabled("SaveState1"));
        QTest::qWait(100);
        Form1->Pause1Click();
        QVERIFY(enabled("LoadState1"));
        QVERIFY(countedInstructions() > savedCount);

        // Cancelled dialogs and refused files change nothing.
        const machine::State before = machine::capture();
        const QString shown = statusText();
        Form1->LoadState1Click();  // no answer planned: cancelled
        QFile bad(dir.filePath(QStringLiteral("bad.p64s")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("PELKO64S truncated");
        bad.close();
        const int seenBefore = static_cast<int>(answers.seen.size());
        answers.plan(choose(bad.fileName()));
        Form1->LoadState1Click();
        QVERIFY(machine::capture() == before);
        QCOMPARE(statusText(), shown);
        const QStringList texts = answers.messageTexts();
        QVERIFY(static_cast<int>(answers.seen.size()) > seenBefore);
        QVERIFY2(!texts.isEmpty() && texts.last().startsWith(
                                         QStringLiteral("Cannot load the state ") + bad.fileName()),
                 qPrintable(texts.join(QStringLiteral(" | "))));

        // Close ROM greys them again.
        Form1->CloseROM1Click();
        QVERIFY(!enabled("SaveState1"));
        QVERIFY(!enabled("LoadState1"));
    }

    void saveSnapshotWritesThePictureInTheMode() {
        app::debuggerModeAsked = true;
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        const QString file = dir.filePath(QStringLiteral("snap.bmp"));
        answers.plan(choose(file));
        item("SaveSnapshot1")->trigger();
        QCOMPARE(answers.seen.back().name, QStringLiteral("SaveDialog1"));
        QVERIFY(QFileInfo(file).size() > 54);  // a BMP header and pixels
        QFile bmp(file);
        QVERIFY(bmp.open(QIODevice::ReadOnly));
        QCOMPARE(bmp.read(2), QByteArray("BM"));
        QCOMPARE(statusText(), QStringLiteral("Snapshot ") + file + QStringLiteral(" saved"));
    }
};

QTEST_MAIN(StateMenuTest)
#include "StateMenuTest.moc"
