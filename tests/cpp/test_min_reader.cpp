#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/internal_error.h"
#include "cancel_polls.h"
#include "internal_errors.h"
#include "reader_test.h"
#include "utils/arc_grouping.h"
#include "utils/min_reader.h"

namespace quendix {
namespace {

// A compact, complete text form of a record, so that a table row can state
// everything a file must produce in one string.
std::string render(const NetworkRecord& r) {
    std::string s = "counts " + std::to_string(r.num_nodes) + " " + std::to_string(r.num_arcs) + " | nodes";
    for (i64 n : r.nodes) s += " " + std::to_string(n);
    s += " | supplies";
    for (const auto& [node, supply] : r.supplies)
        s += " " + std::to_string(node) + ":" + std::to_string(supply);
    s += " | edges";
    for (const Arc& a : r.edges) {
        s += " " + std::to_string(a.tail) + "-" + std::to_string(a.head) + ":" + std::to_string(a.low) + ":" +
             std::to_string(a.up) + ":" + std::to_string(a.cost) + "#" + std::to_string(a.index);
    }
    // The positions map is derived from the arcs on request, as the
    // arc_indices property does.
    s += " | pairs" + testing::render_pairs(arc_index_map(std::span<const Arc>(r.edges)));
    s += " | parallel " + std::to_string(r.num_parallel_arc_pairs);
    EXPECT_EQ(r.parallel, r.num_parallel_arc_pairs != 0);
    return s;
}

// Every file a test reads is also read every other way (tiny reads, tiny
// chunks on several threads), which must give the same answer.
using MinReader = testing::ReaderTest<NetworkRecord, read_min_file, render>;
using testing::ReadCase;

constexpr const char* kEmpty = "counts 0 0 | nodes | supplies | edges | pairs | parallel 0";

TEST_F(MinReader, WorkedExample) {
    const NetworkRecord r = read_ok(
        "c small example\np min 3 4\nn 1 5\nn 3 -5\na 1 2 0 4 2\na 2 3 0 4 1\na 1 2 0 6 3\na 1 3 0 9 7\n");
    EXPECT_EQ(render(r),
              "counts 3 4 | nodes 1 3 2 | supplies 1:5 3:-5 | edges 1-2:0:4:2#0 2-3:0:4:1#0 1-2:0:6:3#1 "
              "1-3:0:9:7#0 | pairs 1-2=0,2 1-3=3 2-3=1 | parallel 1");
}

TEST_F(MinReader, LineKindsAndLayout) {
    const std::vector<ReadCase> cases = {
        {"empty file", "", kEmpty},
        {"problem line only", "p min 6 8\n", "counts 6 8 | nodes | supplies | edges | pairs | parallel 0"},
        {"second problem line wins", "p min 6 8\np min 2 1\n",
         "counts 2 1 | nodes | supplies | edges | pairs | parallel 0"},
        {"negative node count is stored", "p min -3 4\n",
         "counts -3 4 | nodes | supplies | edges | pairs | parallel 0"},
        {"problem type ignored", "p max 3 2\np sp 3 2\n",
         "counts 3 2 | nodes | supplies | edges | pairs | parallel 0"},
        {"comments", "c\ncomment a 1 2 0 1 1\ncfoo 1 2\n", kEmpty},
        {"unknown and long kinds",
         "x 1 2\n%\narc 1 2 0 5 1\np2 min 3 3\nA 1 2 0 5 1\nN 1 5\nP min 3 4\nC c\n", kEmpty},
        {"extra fields ignored", "a 1 2 0 5 1 extra words\n",
         "counts 0 0 | nodes 1 2 | supplies | edges 1-2:0:5:1#0 | pairs 1-2=0 | parallel 0"},
        {"signs and leading zeros", "a +1 2 0 05 -0\n",
         "counts 0 0 | nodes 1 2 | supplies | edges 1-2:0:5:0#0 | pairs 1-2=0 | parallel 0"},
        {"zero supply is an entry", "n 7 0\n",
         "counts 0 0 | nodes 7 | supplies 7:0 | edges | pairs | parallel 0"},
        {"later supply wins", "n 4 3\na 4 1 0 1 1\nn 4 -2\n",
         "counts 0 0 | nodes 4 1 | supplies 4:-2 | edges 4-1:0:1:1#0 | pairs 4-1=0 | parallel 0"},
        {"supplies ascending", "n 9 1\nn -3 2\nn 10 3\nn 0 4\n",
         "counts 0 0 | nodes 9 -3 10 0 | supplies -3:2 0:4 9:1 10:3 | edges | pairs | parallel 0"},
        {"arcs before the problem line", "a 1 2 0 5 1\np min 2 1\n",
         "counts 2 1 | nodes 1 2 | supplies | edges 1-2:0:5:1#0 | pairs 1-2=0 | parallel 0"},
        {"opposite arcs are not parallel", "a 1 2 0 1 1\na 2 1 0 1 1\n",
         "counts 0 0 | nodes 1 2 | supplies | edges 1-2:0:1:1#0 2-1:0:1:1#0 | pairs 1-2=0 2-1=1 | parallel "
         "0"},
        {"identical arcs stay two arcs", "a 1 2 0 1 1\na 1 2 0 1 1\na 1 2 0 1 1\n",
         "counts 0 0 | nodes 1 2 | supplies | edges 1-2:0:1:1#0 1-2:0:1:1#1 1-2:0:1:1#2 | pairs 1-2=0,1,2 "
         "| parallel 1"},
        {"nodes in order of first appearance, tail first", "a 5 3 0 1 1\nn 3 1\nn 8 -1\na 8 5 0 1 1\n",
         "counts 0 0 | nodes 5 3 8 | supplies 3:1 8:-1 | edges 5-3:0:1:1#0 8-5:0:1:1#0 | pairs 5-3=0 8-5=1 "
         "| parallel 0"},
        {"self loop, odd bounds and extreme values",
         "a 3 3 9 -1 -7\na -9223372036854775808 9223372036854775807 0 0 0\n",
         "counts 0 0 | nodes 3 -9223372036854775808 9223372036854775807 | supplies | edges 3-3:9:-1:-7#0 "
         "-9223372036854775808-9223372036854775807:0:0:0#0 | pairs "
         "-9223372036854775808-9223372036854775807=1 "
         "3-3=0 | parallel 0"},
        {"part of the arc order example", "a 1 2 0 1 1\na 1 3 0 1 1\na 1 2 0 1 1\na 2 3 0 1 1\na 1 2 0 1 1\n",
         "counts 0 0 | nodes 1 2 3 | supplies | edges 1-2:0:1:1#0 1-3:0:1:1#0 1-2:0:1:1#1 2-3:0:1:1#0 "
         "1-2:0:1:1#2 | pairs 1-2=0,2,4 1-3=1 2-3=3 | parallel 1"},
        // Small ids are tracked in a bitmap and the rest in a hash set; an id
        // must be recognised whichever side of the boundary it falls on.
        {"ids on both sides of the bitmap limit",
         "a 67108863 67108864 0 1 1\na 67108864 67108863 0 1 1\na -1 0 0 1 1\nn 67108864 2\nn 0 1\n"
         "a 4611686018427387904 -1 0 1 1\na 67108863 4611686018427387904 0 1 1\n",
         "counts 0 0 | nodes 67108863 67108864 -1 0 4611686018427387904 | supplies 0:1 67108864:2 | edges "
         "67108863-67108864:0:1:1#0 67108864-67108863:0:1:1#0 -1-0:0:1:1#0 4611686018427387904--1:0:1:1#0 "
         "67108863-4611686018427387904:0:1:1#0 | pairs -1-0=2 67108863-67108864=0 "
         "67108863-4611686018427387904=4 "
         "67108864-67108863=1 4611686018427387904--1=3 | parallel 0"},
        {"arc count far beyond the file", "p min 3 9223372036854775807\na 1 2 0 1 1\n",
         "counts 3 9223372036854775807 | nodes 1 2 | supplies | edges 1-2:0:1:1#0 | pairs 1-2=0 | parallel "
         "0"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(read_ok(c.bytes)), c.expected);
    }
}

TEST_F(MinReader, WhiteSpaceAndLineEnds) {
    const std::string arc =
        "counts 0 0 | nodes 1 2 | supplies | edges 1-2:0:5:1#0 | pairs 1-2=0 | parallel 0";
    const std::vector<ReadCase> cases = {
        {"leading blanks", "   a 1 2 0 5 1\n", arc},
        {"tabs", "\ta\t1\t2\t0\t5\t1\t\n", arc},
        {"CRLF", "c x\r\na 1 2 0 5 1\r\n", arc},
        {"no final line feed", "a 1 2 0 5 1", arc},
        {"blank and white lines", "\n   \n\t\r\n\na 1 2 0 5 1\n\n", arc},
        {"vertical tab and form feed", "a\v1\f2 0 5 1\n", arc},
        {"no-break space",
         "a\xC2\xA0"
         "1 2\xC2\xA0\xC2\xA0"
         "0 5 1\xC2\xA0\n",
         arc},
        {"next line",
         "\xC2\x85"
         "a 1 2 0 5 1\n",
         arc},
        {"ogham, en quad, hair space",
         "a\xE1\x9A\x80"
         "1\xE2\x80\x80"
         "2\xE2\x80\x8A"
         "0 5 1\n",
         arc},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "1\xE2\x80\xA9"
         "2 0 5 1\n",
         arc},
        {"narrow, medium and ideographic spaces",
         "\xE3\x80\x80"
         "a\xE2\x80\xAF"
         "1\xE2\x81\x9F"
         "2 0 5 1\n",
         arc},
        {"non-ASCII comment", "c caf\xC3\xA9 \xF0\x9F\x9A\x80\na 1 2 0 5 1\n", arc},
        // A byte-order mark is not white space: it joins the first field.
        {"byte-order mark", "\xEF\xBB\xBFp min 3 4\na 1 2 0 5 1\n", arc},
        {"zero width space is no separator",
         "a\xE2\x80\x8B"
         "1 2 0 5 1\n",
         kEmpty},
        // A lone carriage return does not end a line, so the whole file is
        // one line, split at the carriage returns.
        {"CR only, arc first", "a 1 2 0 5 1\rp min 9 9\r", arc},
        {"CR only, comment first", "c x\ra 1 2 0 5 1\r", kEmpty},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(read_ok(c.bytes)), c.expected);
    }
}

