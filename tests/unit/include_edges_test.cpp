// The folders' include edges: every #include "FOLDER/..." of src/ and tools/ is one that
// CONTRIBUTING.md's table of folders allows, the table has a row for every folder and no cycle.
// And inside ui/: no window reaches another window's variables.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace fs = std::filesystem;

const fs::path kSourceDir = PELKO_SOURCE_DIR;

// Folder -> what it may include: folder names, or one header of a folder ("emulation/X.h").
using EdgeTable = std::map<std::string, std::set<std::string>>;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names between backquotes in a text, in order.
std::vector<std::string> quotedNames(const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t open = text.find('`'); open != std::string::npos;) {
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        if (close > open + 1) names.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('`', close + 1);
    }
    return names;
}

// The rows "| `folder` | `a`, `b` |" of the table under the heading "Folders and their include
// edges", up to the next heading.
EdgeTable parseEdgeTable(const std::string& markdown) {
    EdgeTable table;
    std::istringstream lines(markdown);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Folders and their include edges";
            continue;
        }
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        const std::size_t cellEnd = line.find('|', 1);
        const std::vector<std::string> first = quotedNames(line.substr(0, cellEnd));
        if (first.empty()) continue;
        std::set<std::string>& allowed = table[first.front()];
        for (std::string& name : quotedNames(line.substr(cellEnd))) allowed.insert(std::move(name));
    }
    return table;
}

// The quoted includes of a text, with their line numbers: lines of the form
// `#include "X"`, blanks allowed around the '#'.
std::vector<std::pair<int, std::string>> quotedIncludes(const std::string& text) {
    std::vector<std::pair<int, std::string>> found;
    std::istringstream lines(text);
    std::string line;
    const auto skipBlanks = [&line](std::size_t at) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        return at;
    };
    for (int number = 1; std::getline(lines, line); ++number) {
        std::size_t at = skipBlanks(0);
        if (at >= line.size() || line[at] != '#') continue;
        at = skipBlanks(at + 1);
        if (line.compare(at, 7, "include") != 0) continue;
        at = skipBlanks(at + 7);
        if (at >= line.size() || line[at] != '"') continue;
        const std::size_t close = line.find('"', at + 1);
        if (close == std::string::npos) continue;
        found.emplace_back(number, line.substr(at + 1, close - at - 1));
    }
    return found;
}

// Every include of `from` that the table does not allow, as "LINE: #include "X"" texts. A quoted
// include without a folder names a file beside the including one; `localFiles` are their names.
std::vector<std::string> forbiddenIncludes(const EdgeTable& table, const std::string& from,
                                           const std::string& text,
                                           const std::set<std::string>& localFiles) {
    std::vector<std::string> found;
    const auto row = table.find(from);
    for (const auto& [number, target] : quotedIncludes(text)) {
        const std::size_t slash = target.find('/');
        bool allowed;
        if (slash == std::string::npos) {
            allowed = localFiles.count(target) != 0;
        } else {
            const std::string folder = target.substr(0, slash);
            allowed = row != table.end() && (folder == from || row->second.count(folder) != 0 ||
                                             row->second.count(target) != 0);
        }
        if (!allowed) found.push_back(std::to_string(number) + ": #include \"" + target + "\"");
    }
    return found;
}

// A folder that reaches itself through the table's edges, or "" when there is none.
std::string folderOnACycle(const EdgeTable& table) {
    std::map<std::string, int> state;  // 0 unvisited, 1 on the path, 2 done
    std::string onCycle;
    auto visit = [&](auto& self, const std::string& folder) -> void {
        state[folder] = 1;
        const auto row = table.find(folder);
        if (row != table.end()) {
            for (const std::string& edge : row->second) {
                const std::string to = edge.substr(0, edge.find('/'));
                if (state[to] == 1) onCycle = to;
                if (state[to] == 0) self(self, to);
            }
        }
        state[folder] = 2;
    };
    for (const auto& [folder, allowed] : table) {
        if (state[folder] == 0) visit(visit, folder);
    }
    return onCycle;
}

EdgeTable contributingTable() { return parseEdgeTable(readText(kSourceDir / "CONTRIBUTING.md")); }

// The C++ files of src/FOLDER/ (all below it) and of tools/, by the folder they belong to.
std::map<std::string, std::vector<fs::path>> sourceFilesByFolder() {
    std::map<std::string, std::vector<fs::path>> files;
    auto add = [&](const std::string& folder, const fs::path& dir) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
                files[folder].push_back(entry.path());
            }
        }
    };
    for (const auto& entry : fs::directory_iterator(kSourceDir / "src")) {
        if (entry.is_directory()) add(entry.path().filename().string(), entry.path());
    }
    add("tools", kSourceDir / "tools");
    return files;
}

