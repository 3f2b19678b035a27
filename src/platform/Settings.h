// Settings: where the settings file lives and the values the program keeps in it.
#pragma once

#include <string>

// The settings file's name.
inline constexpr const char* kSettingsFileName = "Pelko64.ini";

// The directory of the running executable (from /proc/self/exe), without a final "/"; empty when
// it cannot be read.
std::string executableDirectory();

// The file CMake writes at the top of a build tree; beside it the program runs from its build.
inline constexpr const char* kBuildTreeMark = "CMakeCache.txt";

// The settings file for reading and writing alike. A program run from its build tree (its
// directory `executableDir` holds CMakeCache.txt) keeps "Pelko64.ini" beside itself when that
// directory is writable or the file there is. Any other program (an installed one in /usr/bin,
// whoever runs it) uses "$XDG_CONFIG_HOME/Pelko64/Pelko64.ini", with "$HOME/.config" when
// XDG_CONFIG_HOME is unset, empty or not absolute; that directory is created by the first write.
std::string settingsFilePath(const std::string& executableDir);

// The directory part of a file path with its final "/" ("" for a bare file name): the value kept
// as "Paths"/"RomDir".
std::string directoryWithSeparator(const std::string& filePath);
