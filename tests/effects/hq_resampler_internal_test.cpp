#include "effects/hq_resampler.h"

#include <krs/result.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace krs {
namespace {

using Vector = CHqResampler::Vector;

// Runs the whole input through in packets of `packet` frames into an output
// buffer of `room` frames per call, then flushes; interleaved.
std::vector<float> convert(CHqResampler& r, const std::vector<float>& in, uint32_t packet = 4096,
                           uint32_t room = 0)
{
    const uint32_t C = r.design().channels;
    const size_t frames = in.size() / C;
    std::vector<float> out;
    std::vector<float> buffer;
    size_t at = 0;
    while (at < frames) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(packet, frames - at));
        const auto capacity = room ? room : static_cast<uint32_t>(r.maxOutput(n));
        buffer.resize(size_t(capacity) * C + 1);
        uint32_t consumed = 0, produced = 0;
        EXPECT_EQ(r.Process(in.data() + at * C, n, &consumed, buffer.data(), capacity, &produced), kOk);
        if (!room) {
            EXPECT_EQ(consumed, n) << "an output buffer of maxOutput frames takes all the input";
        }
        EXPECT_LE(produced, capacity);
        out.insert(out.end(), buffer.begin(), buffer.begin() + size_t(produced) * C);
        at += consumed;
        if (consumed == 0 && produced == 0) {
            ADD_FAILURE() << "no progress";
            break;
        }
    }
    buffer.resize(size_t(room ? room : 1000) * C);
    for (;;) {
        uint32_t produced = 0;
        EXPECT_EQ(r.Flush(buffer.data(), static_cast<uint32_t>(buffer.size() / C), &produced), kOk);
        if (produced == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + size_t(produced) * C);
    }
    return out;
}

std::vector<float> sine(double hz, uint32_t rate, size_t frames, uint32_t channels = 1, double amplitude = 0.5)
{
    std::vector<float> v(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(i) / rate + c));
    return v;
}

// Least-squares fit of a sin(w k) + b cos(w k) to channel 0 of y over the
// frames from..to: amplitude, phase against a plain sine, and the power of
// what the fit leaves, relative to a sine of the input's amplitude 0.5 (a
// tone in the transition band is itself attenuated).
struct Fit {
    double amplitude, phase, residueDb;
};
Fit fitSine(const std::vector<float>& y, uint32_t channels, double hz, uint32_t rate, size_t from, size_t to)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t k = from; k < to; ++k) {
        const double w = 2 * M_PI * hz * double(k) / rate, s = std::sin(w), c = std::cos(w);
        const double v = y[k * channels];
        ss += s * s, sc += s * c, cc += c * c, ys += v * s, yc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residue = 0;
    for (size_t k = from; k < to; ++k) {
        const double w = 2 * M_PI * hz * double(k) / rate;
        const double e = y[k * channels] - (a * std::sin(w) + b * std::cos(w));
        residue += e * e;
    }
    const double signal = 0.5 * 0.5 / 2 * double(to - from);
    return {std::hypot(a, b), std::atan2(b, a), 10 * std::log10(std::max(residue, 1e-300) / signal)};
}

double rmsDb(const std::vector<float>& y, size_t from, size_t to, double reference)
{
    double sum = 0;
    for (size_t k = from; k < to; ++k)
        sum += double(y[k]) * y[k];
    return 10 * std::log10(std::max(sum / double(to - from), 1e-300) / (reference * reference / 2));
}

struct Rates {
    uint32_t in, out;
};
std::string rateName(const Rates& r) { return std::to_string(r.in) + "to" + std::to_string(r.out); }

// Common pairs, both directions, an integer ratio and one far from 1.
const Rates kRatePairs[] = {{44100, 48000}, {48000, 44100}, {44100, 96000}, {96000, 44100},
                            {44100, 88200}, {48000, 8000},  {11025, 192000}};

class HqResamplerQuality : public testing::TestWithParam<Rates> {};

