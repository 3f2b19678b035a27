// Random sequences of Start, Pause, un-pause, Reset, Load ROM and Close ROM while a cartridge
// runs, through the main window's commands on the real emulation thread (offscreen platform).
#include <random>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include "support/GuiTestSupport.h"

class CommandSequenceTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;

  private slots:
    // Random sequences of the commands that meet a running emulation, on the cartridge whose
    // handler keeps showing messages and on the demo: no deadlock, no crash, and after every
    // command the thread is where the items say.
    void randomCommandSequences() {
        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        std::mt19937 random(20240611);
        for (int sequence = 0; sequence < 4; ++sequence) {
            for (int step = 0; step < 75; ++step) {
                switch (random() % 6) {
                    case 0:
                        answers.plan(choose(random() % 2 ? messagesRom() : demoRom()));
                        Form1->OpenROM1Click();
                        QVERIFY(!threadctl::exists());
                        break;
                    case 1:
                        if (item("Start1")->isEnabled()) {
                            Form1->Start1Click();
                            QVERIFY(threadctl::exists() && !threadctl::held());
                        }
                        break;
                    case 2:
                        if (item("Pause1")->isEnabled()) {
                            Form1->Pause1Click();
                            // Checked: the run holds (if one exists; a load ended it).
                            // Unchecked: it runs, resumed or new.
                            if (item("Pause1")->isChecked()) {
                                QVERIFY(!threadctl::exists() || threadctl::held());
                            } else {
                                QVERIFY(threadctl::exists() && !threadctl::held());
                            }
                        }
                        break;
                    case 3:
                        if (item("Reset1")->isEnabled()) {
                            Form1->Reset1Click();
                            QVERIFY(item("Pause1")->isChecked());
                            if (threadctl::exists()) QVERIFY(threadctl::held());
                        }
                        break;
                    case 4:
                        if (item("CloseROM1")->isEnabled()) {
                            Form1->CloseROM1Click();
                            QVERIFY(!threadctl::exists());
                        }
                        break;
                    default:
                        QTest::qWait(static_cast<int>(random() % 4));
                        break;
                }
            }
        }
        Form1->Exit1Click();
        QVERIFY(!threadctl::exists());
        QVERIFY(!Form1->isVisible());
    }
};

QTEST_MAIN(CommandSequenceTest)
#include "CommandSequenceTest.moc"
