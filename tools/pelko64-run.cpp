// pelko64-run: the headless runner. Loads a cartridge image with the same sequence as the
// desktop program, powers the machine on and runs the same loop, for tests, scripts and
// benchmarks.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "GdbSocket.h"
#include "PngWriter.h"
#include "RuntimeBlock.h"
#include "cpu/InstructionTable.h"
#include "debugger/BreakControl.h"
#include "debugger/DebugText.h"
#include "debugger/Disassembler.h"
#include "debugger/ElfSymbols.h"
#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "emulation/StateFile.h"
#include "engine/Engine.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "platform/Version.h"
#include "recompiler/Recompiler.h"

namespace {
constexpr const char* kProgram = "pelko64-run";

// Option identifiers: the short options are their letter, long-only ones count up from 256.
enum OptionId : int {
    kHelp = 'h',
    kQuiet = 'q',
    kInstructions = 256,
    kFrames,
    kRegs,
    kMem,
    kRdram,
    kSaveState,
    kLoadState,
    kScreenshot,
    kBenchmark,
    kTrace,
    kTraceLimit,
    kDisassemble,
    kGdb,
    kSymbols,
    kGdbHistory,
    kEngine,
    kDumpCode,
    kVersion,
    kUntil,
    kExitCode,
    kConsole,
};

// One row per option: getopt_long's table and the help text are both made from it, so a new
// option is a row here and a case in parseArguments.
struct OptionSpec {
    const char* name;
    int hasArgument;  // no_argument or required_argument
    OptionId id;
    const char* valueName;  // shown in the help after the name
    const char* help;       // lines after the first are indented under the first
};

constexpr OptionSpec kOptionTable[] = {
    {"instructions", required_argument, kInstructions, "N",
     "stop once N instructions have been counted"},
    {"frames", required_argument, kFrames, "N",
     "stop after the N-th frame tick\n(without either, run until interrupted)"},
    {"until", required_argument, kUntil, "ADDR|SYMBOL",
     "stop before the instruction at ADDR (hex) or at SYMBOL\nof the --symbols ELF runs; "
     "exit status 3 when a limit\nor an interrupt came first (an address the program\n"
     "stays at, such as _exit, under either engine; any\nother interprets)"},
    {"exit-code", no_argument, kExitCode, "",
     "with --until: exit with the code the program gave exit()"},
    {"console", no_argument, kConsole, "", "print the text the program's C runtime console wrote"},
    {"regs", no_argument, kRegs, "", "print pc, hi, lo, gpr, cop0, fgr and the count at the end"},
    {"mem", required_argument, kMem, "ADDR COUNT",
     "print COUNT words from virtual address ADDR (hex) at the end"},
    {"rdram", required_argument, kRdram, "FILE",
     "write the 4 MiB of RDRAM, big-endian, at the end"},
    {"save-state", required_argument, kSaveState, "FILE",
     "write the machine state to FILE at the end"},
    {"load-state", required_argument, kLoadState, "FILE",
     "after the image, load the machine state in FILE and run on\nfrom there (counts go on "
     "from power-on)"},
    {"screenshot", required_argument, kScreenshot, "FILE",
     "write the last converted frame as a PNG at the end"},
    {"benchmark", no_argument, kBenchmark, "", "print instructions, seconds and mips at the end"},
    {"trace", required_argument, kTrace, "FILE", "write every executed instruction to FILE"},
    {"trace-limit", required_argument, kTraceLimit, "N",
     "write at most N trace lines (default 1000000)"},
    {"gdb", required_argument, kGdb, "[HOST:]PORT",
     "wait for GDB on HOST:PORT (default host 127.0.0.1) before\nthe first instruction and serve "
     "it "
     "(GDB remote protocol)"},
    {"symbols", required_argument, kSymbols, "ELF",
     "the program's ELF: its symbols for --until, and offered to\nGDB with --gdb (without it, "
     "a small ELF that names the\nmachine)"},
    {"gdb-history", required_argument, kGdbHistory, "MIB",
     "with --gdb: memory kept for reverse execution (default 256,\n0 for none)"},
    {"engine", required_argument, kEngine, "NAME",
     "run with the interpreter or the recompiler (default: the\nrecompiler on x86-64, "
     "the interpreter elsewhere); --trace\nand --gdb always interpret"},
    {"dump-code", required_argument, kDumpCode, "DIR",
     "write the recompiler's translated blocks into DIR at the end:\ncode.bin and blocks.txt "
     "(see CONTRIBUTING)"},
    {"quiet", no_argument, kQuiet, "", "leave out the 'status:' lines"},
    {"disassemble", no_argument, kDisassemble, "WORD...",
     "print the disassembly of each hexadecimal WORD and exit"},
    {"help", no_argument, kHelp, "", "print this text and exit"},
    {"version", no_argument, kVersion, "", "print the version and exit"},
};

std::string usageText() {
    std::string text =
        "Usage: pelko64-run [options] [--] ROM\n"
        "       pelko64-run --disassemble WORD...\n"
        "\n"
        "Loads a cartridge image, powers the machine on and runs it without a window.\n"
        "Status texts go to stderr as 'status: TEXT', handler messages as 'message: TEXT'.\n"
        "Option values may follow as the next argument or after '='; '--' ends the options.\n"
        "\n"
        "Options:\n";
    constexpr std::size_t kHelpColumn = 26;
    for (const OptionSpec& o : kOptionTable) {
        std::string left =
            o.id < 256 ? std::string("  -") + static_cast<char>(o.id) + ", " : std::string(6, ' ');
        left += std::string("--") + o.name;
        if (*o.valueName != '\0') left += std::string(" ") + o.valueName;
        // A name too long for its column gets its help on the next line.
        if (left.size() + 2 > kHelpColumn) left += "\n";
        left.resize(left.back() == '\n' ? left.size() + kHelpColumn : kHelpColumn, ' ');
        std::string_view help = o.help;
        for (bool first = true; !help.empty(); first = false) {
            const std::size_t end = std::min(help.find('\n'), help.size());
            text += first ? left : std::string(kHelpColumn, ' ');
            text.append(help.substr(0, end));
            text += '\n';
            help.remove_prefix(std::min(end + 1, help.size()));
        }
    }
    text +=
        "\n"
        "Exit status: 0 success, 1 an image that cannot be loaded or an output that cannot be\n"
        "written, 2 a usage error, 3 --until not reached; with --exit-code the program's\n"
        "exit code (its low 8 bits).\n";
    return text;
}

struct Options {
    std::string rom;
    std::uint64_t instructions = 0;
    std::uint64_t frames = 0;
    bool regs = false;
    bool benchmark = false;
    bool quiet = false;
    std::optional<std::pair<std::uint32_t, std::uint64_t>> mem;
    std::string rdramFile;
    std::string saveStateFile;
    std::string loadStateFile;
    std::string screenshotFile;
    std::string traceFile;
    std::string dumpCodeDir;
    std::uint64_t traceLimit = 1000000;
    std::vector<std::uint32_t> disassembleWords;
    bool disassemble = false;
    bool gdb = false;
    std::string gdbHost, gdbPort;
    std::string symbolsFile;
    std::uint64_t gdbHistoryMib = 256;
    Engine engine = defaultEngine();
    std::string until;
    bool exitCode = false;
    bool console = false;
};

// "--name" of an option of the table.
std::string optionName(int id) {
    const auto* spec = std::find_if(std::begin(kOptionTable), std::end(kOptionTable),
                                    [id](const OptionSpec& s) { return s.id == id; });
    return spec != std::end(kOptionTable) ? std::string("--") + spec->name : std::string();
}

// A usage error: one line with the reason, one with where to find the options.
int usageError(const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
    std::fprintf(stderr, "Try '%s --help'\n", kProgram);
    return 2;
}

std::string quoted(std::string_view text) {
    std::string q(1, '\'');
    q.append(text);
    q += '\'';
    return q;
}

// A decimal count: digits only, no sign, no blanks, no trailing characters, at most 2^64 - 1.
// Returns the reason it is not one, or nothing.
std::optional<std::string> parseCount(std::string_view text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec == std::errc::result_out_of_range) return quoted(text) + " is too large";
    if (ec != std::errc() || at != end || text.empty() || text[0] < '0' || text[0] > '9')
        return quoted(text) + " is not a decimal count";
    return std::nullopt;
}

