// A survey of a text instance file's lines: what kinds of lines it holds,
// how many fields its node and arc lines carry, and which arc lines have a
// lower bound above the upper one. It reads the file once, in blocks, and
// classifies lines by the readers' own rules (white space and line kinds
// from utils/line_reader.h: trimmed at Unicode white space, "c" first means
// comment, a one-byte first field names the kind), so what it reports is
// what the lenient readers skip or accept without a word.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "base/cancel.h"
#include "chunked/chunk_plan.h"

namespace quendix::companion {

// How many lines of one kind, and the 1-based number of the first.
struct LineTally {
    std::uint64_t count = 0;
    std::uint64_t first_line = 0;

    void add(std::uint64_t line) {
        if (count++ == 0) first_line = line;
    }
};

// Lines by their number of fields. Past kMaxFieldCounts distinct counts the
// rest are gathered under kOtherFieldCounts.
using FieldCounts = std::map<std::uint64_t, LineTally>;
inline constexpr std::size_t kMaxFieldCounts = 64;
inline constexpr std::uint64_t kOtherFieldCounts = UINT64_MAX;

struct LineSurvey {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    LineTally comment, blank, problem, node, arc;
    // A one-byte first field that is no line kind ("x 1 2", "A 1 2 0 5 1").
    LineTally other_letter;
    // A first field longer than one byte ("arc 1 2 0 5 1", "p2 min 3 3").
    LineTally word;
    // Node and arc lines read before the last problem line (under another,
    // or no, header).
    LineTally node_before_problem, arc_before_problem;
    std::uint64_t last_problem_line = 0;
    std::uint64_t last_problem_fields = 0;
    FieldCounts node_fields, arc_fields;
    // Arc lines whose fields 3 and 4 are integers with low > up, or up < 0.
    LineTally low_above_up, negative_up;
};

struct SurveyError {
    int error_number;  // errno of the failed open or read
};

// The instructions the survey's loop over whole ASCII lines uses: the best
// the processor has, or at most the ones named (every road gives the same
// result; tests take each).
enum class SurveyRoad { best, baseline, popcount, avx2 };

// Surveys the file at `path`; `cancel` is polled between blocks. A large
// regular file is cut into chunks of whole lines (chunk_plan.h) surveyed on
// every core and joined in file order, with the same result as one pass.
std::variant<LineSurvey, SurveyError> survey_file(const std::string& path, const CancelCheck& cancel,
                                                  const ChunkPlan& plan = {},
                                                  SurveyRoad road = SurveyRoad::best);

// Surveys bytes held in memory (the last line needs no line feed).
LineSurvey survey_bytes(const char* data, std::size_t size, SurveyRoad road = SurveyRoad::best);

}  // namespace quendix::companion
