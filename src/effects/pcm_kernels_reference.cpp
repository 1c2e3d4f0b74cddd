// The width kernels as plain per-sample code: the arithmetic that defines
// each entry of the table. The vector kernels of pcm_kernels.cpp must give
// the same bytes for every input; the tests hold them to this file.

#include "effects/pcm_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krs::pcm {

namespace {

// Kernels run over blocks staged through two small local arrays: the
// conversion loop then sees two distinct arrays of known types and
// vectorises, the buffer may have any alignment, and converting in place is
// safe because a block is read whole before its result is written. Widening
// walks the blocks from the back and narrowing from the front, so a block's
// result never lands on input that is still to be read.
constexpr size_t kBlock = 512;

template <size_t InBytes, size_t OutBytes, class Convert>
void convertInPlace(void* buffer, size_t samples, Convert convert)
{
    auto* base = static_cast<uint8_t*>(buffer);
    alignas(64) uint8_t in[kBlock * InBytes];
    alignas(64) uint8_t out[kBlock * OutBytes];
    auto step = [&](size_t start, size_t count) {
        std::memcpy(in, base + start * InBytes, count * InBytes);
        convert(in, out, count);
        std::memcpy(base + start * OutBytes, out, count * OutBytes);
    };
    if constexpr (OutBytes > InBytes) {
        size_t end = samples;
        while (end > 0) {
            const size_t count = std::min(end, kBlock);
            end -= count;
            step(end, count);
        }
    } else {
        for (size_t start = 0; start < samples; start += kBlock)
            step(start, std::min(kBlock, samples - start));
    }
}

// Typed views of the staging arrays.
template <class T>
T load(const uint8_t* p, size_t i)
{
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}
template <class T>
void store(uint8_t* p, size_t i, T v)
{
    std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}
int32_t load24(const uint8_t* p, size_t i) { return sample::readInt24(p + 3 * i); }
void store24(uint8_t* p, size_t i, int32_t v) { sample::writeInt24(p + 3 * i, v); }

// Four 24-bit samples are three 32-bit words; packing and unpacking by
// words keeps the 3-byte formats away from byte-at-a-time loops.
void pack24(const int32_t* v, uint8_t* out, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t a = uint32_t(v[i]) & 0xFFFFFF, b = uint32_t(v[i + 1]) & 0xFFFFFF;
        const uint32_t c = uint32_t(v[i + 2]) & 0xFFFFFF, d = uint32_t(v[i + 3]) & 0xFFFFFF;
        const uint32_t w0 = a | b << 24, w1 = b >> 8 | c << 16, w2 = c >> 16 | d << 8;
        std::memcpy(out + 3 * i, &w0, 4);
        std::memcpy(out + 3 * i + 4, &w1, 4);
        std::memcpy(out + 3 * i + 8, &w2, 4);
    }
    for (; i < n; ++i)
        store24(out, i, v[i]);
}
void unpack24(const uint8_t* in, int32_t* v, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w[3];
        std::memcpy(w, in + 3 * i, 12);
        v[i] = static_cast<int32_t>(w[0] << 8) >> 8;
        v[i + 1] = static_cast<int32_t>((w[0] >> 24 | w[1] << 8) << 8) >> 8;
        v[i + 2] = static_cast<int32_t>((w[1] >> 16 | w[2] << 16) << 8) >> 8;
        v[i + 3] = static_cast<int32_t>(w[2]) >> 8;
    }
    for (; i < n; ++i)
        v[i] = load24(in, i);
}

size_t samplesOf(const KernelRecord* record, uint32_t frames)
{
    return static_cast<size_t>(frames) * record->in->nChannels;
}

