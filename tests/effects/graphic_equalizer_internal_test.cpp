#include "effects/format_helpers.h"
#include "effects/graphic_equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace krs {
namespace {

using test::pcmFormat;
using test::putSample;
using test::sampleAt;

// The engine is handed pointers to the member `format`, which is declared first and so is filled
// in before the constructor body runs.
struct Equalizer {
    WAVEFORMATEX format;
    CGraphicEqualizer engine;
    explicit Equalizer(WAVEFORMATEX f) : format(f)
    {
        engine.SetFormat(&format);
        engine.SetOutputFormat(&format);
    }
};

// Each channel gets the same tone, starting at phase zero. The amplitude is in stored units, so
// 0.1 suits float and 3000 suits 16-bit.
std::vector<uint8_t> sine(const WAVEFORMATEX& f, double hz, double amplitude, uint32_t frames)
{
    const unsigned bytes = (f.wBitsPerSample + 7) / 8;
    std::vector<uint8_t> buffer(size_t(frames) * f.nBlockAlign);
    for (uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < f.nChannels; ++c)
            putSample(buffer, bytes, size_t(i) * f.nChannels + c,
                      amplitude * std::sin(2 * M_PI * hz * i / f.nSamplesPerSec));
    return buffer;
}

// Level in decibels from frame `from` to the end, with all channels pooled. The mean of squares is
// a power, hence the factor 10 and no square root. The reference is one stored unit, so the
// difference between two levels is what counts. `from` must lie before the end, or the result is
// 0/0.
double rmsDb(const std::vector<uint8_t>& buffer, const WAVEFORMATEX& f, uint32_t from)
{
    const unsigned bytes = (f.wBitsPerSample + 7) / 8;
    const size_t samples = buffer.size() / bytes;
    double sum = 0;
    size_t n = 0;
    for (size_t i = size_t(from) * f.nChannels; i < samples; ++i, ++n)
        sum += sampleAt(buffer, bytes, i) * sampleAt(buffer, bytes, i);
    return 10 * std::log10(sum / n);
}

TEST(Equalizer, BandCountFollowsHalfTheRate)
{
    // A band is active when its centre lies strictly below half the rate. 32000 gives exactly
    // 16000 and loses the 16 kHz band, while 32001 keeps it. 127 gives 63.5, which still covers
    // 31.5 and 63, so the half must not be rounded down.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {44100, 10}, {32001, 10}, {32000, 9}, {22050, 9}, {16000, 8}, {11025, 8},
        {8000, 7},   {127, 2},   {126, 1},   {63, 0},    {1, 0},
    };
    for (auto [rate, bands] : cases) {
        Equalizer eq(pcmFormat(2, rate, 16));
        EXPECT_EQ(eq.engine.activeBands(), bands) << rate;
    }
}

TEST(Equalizer, ZeroDecibelsIsTheIdentity)
{
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (uint16_t channels : {1, 2, 5}) {
            Equalizer eq(pcmFormat(channels, 44100, bits));
            const unsigned bytes = (bits + 7) / 8;
            std::vector<uint8_t> buffer(size_t(4000) * channels * bytes);
            // The seed depends on the width and channel count, so a failing combination repeats
            // with the same samples.
            std::mt19937 random(bits * 10 + channels);
            for (size_t i = 0; i < buffer.size() / bytes; ++i) {
                const double v = std::uniform_real_distribution<double>(-0.9, 0.9)(random);
                // Eight-bit samples are unsigned around 128, so 0.5 becomes 191. Truncating first
                // means the integer buffers start from whole steps.
                putSample(buffer, bytes, i,
                          bits == 8    ? std::trunc(128 + 127 * v)
                          : bits == 16 ? std::trunc(32767 * v)
                          : bits == 24 ? std::trunc(8388607 * v)
                                       : v);
            }
            const std::vector<uint8_t> original = buffer;
            eq.engine.Process(buffer.data(), 4000);
            if (bits == 32) {
                for (size_t i = 0; i < buffer.size() / 4; ++i)
                    ASSERT_NEAR(sampleAt(buffer, 4, i), sampleAt(original, 4, i), 1e-6);
            } else if (bits == 8) {
                // 8-bit goes through the 1/127 scale and back: at most one step off.
                for (size_t i = 0; i < buffer.size(); ++i)
                    ASSERT_NEAR(buffer[i], original[i], 1) << i;
            } else {
                EXPECT_EQ(buffer, original) << bits << " bits, " << channels << " channels";
            }
        }
    }
}

