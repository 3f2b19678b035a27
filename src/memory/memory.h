// memory: the host buffers of the emulated machine, the page table and address translation.
//
// Word layout: every aligned big-endian word of the emulated machine is one host little-endian
// word at the same offset. An emulated byte lives at host offset XOR 3, a halfword at XOR 2, a
// doubleword as its more significant word followed by its less significant word. All lane
// arithmetic lives in the helpers below; nothing else XORs addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ExtensionPoint.h"

namespace mem {
inline constexpr std::uint32_t kPageSize = 0x10000;
inline constexpr std::uint32_t kPageCount = 0x10000;
inline constexpr std::uint32_t kRdramSize = 0x400000;
inline constexpr std::uint32_t kSpMemSize = 0x90000;
// Physical bases of the buffers. The registers inside the four device register blocks are
// described in devices/DeviceRegisters.h.
inline constexpr std::uint32_t kRdramBase = 0x00000000;
inline constexpr std::uint32_t kSpMemBase = 0x04000000;
inline constexpr std::uint32_t kMiBase = 0x04300000;  // miRegs: the MIPS interface
inline constexpr std::uint32_t kViBase = 0x04400000;  // viRegs: the video interface
inline constexpr std::uint32_t kPiBase = 0x04600000;  // piRegs: the peripheral interface
inline constexpr std::uint32_t kSiBase = 0x04800000;  // siRegs: the serial interface
inline constexpr std::uint32_t kPifBase = 0x1FC00000;
inline constexpr std::uint32_t kPifRamOffset = 0x7C0;  // pifRam inside pifPage
inline constexpr std::uint32_t kPifRamSize = 64;
inline constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
inline constexpr std::uint32_t kCartBase = 0x10000000;
// The cartridge window spans pages 0x1000-0x1FBF.
inline constexpr std::uint32_t kCartMaxPages = 0x0FC0;
}  // namespace mem

alignas(64) extern std::uint8_t rdram[mem::kRdramSize];
alignas(64) extern std::uint8_t spMem[mem::kSpMemSize];
alignas(64) extern std::uint8_t miRegs[mem::kPageSize];
alignas(64) extern std::uint8_t viRegs[mem::kPageSize];
alignas(64) extern std::uint8_t piRegs[mem::kPageSize];
alignas(64) extern std::uint8_t siRegs[mem::kPageSize];
alignas(64) extern std::uint8_t pifPage[mem::kPageSize];
alignas(64) extern std::uint8_t unmappedPage[mem::kPageSize];
extern std::uint8_t* const pifRam;

extern std::uint8_t* pageTable[mem::kPageCount];
// Counts the page table's changes: buildPageTable and mem::resetForTest are the only writers of
// pageTable and each adds one. A reader that keeps what it learnt from the table (the recompiler's
// blocks) compares the count to know that it still holds.
extern std::uint64_t pageTableBuilds;

// Host address of a virtual address: one shift, one table read, one addition.
inline std::uint8_t* translate(std::uint32_t address) {
    return pageTable[address >> 16] + (address & 0xFFFF);
}
inline std::uint8_t* translatePhysical(std::uint32_t address) {
    return translate(address & mem::kPhysicalMask);
}

// Maps the fixed buffers, the image storage (from 0x10000000) and the mirrors into all 65536
// entries. `imageSize` is the storage size in bytes; only whole 64 KiB pages are mapped, at
// most the 0x0FC0 pages of the cartridge window. A null storage maps no cartridge page.
void buildPageTable(std::uint8_t* imageStorage, std::size_t imageSize);

namespace mem {
// Zeroes every buffer and nulls the page table, as at program start.
void resetForTest();
}  // namespace mem

// --- Write notification ----------------------------------------------------------------------
// When set, called after every store an instruction, a DMA transfer or the power-on copy makes
// into emulated memory: the `length` emulated bytes from `address` changed. The address reaches
// them through the page table (a virtual address for the instructions that store through it, a
// physical one for SW, SWC1 and the transfers) and lies in the same 64 KiB buffer as they do.
// Translated code is invalidated and watchpoints see stores through it; with nobody listening it
// costs one predictable branch (and the written block's mark below).
using WriteListener = void (*)(std::uint32_t address, std::uint32_t length);
extern WriteListener writeListener;
// Installs a write listener for the scope's life, after those already listening (see
// ExtensionPoint.h); writeListener is only ever set through it.
using WriteListenerScope = ext::ListenerScope<writeListener>;

// Written blocks: one byte for every 4 KiB of the low 512 MiB, set by every notified write. An
// address and its KSEG0 and KSEG1 mirrors reach the same bytes (see buildPageTable), so the
// physical address names the block whichever alias the write went through; addresses that reach
// no buffer mark a block they do not write, which only costs its reader a second look. The frame
// conversion reads and clears the blocks of rdram to pass over lines nothing wrote.
inline constexpr std::uint32_t kWrittenBlockShift = 12;
inline constexpr std::uint32_t kWrittenBlocks = (mem::kPhysicalMask >> kWrittenBlockShift) + 1;
extern std::uint8_t writtenBlocks[kWrittenBlocks];
inline std::uint32_t writtenBlock(std::uint32_t address) {
    return (address & mem::kPhysicalMask) >> kWrittenBlockShift;
}
// Marks every block that [address, address + length) touches.
void markWrittenRange(std::uint32_t address, std::uint32_t length);