// A 32-bit hexadecimal word, with or without 0x.
bool parseWord(std::string_view text, std::uint32_t& word) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    return parseHexWord(text, word);
}

// Returns the exit code when the program ends here (help or a usage error), else nothing.
std::optional<int> parseArguments(int argc, char** argv, Options& o) {
    std::vector<option> longOptions;
    for (const OptionSpec& s : kOptionTable)
        longOptions.push_back({s.name, s.hasArgument, nullptr, s.id});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // getopt_long names the program in its own messages by argv[0]: give it the short name.
    std::vector<char*> args(argv, argv + argc);
    std::string programName = kProgram;
    args[0] = programName.data();
    args.push_back(nullptr);
    opterr = 1;

    for (;;) {
        const int id = getopt_long(argc, args.data(), "hq", longOptions.data(), nullptr);
        if (id == -1) break;
        const std::string_view value = optarg != nullptr ? optarg : "";
        const std::string name = optionName(id);
        auto positiveCount = [&](std::uint64_t& out) -> std::optional<std::string> {
            if (auto why = parseCount(value, out)) return name + ": " + *why;
            if (out == 0) return name + ": the count must be positive";
            return std::nullopt;
        };
        std::optional<std::string> error;
        switch (id) {
            case kHelp:
                std::fputs(usageText().c_str(), stdout);
                return 0;
            case kVersion:
                std::fputs(version::text(kProgram).c_str(), stdout);
                return 0;
            case kQuiet:
                o.quiet = true;
                break;
            case kInstructions:
                error = positiveCount(o.instructions);
                break;
            case kFrames:
                error = positiveCount(o.frames);
                break;
            case kRegs:
                o.regs = true;
                break;
            case kUntil:
                if (value.empty()) error = name + " needs an address or a symbol";
                o.until = std::string(value);
                break;
            case kExitCode:
                o.exitCode = true;
                break;
            case kConsole:
                o.console = true;
                break;
            case kBenchmark:
                o.benchmark = true;
                break;
            case kDisassemble:
                o.disassemble = true;
                break;
            case kGdb:
                o.gdb = gdbserver::parseEndpoint(std::string(value), o.gdbHost, o.gdbPort);
                if (!o.gdb) error = name + ": " + quoted(value) + " is not [HOST:]PORT";
                break;
            case kEngine: {
                const EngineChoice choice = parseEngine(value);
                if (choice.engine) {
                    o.engine = *choice.engine;
                } else {
                    error = name + ": " + choice.error;
                }
                break;
            }
            case kTraceLimit:
                if (auto why = parseCount(value, o.traceLimit)) error = name + ": " + *why;
                break;
            case kGdbHistory:
                if (auto why = parseCount(value, o.gdbHistoryMib)) {
                    error = name + ": " + *why;
                } else if (o.gdbHistoryMib > 65536) {
                    error = name + ": at most 65536 MiB";
                }
                break;
            case kMem: {
                // Two values: the address is the option's own, the count the argument after it.
                std::uint32_t address = 0;
                std::uint64_t count = 0;
                if (!parseWord(value, address)) {
                    error = name + ": " + quoted(value) + " is not a hexadecimal address";
                } else if (optind >= argc) {
                    error = name + " needs a count after the address";
                } else if (auto why = parseCount(args[optind++], count)) {
                    error = name + ": " + *why;
                } else {
                    o.mem = {address, count};
                }
                break;
            }
            case kRdram:
            case kSaveState:
            case kLoadState:
            case kScreenshot:
            case kTrace:
            case kSymbols:
            case kDumpCode:
                if (value.empty()) {
                    error =
                        name + (id == kDumpCode ? " needs a directory name" : " needs a file name");
                    break;
                }
                (id == kRdram        ? o.rdramFile
                 : id == kSaveState  ? o.saveStateFile
                 : id == kLoadState  ? o.loadStateFile
                 : id == kScreenshot ? o.screenshotFile
                 : id == kSymbols    ? o.symbolsFile
                 : id == kDumpCode   ? o.dumpCodeDir
                                     : o.traceFile) = std::string(value);
                break;
            default:  // getopt_long has already printed the reason
                return usageError("");
        }
        if (error) return usageError(*error);
    }

    bool haveRom = false;
    for (int i = optind; i < argc; ++i) {
        const std::string_view operand = args[i];
        if (o.disassemble) {
            std::uint32_t w = 0;
            if (!parseWord(operand, w))
                return usageError("--disassemble: " + quoted(operand) +
                                  " is not a hexadecimal word");
            o.disassembleWords.push_back(w);
        } else if (!haveRom) {
            o.rom = std::string(operand);
            haveRom = true;
        } else {
            return usageError("more than one ROM given: " + quoted(operand));
        }
    }
    if (o.disassemble && o.disassembleWords.empty()) return usageError("--disassemble needs words");
    if (o.gdb && !o.traceFile.empty()) return usageError("--gdb and --trace cannot be combined");
    if (o.gdb && !o.until.empty()) return usageError("--gdb and --until cannot be combined");
    if (o.exitCode && o.until.empty()) return usageError("--exit-code needs --until");
    if (!o.disassemble && !haveRom) return usageError("no ROM given");
    return std::nullopt;
}

