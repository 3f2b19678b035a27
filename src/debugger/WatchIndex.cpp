// WatchIndex: the watch ranges as sorted spans of host words.
#include "debugger/WatchIndex.h"

#include <algorithm>

#include "memory/memory.h"

namespace breakctl {
namespace {
// The host page of a virtual address, or null where no buffer is mapped.
const std::uint8_t* realPageOf(std::uint32_t address) {
    const std::uint8_t* page = pageOf(address);
    return page == unmappedPage ? nullptr : page;  // null also before any page table
}
// Keeps the offset inside the 64 KiB page and rounds it down to a word, so 0x80001236 gives page +
// 0x1234. A one-byte store therefore meets a watch on any byte of the same word.
std::uintptr_t hostWord(const std::uint8_t* page, std::uint32_t address) {
    return reinterpret_cast<std::uintptr_t>(page) + (address & 0xFFFC);
}
}  // namespace

// Both ends are inclusive word addresses. The spans before `after` begin at or before `last`; if
// the one among them that reaches furthest ends before `first`, they all do, and no scan is
// needed.
bool WatchIndex::spanHit(std::uintptr_t first, std::uintptr_t last, std::uint32_t& hit) const {
    const auto after =
        std::upper_bound(spans_.begin(), spans_.end(), last,
                         [](std::uintptr_t value, const HostSpan& s) { return value < s.first; });
    // Nothing begins early enough to meet the range; this also keeps the index below from becoming
    // -1.
    if (after == spans_.begin()) return false;
    const HostSpan& furthest = spans_[reach_[static_cast<std::size_t>(after - spans_.begin()) - 1]];
    if (furthest.last < first) return false;
    hit = furthest.address;
    return true;
}

// The order matters: spanHit needs spans_ sorted and reach_ filled before it can mark
// watchedPages_.
void WatchIndex::rebuild(const std::multiset<WatchRange>& ranges) {
    spans_.clear();
    for (const WatchRange& r : ranges) {
        bool open = false;  // the last span belongs to this range and may be extended
        for (std::uint64_t page = r.first >> 16; page <= r.last >> 16; ++page) {
            const auto base = static_cast<std::uint32_t>(page << 16);
            const std::uint8_t* host = realPageOf(base);
            if (host == nullptr) {
                open = false;
                continue;
            }
            const std::uintptr_t first = hostWord(host, std::max(r.first, base));
            const std::uintptr_t last = hostWord(host, std::min(r.last, base | 0xFFFF));
            // `last` is the address of a word, so a span ending at offset 0xFFFC continues at + 4
            // when the next host page follows directly. Without `open`, a neighbouring range could
            // be merged in and its hits reported under the wrong address.
            if (open && spans_.back().last + 4 == first) {
                spans_.back().last = last;
            } else {
                spans_.push_back({first, last, r.first});
                open = true;
            }
        }
    }
    std::sort(spans_.begin(), spans_.end(),
              [](const HostSpan& a, const HostSpan& b) { return a.first < b.first; });
    reach_.resize(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        // Spans 0-100, 10-20 and 50-200 give 0, 0, 2: the short second span must not hide the
        // first.
        reach_[i] = i == 0 || spans_[i].last > spans_[reach_[i - 1]].last ? i : reach_[i - 1];
    }
    watchedPages_.assign(mem::kPageCount, 0);
    if (!spans_.empty()) {
        // Pages are marked by the host memory behind them, so each alias of a watched page is
        // marked too.
        for (std::uint32_t page = 0; page < mem::kPageCount; ++page) {
            const std::uint8_t* host = realPageOf(page << 16);
            std::uint32_t hit = 0;
            if (host != nullptr && spanHit(hostWord(host, 0), hostWord(host, 0xFFFC), hit))
                watchedPages_[page] = 1;
        }
    }
    stale_ = false;
}

bool WatchIndex::hits(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) const {
    // An index never rebuilt has no spans and leaves here, before the still empty watchedPages_ is
    // read.
    if (length == 0 || spans_.empty()) return false;
    // Computed in 64 bits and clamped: 0x20 bytes from 0xFFFFFFF0 end at 0xFFFFFFFF instead of
    // wrapping to 0x0000000F.
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{address} + length - 1, 0xFFFFFFFF);
    // Page by page: a transfer may cover several pages of its buffer.
    for (std::uint64_t page = address >> 16; page <= end >> 16; ++page) {
        if (watchedPages_[page] == 0) continue;
        const auto base = static_cast<std::uint32_t>(page << 16);
        const std::uint8_t* host = realPageOf(base);
        if (host == nullptr) continue;
        const std::uint32_t from = std::max(address, base);
        const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, base | 0xFFFF));
        if (spanHit(hostWord(host, from), hostWord(host, to), hit)) return true;
    }
    return false;
}

}  // namespace breakctl
