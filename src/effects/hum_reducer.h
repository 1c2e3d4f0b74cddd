#pragma once

#include "effects/audio_processor.h"
#include "effects/fft.h"
#include "effects/hum_pipeline.h"
#include "effects/noise_samples.h"

#include <krs/media.h>

#include <cstdint>

namespace krs {

// Mains hum removal: notches on the first nineteen harmonics of the hum
// frequency, then a fixed, heavily damped low-pass. The engine takes the
// format and the interleaved sample buffer directly; the effecter around it
// supplies the locks.
//
// Coefficients and filter history are doubles. With Q = 100 × h the poles sit
// within 1e-4 of the unit circle, and rounding the coefficients to floats
// moves the zeros off the harmonics: the hum that the notch was made for gets
// through (at 192 kHz the 60 Hz notch vanishes altogether).
//
// Process runs the sections as pipelines across vector lanes
// (hum_pipeline.h) on the widest kernel the processor has; the serial kernel,
// one frame through all twenty sections at a time, is the arithmetic the
// others are held to, and the path for designs that skip notches.
class CHumReducer final : public CAudioProcessor {
public:
    static constexpr int kSections = 20;  // 19 notches and the low-pass
    static constexpr int kNotches = 19;

    using Section = HumSectionCoefficients;  // a0 is 1

    CHumReducer();

    // Designs for the format's rate (clamped to 2000 … 1 536 000 Hz, the
    // highest rate a format may have) and sets up the detection transform;
    // the caller resets the history afterwards.
    // What the engine needs of the format is copied.
    void SetFormat(const WAVEFORMATEX* format) override;
    void SetFormat(const WAVEFORMATEX& format) { SetFormat(&format); }
    void Reset();
    // Clamps to 5 … 1000; a new value redesigns and clears the history.
    void SetLevel(int32_t level);
    // Refuses 0, negative and non-finite frequencies (the notch formulas give
    // 0/0 or unstable sections there) and keeps the previous one.
    bool SetHumFrequency(float hz);
    // 50 or 60 from the first channel of the buffer. Before any format is
    // known it answers the current frequency and reads nothing.
    int32_t DetectHumFrequency(const void* buffer, uint32_t frames) const;
    // In place; allocates, locks and throws nothing.
    void Process(void* buffer, uint32_t frames);

    // The kernel Process uses: the fastest this processor runs, unless told
    // otherwise. Refuses one the processor cannot run. Every kernel filters
    // the same way to within rounding and keeps the history in the same form,
    // so a change between packets carries on seamlessly.
    bool SelectKernel(HumKernel kernel);
    HumKernel Kernel() const { return m_kernel; }

    float SampleRate() const { return m_fs; }
    float HumFrequency() const { return m_humFrequency; }
    int32_t Level() const { return m_level; }
    uint32_t DetectionSize() const { return m_detectSize; }
    uint32_t Bin50() const { return m_bin50; }
    uint32_t Bin60() const { return m_bin60; }
    const Section& SectionAt(int index) const { return m_sections[index]; }
    float QualityFactor(int harmonic) const { return m_quality[harmonic - 1]; }

private:
    void design();
    template <NoiseSampleKind Kind>
    void processSerial(uint8_t* bytes, uint32_t frames);
    template <NoiseSampleKind Kind>
    void processPipelined(uint8_t* bytes, uint32_t frames);
    template <NoiseSampleKind Kind>
    void process(uint8_t* bytes, uint32_t frames);

    bool m_hasFormat = false;
    NoiseSampleKind m_kind = NoiseSampleKind::kNone;
    unsigned m_channels = 0;
    unsigned m_bytes = 0;
    float m_fs = 0.0f;
    float m_harmonics[kSections] = {};
    Section m_sections[kSections] = {};
    int m_activeNotches = 0;  // notches below half the rate; the rest pass
    int32_t m_level = 5;
    float m_quality[kSections] = {};
    // Per channel and section: x[n-2], x[n-1], y[n-2], y[n-1].
    double m_history[kNoiseMaxChannels][kSections][4] = {};
    float m_humFrequency = 60.0f;
    uint32_t m_detectSize = 16384;
    uint32_t m_bin50 = 19;
    uint32_t m_bin60 = 22;
    CFft m_fft;

    HumKernel m_kernel = humFastestKernel();
    HumPlan m_plan;  // for m_kernel and m_channels; none for the serial kernel
    // One stretch of a packet as doubles, small enough to stay in the
    // first-level cache through all the passes.
    static constexpr unsigned kBlockSamples = 4096;
    alignas(64) double m_block[kBlockSamples];
};

}  // namespace krs
