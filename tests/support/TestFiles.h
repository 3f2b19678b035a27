// TestFiles: real files on disk for a test, in a directory of the test's own that is removed
// when the helper goes out of scope.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TestFiles {
  public:
    TestFiles() = default;
    TestFiles(const TestFiles&) = delete;
    TestFiles& operator=(const TestFiles&) = delete;
    ~TestFiles() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A file name inside the directory, created on first use. The process id keeps runs of the
    // same test in other build trees apart.
    std::string path(const std::string& name) {
        if (dir_.empty()) {
            const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
            dir_ = ::testing::TempDir() + "pelko64-" + std::to_string(::getpid()) + "-" +
                   t->test_suite_name() + "-" + t->name();
            std::filesystem::create_directories(dir_);
        }
        return dir_ + "/" + name;
    }

    // Writes the bytes to a file of that name and returns its path.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string p = path(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << p;
        return p;
    }

  private:
    std::string dir_;
};
