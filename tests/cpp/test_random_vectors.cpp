// Every case of the reference vector files, bit for bit: the raw stream, the
// integer and float draws, and the Beta, binomial and beta-binomial samplers,
// each followed by the next raw value to pin down how much a draw consumed.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "random/beta.h"
#include "random/binomial.h"
#include "random/seeded_generator.h"
#include "vectors.h"

// The draws must round exactly as written: no fused multiply-add, even when
// the build targets a CPU that has one. The build passes -ffp-contract=off
// (QUENDIX_FP_FLAGS); GCC is told here too, clang knows no such pragma.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace quendix {
namespace {

using nlohmann::json;
using testing::double_from_bits;
using testing::load_vectors;

// Doubles are compared as their IEEE-754 patterns, written like the files.
std::string hex_bits(double x) {
    // Sixteen hex digits and the terminating NUL.
    char text[17];
    // The zero padding keeps every pattern 16 digits long, so 0.5 gives "3fe0000000000000" and 0.0
    // gives sixteen zeros. Working on the bits also tells -0.0 from 0.0 and lets a NaN equal
    // itself, which comparing doubles would not.
    std::snprintf(text, sizeof text, "%016" PRIx64, std::bit_cast<std::uint64_t>(x));
    return text;
}

// Reads the pattern, not a decimal rendering beside it, so no decimal rounding gets into a
// parameter. A missing "bits" key throws.
double double_field(const json& field) { return double_from_bits(field.at("bits")); }

// The error-case parameters are written as decimal text, NaN included.
double parse_parameter(const std::string& text) {
    // Only this exact spelling is caught here; other text goes to std::stod, which throws when it
    // starts with no number.
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    return std::stod(text);
}

// The patterns stay text and are compared with hex_bits output, so the files must use lower-case
// digits and all 16 of them.
std::vector<std::string> expected_bits(const json& list) { return list.get<std::vector<std::string>>(); }

// A set-up error where the reference drew fails the test (gtest reports the
// exception) without stopping the other tests.
template <class T>
T expect_created(std::variant<T, const char*> created) {
    // get_if gives null when the variant holds the sampler, so the throw happens only for a set-up
    // message.
    if (const char* const* error = std::get_if<const char*>(&created)) {
        throw std::runtime_error(std::string("set-up failed: ") + *error);
    }
    // Safe to call without a further check because the error alternative has already left by the
    // throw.
    return std::get<T>(std::move(created));
}

// Labels a case by its parameters for SCOPED_TRACE. The long lists are erased from a copy, so the
// case itself still holds them for the comparison. Erasing an absent key does nothing, which lets
// one list of keys serve every file; only top-level keys go, so the "bits" inside a parameter such
// as alpha stay visible.
std::string case_label(const json& c) {
    json label = c;
    for (const char* key : {"values", "bits", "dec", "vector", "beta_p_bits", "next_u32_first300",
                            "next_u64_x40_after_63_next_u32"}) {
        label.erase(key);
    }
    return label.dump();
}

// Each case runs two generators from one seed: one read purely as 32-bit words, the other switched
// to 64-bit reads at an odd word position.
TEST(RandomVectors, RawStreamAndU64AcrossRefill) {
    const json file = load_vectors("raw.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        const auto seed = c.at("seed").get<std::uint64_t>();

        SeededGenerator words(seed);
        std::vector<std::uint32_t> got_words;
        // The expected list sets the number of draws, here and in the other tests, so a longer
        // list in the file needs no change in the code.
        for (std::size_t i = 0; i < c.at("next_u32_first300").size(); ++i)
            got_words.push_back(words.next_u32());
        EXPECT_EQ(got_words, c.at("next_u32_first300").get<std::vector<std::uint32_t>>());

        SeededGenerator straddling(seed);
        // These 63 words are thrown away; they only move the stream to an odd position before the
        // 64-bit reads begin.
        for (int i = 0; i < 63; ++i) straddling.next_u32();
        std::vector<std::uint64_t> got_u64;
        for (std::size_t i = 0; i < c.at("next_u64_x40_after_63_next_u32").size(); ++i) {
            got_u64.push_back(straddling.next_u64());
        }
        EXPECT_EQ(got_u64, c.at("next_u64_x40_after_63_next_u32").get<std::vector<std::uint64_t>>());
    }
}

// All values of a case come from one generator in sequence, so a draw that consumes too much or
// too little shifts every value after it.
TEST(RandomVectors, UniformIndex) {
    const json file = load_vectors("index.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        SeededGenerator rng(c.at("seed").get<std::uint64_t>());
        const auto n = c.at("n").get<std::uint64_t>();
        std::vector<std::uint64_t> got;
        for (std::size_t i = 0; i < c.at("values").size(); ++i) got.push_back(rng.uniform_index(n));
        EXPECT_EQ(got, c.at("values").get<std::vector<std::uint64_t>>());
        // The list cannot show what its last draw consumed; the next raw value does, because it
        // differs if the stream stands elsewhere.
        EXPECT_EQ(rng.next_u64(), c.at("next_u64_after").get<std::uint64_t>());
    }
}

TEST(RandomVectors, UniformIntInclusive) {
    const json file = load_vectors("intincl.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        SeededGenerator rng(c.at("seed").get<std::uint64_t>());
        // The bounds are signed and both belong to the range, unlike n above, which is an excluded
        // upper bound.
        const auto lo = c.at("lo").get<std::int64_t>();
        const auto hi = c.at("hi").get<std::int64_t>();
        std::vector<std::int64_t> got;
        for (std::size_t i = 0; i < c.at("values").size(); ++i)
            got.push_back(rng.uniform_int_inclusive(lo, hi));
        EXPECT_EQ(got, c.at("values").get<std::vector<std::int64_t>>());
        EXPECT_EQ(rng.next_u64(), c.at("next_u64_after").get<std::uint64_t>());
    }
}

// The range formula is written out here on top of next_unit_double, so this test fixes the order
// of the operations as well as the draw.
TEST(RandomVectors, FloatRange) {
    const json file = load_vectors("floatrange.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        SeededGenerator rng(c.at("seed").get<std::uint64_t>());
        const double lo = double_field(c.at("lo"));
        const double hi = double_field(c.at("hi"));
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.at("bits").size(); ++i) {
            const double u = rng.next_unit_double();
            // Scaling and shifting round separately: first the product, then the sum. With lo =
            // -1, hi = 3 and u = 0.5 this gives 2, then 1. Fusing the two would drop the first
            // rounding and could change the last bit.
            const double scaled = u * (hi - lo);
            got.push_back(hex_bits(scaled + lo));
        }
        EXPECT_EQ(got, expected_bits(c.at("bits")));
        EXPECT_EQ(rng.next_u64(), c.at("next_u64_after").get<std::uint64_t>());
    }
}