// Any write: transfers and copies.
inline void notifyWrite(std::uint32_t address, std::uint32_t length) {
    markWrittenRange(address, length);
    if (writeListener != nullptr) [[unlikely]]
        writeListener(address, length);
}
// A store: at most 8 bytes aligned to their size, so inside one block.
inline void notifyStore(std::uint32_t address, std::uint32_t length) {
    writtenBlocks[writtenBlock(address)] = 1;
    if (writeListener != nullptr) [[unlikely]]
        writeListener(address, length);
}

// --- Host word layout ------------------------------------------------------------------------
// Accesses through a page never leave its 64 KiB buffer: the in-page offset of a halfword, word
// or doubleword is aligned down to its size, so an unaligned access is treated as the aligned
// access that contains its address. Aligned accesses are unaffected.

// The lanes: an emulated byte lies at host offset XOR 3, a halfword at host offset XOR 2.
inline constexpr std::uint32_t kByteLane = 3;
inline constexpr std::uint32_t kHalfLane = 2;
// The halfword lane for an index counted in halfwords rather than bytes.
constexpr std::uint64_t halfwordLane(std::uint64_t index) { return index ^ (kHalfLane >> 1); }

inline std::uint32_t hostWord(const std::uint8_t* h) {
    std::uint32_t v;
    std::memcpy(&v, h, 4);
    return v;
}
inline void setHostWord(std::uint8_t* h, std::uint32_t v) { std::memcpy(h, &v, 4); }

inline std::uint8_t* wordPtr(std::uint8_t* page, std::uint32_t address) {
    return page + (address & 0xFFFC);
}
inline std::uint8_t* halfPtr(std::uint8_t* page, std::uint32_t address) {
    return page + ((address & 0xFFFE) ^ kHalfLane);
}
inline std::uint8_t* bytePtr(std::uint8_t* page, std::uint32_t address) {
    return page + ((address & 0xFFFF) ^ kByteLane);
}
inline std::uint8_t* doublePtr(std::uint8_t* page, std::uint32_t address) {
    return page + (address & 0xFFF8);
}

inline std::uint8_t* pageOf(std::uint32_t address) { return pageTable[address >> 16]; }
inline std::uint8_t* physicalPageOf(std::uint32_t address) {
    return pageTable[(address & mem::kPhysicalMask) >> 16];
}

// Virtual accesses.
inline std::uint32_t fetchWord(std::uint32_t address) {
    return hostWord(wordPtr(pageOf(address), address));
}
inline std::uint32_t loadWord(std::uint32_t address) { return fetchWord(address); }
inline void storeWord(std::uint32_t address, std::uint32_t v) {
    setHostWord(wordPtr(pageOf(address), address), v);
    notifyStore(address & ~3u, 4);
}
inline std::uint16_t loadHalf(std::uint32_t address) {
    std::uint16_t v;
    std::memcpy(&v, halfPtr(pageOf(address), address), 2);
    return v;
}
inline void storeHalf(std::uint32_t address, std::uint16_t v) {
    std::memcpy(halfPtr(pageOf(address), address), &v, 2);
    notifyStore(address & ~1u, 2);
}
inline std::uint8_t loadByte(std::uint32_t address) { return *bytePtr(pageOf(address), address); }
inline void storeByte(std::uint32_t address, std::uint8_t v) {
    *bytePtr(pageOf(address), address) = v;
    notifyStore(address, 1);
}
// Doublewords: the more significant word first.
inline std::uint64_t loadDouble(std::uint32_t address) {
    const std::uint8_t* h = doublePtr(pageOf(address), address);
    return (std::uint64_t{hostWord(h)} << 32) | hostWord(h + 4);
}
inline void storeDouble(std::uint32_t address, std::uint64_t v) {
    std::uint8_t* h = doublePtr(pageOf(address), address);
    setHostWord(h, static_cast<std::uint32_t>(v >> 32));
    setHostWord(h + 4, static_cast<std::uint32_t>(v));
    notifyStore(address & ~7u, 8);
}

// Physical accesses (address AND 0x1FFFFFFF).
inline std::uint32_t loadWordPhysical(std::uint32_t address) {
    return hostWord(wordPtr(physicalPageOf(address), address));
}
inline void storeWordPhysical(std::uint32_t address, std::uint32_t v) {
    setHostWord(wordPtr(physicalPageOf(address), address), v);
    notifyStore(address & mem::kPhysicalMask & ~3u, 4);
}
// A word store (SW) to the physical address `a`: the device registers that act on a word store
// do so, everything else is plain memory. Declared here so that SW's handler and the engines'
// fast paths reach it with a direct call; the devices define it (devices/DeviceRegisters.cpp),
// which also lists the registers.
void storeWordHooks(std::uint32_t a, std::uint32_t v);
inline std::uint64_t loadDoublePhysical(std::uint32_t address) {
    const std::uint8_t* h = doublePtr(physicalPageOf(address), address);
    return (std::uint64_t{hostWord(h)} << 32) | hostWord(h + 4);
}

// Device register words inside a register block (offset from the block's start).
inline std::uint32_t regWord(const std::uint8_t* block, std::uint32_t offset) {
    return hostWord(block + offset);
}
inline void setRegWord(std::uint8_t* block, std::uint32_t offset, std::uint32_t v) {
    setHostWord(block + offset, v);
}

// The emulated byte at `offset` of a buffer in the host word layout (for copies and tests).
inline std::uint8_t& laneByte(std::uint8_t* buffer, std::size_t offset) {
    return buffer[offset ^ kByteLane];
}
