#include "effects/hum_reducer.h"

#include "effects/noise_test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace krs {
namespace {

using test::decibels;
using test::noiseFormat;
using test::toneAmplitude;

// Runs mono float audio through a freshly started engine.
std::vector<double> humFiltered(const std::vector<double>& input, uint32_t rate,
                                CHumReducer& engine)
{
    // A frequency the caller set beforehand stays in force through SetFormat and Reset, which is
    // how the harmonic test picks 50 Hz.
    engine.SetFormat(noiseFormat(rate, 1, 32, kWaveFormatIeeeFloat));
    engine.Reset();
    std::vector<float> buffer = test::toFloats(input);
    // Several packets, so that the history is carried between calls.
    const size_t packet = 4410;
    for (size_t at = 0; at < buffer.size(); at += packet)
        engine.Process(buffer.data() + at,
                       static_cast<uint32_t>(std::min(packet, buffer.size() - at)));
    return test::toDoubles(buffer);
}

// |H| of the damped low-pass, straight from its design formulas.
double lowPassGain(double hz, double fs)
{
    // The cut-off fc is 0.35 of the rate. At 0 Hz z is 1, and numerator and denominator both come
    // to 4 * k * k * n, so the gain is 1; at half the rate z is -1 and the numerator is zero.
    const double pi = std::numbers::pi;
    const double fc = 0.5 * fs * 0.7f;
    const double k = std::tan(pi * fc / fs);
    const double b = std::tan(0.19803888106766543 * pi * fc / (2 * fs));
    const double ak = k * k / b - b;
    const double n = 1 / (1 + ak + k * k);
    const std::complex<double> z = std::polar(1.0, -2 * pi * hz / fs);  // z^-1
    const std::complex<double> num = k * k * n * (1.0 + 2.0 * z + z * z);
    const std::complex<double> den = 1.0 + 2 * (k * k - 1) * n * z + (1 - ak + k * k) * n * z * z;
    return std::abs(num / den);
}

TEST(HumReducer, RemovesTheHumAndPassesMusicWithTheLowPassLoss)
{
    const double rate = 44100;
    struct Case {
        double hz;
        double approxDb;  // of the low-pass alone
    } cases[] = {{1000, -1.5}, {3000, -7.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        CHumReducer engine;
        const auto out = humFiltered(test::sine(88200, c.hz, rate, 1000), 44100, engine);
        const double db = decibels(toneAmplitude(out, c.hz, rate, 44100) / 1000);
        EXPECT_NEAR(db, decibels(lowPassGain(c.hz, rate)), 0.02);
        EXPECT_NEAR(db, c.approxDb, 0.5);
    }
    CHumReducer engine;
    // A new engine notches 60 Hz by default. The notch is narrow and slow to settle, so this run
    // is six seconds long.
    const auto out = humFiltered(test::sine(6 * 44100, 60, rate, 1000), 44100, engine);
    EXPECT_LT(decibels(toneAmplitude(out, 60, rate, 4 * 44100) / 1000), -60);
}

// All nineteen harmonics at the default level, at the rates where rounded
// coefficients used to leave the lowest ones nearly untouched, and above
// 192 kHz, where a design for any other rate than the real one misses them.
TEST(HumReducer, EveryHarmonicIsSixtyDecibelsDownAtEveryRate)
{
    for (uint32_t rate : {44100u, 48000u, 96000u, 192000u, 384000u, 768000u}) {
        for (float hum : {50.0f, 60.0f}) {
            if (rate > 192000 && hum == 60.0f)
                continue;  // long runs; the design test covers 60 Hz up there
            SCOPED_TRACE(testing::Message() << rate << " Hz, hum " << hum);
            const size_t frames = 8 * rate;
            std::vector<double> x(frames, 0.0);
            for (int h = 1; h <= 19; ++h) {
                const auto tone = test::sine(frames, h * hum, rate, 1000, 0.3 * h);
                for (size_t i = 0; i < frames; ++i)
                    x[i] += tone[i];
            }
            CHumReducer engine;
            ASSERT_TRUE(engine.SetHumFrequency(hum));
            const auto out = humFiltered(x, rate, engine);
            for (int h = 1; h <= 19; ++h)
                EXPECT_LT(decibels(toneAmplitude(out, h * hum, rate, 6 * rate) / 1000), -60)
                    << "harmonic " << h;
        }
    }
}

// The design itself, up to the highest rate a format may have (above it,
// where a double can no longer place the zeros, the design stops rising):
// every section keeps its poles inside the unit circle, and every notch's
// zero sits on its harmonic.
TEST(HumReducer, DesignIsStableAndOnTheHarmonicsAtAnyRate)
{
    for (uint32_t rate : {192000u, 384000u, 768000u, 1536000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        CHumReducer engine;
        engine.SetFormat(noiseFormat(rate, 1, 32, kWaveFormatIeeeFloat));
        const double fs = engine.SampleRate();
        EXPECT_EQ(fs, std::min(rate, 1'536'000u));
        for (int i = 0; i < CHumReducer::kSections; ++i) {
            const CHumReducer::Section& s = engine.SectionAt(i);
            EXPECT_LT(s.a2, 1.0) << "section " << i + 1;
            EXPECT_LT(std::abs(s.a1), 1.0 + s.a2) << "section " << i + 1;
            if (i == CHumReducer::kNotches)
                continue;  // the low-pass
            const double hz = 60.0 * (i + 1);
            const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / fs);
            const std::complex<double> gain = (s.b0 + s.b1 * z + s.b2 * z * z) /
                                              (1.0 + s.a1 * z + s.a2 * z * z);
            EXPECT_LT(decibels(std::abs(gain)), -60) << "harmonic " << i + 1;
        }
    }
}

TEST(HumReducer, RefusesFrequenciesWithoutAUsableNotch)
{
    CHumReducer engine;
    engine.SetFormat(noiseFormat(48000, 1, 32, kWaveFormatIeeeFloat));
    ASSERT_TRUE(engine.SetHumFrequency(50.0f));
    // NaN needs its own row because ordered comparisons with it are false, so a check such as hum
    // <= 0 would let it through.
    for (float bad : {0.0f, -50.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(engine.SetHumFrequency(bad)) << bad;
        EXPECT_EQ(engine.HumFrequency(), 50.0f);
    }
    // The refused values must not have reached the coefficients: a NaN there would spread through
    // the filter history into later samples.
    std::vector<float> buffer(4800, 1000.0f);
    engine.Process(buffer.data(), 4800);
    for (float v : buffer)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(HumReducer, LevelClampsAndSetsTheNotchWidth)
{
    struct Case {
        int32_t given;
        int32_t level;
    } cases[] = {{0, 5}, {3, 5}, {5, 5}, {500, 500}, {1000, 1000}, {2000, 1000}, {-7, 5}};
    for (const Case& c : cases) {
        CHumReducer engine;
        engine.SetFormat(noiseFormat(44100, 1, 16));
        engine.SetLevel(c.given);
        EXPECT_EQ(engine.Level(), c.level) << c.given;
        // Q falls as the level rises: level 5 gives 100, level 1000 gives 0.5. Harmonic h gets h
        // times that, so the width, frequency over Q, stays the same: 60 / 100 and 1140 / 1900 are
        // both 0.6 Hz.
        EXPECT_FLOAT_EQ(engine.QualityFactor(1), (1005 - c.level) * 0.1f);
        EXPECT_FLOAT_EQ(engine.QualityFactor(19), 19 * ((1005 - c.level) * 0.1f));
    }
}

TEST(HumReducer, DetectionSizeAndBinsFollowTheRate)
{
    struct Case {
        uint32_t rate;
        float designRate;
        uint32_t size;
    } cases[] = {{1000, 2000, 4096},     {8000, 8000, 4096},     {22050, 22050, 8192},
                 {44100, 44100, 16384},  {48000, 48000, 16384},  {96000, 96000, 32768},
                 {192000, 192000, 65536}, {384000, 384000, 65536}, {768000, 768000, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        CHumReducer engine;
        engine.SetFormat(noiseFormat(c.rate, 1, 16));
        EXPECT_EQ(engine.SampleRate(), c.designRate);
        EXPECT_EQ(engine.DetectionSize(), c.size);
        EXPECT_EQ(engine.Bin50(), static_cast<uint32_t>(50.0 * c.size / c.designRate + 0.5));
        EXPECT_EQ(engine.Bin60(), static_cast<uint32_t>(60.0 * c.size / c.designRate + 0.5));
    }
}

TEST(HumReducer, DetectsFiftyOrSixtyFromTheFirstChannel)
{
    const uint32_t rate = 44100;
    const size_t frames = 22050;
    auto stereo = [&](double left, double right) {
        const auto l = test::sine(frames, left, rate, left > 0 ? 8000 : 0);
        // The right channel is twice as loud as the left, so an answer taken from it, or from the
        // sum of both, would come out wrong.
        const auto r = test::sine(frames, right, rate, right > 0 ? 16000 : 0);
        std::vector<int16_t> out(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            out[2 * i] = static_cast<int16_t>(l[i]);
            out[2 * i + 1] = static_cast<int16_t>(r[i]);
        }
        return out;
    };
    CHumReducer engine;
    engine.SetFormat(noiseFormat(rate, 2, 16));
    EXPECT_EQ(engine.DetectHumFrequency(stereo(50, 60).data(), frames), 50);
    EXPECT_EQ(engine.DetectHumFrequency(stereo(60, 50).data(), frames), 60);
    EXPECT_EQ(engine.DetectHumFrequency(stereo(0, 50).data(), frames), 60);  // silence: equal
    EXPECT_EQ(engine.DetectHumFrequency(stereo(50, 0).data(), 3000), 50);    // fewer than N
    EXPECT_EQ(engine.HumFrequency(), 60.0f);  // detection changes nothing
}

TEST(HumReducer, DetectionBeforeAnyFormatAnswersTheCurrentFrequency)
{
    std::vector<int16_t> tone(20000, 0);
    CHumReducer engine;
    EXPECT_EQ(engine.DetectHumFrequency(tone.data(), 20000), 60);
    ASSERT_TRUE(engine.SetHumFrequency(50.0f));
    // Without a format the size of a frame is unknown, so the buffer is not read and null is
    // accepted.
    EXPECT_EQ(engine.DetectHumFrequency(nullptr, 20000), 50);
}

// A 4-byte sample is a float only when the format says so.
TEST(HumReducer, ThirtyTwoBitIntegersAreFilteredAsIntegers)
{
    const uint32_t rate = 44100;
    const auto x = test::sine(44100, 1000, rate, 1e8);
    // The outer tag says only that the format is extensible; the sample type is the first field of
    // SubFormat, 1 for integer PCM and 3 for float. cbSize counts the 22 bytes that follow the
    // plain WAVEFORMATEX.
    auto extensible = [](uint32_t subformat) {
        WAVEFORMATEXTENSIBLE e{};
        e.Format = noiseFormat(rate, 1, 32, kWaveFormatExtensible);
        e.Format.cbSize = 22;
        e.wValidBitsPerSample = 32;
        e.SubFormat = {subformat, 0, 0x10, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        return e;
    };
    // The cases point at the Format member inside these structures, and the sample type lies
    // behind it. They must outlive the loop, and a copy of Format alone would lose the type.
    const WAVEFORMATEXTENSIBLE intExt = extensible(1), floatExt = extensible(3);
    struct Case {
        const char* name;
        const WAVEFORMATEX* format;
        bool isFloat;
    };
    const WAVEFORMATEX pcm = noiseFormat(rate, 1, 32), ieee = noiseFormat(rate, 1, 32, 3);
    const Case cases[] = {{"pcm", &pcm, false},
                          {"float", &ieee, true},
                          {"extensible pcm", &intExt.Format, false},
                          {"extensible float", &floatExt.Format, true}};
    const double expected = 1e8 * lowPassGain(1000, rate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(4 * x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            if (c.isFloat) {
                const float v = static_cast<float>(x[i]);
                std::memcpy(&buffer[4 * i], &v, 4);
            } else {
                const int32_t v = static_cast<int32_t>(x[i]);
                std::memcpy(&buffer[4 * i], &v, 4);
            }
        }
        CHumReducer engine;
        engine.SetFormat(*c.format);
        engine.Reset();
        engine.Process(buffer.data(), static_cast<uint32_t>(x.size()));
        std::vector<double> out(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            if (c.isFloat) {
                float v;
                std::memcpy(&v, &buffer[4 * i], 4);
                out[i] = v;
            } else {
                int32_t v;
                std::memcpy(&v, &buffer[4 * i], 4);
                out[i] = v;
            }
        }
        // Both sample types keep their scale: 1e8 goes in, and 1e8 times the low-pass gain must
        // come out within 0.3 percent.
        EXPECT_NEAR(toneAmplitude(out, 1000, rate, 22050) / expected, 1.0, 0.003);
    }
}

TEST(HumReducer, MoreThanSixteenChannelsPassUntouched)
{
    std::vector<int16_t> buffer(17 * 1000);
    // The cast wraps, 886 * 37 = 32782 becoming -32754, so the buffer holds large values of both
    // signs that filtering would change.
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<int16_t>(i * 37);
    const auto original = buffer;
    CHumReducer engine;
    engine.SetFormat(noiseFormat(44100, 17, 16));
    engine.Process(buffer.data(), 1000);
    EXPECT_EQ(buffer, original);
}

}  // namespace
}  // namespace krs