TEST(Equalizer, BandGainsAtTheirCentres)
{
    const WAVEFORMATEX f = pcmFormat(2, 44100, 32);
    struct Case {
        int band;
        double dB;
        double hz;
        double expected;
    };
    // Each centre is measured at its own tone, and two cases put the tone four or five octaves
    // away, where a boost of 12 dB must leave the level alone.
    const Case cases[] = {
        {0, 12, 31.5, 12},  {0, 12, 1000, 0},  {5, -12, 1000, -12},
        {5, 6, 1000, 6},    {9, 12, 16000, 12}, {5, 12, 63, 0},
    };
    for (const Case& c : cases) {
        Equalizer eq(f);
        double gains[10] = {};
        gains[c.band] = c.dB;
        eq.engine.SetGains(gains);
        // Two seconds of audio, of which the second half is measured, so the filters' start-up
        // transient does not count.
        const uint32_t frames = 44100 * 2;
        std::vector<uint8_t> in = sine(f, c.hz, 0.1, frames);
        const double before = rmsDb(in, f, frames / 2);
        eq.engine.Process(in.data(), frames);
        EXPECT_NEAR(rmsDb(in, f, frames / 2) - before, c.expected, 0.5)
            << "band " << c.band + 1 << " at " << c.hz << " Hz";
    }
}

TEST(Equalizer, MasterGainIsClampedAndIntegerOutputClips)
{
    const WAVEFORMATEX f = pcmFormat(1, 44100, 32);
    // The limits are +20 dB (factor 10) and -60 dB (factor 0.001), so 30 acts like 20 and -80 like
    // -60. Inside the range -6 gives 10^(-0.3) = 0.501187.
    const std::pair<double, double> cases[] = {{30, 10.0}, {20, 10.0}, {-80, 0.001}, {-6, 0.501187}};
    for (auto [dB, factor] : cases) {
        Equalizer eq(f);
        eq.engine.SetMasterGain(dB);
        std::vector<uint8_t> buffer(4);
        putSample(buffer, 4, 0, 0.5);
        eq.engine.Process(buffer.data(), 1);
        EXPECT_NEAR(sampleAt(buffer, 4, 0), 0.5 * factor, 1e-6) << dB;
    }
    // Float samples are not clipped; 16-bit ones clip at the ends of the range.
    Equalizer loud(pcmFormat(1, 44100, 16));
    loud.engine.SetMasterGain(20);
    // Four bytes now hold two 16-bit frames. Times 10 they would be 200000 and -200000, so both
    // ends of the range are reached.
    std::vector<uint8_t> buffer(4);
    putSample(buffer, 2, 0, 20000);
    putSample(buffer, 2, 1, -20000);
    loud.engine.Process(buffer.data(), 2);
    EXPECT_EQ(sampleAt(buffer, 2, 0), 32767);
    EXPECT_EQ(sampleAt(buffer, 2, 1), -32768);
}

// The documented sums formed in long double, sample by sample, on the engine's
// own coefficients; history and the values between bands are floats.
struct ReferenceEq {
    const CGraphicEqualizer& eq;
    // Index 1 holds the newest value and index 0 the one before. The sizes allow 16 channels and
    // 10 bands.
    float x[16][10][2] = {}, y[16][10][2] = {};

    // Must be called once per sample in stream order for a channel, because each call shifts that
    // channel's history. The channel has to be below 16.
    long double run(int channel, long double in, long double master)
    {
        long double v = in;
        for (uint32_t b = 0; b < eq.activeBands(); ++b) {
            const float* c = eq.coefficients(b);
            float* xh = x[channel][b];
            float* yh = y[channel][b];
            const long double out = c[3] * v + c[4] * (long double)xh[1] + c[5] * (long double)xh[0] -
                                    c[1] * (long double)yh[1] - c[2] * (long double)yh[0];
            xh[0] = xh[1];
            xh[1] = static_cast<float>(v);
            yh[0] = yh[1];
            yh[1] = static_cast<float>(out);
            v = yh[1];
        }
        // The master gain comes after the last band and is not stored, so it never feeds back into
        // the filters.
        return v * master;
    }
};

