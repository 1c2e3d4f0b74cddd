#include "effects/pcm_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krs::pcm {

namespace {

constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const WAVEFORMATEXTENSIBLE& asExtensible(const WAVEFORMATEX& format)
{
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
}

// Reads the subformat's leading kind word when the rest is the standard
// identifier; 0 otherwise.
uint16_t standardKind(const WAVEFORMATEX& format)
{
    if (format.wFormatTag != kWaveFormatExtensible || format.cbSize < 22)
        return 0;
    uint8_t bytes[16];
    std::memcpy(bytes, &asExtensible(format).SubFormat, 16);
    if (std::memcmp(bytes + 2, kSubformatTail, sizeof kSubformatTail) != 0)
        return 0;
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

KrsGuid standardSubformat(uint16_t k)
{
    uint8_t bytes[16] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)};
    std::memcpy(bytes + 2, kSubformatTail, sizeof kSubformatTail);
    KrsGuid guid;
    std::memcpy(&guid, bytes, 16);
    return guid;
}

Kind kindOf(const WAVEFORMATEX& format)
{
    switch (format.wFormatTag) {
    case kWaveFormatPcm: return Kind::Integer;
    case kWaveFormatIeeeFloat: return Kind::Float;
    case kWaveFormatExtensible:
        switch (standardKind(format)) {
        case kWaveFormatPcm: return Kind::Integer;
        case kWaveFormatIeeeFloat: return Kind::Float;
        default: return Kind::None;
        }
    default: return Kind::None;
    }
}

uint16_t validBits(const WAVEFORMATEX& format)
{
    const uint16_t k = standardKind(format);
    if (k == kWaveFormatPcm || k == kWaveFormatIeeeFloat)
        return asExtensible(format).wValidBitsPerSample;
    return format.wBitsPerSample;
}

Width widthOf(const WAVEFORMATEX& format)
{
    const uint16_t bits = format.wBitsPerSample;
    switch (kindOf(format)) {
    case Kind::Integer:
        if (bits == 20 || (format.wFormatTag == kWaveFormatExtensible && bits == 24 && validBits(format) == 20))
            return Width::S20;
        switch (bits) {
        case 8: return Width::U8;
        case 16: return Width::S16;
        case 24: return Width::S24;
        case 32: return Width::S32;
        default: return Width::None;
        }
    case Kind::Float:
        return bits == 32 ? Width::F32 : bits == 64 ? Width::F64 : Width::None;
    default: return Width::None;
    }
}

unsigned bytesOf(Width width)
{
    switch (width) {
    case Width::U8: return 1;
    case Width::S16: return 2;
    case Width::S20:
    case Width::S24: return 3;
    case Width::S32:
    case Width::F32: return 4;
    case Width::F64: return 8;
    default: return 0;
    }
}

size_t copySize(const WAVEFORMATEX& format)
{
    switch (format.wFormatTag) {
    case kWaveFormatPcm: return 16;
    case kWaveFormatIeeeFloat: return 18;
    case kWaveFormatExtensible: return format.cbSize == 22 ? 40 : 18;
    case 0: return 16;
    default: return 18;
    }
}

void copy(void* storage, const WAVEFORMATEX* source, size_t available)
{
    std::memset(storage, 0, kFormatStorage);
    if (!source || available < 2)
        return;
    WAVEFORMATEX head{};
    std::memcpy(&head, source, std::min(available, sizeof head));
    std::memcpy(storage, source, std::min({copySize(head), available, kFormatStorage}));
}

int compare(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    if (a.wFormatTag != b.wFormatTag)
        return 1;
    if (a.wFormatTag == kWaveFormatPcm)
        return std::memcmp(&a, &b, 16) != 0;
    if (a.cbSize != b.cbSize)
        return 1;
    const size_t span = std::min<size_t>(18 + a.cbSize, kFormatStorage);
    return std::memcmp(&a, &b, span) != 0;
}

bool equivalent(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    if (compare(a, b) == 0)
        return true;
    return kindOf(a) == kindOf(b) && a.nSamplesPerSec == b.nSamplesPerSec &&
           validBits(a) == validBits(b) && a.nChannels == b.nChannels;
}

bool buildFloat(WAVEFORMATEX& format, uint16_t channels, uint32_t rate, uint16_t bits)
{
    if (bits != 32 && bits != 64)
        return false;
    format.wFormatTag = kWaveFormatIeeeFloat;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
    return true;
}

