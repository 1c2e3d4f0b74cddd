#include "effects/hum_pipeline.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KRS_HUM_X86 1
#endif

namespace krs {

namespace {

#if defined(KRS_HUM_X86)

// Vector registers: 16 (AVX2) or 32 (AVX-512) in 64-bit code, 8 in 32-bit
// code. A pass keeps four state vectors per group in them, beside the
// temporaries of a tick. From kSweepFrom channels on the sweep is the faster
// (measured for every channel count, in both builds).
#if defined(__x86_64__)
constexpr unsigned kAvx2Groups = 3;
constexpr unsigned kAvx512Groups = 5;
#else
constexpr unsigned kAvx2Groups = 2;
constexpr unsigned kAvx512Groups = 3;
#endif
constexpr unsigned kAvx2SweepFrom = 6;
constexpr unsigned kAvx512SweepFrom = 11;

namespace avx2 {

#define KRS_HUM_TARGET __attribute__((target("avx2,fma")))
using V = __m256d;
using M = __m256d;
constexpr unsigned kW = 4;
constexpr unsigned kGroups = kAvx2Groups;
constexpr unsigned kSweepFrom = kAvx2SweepFrom;

// Unaligned forms throughout: 64-bit Windows compilers do not align the
// stack beyond 16 bytes, whatever a local asks for.
KRS_HUM_TARGET inline V vload(const double* p) { return _mm256_loadu_pd(p); }
KRS_HUM_TARGET inline void vstore(double* p, V v) { _mm256_storeu_pd(p, v); }
KRS_HUM_TARGET inline V vset1(double v) { return _mm256_set1_pd(v); }
KRS_HUM_TARGET inline V add(V a, V b) { return _mm256_add_pd(a, b); }
KRS_HUM_TARGET inline V mul(V a, V b) { return _mm256_mul_pd(a, b); }
KRS_HUM_TARGET inline V mulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
KRS_HUM_TARGET inline V mulSub(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
KRS_HUM_TARGET inline V negMulAdd(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
// Lanes 0, 0, 1, 2.
KRS_HUM_TARGET inline V shiftUp(V v) { return _mm256_permute4x64_pd(v, 0x90); }
KRS_HUM_TARGET inline V shiftIn(V v, const double* p)
{
    return _mm256_blend_pd(shiftUp(v), _mm256_broadcast_sd(p), 0x1);
}
template <unsigned L>
KRS_HUM_TARGET inline void storeLane(double* p, V v)
{
    const __m128d half = L < 2 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
    if constexpr (L % 2 == 0)
        _mm_store_sd(p, half);
    else
        _mm_storeh_pd(p, half);
}
KRS_HUM_TARGET inline M activeLanes(V value, V lo, V hi)
{
    return _mm256_and_pd(_mm256_cmp_pd(value, lo, _CMP_GT_OQ),
                         _mm256_cmp_pd(value, hi, _CMP_LE_OQ));
}
KRS_HUM_TARGET inline V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }

#include "effects/hum_pipeline_kernel.inc"
#undef KRS_HUM_TARGET

}  // namespace avx2

namespace avx512 {

#define KRS_HUM_TARGET __attribute__((target("avx512f")))
using V = __m512d;
using M = __mmask8;
constexpr unsigned kW = 8;
constexpr unsigned kGroups = kAvx512Groups;
constexpr unsigned kSweepFrom = kAvx512SweepFrom;

KRS_HUM_TARGET inline V vload(const double* p) { return _mm512_loadu_pd(p); }
KRS_HUM_TARGET inline void vstore(double* p, V v) { _mm512_storeu_pd(p, v); }
KRS_HUM_TARGET inline V vset1(double v) { return _mm512_set1_pd(v); }
KRS_HUM_TARGET inline V add(V a, V b) { return _mm512_add_pd(a, b); }
KRS_HUM_TARGET inline V mul(V a, V b) { return _mm512_mul_pd(a, b); }
KRS_HUM_TARGET inline V mulAdd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
KRS_HUM_TARGET inline V mulSub(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }
KRS_HUM_TARGET inline V negMulAdd(V a, V b, V c) { return _mm512_fnmadd_pd(a, b, c); }
// The top lane of b below the seven lower lanes of a. (The masked forms with
// every lane set: the plain ones start from an undefined vector that GCC 12
// takes for an uninitialised variable.)
KRS_HUM_TARGET inline V rotateIn(V a, V b)
{
    const __m512i lower = _mm512_castpd_si512(a);
    return _mm512_castsi512_pd(
        _mm512_mask_alignr_epi64(lower, 0xFF, lower, _mm512_castpd_si512(b), 7));
}
KRS_HUM_TARGET inline V shiftUp(V v) { return rotateIn(v, v); }
KRS_HUM_TARGET inline V shiftIn(V v, const double* p) { return rotateIn(v, _mm512_set1_pd(*p)); }
template <unsigned L>
KRS_HUM_TARGET inline void storeLane(double* p, V v)
{
    const __m128d pair = _mm_castps_pd(
        _mm512_mask_extractf32x4_ps(_mm_setzero_ps(), 0xF, _mm512_castpd_ps(v), L / 2));
    if constexpr (L % 2 == 0)
        _mm_store_sd(p, pair);
    else
        _mm_storeh_pd(p, pair);
}
KRS_HUM_TARGET inline M activeLanes(V value, V lo, V hi)
{
    return static_cast<M>(_mm512_cmp_pd_mask(value, lo, _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(value, hi, _CMP_LE_OQ));
}
KRS_HUM_TARGET inline V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }

#include "effects/hum_pipeline_kernel.inc"
#undef KRS_HUM_TARGET

}  // namespace avx512

#endif

}  // namespace

bool humKernelSupported(HumKernel kernel)
{
    switch (kernel) {
    case HumKernel::kSerial: return true;
#if defined(KRS_HUM_X86)
    case HumKernel::kAvx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case HumKernel::kAvx512: return __builtin_cpu_supports("avx512f");
#endif
    default: return false;
    }
}

HumKernel humFastestKernel()
{
    for (HumKernel k : {HumKernel::kAvx512, HumKernel::kAvx2})
        if (humKernelSupported(k))
            return k;
    return HumKernel::kSerial;
}

HumPlan humPlanOf(HumKernel kernel, unsigned channels)
{
    if (channels == 0 || channels > kHumMaxChannels || !humKernelSupported(kernel))
        return {};
    switch (kernel) {
#if defined(KRS_HUM_X86)
    case HumKernel::kAvx2: return avx2::kPlans[channels - 1];
    case HumKernel::kAvx512: return avx512::kPlans[channels - 1];
#endif
    default: return {};
    }
}

}  // namespace krs
