#pragma once

#include "effects/audio_processor.h"

#include <atomic>
#include <cstdint>

namespace krs {

// Ten second-order peaking filters on the octave centres from 31.5 Hz to
// 16 kHz, run in series on every channel, then a master gain. Processes a
// buffer in place and keeps each channel's filter history across calls.
//
// The per-sample sums are formed in double precision (the values between
// the bands and the history are single-precision floats): every product of
// two floats is exact in double, so only the additions round, far below
// what reaches a single-precision sample. The tests hold the result against
// an extended-precision evaluation.
class CGraphicEqualizer final : public CAudioProcessor {
public:
    static constexpr int kBands = 10;
    static constexpr int kMaxChannels = 16;
    static constexpr float kMasterMaxDb = 20.0f;
    static constexpr float kMasterMinDb = -60.0f;

    CGraphicEqualizer();

    // Remembers the format, finds the bands below half its rate and clears
    // the whole history.
    void SetFormat(const WAVEFORMATEX* format) override;
    // Band gains in dB, band 1 first; no limits apply.
    void SetGains(const double dB[kBands]);
    // Clamped to kMasterMinDb ... kMasterMaxDb.
    void SetMasterGain(double dB);

    // Filters `frames` frames in place: integer samples of 8 to 32 bits and
    // float samples of 32 and 64 bits. A format with more channels than the
    // history holds, or samples of another size, passes through untouched.
    void Process(void* buffer, uint32_t frames);

    uint32_t activeBands() const { return m_bandCount; }
    float centre(int band) const { return m_centre[band]; }
    // a0, a1, a2, b0, b1, b2 of a band as the last Process computed them.
    const float* coefficients(int band) const { return m_coef[band]; }
    // Computes the coefficients of the active bands for the current gains.
    void updateCoefficients();

private:
    template <class Lane, int Bands, int Encoding>
    void run(uint8_t* buffer, uint32_t frames, int firstChannel);
    template <class Lane>
    void runBands(uint8_t* buffer, uint32_t frames, int firstChannel);

    float m_pi = 3.14159265358979f;
    uint32_t m_bandCount = kBands;
    int m_encoding = -1;  // how the captured format stores its samples
    float m_centre[kBands] = {31.5f, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    float m_coef[kBands][6] = {};
    // Written by the control without a lock while Process may run.
    std::atomic<float> m_gain[kBands];
    float m_quality[kBands];
    std::atomic<float> m_master{1.0f};
    // History: x[n-2], x[n-1] and y[n-2], y[n-1] per channel and band.
    float m_x[kMaxChannels][kBands][2] = {};
    float m_y[kMaxChannels][kBands][2] = {};
};

}  // namespace krs
