#pragma once

#include "effects/audio_processor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace krs {

// A streaming band-limited interpolator: output frame k sits at the input
// position t = k × fi / fo and is the sum of the L input frames around it,
// weighted by a sinc of gain 1/F under a raised-cosine window reaching zero
// at ±H input frames. The input and output formats differ only in their
// rate. Input arrives in packets of any size; the frames still needed are
// kept, so the output is continuous across packets.
//
// Positions are exact: fi / fo is reduced to lowest terms and t is held as a
// whole frame index plus a remainder in 1 / fo units, so hours of audio do
// not drift. The phases t mod 1 therefore repeat after fo frames; when that
// period is short (every common pair of rates) the weights of every phase
// are computed once in Prepare, otherwise once per output frame from one
// sine/cosine pair and tables, never per tap.
class CSampleRateConverter : public CAudioProcessor {
public:
    static constexpr uint32_t kChunkFrames = 1024;
    static constexpr int32_t kDefaultTapSize = 8;

    // The design quantities, for callers that size buffers and for tests.
    struct Design {
        int32_t tapSize;     // T
        int32_t halfWidth;   // T2: T, doubled when upsampling by more than 10
        float cutoff;        // F: zero crossings of the sinc, in input frames
        float windowHalf;    // H = T2 × F
        int32_t taps;        // L = floor(2 × T2 × F)
        uint32_t phases;     // period of the phase pattern, in output frames
        bool phaseTable;     // weights precomputed for every phase
    };

    // Consumes every input frame and writes the output frames it can
    // produce, at most outCapacity of them (a caller that sized its buffer
    // by maxOutput never reaches that bound; frames beyond it are dropped,
    // never written).
    virtual int32_t Process(const void* in, uint32_t inFrames, void* out, uint32_t outCapacity,
                            uint32_t* produced) = 0;
    // Designs the filter and allocates the buffers: 0, or kOutOfMemory with
    // everything released.
    virtual int32_t Prepare() = 0;
    virtual void SetTapSize(int32_t taps) = 0;
    virtual void ReleaseBuffers() = 0;
    virtual uint32_t GetChunkFrames() const { return kChunkFrames; }
    // At the end of the stream: writes the output frames that lie inside
    // the input but need frames after its end, taking those as silence (at
    // most outCapacity; maxOutput(0) is enough), then starts afresh as after
    // Prepare.
    virtual int32_t Flush(void* out, uint32_t outCapacity, uint32_t* produced) = 0;
    // Forgets the input taken so far, as after Prepare.
    virtual void Reset() = 0;

    // Sets both sides; they must outlive the converter's use of them.
    void SetFormats(const WAVEFORMATEX* in, const WAVEFORMATEX* out)
    {
        SetFormat(in);
        SetOutputFormat(out);
    }
    const Design& design() const { return m_design; }
    // The most frames one Process call of inFrames can produce; a Flush
    // right after it needs no more than maxOutput(0).
    virtual uint32_t maxOutput(uint32_t inFrames) const;
    uint64_t totalProduced() const { return m_totalProduced; }

protected:
    Design m_design{};
    uint32_t m_inRate = 0;
    uint32_t m_outRate = 0;
    uint64_t m_totalProduced = 0;
};

// The SSE2 form when the processor executes SSE2 instructions, else the
// extended-precision one.
bool processorHasSse2();
bool processorHasAvx2();
// `wide` lets the SSE2 form use eight-lane vectors where the processor has
// them (same arithmetic, a different order of the additions).
std::unique_ptr<CSampleRateConverter> createSampleRateConverter(bool sse2 = processorHasSse2(),
                                                                bool wide = true);

// The high-quality stage: CHqResampler behind the same interface. Its
// filter is flat to 0.9 of the lower Nyquist frequency and 120 dB down from
// that frequency up, and its delay is dropped, so output frame k sits at
// input position k × fi / fo as in the tap-size design and N input frames
// give ceil(N × fo / fi) frames in all once flushed. Unlike the tap-size
// design its two sides may differ in sample width as well as in rate
// (integers of 8, 16 or 24 bits, 32-bit float); integers are written
// rounded to the nearest value, clamped. The tap size does not apply.
// Prepare refuses, with
// kNotImplemented, what the resampler does not take (rates above 768 kHz,
// more than 1024 channels, downsampling by more than about 97 times).
std::unique_ptr<CSampleRateConverter> createHqRateStage();

// Tap sums in x87 extended precision (long double), small-argument threshold
// 0.001.
class CSampleRateConverterX87;
// Tap sums in single precision with SSE2 (eight lanes where the processor
// has them), small-argument threshold 0.01.
class CSampleRateConverterSse2;

}  // namespace krs
