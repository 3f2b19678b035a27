// The INI file on real files: reading what is missing, the first write, rewrites that keep the
// rest of the file, names without regard to case, CRLF files, files that cannot be written; and
// where the settings file lives.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "support/TestFiles.h"

namespace {
// Reads in binary, so "\r\n" and a missing final line end reach the comparison as they stand. A
// file that cannot be opened also gives "", so a test that must tell an absent file from an empty
// one asks std::filesystem::exists.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the path held, which lets the rewrite rows share one file name. ASSERT_TRUE
// needs a function returning void and leaves only this helper: the calling test runs on after a
// failure here.
void put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Sets an environment variable for the scope of a test and puts the old value back.
class ScopedEnv {
  public:
    // An empty optional removes the variable while "" sets it to an empty string; the settings
    // tests need both cases. The old value is copied into a string before the change, because
    // setenv or unsetenv may invalidate the pointer that getenv returned.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A copy would put the old value back a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable did not exist before, in which case the destructor removes it
    // instead of setting it to "".
    std::optional<std::string> old_;
};

TEST(IniFile, MissingFileSectionOrKeyGivesTheDefault) {
    TestFiles files;
    const std::string missing = files.path("absent.ini");
    // Two different defaults on the same absent file show that the caller's default comes back,
    // not a fixed empty string.
    EXPECT_EQ(IniFile(missing).readString("Paths", "RomDir", ""), "");
    EXPECT_EQ(IniFile(missing).readString("Paths", "RomDir", "fallback"), "fallback");
    EXPECT_FALSE(std::filesystem::exists(missing));  // reading creates nothing

    const std::string path = files.path("Pelko64.ini");
    put(path, "; settings\n[Other]\nRomDir=/elsewhere/\n\n[Paths]\nLastFile=/x.z64\n");
    const IniFile ini(path);
    EXPECT_EQ(ini.readString("Paths", "RomDir", "d"), "d");  // key only in another section
    EXPECT_EQ(ini.readString("Nowhere", "RomDir", "d"), "d");
    EXPECT_EQ(ini.readString("Other", "RomDir", "d"), "/elsewhere/");

    // A directory where the file should be reads as missing.
    EXPECT_EQ(IniFile(files.path("")).readString("Paths", "RomDir", "d"), "d");
}

TEST(IniFile, FirstWriteCreatesTheFileAndItsDirectories) {
    TestFiles files;
    // The test makes neither config nor config/Pelko64, so the write has to succeed with two
    // directory levels to create.
    const std::string path = files.path("config/Pelko64/Pelko64.ini");
    const IniFile ini(path);
    ASSERT_TRUE(ini.writeString("Paths", "RomDir", "/home/user/roms/"));
    EXPECT_EQ(contents(path), "[Paths]\nRomDir=/home/user/roms/\n");
    EXPECT_EQ(ini.readString("Paths", "RomDir", ""), "/home/user/roms/");
    // No temporary file is left beside it.
    int entries = 0;
    // Counts whatever lies in the new directory, under any name; the settings file itself is the
    // one entry expected.
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(IniFile, RewriteKeepsEveryOtherLine) {
    // Each row writes one key into `before` and compares the whole file with `after`, byte for
    // byte. A replaced line takes the caller's spelling, so "  romdir = /old/" becomes
    // "ROMDIR=/r/" while the header stays "[PATHS]". A new key goes above the blank line that ends
    // its section, and "[First]\nA=1" first gets its missing line end before a new section
    // follows.
    const struct {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } rows[] = {
        {"replace in place", "; top\n[First]\nA=1\n\n[Paths]\nRomDir=/old/\nB=2\n[Last]\nC=3\n",
         "Paths", "RomDir", "/new/",
         "; top\n[First]\nA=1\n\n[Paths]\nRomDir=/new/\nB=2\n[Last]\nC=3\n"},
        {"new key after the section's last line", "[Paths]\nB=2\n\n[Last]\nC=3\n", "Paths",
         "RomDir", "/r/", "[Paths]\nB=2\nRomDir=/r/\n\n[Last]\nC=3\n"},
        {"new section at the end", "[First]\nA=1", "Paths", "RomDir", "/r/",
         "[First]\nA=1\n[Paths]\nRomDir=/r/\n"},
        {"only the first section of the name", "[Paths]\nX=1\n[Paths]\nRomDir=/second/\n", "Paths",
         "RomDir", "/r/", "[Paths]\nX=1\nRomDir=/r/\n[Paths]\nRomDir=/second/\n"},
        {"names in other case", "[PATHS]\n  romdir = /old/\n", "paths", "ROMDIR", "/r/",
         "[PATHS]\nROMDIR=/r/\n"},
        {"CRLF file stays CRLF", "[First]\r\nA=1\r\n[Paths]\r\nRomDir=/old/\r\n", "Paths", "New",
         "v", "[First]\r\nA=1\r\n[Paths]\r\nRomDir=/old/\r\nNew=v\r\n"},
        {"empty value", "[Paths]\nRomDir=/old/\n", "Paths", "RomDir", "", "[Paths]\nRomDir=\n"},
    };
    TestFiles files;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = files.path("rewrite.ini");
        put(path, row.before);
        const IniFile ini(path);
        ASSERT_TRUE(ini.writeString(row.section, row.key, row.value));
        EXPECT_EQ(contents(path), row.after);
        // The object that wrote must also see the new value. In the row with two [Paths] sections
        // this gives /r/, the first section's value, not /second/.
        EXPECT_EQ(ini.readString(row.section, row.key, "default"), row.value);
    }
}

// One file gathers the irregular forms, and each lookup below depends on one or two of them being
// read correctly.
TEST(IniFile, ReadsTheFormatsVariants) {
    TestFiles files;
    const std::string path = files.path("variants.ini");
    // The text starts with a UTF-8 byte order mark and ends without a line end. "[ Paths ]" must
    // lose its inner blanks to match "Paths", and the commented RomDir must be passed over so that
    // the later "rOmDiR" line is found.
    put(path,
        "\xEF\xBB\xBFjunk line without equals\r\n"
        "Orphan=before any section\r\n"
        "[ Paths ]\r\n"
        "; RomDir=/commented/\r\n"
        "\r\n"
        "rOmDiR =  /crlf dir/  \r\n"
        "Quoted=\"/quoted/\"\r\n"
        "\tTabbed\t=\t/tab dir/\t\r\n"
        "[Paths2]\r\n"
        "RomDir=/other/");
    const IniFile ini(path);
    // Blanks and tabs around key and value are dropped, and so are the quotes around /quoted/.
    // "paths2" must not match [Paths], so names compare whole. Orphan stands before the first
    // header and is found neither under Paths nor under an empty section name.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"Paths", "RomDir", "/crlf dir/"}, {"PATHS", "romdir", "/crlf dir/"},
        {"Paths", "Quoted", "/quoted/"},   {"paths2", "ROMDIR", "/other/"},
        {"Paths", "Orphan", "default"},    {"", "Orphan", "default"},
        {"Paths", "Tabbed", "/tab dir/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        EXPECT_EQ(ini.readString(row.section, row.key, "default"), row.value);
    }
}

TEST(IniFile, UnwritableOrUnstorableWritesFailAndChangeNothing) {
    TestFiles files;
    const std::string plain = files.path("plain-file");
    put(plain, "not a directory\n");
    // Below a regular file nothing can be created, not even by root.
    EXPECT_FALSE(IniFile(plain + "/Pelko64.ini").writeString("Paths", "RomDir", "/r/"));
    // Here a directory would have to be created below the regular file first, so it is that step
    // which fails.
    EXPECT_FALSE(IniFile(plain + "/sub/Pelko64.ini").writeString("Paths", "RomDir", "/r/"));
    EXPECT_EQ(contents(plain), "not a directory\n");
    // A directory in the file's place is not replaced.
    const std::string dir = files.path("a-directory");
    std::filesystem::create_directory(dir);
    EXPECT_FALSE(IniFile(dir).writeString("Paths", "RomDir", "/r/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir));

    // Values and names that the line format cannot hold.
    const std::string path = files.path("Pelko64.ini");
    const std::string before = "[Paths]\nRomDir=/old/\n";
    put(path, before);
    const IniFile ini(path);
    // Each row would change the meaning of the file if it were written as it is. "/a\nInjected=1"
    // would add a second key line, "Rom=Dir" would read back as key Rom with the value "Dir=/r/",
    // "Pa]ths" would close the header early, and "[RomDir" would begin a line like a header.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"Paths", "RomDir", "/a\nInjected=1"},
        {"Paths", "RomDir", "/a\r/"},
        {"Pa]ths", "RomDir", "/r/"},
        {"Paths", "Rom=Dir", "/r/"},
        {"", "RomDir", "/r/"},
        {"Paths", " ", "/r/"},
        {"Paths\n[Evil", "RomDir", "/r/"},
        {"Paths", "[RomDir", "/r/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_FALSE(ini.writeString(row.section, row.key, row.value));
        // The file is put once, before the loop, so this check also ensures that the next row
        // starts from the same text.
        EXPECT_EQ(contents(path), before);
    }
}

TEST(IniFile, ReadOnlyDirectoryWritesTheFileInPlaceOrFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TestFiles files;
    const std::string dir = files.path("closed");
    std::filesystem::create_directory(dir);
    // The directory and the file in it must exist before the chmod below, which forbids new
    // entries.
    const std::string path = dir + "/Pelko64.ini";
    const std::string missing = dir + "/Missing.ini";
    put(path, "[Paths]\nRomDir=/old/\n");
    // Mode 0555 allows listing and entering the directory but not adding, renaming or removing
    // entries. A write by way of a temporary file beside the target is therefore impossible.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    // No new file in the directory; the existing writable one is rewritten where it is.
    EXPECT_FALSE(IniFile(missing).writeString("Paths", "RomDir", "/r/"));
    EXPECT_TRUE(IniFile(path).writeString("Paths", "RomDir", "/new/"));
    EXPECT_EQ(contents(path), "[Paths]\nRomDir=/new/\n");
    // With the file read-only as well, neither way of writing is left, and the earlier value /new/
    // must survive the failed attempt.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(IniFile(path).writeString("Paths", "RomDir", "/newer/"));
    EXPECT_EQ(contents(path), "[Paths]\nRomDir=/new/\n");
    ::chmod(dir.c_str(), 0755);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(IniFile, RewriteKeepsTheFilesPermissions) {
    TestFiles files;
    const std::string path = files.path("Pelko64.ini");
    put(path, "[Paths]\n");
    // Mode 0640 differs from the 0644 that a newly created file gets under the common umask 022,
    // so a rewrite that swaps in a new file without copying the mode is noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(IniFile(path).writeString("Paths", "RomDir", "/r/"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100640
    // & 07777 is 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Settings, FileBesideTheExecutableInItsWritableBuildTree) {
    TestFiles files;
    const std::string exeDir = files.path("bin");
    std::filesystem::create_directory(exeDir);
    // An empty CMakeCache.txt is enough to mark the directory as a build tree; the next test
    // leaves it out and gets the other answer.
    put(exeDir + "/CMakeCache.txt", "");
    const std::string config = files.path("config");
    // A usable configuration directory is offered as well, so the result shows that the build tree
    // goes first.
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    EXPECT_EQ(settingsFilePath(exeDir), exeDir + "/Pelko64.ini");
    // A trailing separator must not end up doubled in the path.
    EXPECT_EQ(settingsFilePath(exeDir + "/"), exeDir + "/Pelko64.ini");
}

TEST(Settings, InstalledProgramUsesTheConfigDirectoryEvenWhereItCouldWrite) {
    // /usr/bin as root sees it: a writable directory, even with a settings file in it, but no
    // build tree; the program's directory gets no file.
    TestFiles files;
    const std::string exeDir = files.path("usr-bin");
    std::filesystem::create_directory(exeDir);
    const std::string config = files.path("config");
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    EXPECT_EQ(settingsFilePath(exeDir), config + "/Pelko64/Pelko64.ini");
    // A settings file already beside the program does not change the choice either.
    put(exeDir + "/Pelko64.ini", "[Paths]\nRomDir=/old/\n");
    EXPECT_EQ(settingsFilePath(exeDir), config + "/Pelko64/Pelko64.ini");
}

TEST(Settings, FallsBackToTheUsersConfigDirectory) {
    TestFiles files;
    const std::string plain = files.path("plain-file");
    put(plain, "x");
    const std::string home = files.path("home");
    const std::string config = files.path("config");
    // HOME points into the test's own files, so the rows that fall back to it never depend on the
    // user's real home.
    ScopedEnv homeEnv("HOME", home);
    // An unset, empty or relative XDG_CONFIG_HOME leads to HOME/.config; an absolute one is used
    // directly. The directories named here are not created, as the path is chosen without them.
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        std::string expected;
    } rows[] = {
        {"XDG_CONFIG_HOME set", config, config + "/Pelko64/Pelko64.ini"},
        {"XDG_CONFIG_HOME unset", std::nullopt, home + "/.config/Pelko64/Pelko64.ini"},
        {"XDG_CONFIG_HOME empty", "", home + "/.config/Pelko64/Pelko64.ini"},
        {"XDG_CONFIG_HOME relative", "rel/config", home + "/.config/Pelko64/Pelko64.ini"},
    };
    // An executable directory that cannot be written (one below a regular file), a file path in
    // its place, and no executable directory at all.
    for (const std::string& exeDir : {plain + "/bin", plain, std::string()}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(exeDir);
            // Lives for one row only, so the previous value is back before the next row sets its
            // own.
            ScopedEnv xdg("XDG_CONFIG_HOME", row.xdg);
            EXPECT_EQ(settingsFilePath(exeDir), row.expected);
        }
    }

    // The first write creates the fallback's directory; reading then finds the value there.
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    const std::string path = settingsFilePath(plain + "/bin");
    ASSERT_TRUE(IniFile(path).writeString("Paths", "RomDir", "/roms/"));
    // The path is worked out again for the reading, as a later start of the program would do, and
    // must come out the same.
    EXPECT_EQ(IniFile(settingsFilePath(plain + "/bin")).readString("Paths", "RomDir", ""),
              "/roms/");
}

TEST(Settings, NowhereToWriteIsNoFailure) {
    TestFiles files;
    const std::string plain = files.path("plain-file");
    put(plain, "x");
    ScopedEnv xdg("XDG_CONFIG_HOME", plain + "/config");
    // Both candidates lie below a regular file. A path still comes back, and the failure shows
    // only as a false from the write and the default from the read.
    const IniFile ini(settingsFilePath(plain + "/bin"));
    EXPECT_FALSE(ini.writeString("Paths", "RomDir", "/roms/"));
    EXPECT_EQ(ini.readString("Paths", "RomDir", ""), "");
}

TEST(Settings, DirectoryWithSeparator) {
    // The result is the text up to and including the last '/', or "" when there is none. These
    // paths need not exist, and a path that already ends in '/' comes back whole.
    const struct {
        const char* file;
        const char* dir;
    } rows[] = {
        {"/home/user/roms/game.z64", "/home/user/roms/"}, {"/game.z64", "/"},
        {"relative/dir/game.v64", "relative/dir/"},       {"game.z64", ""},
        {"/home/user/roms/", "/home/user/roms/"},         {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(directoryWithSeparator(row.file), row.dir);
    }
}

TEST(Settings, ExecutableDirectoryHoldsThisProgram) {
    const std::string dir = executableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    // Unlike directoryWithSeparator, this result has no final '/', so whoever builds a path from
    // it adds one, as the next check does.
    EXPECT_NE(dir.back(), '/');
    // Ties the directory to the running test binary; renaming that binary means changing this name
    // too.
    EXPECT_TRUE(std::filesystem::exists(dir + "/pelko64-unit-tests"));
}
}  // namespace
