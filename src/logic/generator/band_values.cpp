#include "logic/generator/band_values.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUENDIX_BAND_AVX2 1
#endif

namespace quendix {

namespace {

#if defined(QUENDIX_BAND_AVX2)

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Four lanes at a time while every lane's rounded-up value is below 2^51 in
// magnitude, where adding 1.5 * 2^52 is exact and leaves the integer in the
// low bits; a lane outside that (or not a number) hands the rest back to the
// scalar road. Product and sum are separate instructions (no fused
// multiply-add in this target), rounded as the scalar road rounds them.
// Returns the commodities done.
[[gnu::target("avx2")]] std::size_t band_values_avx2(const double* units, std::size_t count,
                                                     const ArcBand* bands, std::size_t num_bands,
                                                     i64* const* outs) {
    const ArcBand& a = bands[0];
    const ArcBand& b = bands[num_bands - 1];
    const __m256d width = _mm256_setr_pd(a.width, b.width, a.width, b.width);
    const __m256d lo = _mm256_setr_pd(a.lo, b.lo, a.lo, b.lo);
    const __m256i floor = _mm256_setr_epi64x(a.floor, b.floor, a.floor, b.floor);
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    const __m256d limit = _mm256_set1_pd(0x1p51);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const std::size_t step = 4 / num_bands;
    std::size_t k = 0;
    for (; k + step <= count; k += step) {
        const __m256d x = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(units + k * num_bands), width), lo);
        const __m256d up = _mm256_round_pd(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        const __m256d inside = _mm256_cmp_pd(_mm256_andnot_pd(sign, up), limit, _CMP_LT_OQ);
        if (_mm256_movemask_pd(inside) != 0xF) break;
        __m256i v =
            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(up, magic)), _mm256_castpd_si256(magic));
        v = _mm256_blendv_epi8(v, floor, _mm256_cmpgt_epi64(floor, v));
        if (num_bands == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[0] + k), v);
        } else {
            // [a0 b0 a1 b1] -> [a0 a1 b0 b1]
            v = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[0] + k), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[1] + k), _mm256_extracti128_si256(v, 1));
        }
    }
    return k;
}

#endif

}  // namespace

void band_values(const double* units, std::size_t count, const ArcBand* bands, std::size_t num_bands,
                 i64* const* outs, [[maybe_unused]] bool vectors) {
    std::size_t k = 0;
#if defined(QUENDIX_BAND_AVX2)
    if (vectors && cpu_has_avx2()) k = band_values_avx2(units, count, bands, num_bands, outs);
#endif
    for (; k < count; ++k)
        for (std::size_t b = 0; b < num_bands; ++b) outs[b][k] = bands[b].value(units[k * num_bands + b]);
}

}  // namespace quendix
