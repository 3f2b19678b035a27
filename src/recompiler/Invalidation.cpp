// Invalidation: the translated words of each host page, the store map and the write listener.
#if defined(__x86_64__)

#include "recompiler/Invalidation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "devices/DeviceRegisters.h"
#include "emulation/StepAccounting.h"
#include "recompiler/CodeCache.h"
#include "recompiler/Tables.h"

namespace recompiler {
std::unordered_map<const std::uint8_t*, Chunk> chunks;
std::array<Chunk*, mem::kPageCount> pageChunk{};
// What translated stores read before they write a byte themselves: for every page, one byte a
// byte, nonzero where the store must go through its helper. That is every byte of the device
// register pages (SW gives them side effects), the translated words of the page's host page, and
// everything while another write listener runs beside the engine's.
const std::array<std::uint8_t, mem::kPageSize> kPlainBytes{};
const std::array<std::uint8_t, mem::kPageSize> kSlowBytes = [] {
    std::array<std::uint8_t, mem::kPageSize> a{};
    a.fill(1);
    return a;
}();
bool codeWritten = false;
std::uint64_t markedWords = 0;
bool storeTablesForOthers = false;
std::uint64_t runLeaves = 0;

namespace {
constexpr std::uint32_t kBlocksPerPage = mem::kPageSize >> kStoreBlockShift;

// What a store block holds when nothing sends SW there the slow way: the host address of its
// first byte minus its physical address. (0 would read as the slow way, which is always right.)
std::uintptr_t plainStoreBlock(std::uint32_t block) {
    const std::uint8_t* host =
        pageTable[block / kBlocksPerPage] + (block % kBlocksPerPage) * (1u << kStoreBlockShift);
    return reinterpret_cast<std::uintptr_t>(host) - (std::uintptr_t{block} << kStoreBlockShift);
}

// The store blocks of physical page `page`, within-page block `k`: the slow way while the block
// holds translated words or the page's bytes all go through the helpers.
void setStoreBlock(std::uint32_t page, std::uint32_t k, bool slow) {
    const std::uint32_t block = page * kBlocksPerPage + k;
    storeBlocks[block] = slow || storeMap[page] == kSlowBytes.data() ? 0 : plainStoreBlock(block);
}
}  // namespace

void Chunk::mark(std::uint32_t first, std::uint32_t end, const std::uint32_t* values) {
    for (std::uint32_t w = first; w < end; ++w) {
        if (words[w]++ == 0) {
            std::memset(&bytes[4 * w], 1, 4);
            const std::uint32_t k = w * 4 >> kStoreBlockShift;
            if (blockWords[k]++ == 0) {
                for (std::uint32_t p : physicalPages) setStoreBlock(p, k, true);
            }
        }
        code[w] = values[w - first];
    }
    markedWords += end - first;
}

void Chunk::unmark(std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t w = first; w < end; ++w) {
        if (--words[w] == 0) {
            std::memset(&bytes[4 * w], 0, 4);
            const std::uint32_t k = w * 4 >> kStoreBlockShift;
            if (--blockWords[k] == 0) {
                for (std::uint32_t p : physicalPages) setStoreBlock(p, k, false);
            }
        }
    }
}

void clearTranslatedWords() {
    chunks.clear();
    pageChunk.fill(nullptr);
    fillStoreTables();
}

void fillStoreTables() {
    storeTablesForOthers = WriteListenerScope::othersBeside(onWrite);
    for (std::uint32_t p = 0; p < mem::kPageCount; ++p) {
        storeMap[p] = storeTablesForOthers      ? kSlowBytes.data()
                      : pageChunk[p] != nullptr ? pageChunk[p]->bytes.data()
                                                : kPlainBytes.data();
    }
    for (std::uint32_t r : devreg::kWordStoreRegisters) storeMap[r >> 16] = kSlowBytes.data();
    for (std::uint32_t b = 0; b < kStoreBlocks; ++b) {
        const std::uint32_t page = b / kBlocksPerPage, k = b % kBlocksPerPage;
        setStoreBlock(page, k, pageChunk[page] != nullptr && pageChunk[page]->blockWords[k] != 0);
    }
}

void followListeners() {
    if (WriteListenerScope::othersBeside(onWrite) != storeTablesForOthers) fillStoreTables();
}

void markChunk(const std::uint8_t* chunk, Block* b) {
    auto [it, inserted] = chunks.try_emplace(chunk);
    if (inserted) {
        for (std::uint32_t p = 0; p < mem::kPageCount; ++p) {
            if (pageTable[p] != chunk) continue;
            pageChunk[p] = &it->second;
            if (storeMap[p] == kPlainBytes.data()) storeMap[p] = it->second.bytes.data();
            if (p <= (mem::kPhysicalMask >> 16)) it->second.physicalPages.push_back(p);
        }
    }
    it->second.mark(b->firstWord, b->endWord, b->words.data());
    it->second.blocks.push_back(b);
}

