// The vector width kernels and the choice among their sets. The kernels
// themselves are pcm_kernels_body.inc, compiled once per instruction set
// over the operations defined here.

#include "effects/pcm_kernels.h"

#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define KRS_PCM_X86 1
// GCC 12 takes the undefined pass-through operand inside several AVX-512
// intrinsics for an uninitialised variable once they are inlined; the
// warning names the header's lines, so it is silenced there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
#define KRS_PCM_X86 0
#endif

namespace krs::pcm {

namespace {

// Integer bits as the arithmetic sees them: 20-bit samples are 24-bit
// samples with a clear low nibble.
constexpr unsigned bitsOf(Width w)
{
    return w == Width::S20 ? 24 : 8 * bytesOf(w);
}
constexpr bool isInteger(Width w)
{
    return w == Width::U8 || w == Width::S16 || w == Width::S20 || w == Width::S24 || w == Width::S32;
}

#if KRS_PCM_X86

#define KRS_PCM_INLINE inline __attribute__((always_inline))
// The loops over a chunk's vectors must unroll for their arrays to live in
// registers; left rolled, every vector goes through the stack.
#define KRS_PCM_UNROLL _Pragma("GCC unroll 16")

// ---- SSE2 --------------------------------------------------------------

struct Sse2Ops {
    using VI = __m128i;
    using VF = __m128;
    using VD = __m128d;
    static constexpr unsigned kLanes = 4;
    static constexpr bool kBytePermutes = false;
    static constexpr bool kIntegerMax = false;  // pmaxsd is SSE4.1

    static KRS_PCM_INLINE VI ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static KRS_PCM_INLINE void st(uint8_t* p, VI v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    // Four 3-byte samples (the low 12 bytes) as 32-bit lanes with the sample
    // in the top three bytes.
    static KRS_PCM_INLINE VI expand24(VI x)
    {
        const VI pairs = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
        const VI first = _mm_set1_epi64x(0x00000000FFFFFF00LL);
        const VI second = _mm_set1_epi64x(static_cast<long long>(0xFFFFFF0000000000ULL));
        return _mm_or_si128(_mm_and_si128(_mm_slli_epi64(pairs, 8), first),
                            _mm_and_si128(_mm_slli_epi64(pairs, 16), second));
    }
    // The low three bytes of four lanes, packed into the low 12 bytes (the
    // top four are zero).
    static KRS_PCM_INLINE VI pack24(VI v)
    {
        const VI low = _mm_set1_epi64x(0xFFFFFF), high = _mm_set1_epi64x(0xFFFFFF000000LL);
        const VI pairs = _mm_or_si128(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi64(v, 8), high));
        return _mm_or_si128(_mm_move_epi64(pairs),
                            _mm_and_si128(_mm_srli_si128(pairs, 2), _mm_set_epi32(0, -1, -65536, 0)));
    }

