#include "utils/file_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "base/memory_budget.h"
#include "base/os_error.h"
#include "utils/line_reader.h"

namespace quendix {

namespace {

// Bytes read between two polls of the cancel check.
constexpr std::uint64_t kBytesPerCancelPoll = std::uint64_t{8} << 20;
// What one byte of a line can cost once the line is split and its fields
// parsed: a field view of 16 bytes and a value of 8 for every two bytes
// ("1 1 1 ..."), and the byte itself. A line that could not be held that
// way (an endless one from /dev/zero included) ends the read with
// std::bad_alloc long before it fills the memory.
constexpr std::size_t kLineBytesPerByte = 16;
// How far a chunk reads on at a time to find the end of its last line: as
// far as the chunk is long, within these bounds.
constexpr std::size_t kMinTailRead = 64;
constexpr std::size_t kMaxTailRead = std::size_t{64} << 10;

// Reads up to n bytes at `offset`, fewer only at the end of the file; the
// count, or -1 with errno set. Helper threads never take signals, so an
// interrupted read is simply tried again.
ssize_t read_at(int fd, char* out, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

Outcome<InputFile> InputFile::open(const std::string& path, const CancelCheck& cancel) {
    if (path.find('\0') != std::string::npos) {
        return ErrorText{"file name contained an unexpected NUL byte"};
    }
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
        cancel.poll_after_signal();
    }
    if (fd < 0) return ErrorText{os_error_text(errno), {}, errno};
    struct stat info {};
    std::uint64_t regular_size = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        regular_size = static_cast<std::uint64_t>(info.st_size);
    }
    return InputFile(fd, regular_size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), regular_size_(other.regular_size_) {}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ChunkBuffer::reserve(std::size_t size, std::size_t keep) {
    if (size <= capacity_) return;
    const std::size_t capacity = std::max(size, 2 * capacity_);
    // Zeroed, so that the padding past any stretch holds defined bytes.
    std::unique_ptr<char[]> grown(new char[capacity + LineReader::kLinePadding]());
    if (keep != 0) std::memcpy(grown.get(), data_.get(), keep);
    data_ = std::move(grown);
    capacity_ = capacity;
}

StreamChunks::StreamChunks(const InputFile& file, std::size_t read_size, const CancelCheck& cancel)
    : fd_(file.fd()), read_size_(read_size), cancel_(cancel) {}

StreamChunks::Step StreamChunks::next(std::string_view& text) {
    if (handed_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + handed_, used_ - handed_);
        used_ -= handed_;
        handed_ = 0;
    }
    for (;;) {
        if (at_eof_) {
            if (used_ == 0) return Step::end;
            // The last line, without a line feed.
            handed_ = used_;
            text = std::string_view(buffer_.data(), used_);
            return Step::chunk;
        }
        if (buffer_.capacity() - used_ < read_size_ / 2 || buffer_.capacity() == used_) {
            // The buffer holds the start of a line longer than a read.
            if (used_ != 0) ensure_allocatable(used_, kLineBytesPerByte);
            buffer_.reserve(used_ + read_size_, used_);
        }
        char* fresh = buffer_.data() + used_;
        ssize_t got;
        for (;;) {
            got = ::read(fd_, fresh, buffer_.capacity() - used_);
            if (got >= 0 || errno != EINTR) break;
            cancel_.poll_after_signal();
        }
        if (got < 0) {
            error_code_ = errno;
            error_ = os_error_text(error_code_);
            return Step::failed;
        }
        if (got == 0) {
            at_eof_ = true;
            continue;
        }
        unpolled_bytes_ += static_cast<std::uint64_t>(got);
        if (unpolled_bytes_ >= kBytesPerCancelPoll) {
            unpolled_bytes_ = 0;
            cancel_.poll();
        }
        used_ += static_cast<std::size_t>(got);
        const auto* feed = static_cast<const char*>(::memrchr(fresh, '\n', static_cast<std::size_t>(got)));
        if (feed != nullptr) {
            handed_ = static_cast<std::size_t>(feed - buffer_.data()) + 1;
            text = std::string_view(buffer_.data(), handed_);
            return Step::chunk;
        }
    }
}

FileChunks::FileChunks(const InputFile& file, std::size_t chunk_bytes)
    : fd_(file.fd()),
      size_(file.regular_size()),
      chunk_bytes_(chunk_bytes),
      count_(static_cast<std::size_t>(std::max<std::uint64_t>(1, (size_ + chunk_bytes - 1) / chunk_bytes))) {}

bool FileChunks::read(std::size_t k, ChunkBuffer& buffer, std::string_view& text, std::string& error,
                      int& code) const {
    const std::uint64_t start = static_cast<std::uint64_t>(k) * chunk_bytes_;
    const bool last = k + 1 == count_;
    const std::uint64_t stop = last ? std::numeric_limits<std::uint64_t>::max() : start + chunk_bytes_;
    // One byte before the chunk tells whether a line starts at its first.
    const std::uint64_t from = k == 0 ? 0 : start - 1;
    std::size_t used = 0;
    bool at_eof = false;
    const auto read_more = [&](std::size_t want) {
        buffer.reserve(used + want, used);
        const ssize_t got = read_at(fd_, buffer.data() + used, want, from + used);
        if (got < 0) {
            code = errno;
            error = os_error_text(code);
            return false;
        }
        used += static_cast<std::size_t>(got);
        at_eof = static_cast<std::size_t>(got) < want;
        return true;
    };
    text = {};
    const std::uint64_t first_stop = last ? std::max(size_, from + 1) : stop;
    if (!read_more(static_cast<std::size_t>(first_stop - from))) return false;

    std::size_t begin = 0;
    if (k != 0) {
        const auto* feed = static_cast<const char*>(std::memchr(buffer.data(), '\n', used));
        // No line starts within the chunk: a longer one runs across it.
        if (feed == nullptr) return true;
        begin = static_cast<std::size_t>(feed - buffer.data()) + 1;
        if (from + begin >= stop) return true;
    }
    // The last line goes on to its line feed, or to the end of the file.
    std::size_t end = used;
    if (used == 0 || buffer.data()[used - 1] != '\n') {
        while (!at_eof) {
            const std::size_t before = used;
            ensure_allocatable(used - begin, kLineBytesPerByte);
            if (!read_more(std::clamp(chunk_bytes_, kMinTailRead, kMaxTailRead))) return false;
            const auto* feed =
                static_cast<const char*>(std::memchr(buffer.data() + before, '\n', used - before));
            if (feed != nullptr && !last) {
                used = static_cast<std::size_t>(feed - buffer.data()) + 1;
                break;
            }
        }
        end = used;
    }
    text = std::string_view(buffer.data() + begin, end - begin);
    return true;
}

}  // namespace quendix
