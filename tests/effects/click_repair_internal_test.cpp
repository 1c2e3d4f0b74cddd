#include "effects/click_repair.h"

#include "../../bench/click_signal.h"
#include "effects/crackle_reducer.h"
#include "effects/noise_test_signals.h"

#include <krs/platform/msgbox.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace krs {
namespace {

namespace cs = clicksignal;
using test::noiseFormat;

constexpr uint32_t kRate = 44100;
constexpr size_t kBlock = 2205;

// Feeds interleaved samples in packets and collects everything produced;
// every call gets the capacity the engine asks for.
template <class Sample>
std::vector<Sample> run(CClickRepair& engine, const std::vector<Sample>& input, unsigned channels,
                        size_t packetFrames, std::vector<uint32_t>* producedPerCall = nullptr)
{
    std::vector<Sample> output;
    std::vector<Sample> out;
    const size_t frames = input.size() / channels;
    for (size_t at = 0; at < frames; at += packetFrames) {
        const auto count = static_cast<uint32_t>(std::min(packetFrames, frames - at));
        const uint64_t capacity = engine.MaxOutputFrames(count);
        out.assign(capacity * channels, Sample(0));
        uint32_t produced = 0;
        engine.Process(input.data() + at * channels, count, out.data(), capacity, &produced);
        EXPECT_LE(produced, capacity);
        output.insert(output.end(), out.begin(), out.begin() + produced * channels);
        if (producedPerCall)
            producedPerCall->push_back(produced);
    }
    return output;
}

std::vector<int16_t> repair(const cs::Signal& s, size_t packetFrames = 4096)
{
    CClickRepair engine;
    EXPECT_TRUE(engine.SetFormat(noiseFormat(s.rate, static_cast<uint16_t>(s.channels), 16)));
    return run(engine, s.noisy, s.channels, packetFrames);
}

// Three sines over a fade-in, in -1 … 1.
std::vector<double> smooth(size_t frames, unsigned channels)
{
    std::vector<double> out(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / kRate;
            const double fade = i < 1000 ? 0.5 - 0.5 * std::cos(M_PI * i / 1000.0) : 1.0;
            out[i * channels + c] = fade * (0.12 * std::sin(2 * M_PI * 97 * t + c) +
                                            0.09 * std::sin(2 * M_PI * 440 * t + 2 * c) +
                                            0.06 * std::sin(2 * M_PI * 1234 * t + 0.5));
        }
    return out;
}

// The measures of the benchmark, with thresholds a few points under what the
// engine reaches, so that a regression shows and noise does not.
TEST(ClickRepair, RepairsTheBenchmarkSignals)
{
    struct Case {
        const char* name;
        cs::Signal signal;
        double minCut;       // % of clicks cut by 20 dB
        double minSnr;       // dB after repair
    } cases[] = {
        {"music with 40 clicks a second", cs::musicWithClicks(21, 8.0), 91.0, 48.0},
        {"noise benchmark's signal", cs::noiseBenchSignal(), 97.0, 45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = repair(c.signal);
        const cs::Score score = cs::score(c.signal, out.data(), out.size() / 2);
        EXPECT_GT(score.clicksScored, 250u);
        EXPECT_GE(score.cutPercent, c.minCut);
        EXPECT_GE(score.snrAfterDb, c.minSnr);
        EXPECT_GE(score.snrAfterDb, score.snrBeforeDb + 25.0);
        // Nothing else is touched: no error outside the clicks' windows.
        EXPECT_LT(score.elsewhereShare, 0.01);
    }
}

// Samples no click touched come back exactly: integers are rounded, not
// truncated, on the way out.
TEST(ClickRepair, AudioWithoutClicksComesOutUnchanged)
{
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t tag;
    } cases[] = {{"8-bit", 8, kWaveFormatPcm},
                 {"16-bit", 16, kWaveFormatPcm},
                 {"24-bit", 24, kWaveFormatPcm},
                 {"float", 32, kWaveFormatIeeeFloat}};
    const auto audio = smooth(8 * kBlock, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned bytes = c.bits / 8;
        std::vector<uint8_t> input(audio.size() * bytes);
        for (size_t i = 0; i < audio.size(); ++i) {
            uint8_t* p = input.data() + i * bytes;
            if (c.bits == 8)
                p[0] = static_cast<uint8_t>(std::lround(audio[i] * 127 + 128));
            else if (c.bits == 32) {
                const float f = static_cast<float>(audio[i]);
                std::memcpy(p, &f, 4);
            } else {
                const auto v = static_cast<int32_t>(std::lround(audio[i] * (c.bits == 16 ? 32767 : 8388607)));
                std::memcpy(p, &v, bytes);  // little-endian low bytes
            }
        }
        CClickRepair engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, c.bits, c.tag)));
        ASSERT_TRUE(engine.Detects());
        // One "sample" of the run is one byte here; frames are 2 × bytes.
        std::vector<uint8_t> output;
        const size_t frames = audio.size() / 2;
        for (size_t at = 0; at < frames; at += 3000) {
            const auto count = static_cast<uint32_t>(std::min<size_t>(3000, frames - at));
            std::vector<uint8_t> out(engine.MaxOutputFrames(count) * 2 * bytes);
            uint32_t produced = 0;
            engine.Process(input.data() + at * 2 * bytes, count, out.data(),
                           engine.MaxOutputFrames(count), &produced);
            output.insert(output.end(), out.begin(), out.begin() + produced * 2 * bytes);
        }
        ASSERT_EQ(output.size(), 7 * kBlock * 2 * bytes);
        EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
        EXPECT_EQ(engine.RepairedClicks(), 0u);
    }

    // Music with its noise floor: the rare false alarm is repaired from its
    // neighbours and stays far below the music.
    cs::Signal s = cs::musicWithClicks(22, 6.0);
    s.noisy = s.clean;
    const auto out = repair(s);
    size_t changed = 0;
    double error = 0, energy = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double d = out[i] - s.clean[i];
        changed += d != 0;
        error += d * d;
        energy += double(s.clean[i]) * s.clean[i];
    }
    EXPECT_LE(changed, 10u);
    EXPECT_GT(10 * std::log10(energy / std::max(error, 1e-9)), 70.0);
}

