// Fuzz target: the input is a cartridge image. It goes through the real load sequence from a
// file, the machine powers on and runs a bounded number of instructions (past one frame tick).
// No input may crash, hang past its count, or touch memory outside the buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu/R4300i.h"
#include "emulation/FrameBuffer.h"
#include "emulation/MainAndVideo.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"

namespace {
constexpr std::uint64_t kInstructionBudget = 700000;
std::uint32_t fixedTicks() { return 1000; }

const std::string& imagePath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/pelko64-fuzz-" +
               std::to_string(::getpid()) + ".z64";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::initFloatEnvironment();
    host::install({nullptr, nullptr, nullptr, fixedTicks, nullptr});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(imagePath().c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;

    r4300i::resetForTest();
    mem::resetForTest();
    loop::resetForTest();
    framebuffer::resetForTest();
    rom::RomInfo info;
    rom::LoadView view;
    if (loadRomImage(imagePath(), info, view).loaded) {
        startEmulation();
        loopControl.instructionLimit = kInstructionBudget;
        runEmulation();
        closeRomImage();
    }
    std::remove(imagePath().c_str());
    return 0;
}
