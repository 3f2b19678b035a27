// The emulation thread's protocol on real threads and real cartridges: a host without any GUI
// toolkit whose "user-interface thread" is the test's own thread. Synchronised calls and
// messages from the emulation thread are queued to it and served while it waits, as the desktop
// program's event loop serves them. Runs under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "debugger/BreakControl.h"
#include "debugger/GdbRemote.h"
#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "engine/ThreadControl.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"

namespace {
// --- The user-interface thread's queue
// ------------------------------------------------------------
std::mutex queueMutex;
std::condition_variable queueChanged;
std::function<void()> pending;  // one call at a time: its caller waits for it
bool pendingDone = false;
// Read and written on the user-interface thread only.
int statusTexts = 0;
int messagesShown = 0;
std::thread emulationThread;

const std::thread::id uiThread = std::this_thread::get_id();

// Runs `call` on the user-interface thread: at once when already there, else queued, waiting
// until it has run.
void postAndWait(std::function<void()> call) {
    if (std::this_thread::get_id() == uiThread) {
        call();
        return;
    }
    std::unique_lock lock(queueMutex);
    queueChanged.wait(lock, [] { return !pending; });
    pending = std::move(call);
    pendingDone = false;
    queueChanged.notify_all();
    queueChanged.wait(lock, [] { return pendingDone; });
    pending = nullptr;
    queueChanged.notify_all();
}

// On the user-interface thread: serve what is queued, or wait a little for it.
void serveOnce() {
    std::function<void()> call;
    {
        std::unique_lock lock(queueMutex);
        if (!pending || pendingDone) {
            queueChanged.wait_for(lock, std::chrono::microseconds(200));
            if (!pending || pendingDone) return;
        }
        call = pending;
    }
    call();
    const std::lock_guard lock(queueMutex);
    pendingDone = true;
    queueChanged.notify_all();
}

void serveFor(std::chrono::microseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) serveOnce();
}
void serveUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit)
            << "the emulation thread never got there";
        serveOnce();
    }
}

void hostMessage(std::string_view) {
    postAndWait([] { ++messagesShown; });
}
void hostStatus(std::string_view) {
    postAndWait([] { ++statusTexts; });
}
void hostSynchronize(void (*call)()) { postAndWait(call); }

void startThread(void (*body)()) { emulationThread = std::thread(body); }
void joinThread() { emulationThread.join(); }
void waitUntil(bool (*done)()) {
    while (!done()) serveOnce();
}

std::string romPath(const char* name) { return std::string(PELKO_ROM_DIR) + "/" + name + ".z64"; }

class ThreadControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::initFloatEnvironment();
        host::install(
            {hostMessage, hostMessage, hostStatus, host::systemTickCount, hostSynchronize});
        threadctl::resetForTest();
        threadctl::install({startThread, joinThread, waitUntil});
        loop::resetForTest();
        statusTexts = messagesShown = 0;
        load("demo");
    }
    void TearDown() override { threadctl::stop(); }
    static void load(const char* name) {
        rom::RomInfo info;
        ASSERT_TRUE(loadRomImage(romPath(name), info).loaded) << name;
    }
    static void runFrames(int n) {
        const int until = statusTexts + n;
        serveUntil([&] { return statusTexts >= until; });
    }
};

TEST_F(ThreadControlTest, HoldStopsTheProcessorAndResumeGoesOnWithoutAPowerOn) {
    threadctl::start();
    EXPECT_TRUE(threadctl::exists());
    runFrames(3);
    threadctl::hold();
    ASSERT_TRUE(threadctl::held());
    const CpuState first = captureCpuState();
    const LoopCounters firstCounts = loopCounters();
    const std::uint64_t firstCount = countedInstructions();
    const std::uint64_t ticks = frameTicks();
    EXPECT_GE(ticks, 3u);
    // Held means held: nothing moves while the user-interface thread goes on serving.
    serveFor(std::chrono::milliseconds(20));
    EXPECT_EQ(captureCpuState(), first);
    EXPECT_EQ(loopCounters(), firstCounts);

    threadctl::resume();
    EXPECT_FALSE(threadctl::held());
    runFrames(2);
    threadctl::hold();
    // The same run went on: its counts and ticks grew from where they were.
    EXPECT_GT(countedInstructions(), firstCount);
    EXPECT_GE(frameTicks(), ticks + 2);

    threadctl::stop();
    EXPECT_FALSE(threadctl::exists());
    EXPECT_FALSE(threadctl::held());
}

