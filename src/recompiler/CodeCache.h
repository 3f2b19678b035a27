// CodeCache: the code cache (one memory object mapped writable and executable apart), the blocks
// in it, the block map the loop and JR find them in, and the links between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "memory/memory.h"
#include "recompiler/Invalidation.h"

namespace recompiler {
constexpr std::size_t kCacheSize = std::size_t{16} << 20;
// Room one block may take; a block of kMaxBlockLength instructions stays far below it.
constexpr std::size_t kMaxBlockBytes = 16384;

// A jump of one block's exit into another block's body, patched in place: where its rel32 is
// (in the writable view) and what it held before (the jump to the exit's way back to the loop).
struct Link {
    std::uint8_t* rel = nullptr;
    std::int32_t original = 0;
    // A JR or JALR prediction: its compare's imm32 (in the writable view), set back to
    // kUnpredicted when the link is undone.
    std::uint8_t* predicted = nullptr;
};

// A JR or JALR site: `cmp target, imm32` (the predicted guest address), then `je` (rel32) into
// the predicted block's body, whose rel32 (the site) lies kPredictionSite bytes past the imm32's
// end; the inline lookup follows the `je`, which jumps to it too while nothing is predicted.
// kUnpredicted is odd, so no target matches it.
inline constexpr std::uint32_t kUnpredicted = 0x80000001;
inline constexpr std::size_t kPredictionSite = 2;

struct Block {
    void (*code)() = nullptr;            // the whole block, called from the loop
    const std::uint8_t* body = nullptr;  // past the prologue, jumped to from another block
    // Past the body's loads, where a linked exit that holds them enters (see Kept registers).
    const std::uint8_t* keptBody = nullptr;
    // The kPool index of each guest register's host register (-1: memory), and the registers
    // the body loads.
    std::array<std::int8_t, 32> host{};
    std::uint32_t loadedAtEntry = 0;
    std::size_t bytes = 0;   // of code, from `code`
    std::int32_t steps = 0;  // instructions in the block: an upper bound of its step starts
    std::uint32_t startPc = 0;
    const std::uint8_t* chunk = nullptr;  // the host page its words come from
    std::uint32_t firstWord = 0;          // word offsets in that page, [firstWord, endWord)
    std::uint32_t endWord = 0;
    std::vector<std::uint32_t> words;  // the guest words it was translated from
    std::vector<Link> incoming;        // the exits of other blocks linked to its body
};

// The code cache: one shared memory object mapped twice, writable where the translator writes
// and executable where the blocks run, so no page is ever writable and executable at once.
extern const std::uint8_t* cache;
extern std::uint8_t* cacheWrite;
extern std::size_t cacheUsed;
// The room translations fill before the cache is flushed: kCacheSize, smaller only in tests
// (see setCacheLimitForTest).
extern std::size_t cacheLimit;
extern std::deque<Block> blocks;
// The blocks of one guest page by word, and their bodies, which a JR or JALR finds inline.
struct MapPage {
    std::array<Block*, kPageWords> blocks{};
    std::array<const std::uint8_t*, kPageWords> bodies{};
};
extern std::array<std::unique_ptr<MapPage>, mem::kPageCount> blockMap;
// How often the loop arrived at each address that has no block: code that runs once (start-up,
// long straight runs) is interpreted rather than paying for its translation.
inline constexpr std::uint8_t kArrivalsBeforeTranslation = 1;
extern std::array<std::unique_ptr<std::uint8_t[]>, mem::kPageCount> arrivals;
// Blocks translated and whole-cache flushes since the program started.
extern std::uint64_t translatedCount;
extern std::uint64_t flushCount;

// Kept registers. Every exit that can be linked, by its site (the rel32 in the executable view):
// the guest registers its host registers hold there, in the host registers of block `from`.
struct ExitRegisters {
    std::uint32_t held = 0;
    const Block* from = nullptr;
};
extern std::unordered_map<const std::uint8_t*, ExitRegisters> exitRegisters;
// Whether exit `e` holds every guest register that `to` loads at its body's entry, in the host
// register `to` loads it into: then a link enters `to` past those loads (Block::keptBody).
bool holdsWhatItLoads(const ExitRegisters& e, const Block& to);
// Links made into a block past its loads, since the program started (for tests).
extern std::uint64_t keptLinkCount;

// Empties the cache, the block map and the translated words.
void flushCache();
// Takes `b` out of the block map and points every exit linked to it back at its way to the
// loop. Its code stays where it is until the next flush: nothing jumps there any more.
void dropBlock(Block* b);
// The block at `address`, translated now if the loop arrives there the second time; null while
// it is interpreted (or no cache could be mapped).
Block* blockAt(std::uint32_t address);
// Points the exit jump whose rel32 is at `site` (in the executable view; a jmp or a jcc) straight
// at `to`'s body. The loop does
// it when that exit's next step is the start of `to` and the loop enters `to` right away: the
// chained path then skips only what the loop would find unchanged (no interrupt pending, no
// translated code written, stepLimit still the chain's limitAtEntry: every store or handler that
// could change them left for the loop already), and the body's entry test keeps the limit.
void linkExit(const std::uint8_t* site, Block* to);
// The same for JR or JALR site `site` (the rel32 of the jump after the compare) that has no
// prediction yet: the compare's imm32 becomes `to`'s guest address and the jump goes to its body.
// The loop does it when the site's lookup found no block, or a block while the site had no
// prediction, and the loop enters `to` at that target right away.
void predictExit(const std::uint8_t* site, Block* to);
}  // namespace recompiler
