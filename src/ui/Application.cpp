// Application: command line, window creation and the command-line ROM.
#include "ui/Application.h"

#include <cstdio>
#include <set>
#include <string_view>

#include <QFileInfo>
#include <QString>

#include "emulation/Engine.h"
#include "emulation/MainAndVideo.h"
#include "platform/Version.h"
#include "ui/About.h"
#include "ui/Config.h"
#include "ui/Debugger.h"
#include "ui/Pelko.h"
#include "ui/QtHost.h"

namespace app {
const char* const kUsage =
    "Usage: pelko64 [--debugger] [--engine NAME] [ROM]\n"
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

int usageError(const std::string& text) {
    std::fprintf(stderr, "pelko64: %s\n\n%s", text.c_str(), kUsage);
    return 2;
}
}  // namespace

int parseCommandLine(int argc, char** argv, std::string& rom) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                optionsEnded = true;
                continue;
            }
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (a == "--version") {
                std::fputs(version::text("pelko64").c_str(), stdout);
                return 0;
            }
            if (a == "--debugger") {
                debugwin::debuggerMode = true;
                continue;
            }
            if (a == "--engine" || a.starts_with("--engine=")) {
                std::string_view name;
                if (a == "--engine") {
                    if (i + 1 >= argc)
                        return usageError("--engine needs interpreter or recompiler");
                    name = argv[++i];
                } else {
                    name = a.substr(std::string_view("--engine=").size());
                }
                const EngineChoice choice = parseEngine(name);
                if (!choice.engine) return usageError("--engine: " + choice.error);
                setEngine(*choice.engine);
                continue;
            }
            // Qt takes both "-style" and "--style".
            const std::string_view single = a.starts_with("--") ? a.substr(1) : a;
            if (kQtValueOptions.contains(single)) {
                if (i + 1 >= argc) return usageError(std::string(a) + " needs a value");
                ++i;
                continue;
            }
            if (kQtFlagOptions.contains(single)) continue;
            return usageError("unknown option " + std::string(a));
        }
        if (!rom.empty()) return usageError("more than one ROM given");
        if (a.empty()) return usageError("an empty ROM name");
        rom = std::string(a);
    }
    return -1;
}

void createForms() {
    Form1 = new TForm1();
    Debug = new TDebug();
    ConfigF = new TConfigF(Form1);
    AboutBox = new TAboutBox(Form1);
    qthost::install(Form1, [](const QString& text) {
        if (Form1 != nullptr) Form1->setStatusText(text);
    });
    qthost::setBreakListener([] {
        if (Form1 != nullptr) Form1->debugLoopHeld();
    });
}

void destroyForms() {
    if (Form1 != nullptr) Form1->close();
    AboutBox = nullptr;  // owned by Form1
    ConfigF = nullptr;
    delete Debug;
    Debug = nullptr;
    delete Form1;
    Form1 = nullptr;
}

void openFromCommandLine(const QString& fileName) {
    if (Form1 == nullptr) return;
    const QString path = QFileInfo(fileName).absoluteFilePath();
    if (Form1->loadChosenFile(path)) Form1->Start1Click();
}
}  // namespace app
