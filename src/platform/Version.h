// Version: what both programs print for --version, as GNU programs do.
#pragma once

#include <string>

namespace version {
// The release: the project's VERSION in CMakeLists.txt, which the package carries (the
// --version tests compare the two).
inline constexpr const char* kNumber = "0.1";

// "PROGRAM (Pelko64) 0.1" on the first line, then the copyright and the warranty lines.
inline std::string text(const char* program) {
    return std::string(program) + " (Pelko64) " + kNumber +
           "\n"
           "Copyright (C) 2026 the Pelko64 team.\n"
           "Free software, made from scratch. There is NO WARRANTY, to the extent permitted by "
           "law.\n";
}
}  // namespace version