// A file error: the file as the user named it and the system's reason.
void reportFileError(const std::string& fileName, int error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, fileName.c_str(), std::strerror(error));
}

void printLine(const char* prefix, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", prefix, static_cast<int>(text.size()), text.data());
}
void printMessage(std::string_view t) { printLine("message", t); }
void printError(std::string_view t) { printLine("error", t); }
void printStatus(std::string_view t) { printLine("status", t); }

extern "C" void onInterrupt(int) { gdbserver::interruptFromRunner(); }

// The image must be a readable regular file before the load sees it, so that a missing or
// unreadable one is reported with the system's reason. The open does not wait (a named pipe
// without a writer would hold a plain open for ever) and the file's kind is taken from the open
// descriptor. Returns the reason, or an empty text.
std::string unreadableReason(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than ENXIO's text.
        if (error == ENXIO && ::stat(fileName.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return "Is a socket, not a regular file";
        return std::strerror(error);
    }
    const int error = ::fstat(fd, &st) != 0 ? errno : 0;
    ::close(fd);
    if (error != 0) return std::strerror(error);
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "Is a named pipe, not a regular file";
    if (S_ISCHR(st.st_mode)) return "Is a character device, not a regular file";
    if (S_ISBLK(st.st_mode)) return "Is a block device, not a regular file";
    return "Not a regular file";
}

// Reads a whole ELF file of at most 256 MiB; returns why it cannot, or an empty text.
std::string readElf(const std::string& fileName, std::string& contents) {
    constexpr std::size_t kMaxSize = std::size_t{256} << 20;
    if (std::string why = unreadableReason(fileName); !why.empty()) return why;
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) return std::strerror(errno);
    char chunk[65536];
    std::size_t n = 0;
    while (contents.size() <= kMaxSize && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        contents.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::strerror(EIO);
    if (contents.size() > kMaxSize) return "larger than 256 MiB";
    if (!contents.starts_with("\x7f"
                              "ELF"))
        return "not an ELF file";
    return {};
}

// The full path, cleaned as the desktop program's file dialog and command line give it.
std::string fullPath(const std::string& fileName) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(fileName, ec);
    return ec ? fileName : p.lexically_normal().string();
}