// A spike in each format is found and filled from its neighbours, and
// nothing else moves.
TEST(ClickRepair, SpikesAreRepairedInEveryFormat)
{
    const auto audio = smooth(4 * kBlock, 1);
    const size_t at = kBlock + 1500;
    auto check = [&](double scale, auto toSample, uint16_t bits, uint16_t tag) {
        using Sample = decltype(toSample(0.0));
        std::vector<Sample> clean(audio.size()), input;
        for (size_t i = 0; i < audio.size(); ++i)
            clean[i] = toSample(audio[i] * scale);
        input = clean;
        input[at] = toSample(0.7 * scale);
        input[at + 1] = toSample(-0.4 * scale);
        CClickRepair engine;
        EXPECT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, bits, tag)));
        const auto out = run(engine, input, 1, 1024);
        ASSERT_EQ(out.size(), 3 * kBlock);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i >= at - 4 && i <= at + 6)
                EXPECT_NEAR(double(out[i]), double(clean[i]), 0.003 * scale + (bits == 8)) << i;
            else
                EXPECT_EQ(out[i], input[i]) << i;
        }
        EXPECT_EQ(engine.RepairedClicks(), 1u);
    };
    {
        SCOPED_TRACE("16-bit");
        check(32767.0, [](double v) { return static_cast<int16_t>(std::lround(v)); }, 16, kWaveFormatPcm);
    }
    {
        SCOPED_TRACE("float");
        check(1.0, [](double v) { return static_cast<float>(v); }, 32, kWaveFormatIeeeFloat);
    }
    {
        SCOPED_TRACE("8-bit");
        // The repair rounds to one of the 8-bit steps.
        check(127.0, [](double v) { return static_cast<uint8_t>(std::lround(v + 128)); }, 8,
              kWaveFormatPcm);
    }
}