// The rules of each kernel, letter by letter of the selection table.
void kernelA(const KernelRecord* r, void* buffer, uint32_t frames)  // 8 -> 16
{
    convertInPlace<1, 2>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            store<int16_t>(out, i, static_cast<int16_t>((in[i] - 128) * 256));
    });
}
void kernelB(const KernelRecord* r, void* buffer, uint32_t frames)  // 8 -> 20/24
{
    convertInPlace<1, 3>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        int32_t v[kBlock];
        for (size_t i = 0; i < n; ++i)
            v[i] = (in[i] - 128) * 65536;
        pack24(v, out, n);
    });
}
void kernelC(const KernelRecord* r, void* buffer, uint32_t frames)  // 8 -> float
{
    convertInPlace<1, 4>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            store<float>(out, i, static_cast<float>(in[i] - 128) * 0.0078125f);
    });
}
void kernelD(const KernelRecord* r, void* buffer, uint32_t frames)  // 16 -> 8
{
    convertInPlace<2, 1>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>((load<int16_t>(in, i) >> 8) + 128);
    });
}
void kernelE(const KernelRecord* r, void* buffer, uint32_t frames)  // 16 -> 20/24
{
    convertInPlace<2, 3>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        int32_t v[kBlock];
        for (size_t i = 0; i < n; ++i)
            v[i] = load<int16_t>(in, i) * 256;
        pack24(v, out, n);
    });
}
void kernelF(const KernelRecord* r, void* buffer, uint32_t frames)  // 16 -> float
{
    convertInPlace<2, 4>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            store<float>(out, i, static_cast<float>(load<int16_t>(in, i)) * 3.0517578125e-05f);
    });
}
void kernelG(const KernelRecord* r, void* buffer, uint32_t frames)  // 20/24 -> 8
{
    convertInPlace<3, 1>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(in[3 * i + 2] + 128);
    });
}
void kernelH(const KernelRecord* r, void* buffer, uint32_t frames)  // 20/24 -> 16
{
    convertInPlace<3, 2>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = in[3 * i + 1];
            out[2 * i + 1] = in[3 * i + 2];
        }
    });
}
void kernelI(const KernelRecord* r, void* buffer, uint32_t frames)  // 24 -> 20
{
    auto* p = static_cast<uint8_t*>(buffer);
    const size_t n = samplesOf(r, frames);
    for (size_t i = 0; i < n; ++i)
        p[3 * i] &= 0xF0;
}
void kernelJ(const KernelRecord* r, void* buffer, uint32_t frames)  // 20/24 -> float
{
    convertInPlace<3, 4>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        int32_t v[kBlock];
        unpack24(in, v, n);
        for (size_t i = 0; i < n; ++i)
            store<float>(out, i, static_cast<float>(v[i]) * 1.1920928955078125e-07f);
    });
}
void kernelK(const KernelRecord* r, void* buffer, uint32_t frames)  // float -> 8
{
    convertInPlace<4, 1>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        size_t i = 0;
#if defined(__SSE2__)
        // minps and maxps keep the clamp's order: a NaN ends at the top.
        const __m128 scale = _mm_set1_ps(127.0f), lo = _mm_set1_ps(-128.0f), hi = _mm_set1_ps(127.0f);
        const __m128 bias = _mm_set1_ps(128.0f);
        auto one = [&](size_t k) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in) + k), scale);
            return _mm_cvttps_epi32(_mm_add_ps(_mm_max_ps(_mm_min_ps(v, hi), lo), bias));
        };
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_packs_epi32(one(i), one(i + 4));
            const __m128i b = _mm_packs_epi32(one(i + 8), one(i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        }
#endif
        for (; i < n; ++i) {
            const float v = sample::clampTo(load<float>(in, i) * 127.0f, -128.0f, 127.0f) + 128.0f;
            out[i] = static_cast<uint8_t>(static_cast<int32_t>(v));
        }
    });
}
void kernelL(const KernelRecord* r, void* buffer, uint32_t frames)  // float -> 16
{
    convertInPlace<4, 2>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128 scale = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
        auto one = [&](size_t k) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in) + k), scale);
            return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(v, hi), lo));
        };
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(one(i), one(i + 4)));
#endif
        for (; i < n; ++i) {
            const float v = sample::clampTo(load<float>(in, i) * 32767.0f, -32768.0f, 32767.0f);
            store<int16_t>(out, i, static_cast<int16_t>(static_cast<int32_t>(v)));
        }
    });
}
// Clamping before the truncation gives the same value as truncating first
// (every bound is an integer) and keeps the conversion defined for any input.
int32_t floatTo24(float f)
{
    return static_cast<int32_t>(sample::clampTo(f * 8388607.0f, -8388608.0f, 8388607.0f));
}
void kernelM(const KernelRecord* r, void* buffer, uint32_t frames)  // float -> 20
{
    convertInPlace<4, 3>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        int32_t v[kBlock];
        for (size_t i = 0; i < n; ++i)
            v[i] = floatTo24(load<float>(in, i)) & ~0xF;
        pack24(v, out, n);
    });
}
void kernelN(const KernelRecord* r, void* buffer, uint32_t frames)  // float -> 24
{
    convertInPlace<4, 3>(buffer, samplesOf(r, frames), [](const uint8_t* in, uint8_t* out, size_t n) {
        int32_t v[kBlock];
        for (size_t i = 0; i < n; ++i)
            v[i] = floatTo24(load<float>(in, i));
        pack24(v, out, n);
    });
}

// The kernels of 32-bit integer and 64-bit float samples. Integers move
// between widths by shifts (the top bits kept, no rounding); integer to
// float divides by 2^(n-1) and float to integer multiplies by 2^(n-1) - 1
// and truncates toward zero after the clamp, as the kernels above do. The
// arithmetic is double precision, which holds every 32-bit product exactly
// enough that the truncation sees the true value's side of each integer.
template <class From>
double asDouble(const uint8_t* in, size_t i)
{
    return static_cast<double>(load<From>(in, i));
}
double clampedTruncation(double v, double lo, double hi)
{
    return std::trunc(sample::clampTo(v, lo, hi));
}
int32_t doubleTo32(double d)
{
    return static_cast<int32_t>(clampedTruncation(d * 2147483647.0, -2147483648.0, 2147483647.0));
}
int32_t doubleTo24(double d)
{
    return static_cast<int32_t>(clampedTruncation(d * 8388607.0, -8388608.0, 8388607.0));
}

