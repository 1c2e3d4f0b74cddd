#pragma once

#include <krs/media.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace krs::test {

// A format record with the block alignment and byte rate worked out.
inline WAVEFORMATEX waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// A plain integer PCM (bits < 32) or IEEE float (bits == 32) format.
inline WAVEFORMATEX pcmFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    return waveFormat(bits == 32 ? kWaveFormatIeeeFloat : kWaveFormatPcm, channels, rate, bits);
}

// Sample i of a buffer of `bytes`-wide samples, as the integer (or float)
// value it stores.
inline double sampleAt(const std::vector<uint8_t>& buffer, unsigned bytes, size_t i)
{
    const uint8_t* p = buffer.data() + i * bytes;
    switch (bytes) {
    case 1: return p[0];
    case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3: return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) << 8 >> 8;
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

inline void putSample(std::vector<uint8_t>& buffer, unsigned bytes, size_t i, double v)
{
    uint8_t* p = buffer.data() + i * bytes;
    switch (bytes) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: {
        const auto s = static_cast<int16_t>(v);
        std::memcpy(p, &s, 2);
        break;
    }
    case 3: {
        const auto s = static_cast<int32_t>(v);
        p[0] = static_cast<uint8_t>(s);
        p[1] = static_cast<uint8_t>(s >> 8);
        p[2] = static_cast<uint8_t>(s >> 16);
        break;
    }
    default: {
        const auto f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
        break;
    }
    }
}

// A sample layout as the tests name it: integer PCM of 8 to 32 bits (20
// in 3-byte containers), or IEEE float of 32 or 64 bits.
struct Samples {
    uint16_t bits;
    bool isFloat = false;
    unsigned bytes() const { return (bits + 7) / 8u; }
};
inline constexpr Samples kU8{8}, kS16{16}, kS20{20}, kS24{24}, kS32{32}, kF32{32, true}, kF64{64, true};

inline WAVEFORMATEX formatOf(uint16_t channels, uint32_t rate, Samples s)
{
    return waveFormat(s.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm, channels, rate, s.bits);
}

// Sample i as the integer or float it stores (8-bit unsigned as it is).
inline double valueAt(const std::vector<uint8_t>& buffer, Samples s, size_t i)
{
    const uint8_t* p = buffer.data() + i * s.bytes();
    if (s.bits == 32 && !s.isFloat) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (s.bits == 64) {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    return sampleAt(buffer, s.bytes(), i);
}

inline void putValue(std::vector<uint8_t>& buffer, Samples s, size_t i, double v)
{
    uint8_t* p = buffer.data() + i * s.bytes();
    if (s.bits == 32 && !s.isFloat) {
        const auto n = static_cast<int32_t>(v);
        std::memcpy(p, &n, 4);
    } else if (s.bits == 64) {
        std::memcpy(p, &v, 8);
    } else {
        putSample(buffer, s.bytes(), i, v);
    }
}

}  // namespace krs::test
