// The readers take a path, so each fuzz input is written to a file of this
// process's own (in /dev/shm when it exists, to spare the disk) and read
// back from there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "../cpp/read_outcome.h"
#include "base/internal_error.h"
#include "utils/chunked_read.h"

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

// What one read gave, as text (read_outcome.h). Anything else escaping is
// a finding, and so is an error value without a text.
template <class Read, class Render>
std::string outcome_of(Read& read, Render& render, const std::string& path, const ChunkPlan& plan) {
    std::string outcome = testing::describe_read(path, plan, read, render);
    if (outcome == testing::kErrorWithoutText) fail("empty error text");
    return outcome;
}

// Reads one input as a file with `read(path, plan)`, checks a record with
// `check`, and reads it again with several threads over chunks of a few
// bytes (the size taken from the input) and with reads of a few bytes: all
// three must give the same outcome. An error text, InternalError and
// std::bad_alloc are expected outcomes.
template <class Read, class Check, class Render>
void read_and_check(InputFile& file, const std::uint8_t* data, std::size_t size, Read read, Check check,
                    Render render) {
    const std::string& path = file.write(data, size);
    try {
        auto outcome = read(path, ChunkPlan{});
        if (outcome.ok()) check(outcome.value());
    } catch (const NotedException&) {
    } catch (const InternalError&) {
    } catch (const std::bad_alloc&) {
    }
    const std::size_t chunk = 1 + (size == 0 ? 0 : data[0] % 23);
    const std::string usual = outcome_of(read, render, path, ChunkPlan{});
    if (outcome_of(read, render, path, ChunkPlan{3, chunk, 0}) != usual)
        fail("threads and chunks change the outcome");
    if (outcome_of(read, render, path, ChunkPlan{1, chunk, ~std::uint64_t{0}}) != usual)
        fail("short reads change the outcome");
}

}  // namespace quendix::fuzz