template <size_t In, size_t Out, class PerSample>
void perSample(const KernelRecord* r, void* buffer, uint32_t frames, PerSample rule)
{
    convertInPlace<In, Out>(buffer, samplesOf(r, frames), [&](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            rule(in, out, i);
    });
}

void u8ToS32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<1, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int32_t>(out, i, static_cast<int32_t>(static_cast<uint32_t>(in[i] ^ 0x80) << 24));
    });
}
void s16ToS32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<2, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int32_t>(out, i, static_cast<int32_t>(static_cast<uint32_t>(load<uint16_t>(in, i)) << 16));
    });
}
void s24ToS32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<3, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int32_t>(out, i, static_cast<int32_t>(static_cast<uint32_t>(load24(in, i)) << 8));
    });
}
void s32ToU8(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 1>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        out[i] = static_cast<uint8_t>((load<int32_t>(in, i) >> 24) + 128);
    });
}
void s32ToS16(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 2>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int16_t>(out, i, static_cast<int16_t>(load<int32_t>(in, i) >> 16));
    });
}
void s32ToS20(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 3>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store24(out, i, (load<int32_t>(in, i) >> 8) & ~0xF);
    });
}
void s32ToS24(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 3>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store24(out, i, load<int32_t>(in, i) >> 8);
    });
}
void s32ToF32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<float>(out, i, static_cast<float>(asDouble<int32_t>(in, i) * 0x1p-31));
    });
}
void f32ToS32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int32_t>(out, i, doubleTo32(asDouble<float>(in, i)));
    });
}
void u8ToF64(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<1, 8>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<double>(out, i, (in[i] - 128) * 0.0078125);
    });
}
void s16ToF64(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<2, 8>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<double>(out, i, asDouble<int16_t>(in, i) * 0x1p-15);
    });
}
void s24ToF64(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<3, 8>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<double>(out, i, load24(in, i) * 0x1p-23);
    });
}
void s32ToF64(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 8>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<double>(out, i, asDouble<int32_t>(in, i) * 0x1p-31);
    });
}
void f32ToF64(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<4, 8>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<double>(out, i, asDouble<float>(in, i));
    });
}
// Float 64 goes down to the integers by the rules of K to N, the product
// kept in double precision rather than rounded to single.
void f64ToU8(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<8, 1>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        out[i] = static_cast<uint8_t>(
            static_cast<int32_t>(sample::clampTo(load<double>(in, i) * 127.0, -128.0, 127.0) + 128.0));
    });
}
void f64ToS16(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<8, 2>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int16_t>(out, i, static_cast<int16_t>(clampedTruncation(load<double>(in, i) * 32767.0, -32768.0, 32767.0)));
    });
}
void f64ToS20(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<8, 3>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store24(out, i, doubleTo24(load<double>(in, i)) & ~0xF);
    });
}
void f64ToS24(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<8, 3>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store24(out, i, doubleTo24(load<double>(in, i)));
    });
}
void f64ToS32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<8, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<int32_t>(out, i, doubleTo32(load<double>(in, i)));
    });
}
void f64ToF32(const KernelRecord* r, void* b, uint32_t f)
{
    perSample<8, 4>(r, b, f, [](const uint8_t* in, uint8_t* out, size_t i) {
        store<float>(out, i, static_cast<float>(load<double>(in, i)));
    });
}

// Rows: from 8, 16, 20, 24, 32-bit integer, float, double; columns: to the
// same. The 5 x 5 corner without the 32-bit integer row and column is the
// table of letters A to N.
const Kernel kWidthKernels[7][7] = {
    {nullptr, kernelA, kernelB, kernelB, u8ToS32, kernelC, u8ToF64},
    {kernelD, nullptr, kernelE, kernelE, s16ToS32, kernelF, s16ToF64},
    {kernelG, kernelH, nullptr, nullptr, s24ToS32, kernelJ, s24ToF64},
    {kernelG, kernelH, kernelI, nullptr, s24ToS32, kernelJ, s24ToF64},
    {s32ToU8, s32ToS16, s32ToS20, s32ToS24, nullptr, s32ToF32, s32ToF64},
    {kernelK, kernelL, kernelM, kernelN, f32ToS32, nullptr, f32ToF64},
    {f64ToU8, f64ToS16, f64ToS20, f64ToS24, f64ToS32, f64ToF32, nullptr},
};

}  // namespace

Kernel referenceWidthKernel(Width from, Width to)
{
    const int f = widthIndex(from), t = widthIndex(to);
    return f >= 0 && t >= 0 ? kWidthKernels[f][t] : nullptr;
}

}  // namespace krs::pcm
