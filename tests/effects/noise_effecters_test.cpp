#include "effects/effect_streams.h"
#include "effects/noise_test_signals.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace krs {
namespace {

using test::Session;
using test::TestSink;
using test::TestSource;
using test::queryRaw;
constexpr auto create = test::createEffecter;

// source -> effecter -> sink, 16-bit at the given rate and channel count.
struct NoiseChain : test::OwnSession, test::EffectChain<CTarnEffecter> {
    NoiseChain(Id8 classId, uint16_t channels, uint32_t rate)
        : EffectChain(new TestSource(channels, 16, rate), create(classId))
    {
    }
    // Pushes 16-bit samples in packets of `frames` frames.
    void push(const std::vector<int16_t>& samples, size_t frames, uint32_t flags = 0)
    {
        const size_t channels = source->format().nChannels;
        for (size_t at = 0; at < samples.size(); at += frames * channels) {
            const size_t count = std::min(frames * channels, samples.size() - at);
            std::vector<uint8_t> bytes(count * 2);
            std::memcpy(bytes.data(), samples.data() + at, bytes.size());
            CTarnPacket2* packet = source->packetOf(bytes);
            packet->SetFlags(flags);
            EXPECT_EQ(source->push(packet), kOk);
            packet->Release();
        }
    }
    // The empty packet that ends a stream.
    void end(uint32_t flags = 0)
    {
        CTarnPacket2* packet = source->packetOf({});
        packet->SetFlags(kPacketEndOfStream | flags);
        EXPECT_EQ(source->push(packet), kOk);
        packet->Release();
    }
};

std::vector<int16_t> tone16(size_t frames, double hz, uint32_t rate, double amplitude)
{
    // The conversion to int16_t drops the fraction, so the amplitude has to stay inside the 16-bit
    // range.
    const auto x = test::sine(frames, hz, rate, amplitude);
    return std::vector<int16_t>(x.begin(), x.end());
}

double tailAmplitude(const std::vector<int16_t>& all, size_t from, size_t count, double hz,
                     uint32_t rate)
{
    // from and count are in samples, which equal frames only for mono output; from + count must
    // not pass the end.
    std::vector<double> x(all.begin() + from, all.begin() + from + count);
    return test::toneAmplitude(x, hz, rate);
}

constexpr int32_t kMethods[] = {kCrackleMethodCrossfade, kCrackleMethodLeastSquares};

// A crackle chain that runs the given method from its first start.
struct CrackleChain : NoiseChain {
    CrackleChain(int32_t method, uint16_t channels, uint32_t rate)
        : NoiseChain(kClassCrackleReducer, channels, rate),
          control(queryRaw<CTarnNRCrackleControl>(effect, kIidNRCrackleControl))
    {
        EXPECT_EQ(control->SetMethod(method), kOk);
    }
    ~CrackleChain() { control->Release(); }
    CTarnNRCrackleControl* control;
};

struct ClassCase {
    const char* name;
    Id8 classId;
    Id8 controlId;
};
const ClassCase kClasses[] = {{"hum", kClassHumReducer, kIidNRHumControl},
                              {"hiss", kClassHissReducer, kIidNRHissControl},
                              {"crackle", kClassCrackleReducer, kIidNRCrackleControl}};

template <class Control>
void checkInterfaces(Id8 classId, Id8 controlId)
{
    CTarnEffecter* effect = create(classId);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetClassId(), classId.value());
    auto* stream = queryRaw<CTarnBase>(effect, kIidStream);
    auto* asEffecter = queryRaw<CTarnBase>(effect, kIidEffecter);
    auto* own = queryRaw<CTarnBase>(effect, classId);
    EXPECT_EQ(stream, asEffecter);
    EXPECT_EQ(stream, own);
    auto* control = queryRaw<Control>(effect, controlId);
    EXPECT_NE(static_cast<void*>(control), static_cast<void*>(stream));
    EXPECT_EQ(control->GetLevel(), 0);
    EXPECT_EQ(control->GetEnable(), 0);
    for (int32_t level : {3, 0, 2000, -5, 500}) {
        EXPECT_EQ(control->SetLevel(level), kOk);
        EXPECT_EQ(control->GetLevel(), level);
    }
    EXPECT_EQ(control->SetEnable(1), kOk);
    EXPECT_EQ(control->GetEnable(), 1);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(effect->QueryInterface(Id8("T GECTL ").first(), Id8("T GECTL ").second(), &none),
              kNoInterface);
    EXPECT_EQ(none, reinterpret_cast<void*>(0x1));
    stream->Release();
    asEffecter->Release();
    own->Release();
    EXPECT_EQ(control->Release(), 1u);  // the one the factory gave
    effect->Release();
}

