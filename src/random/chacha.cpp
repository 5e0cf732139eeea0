// The ChaCha12 block function. Blocks are computed several at a time in the
// "word-sliced" layout: lane j of vector w holds state word w of block j, so
// the rounds need no shuffles and only the final store transposes. The same
// kernel is compiled once for the baseline instruction set (4 lanes, SSE2 on
// x86-64) and, where the CPU has it, once for AVX2 (8 lanes); a scalar
// one-block version serves the blocks left over. All paths give identical
// output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "random/seeded_generator.h"

namespace quendix {
namespace {

constexpr int kDoubleRounds = 6;  // ChaCha12
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// ---- scalar reference, one block ----

constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void quarter_round(std::uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

void initial_state(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* state) {
    std::memcpy(state, kSigma.data(), 16);
    std::memcpy(state + 4, key.data(), 32);
    state[12] = static_cast<std::uint32_t>(counter);
    state[13] = static_cast<std::uint32_t>(counter >> 32);
    state[14] = 0;
    state[15] = 0;
}

void block_scalar(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) {
    std::uint32_t input[16];
    initial_state(key, counter, input);
    std::uint32_t x[16];
    std::memcpy(x, input, sizeof x);
    for (int i = 0; i < kDoubleRounds; ++i) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (int w = 0; w < 16; ++w) out[w] = x[w] + input[w];
}

#if defined(__GNUC__) && !defined(__clang__)  // __builtin_shuffle is GCC's
#define QUENDIX_CHACHA_VECTORS 1

// GCC vector extensions: the compiler lowers them to whatever the enclosing
// function's instruction set offers, so one kernel serves every target.
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));
typedef std::uint32_t u32x8 __attribute__((vector_size(32)));
typedef std::uint32_t u32x16 __attribute__((vector_size(64)));
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));

template <class V>
constexpr int kLanes = sizeof(V) / 4;

template <class V>
struct Bytes;
template <>
struct Bytes<u32x4> {
    using type = u8x16;
};
template <>
struct Bytes<u32x8> {
    using type = u8x32;
};

// Rotations by whole bytes are a single byte shuffle where the target has
// one (SSSE3 and later); otherwise the two shifts are the cheaper way.
// In place rather than by value: the 8-lane type may not cross a call
// boundary of a function compiled without AVX.
template <int N, bool kByteShuffle, class V>
[[gnu::always_inline]] inline void rotate_lanes(V& x) {
    if constexpr (kByteShuffle && N % 8 == 0) {
        using B = typename Bytes<V>::type;
        constexpr int k = N / 8;
        B mask;
        for (int i = 0; i < static_cast<int>(sizeof(V)); ++i) {
            mask[i] = static_cast<std::uint8_t>((i & ~3) | ((i - k) & 3));
        }
        x = reinterpret_cast<V>(__builtin_shuffle(reinterpret_cast<B>(x), mask));
    } else {
        x = (x << N) | (x >> (32 - N));
    }
}

template <bool kByteShuffle, class V>
[[gnu::always_inline]] inline void quarter_round_lanes(V& a, V& b, V& c, V& d) {
    a += b, d ^= a, rotate_lanes<16, kByteShuffle>(d);
    c += d, b ^= c, rotate_lanes<12, kByteShuffle>(b);
    a += b, d ^= a, rotate_lanes<8, kByteShuffle>(d);
    c += d, b ^= c, rotate_lanes<7, kByteShuffle>(b);
}

// Stores words [first, first + 4) of the four blocks held in x.
[[gnu::always_inline]] inline void store_transposed(const u32x4* x, int first, std::uint32_t* out) {
    const u32x4 t0 = __builtin_shuffle(x[first], x[first + 1], u32x4{0, 4, 1, 5});
    const u32x4 t1 = __builtin_shuffle(x[first], x[first + 1], u32x4{2, 6, 3, 7});
    const u32x4 t2 = __builtin_shuffle(x[first + 2], x[first + 3], u32x4{0, 4, 1, 5});
    const u32x4 t3 = __builtin_shuffle(x[first + 2], x[first + 3], u32x4{2, 6, 3, 7});
    const u32x4 rows[4] = {
        __builtin_shuffle(t0, t2, u32x4{0, 1, 4, 5}),
        __builtin_shuffle(t0, t2, u32x4{2, 3, 6, 7}),
        __builtin_shuffle(t1, t3, u32x4{0, 1, 4, 5}),
        __builtin_shuffle(t1, t3, u32x4{2, 3, 6, 7}),
    };
    for (int block = 0; block < 4; ++block) std::memcpy(out + 16 * block + first, &rows[block], 16);
}

