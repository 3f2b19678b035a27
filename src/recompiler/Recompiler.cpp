// Recompiler: the engine's loop. See Recompiler.h for the rules that keep it equal to the
// interpreter; the parts are BlockScan (which instructions, how far a block reaches),
// Translator and the Emit files (the code), CodeCache (the cache, the block map, links),
// Invalidation (translated words, the store map, the write listener) and Helpers (what the
// code calls).
#include "recompiler/Recompiler.h"

#include "emulation/StepAccounting.h"

#if defined(__x86_64__)

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "cpu/R4300i.h"
#include "devices/interrupts.h"
#include "recompiler/CodeCache.h"
#include "recompiler/Invalidation.h"
#include "recompiler/Tables.h"

using namespace recompiler;

namespace {
// The page table the cache was last entered under (its pageTableBuilds), which its blocks, the
// host pages of their words and the store tables were made for; unset until the first entry and
// after a test's reset.
std::optional<std::uint64_t> mappedAtEntry;

// The cache kept from the last run, made exact again for what happened while the engine was not
// listening: another page table (an image installed) flushes it, since its blocks stand for
// other host pages; then every block whose words changed is dropped, and the store tables follow
// the listeners installed now. The loop's pending link and prediction belong to the last run.
void enterCache() {
    tables.lastSite = nullptr;
    tables.lastPrediction = nullptr;
    if (mappedAtEntry != pageTableBuilds) {
        flushCache();
        mappedAtEntry = pageTableBuilds;
        return;
    }
    dropRewrittenBlocks();
    followListeners();
}
}  // namespace

bool recompiler::available() { return true; }

StopReason recompiler::run() {
    beginRun();
    // The engine listens for the run, after any listener already installed.
    const WriteListenerScope listening(onWrite);
    enterCache();
    for (;;) {
        const std::uint8_t* site = std::exchange(tables.lastSite, nullptr);
        const std::uint8_t* prediction = std::exchange(tables.lastPrediction, nullptr);
        const std::uint64_t flushes = flushCount;
        Block* b = nullptr;
        const bool interpret = std::exchange(tables.interpretStep, 0) != 0;
        if (interpret) noteRunLeft(pc);
        if (!interpret && !interruptPending() && (pc & 3) == 0) b = blockAt(pc);
        if (b == nullptr || frameInstrCount + b->steps >= currentStepLimit()) {
            if (const auto reason = executeStep()) return *reason;
            continue;
        }
        if (site != nullptr && flushes == flushCount) linkExit(site, b);
        if (prediction != nullptr && flushes == flushCount) predictExit(prediction, b);
        codeWritten = false;
        tables.limitAtEntry = currentStepLimit();
        b->code();
    }
}

std::string recompiler::dumpCode(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return dir + ": " + std::strerror(errno);
    const std::string code = dir + "/code.bin", list = dir + "/blocks.txt";
    std::FILE* c = std::fopen(code.c_str(), "wb");
    if (c == nullptr) return code + ": " + std::strerror(errno);
    // No cache is mapped before the first translation: then there is nothing to write.
    const bool codeWritten =
        (cacheUsed == 0 || std::fwrite(cache, 1, cacheUsed, c) == cacheUsed) && std::fflush(c) == 0;
    const int codeError = errno;
    if (std::fclose(c) != 0 || !codeWritten) return code + ": " + std::strerror(codeError);
    std::FILE* l = std::fopen(list.c_str(), "w");
    if (l == nullptr) return list + ": " + std::strerror(errno);
    std::fprintf(l, "# code.bin is the code cache from its executable address %p\n",
                 static_cast<const void*>(cache));
    std::fprintf(l, "# guest     entry     body      kept      bytes  instructions\n");
    for (const Block& b : blocks) {
        const auto& map = blockMap[b.startPc >> 16];
        const bool kept = map && map->blocks[(b.startPc & 0xFFFF) >> 2] == &b;
        std::fprintf(
            l, "%08X  %08zX  %08zX  %08zX  %5zu  %2d%s\n", b.startPc,
            static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(b.code) - cache),
            static_cast<std::size_t>(b.body - cache), static_cast<std::size_t>(b.keptBody - cache),
            b.bytes, b.steps, kept ? "" : "  dropped");
    }
    const bool listWritten = std::ferror(l) == 0 && std::fflush(l) == 0;
    const int listError = errno;
    if (std::fclose(l) != 0 || !listWritten) return list + ": " + std::strerror(listError);
    return "";
}

std::uint64_t recompiler::blocksTranslated() { return translatedCount; }
std::uint64_t recompiler::cacheFlushes() { return flushCount; }
std::uint64_t recompiler::idlePassesSkipped() { return tables.idlePasses; }
std::uint64_t recompiler::keptLinks() { return keptLinkCount; }
std::uint64_t recompiler::translatedWordsMarked() { return markedWords; }
std::uint64_t recompiler::accessRunLeaves() { return runLeaves; }

void recompiler::setCacheLimitForTest(std::size_t bytes) {
    cacheLimit = std::min(bytes, kCacheSize);
}

void recompiler::resetForTest() {
    cacheLimit = kCacheSize;
    codeWritten = false;
    tables.interpretStep = 0;
    tables.limitAtEntry = 0;
    // The next run starts with a flush; this one only lets go of the blocks early.
    mappedAtEntry.reset();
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
std::string recompiler::dumpCode(const std::string&) {
    return "no code to write: this host has no recompiler";
}
std::uint64_t recompiler::blocksTranslated() { return 0; }
std::uint64_t recompiler::cacheFlushes() { return 0; }
std::uint64_t recompiler::idlePassesSkipped() { return 0; }
std::uint64_t recompiler::keptLinks() { return 0; }
std::uint64_t recompiler::translatedWordsMarked() { return 0; }
void recompiler::setCacheLimitForTest(std::size_t) {}
std::uint64_t recompiler::accessRunLeaves() { return 0; }
void recompiler::resetForTest() {}

#endif