    template <unsigned Bytes>
    static KRS_PCM_INLINE void loadInt(const uint8_t* p, VI g[4])
    {
        const VI zero = _mm_setzero_si128();
        if constexpr (Bytes == 1) {
            const VI x = _mm_xor_si128(ld(p), _mm_set1_epi8(static_cast<char>(0x80)));
            const VI lo = _mm_unpacklo_epi8(zero, x), hi = _mm_unpackhi_epi8(zero, x);
            g[0] = _mm_srai_epi32(_mm_unpacklo_epi16(zero, lo), 24);
            g[1] = _mm_srai_epi32(_mm_unpackhi_epi16(zero, lo), 24);
            g[2] = _mm_srai_epi32(_mm_unpacklo_epi16(zero, hi), 24);
            g[3] = _mm_srai_epi32(_mm_unpackhi_epi16(zero, hi), 24);
        } else if constexpr (Bytes == 2) {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 2; ++k) {
                const VI x = ld(p + 16 * k);
                g[2 * k] = _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 16);
                g[2 * k + 1] = _mm_srai_epi32(_mm_unpackhi_epi16(zero, x), 16);
            }
        } else if constexpr (Bytes == 3) {
            const VI v0 = ld(p), v1 = ld(p + 16), v2 = ld(p + 32);
            g[0] = _mm_srai_epi32(expand24(v0), 8);
            g[1] = _mm_srai_epi32(expand24(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4))), 8);
            g[2] = _mm_srai_epi32(expand24(_mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8))), 8);
            g[3] = _mm_srai_epi32(expand24(_mm_srli_si128(v2, 4)), 8);
        } else {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                g[k] = ld(p + 16 * k);
        }
    }
    // Saturating: 8-bit values are biased and saturate to 0 to 255, 16-bit
    // ones saturate to their range; otherwise every value is in the signed
    // range of its width already. Wider values are stored as they are.
    template <unsigned Bytes, bool Saturating>
    static KRS_PCM_INLINE void storeInt(uint8_t* p, const VI g[4])
    {
        if constexpr (Bytes == 1) {
            const VI a = _mm_packs_epi32(g[0], g[1]), b = _mm_packs_epi32(g[2], g[3]);
            if constexpr (Saturating)
                st(p, _mm_packus_epi16(a, b));
            else
                st(p, _mm_xor_si128(_mm_packs_epi16(a, b), _mm_set1_epi8(static_cast<char>(0x80))));
        } else if constexpr (Bytes == 2) {
            st(p, _mm_packs_epi32(g[0], g[1]));
            st(p + 16, _mm_packs_epi32(g[2], g[3]));
        } else if constexpr (Bytes == 3) {
            const VI h0 = pack24(g[0]), h1 = pack24(g[1]), h2 = pack24(g[2]), h3 = pack24(g[3]);
            st(p, _mm_or_si128(h0, _mm_slli_si128(h1, 12)));
            st(p + 16, _mm_or_si128(_mm_srli_si128(h1, 4), _mm_slli_si128(h2, 8)));
            st(p + 32, _mm_or_si128(_mm_srli_si128(h2, 8), _mm_slli_si128(h3, 4)));
        } else {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                st(p + 16 * k, g[k]);
        }
    }
    static KRS_PCM_INLINE void loadF32(const uint8_t* p, VF f[4])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 4; ++k)
            f[k] = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16 * k));
    }
    static KRS_PCM_INLINE void storeF32(uint8_t* p, const VF f[4])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 4; ++k)
            _mm_storeu_ps(reinterpret_cast<float*>(p + 16 * k), f[k]);
    }
    static KRS_PCM_INLINE void loadF64(const uint8_t* p, VD d[8])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 8; ++k)
            d[k] = _mm_loadu_pd(reinterpret_cast<const double*>(p + 16 * k));
    }
    static KRS_PCM_INLINE void storeF64(uint8_t* p, const VD d[8])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 8; ++k)
            _mm_storeu_pd(reinterpret_cast<double*>(p + 16 * k), d[k]);
    }

    template <int N>
    static KRS_PCM_INLINE VI slli(VI v) { return _mm_slli_epi32(v, N); }
    template <int N>
    static KRS_PCM_INLINE VI srai(VI v) { return _mm_srai_epi32(v, N); }
    static KRS_PCM_INLINE VI andI(VI v, int m) { return _mm_and_si128(v, _mm_set1_epi32(m)); }
    static KRS_PCM_INLINE VI maxI(VI v, int m)
    {
        const VI b = _mm_set1_epi32(m), greater = _mm_cmpgt_epi32(v, b);
        return _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, b));
    }
    static KRS_PCM_INLINE VF setF(float x) { return _mm_set1_ps(x); }
    static KRS_PCM_INLINE VF mulF(VF a, VF b) { return _mm_mul_ps(a, b); }
    static KRS_PCM_INLINE VF addF(VF a, VF b) { return _mm_add_ps(a, b); }
    static KRS_PCM_INLINE VF minF(VF a, VF b) { return _mm_min_ps(a, b); }
    static KRS_PCM_INLINE VF maxF(VF a, VF b) { return _mm_max_ps(a, b); }
    static KRS_PCM_INLINE VF cvtIF(VI v) { return _mm_cvtepi32_ps(v); }
    static KRS_PCM_INLINE VI cvttFI(VF v) { return _mm_cvttps_epi32(v); }
    static KRS_PCM_INLINE VD setD(double x) { return _mm_set1_pd(x); }
    static KRS_PCM_INLINE VD mulD(VD a, VD b) { return _mm_mul_pd(a, b); }
    static KRS_PCM_INLINE VD addD(VD a, VD b) { return _mm_add_pd(a, b); }
    static KRS_PCM_INLINE VD minD(VD a, VD b) { return _mm_min_pd(a, b); }
    static KRS_PCM_INLINE VD maxD(VD a, VD b) { return _mm_max_pd(a, b); }
    static KRS_PCM_INLINE void cvtID(VI v, VD& lo, VD& hi)
    {
        lo = _mm_cvtepi32_pd(v);
        hi = _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v));
    }
    static KRS_PCM_INLINE VI cvttDI(VD lo, VD hi)
    {
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    }
    static KRS_PCM_INLINE void cvtFD(VF f, VD& lo, VD& hi)
    {
        lo = _mm_cvtps_pd(f);
        hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    }
    static KRS_PCM_INLINE VF cvtDF(VD lo, VD hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
};

