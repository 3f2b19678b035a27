// pelko64-run: the headless runner. Loads a cartridge image with the same sequence as the
// desktop program, powers the machine on and runs the same loop, for tests, scripts and
// benchmarks.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PngWriter.h"
#include "debugger/Disassembler.h"
#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/MainAndVideo.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"

namespace {
constexpr const char* kUsage =
    "Usage: pelko64-run [options] ROM\n"
    "       pelko64-run --disassemble WORD...\n"
    "\n"
    "Loads a cartridge image, powers the machine on and runs it without a window.\n"
    "Status texts go to stderr as 'status: TEXT', handler messages as 'message: TEXT'.\n"
    "\n"
    "Options:\n"
    "  --instructions N    stop once N instructions have been counted\n"
    "  --frames N          stop after the N-th frame tick\n"
    "                      (without either, run until interrupted)\n"
    "  --regs              print pc, hi, lo, gpr, cop0, fgr and the count at the end\n"
    "  --mem ADDR COUNT    print COUNT words from virtual address ADDR (hex) at the end\n"
    "  --rdram FILE        write the 4 MiB of RDRAM, big-endian, at the end\n"
    "  --screenshot FILE   write the last converted frame as a PNG at the end\n"
    "  --benchmark         print instructions, seconds and mips at the end\n"
    "  --trace FILE        write every executed instruction to FILE\n"
    "  --trace-limit N     write at most N trace lines (default 1000000)\n"
    "  --disassemble WORD  print the disassembly of each hexadecimal word and exit\n"
    "  --help              print this text\n";

struct Options {
    std::string rom;
    std::uint64_t instructions = 0;
    std::uint64_t frames = 0;
    bool regs = false;
    bool benchmark = false;
    std::optional<std::pair<std::uint32_t, std::uint64_t>> mem;
    std::string rdramFile;
    std::string screenshotFile;
    std::string traceFile;
    std::uint64_t traceLimit = 1000000;
    std::vector<std::uint32_t> disassembleWords;
    bool disassemble = false;
};

int usageError(const std::string& text) {
    std::fprintf(stderr, "pelko64-run: %s\n\n%s", text.c_str(), kUsage);
    return 2;
}

bool parseNumber(std::string_view text, int base, std::uint64_t& value) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty() || text.size() > 20) return false;
    for (char c : text) {
        const bool ok =
            base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
        if (!ok) return false;
    }
    errno = 0;
    value = std::strtoull(std::string(text).c_str(), nullptr, base);
    return errno == 0;
}

bool parseWord(std::string_view text, std::uint32_t& word) {
    std::uint64_t v = 0;
    if (!parseNumber(text, 16, v) || v > 0xFFFFFFFFu) return false;
    word = static_cast<std::uint32_t>(v);
    return true;
}

// Returns -1 on success, else the exit code of a usage error.
int parseArguments(int argc, char** argv, Options& o) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // The argument after the option, if there is one.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto count = [&](std::uint64_t& out) -> bool {
            const auto v = value();
            return v && parseNumber(*v, 10, out);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--instructions") {
            if (!count(o.instructions) || o.instructions == 0)
                return usageError("--instructions needs a positive decimal count");
        } else if (a == "--frames") {
            if (!count(o.frames) || o.frames == 0)
                return usageError("--frames needs a positive decimal count");
        } else if (a == "--regs") {
            o.regs = true;
        } else if (a == "--benchmark") {
            o.benchmark = true;
        } else if (a == "--mem") {
            std::uint32_t addr = 0;
            std::uint64_t n = 0;
            const auto addrText = value();
            if (!addrText || !parseWord(*addrText, addr) || !count(n))
                return usageError("--mem needs a hexadecimal address and a decimal count");
            o.mem = {addr, n};
        } else if (a == "--rdram" || a == "--screenshot" || a == "--trace") {
            const auto v = value();
            if (!v || v->empty()) return usageError(std::string(a) + " needs a file name");
            (a == "--rdram"        ? o.rdramFile
             : a == "--screenshot" ? o.screenshotFile
                                   : o.traceFile) = std::string(*v);
        } else if (a == "--trace-limit") {
            if (!count(o.traceLimit)) return usageError("--trace-limit needs a decimal count");
        } else if (a == "--disassemble") {
            o.disassemble = true;
            for (++i; i < args.size(); ++i) {
                std::uint32_t w = 0;
                if (!parseWord(args[i], w))
                    return usageError("not a hexadecimal word: " + std::string(args[i]));
                o.disassembleWords.push_back(w);
            }
            if (o.disassembleWords.empty()) return usageError("--disassemble needs words");
        } else if (a.starts_with("-") && a.size() > 1) {
            return usageError("unknown option " + std::string(a));
        } else if (o.rom.empty()) {
            o.rom = std::string(a);
        } else {
            return usageError("more than one ROM given");
        }
    }
    if (!o.disassemble && o.rom.empty()) return usageError("no ROM given");
    return -1;
}

