// Application: command line, window creation and the command-line ROM.
#include "ui/Application.h"

#include <getopt.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QString>

#include "debugger/ElfSymbols.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "platform/Version.h"
#include "ui/About.h"
#include "ui/Config.h"
#include "ui/Controller.h"
#include "ui/Debugger.h"
#include "ui/Forms.h"
#include "ui/Pelko.h"
#include "ui/QtHost.h"

// Turns command-line words into start-up settings, then builds and tears down the windows around
// one shared controller. Parsing leaves its results in debuggerModeAsked, programSymbols, the
// engine choice and the caller's `rom` string. createForms reads the first two once, so parsing
// has to come before it. openFromCommandLine returns at once while Form1 is null and so belongs
// after createForms. The global window pointers are null before createForms and again after
// destroyForms.
TForm1* Form1 = nullptr;
TDebug* Debug = nullptr;
TConfigF* ConfigF = nullptr;
TAboutBox* AboutBox = nullptr;

namespace app {
const char* const kUsage =
    "Usage: pelko64 [--debugger] [--engine NAME] [--symbols ELF] [ROM]\n"
    "\n"
    "Opens the Pelko64 window. With ROM, loads that cartridge image as Load ROM does and starts\n"
    "it.\n"
    "\n"
    "Options:\n"
    "  --debugger  debugger mode: Options > Debugger opens the debugger window whenever the\n"
    "              emulation holds, and its step and break controls work\n"
    "  --engine NAME  interpreter or recompiler: the engine of the normal loop (default:\n"
    "              the recompiler on x86-64, the interpreter elsewhere); the debugger\n"
    "              mode's loop always interprets\n"
    "  --symbols ELF  the program's symbols from its ELF file: the debugger window names\n"
    "              the function or label beside each address of its listing, and its\n"
    "              \"Breakpoint at\" takes a symbol's name as well as an address\n"
    "  --help      print this text\n"
    "  --version   print the version\n"
    "Qt's own options (-platform NAME, -style NAME, -display NAME, ...) are passed to Qt.\n";

namespace {
// Qt's command-line options that take a value, and those that do not.
const std::set<std::string_view> kQtValueOptions = {"-platform",
                                                    "-platformpluginpath",
                                                    "-platformtheme",
                                                    "-plugin",
                                                    "-style",
                                                    "-stylesheet",
                                                    "-display",
                                                    "-geometry",
                                                    "-qwindowgeometry",
                                                    "-title",
                                                    "-qwindowtitle",
                                                    "-name",
                                                    "-session",
                                                    "-qwindowicon",
                                                    "-icon",
                                                    "-qmljsdebugger"};
const std::set<std::string_view> kQtFlagOptions = {"-reverse", "-nograb", "-dograb", "-sync",
                                                   "-widgetcount"};

// An empty text prints the usage alone, for the case where the reason is already on stderr.
// Returning the exit code lets a caller report and leave in one statement.
int usageError(const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "pelko64: %s\n", text.c_str());
    std::fprintf(stderr, "\n%s", kUsage);
    return 2;
}

// Ids from 256 up lie above the character codes, so they cannot clash with a short option letter
// or with the '?' that getopt_long returns for an error. kHelp is 'h' so that -h and --help reach
// the same case.
enum OptionId { kHelp = 'h', kDebugger = 256, kEngine, kSymbols, kVersion };
// The last entry ends the table for getopt_long; a new option goes before it and needs its own
// case in parseCommandLine.
const option kLongOptions[] = {{"debugger", no_argument, nullptr, kDebugger},
                               {"engine", required_argument, nullptr, kEngine},
                               {"symbols", required_argument, nullptr, kSymbols},
                               {"help", no_argument, nullptr, kHelp},
                               {"version", no_argument, nullptr, kVersion},
                               {nullptr, 0, nullptr, 0}};
}  // namespace

