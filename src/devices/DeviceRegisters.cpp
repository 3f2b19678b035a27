// DeviceRegisters: the side effects of word stores to the device registers.
#include "devices/DeviceRegisters.h"

#include "devices/Dma.h"
#include "devices/interrupts.h"
#include "memory/memory.h"

using namespace devreg;

namespace {

// The DMA registers keep the value, then start their transfer. Out of line, so that every path
// of the switch below ends in a tail call and a plain store needs no stack frame.
[[gnu::noinline]] void storeAndTransfer(std::uint32_t a, std::uint32_t v, void (*transfer)()) {
    storeWordPhysical(a, v);
    transfer();
}
}  // namespace

// Four registers drop the value; the DMA registers keep it and then start their transfer. Every
// case is one of kWordStoreRegisters, which the engines' fast paths trust.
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