std::FILE* traceOut = nullptr;
std::uint64_t traceLeft = 0;
int traceError = 0;  // errno of the first failed trace write
// The trace: a hook that writes every instruction it sees and never asks for a break.
bool writeTraceLine(void*, std::uint32_t address, std::uint32_t word, bool) {
    if (traceLeft == 0) return false;
    --traceLeft;
    const Disassembly d = disassemble(word);
    if (std::fprintf(traceOut, "%08X: %08X  %s%s\n", address, word, d.mnemonicText.c_str(),
                     d.operandText.c_str()) < 0 &&
        traceError == 0) {
        traceError = errno;
    }
    return false;
}

// Flushes and closes an output file; returns the errno of the first failure, or 0.
int closeOutput(std::FILE* f, int earlierError) {
    int error = earlierError;
    if (std::fflush(f) != 0 && error == 0) error = errno;
    if (std::fclose(f) != 0 && error == 0) error = errno;
    return error;
}

// --until. An address the program stays at once there (a branch or jump to itself with a nop in
// its slot, as _exit ends) is looked for at every frame tick, after the frame's draw: standing
// there ends the run with a stop request at that same tick. Frame ticks fall at the same counts
// whichever engine runs, so both stop at the same instruction, and the engine runs on
// undisturbed between them. Any other address is one the program may only pass through: the
// interpreter's hooked loop then holds before the first instruction there that begins a step.
std::uint32_t untilAddress = 0;
void (*drawBeforeUntil)() = nullptr;
void drawAndLookAtPc() {
    drawBeforeUntil();
    if (captureCpuState().pc == untilAddress) requestStop();
}

