// WatchIndex: write watchpoints as spans of host memory, so that a store through any alias of
// the same bytes (KSEG0, KSEG1, a physical address) is told apart in logarithmic time.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <vector>

namespace breakctl {

// A write watchpoint: a range of virtual addresses (first and last byte).
struct WatchRange {
    std::uint32_t first, last;
    auto operator<=>(const WatchRange&) const = default;
};

// The ranges as spans of host words. A range is cut where its pages stop being consecutive host
// memory, and pages with no buffer are left out (bytes there are never watched). The index is
// made from the ranges and the page table as they are when it is rebuilt; it must be rebuilt
// when either changes.
class WatchIndex {
  public:
    void rebuild(const std::multiset<WatchRange>& ranges);
    // The ranges or the page table changed: rebuild before the next question.
    void invalidate() { stale_ = true; }
    bool stale() const { return stale_; }
    bool empty() const { return spans_.empty(); }
    // Whether the `length` bytes from `address` (as a store or a transfer names them) touch a
    // range in the same host words; `hit` is then that range's first address.
    bool hits(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) const;

  private:
    struct HostSpan {
        std::uintptr_t first, last;  // host addresses of the first and last word
        std::uint32_t address;       // the first address of the watch range
    };
    bool spanHit(std::uintptr_t first, std::uintptr_t last, std::uint32_t& hit) const;

    // Sorted by their first word; reach_[i] is the span among the first i + 1 that reaches
    // furthest, so one binary search answers whether any span meets a stored range.
    std::vector<HostSpan> spans_;
    std::vector<std::size_t> reach_;
    // For each 64 KiB page of the address space, whether a span lies in the memory it reaches:
    // most stores are told apart by one table read.
    std::vector<std::uint8_t> watchedPages_;
    bool stale_ = true;
};

}  // namespace breakctl