std::set<std::string> filesBeside(const fs::path& file) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(IncludeEdges, EveryIncludeOfSrcAndToolsIsAnEdgeTheTableAllows) {
    const EdgeTable table = contributingTable();
    const auto files = sourceFilesByFolder();
    ASSERT_GE(files.size(), 9u);
    std::size_t includes = 0;
    for (const auto& [folder, paths] : files) {
        for (const fs::path& path : paths) {
            const std::string text = readText(path);
            includes += quotedIncludes(text).size();
            for (const std::string& f : forbiddenIncludes(table, folder, text, filesBeside(path))) {
                ADD_FAILURE() << fs::relative(path, kSourceDir).string() << ":" << f << ": "
                              << folder
                              << " may not include that (CONTRIBUTING.md's table of folders)";
            }
        }
    }
    EXPECT_GT(includes, 100u);
}

TEST(IncludeEdges, EveryFolderHasARowAndTheRowsNameOnlyFolders) {
    const EdgeTable table = contributingTable();
    for (const auto& [folder, paths] : sourceFilesByFolder()) {
        EXPECT_EQ(table.count(folder), 1u) << folder << " has no row in CONTRIBUTING.md's table";
    }
    for (const auto& [folder, allowed] : table) {
        for (const std::string& edge : allowed) {
            EXPECT_EQ(table.count(edge.substr(0, edge.find('/'))), 1u)
                << folder << "'s row names " << edge << ", which has no row";
        }
    }
}

TEST(IncludeEdges, TheTableHasNoCycle) { EXPECT_EQ(folderOnACycle(contributingTable()), ""); }

// The checks themselves, on texts whose faults are known.
TEST(IncludeEdges, TheChecksFindTheEdgesTheyShould) {
    const EdgeTable table = parseEdgeTable(
        "## Folders and their include edges\n"
        "| Folder | May include |\n| --- | --- |\n"
        "| `memory` | |\n| `devices` | `memory` |\n"
        "| `engine` | `memory`, `devices/Contract.h` |\n"
        "## Next\n| `ignored` | `memory` |\n");
    EXPECT_EQ(table, (EdgeTable{{"memory", {}},
                                {"devices", {"memory"}},
                                {"engine", {"memory", "devices/Contract.h"}}}));

    struct Case {
        const char* from;
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"devices", "#include \"memory/memory.h\"\n#include \"devices/Dma.h\"\n", {}},
        {"memory",
         "// x\n#include <cstdint>\n#include \"devices/Dma.h\"\n",
         {"3: #include \"devices/Dma.h\""}},
        {"memory", "#  include \"devices/Dma.h\"\n", {"1: #include \"devices/Dma.h\""}},
        {"engine",
         "#include \"devices/Contract.h\"\n#include \"devices/Loop.h\"\n",
         {"2: #include \"devices/Loop.h\""}},
        {"engine", "#include \"Local.h\"\n#include \"Missing.h\"\n", {"2: #include \"Missing.h\""}},
        {"unlisted", "#include \"memory/memory.h\"\n", {"1: #include \"memory/memory.h\""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forbiddenIncludes(table, c.from, c.text, {"Local.h"}), c.expected) << c.text;
    }

    EXPECT_EQ(folderOnACycle(table), "");
    EdgeTable cyclic = table;
    cyclic["memory"].insert("engine");
    EXPECT_NE(folderOnACycle(cyclic), "");
}
// --- No window reads another's variables
// ---------------------------------------------------------- The windows' variables (Form1, Debug,
// ConfigF, AboutBox) are declared in ui/Forms.h, the start-up's choices (debuggerModeAsked,
// programSymbols) in ui/Application.h; the start-up units include them. Any other unit of src/ui/
// (the windows, the controller, the host, the drawing surface) reaches a window only through what
// createForms handed it: neither header, nor a declaration of one of those names (or of the mode
// flags the controller now keeps, debuggerMode and debugLoopRunning), is among its includes,
// however indirect.
const std::set<std::string> kStartUpUnits = {"Application.cpp", "Application.h", "Pelko64.cpp",
                                             "Forms.h"};
const std::set<std::string> kStartUpHeaders = {"ui/Forms.h", "ui/Application.h"};

