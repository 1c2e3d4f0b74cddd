#pragma once

// Mains hum in a stretch of audio: whether it is there, at 50 or 60 Hz, and
// how loud. The tool decides the hum filter's frequency with this itself,
// on the first seconds of audio that are not silent, instead of leaving it
// to the filter's own one-packet guess (which takes silence for 60 Hz and a
// genuine low tone for hum).

#include <cstdint>
#include <optional>
#include <vector>

namespace krs::tool {

// The rule, as --help states it.
inline constexpr double kHumAnalysisSeconds = 4.0;
inline constexpr double kHumMarginDb = 10.0;       // each harmonic above its surroundings
inline constexpr double kHumSurroundHz = 10.0;     // harmonic +/- this
inline constexpr int kHumHarmonics = 3;
// Samples at or below this magnitude (about 1.5 steps of 16 bits) are silence.
inline constexpr float kSilence = 1.5f / 32768.0f;

struct HumCandidate {
    double hz = 0;
    // Each harmonic's peak over the median of the +/- 10 Hz around it, in dB.
    double excessDb[kHumHarmonics] = {};
    bool present = false;  // every harmonic at least kHumMarginDb above
};

struct HumVerdict {
    HumCandidate at50, at60;
    std::optional<double> hz;  // 50 or 60 when hum was found
    size_t frames = 0;         // the audio the verdict rests on
};

// `mono` at `rate`: at most 2^18 frames of it are looked at.
HumVerdict analyseHum(const std::vector<float>& mono, uint32_t rate);

// The level of the hum's first three harmonics at `hz`, in dB of full scale
// (their RMS summed), measured through a Hann window.
double humLevelDb(const std::vector<float>& mono, uint32_t rate, double hz);

// Collects the first kHumAnalysisSeconds of audio from the first frame that
// is not silent, mixed to one channel, from packets of interleaved float
// frames. Its buffer is taken at construction; adding takes nothing.
class HumWindow {
public:
    HumWindow(uint32_t rate, uint16_t channels);
    // Frames in stream order; returns true once the window is full.
    bool add(const float* frames, size_t count);
    // The frame (counted from the stream's start) where the window begins,
    // once found.
    std::optional<uint64_t> start() const { return m_start; }
    // Collects from `start` on, whatever is silent (for the same stretch
    // after a filter).
    void follow(uint64_t start) { m_start = start; }
    bool full() const { return m_mono.size() == m_capacity; }
    const std::vector<float>& mono() const { return m_mono; }
    uint32_t rate() const { return m_rate; }

private:
    uint32_t m_rate;
    uint16_t m_channels;
    size_t m_capacity;
    uint64_t m_position = 0;
    std::optional<uint64_t> m_start;
    std::vector<float> m_mono;
};

}  // namespace krs::tool