// Whether a program at `address` stays there. The words are the program's ELF's where it has
// them (the boot code has not copied the program into RDRAM yet), else the machine's now.
bool staysAt(std::uint32_t address, std::string_view elfFile) {
    auto wordAt = [elfFile](std::uint32_t a) {
        return elf::loadedWord(elfFile, a).value_or(fetchWord(a));
    };
    const std::uint32_t w = wordAt(address);
    const instr::Info& info = instr::infoOf(w);
    return instr::knownCondition(info, w) == true && !info.facts.links && !info.facts.likely &&
           instr::targetOf(info, w, address) == address && wordAt(address + 4) == 0;
}

bool holdAtUntil(void*, std::uint32_t address, std::uint32_t word, bool inDelaySlot) {
    if (traceOut != nullptr) writeTraceLine(nullptr, address, word, inDelaySlot);
    return !inDelaySlot && address == untilAddress;
}

// Returns the errno of the failure, or 0.
int writeRdram(const std::string& fileName) {
    std::vector<std::uint8_t> bigEndian(mem::kRdramSize);
    for (std::size_t i = 0; i < bigEndian.size(); ++i) bigEndian[i] = laneByte(rdram, i);
    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (f == nullptr) return errno;
    const int error =
        std::fwrite(bigEndian.data(), 1, bigEndian.size(), f) == bigEndian.size() ? 0 : errno;
    return closeOutput(f, error);
}
}  // namespace

