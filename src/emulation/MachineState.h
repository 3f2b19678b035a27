// MachineState: the whole machine as data. One capture and one restore serve the state file, the
// desktop program's Save State and Load State, and the debugger's history of checkpoints.
//
// A state holds everything a later run depends on: the processor registers, the loop's counters
// (the count since Start, the count of the current frame, the frame ticks), every buffer a run
// reads or writes (rdram, the signal processor's memory, the MI, VI, PI and SI register pages
// with the interrupt bits in MI_INTR, the PIF page with its RAM, the shared unmapped page, which
// stores reach like any other memory), the picture the last frame tick converted (it shows until
// the next tick, and may come from an rdram that has changed since), and the 4 KiB blocks of the
// cartridge storage that stores changed since the image was loaded.
//
// Between two steps no branch is under way (a taken branch runs its delay slot inside its own
// step), so there is no delay-slot state to keep; the hooked loop's break bookkeeping belongs
// to the debugger, not to the machine.
//
// It holds nothing derived. The page table follows from the image alone and is rebuilt; the
// recompiler empties its code cache at the entry of every run; the frame conversion's record of
// the lines it converted is forgotten, so the next frame tick converts every line afresh. The
// frame-rate text's time stamp is the host's clock, not the machine's, and is not kept either.
//
// A capture and a restore are made while the emulation thread is not running. A checkpoint taken
// again and again into the same State reuses its buffers. A history that keeps only what changed
// compares the live buffers (liveBuffer) with the previous checkpoint's (changedBlocks) and
// keeps those blocks; to go back it rebuilds a whole State and restores it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "memory/RomImage.h"

namespace machine {

// The buffers a state keeps whole, each as the machine holds it (in the host word layout).
enum class Buffer : std::uint8_t {
    kRdram,
    kSpMem,
    kMiRegs,
    kViRegs,
    kPiRegs,
    kSiRegs,
    kPifPage,
    kUnmappedPage,
    kTexture,  // the converted picture, 512 x 512 texels
};
inline constexpr std::size_t kBufferCount = 9;

// One row per buffer, the only place a buffer is described: its id, the tag of its section in a
// state file, its name, the machine's own buffer and its size.
struct BufferInfo {
    Buffer id;
    char tag[5];       // "RDRM", "SPMM", "MIRG", "VIRG", "PIRG", "SIRG", "PIFP", "UNMP", "TEXT"
    const char* name;  // "rdram", "spmem", "mi", "vi", "pi", "si", "pif", "unmapped", "texture"
    std::uint8_t* pointer;
    std::size_t size;
    // Every buffer but the picture is made of 32-bit words in the host word layout.
    bool words;
};
const BufferInfo& bufferInfo(Buffer b);
// The machine's own buffer.
std::span<std::uint8_t> liveBuffer(Buffer b);

// A block of the cartridge storage (the image and its 16 MiB extension) that differs from the
// storage as the image load left it; `offset` from the start of the storage, a multiple of
// kCartridgeBlock inside the pages the cartridge window maps.
inline constexpr std::size_t kCartridgeBlock = 0x1000;
// How much of the loaded image's storage the window maps (0 without an image): the blocks a
// state may hold lie inside it.
std::size_t cartridgeStorageBytes();
struct CartridgeBlock {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;  // kCartridgeBlock bytes
    bool operator==(const CartridgeBlock&) const = default;
};

struct State {
    rom::ImageIdentity image;  // the image the state was captured on
    CpuState cpu{};            // the registers
    LoopCounters counters;
    VisibleFrame frame;  // the size of the last converted picture
    std::array<std::vector<std::uint8_t>, kBufferCount> buffers;
    std::vector<CartridgeBlock> cartridge;  // by increasing offset
    bool operator==(const State&) const = default;

    std::span<const std::uint8_t> buffer(Buffer b) const {
        return buffers[static_cast<std::size_t>(b)];
    }
};

// The machine as it stands, into `into` (its buffers are reused).
void capture(State& into);
State capture();
// Everything but the buffers, which stay as they are in `into`: for a history that keeps its
// own copy of the buffers up to date block by block (liveBuffer, changedBlocks).
void captureAllButBuffers(State& into);

// Puts the machine into the state: everything it holds, then the derived things rebuilt or
// marked (page table, converted lines). The state must belong to the loaded image
// (state.image == rom::loadedIdentity()) and have buffers of their sizes: a state from capture,
// or one the state file's reader checked. The write listener hears nothing of it: a restore is
// not a store of the program's.
void restore(const State& state);

// The indices of the `blockSize`-byte blocks in which two spans of the same length differ (the
// last block may be shorter), appended to `out`.
void changedBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                   std::size_t blockSize, std::vector<std::uint32_t>& out);

}  // namespace machine
