// Fuzz target: the input is a state file's payload, uncompressed: the run of tagged sections that
// the state file reader parses once zlib has unpacked it. Mutations of a whole file almost always
// break the compressed stream, which zlib refuses before any section is read; here every mutation
// reaches the section parser. An accepted payload must encode back to one that parses to the same
// state. The window is taken to map 256 KiB of cartridge storage (64 blocks).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "emulation/MachineState.h"
#include "emulation/StateFile.h"

namespace {
constexpr std::size_t kCartridgeBytes = 0x40000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    machine::State s;
    if (statefile::decodePayload(std::span(data, size), kCartridgeBytes, s)) return 0;
    machine::State again;
    if (statefile::decodePayload(statefile::encodePayload(s), kCartridgeBytes, again) ||
        !(again == s)) {
        std::fprintf(stderr, "an accepted payload does not encode back to itself\n");
        std::abort();
    }
    return 0;
}
