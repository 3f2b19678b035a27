// R4300i: integer loads and stores.
//
// No alignment check, no address error and no TLB: the effective address goes through the page
// table as it is. An unaligned halfword, word or doubleword reads or writes the aligned unit that
// contains its address, so no access leaves its 64 KiB page. Only SW has device side effects.
#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/R4300i.h"
#include "memory/memory.h"
#include "platform/Host.h"

using field::rt;

namespace {
// The emulated aligned word containing A, and the shift of A's byte within it (big-endian).
inline std::uint32_t byteShift(std::uint32_t a) { return (a & 3) * 8; }
}  // namespace

void opLb(std::uint32_t w) {
    gpr[rt(w)].lo =
        static_cast<std::uint32_t>(static_cast<std::int8_t>(loadByte(effectiveAddress(w))));
}
void opLbu(std::uint32_t w) { gpr[rt(w)].lo = loadByte(effectiveAddress(w)); }
void opLh(std::uint32_t w) {
    gpr[rt(w)].lo =
        static_cast<std::uint32_t>(static_cast<std::int16_t>(loadHalf(effectiveAddress(w))));
}
void opLhu(std::uint32_t w) { gpr[rt(w)].lo = loadHalf(effectiveAddress(w)); }
void opLw(std::uint32_t w) { gpr[rt(w)].lo = loadWord(effectiveAddress(w)); }
void opLwu(std::uint32_t w) { gpr[rt(w)].lo = loadWord(effectiveAddress(w)); }
void opLd(std::uint32_t w) {
    const std::uint64_t v = loadDouble(effectiveAddress(w));
    gpr[rt(w)].hi = static_cast<std::uint32_t>(v >> 32);
    gpr[rt(w)].lo = static_cast<std::uint32_t>(v);
}

void opSb(std::uint32_t w) {
    storeByte(effectiveAddress(w), static_cast<std::uint8_t>(gpr[rt(w)].lo));
}
void opSh(std::uint32_t w) {
    storeHalf(effectiveAddress(w), static_cast<std::uint16_t>(gpr[rt(w)].lo));
}
void opSd(std::uint32_t w) {
    storeDouble(effectiveAddress(w), (std::uint64_t{gpr[rt(w)].hi} << 32) | gpr[rt(w)].lo);
}

// Unaligned word merges. W is the emulated word at A AND NOT 3, k = A AND 3; all shifts are
// logical and nothing outside the aligned word is read or written.
void opLwl(std::uint32_t w) {
    const std::uint32_t a = effectiveAddress(w);
    const std::uint32_t word = loadWord(a);
    const std::uint32_t s = byteShift(a);
    std::uint32_t& r = gpr[rt(w)].lo;
    r = s == 0 ? word : (word << s) | (r & ((1u << s) - 1));
}
void opLwr(std::uint32_t w) {
    const std::uint32_t a = effectiveAddress(w);
    const std::uint32_t word = loadWord(a);
    const std::uint32_t s = 24 - byteShift(a);
    std::uint32_t& r = gpr[rt(w)].lo;
    r = s == 0 ? word : (word >> s) | (r & ~(0xFFFFFFFFu >> s));
}
void opSwl(std::uint32_t w) {
    const std::uint32_t a = effectiveAddress(w);
    const std::uint32_t word = loadWord(a);
    const std::uint32_t s = byteShift(a);
    const std::uint32_t r = gpr[rt(w)].lo;
    storeWord(a, s == 0 ? r : (word & ~(0xFFFFFFFFu >> s)) | (r >> s));
}
void opSwr(std::uint32_t w) {
    const std::uint32_t a = effectiveAddress(w);
    const std::uint32_t word = loadWord(a);
    const std::uint32_t s = 24 - byteShift(a);
    const std::uint32_t r = gpr[rt(w)].lo;
    storeWord(a, s == 0 ? r : (word & ((1u << s) - 1)) | (r << s));
}

// SW alone goes by the physical address, so the kernel and user segments above 512 MiB store
// where their low 29 bits point, and it alone gives the device registers their side effects.
void opSw(std::uint32_t w) {
    storeWordHooks(effectiveAddress(w) & mem::kPhysicalMask, gpr[rt(w)].lo);
}

void opLdl(std::uint32_t) { host::showMessage("LDL not implemented yet"); }
void opLdr(std::uint32_t) { host::showMessage("LDR not implemented yet"); }
void opSdl(std::uint32_t) { host::showMessage("SDL not implemented yet"); }
void opSdr(std::uint32_t) { host::showMessage("SDR not implemented yet"); }
void opLl(std::uint32_t) { host::showMessage("LL multi proc instruction do we need it?"); }
void opLld(std::uint32_t) { host::showMessage("LLD multi proc instruction, do we need it?"); }
void opSc(std::uint32_t) { host::showMessage("SC multi proc instruction do we need it?"); }
void opScd(std::uint32_t) { host::showMessage("SCD multi proc instruction, do we need it?"); }