TEST_F(MinReader, ErrorValues) {
    const std::string utf8 = "stream did not contain valid UTF-8";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a 1 2 0 5 1.5\n", "invalid digit found in string"},
        {"a 1 x\n", "invalid digit found in string"},  // parsed before field 4 is looked for
        {"a 1 2 0 5 +\n", "invalid digit found in string"},
        {"n 1 -\n", "invalid digit found in string"},
        {"p min 3 4e2\n", "invalid digit found in string"},
        {"p min 0x3 4\n", "invalid digit found in string"},
        {"a 1 2 0 5 99999999999999999999\n", "number too large to fit in target type"},
        {"n 9223372036854775808 1\n", "number too large to fit in target type"},
        {"n -9223372036854775809 1\n", "number too small to fit in target type"},
        {"a 1 2 0 5 1\na 1 2 0 x 1\n", "invalid digit found in string"},
        {"c caf\xE9\n", utf8},  // Latin-1, even inside a comment
        {"a 1 2 0 5 1\n\xFF\n", utf8},
        {"c \xC0\x80\n", utf8},          // overlong NUL
        {"c \xE0\x80\xAF\n", utf8},      // overlong slash
        {"c \xED\xA0\x80\n", utf8},      // surrogate
        {"c \xF4\x90\x80\x80\n", utf8},  // above U+10FFFF
        {"c \xF5\x80\x80\x80\n", utf8},
        {"c \x80\n", utf8},      // stray continuation
        {"c \xE2\x82\n", utf8},  // cut short by the line end
        {"c \xE2\x82", utf8},    // cut short by the file end
        {"c \xC3\r\n", utf8},
        // The first bad line in file order decides.
        {"a 1 2 0 5 x\nc \xFF\n", "invalid digit found in string"},
        {"c \xFF\na 1 2 0 5 x\n", utf8},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(read_error(bytes), message);
    }
}