// Stores words [first, first + 8) of the eight blocks held in x.
[[gnu::always_inline]] inline void store_transposed(const u32x8* x, int first, std::uint32_t* out) {
    u32x8 a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = __builtin_shuffle(x[first + i], x[first + i + 1], u32x8{0, 8, 1, 9, 4, 12, 5, 13});
        a[i + 1] = __builtin_shuffle(x[first + i], x[first + i + 1], u32x8{2, 10, 3, 11, 6, 14, 7, 15});
    }
    for (int i = 0; i < 8; i += 4) {
        for (int j = 0; j < 2; ++j) {
            b[i + 2 * j] = __builtin_shuffle(a[i + j], a[i + j + 2], u32x8{0, 1, 8, 9, 4, 5, 12, 13});
            b[i + 2 * j + 1] = __builtin_shuffle(a[i + j], a[i + j + 2], u32x8{2, 3, 10, 11, 6, 7, 14, 15});
        }
    }
    // b[j] holds words first..first+3 of block j (low 128-bit half) and of
    // block j+4 (high half); b[j+4] the same for words first+4..first+7.
    for (int j = 0; j < 4; ++j) {
        const u32x8 low = __builtin_shuffle(b[j], b[j + 4], u32x8{0, 1, 2, 3, 8, 9, 10, 11});
        const u32x8 high = __builtin_shuffle(b[j], b[j + 4], u32x8{4, 5, 6, 7, 12, 13, 14, 15});
        std::memcpy(out + 16 * j + first, &low, 32);
        std::memcpy(out + 16 * (j + 4) + first, &high, 32);
    }
}

// Stores all sixteen words of the sixteen blocks held in x: four rounds of
// swapping the off-diagonal halves of ever smaller sub-matrices, each a
// single two-source permute on AVX-512.
[[gnu::always_inline]] inline void store_transposed(const u32x16* x, int, std::uint32_t* out) {
    u32x16 v[16];
    for (int w = 0; w < 16; ++w) v[w] = x[w];
    for (int half = 8; half >= 1; half /= 2) {
        u32x16 take_high, take_low;  // lane masks into the pair (v[i], v[i + half])
        for (int lane = 0; lane < 16; ++lane) {
            const bool upper = (lane & half) != 0;
            take_low[lane] = static_cast<std::uint32_t>(upper ? 16 + lane - half : lane);
            take_high[lane] = static_cast<std::uint32_t>(upper ? 16 + lane : lane + half);
        }
        for (int i = 0; i < 16; ++i) {
            if ((i & half) != 0) continue;
            const u32x16 low = __builtin_shuffle(v[i], v[i + half], take_low);
            const u32x16 high = __builtin_shuffle(v[i], v[i + half], take_high);
            v[i] = low;
            v[i + half] = high;
        }
    }
    for (int block = 0; block < 16; ++block) std::memcpy(out + 16 * block, &v[block], 64);
}

// kLanes<V> consecutive blocks starting at block number `counter`.
template <bool kByteShuffle, class V>
[[gnu::always_inline]] inline void blocks_lanes(const std::array<std::uint32_t, 8>& key,
                                                std::uint64_t counter, std::uint32_t* out) {
    constexpr int lanes = kLanes<V>;
    V input[16];
    for (int w = 0; w < 4; ++w) input[w] = V{} + kSigma[w];
    for (int w = 0; w < 8; ++w) input[4 + w] = V{} + key[w];
    for (int lane = 0; lane < lanes; ++lane) {
        const std::uint64_t block = counter + static_cast<std::uint64_t>(lane);
        input[12][lane] = static_cast<std::uint32_t>(block);
        input[13][lane] = static_cast<std::uint32_t>(block >> 32);
    }
    input[14] = V{};
    input[15] = V{};

    V x[16];
    for (int w = 0; w < 16; ++w) x[w] = input[w];
    for (int i = 0; i < kDoubleRounds; ++i) {
        quarter_round_lanes<kByteShuffle>(x[0], x[4], x[8], x[12]);
        quarter_round_lanes<kByteShuffle>(x[1], x[5], x[9], x[13]);
        quarter_round_lanes<kByteShuffle>(x[2], x[6], x[10], x[14]);
        quarter_round_lanes<kByteShuffle>(x[3], x[7], x[11], x[15]);
        quarter_round_lanes<kByteShuffle>(x[0], x[5], x[10], x[15]);
        quarter_round_lanes<kByteShuffle>(x[1], x[6], x[11], x[12]);
        quarter_round_lanes<kByteShuffle>(x[2], x[7], x[8], x[13]);
        quarter_round_lanes<kByteShuffle>(x[3], x[4], x[9], x[14]);
    }
    for (int w = 0; w < 16; ++w) x[w] += input[w];
    for (int first = 0; first < 16; first += lanes) store_transposed(x, first, out);
}

