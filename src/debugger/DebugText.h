// DebugText: the debugger's text helpers and register-name tables (no GUI).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Exactly 8 upper-case hexadecimal digits, no prefix.
std::string hex8(std::uint32_t value);
// hex8(high), a blank, hex8(low).
std::string hex64(std::uint32_t high, std::uint32_t low);
// The project's one hexadecimal reader: a digit's value ("0"-"9", "A"-"F", "a"-"f"), or -1.
int hexDigitValue(char c);
// One to eight hexadecimal digits and nothing else, as a 32-bit word; false (value unchanged)
// for anything else: empty, too long, or a character that is not a digit. The GDB protocol's
// numbers and the runner's addresses are read with it.
bool parseHexWord(std::string_view text, std::uint32_t& value);
// The debugger window's address fields: the first 8 characters read as hexadecimal; a
// non-hexadecimal character starts the value again from 0, so only the digits after the last such
// character count, at their positions.
std::uint32_t parseHex8(std::string_view text);

// Writes the 8 digits of hex8(value) to out[0..7] (no terminator), for callers that build a
// text in a buffer of their own without a temporary string.
void writeHex8(char* out, std::uint32_t value);

// Register names by number; n is a 5-bit field.
const char* gprName(std::uint32_t n);
const char* cop0Name(std::uint32_t n);
const char* fgrName(std::uint32_t n);