// The write [offset, offset + length) into host page `chunk`: drops every block that holds a
// word it changed and marks the running block for leaving. A write that changed no translated
// word costs the comparison of the words it touched.
namespace {
[[gnu::noinline]] void invalidate(Chunk& c, const std::uint8_t* chunk, std::uint32_t offset,
                                  std::uint32_t length) {
    const std::uint32_t first = offset / 4;
    const std::uint32_t end = std::min<std::uint32_t>((offset + length + 3) / 4, kPageWords);
    // The words of the write that hold a new value under a block.
    std::uint32_t firstChanged = end, endChanged = first;
    for (std::uint32_t w = first; w < end; ++w) {
        if (c.words[w] != 0 && hostWord(chunk + 4 * w) != c.code[w]) {
            firstChanged = std::min(firstChanged, w);
            endChanged = w + 1;
        }
    }
    if (firstChanged >= endChanged) return;
    auto changes = [&](const Block* b) {
        const std::uint32_t from = std::max(firstChanged, b->firstWord);
        const std::uint32_t to = std::min(endChanged, b->endWord);
        for (std::uint32_t w = from; w < to; ++w) {
            if (hostWord(chunk + 4 * w) != c.code[w]) return true;
        }
        return false;
    };
    std::vector<Block*> dropped;
    std::erase_if(c.blocks, [&](Block* b) {
        if (!changes(b)) return false;
        dropped.push_back(b);
        return true;
    });
    for (std::uint32_t w = firstChanged; w < endChanged; ++w) {
        if (c.words[w] != 0 && hostWord(chunk + 4 * w) != c.code[w] &&
            c.rewrites[w] < kRewritesBeforeInterpreting) {
            ++c.rewrites[w];
        }
    }
    for (Block* b : dropped) {
        c.unmark(b->firstWord, b->endWord);
        dropBlock(b);
    }
    codeWritten = true;
}
}  // namespace

void dropRewrittenBlocks() {
    // A kept block's words are its chunk's `code` over its range: comparing them with memory
    // block by block costs the translated words only, not the page's.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;
    for (auto& [chunk, c] : chunks) {
        changed.clear();
        for (const Block* b : c.blocks) {
            if (std::memcmp(chunk + 4 * b->firstWord, b->words.data(),
                            4 * (b->endWord - b->firstWord)) != 0) {
                changed.emplace_back(b->firstWord, b->endWord);
            }
        }
        for (const auto& [first, end] : changed) invalidate(c, chunk, 4 * first, 4 * (end - first));
    }
}

bool interpretedAsRewritten(std::uint32_t address) {
    Chunk* c = pageChunk[address >> 16];
    if (c == nullptr) return false;
    std::uint16_t& n = c->rewrites[(address & 0xFFFF) >> 2];
    if (n < kRewritesBeforeInterpreting) return false;
    if (++n == kRewritesBeforeInterpreting + kInterpretedArrivals) n = 0;
    return true;
}
void noteRunLeft(std::uint32_t address) {
    ++runLeaves;
    Chunk* c = pageChunk[address >> 16];
    if (c == nullptr) return;
    const std::uint32_t w = (address & 0xFFFF) >> 2;
    Chunk::RunLeaves& leaves = c->runLeaves[w];
    if (leaves.count >= kRunLeavesBeforeSingle) return;
    // A frame tick in between (the frame's count went back) starts the count afresh.
    if (frameInstrCount <= leaves.lastAt) leaves.count = 0;
    leaves.lastAt = frameInstrCount;
    if (++leaves.count < kRunLeavesBeforeSingle) return;
    std::vector<Block*> dropped;
    std::erase_if(c->blocks, [&](Block* b) {
        if (w < b->firstWord || w >= b->endWord) return false;
        dropped.push_back(b);
        return true;
    });
    for (Block* b : dropped) {
        c->unmark(b->firstWord, b->endWord);
        dropBlock(b);
    }
}
bool runLeftOften(std::uint32_t address) {
    const Chunk* c = pageChunk[address >> 16];
    if (c == nullptr) return false;
    const auto leaves = c->runLeaves.find((address & 0xFFFF) >> 2);
    return leaves != c->runLeaves.end() && leaves->second.count >= kRunLeavesBeforeSingle;
}

bool rewrittenOften(std::uint32_t address) {
    const Chunk* c = pageChunk[address >> 16];
    return c != nullptr && c->rewrites[(address & 0xFFFF) >> 2] >= kRewritesBeforeInterpreting;
}

void onWrite(std::uint32_t address, std::uint32_t length) {
    if (length == 0) return;
    // Nearly every write is one store into one page: at most two words to test before the
    // chunk's blocks are looked at.
    const std::uint32_t offset = address & 0xFFFF;
    if (length <= 4 || (length <= 8 && offset % 4 == 0)) {
        if (offset + length <= mem::kPageSize) {
            Chunk* c = pageChunk[address >> 16];
            if (c == nullptr || (!c->words[offset / 4] && !c->words[(offset + length - 1) / 4])) {
                return;
            }
            invalidate(*c, pageTable[address >> 16], offset, length);
            return;
        }
    }
    std::uint64_t a = address;
    const std::uint64_t end = std::uint64_t{address} + length;
    while (a < end) {
        const auto page = static_cast<std::uint32_t>(a >> 16);
        const std::uint64_t pageEnd = (std::uint64_t{page} + 1) << 16;
        const std::uint64_t stop = std::min(end, pageEnd);
        if (Chunk* c = pageChunk[page & 0xFFFF]) {
            invalidate(*c, pageTable[page & 0xFFFF], static_cast<std::uint32_t>(a & 0xFFFF),
                       static_cast<std::uint32_t>(stop - a));
        }
        a = stop;
    }
}
}  // namespace recompiler

#endif