// A click that rings is found as several runs, and one longer than a run
// may be is repaired over two rounds when it crosses a block's end: each is
// repaired and counts once.
TEST(ClickRepair, RingingClicksCountOnce)
{
    const auto audio = smooth(5 * kBlock, 1);
    std::vector<int16_t> clean(audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
        clean[i] = static_cast<int16_t>(std::lround(audio[i] * 32767));
    auto input = clean;
    struct Ring {
        size_t at;
        int length;
    } rings[] = {{kBlock + 800, 60}, {2 * kBlock + 700, 60}, {3 * kBlock - 40, 100}};
    for (const Ring& r : rings)
        for (int i = 0; i < r.length; ++i)
            input[r.at + i] = static_cast<int16_t>(
                clean[r.at + i] + 12000 * std::exp(-i / 15.0) * std::cos(2 * M_PI * 0.31 * i));
    CClickRepair engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 16)));
    const auto out = run(engine, input, 1, 1000);
    ASSERT_EQ(out.size(), 4 * kBlock);
    EXPECT_EQ(engine.RepairedClicks(), 3u);
    for (const Ring& r : rings) {
        double before = 0, after = 0;
        for (size_t i = r.at - 100; i < r.at + r.length + 100; ++i) {
            before += std::pow(double(input[i]) - clean[i], 2);
            after += std::pow(double(out[i]) - clean[i], 2);
        }
        EXPECT_LT(after, before / 10) << r.at;
    }
}

// A step that falls slowly (a time constant of three samples) sinks into
// the music's noise floor, whose own low end the model predicts as well as
// the fall: the repair must still take the fall in to its end.
TEST(ClickRepair, TheSlowFallOfAStepIsRepairedToItsEnd)
{
    // Only the clean music is taken; the steps are this test's own.
    const cs::Signal music = cs::musicWithClicks(7, 4.0);
    const size_t frames = music.frames();
    constexpr double kTau = 3.0;
    const int width = static_cast<int>(std::ceil(4.6 * kTau)) + 1;
    const double peak = 32767.0 * std::pow(10.0, -25.0 / 20.0);
    auto input = music.clean;
    std::vector<size_t> steps;
    for (size_t at = 11025; at + 11025 < frames; at += 1777)
        steps.push_back(at);
    for (size_t i = 0; i < steps.size(); ++i) {
        const unsigned c = i % 2;
        const double sign = (i / 2) % 2 ? 1.0 : -1.0;
        for (int k = 0; k < width; ++k) {
            int16_t& v = input[2 * (steps[i] + k) + c];
            v = static_cast<int16_t>(std::clamp(v + sign * peak * std::exp(-k / kTau), -32768.0, 32767.0));
        }
    }
    CClickRepair engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
    const auto out = run(engine, input, 2, 4096);
    ASSERT_GE(out.size() / 2, steps.back() + 200);
    // Cut by 20 dB over the step and 2 ms either side, as the benchmark
    // counts; about half of them were not while the fall's end was left.
    size_t cut = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const unsigned c = i % 2;
        double before = 0, after = 0;
        for (size_t f = steps[i] - 88; f < steps[i] + width + 88; ++f) {
            before += std::pow(double(input[2 * f + c]) - music.clean[2 * f + c], 2);
            after += std::pow(double(out[2 * f + c]) - music.clean[2 * f + c], 2);
        }
        cut += after <= before / 100;
    }
    EXPECT_GE(100.0 * cut / steps.size(), 85.0) << cut << " of " << steps.size();
}