TEST_F(MinReader, ShortLinesAndNegativeArcCountThrow) {
    const std::vector<std::tuple<const char*, std::size_t, std::size_t>> cases = {
        {"p", 1, 2}, {"p min", 2, 2}, {"p min 3", 3, 3}, {"n", 1, 1},       {"n 4", 2, 2},
        {"a", 1, 1}, {"a 1", 2, 2},   {"a 1 2", 3, 3},   {"a 1 2 0", 4, 4}, {"a 1 2 0 4", 5, 5},
    };
    for (const auto& [line, len, index] : cases) {
        SCOPED_TRACE(line);
        const std::string file = write(std::string("c x\n") + line + "\n");
        EXPECT_INTERNAL_ERROR(read_each_way(file), "index out of bounds: the len is " + std::to_string(len) +
                                                       " but the index is " + std::to_string(index));
    }
    EXPECT_INTERNAL_ERROR(read_min_file(write("p min 3 -4\n")), "capacity overflow");
    EXPECT_INTERNAL_ERROR(read_min_file(write("p min 3 -9223372036854775808\n")), "capacity overflow");
}

TEST_F(MinReader, OperatingSystemErrors) {
    Outcome<NetworkRecord> missing = read_min_file(path("missing.min"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    Outcome<NetworkRecord> directory = read_min_file(dir_.string());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error(), "Is a directory (os error 21)");

    write("a 1 2 0 5 1\n", "x.min");
    Outcome<NetworkRecord> nul = read_min_file(path("x.min") + std::string(1, '\0') + "tail");
    EXPECT_FALSE(nul.ok());
}

// An arc field of any shape reads as the full integer rules say, whether
// it is short enough for the word-at-a-time path or not: every length from
// 1 to 20 digits, signs, leading zeros, and a bad byte at every place.
TEST_F(MinReader, ArcFieldsOfEveryShape) {
    std::mt19937_64 random(3);
    std::vector<std::string> fields = {"-",   "+",        "--1",       "-+1",         "+-1",     "+7",
                                       "-0",  "00000000", "-00000001", "1-",          "1+",      "0x1",
                                       "1e3", "1.0",      "\x7F",      "caf\xC3\xA9", "\xC3\xA9"};
    for (std::size_t length = 1; length <= 20; ++length) {
        for (int sample = 0; sample < 6; ++sample) {
            std::string digits;
            for (std::size_t i = 0; i < length; ++i) digits += static_cast<char>('0' + random() % 10);
            if (sample == 0) digits[0] = '9';
            fields.push_back(digits);
            fields.push_back("-" + digits);
            // A byte just outside the digits, at every place.
            std::string bad = digits;
            bad[random() % length] = "/:x \t"[sample % 4];
            if (bad.find_first_of(" \t") == std::string::npos) fields.push_back(bad);
        }
    }
    // Fields that read as numbers all go into one file, one arc line each;
    // the others each make a file of their own. Each line is written with
    // single spaces and its line feed right after the last field, the form
    // read without splitting, and with a space before the line feed.
    std::string good_text;
    std::vector<std::pair<std::size_t, i64>> good;  // (place, value) per line
    for (std::size_t place = 1; place <= 5; ++place) {
        for (const std::string& field : fields) {
            for (const char* line_end : {"\n", " \n"}) {
                SCOPED_TRACE("field " + std::to_string(place) + ": " + field +
                             (line_end[0] == ' ' ? " (spaced)" : ""));
                std::vector<std::string> line = {"a", "1", "2", "3", "4", "5"};
                line[place] = field;
                std::string text = line[0];
                for (std::size_t f = 1; f < line.size(); ++f) text += " " + line[f];
                text += line_end;
                // A comment after the line, so that a line the plain form
                // might take is not cut short by the end of the text.
                const std::string followed = text + "c " + std::string(60, 'x') + "\n";
                // The reference: an optional sign, then ASCII digits only.
                const std::string_view body =
                    std::string_view(field).substr(field[0] == '+' || field[0] == '-');
                const bool digits_only =
                    !body.empty() && body.find_first_not_of("0123456789") == std::string_view::npos;
                i64 value = 0;
                const std::string unsigned_text = field[0] == '+' ? field.substr(1) : field;
                const auto [end, error] =
                    std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
                if (!digits_only) {
                    if (place == 1 || place == 5) {
                        EXPECT_EQ(read_error(followed), "invalid digit found in string");
                    }
                } else if (error == std::errc::result_out_of_range) {
                    EXPECT_EQ(read_error(followed), field[0] == '-'
                                                        ? "number too small to fit in target type"
                                                        : "number too large to fit in target type");
                } else {
                    good_text += text;
                    good.emplace_back(place, value);
                }
            }
        }
    }
    const NetworkRecord r = read_ok(good_text);
    ASSERT_EQ(r.edges.size(), good.size());
    for (std::size_t p = 0; p < good.size(); ++p) {
        const Arc& a = r.edges[p];
        EXPECT_EQ((std::vector<i64>{a.tail, a.head, a.low, a.up, a.cost})[good[p].first - 1], good[p].second)
            << "line " << p;
    }
}

// The last line of a file may end without a line feed anywhere around a
// buffer boundary, a short field last: it reads like any other line.
TEST_F(MinReader, UnterminatedLastLineAtEveryOffset) {
    for (std::size_t size = 8150; size <= 8230; ++size) {
        SCOPED_TRACE(size);
        std::string text = "c " + std::string(size - 14 - 3, 'y') + "\n";
        text += "a 1 2 0 5 -7";  // 12 bytes, no line feed
        const NetworkRecord r = read_ok(text);
        ASSERT_EQ(r.edges.size(), 1u);
        EXPECT_EQ(r.edges[0].cost, -7);
        EXPECT_EQ(r.edges[0].up, 5);
    }
}

// Lines longer than the read buffer, and lines split across buffer refills
// at every offset, read exactly like short ones.
TEST_F(MinReader, LinesAcrossBufferBoundaries) {
    std::mt19937_64 random(7);
    std::string text = "c " + std::string(20000, 'x') + "\n";
    text += "n 1 " + std::string(9000, '0') + "5\n";  // one field longer than the buffer
    std::vector<Arc> expected;
    std::map<std::pair<i64, i64>, i64> seen;
    for (int i = 0; i < 4000; ++i) {
        Arc a{static_cast<i64>(random() % 30),    static_cast<i64>(random() % 30),
              static_cast<i64>(random() % 3),     static_cast<i64>(random() % 100000),
              -static_cast<i64>(random() % 1000), 0};
        a.index = seen[{a.tail, a.head}]++;
        expected.push_back(a);
        text += std::string(random() % 4, ' ') + "a " + std::to_string(a.tail) + "\t" +
                std::to_string(a.head) + "  " + std::to_string(a.low) + " " + std::to_string(a.up) + " " +
                std::to_string(a.cost) + (i % 3 == 0 ? "\r\n" : "\n");
        if (i % 500 == 0) text += "c " + std::string(random() % 9000, 'y') + "\n";
    }
    const NetworkRecord r = read_ok(text);
    ASSERT_EQ(r.edges.size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(r.edges[p].tail, expected[p].tail);
        EXPECT_EQ(r.edges[p].head, expected[p].head);
        EXPECT_EQ(r.edges[p].low, expected[p].low);
        EXPECT_EQ(r.edges[p].up, expected[p].up);
        EXPECT_EQ(r.edges[p].cost, expected[p].cost);
        EXPECT_EQ(r.edges[p].index, expected[p].index);
    }
    ASSERT_EQ(r.supplies.size(), 1u);
    EXPECT_EQ(r.supplies[0], (std::pair<i64, i64>{1, 5}));
    EXPECT_EQ(arc_index_map(std::span<const Arc>(r.edges)).size(), seen.size());
}

// Many distinct ids of every size: each is listed once, at its first
// appearance, however it is tracked.
TEST_F(MinReader, NodesInFirstAppearanceOrder) {
    std::mt19937_64 random(5);
    std::vector<i64> pool;
    for (int i = 0; i < 3000; ++i) {
        switch (i % 4) {
            case 0:
                pool.push_back(static_cast<i64>(random() % 100000));
                break;
            case 1:
                pool.push_back(-static_cast<i64>(random() % 100000));
                break;
            case 2:
                pool.push_back(static_cast<i64>(random()));
                break;
            default:
                pool.push_back(67108864 - 50 + static_cast<i64>(random() % 100));
                break;
        }
    }
    pool.push_back(std::numeric_limits<i64>::min());
    std::string text;
    std::vector<i64> expected;
    std::set<i64> seen;
    const auto mention = [&](i64 id) {
        if (seen.insert(id).second) expected.push_back(id);
    };
    for (int i = 0; i < 6000; ++i) {
        const i64 tail = pool[random() % pool.size()];
        const i64 head = pool[random() % pool.size()];
        if (i % 5 == 0) {
            text += "n " + std::to_string(tail) + " 1\n";
            mention(tail);
        } else {
            text += "a " + std::to_string(tail) + " " + std::to_string(head) + " 0 1 1\n";
            mention(tail);
            mention(head);
        }
    }
    EXPECT_EQ(read_ok(text).nodes, expected);
}

// Chunk edges: each text is read after a comment line of every length from
// 1 to 17 bytes, so that each of its bytes (a line feed, a carriage return
// before one, a byte inside a multi-byte character, a bad line) falls on
// the edge of chunks of 3, 4, 7 and 16 bytes; every way of reading agrees.
TEST_F(MinReader, OneAnswerWhereverTheChunksEnd) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"arcs and nodes", "p min 3 3\nn 1 4\nn 3 -4\na 1 2 0 4 2\na 2 3 0 4 1\na 1 2 0 6 3\n"},
        {"CRLF", "p min 2 2\r\na 1 2 0 4 2\r\n\r\na 1 2 0 5 3\r\n"},
        {"CR only", "a 1 2 0 5 1\rp min 9 9\ra 2 1 0 1 1\n"},
        {"multi-byte white space",
         "a\xC2\xA0"
         "1\xE3\x80\x80"
         "2 0 5 1\na 2\xE2\x80\xA8"
         "1 0 1 1\n\xC2\x85"
         "n 1 5\n"},
        {"invalid UTF-8 across lines", "a 1 2 0 5 1\nc \xE2\x82\na 1 2 0 5 1\n"},
        {"overlong sequence", "a 1 2 0 5 1\nc \xC0\x80\n"},
        {"bad field, then bad UTF-8", "a 1 2 0 5 1\na 1 2 0 x 1\na 1 2 0 5 1\nc \xFF\n"},
        {"bad UTF-8, then bad field", "a 1 2 0 5 1\nc \xFF\na 1 2 0 5 1\na 1 2 0 x 1\n"},
        {"short line, then bad field", "a 1 2 0 5 1\na 1 2\na 1 x 0 1 1\n"},
        {"bad field, then short line", "a 1 2 0 5 1\na 1 x 0 1 1\na 1 2\n"},
        {"negative arc count late", "a 1 2 0 1 1\nn 2 3\np min 3 -4\n"},
        {"no final line feed", "a 1 2 0 5 1\na 3 4 0 5 1"},
        {"final CR without line feed", "a 1 2 0 5 1\na 3 4 0 5 1\r"},
        {"empty lines", "\n\n\na 1 2 0 5 1\n\n"},
        {"long lines", "c " + std::string(300, 'x') + "\na 1 2 0 " + std::string(50, '0') + "5 1\n"},
        {"parallel arcs, tails falling", "a 3 1 0 1 1\na 2 1 0 1 1\na 3 1 0 1 1\na 2 1 0 1 1\n"},
    };
    for (const auto& [name, text] : cases) {
        for (std::size_t pad = 1; pad <= 17; ++pad) {
            SCOPED_TRACE(std::string(name) + ", comment of " + std::to_string(pad) + " bytes");
            // (Not "c" + std::string(...): GCC 12 warns about the insert it makes.)
            std::string comment(pad, 'y');
            comment[0] = 'c';
            const std::string file = write(comment + "\n" + text);
            const auto read = [&](const ChunkPlan& plan) {
                return testing::describe_read(file, plan, read_with_plan, render);
            };
            const std::string usual = read(ChunkPlan{});
            for (std::size_t chunk : {3, 4, 7, 16}) {
                for (unsigned threads : {2u, 3u}) {
                    EXPECT_EQ(read(ChunkPlan{threads, chunk, 0}), usual) << threads << " threads, " << chunk;
                }
                EXPECT_EQ(read(ChunkPlan{1, chunk, ~std::uint64_t{0}}), usual) << "reads of " << chunk;
            }
        }
    }
}