void printLine(const char* prefix, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", prefix, static_cast<int>(text.size()), text.data());
}
void printMessage(std::string_view t) { printLine("message", t); }
void printError(std::string_view t) { printLine("error", t); }
void printStatus(std::string_view t) { printLine("status", t); }

extern "C" void onInterrupt(int) { requestStop(); }

std::FILE* traceOut = nullptr;
std::uint64_t traceLeft = 0;
// The trace: a hook that writes every instruction it sees and never asks for a break.
bool writeTraceLine(void*, std::uint32_t address, std::uint32_t word, bool) {
    if (traceLeft == 0) return false;
    --traceLeft;
    const Disassembly d = disassemble(word);
    std::fprintf(traceOut, "%08X: %08X  %s%s\n", address, word, d.mnemonicText.c_str(),
                 d.operandText.c_str());
    return false;
}

bool writeRdram(const std::string& fileName) {
    std::vector<std::uint8_t> bigEndian(mem::kRdramSize);
    for (std::size_t i = 0; i < bigEndian.size(); ++i) bigEndian[i] = laneByte(rdram, i);
    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bigEndian.data(), 1, bigEndian.size(), f) == bigEndian.size();
    return std::fclose(f) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
    host::initFloatEnvironment();
    Options o;
    if (const int code = parseArguments(argc, argv, o); code >= 0) return code;

    if (o.disassemble) {
        for (std::uint32_t w : o.disassembleWords) {
            const Disassembly d = disassemble(w);
            std::printf("%s%s\n", d.mnemonicText.c_str(), d.operandText.c_str());
        }
        return 0;
    }

    host::install({printMessage, printError, printStatus, host::systemTickCount, nullptr});
    rom::RomInfo info;
    rom::LoadView view;
    if (!loadRomImage(o.rom, info, view).loaded) return 1;

    if (!o.traceFile.empty()) {
        traceOut = std::fopen(o.traceFile.c_str(), "w");
        if (traceOut == nullptr) {
            std::fprintf(stderr, "pelko64-run: cannot write %s\n", o.traceFile.c_str());
            return 1;
        }
        traceLeft = o.traceLimit;
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    startEmulation();
    loopControl.instructionLimit = o.instructions;
    loopControl.frameLimit = o.frames;
    const auto t0 = std::chrono::steady_clock::now();
    const StopReason reason =
        traceOut != nullptr ? runEmulationHooked({writeTraceLine}) : runEmulation();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // An interrupted run is told apart from one that reached its limit.
    printLine("stopped", stopReasonName(reason));

    int status = 0;
    if (traceOut != nullptr && std::fclose(traceOut) != 0) {
        std::fprintf(stderr, "pelko64-run: cannot write %s\n", o.traceFile.c_str());
        status = 1;
    }
    if (o.regs) std::fputs(cpuStateText(captureCpuState()).c_str(), stdout);
    if (o.mem) {
        for (std::uint64_t i = 0; i < o.mem->second; ++i) {
            const auto a = static_cast<std::uint32_t>(o.mem->first + 4 * i);
            std::printf("$%08X: %08X\n", a, loadWord(a));
        }
    }
    if (!o.rdramFile.empty() && !writeRdram(o.rdramFile)) {
        std::fprintf(stderr, "pelko64-run: cannot write %s\n", o.rdramFile.c_str());
        status = 1;
    }
    if (!o.screenshotFile.empty()) {
        const std::uint32_t w = std::min<std::uint32_t>(lastFrame.width, kTextureSize);
        const std::uint32_t h = std::min<std::uint32_t>(lastFrame.height, kTextureSize);
        if (w == 0 || h == 0) {
            std::fprintf(stderr, "pelko64-run: no frame to write (VI width %u)\n", lastFrame.width);
            status = 1;
        } else if (!writePng(o.screenshotFile, textureBuffer, w, h, kTextureSize)) {
            std::fprintf(stderr, "pelko64-run: cannot write %s\n", o.screenshotFile.c_str());
            status = 1;
        }
    }
    if (o.benchmark) {
        const std::uint64_t n = countedInstructions();
        std::printf("instructions %llu\nseconds %.3f\nmips %.1f\n",
                    static_cast<unsigned long long>(n), seconds,
                    seconds > 0 ? static_cast<double>(n) / seconds / 1e6 : 0.0);
    }
    return status;
}
