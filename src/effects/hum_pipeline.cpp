#include "effects/hum_pipeline.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace krs {

namespace {

#if defined(__SSE2__)

// The baseline of both builds (i386 is built with -msse2). Without fused
// multiply-add every product is rounded before it is added.
namespace sse2 {

#define KRS_HUM_TARGET
using V = __m128d;
using M = __m128d;
constexpr unsigned kW = 2;

inline V vload(const double* p) { return _mm_load_pd(p); }
inline void vstore(double* p, V v) { _mm_store_pd(p, v); }
inline V vset1(double v) { return _mm_set1_pd(v); }
inline V add(V a, V b) { return _mm_add_pd(a, b); }
inline V mul(V a, V b) { return _mm_mul_pd(a, b); }
inline V mulAdd(V a, V b, V c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
inline V mulSub(V a, V b, V c) { return _mm_sub_pd(_mm_mul_pd(a, b), c); }
inline V negMulAdd(V a, V b, V c) { return _mm_sub_pd(c, _mm_mul_pd(a, b)); }
inline V shiftUp(V v) { return _mm_unpacklo_pd(v, v); }
inline V shiftIn(V v, const double* p) { return _mm_unpacklo_pd(_mm_load_sd(p), v); }
template <unsigned L>
inline void storeLane(double* p, V v)
{
    if constexpr (L == 0)
        _mm_store_sd(p, v);
    else
        _mm_storeh_pd(p, v);
}
inline M activeLanes(V section, V lo, V hi)
{
    return _mm_and_pd(_mm_cmpgt_pd(section, lo), _mm_cmple_pd(section, hi));
}
inline V select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }

#include "effects/hum_pipeline_kernel.inc"
#undef KRS_HUM_TARGET

}  // namespace sse2

#endif

#if defined(__x86_64__) || defined(__i386__)

namespace avx2 {

#define KRS_HUM_TARGET __attribute__((target("avx2,fma")))
using V = __m256d;
using M = __m256d;
constexpr unsigned kW = 4;

KRS_HUM_TARGET inline V vload(const double* p) { return _mm256_load_pd(p); }
KRS_HUM_TARGET inline void vstore(double* p, V v) { _mm256_store_pd(p, v); }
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
KRS_HUM_TARGET inline M activeLanes(V section, V lo, V hi)
{
    return _mm256_and_pd(_mm256_cmp_pd(section, lo, _CMP_GT_OQ),
                         _mm256_cmp_pd(section, hi, _CMP_LE_OQ));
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

KRS_HUM_TARGET inline V vload(const double* p) { return _mm512_load_pd(p); }
KRS_HUM_TARGET inline void vstore(double* p, V v) { _mm512_store_pd(p, v); }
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
KRS_HUM_TARGET inline M activeLanes(V section, V lo, V hi)
{
    return static_cast<M>(_mm512_cmp_pd_mask(section, lo, _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(section, hi, _CMP_LE_OQ));
}
KRS_HUM_TARGET inline V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }

#include "effects/hum_pipeline_kernel.inc"
#undef KRS_HUM_TARGET

}  // namespace avx512

#endif

unsigned widthOf(HumKernel kernel)
{
    switch (kernel) {
    case HumKernel::kSerial: return 0;
    case HumKernel::kSse2: return 2;
    case HumKernel::kAvx2: return 4;
    case HumKernel::kAvx512: return 8;
    }
    return 0;
}

}  // namespace

bool humKernelSupported(HumKernel kernel)
{
    switch (kernel) {
    case HumKernel::kSerial: return true;
#if defined(__SSE2__)
    case HumKernel::kSse2: return true;
#endif
#if defined(__x86_64__) || defined(__i386__)
    case HumKernel::kAvx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case HumKernel::kAvx512: return __builtin_cpu_supports("avx512f");
#endif
    default: return false;
    }
}

HumKernel humFastestKernel()
{
    for (HumKernel k : {HumKernel::kAvx512, HumKernel::kAvx2, HumKernel::kSse2})
        if (humKernelSupported(k))
            return k;
    return HumKernel::kSerial;
}

HumLayout humLayoutOf(HumKernel kernel, unsigned channels)
{
    const unsigned width = widthOf(kernel);
    if (width == 0 || channels == 0 || channels > kHumMaxChannels)
        return {};
    HumLayout layout;
    layout.width = width;
    layout.sections = kHumSections * channels % width == 0 ? kHumSections : 24;
    layout.vectors = layout.sections * channels / width;
    return layout;
}

HumPipeFunction humPipeFunctionOf(HumKernel kernel, unsigned channels)
{
    if (channels == 0 || channels > kHumMaxChannels || !humKernelSupported(kernel))
        return nullptr;
    switch (kernel) {
#if defined(__SSE2__)
    case HumKernel::kSse2: return sse2::kPipeFunctions[channels - 1];
#endif
#if defined(__x86_64__) || defined(__i386__)
    case HumKernel::kAvx2: return avx2::kPipeFunctions[channels - 1];
    case HumKernel::kAvx512: return avx512::kPipeFunctions[channels - 1];
#endif
    default: return nullptr;
    }
}

namespace {

// Where element e = section × channels + channel lives in the lane arrays.
size_t laneIndex(const HumLayout& layout, unsigned element)
{
    return static_cast<size_t>(element % layout.vectors) * layout.width + element / layout.vectors;
}

}  // namespace

void humLoadPipe(HumPipeState& state, const HumLayout& layout, unsigned channels,
                 const HumSectionCoefficients* sections, const double (*history)[kHumSections][4])
{
    const unsigned elements = layout.sections * channels;
    for (unsigned e = 0; e < elements; ++e) {
        const unsigned k = e / channels;
        const unsigned c = e % channels;
        const size_t i = laneIndex(layout, e);
        state.section[i] = k;
        if (k >= kHumSections) {
            // Past the low-pass: zero in, zero out.
            state.b0[i] = state.b1[i] = state.a1[i] = state.a2[i] = 0.0;
            state.x1[i] = state.x2[i] = state.y1[i] = state.y2[i] = 0.0;
            continue;
        }
        state.b0[i] = sections[k].b0;
        state.b1[i] = sections[k].b1;
        state.a1[i] = sections[k].a1;
        state.a2[i] = sections[k].a2;
        state.x2[i] = history[c][k][0];
        state.x1[i] = history[c][k][1];
        state.y2[i] = history[c][k][2];
        state.y1[i] = history[c][k][3];
    }
}

void humStorePipe(const HumPipeState& state, const HumLayout& layout, unsigned channels,
                  double (*history)[kHumSections][4])
{
    for (unsigned e = 0; e < kHumSections * channels; ++e) {
        const size_t i = laneIndex(layout, e);
        double* h = history[e % channels][e / channels];
        h[0] = state.x2[i];
        h[1] = state.x1[i];
        h[2] = state.y2[i];
        h[3] = state.y1[i];
    }
}

}  // namespace krs