// Levels read back as given, whatever the engine makes of them.
TEST(NoiseEffecters, AnswerTheirInterfacesAndKeepTheLevelGiven)
{
    Session session;
    {
        SCOPED_TRACE("hum");
        checkInterfaces<CTarnNRHumControl>(kClassHumReducer, kIidNRHumControl);
    }
    {
        SCOPED_TRACE("hiss");
        checkInterfaces<CTarnNRHissControl>(kClassHissReducer, kIidNRHissControl);
    }
    {
        SCOPED_TRACE("crackle");
        checkInterfaces<CTarnNRCrackleControl>(kClassCrackleReducer, kIidNRCrackleControl);
    }
}

TEST(NoiseEffecters, DisabledPassesThePacketItself)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        NoiseChain chain(c.classId, 2, 44100);
        ASSERT_EQ(chain.source->setState(1), kOk);
        const auto samples = tone16(2 * 100, 1000, 44100, 9000);
        chain.push(samples, 100);
        ASSERT_EQ(chain.sink->received.size(), 1u);
        EXPECT_EQ(chain.sink->samples16(), samples);
    }
}

TEST(NoiseEffecters, HumFrequencyIsRefusedWhenItCannotBeNotched)
{
    NoiseChain chain(kClassHumReducer, 1, 44100);
    auto* control = queryRaw<CTarnNRHumControl>(chain.effect, kIidNRHumControl);
    std::vector<int16_t> silence(4096, 0);
    // Before any start there is no format to read.
    EXPECT_EQ(control->DetectHumFrequency(silence.data(), 4096), 60);
    EXPECT_EQ(control->SetHumFrequency(0.0f), kFail);
    EXPECT_EQ(control->SetHumFrequency(-60.0f), kFail);
    EXPECT_EQ(control->SetHumFrequency(50.0f), kOk);
    EXPECT_EQ(control->DetectHumFrequency(silence.data(), 4096), 50);
    control->Release();
}

