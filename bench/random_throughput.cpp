// Keystream throughput of the seeded generator, for bench_random.py.
//
//     random_throughput VALUES FILLS REPEAT [cpu|wall]
//
// Fills a buffer of VALUES 64-bit values FILLS times: with the block function
// writing straight into the buffer, on the best path and on the AVX2 path,
// each with the whole buffer per call and with four blocks per call (as the
// generator refills), and on the baseline path; and with a generator's
// next_u64 and next_u32, one value per call. Prints one JSON object: the best of REPEAT wall times per way,
// in seconds, and a checksum that keeps the work from being optimised away.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "random/seeded_generator.h"

namespace {

using quendix::SeededGenerator;

bool use_wall_clock = false;

double now_seconds() {
    if (use_wall_clock) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class Fill>
double best_seconds(int repeat, Fill fill) {
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const double start = now_seconds();
        fill();
        best = std::min(best, now_seconds() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s VALUES FILLS REPEAT [cpu|wall]\n", argv[0]);
        return 2;
    }
    use_wall_clock = argc == 5 && std::strcmp(argv[4], "wall") == 0;
    const std::size_t values = std::strtoull(argv[1], nullptr, 10) / 8 * 8;  // whole blocks
    const int fills = std::atoi(argv[2]);
    const int repeat = std::atoi(argv[3]);
    std::vector<std::uint64_t> buffer(values);
    std::uint64_t checksum = 0;
    const std::array<std::uint32_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 8};

    // `per_call` blocks per call of the block function: the whole buffer, or
    // four at a time as the generator's refills ask for them.
    auto blocks_with = [&](auto block_function, std::size_t per_call) {
        return [&, block_function, per_call] {
            std::uint64_t counter = 0;
            const std::size_t blocks = values * 2 / 16;
            auto* words = reinterpret_cast<std::uint32_t*>(buffer.data());
            for (int f = 0; f < fills; ++f) {
                for (std::size_t b = 0; b < blocks; b += per_call) {
                    block_function(key, counter, words + 16 * b, std::min(per_call, blocks - b));
                    counter += per_call;
                }
                checksum += buffer[f % values];
            }
        };
    };
    const std::size_t whole = values * 2 / 16;
    auto on = [](quendix::ChachaPath path) {
        return [path](const std::array<std::uint32_t, 8>& k, std::uint64_t c, std::uint32_t* o,
                      std::size_t b) { quendix::chacha12_blocks_on(path, k, c, o, b); };
    };
    const double blocks = best_seconds(repeat, blocks_with(quendix::chacha12_blocks, whole));
    const double blocks4 = best_seconds(repeat, blocks_with(quendix::chacha12_blocks, 4));
    const double blocks_avx2 = best_seconds(repeat, blocks_with(on(quendix::ChachaPath::Avx2), whole));
    const double blocks4_avx2 = best_seconds(repeat, blocks_with(on(quendix::ChachaPath::Avx2), 4));
    const double blocks_baseline =
        best_seconds(repeat, blocks_with(on(quendix::ChachaPath::Baseline), whole));

    const double u64 = best_seconds(repeat, [&] {
        SeededGenerator rng(42);
        for (int f = 0; f < fills; ++f) {
            for (auto& v : buffer) v = rng.next_u64();
            checksum += buffer[f % values];
        }
    });
    const double u32 = best_seconds(repeat, [&] {
        SeededGenerator rng(42);
        auto* words = reinterpret_cast<std::uint32_t*>(buffer.data());
        for (int f = 0; f < fills; ++f) {
            for (std::size_t i = 0; i < 2 * values; ++i) words[i] = rng.next_u32();
            checksum += buffer[f % values];
        }
    });

    std::printf(
        "{\"values\": %zu, \"fills\": %d, \"blocks\": %.9f, \"blocks4\": %.9f, \"blocks_avx2\": %.9f, "
        "\"blocks4_avx2\": %.9f, \"blocks_baseline\": %.9f, \"next_u64\": %.9f, \"next_u32\": %.9f, "
        "\"checksum\": %llu}\n",
        values, fills, blocks, blocks4, blocks_avx2, blocks4_avx2, blocks_baseline, u64, u32,
        static_cast<unsigned long long>(checksum));
    return 0;
}
