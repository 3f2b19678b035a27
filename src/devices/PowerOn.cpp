// PowerOn: the state in which the boot firmware hands over to the cartridge.
#include "devices/PowerOn.h"

#include <cstring>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "memory/RomImage.h"
#include "memory/memory.h"

namespace {
// The boot firmware copies the image's first 0xFFFF bytes (not 0x10000) into the signal
// processor's memory.
constexpr std::size_t kBootCopyLength = 0xFFFF;

constexpr std::uint32_t kConfigValue = 0x0006E463;  // big-endian (bit 15), K0 field 3
constexpr std::uint32_t kStatusValue = 0x34000000;  // CU1, CU0 and FR; interrupts disabled
constexpr std::uint32_t kRandomValue = 0x2F;
constexpr std::uint32_t kPridValue = 0x00000B00;  // implementation 0x0B, revision 0
constexpr std::uint32_t kMiVersionValue = 0x01010101;
}  // namespace

void powerOnReset() {
    romStream.setPosition(0);
    romStream.read(spMem, kBootCopyLength);
    notifyWrite(mem::kSpMemBase, kBootCopyLength);

    std::memset(gpr, 0, sizeof gpr);
    std::memset(fgr, 0, sizeof fgr);
    std::memset(cop0, 0, sizeof cop0);
    regHi = 0;
    regLo = 0;

    gpr[19].lo = 0;           // S3
    gpr[20].lo = 1;           // S4
    gpr[21].lo = 0;           // S5
    gpr[22].lo = 0x3F;        // S6
    gpr[23].lo = 0;           // S7
    gpr[29].lo = 0xA4001FF0;  // SP; the high word stays 0, not the sign extension
    pc = kBootEntry;
    cop0[cop0reg::kConfig] = kConfigValue;
    cop0[cop0reg::kStatus] = kStatusValue;
    cop0[cop0reg::kRandom] = kRandomValue;
    cop0[cop0reg::kPrid] = kPridValue;
    setRegWord(miRegs, mi::kVersion, kMiVersionValue);
}
