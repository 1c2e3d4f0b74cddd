// The pipelined hum kernels against the serial one, which filters as the
// engine always has: the same output to within rounding (1 LSB of an integer
// format, 1e-6 of full scale of a float one), the same history from packet to
// packet, and every harmonic of the hum still removed.
#include "effects/hum_reducer.h"
#include "effects/noise_samples.h"

#include "effects/noise_test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace krs {

void PrintTo(HumKernel kernel, std::ostream* out)
{
    *out << (kernel == HumKernel::kAvx512 ? "AVX-512" : kernel == HumKernel::kAvx2 ? "AVX2" : "serial");
}

namespace {

using test::decibels;
using test::noiseFormat;

struct SampleFormat {
    const char* name;
    uint16_t tag;
    uint16_t bits;
    double fullScale;  // of the values as the engine reads them
};
constexpr SampleFormat kS16 = {"s16", kWaveFormatPcm, 16, 32768.0};
constexpr SampleFormat kF32 = {"f32", kWaveFormatIeeeFloat, 32, 1.0};

// A sine kept by rotating a phasor: no trigonometric call per sample, so
// that seconds of many-channel audio are made quickly on every build.
class Oscillator {
public:
    Oscillator(double hz, double rate, double amplitude, double phase)
        : m_z(std::polar(amplitude, phase)), m_step(std::polar(1.0, 2 * std::numbers::pi * hz / rate))
    {
    }
    double next()
    {
        const double v = m_z.imag();
        m_z *= m_step;
        return v;
    }

private:
    std::complex<double> m_z, m_step;
};

// Hum on all nineteen harmonics of 60 Hz under music-like content, within
// ±0.9 of full scale: per channel its own notes with their partials, slow
// swells and a little darkened noise, so that channels mixed up or filtered
// with each other's history show.
std::vector<double> humAndMusic(size_t frames, unsigned channels, double rate, double fullScale)
{
    std::vector<Oscillator> hum;
    for (int h = 1; h <= 19; ++h)
        hum.emplace_back(60.0 * h, rate, 0.012, 0.7 * h);
    struct Voice {
        std::vector<Oscillator> partials, swells;
        double dark = 0.0;
    };
    std::vector<Voice> voices(channels);
    for (unsigned c = 0; c < channels; ++c) {
        for (int n = 0; n < 3; ++n) {
            const double note = 110.0 * std::pow(2.0, (5 * c + 4 * n) / 12.0);
            voices[c].swells.emplace_back(0.7 + 0.3 * n, rate, 0.5, c);
            for (int p = 1; p <= 4; ++p)
                voices[c].partials.emplace_back(note * p, rate, 0.06 / p, p + c);
        }
    }
    std::vector<double> x(frames * channels);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        double h = 0.0;
        for (Oscillator& o : hum)
            h += o.next();
        for (unsigned c = 0; c < channels; ++c) {
            Voice& v = voices[c];
            double music = 0.0;
            for (int n = 0; n < 3; ++n) {
                const double swell = 0.5 + v.swells[n].next();
                for (int p = 0; p < 4; ++p)
                    music += swell * v.partials[4 * n + p].next();
            }
            seed = seed * 1664525u + 1013904223u;
            v.dark = 0.9 * v.dark + 0.1 * (static_cast<int32_t>(seed) / 2147483648.0);
            x[i * channels + c] = fullScale * (h + music + 0.1 * v.dark);
        }
    }
    return x;
}

// Amplitude of the component at hz in channel c of interleaved audio, from
// frame `from` on (Goertzel's recursion: one cosine for the whole run).
double toneIn(const std::vector<double>& x, unsigned channels, unsigned c, double hz, double rate,
              size_t from)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const size_t frames = x.size() / channels;
    for (size_t i = from; i < frames; ++i) {
        const double s = x[i * channels + c] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames - from);
}

std::vector<uint8_t> encode(const std::vector<double>& x, NoiseSampleKind kind)
{
    const unsigned bytes = noiseBytesOf(kind);
    std::vector<uint8_t> out(x.size() * bytes);
    for (size_t i = 0; i < x.size(); ++i)
        noiseWriteSample(kind, out.data() + i * bytes, x[i]);
    return out;
}

std::vector<double> decode(const std::vector<uint8_t>& bytes, NoiseSampleKind kind)
{
    const unsigned width = noiseBytesOf(kind);
    std::vector<double> x(bytes.size() / width);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = noiseReadSample(kind, bytes.data() + i * width);
    return x;
}

// Packet lengths in turn: single frames, lengths about the depth of a pass
// (up to 19 frames, or twice as many ticks), about the stretches a packet is
// cut into (4096 samples), and longer ones.
const uint32_t kPackets[] = {4096, 1, 19, 20, 7, 8, 9, 38, 39, 2047, 2048, 2049, 18, 5000, 255, 257, 1365};

// Through a freshly started engine, packet after packet; `kernels` are used
// in turn, one per packet.
std::vector<uint8_t> filtered(std::vector<uint8_t> audio, const WAVEFORMATEX& format,
                              const std::vector<HumKernel>& kernels)
{
    CHumReducer engine;
    engine.SetFormat(format);
    engine.Reset();
    const size_t frameBytes = format.nBlockAlign;
    const size_t frames = audio.size() / frameBytes;
    size_t at = 0;
    for (size_t n = 0; at < frames; ++n) {
        EXPECT_TRUE(engine.SelectKernel(kernels[n % kernels.size()]));
        const auto count = static_cast<uint32_t>(
            std::min<size_t>(kPackets[n % std::size(kPackets)], frames - at));
        engine.Process(audio.data() + at * frameBytes, count);
        at += count;
    }
    return audio;
}

