// pelko64-cc: the C compiler driver for the machine. Runs Debian's MIPS cross compiler with the
// flags for the VR4300 (o32, big-endian, soft float, no small data, no PIC), our headers, our
// start-up code, runtime and linker script, and writes a cartridge image and the linked ELF
// beside it. -c, -S, -E and friends pass through to the compiler with the same flags.
//
// It is a program rather than a shell script so that arguments reach the compiler exactly as
// given (no word splitting, any file name), the link's messages are read line by line and
// explained (floating point, an undefined symbol, a program too large for RDRAM), the image's
// header gets its title, and the SDK is found beside the program itself wherever it is installed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Version.h"

namespace {
namespace fs = std::filesystem;

constexpr const char* kProgram = "pelko64-cc";
constexpr const char* kCompiler = "mips-linux-gnu-gcc";
constexpr const char* kObjcopy = "mips-linux-gnu-objcopy";
constexpr const char* kCompilerPackage = "gcc-mips-linux-gnu";

constexpr const char* kUsage =
    "Usage: pelko64-cc [options] [-o IMAGE] SOURCE...\n"
    "\n"
    "Compiles C (.c) and assembly (.S) sources for the VR4300 with mips-linux-gnu-gcc, links\n"
    "them with the Pelko64 start-up code, runtime and linker script, and writes the cartridge\n"
    "image IMAGE (default a.z64) and the linked ELF beside it (IMAGE without .z64, plus .elf),\n"
    "for the symbols of pelko64-run and GDB. Objects (.o) and archives (.a) are linked in too.\n"
    "\n"
    "Options of pelko64-cc:\n"
    "  -o IMAGE        the cartridge image to write\n"
    "      --title TEXT  the image's title (at most 20 characters; default the image's name)\n"
    "      --help      print this text and exit\n"
    "      --version   print the version and exit\n"
    "Every other option goes to mips-linux-gnu-gcc, among them -g, -O0 to -O3, -Os, -Wall,\n"
    "-I DIR, -D NAME[=VALUE]; with -c, -S, -E or -M nothing is linked and gcc's own output is\n"
    "the result.\n"
    "\n"
    "The compiler flags: -march=vr4300 -mabi=32 -EB -G0 -mno-abicalls -fno-pic -ffreestanding\n"
    "-msoft-float -mno-check-zero-division -ffunction-sections -fdata-sections, and the headers\n"
    "of the runtime only (<stdio.h>, <string.h>, <stdlib.h>, <pelko64.h>, ... and gcc's own\n"
    "<stdint.h>, <stddef.h>, <stdarg.h>, <stdbool.h>, <float.h>).\n"
    "Floating point is not supported on this machine: a program that computes with float or\n"
    "double fails to link with a message naming the helper it needs. Integer and fixed-point\n"
    "arithmetic are.\n"
    "\n"
    "Exit status: 0 success, 1 a compile or link error (or no cross compiler), 2 a usage error.\n";

int usageError(const std::string& reason) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'\n", kProgram, reason.c_str(), kProgram);
    return 2;
}

// The program's own directory, from /proc/self/exe (argv[0] as a fallback).
fs::path ownDirectory(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0, ec);
    return self.parent_path();
}

// The SDK (headers, start-up objects, runtime, linker script): sdk/ beside the program in the
// build tree, ../lib/pelko64 beside an installed one.
std::optional<fs::path> findSdk(const fs::path& own) {
    for (const fs::path& dir : {own / "sdk", own / ".." / "lib" / "pelko64"}) {
        std::error_code ec;
        if (fs::is_regular_file(dir / "pelko64-c.ld", ec)) return dir.lexically_normal();
    }
    return std::nullopt;
}