// Random files of valid and bad lines, some thousands of lines long: the
// first bad line in file order decides, whichever thread met it first.
TEST_F(MinReader, RandomFilesReadEveryWay) {
    std::mt19937_64 random(11);
    const std::vector<std::string> bad = {
        "a 1 2 0 x 1", "n 1",      "c \xFF",   "a 1 2 0 99999999999999999999 1",
        "p min 3 -1",  "a 1 \xC2", "a 1 2 0 5"};
    const std::vector<std::string> spaces = {" ", "\t", "  ", "\xC2\xA0", "\xE2\x80\x80"};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const int lines = 1 + static_cast<int>(random() % (round < 40 ? 40 : 3000));
        std::string text;
        for (int i = 0; i < lines; ++i) {
            const auto id = [&] { return std::to_string(static_cast<i64>(random() % 50) - 5); };
            const std::string& space = spaces[random() % (random() % 4 == 0 ? spaces.size() : 1)];
            switch (random() % 8) {
                case 0:
                    text += "n" + space + id() + space + id();
                    break;
                case 1:
                    text += "c " + std::string(random() % 40, 'z');
                    break;
                case 2:
                    text += "p min " + id() + " " + std::to_string(random() % 100);
                    break;
                default:
                    text += "a" + space + id() + space + id() + " 0 " + id() + " " + id();
                    break;
            }
            // About one file in three has one bad line or two.
            if (round % 3 == 0 && random() % static_cast<unsigned>(lines) < 2)
                text += "\n" + bad[random() % bad.size()];
            text += random() % 5 == 0 ? "\r\n" : "\n";
        }
        read_every_way(write(text));
    }
}

