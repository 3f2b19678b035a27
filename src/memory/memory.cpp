// memory: buffers and page table.
#include "memory/memory.h"

#include <algorithm>
#include <iterator>

alignas(64) std::uint8_t rdram[mem::kRdramSize];
alignas(64) std::uint8_t spMem[mem::kSpMemSize];
alignas(64) std::uint8_t miRegs[mem::kPageSize];
alignas(64) std::uint8_t viRegs[mem::kPageSize];
alignas(64) std::uint8_t piRegs[mem::kPageSize];
alignas(64) std::uint8_t siRegs[mem::kPageSize];
alignas(64) std::uint8_t pifPage[mem::kPageSize];
alignas(64) std::uint8_t unmappedPage[mem::kPageSize];
std::uint8_t* const pifRam = pifPage + mem::kPifRamOffset;

std::uint8_t* pageTable[mem::kPageCount];
std::uint64_t pageTableBuilds = 0;
WriteListener writeListener = nullptr;
std::uint8_t writtenBlocks[kWrittenBlocks];

void markWrittenRange(std::uint32_t address, std::uint32_t length) {
    if (length == 0) return;
    const std::uint64_t first = address & mem::kPhysicalMask;
    const std::uint64_t last = first + length - 1;
    for (std::uint64_t b = first >> kWrittenBlockShift; b <= last >> kWrittenBlockShift; ++b) {
        writtenBlocks[b % kWrittenBlocks] = 1;
    }
}

namespace {
// The low 512 MiB, one region per row; pages that no row names reach unmappedPage. The cartridge
// window is mapped separately because its length depends on the image.
struct Region {
    std::uint32_t firstPage;
    std::uint32_t pageCount;
    std::uint8_t* buffer;
};

constexpr std::uint32_t pageOfBase(std::uint32_t base) { return base >> 16; }
constexpr std::uint32_t kRdramPage = pageOfBase(mem::kRdramBase);
constexpr std::uint32_t kSpMemPage = pageOfBase(mem::kSpMemBase);
constexpr std::uint32_t kMiPage = pageOfBase(mem::kMiBase);
constexpr std::uint32_t kViPage = pageOfBase(mem::kViBase);
constexpr std::uint32_t kPiPage = pageOfBase(mem::kPiBase);
constexpr std::uint32_t kSiPage = pageOfBase(mem::kSiBase);
constexpr std::uint32_t kCartPage = pageOfBase(mem::kCartBase);
constexpr std::uint32_t kPifPage = pageOfBase(mem::kPifBase);
constexpr std::uint32_t kPhysicalPages = 0x2000;   // the low 512 MiB
constexpr std::uint32_t kCachedMirror = 0x8000;    // 0x80000000: kernel segment, cached
constexpr std::uint32_t kUncachedMirror = 0xA000;  // 0xA0000000: kernel segment, uncached

const Region kFixedRegions[] = {
    {kRdramPage, mem::kRdramSize >> 16, rdram},
    {kSpMemPage, mem::kSpMemSize >> 16, spMem},
    {kMiPage, 1, miRegs},
    {kViPage, 1, viRegs},
    {kPiPage, 1, piRegs},
    {kSiPage, 1, siRegs},
    {kPifPage, 1, pifPage},
};

void mapRegion(std::uint32_t firstPage, std::uint32_t pageCount, std::uint8_t* buffer) {
    for (std::uint32_t i = 0; i < pageCount; ++i) {
        pageTable[firstPage + i] = buffer + (std::size_t{i} << 16);
    }
}
}  // namespace

void buildPageTable(std::uint8_t* imageStorage, std::size_t imageSize) {
    ++pageTableBuilds;
    std::fill(std::begin(pageTable), std::end(pageTable), static_cast<std::uint8_t*>(unmappedPage));
    for (const Region& r : kFixedRegions) mapRegion(r.firstPage, r.pageCount, r.buffer);
    if (imageStorage != nullptr) {
        const std::size_t pages = std::min<std::size_t>(imageSize >> 16, mem::kCartMaxPages);
        mapRegion(kCartPage, static_cast<std::uint32_t>(pages), imageStorage);
    }
    std::copy_n(pageTable, kPhysicalPages, pageTable + kCachedMirror);
    std::copy_n(pageTable, kPhysicalPages, pageTable + kUncachedMirror);
}

// A machine whose cartridge slot is empty has every page mapped (the slot's to the unmapped
// page) from the program's start, so a run before any image was installed reads zeros there
// instead of going through null page pointers.
[[maybe_unused]] const bool emptySlotAtStart = (buildPageTable(nullptr, 0), true);

void mem::resetForTest() {
    // Byte values, so that the fills are memset even in an instrumented build.
    std::fill(std::begin(rdram), std::end(rdram), std::uint8_t{0});
    std::fill(std::begin(spMem), std::end(spMem), std::uint8_t{0});
    for (std::uint8_t* b : {miRegs, viRegs, piRegs, siRegs, pifPage, unmappedPage}) {
        std::fill(b, b + kPageSize, std::uint8_t{0});
    }
    buildPageTable(nullptr, 0);
    // rdram was rewritten
    std::fill(std::begin(writtenBlocks), std::end(writtenBlocks), std::uint8_t{1});
    WriteListenerScope::resetForTest();
}