// Three bursts, the last two closer than the model's order but too many
// samples to solve at once, are two clusters side by side. The second may
// not settle back into the first one's repair: overlapping clusters solved
// samples twice, and a cluster ending past where the next began was read
// and written outside its stretch.
TEST(ClickRepair, ClustersSideBySideDoNotOverlap)
{
    constexpr size_t frames = 5 * kBlock;
    std::vector<int16_t> clean(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double fade = i < 1000 ? 0.5 - 0.5 * std::cos(M_PI * i / 1000.0) : 1.0;
        clean[i] = static_cast<int16_t>(std::lround(fade * (3000 * std::sin(2 * M_PI * 97 * t) +
                                                            2000 * std::sin(2 * M_PI * 440 * t + 1) +
                                                            800 * std::sin(2 * M_PI * 1234 * t))));
    }
    auto input = clean;
    uint32_t seed = 12374;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed) / 2147483648.0;
    };
    const struct {
        size_t at;
        int length;
    } bursts[] = {{5123, 11}, {5218, 12}, {5233, 36}};
    for (const auto& b : bursts)
        for (int k = 0; k < b.length; ++k) {
            const double w = std::sin(M_PI * (k + 0.5) / b.length);
            int16_t& v = input[b.at + k];
            v = static_cast<int16_t>(std::clamp(v + 4000 * w * noise(), -32768.0, 32767.0));
        }
    CClickRepair engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 16)));
    const auto out = run(engine, input, 1, frames);
    ASSERT_EQ(out.size(), frames - kBlock);
    const size_t from = bursts[0].at - 100, to = bursts[2].at + bursts[2].length + 100;
    double before = 0, after = 0;
    for (size_t i = from; i < to; ++i) {
        before += std::pow(double(input[i]) - clean[i], 2);
        after += std::pow(double(out[i]) - clean[i], 2);
    }
    EXPECT_LT(after, before / 20);
    for (size_t i = 0; i < out.size(); ++i) {
        if (i < from || i >= to) {
            ASSERT_EQ(out[i], input[i]) << i;
        }
    }
}

// Float tones keep no noise floor to speak of: the repair of a click that
// rings out over many samples must still stay with the music, also near the
// end of a block, where its model is fitted off centre.
TEST(ClickRepair, FloatTonesAreRepairedCloselyAnywhereInABlock)
{
    const auto audio = smooth(6 * kBlock, 1);
    for (size_t offset : {size_t(300), size_t(1100), size_t(2095), size_t(2144), size_t(2167)}) {
        SCOPED_TRACE(offset);
        const size_t at = 2 * kBlock + offset;
        std::vector<float> clean(audio.begin(), audio.end()), input = clean;
        for (int i = 0; i < 60; ++i)
            input[at + i] += static_cast<float>(0.07 * std::exp(-i / 6.0) * std::cos(0.9 * i));
        CClickRepair engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 32, kWaveFormatIeeeFloat)));
        const auto out = run(engine, input, 1, 1000);
        double before = 0, after = 0;
        for (size_t i = at - 200; i < at + 260; ++i) {
            before += std::pow(double(input[i]) - clean[i], 2);
            after += std::pow(double(out[i]) - clean[i], 2);
        }
        EXPECT_LT(after, before / 100);  // cut by 20 dB
    }
}

// Float audio may hold anything. What is no number, and a click whose
// model it spoils, are left as they are (a model of nothing would fill
// zeros over clean samples); the rest comes out as it went in.
TEST(ClickRepair, NonFiniteFloatsStayLocal)
{
    const auto audio = smooth(6 * kBlock, 1);
    std::vector<float> input(audio.begin(), audio.end());
    const size_t bad[] = {kBlock + 100, 2 * kBlock + 700, 3 * kBlock + 1200};
    input[bad[0]] = std::numeric_limits<float>::quiet_NaN();
    input[bad[1]] = std::numeric_limits<float>::infinity();
    input[bad[2]] = -std::numeric_limits<float>::infinity();
    const size_t spoilt = 4 * kBlock + 5;  // the −∞ lies in its model's frame
    input[spoilt] = 1e30f;
    CClickRepair engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 32, kWaveFormatIeeeFloat)));
    const auto out = run(engine, input, 1, 2000);
    ASSERT_EQ(out.size(), 5 * kBlock);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool near = std::any_of(std::begin(bad), std::end(bad), [&](size_t b) {
            return i + 200 > b && i < b + 200;
        });
        if (!near) {
            EXPECT_EQ(out[i], input[i]) << i;
        }
    }
}