// Parallel arcs are numbered from keys laid out for the problem line's
// counts; files that keep to the claim and files that break it (ids above
// it, more arcs, the line after an arc) number alike, every way they are
// read, and as the definition says: an arc's index counts the earlier
// arcs with its tail and head.
TEST_F(MinReader, ParallelArcsAgainstTheProblemLine) {
    struct Case {
        const char* name;
        std::string first_line;
        i64 max_id;
        int arcs;
    };
    const std::vector<Case> cases = {
        {"ids and arcs within the claim", "p min 30 3000\n", 30, 3000},
        {"ids up to a claim of one node", "p min 1 300\n", 1, 300},
        {"ids above the claim", "p min 20 3000\n", 30, 3000},
        {"more arcs than claimed", "p min 30 2000\n", 30, 3000},
        {"problem line after an arc", "a 1 2 0 1 1\np min 30 3000\n", 30, 3000},
        {"claim of no arcs", "p min 30 0\n", 30, 3000},
    };
    std::mt19937_64 random(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.first_line;
        for (int i = 0; i < c.arcs; ++i) {
            const i64 tail = static_cast<i64>(random() % static_cast<u64>(c.max_id + 1));
            const i64 head = static_cast<i64>(random() % static_cast<u64>(c.max_id + 1));
            text += "a " + std::to_string(tail) + " " + std::to_string(head) + " 0 1 1\n";
        }
        const NetworkRecord r = read_ok(text);
        std::map<std::pair<i64, i64>, i64> seen;
        u64 parallel_pairs = 0;
        for (const Arc& arc : r.edges) {
            i64& count = seen[{arc.tail, arc.head}];
            ASSERT_EQ(arc.index, count);
            parallel_pairs += ++count == 2;
        }
        EXPECT_EQ(r.num_parallel_arc_pairs, parallel_pairs);
        EXPECT_NE(parallel_pairs, 0u);
    }
}

// Only the calling thread polls the cancel check, and it does so before any
// chunk; when the check says stop, the read ends with Cancelled and no
// thread is left behind.
TEST_F(MinReader, CancelledParallelRead) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "a " + std::to_string(i % 97) + " " + std::to_string(i % 89) + " 0 1 1\n";
    const std::string file = write(text);
    testing::CancelPolls polls(1);
    EXPECT_THROW(read_min_file(file, polls.check(), ChunkPlan{4, 1024, 0}), Cancelled);
    EXPECT_EQ(polls.count, 1);
    EXPECT_FALSE(polls.foreign);
    // The same read without a stop is whole.
    EXPECT_EQ(read_min_file(file, {}, ChunkPlan{4, 1024, 0}).value().edges.size(), 20000u);
}

}  // namespace
}  // namespace quendix