// The first enabled packet decides the hum frequency, and only that one:
// after it the chosen notch removes its tone and the other tone passes.
TEST(NoiseEffecters, HumAutoDetectDecidesOnceFromTheFirstPacket)
{
    const uint32_t rate = 44100;
    struct Case {
        const char* name;
        double firstTone;  // 0: silence
        double removed, kept;
    } cases[] = {{"50 Hz", 50, 50, 60}, {"silence", 0, 60, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseChain chain(kClassHumReducer, 1, rate);
        auto* control = queryRaw<CTarnNRHumControl>(chain.effect, kIidNRHumControl);
        ASSERT_EQ(chain.source->setState(1), kOk);
        control->SetEnable(1);
        control->SetAutoDetect(1);
        chain.push(tone16(16384, c.firstTone, rate, c.firstTone > 0 ? 10000 : 0), 16384);
        const size_t second = rate;
        // The notches are 0.6 Hz wide: the tone's onset takes seconds to die.
        chain.push(tone16(6 * second, c.removed, rate, 10000), 4410);
        chain.push(tone16(2 * second, c.kept, rate, 10000), 4410);
        const auto out = chain.sink->samples16();
        ASSERT_EQ(out.size(), 16384 + 8 * second);
        EXPECT_LT(tailAmplitude(out, 16384 + 5 * second, second, c.removed, rate), 20);
        EXPECT_GT(tailAmplitude(out, 16384 + 7 * second, second, c.kept, rate), 9000);
        control->Release();
    }
}

TEST(NoiseEffecters, HissFiltersWithTheLevelGiven)
{
    const uint32_t rate = 48000;
    NoiseChain chain(kClassHissReducer, 1, rate);
    auto* control = queryRaw<CTarnNRHissControl>(chain.effect, kIidNRHissControl);
    ASSERT_EQ(chain.source->setState(1), kOk);
    control->SetEnable(1);
    control->SetLevel(500);  // cut-off 6240 Hz
    chain.push(tone16(rate, 6240, rate, 10000), 4800);
    const auto out = chain.sink->samples16();
    ASSERT_EQ(out.size(), size_t(rate));
    EXPECT_NEAR(test::decibels(tailAmplitude(out, rate / 2, rate / 2, 6240, rate) / 10000), -3.01,
                0.05);
    control->Release();
}

// Packets far shorter than half a block, then one much longer than the first:
// every finished block arrives, one block late, in the effecter's own packet.
TEST(NoiseEffecters, CrackleDeliversEveryBlockOneBlockLate)
{
    const uint32_t rate = 44100;
    const size_t block = 2205;
    NoiseChain chain(kClassCrackleReducer, 2, rate);
    auto* control = queryRaw<CTarnNRCrackleControl>(chain.effect, kIidNRCrackleControl);
    ASSERT_EQ(chain.source->setState(1), kOk);
    control->SetEnable(1);
    std::vector<int16_t> input(2 * 8 * block);
    const auto a = test::sine(8 * block, 440, rate, 6000);
    for (size_t i = 0; i < a.size(); ++i) {
        const double fade = i < 1000 ? i / 1000.0 : 1.0;
        input[2 * i] = input[2 * i + 1] = static_cast<int16_t>(fade * a[i]);
    }
    const std::vector<int16_t> firstPart(input.begin(), input.begin() + 2 * 2 * block);
    const std::vector<int16_t> rest(input.begin() + 2 * 2 * block, input.end());
    chain.push(firstPart, 300, 0x21);
    chain.push(rest, 6 * block, 0x21);
    const auto& received = chain.sink->received;
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].frames, 0);  // still priming
    for (const auto& r : received) {
        EXPECT_EQ(r.flags, 0x21u);
        EXPECT_EQ(r.packet, received[0].packet);
    }
    const auto out = chain.sink->samples16();
    ASSERT_EQ(out.size(), 2 * 7 * block);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
    control->Release();
}

// A tone at 8 kHz, faded in: its period of 160 frames divides 8000 but not
// the block of 400, so a block lost or played twice shows, while the audio
// on either side of frames 8000 and 16000 joins without a corner.
std::vector<int16_t> switchingTone(size_t frames, double hz)
{
    const auto x = test::sine(frames, hz, 8000, 8000);
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<int16_t>(std::lround((i < 1000 ? 0.5 - 0.5 * std::cos(M_PI * i / 1000.0) : 1.0) * x[i]));
    return out;
}

std::vector<int16_t> slice(const std::vector<int16_t>& x, size_t from, size_t to)
{
    return std::vector<int16_t>(x.begin() + from, x.begin() + to);
}

// Switched off at frame 8000 and on again at 16000, then the stream ends:
// the block the engine holds at each of these points comes out once and in
// its place, and the marker comes last.
TEST(NoiseEffecters, CrackleSwitchedOffAndOnAndEndedKeepsEveryFrameOnce)
{
    for (int32_t method : kMethods) {
        SCOPED_TRACE(method);
        CrackleChain chain(method, 1, 8000);
        ASSERT_EQ(chain.source->setState(1), kOk);
        const auto input = switchingTone(24000, 50);
        chain.control->SetEnable(1);
        chain.push(slice(input, 0, 8000), 800);
        chain.control->SetEnable(0);
        chain.push(slice(input, 8000, 16000), 800);
        chain.control->SetEnable(1);
        chain.push(slice(input, 16000, 24000), 800);
        chain.end(0x21);
        EXPECT_EQ(chain.sink->samples16(), input);
        const auto& received = chain.sink->received;
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().frames, 0);
        EXPECT_EQ(received.back().flags, kPacketEndOfStream | 0x21);
        for (size_t i = 0; i + 1 < received.size(); ++i)
            EXPECT_EQ(received[i].flags & kPacketEndOfStream, 0u) << i;
    }
}

