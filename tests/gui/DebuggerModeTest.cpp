// Debugger mode on the real emulation thread (offscreen platform): the Debugger item follows
// whether the processor is at rest, the break and step controls hold the debug loop where the
// interpreter would be, the hold shows its reason, the current opcode and the interrupt list,
// and "Fast loop" or no mode at all leaves the normal loop running with no break.
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "emulation/CpuState.h"
#include "memory/memory.h"
#include "support/GuiTestSupport.h"
#include "ui/Application.h"
#include "ui/Debugger.h"

namespace {

// Labels of roms/gdbtest.S: a loop adding t0 = 5, 4, ... into t1, the branch at `again`.
constexpr std::uint32_t kSum = 0x80000410;
constexpr std::uint32_t kAgain = 0x80000418;
QString gdbtestRom() { return QStringLiteral(PELKO_ROM_DIR "/gdbtest.z64"); }

// Waits, serving the event loop, until the run holds by itself and the window has shown it with
// this reason.
bool waitForHold(const QString& reason) {
    return QTest::qWaitFor(
        [&] { return threadctl::held() && item("Pause1")->isChecked() && statusText() == reason; },
        20000);
}
}  // namespace

class DebuggerModeTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;

    void load(DialogAnswers& answers, const QString& rom) {
        answers.plan(choose(rom));
        Form1->OpenROM1Click();
    }

  private slots:
    void cleanup() { endDebuggerModeTest(); }

    void withoutTheModeNothingBreaks() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        load(answers, gdbtestRom());
        QVERIFY(!item("Debugger1")->isEnabled());
        Debug->breakpointCheck->setChecked(true);
        Debug->breakpointBox->setText(QStringLiteral("80000418"));
        Debug->stepByStepCheck->setChecked(true);
        Form1->Start1Click();
        QVERIFY(!app::controller().debugLoopRunning());
        QTest::qWait(300);
        QVERIFY(!threadctl::held());
        QVERIFY(!item("Pause1")->isChecked());
        QVERIFY(!item("Debugger1")->isEnabled());
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        QVERIFY(!item("Debugger1")->isEnabled());  // the design's item stays disabled
        QVERIFY(countedInstructions() > 100000);   // ran on past the breakpoint's address
    }

    void breakpointStepAndResume() {
        app::debuggerModeAsked = true;
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        QVERIFY(item("Debugger1")->isEnabled());  // nothing runs yet
        load(answers, gdbtestRom());
        QVERIFY(item("Debugger1")->isEnabled());
        Debug->breakpointCheck->setChecked(true);
        Debug->breakpointBox->setText(QStringLiteral("80000418"));
        Form1->Start1Click();
        QVERIFY(app::controller().debugLoopRunning());
        QVERIFY(waitForHold(QStringLiteral("Breakpoint at $80000418")));
        // Held before the branch at `again`, the first time round: t0 = 4, t1 = 5.
        QCOMPARE(pc, kAgain);
        QCOMPARE(gpr[8].lo, 4u);
        QCOMPARE(gpr[9].lo, 5u);
        QVERIFY(item("Debugger1")->isEnabled());
        QVERIFY(Debug->stepButton->isEnabled());
        QVERIFY(Debug->currentOpcode->toPlainText().startsWith(QStringLiteral("BNE T0, R0")));
        QCOMPARE(Debug->pcBox->text().right(8), QStringLiteral("80000418"));

        // Step: the taken branch and its delay slot are one step; the loop holds at the target.
        const std::uint64_t before = countedInstructions();
        Debug->Button2Click();
        QVERIFY(waitForHold(QStringLiteral("Step")));
        QCOMPARE(pc, kSum);
        QCOMPARE(countedInstructions(), before + 2);

        // Un-paused, it runs to the breakpoint's next turn.
        Form1->Pause1Click();
        QVERIFY(!item("Debugger1")->isEnabled() || threadctl::held());
        QVERIFY(waitForHold(QStringLiteral("Breakpoint at $80000418")));
        QCOMPARE(pc, kAgain);
        QCOMPARE(gpr[8].lo, 3u);

        // Without the breakpoint the run goes on until paused.
        Debug->breakpointCheck->setChecked(false);
        Form1->Pause1Click();
        QTest::qWait(200);
        QVERIFY(!threadctl::held());
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        QVERIFY(item("Debugger1")->isEnabled());
        QCOMPARE(statusText(), QStringLiteral("Emulation Paused"));
    }

    // pelko64 --symbols ELF: the listing names the label beside each address of the program, the
    // breakpoint takes a label's name, and the break controller's other breakpoints (a remote
    // debugger's) stay as they are beside the window's one entry.
    void symbolsInListingAndBreakpoint() {
        app::debuggerModeAsked = true;
        std::string rom;
        std::vector<QByteArray> args{"pelko64", "--symbols", PELKO_ROM_DIR "/obj/gdbtest.elf"};
        std::vector<char*> argv;
        for (QByteArray& a : args) argv.push_back(a.data());
        QCOMPARE(app::parseCommandLine(static_cast<int>(argv.size()), argv.data(), rom), -1);
        QVERIFY(app::programSymbols.has_value());
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        load(answers, gdbtestRom());
        breakctl::addBreakpoint(0x80000000);  // another front end's, never reached
        Debug->breakpointCheck->setChecked(true);
        Debug->breakpointBox->setText(QStringLiteral("again"));
        Form1->Start1Click();
        QVERIFY(waitForHold(QStringLiteral("Breakpoint at $80000418")));
        QCOMPARE(pc, kAgain);
        QCOMPARE(breakctl::breakpoints(), (std::multiset<std::uint32_t>{0x80000000, kAgain}));

        // The listing around `sum` and `again`: their names beside their addresses, the words
        // after a label named from it.
        listStart = (kSum & 0xFFFFFF) / 4;
        Debug->tabs->setCurrentWidget(Debug->listingTab);
        Debug->refreshListing();
        const QStringList lines = Debug->listing->toPlainText().split(u'\n');
        QVERIFY2(lines[0].startsWith(QStringLiteral("$00000410 <sum>: ")), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("$00000414 <sum+0x4>: ")),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(QStringLiteral("$00000418 <again>: BNE T0, R0")),
                 qPrintable(lines[2]));

        // Another name replaces the window's entry and leaves the other breakpoint.
        Debug->breakpointBox->setText(QStringLiteral("sum"));
        Debug->Button2Click();  // a step applies the controls; it ends at `sum`, which says so
        QVERIFY(waitForHold(QStringLiteral("Breakpoint at $80000410")));
        QCOMPARE(pc, kSum);
        QCOMPARE(breakctl::breakpoints(), (std::multiset<std::uint32_t>{0x80000000, kSum}));
        // A name the program does not have asks for no breakpoint.
        Debug->breakpointBox->setText(QStringLiteral("nosuchlabel"));
        Form1->Pause1Click();
        QTest::qWait(100);
        QCOMPARE(breakctl::breakpoints(), std::multiset<std::uint32_t>{0x80000000});
        Form1->Pause1Click();
        app::programSymbols.reset();
    }

    // While the run goes on, what cannot act is disabled (Step, See and its address box, the tab
    // bar and the views, the Pc, Hi and Low boxes); the break settings stay editable. At the next
    // hold they all act again.
    void controlsFollowTheRun() {
        app::debuggerModeAsked = true;
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        load(answers, gdbtestRom());
        Debug->show();
        QWidget* const readers[] = {Debug->seeButton, Debug->dumpAddressBox, Debug->pcBox,
                                    Debug->loBox,     Debug->hiBox,          Debug->currentOpcode,
                                    Debug->gprTab,    Debug->tabs->tabBar()};
        auto enabledReaders = [&readers] {
            int n = 0;
            for (QWidget* w : readers) n += w->isEnabled() ? 1 : 0;
            return n;
        };
        const int all = static_cast<int>(std::size(readers));
        QCOMPARE(enabledReaders(), all);  // nothing runs yet
        QVERIFY(!Debug->stepButton->isEnabled());

        Debug->breakpointCheck->setChecked(true);
        Debug->breakpointBox->setText(QStringLiteral("80000418"));
        Form1->Start1Click();
        QVERIFY(waitForHold(QStringLiteral("Breakpoint at $80000418")));
        QCOMPARE(enabledReaders(), all);
        QVERIFY(Debug->stepButton->isEnabled());

        Debug->breakpointCheck->setChecked(false);
        Form1->Pause1Click();  // runs on
        QVERIFY(!threadctl::held());
        QCOMPARE(enabledReaders(), 0);
        QVERIFY(!Debug->stepButton->isEnabled());
        QVERIFY(Debug->breakpointCheck->isEnabled() && Debug->breakpointBox->isEnabled());
        QVERIFY(Debug->stepByStepCheck->isEnabled() && Debug->breakTab->isEnabled());
        QTest::mouseClick(Debug->seeButton, Qt::LeftButton);  // does nothing, says nothing
        QVERIFY(answers.messageTexts().count(QString::fromLatin1(debugwin::kAddressMessage)) == 0);

        Form1->Pause1Click();  // holds
        QVERIFY(threadctl::held());
        QCOMPARE(enabledReaders(), all);
        QVERIFY(Debug->stepButton->isEnabled());
        // Step runs the loop for one step, and it holds again.
        Debug->Button2Click();
        QVERIFY(waitForHold(QStringLiteral("Step")));
        QCOMPARE(enabledReaders(), all);
        QVERIFY(Debug->stepButton->isEnabled());
        Form1->CloseROM1Click();
        QCOMPARE(enabledReaders(), all);
        QVERIFY(!Debug->stepButton->isEnabled());
    }

    void storeCountAndInterruptBreaks() {
        app::debuggerModeAsked = true;
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        load(answers, gdbtestRom());
        // The store at `store` (SW t1 to 0x80000200): held after it, the sum stored.
        Debug->breakOnStoreCheck->setChecked(true);
        Debug->storeAddressBox->setText(QStringLiteral("80000200"));
        Form1->Start1Click();
        QVERIFY(waitForHold(QStringLiteral("Store to $80000200")));
        QCOMPARE(loadWord(0x80000200), 15u);
        QCOMPARE(pc, 0x80000424u);

        // The count break: held once 100000 instructions have run.
        Debug->breakOnStoreCheck->setChecked(false);
        Debug->breakAtCountCheck->setChecked(true);
        Debug->countBox->setText(QStringLiteral("100000"));
        Form1->Pause1Click();
        QVERIFY(waitForHold(QStringLiteral("Instruction 100000")));
        QCOMPARE(countedInstructions(), std::uint64_t{100000});

        // The demo takes the video interrupt every frame: held when it is raised, and listed.
        Debug->breakAtCountCheck->setChecked(false);
        load(answers, demoRom());
        Debug->breakOnViCheck->setChecked(true);
        Form1->Start1Click();
        QVERIFY(waitForHold(QStringLiteral("VI interrupt")));
        // The boot code's cartridge transfer came first; the newest line is the video interrupt.
        const QStringList lines = Debug->interruptList->toPlainText().split(u'\n');
        QVERIFY(lines.first().startsWith(QStringLiteral("PI at ")));
        QVERIFY(lines.last().startsWith(QStringLiteral("VI at ")));
    }

    void fastLoopRunsTheNormalLoop() {
        app::debuggerModeAsked = true;
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        load(answers, gdbtestRom());
        Debug->fastLoopCheck->setChecked(true);
        Debug->stepByStepCheck->setChecked(true);
        Form1->Start1Click();
        QVERIFY(!app::controller().debugLoopRunning());
        QVERIFY(!item("Debugger1")->isEnabled());  // it runs
        QTest::qWait(300);
        QVERIFY(!threadctl::held());
        Form1->Pause1Click();
        QVERIFY(item("Debugger1")->isEnabled());
        QVERIFY(!Debug->stepButton->isEnabled());  // Step is the debug loop's
    }
};

QTEST_MAIN(DebuggerModeTest)
#include "DebuggerModeTest.moc"