TEST_F(ThreadControlTest, ResetPutsTheHeldMachineIntoItsPowerOnState) {
    threadctl::start();
    runFrames(2);
    threadctl::reset();
    ASSERT_TRUE(threadctl::held());
    EXPECT_EQ(captureCpuState().pc, 0xA4000040u);
    const std::uint64_t ticks = frameTicks();
    threadctl::resume();
    runFrames(1);
    threadctl::hold();
    // Not a new run: the loop's counts carried on across the reset.
    EXPECT_GT(frameTicks(), ticks);
}

TEST_F(ThreadControlTest, SecondStartEndsTheFirstThreadAndStartsFromPowerOn) {
    threadctl::start();
    runFrames(4);
    threadctl::hold();
    const std::uint64_t ticks = frameTicks();
    threadctl::start();  // from a held thread
    threadctl::hold();
    EXPECT_LT(frameTicks(), ticks);  // a new run counts its ticks from 0
    threadctl::start();              // from a running one
    runFrames(1);
    threadctl::stop();
    EXPECT_FALSE(threadctl::exists());
}

TEST_F(ThreadControlTest, HoldWaitsForTheMessageTheThreadIsShowing) {
    // The messages cartridge executes SYNC, which shows a message, every 3006 instructions.
    load("messages");
    threadctl::start();
    serveUntil([] { return messagesShown > 0; });
    threadctl::hold();
    ASSERT_TRUE(threadctl::held());
    const int shown = messagesShown;
    serveFor(std::chrono::milliseconds(10));
    EXPECT_EQ(messagesShown, shown);
    threadctl::stop();
}

std::atomic<int> breaksHeard{0};
void hearBreak() { ++breaksHeard; }

TEST_F(ThreadControlTest, ABreakOfTheDebugLoopHoldsTheRunByItself) {
    threadctl::install({startThread, joinThread, waitUntil, hearBreak});
    breaksHeard = 0;
    breakctl::resetForTest();
    breakctl::startRun();
    ASSERT_TRUE(breakctl::addBreakpoint(0xA4000040));  // the first instruction
    threadctl::start(breakctl::runDebugLoop);
    serveUntil([] { return threadctl::held(); });
    serveUntil([] { return breaksHeard.load() == 1; });
    EXPECT_EQ(captureCpuState().pc, 0xA4000040u);
    EXPECT_EQ(countedInstructions(), 0u);
    EXPECT_EQ(breakctl::holdReasonText(), "Breakpoint at $A4000040");
    // Resumed like a pause, it runs on: the boot code does not come back to its first word.
    threadctl::resume();
    runFrames(2);
    EXPECT_FALSE(threadctl::held());
    threadctl::stop();
    EXPECT_EQ(breaksHeard.load(), 1);
    breakctl::resetForTest();
}

// A hold right after a resume, before the thread woke, leaves no stop request behind: a step
// asked for from that hold is one step, and the loop holds again by itself.
TEST_F(ThreadControlTest, AStepFromAHoldRightAfterResumeSteps) {
    threadctl::install({startThread, joinThread, waitUntil, hearBreak});
    breaksHeard = 0;
    breakctl::resetForTest();
    breakctl::startRun();
    ASSERT_TRUE(breakctl::addBreakpoint(0xA4000040));  // the first instruction
    threadctl::start(breakctl::runDebugLoop);
    serveUntil([] { return breaksHeard.load() == 1; });
    ASSERT_TRUE(breakctl::removeBreakpoint(0xA4000040));
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        threadctl::resume();
        threadctl::hold();
        ASSERT_TRUE(threadctl::held());
        const int before = breaksHeard.load();
        const std::uint64_t count = countedInstructions();
        breakctl::requestStep();
        threadctl::resume();
        serveUntil([before] { return breaksHeard.load() == before + 1; });
        EXPECT_EQ(breakctl::holdReasonText(), "Step");
        EXPECT_LE(countedInstructions(), count + 2);  // one step: an instruction or a branch
    }
    threadctl::stop();
    breakctl::resetForTest();
}

