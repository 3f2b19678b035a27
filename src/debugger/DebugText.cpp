// DebugText: hexadecimal formatting and parsing, and the register names the debugger shows.
#include "debugger/DebugText.h"

#include <array>

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

constexpr std::array<const char*, 32> kGprNames = {
    "R0", "AT", "V0", "V1", "A0", "A1", "A2", "A3", "T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7",
    "S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "T8", "T9", "K0", "K1", "GP", "SP", "S8", "RA",
};

// Indexed by coprocessor 0 register number, so the order matters: entry 12 is STATUS, 13 CAUSE and
// 14 EPC.
constexpr std::array<const char*, 32> kCop0Names = {
    "INDEX",     "RANDOM",    "ENTRYLO0",  "ENTRYLO1",  "CONTEXT",   "PAGEMASK", "WIRED",
    "RESERVED0", "BADVADDR",  "COUNT",     "ENTRYHI",   "COMPARE",   "STATUS",   "CAUSE",
    "EPC",       "PREVID",    "CONFIG",    "LLADDR",    "WATCHLO",   "WATCHHI",  "XCONTEXT",
    "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5", "PERR",     "CACHEERR",
    "TAGLO",     "TAGHI",     "ERROREPC",  "RESERVED6",
};

constexpr std::array<const char*, 32> kFgrNames = {
    "FGR0",  "FGR1",  "FGR2",  "FGR3",  "FGR4",  "FGR5",  "FGR6",  "FGR7",
    "FGR8",  "FGR9",  "FGR10", "FGR11", "FGR12", "FGR13", "FGR14", "FGR15",
    "FGR16", "FGR17", "FGR18", "FGR19", "FGR20", "FGR21", "FGR22", "FGR23",
    "FGR24", "FGR25", "FGR26", "FGR27", "FGR28", "FGR29", "FGR30", "FGR31",
};
}  // namespace

// Takes either letter case. The -1 for any other character lets callers detect it with a sign
// test.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Strict counterpart of parseHex8: the text must be one to eight hex digits with no prefix, and
// value is untouched on failure. Digits align to the right, so "1F" gives 0x1F.
bool parseHexWord(std::string_view text, std::uint32_t& value) {
    // Eight digits fill 32 bits, so the shift below never pushes one out.
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (const char c : text) {
        const int d = hexDigitValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

// Fills exactly eight characters, lowest nibble last, and adds no terminator; out must have room
// for them.
void writeHex8(char* out, std::uint32_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
}

std::string hex8(std::uint32_t value) {
    std::string text(8, '0');
    writeHex8(text.data(), value);
    return text;
}

std::string hex64(std::uint32_t high, std::uint32_t low) {
    // Eight digits, a space, eight digits: index 8 keeps the fill character because the low half
    // starts at 9.
    std::string text(17, ' ');
    writeHex8(text.data(), high);
    writeHex8(text.data() + 9, low);
    return text;
}

// Digits align to the left, unlike in parseHexWord: "12" gives 0x12000000, and empty text gives 0.
std::uint32_t parseHex8(std::string_view text) {
    // Each of the first 8 characters weighs 16^(7 - index), whatever the text's length: a
    // shorter text simply contributes the positions it has.
    std::uint32_t value = 0;
    // Characters past the eighth are ignored, which also keeps the shift below from going
    // negative.
    const std::size_t count = text.size() < 8 ? text.size() : 8;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0) {
            // A bad character discards the digits before it, while later ones still count at their
            // own positions: "12G45678" gives 0x00045678.
            value = 0;
            continue;
        }
        value += static_cast<std::uint32_t>(digit) << (4 * (7 - i));
    }
    return value;
}

// Masking keeps any caller's stray upper bits inside the 32-entry tables.
const char* gprName(std::uint32_t n) { return kGprNames[n & 31]; }
const char* cop0Name(std::uint32_t n) { return kCop0Names[n & 31]; }
const char* fgrName(std::uint32_t n) { return kFgrNames[n & 31]; }
