// Fuzz target: the input is a state file. It is decoded twice: as it is (the header and checksum
// checks), and with its checksum made right and the image it names taken as the loaded one, so
// that mutations reach the compressed payload and its sections. A refused input must leave the
// output untouched; an accepted one must encode back to a file that decodes to the same state,
// and the machine restored from it must run a bounded count without crashing or leaving its
// buffers.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/interrupts.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "emulation/MachineState.h"
#include "emulation/StateFile.h"
#include "engine/Engine.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"

namespace {
constexpr std::uint64_t kInstructionBudget = 20000;
std::uint32_t fixedTicks() { return 1000; }
void ignoreText(std::string_view) {}

std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Decodes and checks what the target promises; returns the state when the file was accepted.
bool decodeChecked(const std::vector<std::uint8_t>& file, const rom::ImageIdentity& image,
                   machine::State& s) {
    if (statefile::decode(file, image, machine::cartridgeStorageBytes(), s)) {
        if (!(s == machine::State{})) {
            std::fprintf(stderr, "a refused file changed the output\n");
            std::abort();
        }
        return false;
    }
    machine::State again;
    if (statefile::decode(statefile::encode(s), image, machine::cartridgeStorageBytes(), again) ||
        !(again == s)) {
        std::fprintf(stderr, "an accepted state does not encode back to itself\n");
        std::abort();
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::initFloatEnvironment();
    host::install({ignoreText, ignoreText, nullptr, fixedTicks, nullptr});
    r4300i::resetForTest();
    intr::resetForTest();
    mem::resetForTest();
    loop::resetForTest();
    framebuffer::resetForTest();
    // An image storage the size of a small image's, mapped as after a load.
    romStream.setSize(0x1010000);
    buildPageTable(romStream.memory(), romStream.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    machine::State s;
    bool accepted = decodeChecked(file, rom::ImageIdentity{0x1000, 0x1234}, s);

    if (file.size() >= statefile::kHeaderSize + statefile::kChecksumSize) {
        const std::size_t body = file.size() - statefile::kChecksumSize;
        const auto crc = static_cast<std::uint32_t>(crc32_z(0, file.data(), body));
        for (int i = 0; i < 4; ++i) file[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        const rom::ImageIdentity named{le64(file.data() + 16), le64(file.data() + 24)};
        s = {};
        accepted = decodeChecked(file, named, s);
    }
    if (!accepted) return 0;

    startEmulation();
    machine::restore(s);
    setEngine(Engine::kInterpreter);
    loopControl.instructionLimit = s.counters.earlierFramesCount + kInstructionBudget;
    runEmulation();
    return 0;
}
