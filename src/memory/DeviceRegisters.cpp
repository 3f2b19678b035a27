// DeviceRegisters: the side effects of word stores to the device registers.
#include "memory/DeviceRegisters.h"

#include "cpu/interrupts.h"
#include "memory/Dma.h"
#include "memory/memory.h"

namespace {
constexpr std::uint32_t kMiIntrMask = mi::kBase + mi::kIntrMask;
constexpr std::uint32_t kViCurrentLine = vi::kBase + vi::kCurrentLine;
constexpr std::uint32_t kPiWriteLength = pi::kBase + pi::kWriteLength;
constexpr std::uint32_t kPiStatus = pi::kBase + pi::kStatus;
constexpr std::uint32_t kSiPifReadAddress = si::kBase + si::kPifReadAddress;
constexpr std::uint32_t kSiPifWriteAddress = si::kBase + si::kPifWriteAddress;
constexpr std::uint32_t kSiStatus = si::kBase + si::kStatus;

// The DMA registers keep the value, then start their transfer. Out of line, so that every path
// of the switch below ends in a tail call and a plain store needs no stack frame.
[[gnu::noinline]] void storeAndTransfer(std::uint32_t a, std::uint32_t v, void (*transfer)()) {
    storeWordPhysical(a, v);
    transfer();
}
}  // namespace

// Four registers drop the value; the DMA registers keep it and then start their transfer.
void storeWordHooks(std::uint32_t a, std::uint32_t v) {
    switch (a) {
        case kMiIntrMask:
            updateInterruptMask();
            return;
        case kViCurrentLine:
            acknowledgeInterrupt(intr::kVi);
            return;
        case kPiStatus:
            acknowledgeInterrupt(intr::kPi);
            return;
        case kSiStatus:
            acknowledgeInterrupt(intr::kSi);
            return;
        case kPiWriteLength:
            storeAndTransfer(a, v, piDmaToRdram);
            return;
        case kSiPifReadAddress:
            storeAndTransfer(a, v, siDmaFromPif);
            return;
        case kSiPifWriteAddress:
            storeAndTransfer(a, v, siDmaToPif);
            return;
        default:
            storeWordPhysical(a, v);
            return;
    }
}