uint32_t defaultChannelMask(uint16_t channels)
{
    static constexpr uint32_t kMasks[] = {0x1, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0x80000000u;
}

bool buildExtensible(WAVEFORMATEXTENSIBLE& format, Kind kind, uint16_t channels, uint32_t rate,
                     uint16_t bits, uint16_t valid, uint32_t mask)
{
    if (kind == Kind::None)
        return false;
    uint16_t container = bits;
    if (kind == Kind::Integer && valid == 0) {
        valid = bits;
        container = static_cast<uint16_t>((bits + 7) / 8 * 8);
    } else if (valid == 0) {
        valid = container;
    }
    if (valid > container)
        return false;
    format.Format.wFormatTag = kWaveFormatExtensible;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = container;
    format.Format.nBlockAlign = static_cast<uint16_t>(channels * (container / 8));
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * rate;
    format.Format.cbSize = 22;
    format.wValidBitsPerSample = valid;
    format.dwChannelMask = mask ? mask : defaultChannelMask(channels);
    format.SubFormat = standardSubformat(kind == Kind::Integer ? kWaveFormatPcm : kWaveFormatIeeeFloat);
    return true;
}

bool reshape(WAVEFORMATEX& format, uint16_t bits, uint16_t channels, uint32_t rate)
{
    const Kind kind = kindOf(format);
    if (kind == Kind::None)
        return false;
    const uint16_t newBits = bits ? bits : format.wBitsPerSample;
    const uint16_t newChannels = channels ? channels : format.nChannels;
    const uint32_t newRate = rate ? rate : format.nSamplesPerSec;
    if (format.wFormatTag == kWaveFormatExtensible) {
        auto& ext = reinterpret_cast<WAVEFORMATEXTENSIBLE&>(format);
        const uint16_t valid = newBits == format.wBitsPerSample ? ext.wValidBitsPerSample : 0;
        const uint32_t mask = newChannels == format.nChannels ? ext.dwChannelMask : 0;
        WAVEFORMATEXTENSIBLE rebuilt{};
        if (!buildExtensible(rebuilt, kind, newChannels, newRate, newBits, valid, mask))
            return false;
        ext = rebuilt;
        return true;
    }
    if (kind == Kind::Float)
        return buildFloat(format, newChannels, newRate, newBits);
    format.wBitsPerSample = newBits;
    format.nChannels = newChannels;
    format.nSamplesPerSec = newRate;
    format.nBlockAlign = static_cast<uint16_t>((newBits + 7) / 8 * newChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * newRate;
    format.cbSize = 0;
    return true;
}

bool changeBits(WAVEFORMATEX& format, uint16_t bits)
{
    const uint16_t old = format.wBitsPerSample;
    if (bits == 0 || bits == old)
        return true;
    const Kind kind = kindOf(format);
    if (kind == Kind::None)
        return false;
    const bool fits = kind == Kind::Integer ? bits <= 32 : bits >= 32;
    if (fits)
        return reshape(format, bits, 0, 0);
    const Kind to = kind == Kind::Integer ? Kind::Float : Kind::Integer;
    if (format.wFormatTag == kWaveFormatExtensible) {
        auto& ext = reinterpret_cast<WAVEFORMATEXTENSIBLE&>(format);
        WAVEFORMATEXTENSIBLE rebuilt{};
        if (!buildExtensible(rebuilt, to, format.nChannels, format.nSamplesPerSec, bits, 0,
                             ext.dwChannelMask))
            return false;
        ext = rebuilt;
        return true;
    }
    if (to == Kind::Float)
        return buildFloat(format, format.nChannels, format.nSamplesPerSec, bits);
    format.wFormatTag = kWaveFormatPcm;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>((bits + 7) / 8 * format.nChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    return true;
}

bool takeSampleOf(WAVEFORMATEX& format, const WAVEFORMATEX& like)
{
    const Kind kind = kindOf(like);
    if (kind == Kind::None)
        return false;
    const uint16_t channels = format.nChannels;
    const uint32_t rate = format.nSamplesPerSec;
    const uint16_t bits = like.wBitsPerSample;
    if (format.wFormatTag == kWaveFormatExtensible || like.wFormatTag == kWaveFormatExtensible) {
        uint32_t mask = 0;
        if (format.wFormatTag == kWaveFormatExtensible)
            mask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).dwChannelMask;
        else if (like.nChannels == channels)
            mask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(like).dwChannelMask;
        // Valid bits below the container are the other record's to say; a
        // plain record's bits are its valid bits.
        const uint16_t valid = like.wFormatTag == kWaveFormatExtensible ? validBits(like) : 0;
        WAVEFORMATEXTENSIBLE rebuilt{};
        if (!buildExtensible(rebuilt, kind, channels, rate, bits, valid, mask))
            return false;
        reinterpret_cast<WAVEFORMATEXTENSIBLE&>(format) = rebuilt;
        return true;
    }
    if (kind == Kind::Float)
        return buildFloat(format, channels, rate, bits);
    format.wFormatTag = kWaveFormatPcm;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>((bits + 7) / 8 * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
    return true;
}

// ---- width kernels -------------------------------------------------------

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

int widthIndex(Width width)
{
    switch (width) {
    case Width::U8: return 0;
    case Width::S16: return 1;
    case Width::S20: return 2;
    case Width::S24: return 3;
    case Width::S32: return 4;
    case Width::F32: return 5;
    case Width::F64: return 6;
    default: return -1;
    }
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

void duplicate24(const KernelRecord* r, void* buffer, uint32_t frames)
{
    if (r->in->nChannels != 1)
        return;
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = frames; i-- > 0;) {
        uint8_t s[3];
        std::memcpy(s, p + 3 * i, 3);
        std::memcpy(p + 6 * i + 3, s, 3);
        std::memcpy(p + 6 * i, s, 3);
    }
}

void doNothing(const KernelRecord*, void*, uint32_t) {}

}  // namespace

std::unique_ptr<KernelRecord> selectWidthKernel(const WAVEFORMATEX* in, const WAVEFORMATEX* out)
{
    auto record = std::make_unique<KernelRecord>(KernelRecord{in, out, nullptr, nullptr});
    const int from = widthIndex(widthOf(*in));
    const int to = widthIndex(widthOf(*out));
    if (from >= 0 && to >= 0)
        record->inPlace = kWidthKernels[from][to];
    return record;
}

std::unique_ptr<KernelRecord> selectDuplicationKernel(const WAVEFORMATEX* in, const WAVEFORMATEX* out)
{
    const Width width = widthOf(*out);
    const bool threeBytes = width == Width::S20 || width == Width::S24;
    return std::make_unique<KernelRecord>(
        KernelRecord{in, out, threeBytes ? duplicate24 : doNothing, nullptr});
}

// ---- channel stage -------------------------------------------------------

void Mixer::mixDown(const void* in, uint32_t frames, void* out) const
{
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    const Width width = m_inFormat ? widthOf(*m_inFormat) : Width::None;
    if (width == Width::S32 || width == Width::F64) {
        for (size_t i = 0; i < frames; ++i) {
            if (width == Width::S32) {
                const double y = 0.5 * asDouble<int32_t>(src, 2 * i) + 0.5 * asDouble<int32_t>(src, 2 * i + 1);
                store<int32_t>(dst, i, static_cast<int32_t>(std::trunc(y)));
            } else {
                store<double>(dst, i, 0.5 * load<double>(src, 2 * i) + 0.5 * load<double>(src, 2 * i + 1));
            }
        }
        return;
    }
    const unsigned inBytes = m_inBytes;
    const unsigned outBytes = m_outBytes;
    for (size_t i = 0; i < frames; ++i) {
        const float a = sample::read<float>(src + 2 * i * inBytes, inBytes, m_scale8);
        const float b = sample::read<float>(src + (2 * i + 1) * inBytes, inBytes, m_scale8);
        sample::write<float>(dst + i * outBytes, outBytes, 0.5f * a + 0.5f * b);
    }
}

void Mixer::duplicate(void* buffer, uint32_t frames) const
{
    auto* p = static_cast<uint8_t*>(buffer);
    const unsigned bytes = m_outBytes;
    for (size_t i = frames; i-- > 0;) {
        uint8_t s[8];
        std::memcpy(s, p + i * bytes, bytes);
        std::memcpy(p + (2 * i + 1) * bytes, s, bytes);
        std::memcpy(p + 2 * i * bytes, s, bytes);
    }
}

}  // namespace krs::pcm