WAVEFORMATEX formatOf(const SampleFormat& f, uint32_t rate, unsigned channels)
{
    return noiseFormat(rate, static_cast<uint16_t>(channels), f.bits, f.tag);
}

// The largest difference, and the limit it must stay within, in stored units.
struct Deviation {
    double largest = 0.0;
    double limit = 0.0;
};

Deviation deviation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                    const WAVEFORMATEX& format)
{
    const NoiseSampleKind kind = noiseSampleKindOf(format);
    // 8-bit samples compared as stored, not as the steps of 1/127 they are read as.
    const auto x = kind == NoiseSampleKind::kU8 ? std::vector<double>(a.begin(), a.end()) : decode(a, kind);
    const auto y = kind == NoiseSampleKind::kU8 ? std::vector<double>(b.begin(), b.end()) : decode(b, kind);
    Deviation d;
    const bool isFloat = kind == NoiseSampleKind::kF32 || kind == NoiseSampleKind::kF64;
    d.limit = isFloat ? 1e-6 : 1.0;
    for (size_t i = 0; i < x.size(); ++i)
        d.largest = std::max(d.largest, std::abs(x[i] - y[i]));
    return d;
}

class HumKernels : public testing::TestWithParam<HumKernel> {
protected:
    void SetUp() override
    {
        if (!humKernelSupported(GetParam()))
            GTEST_SKIP() << "this processor cannot run the kernel";
    }
};

TEST_P(HumKernels, MatchTheSerialEngine)
{
    struct Case {
        SampleFormat format;
        uint32_t rate;
        unsigned channels;
    };
    std::vector<Case> cases;
    for (const SampleFormat& f : {kS16, kF32})
        for (uint32_t rate : {44100u, 48000u, 96000u})
            for (unsigned channels : {1u, 2u, 3u, 6u, 16u})
                cases.push_back({f, rate, channels});
    // The other widths the engine reads, once each.
    cases.push_back({{"u8", kWaveFormatPcm, 8, 1.0}, 48000, 2});
    cases.push_back({{"s24", kWaveFormatPcm, 24, 8388608.0}, 48000, 2});
    cases.push_back({{"s32", kWaveFormatPcm, 32, 2147483648.0}, 48000, 5});
    cases.push_back({{"f64", kWaveFormatIeeeFloat, 64, 1.0}, 48000, 13});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.name << ", " << c.rate << " Hz, "
                                        << c.channels << " channels");
        const WAVEFORMATEX format = formatOf(c.format, c.rate, c.channels);
        const auto input = encode(humAndMusic(c.rate / 2, c.channels, c.rate, c.format.fullScale),
                                  noiseSampleKindOf(format));
        const auto serial = filtered(input, format, {HumKernel::kSerial});
        const auto pipelined = filtered(input, format, {GetParam()});
        ASSERT_NE(serial, input);
        const Deviation d = deviation(pipelined, serial, format);
        EXPECT_LE(d.largest, d.limit);
    }
}

// The history is kept in one form for every kernel, so a stream may change
// kernel between any two packets.
TEST_P(HumKernels, TakeOverTheHistoryOfAnotherKernel)
{
    for (const SampleFormat& f : {kS16, kF32}) {
        SCOPED_TRACE(f.name);
        const WAVEFORMATEX format = formatOf(f, 44100, 2);
        const auto input =
            encode(humAndMusic(44100, 2, 44100, f.fullScale), noiseSampleKindOf(format));
        const auto serial = filtered(input, format, {HumKernel::kSerial});
        const auto mixed = filtered(input, format, {GetParam(), HumKernel::kSerial});
        const Deviation d = deviation(mixed, serial, format);
        EXPECT_LE(d.largest, d.limit);
    }
}

TEST_P(HumKernels, LeaveEveryHarmonicSixtyDecibelsDown)
{
    for (const SampleFormat& f : {kS16, kF32}) {
        for (uint32_t rate : {44100u, 48000u, 96000u}) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << rate << " Hz");
            const size_t frames = 8 * rate;
            const WAVEFORMATEX format = formatOf(f, rate, 2);
            const NoiseSampleKind kind = noiseSampleKindOf(format);
            // 1000 on each harmonic, the second channel in the opposite phase.
            std::vector<double> hum(2 * frames, 0.0);
            for (int h = 1; h <= 19; ++h) {
                Oscillator tone(60.0 * h, rate, 1000.0, 0.3 * h);
                for (size_t i = 0; i < frames; ++i) {
                    const double v = tone.next();
                    hum[2 * i] += v;
                    hum[2 * i + 1] -= v;
                }
            }
            const auto out = decode(filtered(encode(hum, kind), format, {GetParam()}), kind);
            // Once the narrowest notch has settled.
            for (unsigned c = 0; c < 2; ++c)
                for (int h = 1; h <= 19; ++h)
                    EXPECT_LT(decibels(std::max(toneIn(out, 2, c, 60.0 * h, rate, 6 * rate), 1e-30) /
                                       1000.0),
                              -60.0)
                        << "channel " << c << ", harmonic " << h;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, HumKernels,
                         testing::Values(HumKernel::kAvx2, HumKernel::kAvx512),
                         [](const testing::TestParamInfo<HumKernel>& info) {
                             switch (info.param) {
                             case HumKernel::kAvx2: return std::string("Avx2");
                             case HumKernel::kAvx512: return std::string("Avx512");
                             case HumKernel::kSerial: break;
                             }
                             return std::string("Serial");
                         });

}  // namespace
}  // namespace krs