// Two conversions of the same raw stream. Each block starts a fresh generator from the shared
// seed, so neither depends on how much the other drew.
TEST(RandomVectors, OpenAndHalfOpenUnitDoubles) {
    const json file = load_vectors("open01.json");
    const auto seed = file.at("seed").get<std::uint64_t>();
    {
        SCOPED_TRACE("open01");
        const json& expected = file.at("open01");
        SeededGenerator rng(seed);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < expected.at("bits").size(); ++i)
            got.push_back(hex_bits(rng.next_open_unit_double()));
        EXPECT_EQ(got, expected_bits(expected.at("bits")));
        EXPECT_EQ(rng.next_u64(), expected.at("next_u64_after").get<std::uint64_t>());
    }
    {
        SCOPED_TRACE("random_f64");
        const json& expected = file.at("random_f64");
        SeededGenerator rng(seed);
        std::vector<std::string> got;
        // This list belongs to next_53bit_double, a separate method from the next_unit_double used
        // for the float ranges.
        for (std::size_t i = 0; i < expected.at("bits").size(); ++i)
            got.push_back(hex_bits(rng.next_53bit_double()));
        EXPECT_EQ(got, expected_bits(expected.at("bits")));
        EXPECT_EQ(rng.next_u64(), expected.at("next_u64_after").get<std::uint64_t>());
    }
}

TEST(RandomVectors, Beta) {
    const json file = load_vectors("beta.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        const double alpha = double_field(c.at("alpha"));
        const double beta = double_field(c.at("beta"));
        // The cases are built as alpha = c, beta = c*r; check our reading of them.
        ASSERT_EQ(hex_bits(alpha), hex_bits(double_field(c.at("c"))));
        // The product is formed in double precision, as the pattern comparison demands: one
        // differing bit in beta would change the sampler's set-up and make the draws below
        // incomparable.
        ASSERT_EQ(hex_bits(beta), hex_bits(double_field(c.at("c")) * c.at("r").get<double>()));
        // One sampler serves every draw of the case; the generator is the only thing passed in
        // that advances.
        const BetaSampler sampler = expect_created(BetaSampler::create(alpha, beta));
        SeededGenerator rng(c.at("seed").get<std::uint64_t>());
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.at("bits").size(); ++i) got.push_back(hex_bits(sampler.sample(rng)));
        EXPECT_EQ(got, expected_bits(c.at("bits")));
        EXPECT_EQ(rng.next_u64(), c.at("next_u64_after").get<std::uint64_t>());
    }
}

TEST(RandomVectors, BetaSetUpErrors) {
    const json file = load_vectors("beta.json");
    ASSERT_FALSE(file.at("errors").empty());
    for (const json& c : file.at("errors")) {
        SCOPED_TRACE(c.dump());
        const auto created = BetaSampler::create(parse_parameter(c.at("alpha").get<std::string>()),
                                                 parse_parameter(c.at("beta").get<std::string>()));
        // Must come before std::get, which would throw if a sampler had been created. The message
        // is then compared as text, not as a pointer.
        ASSERT_TRUE(std::holds_alternative<const char*>(created));
        EXPECT_EQ(std::string(std::get<const char*>(created)), c.at("error").get<std::string>());
    }
}