// Tones across the pass band come out at their own amplitude within 0.1 dB,
// in phase once the delay is dropped, and with nothing else beside them 120
// dB down: no image, no alias of themselves, no noise (the 1 kHz tone is the
// SNR figure).
TEST_P(HqResamplerQuality, PassBandIsFlatAlignedAndClean)
{
    const auto [fi, fo] = GetParam();
    const double nyquist = std::min(fi, fo) / 2.0;
    CHqResampler r;
    ASSERT_EQ(r.Prepare(fi, fo, 1), kOk);
    const size_t frames = fi / 4;
    const size_t outFrames = size_t(frames) * fo / fi;
    for (double part : {0.0, 0.05, 0.3, 0.6, 0.8, 0.9, 0.95, 0.99}) {
        const double hz = part == 0 ? 1000.0 : part * nyquist;
        r.Reset();
        const auto y = convert(r, sine(hz, fi, frames));
        ASSERT_EQ(y.size(), (uint64_t(frames) * fo + fi - 1) / fi);
        const Fit f = fitSine(y, 1, hz, fo, outFrames / 8, outFrames - outFrames / 8);
        if (part <= 0.9) {
            EXPECT_NEAR(20 * std::log10(f.amplitude / 0.5), 0.0, 0.1) << hz << " Hz";
            EXPECT_NEAR(f.phase, 0.0, 1e-5) << hz << " Hz";
        }
        EXPECT_LT(f.residueDb, -120) << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, HqResamplerQuality, testing::ValuesIn(kRatePairs),
                         [](const auto& c) { return rateName(c.param); });

// Tones between the lower Nyquist frequency and the input's leave at most
// -120 dB behind. (Upsampling has no such input; its images are checked with
// the pass band.)
class HqResamplerStopBand : public testing::TestWithParam<Rates> {};

TEST_P(HqResamplerStopBand, RejectsAliases)
{
    const auto [fi, fo] = GetParam();
    CHqResampler r;
    ASSERT_EQ(r.Prepare(fi, fo, 1), kOk);
    const size_t frames = fi / 4;
    const size_t outFrames = size_t(frames) * fo / fi;
    const double from = fo / 2.0, to = fi / 2.0;
    for (int i = 0; i < 12; ++i) {
        const double hz = from + (to - from) * (i == 0 ? 0 : i / 12.0);
        r.Reset();
        const auto y = convert(r, sine(hz, fi, frames));
        EXPECT_LT(rmsDb(y, outFrames / 8, outFrames - outFrames / 8, 0.5), -120) << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, HqResamplerStopBand,
                         testing::Values(Rates{48000, 44100}, Rates{96000, 44100}, Rates{48000, 8000},
                                         Rates{192000, 44100}),
                         [](const auto& c) { return rateName(c.param); });

// The delay the design reports is where the output really is: untrimmed, a
// tone lags by exactly delayOutput frames (its phase says so to a thousandth
// of a frame; a tone of 50 Hz lasts longer than any delay, so the phase is
// not ambiguous), and the trimmed output is the untrimmed one less those
// frames.
TEST(HqResampler, ReportedDelayIsTheMeasuredDelay)
{
    for (const Rates& p : kRatePairs) {
        SCOPED_TRACE(rateName(p));
        const double hz = 50;
        const auto x = sine(hz, p.in, p.in / 2);
        CHqResampler trimmed, whole;
        CHqResampler::Options untrim;
        untrim.trimDelay = false;
        ASSERT_EQ(trimmed.Prepare(p.in, p.out, 1), kOk);
        ASSERT_EQ(whole.Prepare(p.in, p.out, 1, untrim), kOk);
        const auto& d = whole.design();
        EXPECT_DOUBLE_EQ(d.delayInput, double(d.delayOutput) * p.in / p.out);
        const auto a = convert(trimmed, x), b = convert(whole, x);
        ASSERT_EQ(b.size(), a.size() + d.delayOutput);
        const size_t n = a.size();
        const Fit f = fitSine(b, 1, hz, p.out, n / 8 + d.delayOutput, n - n / 8);
        const double cycle = p.out / hz;
        const double lag = std::fmod(-f.phase / (2 * M_PI) * cycle + cycle, cycle);
        EXPECT_NEAR(lag, double(d.delayOutput), 1e-3);
        double worst = 0;
        for (size_t k = 0; k < n; ++k)
            worst = std::max(worst, double(std::fabs(a[k] - b[k + d.delayOutput])));
        EXPECT_LT(worst, 1e-6);
    }
}

// N input frames give ceil(N fo / fi) output frames in all (and D more
// untrimmed), whatever the packets and the room given per call; the frames
// are the same however the work is cut.
TEST(HqResampler, FlushEndsAtTheExactTotalWhateverThePackets)
{
    struct Case {
        Rates rates;
        uint32_t channels;
        size_t frames;
        uint32_t packet, room;
    };
    const Case cases[] = {
        {{44100, 48000}, 2, 0, 64, 0},        {{44100, 48000}, 2, 1, 64, 0},
        {{44100, 48000}, 2, 10007, 1, 0},     {{44100, 48000}, 2, 10007, 777, 5},
        {{48000, 44100}, 1, 9999, 4096, 33},  {{44100, 96000}, 3, 5000, 100, 0},
        {{96000, 8000}, 2, 7001, 1000, 1},    {{44100, 44101}, 2, 3001, 300, 17},
        {{8000, 192000}, 1, 301, 7, 0},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(rateName(c.rates) + " N=" + std::to_string(c.frames));
        std::vector<float> x(c.frames * c.channels);
        for (auto& v : x)
            v = noise(random);
        for (bool trim : {true, false}) {
            CHqResampler::Options o;
            o.trimDelay = trim;
            CHqResampler reference, cut;
            ASSERT_EQ(reference.Prepare(c.rates.in, c.rates.out, c.channels, o), kOk);
            ASSERT_EQ(cut.Prepare(c.rates.in, c.rates.out, c.channels, o), kOk);
            const uint64_t expected = (uint64_t(c.frames) * c.rates.out + c.rates.in - 1) / c.rates.in +
                                      (trim ? 0 : cut.design().delayOutput);
            const auto whole = convert(reference, x, 1 << 20);
            const auto pieces = convert(cut, x, c.packet, c.room);
            EXPECT_EQ(whole.size(), expected * c.channels);
            EXPECT_EQ(pieces, whole);
        }
    }
}

// Reset (a seek) forgets the history: what follows comes out as from a
// fresh converter; Process refuses input after Flush until then.
TEST(HqResampler, ResetStartsAnewAndFlushEndsTheStream)
{
    const auto first = sine(3000, 48000, 5000, 2), second = sine(7000, 48000, 6000, 2);
    CHqResampler fresh, used;
    ASSERT_EQ(fresh.Prepare(48000, 44100, 2), kOk);
    ASSERT_EQ(used.Prepare(48000, 44100, 2), kOk);
    convert(used, first);
    float out[64];
    uint32_t consumed = 1, produced = 1;
    EXPECT_EQ(used.Process(second.data(), 10, &consumed, out, 32, &produced), kFail);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(produced, 0u);

    used.Reset();
    EXPECT_EQ(convert(used, second), convert(fresh, second));

    // Reset in the middle of a stream drops what was pending too.
    used.Reset();
    ASSERT_EQ(used.Process(first.data(), 2000, &consumed, out, 10, &produced), kOk);
    used.Reset();
    fresh.Reset();
    EXPECT_EQ(convert(used, second, 333, 9), convert(fresh, second));
}

// Every vector width, and the evaluation of weights without a table, give
// the same frames to float rounding; each channel of a multichannel stream
// is what it would be alone.
TEST(HqResampler, WidthsTableFreeEvaluationAndChannelsAgree)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (const Rates& p : {Rates{44100, 48000}, Rates{48000, 44100}, Rates{44100, 96000}}) {
        SCOPED_TRACE(rateName(p));
        for (uint32_t channels : {1u, 2u, 3u}) {
            std::vector<float> x(6000 * channels);
            for (auto& v : x)
                v = noise(random);
            struct Variant {
                Vector widest;
                size_t maxTable;
            };
            std::vector<std::vector<float>> outs;
            for (const Variant& v : {Variant{Vector::Avx512, size_t{8} << 20}, Variant{Vector::Avx2, size_t{8} << 20},
                                     Variant{Vector::Sse2, size_t{8} << 20}, Variant{Vector::Avx512, 0}}) {
                CHqResampler r;
                CHqResampler::Options o;
                o.widest = v.widest;
                o.maxTableBytes = v.maxTable;
                ASSERT_EQ(r.Prepare(p.in, p.out, channels, o), kOk);
                EXPECT_EQ(r.design().phaseTable, v.maxTable > 0);
                outs.push_back(convert(r, x, 1000));
            }
            for (size_t i = 1; i < outs.size(); ++i) {
                ASSERT_EQ(outs[i].size(), outs[0].size());
                double worst = 0;
                for (size_t k = 0; k < outs[0].size(); ++k)
                    worst = std::max(worst, double(std::fabs(outs[i][k] - outs[0][k])));
                EXPECT_LT(worst, 2e-6) << "variant " << i << ", " << channels << " channels";
            }
            for (uint32_t c = 0; c < channels; ++c) {
                std::vector<float> alone(x.size() / channels);
                for (size_t k = 0; k < alone.size(); ++k)
                    alone[k] = x[k * channels + c];
                CHqResampler r;
                ASSERT_EQ(r.Prepare(p.in, p.out, 1), kOk);
                const auto y = convert(r, alone, 1000);
                ASSERT_EQ(y.size() * channels, outs[0].size());
                double worst = 0;
                for (size_t k = 0; k < y.size(); ++k)
                    worst = std::max(worst, double(std::fabs(y[k] - outs[0][k * channels + c])));
                EXPECT_LT(worst, 2e-6) << "channel " << c << " of " << channels;
            }
        }
    }
}

// A pair whose phase pattern is too long for a table (44100 and 44101
// repeat after 44101 frames) is still converted at full quality.
TEST(HqResampler, LongPeriodPairsKeepTheirQuality)
{
    for (const Rates& p : {Rates{44100, 44101}, Rates{48001, 44100}}) {
        SCOPED_TRACE(rateName(p));
        CHqResampler r;
        ASSERT_EQ(r.Prepare(p.in, p.out, 1), kOk);
        EXPECT_FALSE(r.design().phaseTable);
        for (double hz : {1000.0, 19000.0}) {
            const auto y = convert(r, sine(hz, p.in, 20000));
            r.Reset();
            const Fit f = fitSine(y, 1, hz, p.out, 2000, y.size() - 2000);
            EXPECT_NEAR(20 * std::log10(f.amplitude / 0.5), 0.0, 0.1);
            EXPECT_NEAR(f.phase, 0.0, 1e-5);
            EXPECT_LT(f.residueDb, -120) << hz << " Hz";
        }
    }
}

TEST(HqResampler, EqualRatesPassThroughUntouched)
{
    CHqResampler r;
    ASSERT_EQ(r.Prepare(48000, 48000, 2), kOk);
    EXPECT_EQ(r.design().delayOutput, 0u);
    const auto x = sine(1234, 48000, 3000, 2);
    EXPECT_EQ(convert(r, x, 500), x);
}

TEST(HqResampler, RefusesWhatItCannotDo)
{
    struct Case {
        uint32_t in, out, channels;
    };
    const Case refused[] = {
        {0, 48000, 2},      {48000, 0, 2},      {768001, 48000, 2}, {48000, 768001, 2},
        {48000, 44100, 0},  {48000, 44100, 1025}, {768000, 7000, 2},  {192000, 1, 1},
    };
    for (const Case& c : refused) {
        CHqResampler r;
        EXPECT_EQ(r.Prepare(c.in, c.out, c.channels), kFail) << c.in << " -> " << c.out << ", " << c.channels;
        EXPECT_FALSE(r.prepared());
        float buffer[8];
        uint32_t consumed = 1, produced = 1;
        EXPECT_EQ(r.Process(buffer, 1, &consumed, buffer, 4, &produced), kFail);
        EXPECT_EQ(r.Flush(buffer, 4, &produced), kFail);
        EXPECT_EQ(produced, 0u);
    }
    // The extremes that are supported: the widest upsampling, and
    // downsampling by 96.
    struct Extreme {
        uint32_t in, out, frames;
    };
    for (const Extreme& c : {Extreme{1, 768000, 2}, Extreme{768000, 8000, 100}}) {
        CHqResampler r;
        ASSERT_EQ(r.Prepare(c.in, c.out, 1), kOk) << c.in << " -> " << c.out;
        const auto y = convert(r, std::vector<float>(c.frames, 0.25f), 10);
        EXPECT_EQ(y.size(), (uint64_t(c.frames) * c.out + c.in - 1) / c.in);
    }
}

}  // namespace
}  // namespace krs