// The same input gives the same output however it is cut into packets, and
// a new format starts over; the blocks and latency are the crackle
// engine's, so that either can stand behind the crackle effecter.
TEST(ClickRepair, OutputIsRepeatableAndKeepsTheCrackleBlocks)
{
    const cs::Signal s = cs::musicWithClicks(23, 2.0);
    const auto reference = repair(s, 4096);
    for (size_t packet : {size_t(1), size_t(441), size_t(kBlock), size_t(44100)}) {
        SCOPED_TRACE(packet);
        CClickRepair engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
        CCrackleReducer crackle;
        ASSERT_TRUE(crackle.SetFormat(noiseFormat(kRate, 2, 16)));
        EXPECT_EQ(engine.BlockFrames(), crackle.BlockFrames());
        std::vector<uint32_t> ours, theirs;
        const auto out = run(engine, s.noisy, 2, packet, &ours);
        EXPECT_EQ(out, reference);
        if (packet >= 441) {
            std::vector<int16_t> sink;
            const size_t frames = s.frames();
            for (size_t at = 0; at < frames; at += packet) {
                const auto count = static_cast<uint32_t>(std::min(packet, frames - at));
                sink.resize(crackle.MaxOutputFrames(count) * 2);
                uint32_t produced = 0;
                crackle.Process(s.noisy.data() + at * 2, count, sink.data(), crackle.MaxOutputFrames(count),
                             &produced);
                theirs.push_back(produced);
            }
            EXPECT_EQ(ours, theirs);
        }
        // Again on the same engine, after a new format.
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
        EXPECT_EQ(run(engine, s.noisy, 2, packet), reference);
    }
}

