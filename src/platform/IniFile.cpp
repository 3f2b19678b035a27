// IniFile: reading and rewriting private-profile files.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {
// One line of the file: its text without the line break, and the break as it was ("\n", "\r\n",
// or "" for a last line without one).
struct Line {
    std::string text;
    std::string ending;
};

enum class Kind { other, section, entry };

struct Parsed {
    Kind kind = Kind::other;
    std::string_view name;   // section name or key
    std::string_view value;  // entry value
};

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Parsed parse(const std::string& text) {
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == ';') return {};
    if (t.front() == '[') {
        std::string_view name = t.substr(1);
        name = name.substr(0, name.find(']'));
        return {Kind::section, trim(name), {}};
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return {};
    std::string_view value = trim(t.substr(eq + 1));
    // A value in matching quotes is given without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return {Kind::entry, trim(t.substr(0, eq)), value};
}

// The whole file; an empty string for a missing one, nothing when it exists but cannot be read.
std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string{};
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::vector<Line> splitLines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        const std::size_t end = nl == std::string::npos ? bytes.size() : nl;
        Line line{bytes.substr(start, end - start), nl == std::string::npos ? "" : "\n"};
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.ending.insert(0, "\r");
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Replaces the file at `path` by `bytes`: written to a new file beside it, then renamed over it,
// so that a crash leaves either the old or the new file. When the directory does not let us
// create the new file but the file itself may be written, it is rewritten in place instead.
bool replaceFile(const std::string& path, const std::string& bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = path;
    // A symbolic link keeps pointing at the file it names; that file is the one replaced.
    if (fs::is_symlink(target, ec)) {
        target = fs::canonical(target, ec);
        if (ec) return false;
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::create_directories(dir, ec);
    if (ec) return false;

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    static std::atomic<unsigned> serial{0};
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = (dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                       std::to_string(serial++) + ".tmp"))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (!exists || !S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0) {
            return false;
        }
        const int in = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (in < 0) return false;
        const bool ok = writeAll(in, bytes);
        return ::close(in) == 0 && ok;
    }
    // The new file keeps the permissions of the one it replaces.
    bool ok = (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) && writeAll(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool storable(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }
}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    try {
        const std::optional<std::string> bytes = readFile(path_);
        if (!bytes) return defaultValue;
        bool inSection = false;
        for (const Line& line : splitLines(*bytes)) {
            const Parsed p = parse(line.text);
            if (p.kind == Kind::section) {
                inSection = sameName(p.name, trim(section));
            } else if (p.kind == Kind::entry && inSection && sameName(p.name, trim(key))) {
                return std::string(p.value);
            }
        }
        return defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

bool IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) const {
    try {
        const std::string_view sectionName = trim(section);
        const std::string_view keyName = trim(key);
        if (sectionName.empty() || keyName.empty() || !storable(section) || !storable(key) ||
            !storable(value) || sectionName.find(']') != std::string_view::npos ||
            keyName.find('=') != std::string_view::npos || keyName.front() == '[' ||
            keyName.front() == ';') {
            return false;
        }
        const std::optional<std::string> bytes = readFile(path_);
        if (!bytes) return false;  // an unreadable file is not overwritten blindly
        std::vector<Line> lines = splitLines(*bytes);

        // New lines take the line break the file already uses.
        std::string newline = "\n";
        for (const Line& line : lines) {
            if (!line.ending.empty()) {
                newline = line.ending;
                break;
            }
        }
        const std::string entry = std::string(keyName) + "=" + value;

        // The first section of that name; its entry of that key, or its last non-blank line.
        std::optional<std::size_t> sectionLine, keyLine, lastLine;
        for (std::size_t i = 0; i < lines.size() && !keyLine; ++i) {
            const Parsed p = parse(lines[i].text);
            if (p.kind == Kind::section) {
                if (sectionLine) break;
                if (sameName(p.name, sectionName)) sectionLine = lastLine = i;
            } else if (sectionLine) {
                if (p.kind == Kind::entry && sameName(p.name, keyName)) keyLine = i;
                if (!trim(lines[i].text).empty()) lastLine = i;
            }
        }

        if (keyLine) {
            lines[*keyLine].text = entry;
        } else {
            std::size_t at = lines.size();
            if (lastLine) {
                at = *lastLine + 1;
            } else {
                lines.push_back({"[" + std::string(sectionName) + "]", ""});
                at = lines.size();
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {entry, ""});
        }
        // Every line ends with a line break, a last one that had none included.
        std::string out;
        for (Line& line : lines) {
            if (line.ending.empty()) line.ending = newline;
            out += line.text;
            out += line.ending;
        }
        return replaceFile(path_, out);
    } catch (...) {
        return false;
    }
}