// The "row" layout for four blocks (a generator refill takes two such): each 128-bit
// lane holds one row (four words) of one block, so four 16-lane vectors hold
// four whole blocks, and the column and diagonal rounds differ only by
// rotating the words of rows 1 to 3 within their lanes. A third of the
// instructions of the word-sliced layout, in one long dependency chain; it
// wins where rotations are single instructions (AVX-512), and loses to the
// word-sliced layout on AVX2, where it was measured too.
template <int kWords, class V>
[[gnu::always_inline]] inline void rotate_words(V& x) {
    V mask;
    for (int i = 0; i < kLanes<V>; ++i) mask[i] = static_cast<std::uint32_t>((i & ~3) | ((i + kWords) & 3));
    x = __builtin_shuffle(x, mask);
}

[[gnu::always_inline]] inline void blocks4_rows(const std::array<std::uint32_t, 8>& key,
                                                std::uint64_t counter, std::uint32_t* out) {
    u32x16 input[4];
    for (int lane = 0; lane < 16; ++lane) {
        const int word = lane & 3;
        const std::uint64_t block = counter + static_cast<std::uint64_t>(lane / 4);
        input[0][lane] = kSigma[word];
        input[1][lane] = key[word];
        input[2][lane] = key[4 + word];
        input[3][lane] = word == 0   ? static_cast<std::uint32_t>(block)
                         : word == 1 ? static_cast<std::uint32_t>(block >> 32)
                                     : 0;
    }
    u32x16 a = input[0], b = input[1], c = input[2], d = input[3];
    for (int i = 0; i < kDoubleRounds; ++i) {
        quarter_round_lanes<false>(a, b, c, d);
        rotate_words<1>(b), rotate_words<2>(c), rotate_words<3>(d);
        quarter_round_lanes<false>(a, b, c, d);
        rotate_words<3>(b), rotate_words<2>(c), rotate_words<1>(d);
    }
    const u32x16 rows[4] = {a + input[0], b + input[1], c + input[2], d + input[3]};
    for (int r = 0; r < 4; ++r) {
        for (int block = 0; block < 4; ++block) {
            std::memcpy(out + 16 * block + 4 * r,
                        reinterpret_cast<const std::uint32_t*>(&rows[r]) + 4 * block, 16);
        }
    }
}

void blocks4_baseline(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) {
    blocks_lanes<false, u32x4>(key, counter, out);
}
#endif

#if defined(QUENDIX_CHACHA_VECTORS) && (defined(__x86_64__) || defined(__i386__))
#define QUENDIX_CHACHA_AVX2 1

[[gnu::target("avx2")]] void blocks8_avx2(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                          std::uint32_t* out) {
    blocks_lanes<true, u32x8>(key, counter, out);
}

[[gnu::target("avx2")]] void blocks4_avx2(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                          std::uint32_t* out) {
    blocks_lanes<true, u32x4>(key, counter, out);
}

// AVX-512 rotates in one instruction and has 32 registers, so the state
// never spills; the 4-lane form serves the generator's eight-block refills.
[[gnu::target("avx512f")]] void blocks16_avx512(const std::array<std::uint32_t, 8>& key,
                                                std::uint64_t counter, std::uint32_t* out) {
    blocks_lanes<false, u32x16>(key, counter, out);
}

[[gnu::target("avx512f,avx512vl")]] void blocks4_avx512(const std::array<std::uint32_t, 8>& key,
                                                        std::uint64_t counter, std::uint32_t* out) {
    blocks4_rows(key, counter, out);
}

bool cpu_has_avx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return has;
}

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

void chacha12_blocks_on(ChachaPath path, const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                        std::uint32_t* out, std::size_t blocks) {
    [[maybe_unused]] const bool vectors = path != ChachaPath::Scalar;
#if defined(QUENDIX_CHACHA_AVX2)
    if (path == ChachaPath::Best || path == ChachaPath::Avx512) {
        if (cpu_has_avx512()) {
            for (; blocks >= 16; blocks -= 16, counter += 16, out += 256) blocks16_avx512(key, counter, out);
            for (; blocks >= 4; blocks -= 4, counter += 4, out += 64) blocks4_avx512(key, counter, out);
        }
        path = ChachaPath::Avx2;
    }
    if (path == ChachaPath::Avx2) {
        if (cpu_has_avx2()) {
            for (; blocks >= 8; blocks -= 8, counter += 8, out += 128) blocks8_avx2(key, counter, out);
            for (; blocks >= 4; blocks -= 4, counter += 4, out += 64) blocks4_avx2(key, counter, out);
        }
        path = ChachaPath::Baseline;
    }
#endif
#if defined(QUENDIX_CHACHA_VECTORS)
    if (vectors) {
        for (; blocks >= 4; blocks -= 4, counter += 4, out += 64) blocks4_baseline(key, counter, out);
    }
#endif
    for (; blocks > 0; --blocks, ++counter, out += 16) block_scalar(key, counter, out);
}

void chacha12_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out,
                     std::size_t blocks) {
    chacha12_blocks_on(ChachaPath::Best, key, counter, out, blocks);
}

}  // namespace quendix
