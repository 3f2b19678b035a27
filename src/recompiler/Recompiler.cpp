// Recompiler: the engine's loop. See Recompiler.h for the rules that keep it equal to the
// interpreter; the parts are BlockScan (which instructions, how far a block reaches),
// Translator and the Emit files (the code), CodeCache (the cache, the block map, links),
// Invalidation (translated words, the store map, the write listener) and Helpers (what the
// code calls).
#include "recompiler/Recompiler.h"

#include "emulation/StepAccounting.h"

#if defined(__x86_64__)

#include <utility>

#include "cpu/R4300i.h"
#include "devices/interrupts.h"
#include "recompiler/CodeCache.h"
#include "recompiler/Invalidation.h"
#include "recompiler/Tables.h"

using namespace recompiler;

bool recompiler::available() { return true; }

StopReason recompiler::run() {
    beginRun();
    // The engine listens for the run, after any listener already installed.
    const WriteListenerScope listening(onWrite);
    flushCache();
    for (;;) {
        const std::uint8_t* site = std::exchange(tables.lastSite, nullptr);
        const std::uint64_t flushes = flushCount;
        Block* b = nullptr;
        if (!std::exchange(tables.interpretStep, 0) && !interruptPending() && (pc & 3) == 0) {
            b = blockAt(pc);
        }
        if (b == nullptr || frameInstrCount + b->steps >= currentStepLimit()) {
            if (const auto reason = executeStep()) return *reason;
            continue;
        }
        if (site != nullptr && flushes == flushCount) linkExit(site, b);
        codeWritten = false;
        tables.limitAtEntry = currentStepLimit();
        b->code();
    }
}

std::uint64_t recompiler::blocksTranslated() { return translatedCount; }
std::uint64_t recompiler::cacheFlushes() { return flushCount; }
std::uint64_t recompiler::idlePassesSkipped() { return tables.idlePasses; }
std::uint64_t recompiler::translatedWordsMarked() { return markedWords; }

void recompiler::resetForTest() {
    codeWritten = false;
    tables.interpretStep = 0;
    tables.limitAtEntry = 0;
    // Every run starts with a flush too; this one only lets go of the blocks early.
    if (!blocks.empty()) {
        const std::uint64_t flushes = flushCount;
        flushCache();
        flushCount = flushes;
    }
}

#else

bool recompiler::available() { return false; }
StopReason recompiler::run() {
    beginRun();
    for (;;) {
        if (const auto reason = executeStep()) return *reason;
    }
}
std::uint64_t recompiler::blocksTranslated() { return 0; }
std::uint64_t recompiler::cacheFlushes() { return 0; }
std::uint64_t recompiler::idlePassesSkipped() { return 0; }
std::uint64_t recompiler::translatedWordsMarked() { return 0; }
void recompiler::resetForTest() {}

#endif
