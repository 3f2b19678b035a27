// RuntimeBlock: what the C runtime of pelko64-cc leaves in RDRAM for the runner: the program's
// exit code and the text its console wrote. The layout is the runtime's (sdk/include/pelko64.h,
// PELKO_RUNTIME_BLOCK); the runner reads it after a run, with --exit-code and --console.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runtimeblock {

inline constexpr std::uint32_t kAddress = 0x80000300;  // PELKO_RUNTIME_BLOCK
inline constexpr std::uint32_t kMagic = 0x50363443;    // "P64C", written by crt0
inline constexpr std::uint32_t kMaxConsoleSize = 1u << 20;

struct Contents {
    bool exited = false;            // exit() ran (a return from main included)
    std::int32_t exitCode = 0;      // the code given to exit
    std::string console;            // the text still in the console buffer, oldest first
    std::uint64_t consoleLost = 0;  // bytes written before it and overwritten since
};

// The block as the program left it, or why there is none: "no C runtime block at 0x80000300"
// (a program not built by pelko64-cc, or one that has not started yet), "the console buffer
// lies outside RDRAM". Every address and size in the block is checked before it is used.
struct Reading {
    std::optional<Contents> contents;
    std::string error;
};
Reading read();

}  // namespace runtimeblock
