// Scratch files for the file-format tests: one fresh directory per test,
// removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quendix::testing {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quendix-test-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so dir_ can take the real name only after
        // this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing out of the teardown.
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    // Writes `bytes` exactly (no newline translation) and returns the path.
    std::string write(std::string_view bytes, std::string_view name = "input.txt") const {
        const std::string file = path(name);
        // A second write under the same name replaces the first; the stream's destructor flushes
        // and closes the file before the caller gets the path.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    static std::string read(const std::string& file) {
        // A file that cannot be opened comes back as an empty string, just like an empty file.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
};

}  // namespace quendix::testing
