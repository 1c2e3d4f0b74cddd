/*
 * Builds sine signals as vectors of double, converts them to and from float, and measures how
 * strongly one frequency is present in a signal.
 */
#pragma once

#include "effects/format_helpers.h"

#include <krs/media.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace krs::test {

inline WAVEFORMATEX noiseFormat(uint32_t rate, uint16_t channels, uint16_t bits,
                                uint16_t tag = kWaveFormatPcm)
{
    return waveFormat(tag, channels, rate, bits);
}

// Amplitude of the component at hz in x (a whole number of its periods long
// gives an exact answer for every other whole-period component).
inline double toneAmplitude(const std::vector<double>& x, double hz, double rate, size_t from = 0)
{
    // Correlating with both cosine and sine makes the result independent of phase. A tone of
    // amplitude A over N samples sums to A × N / 2, which the final 2 / N turns back into A. from
    // must be below x.size(), or the divisor is zero or wraps.
    double c = 0.0, s = 0.0;
    for (size_t i = from; i < x.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        c += x[i] * std::cos(phase);
        s += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(c, s) / static_cast<double>(x.size() - from);
}

// The ratio is one of amplitudes, not powers: 10 gives 20 dB, and 0 gives minus infinity.
inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

inline std::vector<float> toFloats(const std::vector<double>& x)
{
    return std::vector<float>(x.begin(), x.end());
}

inline std::vector<double> toDoubles(const std::vector<float>& x)
{
    return std::vector<double>(x.begin(), x.end());
}

inline std::vector<double> sine(size_t frames, double hz, double rate, double amplitude,
                                double phase = 0.0)
{
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate +
                                    phase);
    return x;
}

}  // namespace krs::test