// Every sample layout: 32-bit integers are filtered as integers (not read
// as float), 64-bit floats as doubles.
TEST(Equalizer, DoubleSumsMatchAnExtendedPrecisionReference)
{
    using test::Samples;
    for (Samples samples : {test::kS16, test::kS24, test::kF32, test::kS32, test::kF64}) {
        SCOPED_TRACE(std::to_string(samples.bits) + (samples.isFloat ? " float" : " integer"));
        const WAVEFORMATEX f = test::formatOf(2, 44100, samples);
        Equalizer eq(f);
        const double gains[10] = {12, -6, 3, 9, -12, 4, -3, 6, -9, 12};
        eq.engine.SetGains(gains);
        eq.engine.SetMasterGain(-3);
        const uint32_t frames = 20000;
        std::vector<uint8_t> buffer(size_t(frames) * f.nBlockAlign);
        std::mt19937 random(samples.bits);
        const double peak = samples.isFloat ? 0.25 : samples.bits == 16 ? 8000 : samples.bits == 24 ? 2000000 : 5e8;
        for (size_t i = 0; i < size_t(frames) * 2; ++i) {
            const double v = peak * std::sin(i * 0.013) + std::uniform_real_distribution<double>(-peak, peak)(random);
            test::putValue(buffer, samples, i, samples.isFloat ? v : std::trunc(v));
        }
        const std::vector<uint8_t> original = buffer;
        // Several calls: the history must carry across them.
        uint32_t done = 0;
        for (uint32_t n : {1u, 9u, 10u, 11u, 5000u, 14969u}) {
            eq.engine.Process(buffer.data() + size_t(done) * f.nBlockAlign, n);
            done += n;
        }
        ASSERT_EQ(done, frames);
        ReferenceEq ref{eq.engine};
        const long double master = static_cast<float>(std::pow(10.0, 0.05 * -3));
        for (size_t i = 0; i < size_t(frames) * 2; ++i) {
            // The samples enter the bands as floats, as the history keeps them.
            const long double y = ref.run(i % 2, float(test::valueAt(original, samples, i)), master);
            const double got = test::valueAt(buffer, samples, i);
            if (samples.isFloat) {
                const double expected = samples.bits == 32 ? double(float(y)) : double(y);
                ASSERT_NEAR(got, expected, 1e-6 * 4 * peak) << i;
            } else if (samples.bits == 32) {
                // Between the bands the values are floats: at this size their
                // steps are dozens of integer steps.
                const long double expected = std::trunc(std::clamp(y, -2147483648.0L, 2147483647.0L));
                ASSERT_NEAR(got, double(expected), 1e-6 * 4 * peak) << i;
            } else {
                const long double lo = samples.bits == 16 ? -32768 : -8388608;
                const long double expected = std::trunc(std::clamp(y, lo, -lo - 1));
                ASSERT_LE(std::fabs(got - static_cast<double>(expected)), 1.0) << i;
            }
        }
    }
}

// 32-bit integer output clips at its ends as the narrower integers do;
// 64-bit float output is not clipped.
TEST(Equalizer, ThirtyTwoBitIntegersClipAndDoublesDoNot)
{
    Equalizer wide(test::formatOf(1, 44100, test::kS32));
    wide.engine.SetMasterGain(20);
    std::vector<uint8_t> buffer(16);
    test::putValue(buffer, test::kS32, 0, 1e9);
    test::putValue(buffer, test::kS32, 1, -1e9);
    test::putValue(buffer, test::kS32, 2, 1000);
    wide.engine.Process(buffer.data(), 3);
    EXPECT_EQ(test::valueAt(buffer, test::kS32, 0), 2147483647);
    EXPECT_EQ(test::valueAt(buffer, test::kS32, 1), -2147483648.0);
    EXPECT_NEAR(test::valueAt(buffer, test::kS32, 2), 10000, 1);
    Equalizer deep(test::formatOf(1, 44100, test::kF64));
    deep.engine.SetMasterGain(20);
    test::putValue(buffer, test::kF64, 0, 0.5);
    deep.engine.Process(buffer.data(), 1);
    EXPECT_NEAR(test::valueAt(buffer, test::kF64, 0), 5.0, 1e-6);
}

TEST(Equalizer, MoreChannelsThanTheHistoryHoldsPassThrough)
{
    // Seventeen is one more than the 16 channels the reference keeps history for. All bands are at
    // +12 dB, so any filtering would change the buffer.
    Equalizer eq(pcmFormat(17, 44100, 16));
    double gains[10];
    std::fill(std::begin(gains), std::end(gains), 12.0);
    eq.engine.SetGains(gains);
    std::vector<uint8_t> buffer = sine(eq.format, 1000, 3000, 100);
    const std::vector<uint8_t> original = buffer;
    eq.engine.Process(buffer.data(), 100);
    EXPECT_EQ(buffer, original);
}

}  // namespace
}  // namespace krs
