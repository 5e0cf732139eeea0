// What the tests of the two file readers share: a fixture that reads bytes
// from a scratch file every way (read_every_way.h) and expects a record or
// an error value, the rows of their tables, and the text of the (tail,
// head) -> positions map that both records' renderings end with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/outcome.h"
#include "chunked/chunk_plan.h"
#include "read_every_way.h"
#include "records/network.h"
#include "temp_files.h"

namespace quendix::testing {

// A table row: a file's bytes and the rendering of what reading it gives.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

// " 1-2=0,2 1-3=3": each pair, ascending, with its arcs' positions.
inline std::string render_pairs(const ArcIndexMap& map) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about the
    // temporaries of " " + std::to_string(...).
    std::string s;
    for (std::size_t i = 0; i < map.size(); ++i) {
        (((s += ' ') += std::to_string(map.pairs[i].tail)) += '-') += std::to_string(map.pairs[i].head);
        char separator = '=';
        for (u64 p : map.row(i)) (s += std::exchange(separator, ',')) += std::to_string(p);
    }
    return s;
}

// `Read`: a reader, Outcome<Record>(path, cancel, plan); `Render`: the
// record as text, std::string(const Record&).
template <class Record, auto Read, auto Render>
class ReaderTest : public TempDirTest {
protected:
    static Outcome<Record> read_with_plan(const std::string& path, const ChunkPlan& plan) {
        return Read(path, CancelCheck{}, plan);
    }

    // Reads `path` every way, expects one answer and returns it as text.
    static std::string read_every_way(const std::string& path) {
        return ::quendix::testing::read_every_way(path, read_with_plan, Render);
    }

    // The same, then the usual read's outcome (an exception it throws
    // leaves here).
    static Outcome<Record> read_each_way(const std::string& path) {
        read_every_way(path);
        return Read(path, CancelCheck{}, ChunkPlan{});
    }

    Record read_ok(std::string_view bytes) const {
        Outcome<Record> result = read_each_way(write(bytes));
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? std::move(result.value()) : Record{};
    }

    std::string read_error(std::string_view bytes) const {
        Outcome<Record> result = read_each_way(write(bytes));
        EXPECT_FALSE(result.ok());
        return result.ok() ? "" : result.error();
    }
};

}  // namespace quendix::testing