// A program on PATH, as execvp would find it.
std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        // An empty entry is the working directory.
        const std::string_view dir = colon == 0 ? std::string_view(".") : rest.substr(0, colon);
        std::string candidate;
        candidate.reserve(dir.size() + 1 + name.size());
        candidate.append(dir).append(1, '/').append(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == rest.size()) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Runs a program and waits; with `lines`, what it writes to `fd` (stderr unless told) is handed
// over line by line instead of passed through. Returns its exit status (127 if it could not be
// started, 128 + the signal that ended it).
int run(const std::vector<std::string>& args, void (*lines)(std::string_view, void*) = nullptr,
        void* context = nullptr, int fd = 2) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (lines != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return 127;
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        if (lines != nullptr) ::dup2(pipeFds[1], fd);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, argv[0], std::strerror(errno));
        ::_exit(127);
    }
    if (lines != nullptr) {
        ::close(pipeFds[1]);
        std::string pending;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                lines(std::string_view(pending).substr(0, end), context);
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) lines(pending, context);
        ::close(pipeFds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) continue;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

// Whether a helper gcc calls for float or double arithmetic under -msoft-float, or a function of
// <math.h>: every name, made once from its parts.
bool isFloatHelper(const std::string& name) {
    static const std::set<std::string> names = [] {
        std::set<std::string> n;
        const char* modes[] = {"sf", "df", "tf"};
        const char* integers[] = {"si", "di", "ti"};
        for (const char* m : modes) {
            for (const char* op : {"add", "sub", "mul", "div", "neg", "abs", "pow", "powi"})
                for (const char* arity : {"2", "3"}) n.insert(std::string("__") + op + m + arity);
            for (const char* cmp : {"eq", "ne", "lt", "le", "gt", "ge", "unord", "cmp"})
                n.insert(std::string("__") + cmp + m + "2");
            for (const char* i : integers) {
                n.insert(std::string("__float") + i + m);
                n.insert(std::string("__floatun") + i + m);
                n.insert(std::string("__fix") + m + i);
                n.insert(std::string("__fixuns") + m + i);
            }
            for (const char* to : modes) {
                n.insert(std::string("__extend") + m + to + "2");
                n.insert(std::string("__trunc") + m + to + "2");
            }
        }
        for (const char* f :
             {"fabs", "sqrt", "sin", "cos", "tan", "exp", "log", "pow", "floor", "ceil", "fmod",
              "ldexp", "frexp", "modf", "atan", "atan2", "round", "trunc"})
            for (const char* suffix : {"", "f", "l"}) n.insert(std::string(f) + suffix);
        return n;
    }();
    return names.contains(name);
}

// The link's messages, read line by line: ld's own path shortened to "ld", float helpers
// explained, undefined symbols and the RDRAM bound noted for the summary.
struct LinkReport {
    std::string heldLine;  // ld's "in function" line, waiting for the one it introduces
    std::string function;  // the function named by the last of them
    std::set<std::string> floatSymbols, undefinedSymbols;
    bool tooLarge = false;
    bool explained = false;
};

// The text between `open` and `close` at the end of `line` ("...: in function `main':"), or
// nothing.
std::optional<std::string> quotedAtEnd(std::string_view line, std::string_view open,
                                       std::string_view close) {
    const std::size_t at = line.find(open);
    if (at == std::string_view::npos || !line.ends_with(close)) return std::nullopt;
    const std::size_t from = at + open.size();
    if (from > line.size() - close.size()) return std::nullopt;
    return std::string(line.substr(from, line.size() - close.size() - from));
}