// `rom` must be empty on entry, because a non-empty string counts as a ROM already given. Settings
// take effect as their option is read, so a later usage error leaves the earlier ones in force.
int parseCommandLine(int argc, char** argv, std::string& rom) {
    // Qt's options are taken out first (they are Qt's, and single-dash words getopt would read
    // as letters); what remains is parsed by getopt_long as pelko64-run parses its own, so
    // unambiguous abbreviations (--deb) and --engine=NAME work the same in both programs.
    std::string programName = "pelko64";
    // The kept words still point into argv, but getopt_long may reorder this vector without
    // disturbing the caller's array. The first slot holds the program name, which the scan skips.
    std::vector<char*> args{programName.data()};
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The "--" itself is copied too, so getopt_long ends its option scan there: `-- -sync`
        // gives the ROM name "-sync" instead of dropping a Qt option.
        if (a == "--") {
            for (; i < argc; ++i) args.push_back(argv[i]);
            break;
        }
        // Qt takes both "-style" and "--style".
        const std::string_view single = a.starts_with("--") ? a.substr(1) : a;
        // The value is skipped together with its option, or it would be taken for the ROM: `-style
        // fusion a.rom` leaves only a.rom in args.
        if (kQtValueOptions.contains(single)) {
            if (i + 1 >= argc) return usageError(std::string(a) + " needs a value");
            ++i;
            continue;
        }
        if (kQtFlagOptions.contains(single)) continue;
        args.push_back(argv[i]);
    }
    // Counted before the null is added, so that args[count] is the null that ends an argv.
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    optind = 0;  // a full new scan (the tests parse several command lines)
    opterr = 1;
    for (;;) {
        const int id = getopt_long(count, args.data(), "h", kLongOptions, nullptr);
        if (id == -1) break;
        switch (id) {
            case kHelp:
                std::fputs(kUsage, stdout);
                return 0;
            case kVersion:
                std::fputs(version::text("pelko64").c_str(), stdout);
                return 0;
            case kDebugger:
                debuggerModeAsked = true;
                break;
            case kEngine: {
                const EngineChoice choice = parseEngine(optarg != nullptr ? optarg : "");
                if (!choice.engine) return usageError("--engine: " + choice.error);
                setEngine(*choice.engine);
                break;
            }
            case kSymbols: {
                const std::string file = optarg != nullptr ? optarg : "";
                std::ifstream in(file, std::ios::binary);
                std::ostringstream bytes;
                if (in) bytes << in.rdbuf();
                if (!in || in.bad()) return usageError("--symbols: cannot read " + file);
                // Read into a local table first, so programSymbols changes only once the file was
                // accepted. readSymbols returns a reason on failure and nothing on success. If the
                // option is repeated, the last table stays.
                elf::SymbolTable table;
                if (const auto why = elf::readSymbols(bytes.str(), table)) {
                    return usageError("--symbols: " + file + ": " + *why);
                }
                programSymbols = std::move(table);
                break;
            }
            default:  // getopt_long has already printed the reason
                return usageError("");
        }
    }
    // GNU getopt_long moves the operands behind the options, so `a.rom --debugger` still finds
    // a.rom here, at optind.
    for (int i = optind; i < count; ++i) {
        const std::string_view a = args[static_cast<std::size_t>(i)];
        if (!rom.empty()) return usageError("more than one ROM given");
        // Refused because an empty `rom` means that no ROM was given.
        if (a.empty()) return usageError("an empty ROM name");
        rom = std::string(a);
    }
    return -1;
}

namespace {
// Owned here. The windows keep references to it, so it is created before them and deleted after
// them.
EmulationController* theController = nullptr;
}  // namespace

bool debuggerModeAsked = false;
std::optional<elf::SymbolTable> programSymbols;

// Dereferences without a check, so a call is valid only between createForms and destroyForms.
EmulationController& controller() { return *theController; }

// ConfigF and AboutBox get Form1 as their parent and are deleted with it. Debug has no parent, so
// destroyForms must delete it itself.
void createForms() {
    theController = new EmulationController(debuggerModeAsked);
    Form1 = new TForm1(*theController);
    Debug = new TDebug(*theController);
    Form1->setDebuggerWindow(Debug);
    // The debugger window keeps this pointer, so programSymbols must not be reset or replaced
    // while Debug exists.
    if (programSymbols) Debug->setSymbols(&*programSymbols);
    ConfigF = new TConfigF(Form1);
    AboutBox = new TAboutBox(Form1);
    Form1->setDialogs(ConfigF, AboutBox);
    // The hook looks Form1 up at each call instead of capturing it, so a status text that arrives
    // after destroyForms has cleared the pointer is dropped.
    qthost::install(Form1, [](const QString& text) {
        if (Form1 != nullptr) Form1->setStatusText(text);
    });
}

void destroyForms() {
    if (Form1 != nullptr) {
        Form1->close();
        // The close sequence (the run stopped, the video released) runs while the window can
        // still be reached, also when the close itself had to wait for the thread.
        if (!Form1->closed()) Form1->FormCloseQuery();
    }
    AboutBox = nullptr;  // owned by Form1
    ConfigF = nullptr;
    delete Debug;
    Debug = nullptr;
    // Cleared before the window goes: nothing reaches it through Form1 while it is destroyed.
    delete std::exchange(Form1, nullptr);
    // Last, since both windows were built on a reference to it; its destructor also removes the
    // break listener.
    delete theController;
    theController = nullptr;
}

void openFromCommandLine(const QString& fileName) {
    if (Form1 == nullptr) return;
    // A relative name is resolved against the current directory at this moment.
    const QString path = QFileInfo(fileName).absoluteFilePath();
    if (Form1->loadChosenFile(path)) Form1->Start1Click();
}
}  // namespace app
