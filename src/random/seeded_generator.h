// The seeded generator: ChaCha with 12 rounds, keyed from a 64-bit seed by
// eight PCG32 steps, read as a stream of little-endian 32-bit words.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace quendix {

class SeededGenerator {
public:
    explicit SeededGenerator(std::uint64_t seed);

    // Inline: every draw of every sampler goes through these two, and an
    // out-of-line call cost 14% of next_u64's throughput.
    std::uint32_t next_u32() {
        if (position_ >= buffer_.size()) refill();
        return buffer_[position_++];
    }
    // Two consecutive words, the first as the low half.
    std::uint64_t next_u64() {
        if (position_ + 1 < buffer_.size()) {
            const std::uint64_t low = buffer_[position_];
            const std::uint64_t high = buffer_[position_ + 1];
            position_ += 2;
            return low | (high << 32);
        }
        return next_u64_across_refill();
    }

    // Moves to word `word` of the stream (0 is where a fresh generator
    // starts): the keystream is counted in blocks, so any stretch of it can
    // be read without the words before it.
    void seek_word(std::uint64_t word);

    // An integer in [0, n); throws InternalError("cannot sample empty range") for n = 0.
    std::uint64_t uniform_index(std::uint64_t n);
    // A signed integer in [lo, hi]; throws InternalError("cannot sample empty range") for hi < lo.
    std::int64_t uniform_int_inclusive(std::int64_t lo, std::int64_t hi);

    // [0, 1): the 52 top bits of a 64-bit value as the fraction of a double in [1, 2), minus 1.
    // Inline, like the three below: the samplers take two of them per try.
    double next_unit_double() { return one_to_two(next_u64()) - 1.0; }
    // The next `count` of them, in order, without a call per value.
    void next_unit_doubles(double* out, std::size_t count);
    // (0, 1): the same [1, 2) double minus (1 - 2^-53). Shifting [1, 2)
    // down by 1 - 2^-53 lands on odd multiples of 2^-53, so neither 0 nor 1
    // can come out.
    double next_open_unit_double() { return one_to_two(next_u64()) - (1.0 - 0x1p-53); }
    // [0, 1): (x >> 11) * 2^-53.
    double next_53bit_double() { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

private:
    // A double in [1, 2) whose fraction is the top 52 bits of x.
    static double one_to_two(std::uint64_t x) {
        return std::bit_cast<double>((x >> 12) | 0x3ff0000000000000ull);
    }
    void refill();
    std::uint64_t next_u64_across_refill();
    // The 64-bit widening-multiply draw in [0, range), range >= 1.
    std::uint64_t uniform_below_u64(std::uint64_t range);

    std::array<std::uint32_t, 8> key_{};
    std::uint64_t counter_ = 0;  // next block number
    // Eight blocks of keystream: as many as the widest common path (AVX2)
    // makes in one go, which makes them at twice the rate of four.
    std::array<std::uint32_t, 128> buffer_{};
    std::size_t position_ = 128;  // next unread word; 128 means empty
};

// Produces `blocks` consecutive ChaCha12 blocks (16 words each) for the key,
// starting at block number `counter`, nonce 0. Exposed for the benchmarks.
void chacha12_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out,
                     std::size_t blocks);

// The code paths of the block function, fastest first; all give the same
// blocks. Scalar is the plain one-block-at-a-time definition.
enum class ChachaPath { Best, Avx512, Avx2, Baseline, Scalar };

// chacha12_blocks on a chosen path, so that tests and benchmarks can compare
// them; a path the CPU or the compiler lacks falls back to the next one down.
void chacha12_blocks_on(ChachaPath path, const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                        std::uint32_t* out, std::size_t blocks);

}  // namespace quendix
