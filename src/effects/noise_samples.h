#pragma once

#include <krs/media.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace krs {

// How the noise-reduction engines read and write one sample. The kind comes
// from the whole format, never from the byte width alone: 32-bit integer PCM
// and 32-bit float have the same width, and reading one as the other turns
// music into noise.
enum class NoiseSampleKind {
    kNone,  // not a layout the engines filter: the audio passes untouched
    kU8,
    kS16,
    kS24,
    kS32,
    kF32,
    kF64,
};

// Filter history is kept for this many channels; wider formats pass through.
inline constexpr unsigned kNoiseMaxChannels = 16;

inline bool noiseFormatIsFloat(const WAVEFORMATEX& format)
{
    if (format.wFormatTag == kWaveFormatIeeeFloat)
        return true;
    if (format.wFormatTag != kWaveFormatExtensible || format.cbSize < 22)
        return false;
    // The standard float sub-format: 00000003-0000-0010-8000-00AA00389B71.
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    static constexpr uint8_t kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return ext.SubFormat.data1 == 3 && ext.SubFormat.data2 == 0 && ext.SubFormat.data3 == 0x10 &&
           std::memcmp(ext.SubFormat.data4, kTail, 8) == 0;
}

inline unsigned noiseBytesPerSample(const WAVEFORMATEX& format)
{
    return (format.wBitsPerSample + 7u) / 8u;
}

inline NoiseSampleKind noiseSampleKindOf(const WAVEFORMATEX& format)
{
    const bool isFloat = noiseFormatIsFloat(format);
    switch (noiseBytesPerSample(format)) {
    case 1: return isFloat ? NoiseSampleKind::kNone : NoiseSampleKind::kU8;
    case 2: return isFloat ? NoiseSampleKind::kNone : NoiseSampleKind::kS16;
    case 3: return isFloat ? NoiseSampleKind::kNone : NoiseSampleKind::kS24;
    case 4: return isFloat ? NoiseSampleKind::kF32 : NoiseSampleKind::kS32;
    case 8: return isFloat ? NoiseSampleKind::kF64 : NoiseSampleKind::kNone;
    default: return NoiseSampleKind::kNone;
    }
}

// At compile time too, so that loops over one kind see a fixed stride.
constexpr unsigned noiseBytesOf(NoiseSampleKind kind)
{
    switch (kind) {
    case NoiseSampleKind::kU8: return 1;
    case NoiseSampleKind::kS16: return 2;
    case NoiseSampleKind::kS24: return 3;
    case NoiseSampleKind::kS32:
    case NoiseSampleKind::kF32: return 4;
    case NoiseSampleKind::kF64: return 8;
    case NoiseSampleKind::kNone: break;
    }
    return 0;
}

// Integers are read unscaled (8-bit to about ±1), so the engines' thresholds
// and filters work on the values as stored.
inline double noiseReadSample(NoiseSampleKind kind, const uint8_t* p)
{
    switch (kind) {
    case NoiseSampleKind::kU8: return (static_cast<int>(p[0]) - 128) * (1.0f / 127.0f);
    case NoiseSampleKind::kS16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case NoiseSampleKind::kS24: {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
                                               static_cast<uint32_t>(p[1]) << 8 |
                                               static_cast<uint32_t>(p[2]) << 16 |
                                               static_cast<uint32_t>(p[2] & 0x80 ? 0xFF : 0) << 24);
        return v;
    }
    case NoiseSampleKind::kS32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case NoiseSampleKind::kF32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case NoiseSampleKind::kF64: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case NoiseSampleKind::kNone: break;
    }
    return 0.0;
}

// Integers clamp to their range; 16 bits and wider truncate toward zero, 8
// bits round to the nearest value: its 1/127 scale has no exact binary
// form, so an unchanged sample read back comes out a hair below its value
// about half the time, and truncation would move it a step. Floats are
// written as they are (a float stage downstream may still want the
// headroom).
inline void noiseWriteSample(NoiseSampleKind kind, uint8_t* p, double y)
{
    auto clampTo = [](double v, double lo, double hi) {
        // NaN lands on lo rather than on an undefined conversion.
        return v >= lo ? (v <= hi ? v : hi) : lo;
    };
    switch (kind) {
    case NoiseSampleKind::kU8:
        p[0] = static_cast<uint8_t>(std::nearbyint(clampTo(y * 127.0 + 128.0, 0.0, 255.0)));
        return;
    case NoiseSampleKind::kS16: {
        const int16_t v = static_cast<int16_t>(clampTo(y, -32768.0, 32767.0));
        std::memcpy(p, &v, 2);
        return;
    }
    case NoiseSampleKind::kS24: {
        const int32_t v = static_cast<int32_t>(clampTo(y, -8388608.0, 8388607.0));
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        return;
    }
    case NoiseSampleKind::kS32: {
        const int32_t v = static_cast<int32_t>(clampTo(y, -2147483648.0, 2147483647.0));
        std::memcpy(p, &v, 4);
        return;
    }
    case NoiseSampleKind::kF32: {
        const float v = static_cast<float>(y);
        std::memcpy(p, &v, 4);
        return;
    }
    case NoiseSampleKind::kF64: std::memcpy(p, &y, 8); return;
    case NoiseSampleKind::kNone: return;
    }
}

}  // namespace krs
