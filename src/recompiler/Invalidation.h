// Invalidation: which words of which host pages are translated, the store map translated stores
// read, and the write listener that drops the blocks a store or a transfer changed.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "memory/memory.h"

namespace recompiler {
struct Block;
inline constexpr std::uint32_t kPageWords = mem::kPageSize / 4;

// Code that rewrites itself: a word whose stores dropped translated blocks
// kRewritesBeforeInterpreting times is interpreted from then on, and blocks end before it (a
// branch with it as its delay slot runs through its handler), since a translation per rewrite
// costs far more than interpreting that word. The count goes on with every arrival there, and
// kInterpretedArrivals later the word is translated again, as code that calmed down (a loaded
// overlay) deserves.
constexpr std::uint16_t kRewritesBeforeInterpreting = 4;
constexpr std::uint16_t kInterpretedArrivals = 50000;

// Translated words marked since the program started (for tests: a write that changes no
// translated word marks none again).
extern std::uint64_t markedWords;

// The translated words of one host page and the blocks made from them: for every word how many
// kept blocks hold it (the listener's test) and the value they were translated from (all kept
// blocks agree on it: a write that changes a translated word drops every block that holds it),
// one byte a byte for the translated stores (nonzero when translated), how many translated words
// each of its 4 KiB blocks holds (SW and SWC1 into a block with any go the slow way), the
// physical pages that reach it, and how often each word was rewritten under a block. A write
// that leaves every translated word it touches as it was costs its test only; one that changes
// some drops just the blocks that hold a changed word and unmarks their words, so neither
// depends on how much else of the page is translated.
struct Chunk {
    std::array<std::uint16_t, kPageWords> words{};
    std::array<std::uint32_t, kPageWords> code{};
    std::array<std::uint8_t, mem::kPageSize> bytes{};
    std::array<std::uint16_t, mem::kPageSize / 4096> blockWords{};
    std::vector<std::uint32_t> physicalPages;
    std::vector<Block*> blocks;
    std::array<std::uint16_t, kPageWords> rewrites{};
    // The words where blocks left before an access run (see noteRunLeft), by word.
    struct RunLeaves {
        std::uint8_t count = 0;   // within one frame, up to kRunLeavesBeforeSingle
        std::int32_t lastAt = 0;  // frameInstrCount at the last one
    };
    std::unordered_map<std::uint32_t, RunLeaves> runLeaves;

    // Block words [first, end) with the values `values` (values[0] is word first's).
    void mark(std::uint32_t first, std::uint32_t end, const std::uint32_t* values);
    void unmark(std::uint32_t first, std::uint32_t end);
};

extern std::unordered_map<const std::uint8_t*, Chunk> chunks;
// The chunk of every guest page whose host page holds translated words, null for the others:
// the listener's one test for most stores.
extern std::array<Chunk*, mem::kPageCount> pageChunk;
// The store map's two fixed pages: no byte through the helpers, every byte through them.
extern const std::array<std::uint8_t, mem::kPageSize> kPlainBytes;
extern const std::array<std::uint8_t, mem::kPageSize> kSlowBytes;
// Set by the listener when translated code changed, by the block's helpers read after stores.
extern bool codeWritten;

// Forgets every translated word and fills the store map and the store blocks afresh (see
// Tables).
void clearTranslatedWords();
// Fills the store map and the store blocks from the translated words kept and the listeners
// installed now: every byte goes through the helpers while another write listener runs beside
// the engine's (so that it hears the translated stores too). storeTablesForOthers says whether
// they were filled for one.
void fillStoreTables();
extern bool storeTablesForOthers;
// Fills the store tables again when the listeners beside the engine's came or went since they
// were filled (a watch installed while the engine was not running).
void followListeners();
// Drops every block whose words the host page no longer holds, as the listener would have had
// it heard every write: for the writes made while it was not installed (the interpreter, a
// transfer it ran, a state loaded, a power-on copy, a debugger's store). The words left as they
// were keep their blocks.
void dropRewrittenBlocks();
// Records that block `b` holds the words [b->firstWord, b->endWord) of host page `chunk`, with
// the values b->words.
void markChunk(const std::uint8_t* chunk, Block* b);
// Whether the word at `address` is interpreted as rewritten too often (see Chunk); an arrival
// there counts towards its next translation.
bool interpretedAsRewritten(std::uint32_t address);
// The same test for block scanning, which does not count.
bool rewrittenOften(std::uint32_t address);
// Access runs that cannot run where they stand: a block leaves before a run whose lookup fails
// (its 4 KiB block holds translated code, is a device page or has another listener, or its
// addresses cross a page) and the loop interprets the run's first step, on every pass where
// that stays so (results stored beside the code). After kRunLeavesBeforeSingle such leaves at
// one word within one frame (a leave costs about what a hundred translated instructions do;
// one now and then is cheaper than single accesses on every pass) the blocks that hold the word
// are dropped, and translated again with single accesses through that base from there on
// (Translator::planAccessRuns asks runLeftOften).
constexpr std::uint8_t kRunLeavesBeforeSingle = 8;
// Called by the loop at each such leave, with the run's first step; counts runLeaves too.
void noteRunLeft(std::uint32_t address);
bool runLeftOften(std::uint32_t address);
// Leaves before access runs since the program started (for tests).
extern std::uint64_t runLeaves;
// Every store and transfer: the address reaches the written bytes through the page table, so the
// host page it names is the same for every alias.
void onWrite(std::uint32_t address, std::uint32_t length);
}  // namespace recompiler
