#pragma once

// The tool's own stages of a file job's chain, and the sample arithmetic
// they run: taking integer audio to float exactly, mixing more than two
// channels down, and narrowing float to integer samples last, with TPDF
// dither and rounding to the nearest step.
//
// They exist because the library's converter narrows through the format
// rules' kernels, which truncate toward zero (an error of half a step whose
// sign follows the sample's), resamples in the source's own width (an 8-bit
// source stays 8 bits deep whatever the output), and mixes only between one
// and two channels.

#include <krs/krs.h>
#include <krs/ref.h>
#include <krs/stream_forward.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace krs::tool {

// A PCM layout as the stages see it.
struct SampleFormat {
    bool floating = false;
    uint16_t container = 16;  // bits per sample in the buffer: 8, 16, 24, 32 (float: 32 or 64)
    uint16_t valid = 16;      // bits that carry the sample (integer: at most container)
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint32_t mask = 0;        // speaker positions; 0: the usual ones for the count

    uint32_t blockAlign() const { return channels * (container / 8u); }
    bool operator==(const SampleFormat&) const = default;
};

// The layout of a stream's media type; nothing for formats the stages do not
// take (compressed, or integer wider than 32 bits).
std::optional<SampleFormat> sampleFormatOf(const MediaType* type);
inline SampleFormat floatOf(SampleFormat format)
{
    format.floating = true;
    format.container = format.valid = 32;
    return format;
}

// A media type with its format record, owned: plain PCM or float, or an
// extensible record where the valid bits are fewer than the container's or
// the speaker positions are not the usual ones.
class OwnedMediaType {
public:
    explicit OwnedMediaType(const SampleFormat& format);
    const MediaType* get() const { return &m_type; }
    const WAVEFORMATEXTENSIBLE& record() const { return m_record; }
    uint32_t size() const { return m_type.formatSize; }

private:
    WAVEFORMATEXTENSIBLE m_record{};
    MediaType m_type{};
};

// Integer (or float) samples to 32-bit float: integers divide by 2^(bits-1)
// of their valid bits, so every value is exact and full scale is 1.
void samplesToFloat(const SampleFormat& in, const uint8_t* source, size_t samples, float* out);

// More than two channels to two or one: L + 0.7071 C + 0.7071 Ls (R
// likewise), LFE dropped, every other speaker to the side it stands on (at
// 0.7071 when it stands in the middle), each output scaled by the sum of its
// coefficients so that full-scale input cannot clip it; mono is the mean of
// that left and right. Speaker positions come from the channel mask, or the
// usual ones for the channel count.
class Downmix {
public:
    Downmix(const SampleFormat& in, uint16_t outChannels);
    void run(const float* in, uint32_t frames, float* out) const;
    // coefficient(o, i): how much of input channel i goes to output o.
    float coefficient(unsigned out, unsigned in) const { return m_matrix[out * m_in + in]; }

private:
    unsigned m_in;
    unsigned m_out;
    std::vector<float> m_matrix;
};

// Float to integer samples of `out`'s width, last in the chain. With dither
// each sample that falls between two steps gets TPDF noise of one step peak
// (the difference of two uniform values; one on a step is exact and gets
// none), then every sample is rounded to the nearest step (halves
// away from zero) and clamped; the error has zero mean whatever the sign of
// the sample, and with dither a flat spectrum. Samples beyond full scale by
// more than half a step count as clipped. The noise comes from a fixed seed,
// so the same input gives the same file.
class Narrower {
public:
    Narrower(const SampleFormat& out, bool dither, uint32_t seed = 0x9E3779B9u);
    void run(const float* in, size_t samples, uint8_t* out);
    uint64_t clipped() const { return m_clipped; }

private:
    double noise();

    SampleFormat m_out;
    bool m_dither;
    uint32_t m_state;
    double m_scale;  // steps of the valid width per unit of full scale
    double m_low, m_high;
    unsigned m_shift;  // valid bits below the container's
    uint64_t m_clipped = 0;
};

// A stage of the tool's own: takes packets of `in` and delivers packets of
// `out` (its own, one reused and enlarged only when a bigger packet comes),
// with the same frame count, flags and time stamp. It answers its output's
// media type to the streams below, so that they capture `out` at their
// start; a question from below its input goes on upstream.
class SampleStage final : public CTarnStreamForwarder<CTarnStream> {
public:
    using Transform = std::function<void(const uint8_t* in, uint32_t frames, uint8_t* out)>;

    static Ref<SampleStage> create(const SampleFormat& in, const SampleFormat& out, Transform transform);

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;
    const MediaType* GetMediaType(CTarnPin* pin) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

private:
    SampleStage(Ref<CTarnBaseStream2> base, const SampleFormat& in, const SampleFormat& out,
                Transform transform);
    ~SampleStage() override = default;

    std::atomic<uint32_t> m_refs{1};
    Ref<CTarnBaseStream2> m_base;
    CTarnPin* m_inputPin = nullptr;
    SampleFormat m_in;
    SampleFormat m_outFormat;
    OwnedMediaType m_outType;
    Transform m_transform;
    Ref<CTarnPacket2> m_packet;
    int64_t m_capacity = 0;
};

}  // namespace krs::tool