// The names of `text`'s extern declarations of a window's variable or a mode flag: each
// "extern" word up to the next ';' (none when a '{' or '}' comes first), the name being the last
// word before the ';'. Plain scanning: GCC 12's <regex> warns under the sanitizer build.
std::set<std::string> windowVariablesDeclared(const std::string& text) {
    static const std::set<std::string> kNames = {
        "Form1",          "Debug",        "ConfigF",         "AboutBox", "debuggerModeAsked",
        "programSymbols", "debuggerMode", "debugLoopRunning"};
    const auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    std::set<std::string> names;
    for (std::size_t at = text.find("extern"); at != std::string::npos;
         at = text.find("extern", at + 6)) {
        if ((at > 0 && wordChar(text[at - 1])) ||
            (at + 6 < text.size() && wordChar(text[at + 6]))) {
            continue;
        }
        const std::size_t end = text.find_first_of(";{}", at);
        if (end == std::string::npos || text[end] != ';') continue;
        std::size_t last = end;
        while (last > at && std::isspace(static_cast<unsigned char>(text[last - 1])) != 0) --last;
        std::size_t first = last;
        while (first > at && wordChar(text[first - 1])) --first;
        const std::string name = text.substr(first, last - first);
        if (kNames.count(name) != 0) names.insert(name);
    }
    return names;
}

// What a unit of src/ui/ reaches that it must not: the start-up headers among its includes
// (followed through every header of src/ it includes), and the window variables declared in it
// or in any of them, as "FILE: WHAT" texts.
std::vector<std::string> windowVariablesReached(const fs::path& unit) {
    std::vector<std::string> found;
    std::set<fs::path> seen;
    std::vector<fs::path> pending{unit};
    while (!pending.empty()) {
        const fs::path file = pending.back();
        pending.pop_back();
        if (!seen.insert(file).second) continue;
        const std::string text = readText(file);
        const std::string name = fs::relative(file, kSourceDir).string();
        for (const std::string& v : windowVariablesDeclared(text)) {
            found.push_back(name + ": declares " + v);
        }
        for (const auto& [number, target] : quotedIncludes(text)) {
            if (kStartUpHeaders.count(target) != 0) {
                found.push_back(name + ":" + std::to_string(number) + ": includes " + target);
            }
            const fs::path inSrc = kSourceDir / "src" / target;
            const fs::path beside = file.parent_path() / target;
            if (fs::exists(inSrc)) {
                pending.push_back(inSrc);
            } else if (fs::exists(beside)) {
                pending.push_back(beside);
            }
        }
    }
    return found;
}

TEST(WindowVariables, NoWindowReachesAnotherWindowsVariables) {
    std::size_t units = 0;
    for (const auto& entry : fs::directory_iterator(kSourceDir / "src" / "ui")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        if (kStartUpUnits.count(entry.path().filename().string()) != 0) continue;
        ++units;
        for (const std::string& f : windowVariablesReached(entry.path())) {
            ADD_FAILURE() << f << " (only the start-up units reach the windows' variables)";
        }
    }
    EXPECT_GE(units, 15u);  // the windows, the controller, the host, the surface, the fonts
}

// The start-up headers declare what the check looks for: it cannot pass by missing the names.
TEST(WindowVariables, TheStartUpHeadersDeclareTheVariables) {
    EXPECT_EQ(windowVariablesDeclared(readText(kSourceDir / "src/ui/Forms.h")),
              (std::set<std::string>{"AboutBox", "ConfigF", "Debug", "Form1"}));
    EXPECT_EQ(windowVariablesDeclared(readText(kSourceDir / "src/ui/Application.h")),
              (std::set<std::string>{"debuggerModeAsked", "programSymbols"}));
}

TEST(WindowVariables, TheCheckFindsTheDeclarationsItShould) {
    const std::string text =
        "extern TForm1* Form1;\n"
        "extern bool debuggerMode;\n"
        "extern std::optional<elf::SymbolTable> programSymbols;\n"
        "bool debugLoopRunning() const { return debugLoopRunning_; }\n"  // a member: allowed
        "extern TDebug* DebugWindow;\n"                                  // another name
        "TConfigF* ConfigF = nullptr;\n"                                 // a definition
        "extern \"C\" void Debug(void);\n"                               // a function
        "int externalDebug; int externDebug;\n"                          // other words
        "extern TAboutBox*\n    AboutBox;\n";                            // over two lines
    EXPECT_EQ(windowVariablesDeclared(text),
              (std::set<std::string>{"AboutBox", "Form1", "debuggerMode", "programSymbols"}));
}
}  // namespace
