// RuntimeBlock: reads the C runtime's block out of RDRAM; see RuntimeBlock.h.
#include "RuntimeBlock.h"

#include "memory/memory.h"

namespace runtimeblock {

Reading read() {
    constexpr std::uint32_t kPhysical = kAddress & mem::kPhysicalMask;
    auto field = [](std::uint32_t offset) { return loadWordPhysical(kPhysical + offset); };
    Reading r;
    if (field(0x00) != kMagic) {
        r.error = "no C runtime block at 0x80000300";
        return r;
    }
    Contents c;
    c.exited = field(0x04) != 0;
    c.exitCode = static_cast<std::int32_t>(field(0x08));
    // The buffer: a KSEG0 or KSEG1 address of RDRAM, its size and the bytes written so far,
    // the last `size` of them kept (a ring).
    const std::uint32_t address = field(0x0C);
    const std::uint32_t size = field(0x10);
    const std::uint32_t written = field(0x14);
    const std::uint32_t physical = address & mem::kPhysicalMask;
    if ((address & 0xC0000000u) != 0x80000000u || size == 0 || size > kMaxConsoleSize ||
        physical >= mem::kRdramSize || size > mem::kRdramSize - physical) {
        r.error = "the console buffer lies outside RDRAM";
        return r;
    }
    const std::uint32_t kept = written < size ? written : size;
    c.consoleLost = written - kept;
    const std::uint32_t first = written < size ? 0 : written % size;
    c.console.reserve(kept);
    for (std::uint32_t i = 0; i < kept; ++i)
        c.console.push_back(static_cast<char>(laneByte(rdram, physical + (first + i) % size)));
    r.contents = std::move(c);
    return r;
}

}  // namespace runtimeblock