// Drained wherever the audio stops (priming, a block waiting, part of the
// next one), the engine gives out exactly the frames it held; audio that
// follows comes out one block late again, with the held audio as context,
// and a clean signal comes out as it went in all along.
TEST(ClickRepair, DrainGivesOutEveryHeldFrameAndGoesOn)
{
    const auto audio = smooth(20 * kBlock, 2);
    std::vector<int16_t> input(audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
        input[i] = static_cast<int16_t>(std::lround(audio[i] * 32767));
    for (size_t end : {size_t(1500), kBlock + 100, 3 * kBlock, 3 * kBlock + 700}) {
        SCOPED_TRACE(end);
        CClickRepair engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
        auto output = run(engine, std::vector<int16_t>(input.begin(), input.begin() + 2 * end), 2, 1000);
        const uint32_t held = engine.HeldFrames();
        EXPECT_EQ(output.size() / 2 + held, end);
        std::vector<int16_t> tail(2 * held + 16, 77);
        EXPECT_EQ(engine.Drain(tail.data(), held), held);
        EXPECT_TRUE(std::all_of(tail.begin() + 2 * held, tail.end(), [](int16_t v) { return v == 77; }));
        EXPECT_EQ(engine.HeldFrames(), 0u);
        output.insert(output.end(), tail.begin(), tail.begin() + 2 * held);
        const auto more = run(engine, std::vector<int16_t>(input.begin() + 2 * end, input.begin() + 2 * (end + 3 * kBlock)), 2, 1000);
        output.insert(output.end(), more.begin(), more.end());
        ASSERT_EQ(output.size(), 2 * (end + 2 * kBlock));
        EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
        EXPECT_EQ(engine.RepairedClicks(), 0u);
    }
}

// Music with its noise floor, drained at many places: the audio made up
// past the end is as noisy as the music, so no false click appears near it.
TEST(ClickRepair, DrainFindsNoClicksInCleanMusic)
{
    cs::Signal s = cs::musicWithClicks(24, 3.0);
    size_t changed = 0;
    uint64_t clicks = 0;
    for (size_t end = kBlock + 300; end < s.frames(); end += 3 * kBlock + 517) {
        CClickRepair engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
        const std::vector<int16_t> part(s.clean.begin(), s.clean.begin() + 2 * end);
        auto output = run(engine, part, 2, 4096);
        std::vector<int16_t> tail(2 * engine.HeldFrames());
        output.resize(output.size() + tail.size());
        engine.Drain(output.data() + output.size() - tail.size(), tail.size() / 2);
        ASSERT_EQ(output.size(), part.size());
        for (size_t i = 0; i < output.size(); ++i)
            changed += output[i] != part[i];
        clicks += engine.RepairedClicks();
    }
    EXPECT_EQ(clicks, 0u);
    EXPECT_EQ(changed, 0u);
}

struct Counting {
    static inline int calls = 0;
    static void* allocate(size_t bytes)
    {
        ++calls;
        return std::malloc(bytes);
    }
};

// Memory is bounded by the block cap, taken once in SetFormat and never
// while processing; at rates too low for the windows the blocks still come
// out, one block late.
TEST(ClickRepair, MemoryIsBoundedAtEveryRate)
{
    for (uint32_t rate : {1u, 100u, 1000u, 8000u, 44100u, 192000u, 768000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        CClickRepair engine(Counting::allocate);
        Counting::calls = 0;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(rate, 16, 16)));
        EXPECT_LE(engine.BufferBytes(), size_t(24) << 20);
        EXPECT_LE(engine.BlockFrames(), CClickRepair::kMaxBlockFrames);
        EXPECT_LE(Counting::calls, 1);
        const size_t block = engine.BlockFrames();
        if (block == 0) {
            EXPECT_TRUE(engine.PassesThrough());
            continue;
        }
        // Three blocks of two channels with a spike: two come out.
        ASSERT_TRUE(engine.SetFormat(noiseFormat(rate, 2, 16)));
        Counting::calls = 0;
        std::vector<int16_t> input(3 * block * 2);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<int16_t>(8000 * std::sin(0.001 * i));
        input[2 * (block + block / 2)] = 30000;
        const auto out = run(engine, input, 2, 5000);
        EXPECT_EQ(out.size(), 2 * block * 2);
        EXPECT_EQ(Counting::calls, 0);
    }
}

struct SeenBoxes {
    int count = 0;
    std::u16string text;
};

int32_t recordBox(void* context, platform::WindowHandle, std::u16string_view text,
                  std::u16string_view, uint32_t)
{
    auto* seen = static_cast<SeenBoxes*>(context);
    ++seen->count;
    seen->text = text;
    return platform::kIdOk;
}

TEST(ClickRepair, AllocationFailureShowsTheMessageAndPassesAudioThrough)
{
    SeenBoxes seen;
    platform::setMessageBoxHook(recordBox, &seen);
    CClickRepair engine([](size_t) -> void* { return nullptr; });
    EXPECT_FALSE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, u"buffer allocate failed.");
    EXPECT_TRUE(engine.PassesThrough());
    std::vector<int16_t> input(3 * kBlock * 2, 100);
    input[2 * kBlock] = 30000;
    EXPECT_EQ(run(engine, input, 2, 1000), input);

    // Deferred, the message waits for the caller.
    seen.count = 0;
    engine.DeferFailureMessage(true);
    EXPECT_FALSE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
    EXPECT_EQ(seen.count, 0);
    EXPECT_TRUE(engine.TakePendingFailureMessage());
    EXPECT_FALSE(engine.TakePendingFailureMessage());
    platform::setMessageBoxHook(nullptr, nullptr);
}

}  // namespace
}  // namespace krs