// A debugging loop may come to a break of its own just as a hold or a stop is asked for. This
// stub answers every stop request with a break: the request asked for must win, and stop() must
// return. A wait that never ends fails the test at once instead of hanging it.
std::atomic<bool> stubInLoop{false};
StopReason breakOnStopRequest() {
    stubInLoop = true;
    while (!loopControl.stopRequest.exchange(false)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stubInLoop = false;
    return StopReason::kBreak;
}
void waitAtMost10s(bool (*done)()) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fputs("the emulation thread never came to the hold or stop asked for\n", stderr);
            std::_Exit(1);
        }
        serveOnce();
    }
}

TEST_F(ThreadControlTest, ABreakDoesNotOverrideAPendingHoldOrStop) {
    threadctl::install({startThread, joinThread, waitAtMost10s, hearBreak});
    breaksHeard = 0;
    const auto inLoop = [] { return stubInLoop.load(); };
    threadctl::start(breakOnStopRequest);
    serveUntil(inLoop);
    threadctl::stop();
    EXPECT_FALSE(threadctl::exists());

    threadctl::start(breakOnStopRequest);
    serveUntil(inLoop);
    threadctl::hold();
    EXPECT_TRUE(threadctl::held());
    serveFor(std::chrono::milliseconds(5));
    // Held because it was asked to hold; no break was reported.
    EXPECT_EQ(breaksHeard.load(), 0);
    threadctl::resume();
    serveUntil(inLoop);
    threadctl::stop();
    EXPECT_FALSE(threadctl::exists());
    EXPECT_EQ(breaksHeard.load(), 0);
}

TEST_F(ThreadControlTest, HoldRightAfterResumeHoldsAgain) {
    // The held thread may not have woken yet when the next hold comes.
    threadctl::start();
    runFrames(1);
    for (int i = 0; i < 200; ++i) {
        threadctl::hold();
        ASSERT_TRUE(threadctl::held());
        threadctl::resume();
    }
    threadctl::stop();
}

TEST_F(ThreadControlTest, CallsWithoutAThreadDoNothing) {
    threadctl::hold();
    threadctl::resume();
    threadctl::stop();
    EXPECT_FALSE(threadctl::exists());
    threadctl::start();
    threadctl::resume();  // not held: nothing to resume
    EXPECT_FALSE(threadctl::held());
    threadctl::hold();
    threadctl::hold();  // already held
    EXPECT_TRUE(threadctl::held());
}

// Random sequences of the commands that meet a running emulation, on cartridges that draw
// frames and show messages: no race, no deadlock, no crash, and the protocol's promises hold.
TEST_F(ThreadControlTest, RandomCommandSequences) {
    std::mt19937 random(20261221);
    const char* roms[] = {"demo", "messages", "cputest"};
    enum Command { kStart, kPause, kUnpause, kReset, kLoad, kClose, kExit, kCommands };
    for (int sequence = 0; sequence < 300; ++sequence) {
        SCOPED_TRACE(sequence);
        bool loaded = true;
        for (int step = 0; step < 8; ++step) {
            switch (static_cast<Command>(random() % kCommands)) {
                case kStart:
                    if (loaded) threadctl::start();
                    break;
                case kPause:
                    threadctl::hold();
                    EXPECT_EQ(threadctl::held(), threadctl::exists());
                    break;
                case kUnpause:
                    threadctl::resume();
                    break;
                case kReset:
                    threadctl::reset();
                    if (threadctl::exists()) {
                        EXPECT_EQ(captureCpuState().pc, 0xA4000040u);
                    }
                    break;
                case kLoad:
                    threadctl::stop();
                    load(roms[random() % 3]);
                    loaded = true;
                    break;
                case kClose:
                    threadctl::stop();
                    closeRomImage();
                    loaded = false;
                    break;
                case kExit:
                    threadctl::stop();
                    EXPECT_FALSE(threadctl::exists());
                    break;
                case kCommands:
                    break;
            }
            serveFor(std::chrono::microseconds(random() % 3000));
        }
        threadctl::stop();
        if (!loaded) load(roms[0]);
    }
}