#define KRS_PCM_TARGET
#define KRS_PCM_NS sse2
#define KRS_PCM_OPS Sse2Ops
#include "effects/pcm_kernels_body.inc"
#undef KRS_PCM_TARGET
#undef KRS_PCM_NS
#undef KRS_PCM_OPS

// ---- AVX2 --------------------------------------------------------------

#define KRS_PCM_AVX2 __attribute__((target("avx2")))

struct Avx2Ops {
    using VI = __m256i;
    using VF = __m256;
    using VD = __m256d;
    static constexpr unsigned kLanes = 8;
    static constexpr bool kBytePermutes = false;
    static constexpr bool kIntegerMax = true;

    static KRS_PCM_AVX2 KRS_PCM_INLINE __m128i ld16(const uint8_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI ld(const uint8_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI ld2(const uint8_t* lo, const uint8_t* hi)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(ld16(lo)), ld16(hi), 1);
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void st(uint8_t* p, VI v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    template <unsigned Bytes>
    static KRS_PCM_AVX2 KRS_PCM_INLINE void loadInt(const uint8_t* p, VI g[4])
    {
        if constexpr (Bytes == 1) {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                g[k] = _mm256_sub_epi32(
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * k))),
                    _mm256_set1_epi32(128));
        } else if constexpr (Bytes == 2) {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                g[k] = _mm256_cvtepi16_epi32(ld16(p + 16 * k));
        } else if constexpr (Bytes == 3) {
            // Eight samples are 24 bytes: each half comes from a 16-byte load
            // that stays inside the chunk (the first group's halves start at
            // bytes 0 and 12, the others' four bytes earlier than their
            // samples), and a shuffle puts each sample in the top three bytes
            // of its lane.
            const VI atStart = _mm256_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0,
                                                1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
            const VI shifted = _mm256_setr_epi8(-128, 4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15,
                                                -128, 4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15);
            g[0] = _mm256_srai_epi32(_mm256_shuffle_epi8(ld2(p, p + 12), atStart), 8);
            for (unsigned k = 1; k < 4; ++k)
                g[k] = _mm256_srai_epi32(_mm256_shuffle_epi8(ld2(p + 24 * k - 4, p + 24 * k + 8), shifted), 8);
        } else {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                g[k] = ld(p + 32 * k);
        }
    }
    template <unsigned Bytes, bool Saturating>
    static KRS_PCM_AVX2 KRS_PCM_INLINE void storeInt(uint8_t* p, const VI g[4])
    {
        if constexpr (Bytes == 1) {
            // The packs work within 128-bit lanes; the permute puts the
            // four-sample runs back in order.
            const VI a = _mm256_packs_epi32(g[0], g[1]), b = _mm256_packs_epi32(g[2], g[3]);
            const VI order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
            if constexpr (Saturating)
                st(p, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
            else
                st(p, _mm256_xor_si256(_mm256_permutevar8x32_epi32(_mm256_packs_epi16(a, b), order),
                                       _mm256_set1_epi8(static_cast<char>(0x80))));
        } else if constexpr (Bytes == 2) {
            st(p, _mm256_permute4x64_epi64(_mm256_packs_epi32(g[0], g[1]), 0xD8));
            st(p + 32, _mm256_permute4x64_epi64(_mm256_packs_epi32(g[2], g[3]), 0xD8));
        } else if constexpr (Bytes == 3) {
            // Each 128-bit lane packs to 12 bytes (h0 ... h7 in order); the
            // lanes are regrouped so that one in-lane byte shift joins the
            // pieces of the first half in the low lanes and of the second in
            // the high ones.
            const VI compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1,
                                                2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
            const VI c0 = _mm256_shuffle_epi8(g[0], compact), c1 = _mm256_shuffle_epi8(g[1], compact);
            const VI c2 = _mm256_shuffle_epi8(g[2], compact), c3 = _mm256_shuffle_epi8(g[3], compact);
            const VI x = _mm256_permute2x128_si256(c0, c2, 0x20);  // h0 h4
            const VI y = _mm256_permute2x128_si256(c0, c2, 0x31);  // h1 h5
            const VI z = _mm256_permute2x128_si256(c1, c3, 0x20);  // h2 h6
            const VI w = _mm256_permute2x128_si256(c1, c3, 0x31);  // h3 h7
            const VI o0 = _mm256_or_si256(x, _mm256_slli_si256(y, 12));
            const VI o1 = _mm256_or_si256(_mm256_srli_si256(y, 4), _mm256_slli_si256(z, 8));
            const VI o2 = _mm256_or_si256(_mm256_srli_si256(z, 8), _mm256_slli_si256(w, 4));
            st(p, _mm256_permute2x128_si256(o0, o1, 0x20));
            st(p + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
            st(p + 64, _mm256_permute2x128_si256(o1, o2, 0x31));
        } else {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                st(p + 32 * k, g[k]);
        }
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void loadF32(const uint8_t* p, VF f[4])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 4; ++k)
            f[k] = _mm256_loadu_ps(reinterpret_cast<const float*>(p + 32 * k));
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void storeF32(uint8_t* p, const VF f[4])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 4; ++k)
            _mm256_storeu_ps(reinterpret_cast<float*>(p + 32 * k), f[k]);
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void loadF64(const uint8_t* p, VD d[8])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 8; ++k)
            d[k] = _mm256_loadu_pd(reinterpret_cast<const double*>(p + 32 * k));
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void storeF64(uint8_t* p, const VD d[8])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 8; ++k)
            _mm256_storeu_pd(reinterpret_cast<double*>(p + 32 * k), d[k]);
    }

    template <int N>
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI slli(VI v) { return _mm256_slli_epi32(v, N); }
    template <int N>
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI srai(VI v) { return _mm256_srai_epi32(v, N); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI andI(VI v, int m) { return _mm256_and_si256(v, _mm256_set1_epi32(m)); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI maxI(VI v, int m) { return _mm256_max_epi32(v, _mm256_set1_epi32(m)); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF setF(float x) { return _mm256_set1_ps(x); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF mulF(VF a, VF b) { return _mm256_mul_ps(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF addF(VF a, VF b) { return _mm256_add_ps(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF minF(VF a, VF b) { return _mm256_min_ps(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF maxF(VF a, VF b) { return _mm256_max_ps(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF cvtIF(VI v) { return _mm256_cvtepi32_ps(v); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI cvttFI(VF v) { return _mm256_cvttps_epi32(v); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VD setD(double x) { return _mm256_set1_pd(x); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VD mulD(VD a, VD b) { return _mm256_mul_pd(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VD addD(VD a, VD b) { return _mm256_add_pd(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VD minD(VD a, VD b) { return _mm256_min_pd(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VD maxD(VD a, VD b) { return _mm256_max_pd(a, b); }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void cvtID(VI v, VD& lo, VD& hi)
    {
        lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
        hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VI cvttDI(VD lo, VD hi)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(lo)), _mm256_cvttpd_epi32(hi), 1);
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE void cvtFD(VF f, VD& lo, VD& hi)
    {
        lo = _mm256_cvtps_pd(_mm256_castps256_ps128(f));
        hi = _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1));
    }
    static KRS_PCM_AVX2 KRS_PCM_INLINE VF cvtDF(VD lo, VD hi)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
    }
};

#define KRS_PCM_TARGET KRS_PCM_AVX2
#define KRS_PCM_NS avx2
#define KRS_PCM_OPS Avx2Ops
#include "effects/pcm_kernels_body.inc"
#undef KRS_PCM_TARGET
#undef KRS_PCM_NS
#undef KRS_PCM_OPS

// ---- AVX-512 -----------------------------------------------------------

#define KRS_PCM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2")))

// Whole-vector byte rearrangements. Map::at(j, t) names the byte of the
// sources (64-byte vectors laid end to end) that becomes byte t of output
// vector j, or is negative where the byte is zero. One output draws on at
// most four neighbouring sources: two two-source permutes and a blend.
template <class Map, unsigned J>
struct Gather {
    static constexpr int lowest()
    {
        int m = 1 << 30;
        for (unsigned t = 0; t < 64; ++t)
            if (Map::at(J, t) >= 0 && Map::at(J, t) / 64 < m)
                m = Map::at(J, t) / 64;
        return m;
    }
    static constexpr int highest()
    {
        int m = 0;
        for (unsigned t = 0; t < 64; ++t)
            if (Map::at(J, t) / 64 > m)
                m = Map::at(J, t) / 64;
        return m;
    }
    // The bytes that sources First and First + 1 give.
    template <int First>
    struct Pair {
        static constexpr bool has(unsigned t)
        {
            const int s = Map::at(J, t);
            return s >= 64 * First && s < 64 * (First + 2);
        }
        static constexpr int at(unsigned t) { return has(t) ? Map::at(J, t) - 64 * First : 0; }
        static constexpr uint64_t mask()
        {
            uint64_t m = 0;
            for (unsigned t = 0; t < 64; ++t)
                if (has(t))
                    m |= uint64_t{1} << t;
            return m;
        }
    };
};

typedef char KrsBytes64 __attribute__((vector_size(64)));

template <class Pattern, size_t... I>
KRS_PCM_AVX512 KRS_PCM_INLINE __m512i bytes512(std::index_sequence<I...>)
{
    return reinterpret_cast<__m512i>(KrsBytes64{static_cast<char>(Pattern::at(I))...});
}
template <class Pattern>
KRS_PCM_AVX512 KRS_PCM_INLINE __m512i bytes512()
{
    return bytes512<Pattern>(std::make_index_sequence<64>{});
}

template <class Map, unsigned J, unsigned N>
KRS_PCM_AVX512 KRS_PCM_INLINE __m512i gather(const __m512i* src)
{
    using G = Gather<Map, J>;
    constexpr int first = G::lowest(), last = G::highest();
    static_assert(last < first + 4, "an output draws on at most four sources");
    constexpr int second = first + 1 < int(N) ? first + 1 : first;
    using P = typename G::template Pair<first>;
    __m512i r = _mm512_maskz_permutex2var_epi8(P::mask(), src[first], bytes512<P>(), src[second]);
    if constexpr (last >= first + 2) {
        constexpr int third = first + 2, fourth = third + 1 < int(N) ? third + 1 : third;
        using Q = typename G::template Pair<third>;
        r = _mm512_mask_mov_epi8(r, Q::mask(), _mm512_permutex2var_epi8(src[third], bytes512<Q>(), src[fourth]));
    }
    return r;
}
template <class Map, unsigned N, size_t... J>
KRS_PCM_AVX512 KRS_PCM_INLINE void gatherAll(const __m512i* src, __m512i* out, std::index_sequence<J...>)
{
    ((out[J] = gather<Map, J, N>(src)), ...);
}

// Integer to integer: byte b of an output sample of Out bytes is byte
// b + In - Out of its input sample (the top bytes kept), or zero below it.
template <unsigned In, unsigned Out>
struct SampleBytes {
    static constexpr int at(unsigned j, unsigned t)
    {
        const unsigned p = 64 * j + t, s = p / Out;
        const int b = int(p % Out) + int(In) - int(Out);
        return b < 0 ? -1 : int(s * In) + b;
    }
};
// Samples of Bytes bytes into the top of 32-bit lanes, sixteen to a group.
template <unsigned Bytes>
struct IntoLanes {
    static constexpr int at(unsigned group, unsigned t)
    {
        const int b = int(t % 4) - int(4 - Bytes);
        return b < 0 ? -1 : int((16 * group + t / 4) * Bytes) + b;
    }
};
// The low Bytes bytes of 32-bit lanes (four groups of sixteen) into samples.
template <unsigned Bytes>
struct FromLanes {
    static constexpr int at(unsigned j, unsigned t)
    {
        const unsigned p = 64 * j + t, s = p / Bytes;
        return int(64 * (s / 16) + 4 * (s % 16) + p % Bytes);
    }
};
// The low nibble of each 3-byte sample cleared.
template <unsigned J>
struct TwentyBitMask {
    static constexpr int at(unsigned t) { return (64 * J + t) % 3 == 0 ? 0xF0 : 0xFF; }
};

struct Avx512Ops {
    using VI = __m512i;
    using VF = __m512;
    using VD = __m512d;
    static constexpr unsigned kLanes = 16;
    static constexpr bool kBytePermutes = true;
    static constexpr bool kIntegerMax = true;

    static KRS_PCM_AVX512 KRS_PCM_INLINE VI ld(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void st(uint8_t* p, VI v) { _mm512_storeu_si512(p, v); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI sign8() { return _mm512_set1_epi8(static_cast<char>(0x80)); }

    template <unsigned J>
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI lowNibbleMask(VI v)
    {
        return _mm512_and_si512(v, bytes512<TwentyBitMask<J>>());
    }
    template <size_t... J>
    static KRS_PCM_AVX512 KRS_PCM_INLINE void lowNibbleMasks(VI* v, std::index_sequence<J...>)
    {
        ((v[J] = lowNibbleMask<J>(v[J])), ...);
    }

    // Integer to integer without lanes: the chunk's bytes rearranged.
    template <unsigned In, unsigned Out, bool TwentyBit>
    static KRS_PCM_AVX512 KRS_PCM_INLINE void permute(const uint8_t* in, uint8_t* out)
    {
        VI v[In];
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < In; ++k)
            v[k] = ld(in + 64 * k);
        if constexpr (In == 1)
            v[0] = _mm512_xor_si512(v[0], sign8());
        VI o[Out];
        if constexpr (In == Out) {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < Out; ++k)
                o[k] = v[k];
        } else {
            gatherAll<SampleBytes<In, Out>, In>(v, o, std::make_index_sequence<Out>{});
        }
        if constexpr (Out == 1)
            o[0] = _mm512_xor_si512(o[0], sign8());
        if constexpr (TwentyBit)
            lowNibbleMasks(o, std::make_index_sequence<Out>{});
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < Out; ++k)
            st(out + 64 * k, o[k]);
    }

    template <unsigned Bytes>
    static KRS_PCM_AVX512 KRS_PCM_INLINE void loadInt(const uint8_t* p, VI g[4])
    {
        if constexpr (Bytes == 4) {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                g[k] = ld(p + 64 * k);
        } else {
            VI v[Bytes];
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < Bytes; ++k)
                v[k] = ld(p + 64 * k);
            if constexpr (Bytes == 1)
                v[0] = _mm512_xor_si512(v[0], sign8());
            gatherAll<IntoLanes<Bytes>, Bytes>(v, g, std::make_index_sequence<4>{});
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                g[k] = _mm512_srai_epi32(g[k], 32 - 8 * Bytes);
        }
    }
    template <unsigned Bytes, bool Saturating>
    static KRS_PCM_AVX512 KRS_PCM_INLINE void storeInt(uint8_t* p, const VI g[4])
    {
        if constexpr (Saturating && Bytes == 1) {
            // The packs work within 128-bit lanes; the permute puts the
            // four-sample runs back in order.
            const VI a = _mm512_packs_epi32(g[0], g[1]), b = _mm512_packs_epi32(g[2], g[3]);
            const VI order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
            st(p, _mm512_permutexvar_epi32(order, _mm512_packus_epi16(a, b)));
        } else if constexpr (Saturating && Bytes == 2) {
            const VI order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
            st(p, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(g[0], g[1])));
            st(p + 64, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(g[2], g[3])));
        } else if constexpr (Bytes == 4) {
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < 4; ++k)
                st(p + 64 * k, g[k]);
        } else {
            VI o[Bytes];
            gatherAll<FromLanes<Bytes>, 4>(g, o, std::make_index_sequence<Bytes>{});
            if constexpr (Bytes == 1)
                o[0] = _mm512_xor_si512(o[0], sign8());
            KRS_PCM_UNROLL
            for (unsigned k = 0; k < Bytes; ++k)
                st(p + 64 * k, o[k]);
        }
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void loadF32(const uint8_t* p, VF f[4])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 4; ++k)
            f[k] = _mm512_loadu_ps(p + 64 * k);
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void storeF32(uint8_t* p, const VF f[4])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 4; ++k)
            _mm512_storeu_ps(p + 64 * k, f[k]);
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void loadF64(const uint8_t* p, VD d[8])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 8; ++k)
            d[k] = _mm512_loadu_pd(p + 64 * k);
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void storeF64(uint8_t* p, const VD d[8])
    {
        KRS_PCM_UNROLL
        for (unsigned k = 0; k < 8; ++k)
            _mm512_storeu_pd(p + 64 * k, d[k]);
    }

    template <int N>
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI slli(VI v) { return _mm512_slli_epi32(v, N); }
    template <int N>
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI srai(VI v) { return _mm512_srai_epi32(v, N); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI andI(VI v, int m) { return _mm512_and_si512(v, _mm512_set1_epi32(m)); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI maxI(VI v, int m) { return _mm512_max_epi32(v, _mm512_set1_epi32(m)); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF setF(float x) { return _mm512_set1_ps(x); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF mulF(VF a, VF b) { return _mm512_mul_ps(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF addF(VF a, VF b) { return _mm512_add_ps(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF minF(VF a, VF b) { return _mm512_min_ps(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF maxF(VF a, VF b) { return _mm512_max_ps(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF cvtIF(VI v) { return _mm512_cvtepi32_ps(v); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI cvttFI(VF v) { return _mm512_cvttps_epi32(v); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VD setD(double x) { return _mm512_set1_pd(x); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VD mulD(VD a, VD b) { return _mm512_mul_pd(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VD addD(VD a, VD b) { return _mm512_add_pd(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VD minD(VD a, VD b) { return _mm512_min_pd(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VD maxD(VD a, VD b) { return _mm512_max_pd(a, b); }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void cvtID(VI v, VD& lo, VD& hi)
    {
        lo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
        hi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VI cvttDI(VD lo, VD hi)
    {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE void cvtFD(VF f, VD& lo, VD& hi)
    {
        lo = _mm512_cvtps_pd(_mm512_castps512_ps256(f));
        hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(f), 1)));
    }
    static KRS_PCM_AVX512 KRS_PCM_INLINE VF cvtDF(VD lo, VD hi)
    {
        const __m512d low = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)));
        return _mm512_castpd_ps(_mm512_insertf64x4(low, _mm256_castps_pd(_mm512_cvtpd_ps(hi)), 1));
    }
};

#define KRS_PCM_TARGET KRS_PCM_AVX512
#define KRS_PCM_NS avx512
#define KRS_PCM_OPS Avx512Ops
#include "effects/pcm_kernels_body.inc"
#undef KRS_PCM_TARGET
#undef KRS_PCM_NS
#undef KRS_PCM_OPS

#endif  // KRS_PCM_X86

}  // namespace

bool canRun(KernelSet set)
{
    switch (set) {
    case KernelSet::Reference: return true;
#if KRS_PCM_X86
    // The whole build is compiled for SSE2 (-msse2 on i386), so a processor
    // that runs it at all runs these.
    case KernelSet::Sse2: return true;
    case KernelSet::Avx2: return __builtin_cpu_supports("avx2");
    case KernelSet::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#endif
    default: return false;
    }
}

KernelSet widestKernelSet()
{
    for (KernelSet set : {KernelSet::Avx512, KernelSet::Avx2, KernelSet::Sse2})
        if (canRun(set))
            return set;
    return KernelSet::Reference;
}

Kernel widthKernel(Width from, Width to, KernelSet set)
{
    const int f = widthIndex(from), t = widthIndex(to);
    if (f < 0 || t < 0 || !canRun(set))
        return nullptr;
    switch (set) {
#if KRS_PCM_X86
    case KernelSet::Sse2: return sse2::kTable[f][t];
    case KernelSet::Avx2: return avx2::kTable[f][t];
    case KernelSet::Avx512: return avx512::kTable[f][t];
#endif
    default: return referenceWidthKernel(from, to);
    }
}

}  // namespace krs::pcm
