// Application: the program's start-up pieces that the main routine and the tests share.
#pragma once

#include <optional>
#include <string>

#include "debugger/ElfSymbols.h"

class EmulationController;
class QString;

namespace app {
// "pelko64 [ROM]". Returns -1 to go on (with `rom` set when one was given), else the exit code:
// 0 after --help or --version (the text on stdout), 2 after a usage error (message and usage on
// stderr). Qt's own options (-platform NAME, -style NAME, ...) are left for Qt.
int parseCommandLine(int argc, char** argv, std::string& rom);
extern const char* const kUsage;
// The one line on stderr, before exit status 1, when no display can be opened.
inline constexpr const char* kNoDisplayMessage =
    "pelko64: no display found (DISPLAY or WAYLAND_DISPLAY must name one that can be opened); "
    "pelko64-run runs images without one\n";

// --debugger was given: the controller createForms makes is in the debugger mode.
extern bool debuggerModeAsked;
// The symbols of --symbols ELF, which createForms gives the debugger window.
extern std::optional<elf::SymbolTable> programSymbols;

// Creates the controller and the four windows in their order (Form1, Debug, ConfigF, AboutBox),
// all hidden, and installs the host hooks that show messages and status texts in them.
void createForms();
// The controller between the windows and the emulation thread, while the windows exist.
EmulationController& controller();
// Closes and destroys them (the main window's close sequence runs first).
void destroyForms();

// The ROM named on the command line: Load ROM on that file, as if chosen in the open dialog,
// then Start when it loaded.
void openFromCommandLine(const QString& fileName);
}  // namespace app
