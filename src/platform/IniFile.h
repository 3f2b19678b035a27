// IniFile: the platform's private-profile text format. "[Section]" lines, "key=value" lines below
// them, ";" comments; section and key names compare without regard to ASCII case.
#pragma once

#include <string>

class IniFile {
  public:
    // A file at `path`; it need not exist. Nothing is read until a call asks.
    explicit IniFile(std::string path);

    // The value of `key` in `section` as the file holds it now (surrounding blanks removed), or
    // `defaultValue` when the file, the section or the key is missing or the file cannot be read.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    // Sets `key` in `section` to `value` on disk at once: the file is rewritten whole through a
    // temporary file in its directory and a rename, so it is either the old or the new one. Every
    // other line stays as it was; a missing file and its missing directories are created. Returns
    // false, leaving the file as it was, when it cannot be written or when a name or the value
    // cannot be stored in the format (a line break, "=" in the key, "]" in the section, an empty
    // name).
    bool writeString(const std::string& section, const std::string& key,
                     const std::string& value) const;

    // The file's path.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
