#pragma once

#include <krs/media.h>

#include <cstdint>
#include <cstring>

namespace krs {

// The base of every signal-processing engine. The effecter that owns an
// engine hands it the captured format through SetFormat and fills the output
// side itself; the engine reads both while it processes. Each engine declares
// its own Process, whose arguments depend on what it does (in place, from one
// buffer to another, with a produced count).
class CAudioProcessor {
public:
    virtual ~CAudioProcessor() = default;

    // The engine's own format setter: the format is borrowed and must outlive
    // the engine's use of it (the effecter keeps it in its media type block).
    virtual void SetFormat(const WAVEFORMATEX* format)
    {
        m_inFormat = format;
        m_inBytes = format ? static_cast<uint16_t>((format->wBitsPerSample + 7) / 8) : 0;
    }
    void SetOutputFormat(const WAVEFORMATEX* format)
    {
        m_outFormat = format;
        m_outBytes = format ? static_cast<uint16_t>((format->wBitsPerSample + 7) / 8) : 0;
    }
    const WAVEFORMATEX* inputFormat() const { return m_inFormat; }
    const WAVEFORMATEX* outputFormat() const { return m_outFormat; }
    uint16_t inputBytesPerSample() const { return m_inBytes; }
    uint16_t outputBytesPerSample() const { return m_outBytes; }

protected:
    const WAVEFORMATEX* m_inFormat = nullptr;
    const WAVEFORMATEX* m_outFormat = nullptr;
    // The reciprocals of the largest positive 24-, 16- and 8-bit samples.
    float m_scale24 = 1.0f / 8388607.0f;
    float m_scale16 = 1.0f / 32767.0f;
    float m_scale8 = 1.0f / 127.0f;
    uint16_t m_inBytes = 0;
    uint16_t m_outBytes = 0;
};

// How the engines read and write one sample of a given byte width. Integer
// samples keep their integer scale (8-bit is centred and scaled to ±1 by
// 1/127, an old convention the stored audio of this library relies on);
// anything wider than 3 bytes is a 32-bit float.
namespace sample {

inline int32_t readInt24(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16) << 8 >> 8;
}
inline void writeInt24(uint8_t* p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Clamps to [lo, hi]; a NaN lands on hi, so that the truncation that follows
// is always defined.
template <class T>
inline T clampTo(T v, T lo, T hi)
{
    v = v < hi ? v : hi;
    return v > lo ? v : lo;
}

template <class Real>
inline Real read(const uint8_t* p, unsigned bytes, Real scale8)
{
    switch (bytes) {
    case 1: return static_cast<Real>(static_cast<int32_t>(p[0]) - 128) * scale8;
    case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<Real>(v);
    }
    case 3: return static_cast<Real>(readInt24(p));
    default: {
        float f;
        std::memcpy(&f, p, 4);
        return static_cast<Real>(f);
    }
    }
}

template <class Real>
inline void write(uint8_t* p, unsigned bytes, Real y)
{
    switch (bytes) {
    case 1:
        p[0] = static_cast<uint8_t>(static_cast<int32_t>(
            clampTo<Real>(y * Real(127) + Real(128), Real(0), Real(255))));
        return;
    case 2: {
        const auto v = static_cast<int16_t>(static_cast<int32_t>(clampTo<Real>(y, Real(-32768), Real(32767))));
        std::memcpy(p, &v, 2);
        return;
    }
    case 3:
        writeInt24(p, static_cast<int32_t>(clampTo<Real>(y, Real(-8388608), Real(8388607))));
        return;
    default: {
        const auto f = static_cast<float>(y);
        std::memcpy(p, &f, 4);
        return;
    }
    }
}

}  // namespace sample

}  // namespace krs