// A seek drops the block the engine holds: after it only audio of the new
// position comes out.
TEST(NoiseEffecters, CrackleSeekDropsTheHeldBlock)
{
    for (int32_t method : kMethods) {
        SCOPED_TRACE(method);
        CrackleChain chain(method, 1, 8000);
        ASSERT_EQ(chain.source->setState(1), kOk);
        chain.control->SetEnable(1);
        const auto before = switchingTone(1200, 50);
        const auto after = switchingTone(1200, 130);
        chain.push(before, 600);  // 800 frames out, 400 held
        LengthRecord at{kUnitFrames, 4000};
        ASSERT_EQ(chain.sink->setPosition(&at), kOk);
        ASSERT_EQ(chain.source->positions.size(), 1u);
        chain.push(after, 600);
        chain.end();
        auto expected = slice(before, 0, 800);
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(chain.sink->samples16(), expected);
    }
}

TEST(NoiseEffecters, CrackleRemovesAClickInTheChain)
{
    const uint32_t rate = 44100;
    const size_t block = 2205;
    NoiseChain chain(kClassCrackleReducer, 1, rate);
    auto* control = queryRaw<CTarnNRCrackleControl>(chain.effect, kIidNRCrackleControl);
    ASSERT_EQ(chain.source->setState(1), kOk);
    control->SetEnable(1);
    auto clean = tone16(3 * block, 440, rate, 6000);
    for (size_t i = 0; i < 1000; ++i)
        clean[i] = static_cast<int16_t>(clean[i] * (i / 1000.0));
    auto input = clean;
    input[block + 500] = 30000;
    chain.push(input, 1024);
    const auto out = chain.sink->samples16();
    ASSERT_EQ(out.size(), 2 * block);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], clean[i], 300) << i;
    control->Release();
}

// Each repaired click counts once per channel, also one that sits on the
// edge between two blocks and so is seen in the context of both rounds, and
// one in the audio given out at the end, whose continuation past the end
// mirrors it.
TEST(NoiseEffecters, CrackleCountsTheClicksItRepaired)
{
    const uint32_t rate = 44100;
    const size_t block = 2205;
    const size_t frames = 6 * block + 1000;
    const auto tone = tone16(frames, 440, rate, 6000);
    std::vector<int16_t> clean(2 * tone.size());
    for (size_t i = 0; i < tone.size(); ++i)
        clean[2 * i] = clean[2 * i + 1] = static_cast<int16_t>(tone[i] * std::min(1.0, i / 1000.0));
    auto clicked = clean;
    clicked[2 * (block + 500)] = clicked[2 * (block + 500) + 1] = 30000;  // both channels
    clicked[2 * (3 * block - 1)] = -30000;                               // left, on a block edge
    const size_t late = frames - 60;
    clicked[2 * late + 1] = 25000;                                       // right, drained
    for (int32_t method : kMethods) {
        for (const auto& [input, expected] : {std::pair{clean, 0}, std::pair{clicked, 4}}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", clicks " << expected);
            CrackleChain chain(method, 2, rate);
            ASSERT_EQ(chain.source->setState(1), kOk);
            chain.control->SetEnable(1);
            chain.push(input, 1024);
            chain.end();
            EXPECT_EQ(chain.control->GetRepairedClickCount(), expected);
            const auto out = chain.sink->samples16();
            ASSERT_EQ(out.size(), clean.size());
            // The drained click is repaired, and what follows it is left
            // alone (a repair may take in a clean neighbour or two, solved
            // to within a step).
            EXPECT_NEAR(out[2 * late + 1], clean[2 * late + 1], 600);
            int worst = 0;
            for (size_t i = 2 * (late + 20); i < out.size(); ++i)
                worst = std::max(worst, std::abs(out[i] - clean[i]));
            EXPECT_LE(worst, 1);
        }
    }
}

