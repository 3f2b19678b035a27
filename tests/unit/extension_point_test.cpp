// ExtensionPoint: the scopes that install listeners, the frame draw and the delay-slot step.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "devices/interrupts.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
// Which listener heard which write, in order.
std::vector<std::string> heard;
void listenA(std::uint32_t address, std::uint32_t) {
    heard.push_back("A " + std::to_string(address));
}
void listenB(std::uint32_t address, std::uint32_t) {
    heard.push_back("B " + std::to_string(address));
}

class ExtensionPointTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        heard.clear();
    }
};

TEST_F(ExtensionPointTest, ListenersChainInTheOrderInstalledAndEachScopeRemovesItsOwn) {
    EXPECT_EQ(writeListener, nullptr);
    {
        const WriteListenerScope a(listenA);
        // One listener is called directly: a notification costs what it did before chaining.
        EXPECT_EQ(writeListener, listenA);
        notifyWrite(1, 4);
        {
            const WriteListenerScope b(listenB);
            EXPECT_TRUE(WriteListenerScope::othersBeside(listenB));
            notifyWrite(2, 4);
        }
        EXPECT_EQ(writeListener, listenA);
        EXPECT_FALSE(WriteListenerScope::othersBeside(listenA));
        notifyWrite(3, 4);
    }
    EXPECT_EQ(writeListener, nullptr);
    notifyWrite(4, 4);
    EXPECT_EQ(heard, (std::vector<std::string>{"A 1", "A 2", "B 2", "A 3"}));
}

TEST_F(ExtensionPointTest, ScopesMayEndInAnyOrderAndTheSameListenerTwice) {
    auto a = std::make_unique<WriteListenerScope>(listenA);
    auto b = std::make_unique<WriteListenerScope>(listenB);
    auto a2 = std::make_unique<WriteListenerScope>(listenA);
    notifyWrite(1, 1);
    a.reset();  // the first A ends first: B and the second A still hear
    notifyWrite(2, 1);
    b.reset();
    EXPECT_EQ(writeListener, listenA);
    a2.reset();
    EXPECT_EQ(writeListener, nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"A 1", "B 1", "A 1", "B 2", "A 2"}));
}

int slotsCounted = 0;
void countSlot() { ++slotsCounted; }
void drawNothing() {}

TEST_F(ExtensionPointTest, ReplacementsRestoreWhatWasThere) {
    void (*const drawBefore)() = frameDraw;
    {
        const FrameDrawScope outer(drawNothing);
        EXPECT_EQ(frameDraw, drawNothing);
        {
            const FrameDrawScope inner(countSlot);
            EXPECT_EQ(frameDraw, countSlot);
        }
        EXPECT_EQ(frameDraw, drawNothing);
    }
    EXPECT_EQ(frameDraw, drawBefore);
    {
        const DelaySlotStepScope counting(countSlot);
        delaySlotStep();
    }
    EXPECT_EQ(delaySlotStep, stepDelaySlot);
    EXPECT_EQ(slotsCounted, 1);
}

// The debug loop's listeners join whatever is installed and leave it in place: a listener
// installed around the run hears the run's writes and interrupts, and still listens after it.
std::vector<std::uint32_t> raises;
void listenToRaise(std::uint32_t bit) { raises.push_back(bit); }

TEST_F(ExtensionPointTest, TheDebugLoopsListenersChainWithOnesInstalledBefore) {
    breakctl::resetForTest();
    raises.clear();
    const WriteListenerScope writes(listenA);
    const InterruptListenerScope interrupts(listenToRaise);
    // SW r0 to 0x80002000 in a loop; a watch range elsewhere makes the debugger listen to writes.
    pokeWords(mem::kCartBase + 0x40, {enc::i(43, 0, 0, 0x2000), enc::i(4, 0, 0, 0xFFFE), 0});
    breakctl::addWatch({0x80003000, 0x80003003});
    startEmulation();  // the power-on copy is heard too
    heard.clear();
    loopControl.instructionLimit = 30;
    breakctl::startRun();
    EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
    EXPECT_EQ(heard.size(), 10u);
    EXPECT_EQ(writeListener, listenA);
    EXPECT_EQ(interruptListener, listenToRaise);
    raiseInterrupt(intr::kVi);
    EXPECT_EQ(raises, std::vector<std::uint32_t>{intr::kVi});
    breakctl::resetForTest();
}
}  // namespace
