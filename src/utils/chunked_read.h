// The loop both file readers share: a file is cut into chunks of whole
// lines (file_chunks.h), each chunk's lines are split (line_reader.h) and
// handed to a per-chunk builder, and the chunks are joined in file order.
// A large regular file is read by all cores; anything else by the calling
// thread alone. Both ways give the same record, and on bad input the same
// failure: that of the first bad line in file order.
//
// A format supplies an Assembler type with
//   Assembler(std::uint64_t size_hint, unsigned threads);
//   using Chunk = ...;  Chunk(Assembler&); void reset();
//       FieldError add_problem / add_node / add_arc(std::span<const std::string_view> fields);
//       std::size_t failed_field();  the field whose FieldError was returned
//   void commit(Chunk&);   chunks in file order, one at a time
//   void copy(Chunk&);     after the chunk's commit, alongside other copies
//                          and the parsing of later chunks
//   Result finish(unsigned threads);
// and, where the format's arc lines are mostly plain (read_plain_line in
// line_fields.h),
//   static constexpr std::size_t kPlainArcFields;  the fields after the kind
//   void add_plain_arc(const i64 (&values)[kPlainArcFields]);
//       what add_arc does with a plain line of those values
// and, where a chunk's lines are read under what the lines before it said,
//   bool settled(const Chunk&);  at the chunk's commit: whether what the
//                                chunk took as said still holds
// A chunk parsed in parallel may only guess at the state of the lines
// before it; one whose guess turns out wrong is parsed again at its commit,
// when that state is settled.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/outcome.h"
#include "chunked/chunk_plan.h"
#include "chunked/ordered_work.h"
#include "chunked/parallel.h"
#include "utils/field_parsers.h"
#include "utils/file_chunks.h"
#include "utils/line_fields.h"
#include "utils/line_reader.h"

namespace quendix {

// The first failure of a read, in file order: an error value's text or an
// exception thrown while reading a line, and where: the line's 1-based
// number (0: not a line's fault, as when opening or reading fails), its
// kind, and the failing field's index and text where known.
struct ReadFailure {
    std::uint64_t line = 0;
    std::string text;
    std::exception_ptr exception;
    char kind = 0;
    std::size_t field = 0;
    std::string field_text = {};
    int os_error = 0;
    bool while_opening = false;
};

// "<path>:<line>: field 5 ("x7") of an arc line", or as much of it as is
// known.
std::string failure_note(const std::string& path, const ReadFailure& failure);

namespace chunked_read_detail {

// Read size of a stream: a regular file's size when smaller.
std::size_t stream_read_size(const InputFile& file, const ChunkPlan& plan);

template <class Chunk>
FieldError dispatch(Chunk& chunk, char kind, std::span<const std::string_view> fields) {
    switch (kind) {
        case kProblemLine:
            return chunk.add_problem(fields);
        case kNodeLine:
            return chunk.add_node(fields);
        case kArcLine:
            return chunk.add_arc(fields);
        default:
            return FieldError::none;
    }
}

template <class Assembler>
struct Slot {
    using Chunk = typename Assembler::Chunk;

    explicit Slot(Assembler& assembler) : chunk(assembler) {}

    Chunk chunk;
    ChunkBuffer buffer;
    LineReader lines;
    std::uint64_t line_count = 0;
    std::optional<ReadFailure> failure;  // line numbers within the chunk
    std::string_view text;               // the chunk's lines, in `buffer`
    bool has_text = false;               // false when the chunk could not be read