void printLinkLine(std::string_view line, void* context) {
    auto& r = *static_cast<LinkReport*>(context);
    std::string text(line);
    // ".../mips-linux-gnu/bin/ld: TEXT" -> "ld: TEXT"
    if (const std::size_t ld = text.find("/ld: ");
        ld != std::string::npos && text.find_first_of(" :") == ld + 3)
        text = text.substr(ld + 1);
    if (const auto function = quotedAtEnd(text, ": in function `", "':")) {
        if (!r.heldLine.empty()) std::fprintf(stderr, "%s\n", r.heldLine.c_str());
        r.heldLine = text;
        r.function = *function;
        return;
    }
    const std::string held = std::exchange(r.heldLine, {});
    constexpr std::string_view kUndefined = ": undefined reference to `";
    if (const auto symbol = quotedAtEnd(text, kUndefined, "'")) {
        std::string where = text.substr(0, text.find(kUndefined));
        if (where.starts_with("ld: ")) where = where.substr(4);
        if (isFloatHelper(*symbol)) {
            r.floatSymbols.insert(*symbol);
            r.explained = true;
            const std::string who = r.function.empty() ? "the program" : r.function + "()";
            std::fprintf(stderr,
                         "%s: %s: %s uses floating point (%s): floating point is not supported on "
                         "this machine; integer and fixed-point arithmetic are\n",
                         kProgram, where.c_str(), who.c_str(), symbol->c_str());
            return;
        }
        r.undefinedSymbols.insert(*symbol);
    } else if (text.find("pelko64-cc: the program is too large for RDRAM") != std::string::npos) {
        r.tooLarge = r.explained = true;
        std::fprintf(stderr,
                     "%s: the program is too large for RDRAM: its code, data and .bss must end "
                     "64 KiB below the top of the 4 MiB (at 0x803F0000), leaving that for the "
                     "stack\n",
                     kProgram);
        return;
    } else if (text.starts_with("collect2: error: ld returned") && r.explained) {
        return;
    }
    if (!held.empty()) std::fprintf(stderr, "%s\n", held.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The title: letters, digits, spaces and ._- of the image's name, at most 20 characters.
std::string defaultTitle(const fs::path& image) {
    std::string title;
    for (char c : image.stem().string()) {
        if (title.size() == 20) break;
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '.' ||
                        c == '_' || c == '-';
        title.push_back(ok ? c : '_');
    }
    return title;
}

// Writes the title into the header (20 bytes at 0x20, zero-padded). Returns the errno, or 0.
int writeTitle(const std::string& image, const std::string& title) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) return errno != 0 ? errno : EIO;
    char field[20] = {};
    std::memcpy(field, title.data(), std::min<std::size_t>(title.size(), sizeof field));
    f.seekp(0x20);
    f.write(field, sizeof field);
    f.flush();
    return f ? 0 : EIO;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> passed;  // everything for gcc, in order
    std::optional<std::string> output, title;
    bool noLink = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(version::text(kProgram).c_str(), stdout);
            return 0;
        }
        if (a == "--title" || a.starts_with("--title=")) {
            if (a == "--title" && i + 1 == argc) return usageError("--title needs a text");
            title = a == "--title" ? std::string(argv[++i]) : a.substr(8);
            if (title->empty() || title->size() > 20)
                return usageError("--title: the title must be 1 to 20 characters");
            continue;
        }
        if (a == "-o" || (a.starts_with("-o") && a.size() > 2)) {
            if (a == "-o" && i + 1 == argc) return usageError("-o needs a file name");
            output = a == "-o" ? std::string(argv[++i]) : a.substr(2);
            if (output->empty()) return usageError("-o needs a file name");
            continue;
        }
        if (a == "-c" || a == "-S" || a == "-E" || a == "-M" || a == "-MM" ||
            a == "-fsyntax-only" || a.starts_with("-print-") || a.starts_with("--print-") ||
            a.starts_with("-dump"))
            noLink = true;
        // The driver's own choices cannot be changed from the command line.
        if (a == "-mhard-float" || a == "-mabicalls" || a.starts_with("-mabi=") ||
            a.starts_with("-march=") || a == "-EL" || a == "-fpic" || a == "-fPIC")
            return usageError("'" + a +
                              "': pelko64-cc compiles for the VR4300 (-march=vr4300 "
                              "-mabi=32 -EB -msoft-float -mno-abicalls -fno-pic) only");
        passed.push_back(a);
    }
    if (passed.empty()) return usageError("no input files");

    const fs::path own = ownDirectory(argv[0]);
    const std::optional<fs::path> sdk = findSdk(own);
    if (!sdk) {
        std::fprintf(stderr, "%s: the Pelko64 runtime is not installed beside %s (looked in %s)\n",
                     kProgram, own.c_str(), (own / ".." / "lib" / "pelko64").c_str());
        return 1;
    }
    const std::optional<std::string> gcc = findOnPath(kCompiler);
    if (!gcc) {
        std::fprintf(stderr,
                     "%s: the MIPS cross compiler %s is not installed (Debian and Ubuntu: apt-get "
                     "install %s)\n",
                     kProgram, kCompiler, kCompilerPackage);
        return 1;
    }

    // gcc's own freestanding headers: -nostdinc drops them with the target's C library.
    std::string gccInclude;
    run(
        {*gcc, "-print-file-name=include"},
        [](std::string_view line, void* c) { *static_cast<std::string*>(c) = line; }, &gccInclude,
        1);
    if (gccInclude.empty() || gccInclude == "include") {
        std::fprintf(stderr, "%s: %s does not name its own include directory\n", kProgram,
                     gcc->c_str());
        return 1;
    }

    std::vector<std::string> args = {*gcc,
                                     "-march=vr4300",
                                     "-mabi=32",
                                     "-EB",
                                     "-G0",
                                     "-mno-abicalls",
                                     "-fno-pic",
                                     "-ffreestanding",
                                     "-msoft-float",
                                     "-mno-check-zero-division",
                                     "-ffunction-sections",
                                     "-fdata-sections",
                                     "-fno-asynchronous-unwind-tables",
                                     "-nostdinc",
                                     "-isystem",
                                     (*sdk / "include").string(),
                                     "-isystem",
                                     gccInclude};
    // The compiler's colours when it writes to a terminal, though its messages pass a pipe.
    if (::isatty(2) != 0) args.push_back("-fdiagnostics-color=always");

    if (noLink) {
        args.insert(args.end(), passed.begin(), passed.end());
        if (output) args.insert(args.end(), {"-o", *output});
        return run(args);
    }

    const std::string image = output.value_or("a.z64");
    fs::path elf = image;
    if (elf.extension() == ".z64") elf.replace_extension();
    elf += ".elf";
    args.insert(args.end(), {"-nostdlib", "-static", "-T", (*sdk / "pelko64-c.ld").string(),
                             "-Wl,--gc-sections", "-Wl,--build-id=none", "-o", elf.string(),
                             (*sdk / "header.o").string(), (*sdk / "boot.o").string(),
                             (*sdk / "crt0.o").string()});
    args.insert(args.end(), passed.begin(), passed.end());
    args.insert(args.end(), {"-L" + sdk->string(), "-lpelko64"});

    LinkReport report;
    const int status = run(args, printLinkLine, &report);
    if (!report.heldLine.empty()) std::fprintf(stderr, "%s\n", report.heldLine.c_str());
    if (status != 0) {
        for (const std::string& s : report.undefinedSymbols)
            std::fprintf(stderr,
                         "%s: undefined symbol '%s': neither the program nor the runtime defines "
                         "it (pelko64-cc(1) lists what the runtime has)\n",
                         kProgram, s.c_str());
        return 1;
    }

    const std::optional<std::string> objcopy = findOnPath(kObjcopy);
    if (!objcopy) {
        std::fprintf(stderr, "%s: %s is not installed (apt-get install binutils-mips-linux-gnu)\n",
                     kProgram, kObjcopy);
        return 1;
    }
    if (run({*objcopy, "-O", "binary", elf.string(), image}) != 0) return 1;
    if (const int error = writeTitle(image, title.value_or(defaultTitle(image))); error != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, image.c_str(), std::strerror(error));
        return 1;
    }
    return 0;
}
