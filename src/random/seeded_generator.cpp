#include "random/seeded_generator.h"

#include <algorithm>
#include <bit>

#include "base/internal_error.h"

namespace quendix {
namespace {

// One PCG32 step per key word: spreads a small seed over the whole key.
std::array<std::uint32_t, 8> key_from_seed(std::uint64_t state) {
    constexpr std::uint64_t multiplier = 6364136223846793005ull;
    constexpr std::uint64_t increment = 11634580027462260723ull;
    std::array<std::uint32_t, 8> key{};
    for (auto& word : key) {
        state = state * multiplier + increment;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        word = std::rotr(xorshifted, static_cast<int>(state >> 59));
    }
    return key;
}

// The module's callers rely on this text: keep it exactly.
[[noreturn]] void throw_empty_range() { throw InternalError("cannot sample empty range"); }

}  // namespace

SeededGenerator::SeededGenerator(std::uint64_t seed) : key_(key_from_seed(seed)) {}

void SeededGenerator::refill() {
    chacha12_blocks(key_, counter_, buffer_.data(), buffer_.size() / 16);
    counter_ += buffer_.size() / 16;
    position_ = 0;
}

void SeededGenerator::seek_word(std::uint64_t word) {
    counter_ = word / 16;
    refill();
    position_ = static_cast<std::size_t>(word % 16);
}

// At most one word is left unread: it becomes the low half, and the high
// half is the first word of the next refill.
std::uint64_t SeededGenerator::next_u64_across_refill() {
    const std::uint64_t low = next_u32();
    return low | (static_cast<std::uint64_t>(next_u32()) << 32);
}

// Widening multiply: the high half of x*n is the draw. A second draw refines
// the low half only when it lies close enough to 2^bits that the carry of the
// next digits could still change the result; there is no rejection loop.
std::uint64_t SeededGenerator::uniform_index(std::uint64_t n) {
    if (n == 0) throw_empty_range();
    if (n <= 0xffffffffull) {
        const auto range = static_cast<std::uint32_t>(n);
        const std::uint64_t product = static_cast<std::uint64_t>(next_u32()) * range;
        std::uint32_t result = static_cast<std::uint32_t>(product >> 32);
        const auto low = static_cast<std::uint32_t>(product);
        if (low > 0u - range) {
            const std::uint64_t refine = static_cast<std::uint64_t>(next_u32()) * range;
            const auto carry_in = static_cast<std::uint32_t>(refine >> 32);
            if (static_cast<std::uint32_t>(low + carry_in) < low) ++result;
        }
        return result;
    }
    return uniform_below_u64(n);
}

std::uint64_t SeededGenerator::uniform_below_u64(std::uint64_t range) {
    using u128 = unsigned __int128;
    const u128 product = static_cast<u128>(next_u64()) * range;
    std::uint64_t result = static_cast<std::uint64_t>(product >> 64);
    const auto low = static_cast<std::uint64_t>(product);
    if (low > 0ull - range) {
        const u128 refine = static_cast<u128>(next_u64()) * range;
        const auto carry_in = static_cast<std::uint64_t>(refine >> 64);
        if (low + carry_in < low) ++result;
    }
    return result;
}

std::int64_t SeededGenerator::uniform_int_inclusive(std::int64_t lo, std::int64_t hi) {
    if (hi < lo) throw_empty_range();
    const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    // The full 64-bit range: every raw value is already uniform.
    if (range == 0) return static_cast<std::int64_t>(next_u64());
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + uniform_below_u64(range));
}

void SeededGenerator::next_unit_doubles(double* out, std::size_t count) {
    while (count != 0) {
        // The whole 64-bit values the buffer holds are read straight from it, in a loop without
        // a refill check; a value that needs a refill, or straddles one, goes through next_u64.
        const std::size_t ready = std::min(count, (buffer_.size() - position_) / 2);
        if (ready == 0) {
            *out++ = next_unit_double();
            --count;
            continue;
        }
        const std::uint32_t* words = buffer_.data() + position_;
        for (std::size_t i = 0; i < ready; ++i)
            out[i] = one_to_two(words[2 * i] | (static_cast<std::uint64_t>(words[2 * i + 1]) << 32)) - 1.0;
        position_ += 2 * ready;
        out += ready;
        count -= ready;
    }
}

}  // namespace quendix