int main(int argc, char** argv) {
    host::initFloatEnvironment();
    Options o;
    if (const std::optional<int> code = parseArguments(argc, argv, o)) return *code;

    if (o.disassemble) {
        for (std::uint32_t w : o.disassembleWords) {
            const Disassembly d = disassemble(w);
            std::printf("%s%s\n", d.mnemonicText.c_str(), d.operandText.c_str());
        }
        return 0;
    }

    if (const std::string why = unreadableReason(o.rom); !why.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.rom.c_str(), why.c_str());
        return 1;
    }
    host::install({printMessage, printError, o.quiet ? nullptr : printStatus, host::systemTickCount,
                   nullptr});
    rom::RomInfo info;
    if (!loadRomImage(fullPath(o.rom), info).loaded) return 1;

    gdbserver::Options gdbOptions{o.gdbHost, o.gdbPort, gdb::builtInExecFile(),
                                  static_cast<std::size_t>(o.gdbHistoryMib) << 20};
    std::optional<std::uint32_t> until;
    if (!o.symbolsFile.empty()) {
        // GDB is given the file under its full name and reads it over the connection.
        std::string contents;
        if (const std::string why = readElf(o.symbolsFile, contents); !why.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.symbolsFile.c_str(), why.c_str());
            return 1;
        }
        if (!o.until.empty()) {
            elf::SymbolTable table;
            const std::optional<std::string> why = elf::readSymbols(contents, table);
            if (const elf::Symbol* symbol = why ? nullptr : table.find(o.until))
                until = symbol->address;
        }
        gdbOptions.offered = {fullPath(o.symbolsFile), std::move(contents)};
    }
    // A name the symbols do not have is taken as an address.
    if (!o.until.empty() && !until) {
        std::uint32_t address = 0;
        if (!parseWord(o.until, address)) {
            std::fprintf(stderr,
                         "%s: --until: %s is neither a hexadecimal address nor a symbol%s\n",
                         kProgram, quoted(std::string_view(o.until)).c_str(),
                         o.symbolsFile.empty() ? " (symbols need --symbols ELF)"
                                               : (" of " + o.symbolsFile).c_str());
            return 2;
        }
        until = address;
    }

    if (!o.traceFile.empty()) {
        traceOut = std::fopen(o.traceFile.c_str(), "w");
        if (traceOut == nullptr) {
            reportFileError(o.traceFile, errno);
            return 1;
        }
        traceLeft = o.traceLimit;
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    startEmulation();
    // The state takes the machine from power-on to where it was saved: registers, memory and the
    // counts, so the limits keep counting from power-on.
    if (!o.loadStateFile.empty()) {
        if (const std::optional<std::string> why = statefile::load(o.loadStateFile)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, why->c_str());
            return 1;
        }
    }
    // The trace and the debugger run the hooked loop, which always interprets.
    const Engine engine = o.gdb || traceOut != nullptr ? Engine::kInterpreter : o.engine;
    setEngine(engine);
    loopControl.instructionLimit = o.instructions;
    loopControl.frameLimit = o.frames;
    const auto t0 = std::chrono::steady_clock::now();
    std::string stopText;
    if (o.gdb) {
        // The debug copy of the loop, chosen once: it serves the debugger and, after a detach or
        // a closed connection, runs on to the limits with no break set.
        breakctl::startRun();
        const gdbserver::Outcome outcome = gdbserver::serve(gdbOptions);
        switch (outcome.kind) {
            case gdbserver::Outcome::Kind::kFailed:
                return 1;
            case gdbserver::Outcome::Kind::kKilled:
                stopText = "killed by the debugger";
                break;
            case gdbserver::Outcome::Kind::kEnded:
                stopText = stopReasonName(*outcome.reason);
                break;
            case gdbserver::Outcome::Kind::kDetached:
                std::fputs("gdb: detached\n", stderr);
                breakctl::settings = {};
                breakctl::clearBreakpointsAndWatches();
                stopText = stopReasonName(breakctl::runDebugLoop());
                break;
        }
    } else {
        auto run = [] {
            return traceOut != nullptr ? runInterpreterHooked({writeTraceLine}) : runEmulation();
        };
        if (until) {
            untilAddress = *until;
            drawBeforeUntil = frameDraw;
            const FrameDrawScope lookingAtPc(drawAndLookAtPc);
            // Already there (a loaded state) needs no run.
            stopText = stopReasonName(captureCpuState().pc == *until ? StopReason::kBreak
                                      : staysAt(*until, gdbOptions.offered.contents)
                                          ? run()
                                          : runInterpreterHooked({holdAtUntil}));
        } else {
            stopText = stopReasonName(run());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // An interrupted run is told apart from one that reached its limit.
    const bool reached = until && captureCpuState().pc == *until;
    printLine("stopped", reached ? "reached " + o.until : stopText);

    int status = 0;
    if (until && !reached) {
        std::fprintf(stderr, "%s: --until %s: not reached\n", kProgram, o.until.c_str());
        status = 3;
    }
    if (o.console || (o.exitCode && reached)) {
        const runtimeblock::Reading block = runtimeblock::read();
        if (!block.contents) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.exitCode ? "--exit-code" : "--console",
                         block.error.c_str());
            status = 1;
        } else {
            if (o.console) {
                if (block.contents->consoleLost != 0)
                    std::fprintf(stderr, "%s: --console: the first %llu bytes were overwritten\n",
                                 kProgram,
                                 static_cast<unsigned long long>(block.contents->consoleLost));
                std::fwrite(block.contents->console.data(), 1, block.contents->console.size(),
                            stdout);
            }
            if (o.exitCode && reached && !block.contents->exited) {
                std::fprintf(stderr, "%s: --exit-code: the program has not called exit\n",
                             kProgram);
                status = 1;
            } else if (o.exitCode && reached && status == 0) {
                status = block.contents->exitCode & 0xFF;
            }
        }
    }
    if (traceOut != nullptr) {
        if (const int error = closeOutput(traceOut, traceError); error != 0) {
            reportFileError(o.traceFile, error);
            status = 1;
        }
    }
    if (o.regs) {
        std::fputs(cpuStateText(captureCpuState()).c_str(), stdout);
        std::printf("count %llu\n", static_cast<unsigned long long>(countedInstructions()));
    }
    if (o.mem) {
        for (std::uint64_t i = 0; i < o.mem->second; ++i) {
            const auto a = static_cast<std::uint32_t>(o.mem->first + 4 * i);
            std::printf("$%08X: %08X\n", a, loadWord(a));
        }
    }
    if (!o.dumpCodeDir.empty()) {
        if (const std::string why = recompiler::dumpCode(o.dumpCodeDir); !why.empty()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
            status = 1;
        }
    }
    if (!o.rdramFile.empty()) {
        if (const int error = writeRdram(o.rdramFile); error != 0) {
            reportFileError(o.rdramFile, error);
            status = 1;
        }
    }
    if (!o.saveStateFile.empty()) {
        if (const std::optional<std::string> why = statefile::save(o.saveStateFile)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, why->c_str());
            status = 1;
        }
    }
    if (!o.screenshotFile.empty()) {
        const std::uint32_t w = std::min<std::uint32_t>(lastFrame.width, kTextureSize);
        const std::uint32_t h = std::min<std::uint32_t>(lastFrame.height, kTextureSize);
        std::string why;
        if (w == 0 || h == 0) {
            std::fprintf(stderr, "%s: %s: no frame to write (VI width %u)\n", kProgram,
                         o.screenshotFile.c_str(), lastFrame.width);
            status = 1;
        } else if (!writePng(o.screenshotFile, textureBuffer, w, h, kTextureSize, why)) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.screenshotFile.c_str(), why.c_str());
            status = 1;
        }
    }
    if (o.benchmark) {
        const std::uint64_t n = countedInstructions();
        std::printf("instructions %llu\nseconds %.3f\nmips %.1f\nengine %s\n",
                    static_cast<unsigned long long>(n), seconds,
                    seconds > 0 ? static_cast<double>(n) / seconds / 1e6 : 0.0, engineName(engine));
    }
    return status;
}
