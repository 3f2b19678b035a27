// DebugText: hexadecimal formatting and parsing, and the register-name tables.
#include "debugger/DebugText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(DebugText, Hex8IsEightUpperCaseDigits) {
    EXPECT_EQ(hex8(0), "00000000");
    EXPECT_EQ(hex8(0xABC), "00000ABC");
    EXPECT_EQ(hex8(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(hex8(0x80000000), "80000000");
    EXPECT_EQ(hex8(0x0123456F), "0123456F");
}

TEST(DebugText, Hex64IsHighBlankLow) {
    EXPECT_EQ(hex64(0xFFFFFFFF, 0x80000000), "FFFFFFFF 80000000");
    EXPECT_EQ(hex64(0, 0x801FFFF0), "00000000 801FFFF0");
    EXPECT_EQ(hex64(0x3FF00000, 0), "3FF00000 00000000");
}

TEST(DebugText, ParseHex8) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"a0000000", 0xA0000000},
        {"00001000", 0x1000},
        {"G0000001", 1},
        {"0000000g", 0},
        {"1x000034", 0x34},  // only the digits after the last non-hexadecimal character count
        {"DeadBeeF", 0xDEADBEEF},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"12 45 78", 0x00000078},
        {"123456789", 0x12345678},  // characters after the eighth are ignored
        {"1234567z9", 0},
        // A shorter text keeps each digit at its own position.
        {"1F", 0x1F000000},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(parseHex8(c.text), c.value);
    }
}

TEST(DebugText, ParseHex8ReadsBackHex8) {
    for (std::uint32_t v : {0u, 1u, 0x80000180u, 0xA4000040u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(parseHex8(hex8(v)), v) << hex8(v);
    }
}

// The one hexadecimal word reader of the project (the protocol's numbers, the runner's
// addresses): one to eight digits of either case and nothing else; a refused text leaves the
// value as it was.
TEST(DebugText, ParseHexWordTakesOneToEightDigitsOnly) {
    const struct {
        const char* text;
        bool accepted;
        std::uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"a4000040", true, 0xA4000040},
        {"DeadBeeF", true, 0xDEADBEEF},
        {"ffffffff", true, 0xFFFFFFFF},
        {"10", true, 0x10},
        {"", false, 0x5A5A5A5A},
        {"123456789", false, 0x5A5A5A5A},  // nine digits
        {"0x10", false, 0x5A5A5A5A},
        {"12 4", false, 0x5A5A5A5A},
        {"-1", false, 0x5A5A5A5A},
        {"g", false, 0x5A5A5A5A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        std::uint32_t value = 0x5A5A5A5A;
        EXPECT_EQ(parseHexWord(c.text, value), c.accepted);
        EXPECT_EQ(value, c.value);
    }
    for (const char c : std::string_view("09afAF")) EXPECT_GE(hexDigitValue(c), 0) << c;
    for (const char c : std::string_view("/:@G`g x")) EXPECT_EQ(hexDigitValue(c), -1) << c;
}

TEST(DebugText, RegisterNames) {
    EXPECT_STREQ(gprName(0), "R0");
    EXPECT_STREQ(gprName(1), "AT");
    EXPECT_STREQ(gprName(29), "SP");
    EXPECT_STREQ(gprName(30), "S8");
    EXPECT_STREQ(gprName(31), "RA");

    EXPECT_STREQ(cop0Name(0), "INDEX");
    EXPECT_STREQ(cop0Name(12), "STATUS");
    EXPECT_STREQ(cop0Name(13), "CAUSE");
    EXPECT_STREQ(cop0Name(30), "ERROREPC");
    EXPECT_STREQ(cop0Name(31), "RESERVED6");

    EXPECT_STREQ(fgrName(0), "FGR0");
    EXPECT_STREQ(fgrName(30), "FGR30");
    EXPECT_STREQ(fgrName(31), "FGR31");
}

}  // namespace
