#pragma once

#include "effects/audio_processor.h"
#include "effects/noise_samples.h"

#include <krs/media.h>

#include <cstdint>

namespace krs {

// Hiss removal: one second-order Butterworth low-pass whose cut-off the level
// moves between a quarter and a two-hundredth of the rate. The engine takes
// the format and the interleaved sample buffer directly; the effecter around
// it supplies the locks.
class CHissReducer final : public CAudioProcessor {
public:
    // Designs for the format's rate (clamped to 2000 … 192000 Hz); the caller
    // resets the history afterwards. What the engine needs of the format is
    // copied.
    void SetFormat(const WAVEFORMATEX* format) override;
    void SetFormat(const WAVEFORMATEX& format) { SetFormat(&format); }
    void Reset();
    // Clamps to 1 … 100; a new value redesigns and keeps the history.
    void SetLevel(int32_t level);
    void Process(void* buffer, uint32_t frames);

    float SampleRate() const { return m_fs; }
    float Cutoff() const { return m_fc; }
    int32_t Level() const { return m_level; }
    float Gain() const { return m_gain; }
    float NegA1() const { return m_negA1; }
    float NegA2() const { return m_negA2; }

private:
    void design();

    bool m_hasFormat = false;
    NoiseSampleKind m_kind = NoiseSampleKind::kNone;
    unsigned m_channels = 0;
    unsigned m_bytes = 0;
    float m_fs = 0.0f;
    float m_fc = 0.0f;
    float m_gain = 1.0f;
    float m_negA2 = 0.0f;
    float m_negA1 = 0.0f;
    // Per channel: scaled input u[n-2], u[n-1], output y[n-2], y[n-1].
    float m_history[kNoiseMaxChannels][4] = {};
    int32_t m_level = 1;
};

}  // namespace krs