// The method is a setting of the control that the next start puts to work:
// changed while the stream runs it leaves that run alone.
TEST(NoiseEffecters, CrackleMethodIsChosenAtTheNextStart)
{
    const uint32_t rate = 44100;
    const size_t block = 2205;
    auto input = tone16(4 * block, 440, rate, 6000);
    for (size_t i = 0; i < 1000; ++i)
        input[i] = static_cast<int16_t>(input[i] * (i / 1000.0));
    input[block + 700] = 28000;
    input[2 * block + 100] = -20000;
    auto run = [&](CrackleChain& chain) {
        const size_t had = chain.sink->samples16().size();
        EXPECT_EQ(chain.source->setState(1), kOk);
        chain.push(input, 1000);
        chain.end();
        EXPECT_EQ(chain.control->GetRepairedClickCount(), 2);
        const auto all = chain.sink->samples16();
        return std::vector<int16_t>(all.begin() + had, all.end());
    };
    std::vector<int16_t> alone[2];
    for (int32_t method : kMethods) {
        CrackleChain chain(method, 1, rate);
        chain.control->SetEnable(1);
        alone[method] = run(chain);
        ASSERT_EQ(alone[method].size(), input.size());
    }
    EXPECT_NE(alone[0], alone[1]);

    CrackleChain chain(kCrackleMethodCrossfade, 1, rate);
    CTarnNRCrackleControl* control = chain.control;
    EXPECT_EQ(control->GetMethod(), kCrackleMethodCrossfade);
    for (int32_t refused : {2, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(control->SetMethod(refused), kFail) << refused;
        EXPECT_EQ(control->GetMethod(), kCrackleMethodCrossfade);
    }
    control->SetEnable(1);
    EXPECT_EQ(chain.source->setState(1), kOk);
    chain.push(slice(input, 0, 2 * block), 1000);
    EXPECT_EQ(control->SetMethod(kCrackleMethodLeastSquares), kOk);
    EXPECT_EQ(control->GetMethod(), kCrackleMethodLeastSquares);
    chain.push(slice(input, 2 * block, input.size()), 1000);
    chain.end();
    EXPECT_EQ(chain.sink->samples16(), alone[0]);
    EXPECT_EQ(chain.source->setState(0), kOk);
    EXPECT_EQ(run(chain), alone[1]);
}

// A host changing the controls on its own thread while packets flow: the
// engine lock keeps each change whole (the thread sanitizer run checks it).
TEST(NoiseEffecters, ControlsMayChangeWhilePacketsFlow)
{
    const uint32_t rate = 44100;
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        NoiseChain chain(c.classId, 2, rate);
        CTarnBase* control = queryRaw<CTarnBase>(chain.effect, c.controlId);
        ASSERT_EQ(chain.source->setState(1), kOk);
        std::atomic<bool> done{false};
        std::thread host([&] {
            const std::vector<int16_t> probe(2 * 4096, 100);
            for (int i = 0; !done.load(); ++i) {
                if (c.classId == kClassHumReducer) {
                    auto* hum = static_cast<CTarnNRHumControl*>(control);
                    hum->SetLevel(5 + i % 50);
                    hum->SetHumFrequency(i % 2 ? 50.0f : 60.0f);
                    hum->DetectHumFrequency(probe.data(), 4096);
                    hum->SetAutoDetect(i % 3 == 0);
                    hum->SetEnable(1);
                } else if (c.classId == kClassHissReducer) {
                    static_cast<CTarnNRHissControl*>(control)->SetLevel(i % 1000);
                    static_cast<CTarnNRHissControl*>(control)->SetEnable(1);
                } else {
                    auto* crackle = static_cast<CTarnNRCrackleControl*>(control);
                    crackle->SetLevel(i % 1000);
                    crackle->SetEnable(i % 5 != 0);
                    crackle->SetMethod(i % 2);
                    crackle->GetRepairedClickCount();
                }
            }
        });
        auto input = tone16(2 * rate / 2, 440, rate, 8000);
        chain.push(input, 1000);
        done = true;
        host.join();
        EXPECT_GT(chain.sink->received.size(), 0u);
        control->Release();
    }
}

}  // namespace
}  // namespace krs
