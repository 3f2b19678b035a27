// Settings: the settings file's location.
#include "platform/Settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
// Picks the path of the settings file from the environment and the file system, without creating
// anything. settingsFilePath() takes the place beside the program only in a build tree where it
// can write, and otherwise builds on configHome(). An empty directory, which executableDirectory()
// returns on failure, leads straight to the per-user path.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The base directory for per-user configuration files.
std::string configHome() {
    std::string base = environment("XDG_CONFIG_HOME");
    if (!base.empty() && base.front() == '/') return base;
    std::string home = environment("HOME");
    if (home.empty()) {
        // With HOME unset or empty the password database supplies the directory; if that gives
        // none either, the result is "/.config".
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) home = user->pw_dir;
    }
    return home + "/.config";
}
}  // namespace

std::string executableDirectory() {
    try {
        std::vector<char> buffer(4096);
        for (;;) {
            const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return "";
            // readlink cuts a long path silently and adds no terminator, so a result that fills
            // all 4096 bytes may be incomplete and is read again with 8192.
            if (static_cast<std::size_t>(n) < buffer.size()) {
                const std::string exe(buffer.data(), static_cast<std::size_t>(n));
                const std::size_t slash = exe.rfind('/');
                if (slash == std::string::npos) return "";
                return slash == 0 ? "/" : exe.substr(0, slash);
            }
            buffer.resize(buffer.size() * 2);
        }
    } catch (...) {
        return "";
    }
}

std::string settingsFilePath(const std::string& executableDir) {
    if (!executableDir.empty()) {
        const std::string prefix = executableDir + (executableDir.back() == '/' ? "" : "/");
        const std::string besideProgram = prefix + kSettingsFileName;
        const bool buildTree = ::access((prefix + kBuildTreeMark).c_str(), F_OK) == 0;
        struct stat dir {};
        const bool dirWritable = ::stat(executableDir.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) &&
                                 ::access(executableDir.c_str(), W_OK | X_OK) == 0;
        // A writable file in a read-only directory is enough, because IniFile rewrites it in place
        // when it cannot create its temporary file.
        if (buildTree && (dirWritable || ::access(besideProgram.c_str(), W_OK) == 0)) {
            return besideProgram;
        }
    }
    return configHome() + "/Pelko64/" + kSettingsFileName;
}

std::string directoryWithSeparator(const std::string& filePath) {
    const std::size_t slash = filePath.rfind('/');
    return slash == std::string::npos ? "" : filePath.substr(0, slash + 1);
}
