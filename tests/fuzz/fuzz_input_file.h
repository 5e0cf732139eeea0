// The readers take a path, so each fuzz input is written to a file of this
// process's own (in /dev/shm when it exists, to spare the disk) and read
// back from there.
#pragma once

#include <new>

#include "utils/internal_error.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quendix::fuzz {

class InputFile {
public:
    explicit InputFile(const char* target) {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = std::string(dir) + "/quendix-fuzz-" + target + "-" + std::to_string(::getpid());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { std::remove(path_.c_str()); }

    // Replaces the file's content with the input's bytes and returns its path.
    const std::string& write(const std::uint8_t* data, std::size_t size) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) std::abort();
        if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
        if (std::fclose(file) != 0) std::abort();
        return path_;
    }

private:
    std::string path_;
};

// A broken invariant of a successful read: a finding, like a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Reads one input as a file with `read`, checks a record with `check`.
// An error text, InternalError and std::bad_alloc are expected outcomes.
template <class Read, class Check>
void read_and_check(InputFile& file, const std::uint8_t* data, std::size_t size, Read read, Check check) {
    try {
        auto outcome = read(file.write(data, size));
        if (outcome.ok()) {
            check(outcome.value());
        } else if (outcome.error().empty()) {
            fail("empty error text");
        }
    } catch (const InternalError&) {
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace quendix::fuzz
