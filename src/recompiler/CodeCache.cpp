// CodeCache: mapping the cache, translating into it, the block map and links.
#if defined(__x86_64__)

#include "recompiler/CodeCache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

// Under valgrind, code rewritten through the cache's writable view is not seen as changed in the
// executable one: the cache says so itself (nothing is done when not running under valgrind).
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PELKO_CODE_CHANGED(at, bytes) VALGRIND_DISCARD_TRANSLATIONS(at, bytes)
#else
#define PELKO_CODE_CHANGED(at, bytes) static_cast<void>(0)
#endif

#include "cpu/R4300i.h"
#include "emulation/StepAccounting.h"
#include "recompiler/BlockScan.h"
#include "recompiler/Tables.h"
#include "recompiler/Translator.h"

namespace recompiler {
Tables tables;
const std::uint8_t* cache = nullptr;
std::uint8_t* cacheWrite = nullptr;
std::size_t cacheUsed = 0;
std::size_t cacheLimit = kCacheSize;
std::deque<Block> blocks;
std::array<std::unique_ptr<MapPage>, mem::kPageCount> blockMap;
std::array<std::unique_ptr<std::uint8_t[]>, mem::kPageCount> arrivals;
std::uint64_t translatedCount = 0;
std::uint64_t flushCount = 0;
std::unordered_map<const std::uint8_t*, ExitRegisters> exitRegisters;
std::uint64_t keptLinkCount = 0;

namespace {
// The code reaches globals through signed 32-bit displacements, about 2 GiB either way. Allowing
// only 1 GiB leaves the other half for a scaled index added on top. Both ends of writtenBlocks are
// tested because the array is indexed.
bool globalsInReach() {
    const void* globals[] = {
        gpr,           fgr,
        cop0,          pageTable,
        &regHi,        &regLo,
        &pc,           &frameInstrCount,
        writtenBlocks, &writtenBlocks[kWrittenBlocks - 1],
    };
    for (const void* p : globals) {
        const std::int64_t d = distance(p);
        // Room for the indexed forms: 8 bytes times a page number, a written-block number.
        if (d < -(std::int64_t{1} << 30) || d > (std::int64_t{1} << 30)) return false;
    }
    return true;
}

// Maps the cache twice over one shared memory object: writable for the translator, executable
// for the blocks.
bool ensureCache() {
    // A failed attempt leaves cache null, so the next translation tries again.
    if (cache != nullptr) return true;
    if (!globalsInReach()) return false;
    const int fd = ::memfd_create("pelko64-code-cache", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* w = MAP_FAILED;
    void* x = MAP_FAILED;
    // A mapping keeps the shared memory alive by itself, so the descriptor is closed whether or
    // not the mapping worked.
    if (::ftruncate(fd, static_cast<off_t>(kCacheSize)) == 0) {
        w = ::mmap(nullptr, kCacheSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        x = ::mmap(nullptr, kCacheSize, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    // One view without the other is useless, so a lone mapping is undone. Both globals are set
    // only after this point: a cache that is not null implies a valid cacheWrite.
    if (w == MAP_FAILED || x == MAP_FAILED) {
        if (w != MAP_FAILED) ::munmap(w, kCacheSize);
        if (x != MAP_FAILED) ::munmap(x, kCacheSize);
        return false;
    }
    cacheWrite = static_cast<std::uint8_t*>(w);
    cache = static_cast<const std::uint8_t*>(x);
    return true;
}

}  // namespace

// Returns null only when no cache can be mapped. It may flush first, which destroys every Block,
// so a Block pointer obtained before this call must not be used after it.
Block* translateAt(std::uint32_t start) {
    if (!ensureCache()) return nullptr;
    // The first test guards the unsigned subtraction: with 100 bytes used and a limit lowered to
    // 50, the difference would wrap to a huge number and look like ample room.
    if (cacheUsed > cacheLimit || cacheLimit - cacheUsed < kMaxBlockBytes) flushCache();
    const BlockScan scan = scanBlock(start, rewrittenOften);
    Translator t(cacheWrite + cacheUsed, cache + cacheUsed);
    t.translate(start, scan);

    // Growing a deque at its end does not move its elements, so the pointers to blocks kept in the
    // map and in exitRegisters stay valid.
    Block& b = blocks.emplace_back();
    b.startPc = start;
    b.steps = static_cast<std::int32_t>(scan.length);
    b.code = reinterpret_cast<void (*)()>(const_cast<std::uint8_t*>(cache + cacheUsed));
    b.body = cache + cacheUsed + t.bodyOffset();
    b.keptBody = cache + cacheUsed + t.keptOffset();
    for (std::size_t n = 0; n < 32; ++n) b.host[n] = static_cast<std::int8_t>(t.hostRegisters()[n]);
    b.loadedAtEntry = t.loadedAtEntry();
    // The translator reports a site as an offset into the block; the key is its executable
    // address, the form in which linkExit looks it up.
    for (const Translator::Exit& e : t.exits()) {
        exitRegisters[cache + cacheUsed + e.site] = {e.held, &b};
    }
    b.bytes = t.getSize();
    b.chunk = pageOf(start);
    // A block at 0x80001FF0 with 5 instructions covers the words 0x7FC up to, not including,
    // 0x801.
    b.firstWord = (start & 0xFFFF) >> 2;
    b.endWord = std::min(b.firstWord + scan.length, kPageWords);
    for (std::uint32_t w = b.firstWord; w < b.endWord; ++w)
        b.words.push_back(hostWord(b.chunk + 4 * w));
    // Sizes are rounded up to 16, so 37 bytes of code take 48 and the next block starts aligned.
    cacheUsed += (t.getSize() + 15) & ~std::size_t{15};
    markChunk(b.chunk, &b);

    // Pages of the map are made on first use. bodyMap holds a raw pointer into the page for the
    // lookup emitted at register jumps, so the two must be set and cleared together.
    auto& map = blockMap[start >> 16];
    if (!map) {
        map = std::make_unique<MapPage>();
        tables.bodyMap[start >> 16] = map->bodies.data();
    }
    map->blocks[(start & 0xFFFF) >> 2] = &b;
    map->bodies[(start & 0xFFFF) >> 2] = b.body;
    ++translatedCount;
    return &b;
}

void flushCache() {
    for (auto& m : blockMap) m.reset();
    tables.bodyMap.fill(nullptr);
    for (auto& a : arrivals) a.reset();
    clearTranslatedWords();
    blocks.clear();
    exitRegisters.clear();
    if (cache != nullptr && cacheUsed != 0) PELKO_CODE_CHANGED(cache, cacheUsed);
    cacheUsed = 0;
    tables.lastSite = nullptr;
    // This address points into the code just discarded. If it were kept, a later prediction could
    // patch bytes that belong to a new block.
    tables.lastPrediction = nullptr;
    ++flushCount;
}

// The block's map page must exist, as it is dereferenced unchecked: b must come from after the
// last flush.
void dropBlock(Block* b) {
    MapPage& page = *blockMap[b->startPc >> 16];
    const std::uint32_t word = (b->startPc & 0xFFFF) >> 2;
    // The entry is cleared only while it still names b; another block registered for the same
    // address stays reachable.
    if (page.blocks[word] == b) {
        page.blocks[word] = nullptr;
        page.bodies[word] = nullptr;
    }
    for (const Link& l : b->incoming) {
        // The patch goes through the writable view, while valgrind is told the same offset in the
        // executable one.
        std::memcpy(l.rel, &l.original, 4);
        PELKO_CODE_CHANGED(cache + (l.rel - cacheWrite), 4);
        if (l.predicted != nullptr) {
            std::memcpy(l.predicted, &kUnpredicted, 4);
            PELKO_CODE_CHANGED(cache + (l.predicted - cacheWrite), 4);
        }
    }
    // The Block stays in the deque until a flush, so exitRegisters entries that name it as their
    // source remain valid.
    b->incoming.clear();
}

Block* blockAt(std::uint32_t address) {
    const auto& map = blockMap[address >> 16];
    if (map) {
        Block* b = map->blocks[(address & 0xFFFF) >> 2];
        if (b != nullptr) return b;
    }
    // Tested before counting, so such an address collects no arrivals.
    if (interpretedAsRewritten(address)) return nullptr;
    auto& seen = arrivals[address >> 16];
    if (!seen) seen = std::make_unique<std::uint8_t[]>(kPageWords);
    std::uint8_t& n = seen[(address & 0xFFFF) >> 2];
    // The first arrival raises the count from 0 to 1 and returns null; the second translates. The
    // count then stays, so a block dropped later is translated again at the next arrival, unless a
    // flush has cleared the counts.
    if (n < kArrivalsBeforeTranslation) {
        ++n;
        return nullptr;
    }
    return translateAt(address);
}

bool holdsWhatItLoads(const ExitRegisters& e, const Block& to) {
    // If `to` loads r4 and r5 (mask 0x30) and the exit holds only r4 (0x10), r5 fails the test. A
    // block that loads nothing passes.
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (!((to.loadedAtEntry >> n) & 1)) continue;
        if (!((e.held >> n) & 1) || e.from->host[n] != to.host[n]) return false;
    }
    return true;
}

void linkExit(const std::uint8_t* site, Block* to) {
    std::uint8_t* rel = cacheWrite + (site - cache);
    Link l{rel, 0};
    // The old displacement must be saved before it is overwritten, since dropBlock restores it.
    std::memcpy(&l.original, rel, 4);
    const std::uint8_t* entry = to->body;
    if (const auto e = exitRegisters.find(site);
        e != exitRegisters.end() && to->keptBody != to->body && holdsWhatItLoads(e->second, *to)) {
        entry = to->keptBody;
        ++keptLinkCount;
    }
    // A rel32 counts from the end of its own four bytes: a site at offset 0x1000 and an entry at
    // 0x1800 give 0x7FC.
    const auto distanceToBody = static_cast<std::int32_t>(entry - (site + 4));
    std::memcpy(rel, &distanceToBody, 4);
    PELKO_CODE_CHANGED(site, 4);
    to->incoming.push_back(l);
}

void predictExit(const std::uint8_t* site, Block* to) {
    // The imm32 ends kPredictionSite bytes before the site, so it starts 6 bytes before it.
    std::uint8_t* imm = cacheWrite + (site - cache) - kPredictionSite - 4;
    std::uint32_t now = 0;
    std::memcpy(&now, imm, 4);
    if (now != kUnpredicted) return;  // predicted since it left (never, within one loop round)
    std::memcpy(imm, &to->startPc, 4);
    PELKO_CODE_CHANGED(site - kPredictionSite - 4, 4);
    linkExit(site, to);
    // linkExit has just appended its link, so the last one is this site's; dropBlock uses the
    // field to reset the compare.
    to->incoming.back().predicted = imm;
}
}  // namespace recompiler

#endif