TEST(RandomVectors, Binomial) {
    const json file = load_vectors("binomial.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        // n is read as unsigned 64-bit, so counts above the signed range are kept, and p comes
        // from its bit pattern.
        const BinomialSampler sampler =
            expect_created(BinomialSampler::create(c.at("n").get<std::uint64_t>(), double_field(c.at("p"))));
        SeededGenerator rng(c.at("seed").get<std::uint64_t>());
        std::vector<std::uint64_t> got;
        for (std::size_t i = 0; i < c.at("values").size(); ++i) got.push_back(sampler.sample(rng));
        EXPECT_EQ(got, c.at("values").get<std::vector<std::uint64_t>>());
        EXPECT_EQ(rng.next_u64(), c.at("next_u64_after").get<std::uint64_t>());
    }
}

TEST(RandomVectors, BinomialSetUpErrors) {
    const json file = load_vectors("binomial.json");
    ASSERT_FALSE(file.at("errors").empty());
    for (const json& c : file.at("errors")) {
        SCOPED_TRACE(c.dump());
        // Here p is decimal text, so NaN and out-of-range values can be written in the file.
        const auto created = BinomialSampler::create(c.at("n").get<std::uint64_t>(),
                                                     parse_parameter(c.at("p").get<std::string>()));
        ASSERT_TRUE(std::holds_alternative<const char*>(created));
        EXPECT_EQ(std::string(std::get<const char*>(created)), c.at("error").get<std::string>());
    }
}

// The per-node stick-breaking draw of the beta-binomial split: a Beta share
// for each commodity but the last, then a binomial count of the units left.
struct StickBreaking {
    // One entry per commodity; the entries add up to the magnitude that was split.
    std::vector<std::uint64_t> amounts;
    // One entry fewer than amounts when k is at least 1, since the last commodity takes the rest
    // without a share.
    std::vector<std::optional<std::string>> share_bits;  // empty where nothing was drawn
};

// With k = 3 and magnitude 10, the first share comes from Beta(c, 2c). If the binomial then gives
// 4, 6 units remain; the second share comes from Beta(c, c), and whatever its count leaves goes to
// the third commodity. The caller's generator advances, so it can check the position afterwards.
StickBreaking break_stick(SeededGenerator& rng, double c, std::uint64_t k, std::uint64_t magnitude) {
    StickBreaking result;
    std::uint64_t remaining = magnitude;
    // Written as i + 1 < k because k - 1 would wrap around for an unsigned k of zero.
    for (std::uint64_t i = 0; i + 1 < k; ++i) {
        // Once the units run out nothing more is drawn, but both lists still get an entry so that
        // they line up with the commodities.
        if (remaining == 0) {
            result.amounts.push_back(0);
            result.share_bits.emplace_back();
            continue;
        }
        // The number of commodities still to come after this one; it shrinks each step, so the
        // Beta sampler has to be set up anew.
        const double after = static_cast<double>(k - 1 - i);
        const double share = expect_created(BetaSampler::create(c, c * after)).sample(rng);
        const std::uint64_t units = expect_created(BinomialSampler::create(remaining, share)).sample(rng);
        result.amounts.push_back(units);
        result.share_bits.push_back(hex_bits(share));
        // A binomial count never exceeds its number of trials, so this unsigned subtraction cannot
        // wrap.
        remaining -= units;
    }
    result.amounts.push_back(remaining);
    return result;
}

TEST(RandomVectors, BetaBinomialNodeDraw) {
    const json file = load_vectors("betabinomial.json");
    ASSERT_FALSE(file.at("cases").empty());
    for (const json& c : file.at("cases")) {
        SCOPED_TRACE(case_label(c));
        SeededGenerator rng(c.at("seed").get<std::uint64_t>());
        const StickBreaking got = break_stick(rng, double_field(c.at("c")), c.at("K").get<std::uint64_t>(),
                                              c.at("m").get<std::uint64_t>());
        std::vector<std::optional<std::string>> expected_shares;
        for (const json& bits : c.at("beta_p_bits")) {
            // A null in the file marks a step without a draw and becomes an empty optional, the
            // same as break_stick records.
            expected_shares.push_back(bits.is_null() ? std::nullopt : std::optional(bits.get<std::string>()));
        }
        // Comparing the shares first helps locate a failure: wrong shares point to the Beta draws,
        // right shares with wrong amounts to the binomial ones.
        EXPECT_EQ(got.share_bits, expected_shares);
        EXPECT_EQ(got.amounts, c.at("vector").get<std::vector<std::uint64_t>>());
        EXPECT_EQ(rng.next_u64(), c.at("next_u64_after").get<std::uint64_t>());
    }
}

}  // namespace
}  // namespace quendix
