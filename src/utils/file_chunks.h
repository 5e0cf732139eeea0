// A file read as a sequence of chunks: stretches of whole lines, each
// followed by LineReader::kLinePadding readable bytes. A stream (a pipe, a
// device, a small file) is read front to back on one thread; a large
// regular file is cut at fixed offsets, so that any thread can read any
// chunk on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/outcome.h"

namespace quendix {

// An open file, closed on destruction.
class InputFile {
public:
    // Opens `path` for reading; the error text when that fails. `cancel` is
    // polled whenever opening is interrupted by a signal (opening a FIFO
    // without a writer blocks for ever).
    static Outcome<InputFile> open(const std::string& path, const CancelCheck& cancel);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    int fd() const { return fd_; }
    // The file's size in bytes when it is a regular file, else 0.
    std::uint64_t regular_size() const { return regular_size_; }

private:
    InputFile(int fd, std::uint64_t regular_size) : fd_(fd), regular_size_(regular_size) {}
    int fd_;
    std::uint64_t regular_size_;
};

// A growable byte buffer whose every stretch is followed by the padding the
// line reader needs.
class ChunkBuffer {
public:
    char* data() { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    // Makes room for `size` bytes (plus padding), keeping the first `keep`.
    void reserve(std::size_t size, std::size_t keep);

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// A file read front to back in chunks.
class StreamChunks {
public:
    enum class Step { chunk, end, failed };

    // `cancel` is polled whenever a read is interrupted by a signal (a FIFO
    // without data blocks for ever) and every few megabytes read, and
    // throws Cancelled when it says stop.
    StreamChunks(const InputFile& file, std::size_t read_size, const CancelCheck& cancel);

    // The next chunk: as many whole lines as the last read completed. The
    // lines before a read failure come first; the failure (error()) after.
    // A line that could not be split and parsed within the machine's memory
    // (an endless one from /dev/zero included) throws std::bad_alloc.
    Step next(std::string_view& text);
    const std::string& error() const { return error_; }
    int error_code() const { return error_code_; }

private:
    int fd_;
    std::size_t read_size_;
    CancelCheck cancel_;
    std::uint64_t unpolled_bytes_ = 0;
    ChunkBuffer buffer_;
    // buffer_[0, used_) holds read bytes; the first handed_ were handed out.
    std::size_t used_ = 0;
    std::size_t handed_ = 0;
    bool at_eof_ = false;
    std::string error_;
    int error_code_ = 0;
};

// A regular file cut every `chunk_bytes` bytes. Chunk k holds the lines
// that start in [k * chunk_bytes, (k + 1) * chunk_bytes), the last chunk
// every line from there to the end of the file, however long.
class FileChunks {
public:
    FileChunks(const InputFile& file, std::size_t chunk_bytes);

    std::size_t count() const { return count_; }

    // Reads chunk k into `buffer` and sets `text` to its lines; false on a
    // read failure, with `error` and its errno `code` set. Safe to call
    // from several threads, each with its own buffer.
    bool read(std::size_t k, ChunkBuffer& buffer, std::string_view& text, std::string& error,
              int& code) const;

private:
    int fd_;
    std::uint64_t size_;
    std::size_t chunk_bytes_;
    std::size_t count_;
};

}  // namespace quendix