    // Parses the lines of `text`, stopping at the first failure.
    void parse(std::string_view chunk_text) {
        text = chunk_text;
        has_text = true;
        chunk.reset();
        failure.reset();
        lines.start(text.data(), text.size());
        try {
            for (;;) {
                if constexpr (requires { Chunk::kPlainArcFields; }) {
                    i64 values[Chunk::kPlainArcFields];
                    if (read_plain_line(lines, kArcLine, values)) {
                        chunk.add_plain_arc(values);
                        continue;
                    }
                }
                const LineReader::Step step = lines.next();
                if (step == LineReader::Step::end) break;
                if (step == LineReader::Step::failed) {
                    failure = ReadFailure{lines.line_number(), LineReader::kInvalidUtf8, nullptr};
                    break;
                }
                const FieldError error = dispatch(chunk, lines.kind(), lines.fields());
                if (error != FieldError::none) {
                    failure =
                        ReadFailure{lines.line_number(), field_error_text(error), nullptr, lines.kind()};
                    failure->field = chunk.failed_field();
                    if (failure->field < lines.fields().size())
                        failure->field_text = std::string(lines.fields()[failure->field]);
                    break;
                }
            }
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            const bool split = lines.line_number() != 0 && !lines.fields().empty();
            failure =
                ReadFailure{lines.line_number(), {}, std::current_exception(), split ? lines.kind() : '\0'};
        }
        line_count = lines.line_number();
    }
};

// The failure as the reader reports it: an exception with its note, or
// an error value with its note and errno.
template <class Result>
Outcome<Result> fail(const std::string& path, ReadFailure failure) {
    std::string note = failure_note(path, failure);
    if (failure.exception) throw NotedException{failure.exception, std::move(note)};
    return ErrorText{std::move(failure.text), std::move(note), failure.os_error};
}

template <class Assembler>
auto read_serially(const std::string& path, const InputFile& file, const ChunkPlan& plan,
                   const CancelCheck& cancel) -> Outcome<decltype(std::declval<Assembler&>().finish(1u))> {
    using Result = decltype(std::declval<Assembler&>().finish(1u));
    Assembler assembler(file.regular_size(), 1);
    Slot<Assembler> slot(assembler);
    StreamChunks stream(file, stream_read_size(file, plan), cancel);
    std::uint64_t lines_before = 0;
    for (;;) {
        std::string_view text;
        StreamChunks::Step step;
        try {
            step = stream.next(text);
        } catch (const std::bad_alloc&) {
            // A line too long for the memory, the one after those read.
            return fail<Result>(path, {lines_before + 1, {}, std::current_exception()});
        }
        if (step == StreamChunks::Step::end) break;
        if (step == StreamChunks::Step::failed)
            return fail<Result>(path, {0, stream.error(), nullptr, 0, 0, {}, stream.error_code()});
        slot.parse(text);
        if (slot.failure) {
            slot.failure->line += lines_before;
            return fail<Result>(path, std::move(*slot.failure));
        }
        assembler.commit(slot.chunk);
        assembler.copy(slot.chunk);
        lines_before += slot.line_count;
    }
    return assembler.finish(1);
}

// The chunks of a large regular file, read by `threads` threads in the
// way of ordered_work.h: a thread reads and parses a chunk into one of its
// slots, the chunks are committed to the assembler in file order, and a
// thread copies its own chunks into the record after their commit.
template <class Assembler>
std::optional<ReadFailure> read_in_parallel(const InputFile& file, const ChunkPlan& plan, unsigned threads,
                                            Assembler& assembler, const CancelCheck& cancel) {
    using SlotT = Slot<Assembler>;
    const FileChunks chunks(file, plan.chunk_bytes);
    std::optional<ReadFailure> failure;
    std::uint64_t lines_before = 0;
    OrderedWork<SlotT> work(chunks.count(), threads, [&] { return SlotT(assembler); });
    const auto parse = [&](SlotT& slot, std::size_t k) {
        std::string_view text;
        std::string error;
        slot.has_text = false;
        try {
            int code = 0;
            if (!chunks.read(k, slot.buffer, text, error, code)) {
                slot.failure = ReadFailure{0, std::move(error), nullptr, 0, 0, {}, code};
                slot.line_count = 0;
                return;
            }
        } catch (...) {
            // A line too long for the memory, at or after the chunk's first.
            slot.failure = ReadFailure{1, {}, std::current_exception()};
            slot.line_count = 0;
            return;
        }
        slot.parse(text);
    };
    const auto commit = [&](SlotT& slot, std::size_t) {
        if constexpr (requires { assembler.settled(slot.chunk); }) {
            if (slot.has_text && !assembler.settled(slot.chunk)) slot.parse(slot.text);
        }
        if (slot.failure) {
            failure = std::move(slot.failure);
            if (failure->line != 0) failure->line += lines_before;
            return false;
        }
        try {
            assembler.commit(slot.chunk);
        } catch (...) {
            failure = ReadFailure{lines_before + 1, {}, std::current_exception()};
            return false;
        }
        lines_before += slot.line_count;
        return true;
    };
    work.run(cancel, parse, commit, [&](SlotT& slot) { assembler.copy(slot.chunk); });
    return failure;
}

}  // namespace chunked_read_detail

// Reads `path` with an Assembler (see above): its result, or the error
// text of the first open, read, UTF-8 or field error in file order; an
// exception thrown for the first bad line (InternalError, std::bad_alloc)
// is thrown again inside a NotedException. Each carries a note that says
// where (failure_note). `cancel` is polled on the calling thread while the file is
// opened and read, and throws Cancelled when it says stop.
template <class Assembler>
auto read_in_chunks(const std::string& path, const CancelCheck& cancel, const ChunkPlan& plan)
    -> Outcome<decltype(std::declval<Assembler&>().finish(1u))> {
    using namespace chunked_read_detail;
    using Result = decltype(std::declval<Assembler&>().finish(1u));
    Outcome<InputFile> opened = InputFile::open(path, cancel);
    if (!opened.ok()) {
        ErrorText error = opened.error_value();
        error.note = failure_note(path, ReadFailure{0, error.text, nullptr, 0, 0, {}, error.os_error, true});
        return error;
    }
    const InputFile& file = opened.value();
    // Only a regular file can be cut into chunks read apart.
    const unsigned threads = threads_for_bytes(file.regular_size(), plan);
    if (threads <= 1) return read_serially<Assembler>(path, file, plan, cancel);
    Assembler assembler(file.regular_size(), threads);
    std::optional<ReadFailure> failure = read_in_parallel(file, plan, threads, assembler, cancel);
    if (failure) return fail<Result>(path, std::move(*failure));
    return assembler.finish(threads);
}

}  // namespace quendix