// Holds, resumes and stops at random moments of a run that ends in a self-loop (the debugging
// cartridge counts in t2 for ever at `spin`; the recompiler runs it as a block that loops on
// itself), under both engines: every hold and stop is met within 10 s (a loop that never looks at
// its step limit fails here instead of hanging), a held run stands still, and a resumed one goes
// on from where it stood.
class ThreadControlEngineTest : public ThreadControlTest,
                                public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        ThreadControlTest::SetUp();
        if (!engineAvailable(GetParam())) GTEST_SKIP() << "not available on this host";
        setEngine(GetParam());
        threadctl::install({startThread, joinThread, waitAtMost10s});
        load("gdbtest");
    }
    void TearDown() override {
        ThreadControlTest::TearDown();
        engine::resetForTest();
    }
};

TEST_P(ThreadControlEngineTest, HoldResumeAndStopAtRandomMomentsOfASelfLoop) {
    constexpr std::uint32_t kSpin = 0x80000428;  // addiu t2, t2, 1; b spin; nop
    std::mt19937 random(20261222);
    int holds = 0, heldInLoop = 0;
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        threadctl::start();
        std::uint64_t count = 0;
        for (int hold = 0; hold < 8; ++hold) {
            // From at once (the thread may not have begun) to a few frames of the loop.
            serveFor(std::chrono::microseconds(random() % 4000));
            threadctl::hold();
            ASSERT_TRUE(threadctl::held());
            const CpuState at = captureCpuState();
            const LoopCounters atCounts = loopCounters();
            EXPECT_GE(countedInstructions(), count);
            ++holds;
            if (at.pc >= kSpin && at.pc <= kSpin + 8) ++heldInLoop;
            serveFor(std::chrono::microseconds(200));
            EXPECT_EQ(captureCpuState(), at);
            EXPECT_EQ(loopCounters(), atCounts);
            count = countedInstructions();
            if (random() % 4 == 0) break;  // stopped while held
            threadctl::resume();
            if (random() % 6 == 0) break;  // stopped while running
        }
        threadctl::stop();
        EXPECT_FALSE(threadctl::exists());
    }
    // Most holds met the run in the loop, not before it.
    EXPECT_GT(2 * heldInLoop, holds);
}

// A debugger writes the held loop's word (`addiu t2, t2, 1` becomes `addiu t2, t2, 0`) and the
// run resumes: the loop runs the new word from then on under either engine, so t2 stands still
// over frames of the resumed run (the recompiler keeps its blocks from one run to the next and
// drops the one whose word changed).
TEST_P(ThreadControlEngineTest, ALoopWordTheDebuggerWroteWhileHeldRunsAfterTheResume) {
    constexpr std::uint32_t kSpin = 0x80000428;  // addiu t2, t2, 1; b spin; nop
    threadctl::start();
    runFrames(3);
    threadctl::hold();
    ASSERT_TRUE(threadctl::held());
    ASSERT_GE(captureCpuState().pc, kSpin);
    ASSERT_LE(captureCpuState().pc, kSpin + 8);
    ASSERT_EQ(fetchWord(kSpin), 0x254A0001u);
    const std::uint32_t counted = captureCpuState().gpr[10].lo;
    EXPECT_GT(counted, 0u);
    gdb::Session debugger;
    ASSERT_EQ(debugger.handle("M80000428,4:254a0000").payload, "OK");
    const std::uint64_t count = countedInstructions();
    threadctl::resume();
    runFrames(3);
    threadctl::hold();
    EXPECT_GT(countedInstructions(), count + kFrameLength);
    EXPECT_EQ(captureCpuState().gpr[10].lo, counted);
    threadctl::stop();
}

INSTANTIATE_TEST_SUITE_P(Engines, ThreadControlEngineTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             return std::string(engineName(info.param));
                         });
}  // namespace
