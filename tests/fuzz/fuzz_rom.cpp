// Fuzz target: the input is a cartridge image. It goes through the real load sequence from a
// file, the machine powers on and runs a bounded number of instructions (past one frame tick),
// once with the interpreter and, where the host has it, once with the recompiler. No input may
// crash, hang past its count, or touch memory outside the buffers, and the two runs must end in
// the same processor state, memory and handler messages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/interrupts.h"
#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "recompiler/Recompiler.h"

namespace {
constexpr std::uint64_t kInstructionBudget = 700000;
std::uint32_t fixedTicks() { return 1000; }

// The image lives in an anonymous memory file: the load opens it by its /proc name, and nothing
// is ever left on disk, even when libFuzzer ends the process on a timeout or a crash.
int imageFd = -1;
const std::string& imagePath() {
    static const std::string path = "/proc/self/fd/" + std::to_string(imageFd);
    return path;
}

// The input as the image's whole contents.
bool writeImage(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(imageFd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(imageFd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> messages;
void recordMessage(std::string_view text) { messages.emplace_back(text); }

// What a run leaves behind, for comparing the engines.
struct Outcome {
    CpuState cpu;
    LoopCounters counters;
    std::vector<std::uint8_t> memory;
    std::vector<std::string> messages;
    bool operator==(const Outcome&) const = default;
};

// Loads the image afresh and runs it with `engine`; nothing when the image does not load.
bool runWith(Engine engine, Outcome& out) {
    r4300i::resetForTest();
    intr::resetForTest();
    mem::resetForTest();
    loop::resetForTest();
    framebuffer::resetForTest();
    messages.clear();
    rom::RomInfo info;
    if (!loadRomImage(imagePath(), info).loaded) return false;
    startEmulation();
    setEngine(engine);
    loopControl.instructionLimit = kInstructionBudget;
    runEmulation();
    setEngine(defaultEngine());
    out.cpu = captureCpuState();
    out.counters = loopCounters();
    out.memory.assign(rdram, rdram + mem::kRdramSize);
    out.memory.insert(out.memory.end(), spMem, spMem + mem::kSpMemSize);
    out.messages = messages;
    closeRomImage();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::initFloatEnvironment();
    host::install({recordMessage, nullptr, nullptr, fixedTicks, nullptr});
    imageFd = ::memfd_create("pelko64-fuzz.z64", MFD_CLOEXEC);
    if (imageFd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!writeImage(data, size)) return 0;

    Outcome interpreted;
    if (runWith(Engine::kInterpreter, interpreted) && recompiler::available()) {
        Outcome translated;
        if (!runWith(Engine::kRecompiler, translated) || !(translated == interpreted)) {
            std::fprintf(stderr, "the engines differ on this input\n");
            std::abort();
        }
    }
    return 0;
}
