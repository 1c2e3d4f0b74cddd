#include "effects/effect_streams.h"
#include "support/memory_profile.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace krs {
namespace {

using test::Session;
using test::TestSink;
using test::TestSource;
using test::queryRaw;
constexpr auto create = test::createEffecter;

// Reads the reference count without changing it: Release returns the count that remains, which
// after the extra AddRef is the count from before the call.
uint32_t refs(CTarnBase* object)
{
    object->AddRef();
    return object->Release();
}

// Lays the values out in the machine's own byte order, the same way samples16 reads them back.
template <class T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Unlike a chain that carries its own session, this one needs a Session declared before it in the
// test. Locals are destroyed in reverse order, so the chain is released while the library is still
// running.
struct Chain : test::EffectChain<CTarnEffecter> {
    Chain(Id8 effectId, uint16_t channels, uint16_t bits, uint32_t rate)
        : EffectChain(new TestSource(channels, bits, rate), create(effectId))
    {
    }
    int32_t push(const std::vector<uint8_t>& bytes, uint32_t flags = 0)
    {
        CTarnPacket2* packet = source->packetOf(bytes);
        packet->SetFlags(flags);
        const int32_t result = source->push(packet);
        // The test's reference is dropped here, so the packet pointer kept by the sink must not be
        // used after push. Tests that compare packet pointers build and hold the packet
        // themselves.
        packet->Release();
        return result;
    }
};

// ---- identities ------------------------------------------------------------

struct IdentityCase {
    const char* name;
    Id8 classId;
    // The interface through which the effect is controlled, queried separately from the stream
    // side.
    Id8 controlId;
};
const IdentityCase kIdentityCases[] = {
    {"Equalizer", Id8("TNGEQ   "), Id8("T GECTL ")},
    {"PcmConverter", Id8("TNPCMC  "), Id8("TNATTR  ")},
};

class EffecterIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(EffecterIdentity, InterfacesShareOneObject)
{
    Session session;
    const IdentityCase& c = GetParam();
    CTarnEffecter* effect = create(c.classId);
    auto* stream = queryRaw<CTarnBase>(effect, Id8("TNSTRM  "));
    auto* effecter = queryRaw<CTarnBase>(effect, Id8("TNEFCT  "));
    auto* own = queryRaw<CTarnBase>(effect, c.classId);
    EXPECT_EQ(stream, static_cast<CTarnBase*>(effect));
    EXPECT_EQ(effecter, stream);
    EXPECT_EQ(own, stream);
    auto* control = queryRaw<CTarnBase>(effect, c.controlId);
    EXPECT_NE(static_cast<void*>(control), static_cast<void*>(effect));
    EXPECT_EQ(control->GetClassId(), c.classId.value());
    EXPECT_EQ(refs(effect), 5u);
    // The control answers for the whole object.
    EXPECT_EQ(queryRaw<CTarnBase>(control, Id8("TNSTRM  ")), stream);
    EXPECT_EQ(control->Release(), 5u);
    EXPECT_EQ(control->Release(), 4u);
    void* untouched = &session;
    EXPECT_EQ(effect->QueryInterface(Id8("tnstrm  ").first(), Id8("tnstrm  ").second(), &untouched), kNoInterface);
    EXPECT_EQ(untouched, &session);
    stream->Release();
    effecter->Release();
    own->Release();
    EXPECT_EQ(effect->Release(), 0u);
}

TEST_P(EffecterIdentity, FactoryRefusesOtherIdentifiers)
{
    Session session;
    const KRSClassInfo* info = KRSGetInstanceW()->FindClass(GetParam().classId.first(), GetParam().classId.second());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, Id8("TNEFCT  "));
    void* out = nullptr;
    const Id8 other("TNBSTM  ");
    // The factory is called directly with an id that is not its own; it must fail and leave the
    // output pointer null.
    EXPECT_EQ(info->factory(other.first(), other.second(), &out), kFail);
    EXPECT_EQ(out, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Effects, EffecterIdentity, testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- equalizer -------------------------------------------------------------

TEST(GraphicEqualizer, ControlKeepsWhatItIsGiven)
{
    Session session;
    CTarnEffecter* effect = create(Id8("TNGEQ   "));
    auto* control = queryRaw<CTarnGEQControl>(effect, Id8("T GECTL "));
    const double gains[10] = {1, -2, 3.5, 0, 12, -12, 20, -30, 0.25, 7};
    EXPECT_EQ(control->SetGains(gains), kOk);
    double back[10] = {};
    EXPECT_EQ(control->GetGains(back), kOk);
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(back[b], gains[b]);
    EXPECT_EQ(control->GetEnable(), 0);
    control->SetEnable(1);
    EXPECT_EQ(control->GetEnable(), 1);
    control->SetMasterGain(30);
    EXPECT_EQ(control->GetMasterGain(), 30.0f);  // applied as +20 dB, reported as given
    control->Release();
    effect->Release();
}

TEST(GraphicEqualizer, FiltersInPlaceOnlyWhenEnabled)
{
    Session session;
    Chain chain(Id8("TNGEQ   "), 1, 16, 44100);
    auto* control = queryRaw<CTarnGEQControl>(chain.effect, Id8("T GECTL "));
    control->SetMasterGain(-20);
    ASSERT_EQ(chain.source->setState(1), kOk);
    const std::vector<uint8_t> loud = bytesOf<int16_t>({10000, -10000, 10000, -10000});
    chain.push(loud);
    control->SetEnable(1);
    chain.push(loud);
    ASSERT_EQ(chain.sink->received.size(), 2u);
    EXPECT_EQ(chain.sink->received[0].bytes, loud);
    EXPECT_EQ(chain.sink->received[1].bytes, bytesOf<int16_t>({1000, -1000, 1000, -1000}));
    control->Release();
}

// The control takes no lock: a host may change gains and the enable flag
// from its own thread while packets flow on another.
TEST(GraphicEqualizer, ControlsChangeWhileDelivering)
{
    Session session;
    Chain chain(Id8("TNGEQ   "), 2, 16, 44100);
    auto* control = queryRaw<CTarnGEQControl>(chain.effect, Id8("T GECTL "));
    ASSERT_EQ(chain.source->setState(1), kOk);
    std::vector<uint8_t> audio(4096 * 4);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 7);
    std::thread host([&] {
        for (int i = 0; i < 200; ++i) {
            double gains[10];
            std::fill(std::begin(gains), std::end(gains), (i % 25) - 12.0);
            control->SetGains(gains);
            control->SetMasterGain(-(i % 10));
            control->SetEnable(i % 2);
        }
    });
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(chain.push(audio), kOk);
    host.join();
    EXPECT_EQ(chain.sink->received.size(), 100u);
    control->Release();
}

// ---- PCM converter -----------------------------------------------------------

WAVEFORMATEX pcmFormat(uint16_t channels, uint16_t bits, uint32_t rate)
{
    // A width of 32 bits selects the float tag and other widths select PCM. The format is returned
    // by value, because the OwnFormat that holds it ends with this function.
    test::OwnFormat f(channels, bits, rate, bits == 32 ? kWaveFormatIeeeFloat : kWaveFormatPcm);
    return f.format;
}

int32_t setDestination(CTarnBase* converter, const WAVEFORMATEX& format)
{
    auto* attributes = queryRaw<CTarnAttribute>(converter, Id8("TNATTR  "));
    const int32_t result = attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &format, sizeof format);
    attributes->Release();
    return result;
}

int32_t setTapSize(CTarnBase* converter, int32_t taps)
{
    auto* attributes = queryRaw<CTarnAttribute>(converter, Id8("TNATTR  "));
    const int32_t result = attributes->SetAttribute(u"TapSize", kAttributeInt32, &taps, sizeof taps);
    attributes->Release();
    return result;
}

int32_t setResampler(CTarnBase* converter, int32_t choice)
{
    auto* attributes = queryRaw<CTarnAttribute>(converter, Id8("TNATTR  "));
    const int32_t result = attributes->SetAttribute(u"Resampler", kAttributeInt32, &choice, sizeof choice);
    attributes->Release();
    return result;
}

TEST(PcmConverter, Attributes)
{
    Session session;
    CTarnEffecter* converter = create(Id8("TNPCMC  "));
    auto* attributes = queryRaw<CTarnAttribute>(converter, Id8("TNATTR  "));
    const WAVEFORMATEX dst = pcmFormat(2, 16, 48000);
    EXPECT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &dst, sizeof dst), kOk);
    uint32_t size = 0;
    EXPECT_EQ(attributes->GetAttribute(u"SetDstFormat", kAttributeInt32, nullptr, &size), kOk);
    EXPECT_EQ(size, 18u);
    WAVEFORMATEX back{};
    size = sizeof back;
    EXPECT_EQ(attributes->GetAttribute(u"SetDstFormat", kAttributeBytes, &back, &size), kOk);
    EXPECT_EQ(std::memcmp(&back, &dst, 16), 0);
    int32_t taps = -1;
    size = 4;
    EXPECT_EQ(attributes->GetAttribute(u"TapSize", kAttributeInt32, &taps, &size), kOk);
    EXPECT_EQ(taps, 0);  // as stored, not the size in use
    taps = 12;
    EXPECT_EQ(attributes->SetAttribute(u"TapSize", kAttributeInt32, &taps, 4), kOk);
    taps = 0;
    EXPECT_EQ(attributes->GetAttribute(u"TapSize", kAttributeInt32, &taps, &size), kOk);
    EXPECT_EQ(taps, 12);
    EXPECT_EQ(attributes->SetAttribute(u"tapsize", kAttributeInt32, &taps, 4), kFail);
    EXPECT_EQ(attributes->SetAttribute(u"TapSize", kAttributeBytes, &taps, 4), kFail);
    EXPECT_EQ(attributes->GetAttribute(u"Other", kAttributeInt32, &taps, &size), kFail);
    EXPECT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &dst, 10), kFail);
    // The resampler: the tap-size design until the high-quality one is
    // chosen; no third choice.
    int32_t choice = -1;
    EXPECT_EQ(attributes->GetAttribute(u"Resampler", kAttributeInt32, &choice, &size), kOk);
    EXPECT_EQ(choice, kResamplerTapSize);
    EXPECT_EQ(setResampler(converter, kResamplerHighQuality), kOk);
    EXPECT_EQ(setResampler(converter, 2), kFail);
    EXPECT_EQ(attributes->SetAttribute(u"Resampler", kAttributeBytes, &choice, 4), kFail);
    EXPECT_EQ(attributes->GetAttribute(u"Resampler", kAttributeInt32, &choice, &size), kOk);
    EXPECT_EQ(choice, kResamplerHighQuality);
    // The destination is reported at once, before any start.
    const MediaType* type = converter->GetMediaType(nullptr);
    ASSERT_NE(type->format, nullptr);
    EXPECT_EQ(+type->format->nSamplesPerSec, 48000u);
    attributes->Release();
    converter->Release();
}

TEST(PcmConverter, IdenticalFormatsPassThrough)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 2, 16, 44100);
    // Source and destination now match, so there is nothing to convert and the very same packet
    // must reach the sink.
    setDestination(chain.effect, chain.source->format());
    ASSERT_EQ(chain.source->setState(1), kOk);
    CTarnPacket2* packet = chain.source->packetOf(bytesOf<int16_t>({1, 2, 3, 4}));
    chain.source->push(packet);
    ASSERT_EQ(chain.sink->received.size(), 1u);
    EXPECT_EQ(chain.sink->received[0].packet, packet);
    EXPECT_EQ(chain.sink->received[0].bytes, bytesOf<int16_t>({1, 2, 3, 4}));
    packet->Release();
}

TEST(PcmConverter, StereoToMonoIsTheMean)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 2, 16, 44100);
    setDestination(chain.effect, pcmFormat(1, 16, 44100));
    ASSERT_EQ(chain.source->setState(1), kOk);
    EXPECT_EQ(chain.push(bytesOf<int16_t>({1000, 3000, -32768, 32767, -5, -6}), 0x77), kOk);
    ASSERT_EQ(chain.sink->received.size(), 1u);
    // The mean is cut toward zero: (1000 + 3000) / 2 = 2000, (-32768 + 32767) / 2 = -0.5 gives 0,
    // and (-5 - 6) / 2 = -5.5 gives -5. The sum of two samples can exceed 16 bits, so it needs a
    // wider type.
    EXPECT_EQ(chain.sink->received[0].bytes, bytesOf<int16_t>({2000, 0, -5}));
    EXPECT_EQ(chain.sink->received[0].flags, 0x77u);
    EXPECT_EQ(+chain.sink->received[0].format.nChannels, 1);
}

// Mono 8-bit at 22,050 Hz into stereo 16-bit at twice the rate: the rate
// converter, the 8-to-16 kernel and the duplication, in that order. With the
// default taps (H = 9.6 input frames) n input frames give 2n - 19 output
// frames; the silence value 0x80 becomes 0 and the two channels agree.
TEST(PcmConverter, MonoEightBitToStereoSixteenAtTwiceTheRate)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 1, 8, 22050);
    setDestination(chain.effect, pcmFormat(2, 16, 44100));
    ASSERT_EQ(chain.source->setState(1), kOk);
    std::vector<uint8_t> input(1000);
    // A sine of height 100 around the 8-bit silence value 128, so the input stays between 28 and
    // 228 and never clips.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(128 + std::lrint(100 * std::sin(i * 0.05)));
    chain.push(input, 9);
    chain.push(std::vector<uint8_t>(500, 0x80));
    ASSERT_EQ(chain.sink->received.size(), 2u);
    EXPECT_EQ(chain.sink->received[0].frames, 2 * 1000 - 19);
    // The 19 missing frames are lost only once, at the start of the stream. The second packet
    // gives its full 1000, which shows that the filter keeps its history between packets.
    EXPECT_EQ(chain.sink->received[1].frames, 2 * 500);
    EXPECT_EQ(chain.sink->received[0].flags, 9u);
    const std::vector<int16_t> samples = chain.sink->samples16();
    // 1500 input frames in all give 2 × 1500 - 19 = 2981 output frames, each with two samples, so
    // 5962 values.
    ASSERT_EQ(samples.size(), size_t(2 * (2 * 1500 - 19)));
    // Output of nothing but zeros would pass the check that both channels agree, so at least one
    // sample other than zero is required too.
    bool moved = false;
    for (size_t f = 0; f < samples.size() / 2; ++f) {
        ASSERT_EQ(samples[2 * f], samples[2 * f + 1]) << f;
        // The 8-bit value v becomes (v - 128) × 256; output frame 2k sits on
        // input frame k, so an even frame is near its input's value.
        moved |= samples[2 * f] != 0;
    }
    EXPECT_TRUE(moved);
    // Output frame 200 sits on input frame 100, and its left sample is at index 400. There sin(5)
    // is about -0.959, so the input byte is 128 - 96 = 32 and the expected value is (32 - 128) ×
    // 256 = -24576. The tolerance leaves room for the filter.
    EXPECT_NEAR(samples[2 * 200], (input[100] - 128) * 256.0, 600.0);
    // The last frames come from the silent packet: 0x80 is 0.
    EXPECT_EQ(samples[samples.size() - 1], 0);
    EXPECT_EQ(+chain.sink->received[1].format.nChannels, 2);
    EXPECT_EQ(+chain.sink->received[1].format.nSamplesPerSec, 44100u);
}

TEST(PcmConverter, TapSizeComesFromTheProfileUnlessSet)
{
    // Declared outside the session's block so that it outlives the library that reads from it.
    test::MemoryProfile profile;
    profile.set(u"PCMConverter", u"TapSize", uint32_t{4});
    {
        Session session(&profile);
        // 0 means the attribute is not set and the profile's 4 taps apply; 8 is set on the
        // converter and must win over the profile.
        for (int32_t attribute : {0, 8}) {
            Chain chain(Id8("TNPCMC  "), 1, 16, 22050);
            setDestination(chain.effect, pcmFormat(1, 16, 44100));
            if (attribute)
                setTapSize(chain.effect, attribute);
            ASSERT_EQ(chain.source->setState(1), kOk);
            // 2000 bytes are 1000 mono 16-bit frames, so the expected counts are 1991 with four
            // taps and 1981 with eight.
            chain.push(std::vector<uint8_t>(2000, 0));
            ASSERT_EQ(chain.sink->received.size(), 1u);
            // H = 4.8 with four taps, 9.6 with eight.
            EXPECT_EQ(chain.sink->received[0].frames, attribute ? 2 * 1000 - 19 : 2 * 1000 - 9);
        }
    }
}

TEST(PcmConverter, EmptyPacketGivesAnEmptyPacketWithTheFlags)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 2, 16, 44100);
    setDestination(chain.effect, pcmFormat(2, 16, 48000));
    ASSERT_EQ(chain.source->setState(1), kOk);
    // There is no audio to convert, yet the packet must not be swallowed, because its flags have
    // to reach the sink.
    chain.push({}, 0xABC);
    ASSERT_EQ(chain.sink->received.size(), 1u);
    EXPECT_EQ(chain.sink->received[0].frames, 0);
    EXPECT_EQ(chain.sink->received[0].flags, 0xABCu);
}

TEST(PcmConverter, StopThenStartWithAnotherSourceRebuildsTheChain)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 1, 16, 44100);
    setDestination(chain.effect, pcmFormat(2, 16, 44100));
    ASSERT_EQ(chain.source->setState(1), kOk);
    chain.push(bytesOf<int16_t>({7, -9}));
    ASSERT_EQ(chain.source->setState(0), kOk);
    // The new source format has other channels and another width, so the stages built for the
    // first run no longer fit and the second start has to choose them again.
    chain.source->setFormat(2, 8, 44100);
    ASSERT_EQ(chain.source->setState(1), kOk);
    chain.push({0x81, 0x7F, 0x00, 0xFF});
    // The sink holds both runs. Mono 7 and -9 are doubled; then the 8-bit bytes become (v - 128) ×
    // 256: 0x81 gives 256, 0x7F gives -256, 0x00 gives -32768 and 0xFF gives 32512.
    EXPECT_EQ(chain.sink->samples16(), (std::vector<int16_t>{7, 7, -9, -9, 256, -256, -32768, 32512}));
}

// Channel and width stages without a rate change, in their order: the mix
// before the width kernel, the duplication after it (by the 3-byte record
// for 24-bit output).
TEST(PcmConverter, SameRateChannelAndWidthStages)
{
    struct Case {
        const char* name;
        uint16_t srcChannels, srcBits, dstChannels, dstBits;
        std::vector<uint8_t> in, out;
    };
    const float half = 0.5f, quarter = 0.25f;
    std::vector<uint8_t> floats(8);
    std::memcpy(floats.data(), &half, 4);
    std::memcpy(floats.data() + 4, &quarter, 4);
    // Samples are low byte first. 0x0102 widens to 24 bits with a zero low byte, and the three
    // bytes are then repeated. For 24-bit stereo to mono the mean of 0x7FFFFF and 1 is 0x400000;
    // its top byte 0x40 plus the 8-bit offset 0x80 gives 0xC0.
    const Case cases[] = {
        {"Mono16ToStereo24", 1, 16, 2, 24, {0x02, 0x01}, {0x00, 0x02, 0x01, 0x00, 0x02, 0x01}},
        {"StereoFloatToMono16", 2, 32, 1, 16, floats, bytesOf<int16_t>({12287})},  // 0.375 × 32767
        {"Stereo24ToMono8", 2, 24, 1, 8, {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00}, {0xC0}},
        {"Mono8ToStereo8", 1, 8, 2, 8, {0x10, 0xF0}, {0x10, 0x10, 0xF0, 0xF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        Chain chain(Id8("TNPCMC  "), c.srcChannels, c.srcBits, 44100);
        // The source starts with the PCM tag by default, so 32-bit input has to be marked as float
        // before the chain starts.
        if (c.srcBits == 32)
            chain.source->setFormat(c.srcChannels, 32, 44100, kWaveFormatIeeeFloat);
        setDestination(chain.effect, pcmFormat(c.dstChannels, c.dstBits, 44100));
        ASSERT_EQ(chain.source->setState(1), kOk);
        chain.push(c.in);
        ASSERT_EQ(chain.sink->received.size(), 1u);
        EXPECT_EQ(chain.sink->received[0].bytes, c.out);
    }
}

// A conversion the stages do not do is refused with a code that says so,
// not the general failure, and nothing starts.
TEST(PcmConverter, ConversionsItCannotDoAreRefusedAsNotSupported)
{
    Session session;
    struct Case {
        const char* name;
        uint16_t srcChannels, dstChannels, dstTag;
    };
    const Case cases[] = {{"StereoToSix", 2, 6, kWaveFormatPcm},
                          {"SixToStereo", 6, 2, kWaveFormatPcm},
                          {"ToMpeg", 2, 2, 0x55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(Id8("TNPCMC  "), c.srcChannels, 16, 44100);
        WAVEFORMATEX dst = pcmFormat(c.dstChannels, 16, 44100);
        dst.wFormatTag = c.dstTag;
        setDestination(chain.effect, dst);
        EXPECT_EQ(chain.source->setState(1), kNotImplemented);
        EXPECT_EQ(chain.effect->GetState(nullptr), 0u);
        EXPECT_TRUE(chain.sink->states.empty());
    }
}

using test::formatOf;
using test::putValue;
using test::Samples;
using test::valueAt;

std::vector<uint8_t> samplesOf(Samples s, const std::vector<double>& values)
{
    std::vector<uint8_t> bytes(values.size() * s.bytes());
    for (size_t i = 0; i < values.size(); ++i)
        putValue(bytes, s, i, values[i]);
    return bytes;
}

std::vector<double> valuesOf(Samples s, const std::vector<uint8_t>& bytes)
{
    std::vector<double> values(bytes.size() / s.bytes());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = valueAt(bytes, s, i);
    return values;
}

// 32-bit integer samples are integers (tag 1 with 32 bits is not float) and
// 64-bit float samples are read as such, through the width and channel
// stages alike.
TEST(PcmConverter, ThirtyTwoBitIntegersAndDoublesKeepTheirKind)
{
    struct Case {
        const char* name;
        uint16_t srcChannels;
        Samples src;
        uint16_t dstChannels;
        Samples dst;
        std::vector<double> in, out;
    };
    const Case cases[] = {
        {"S32ToS16", 1, test::kS32, 1, test::kS16, {0x40000000, -0x40000000, 2147483647, -1}, {16384, -16384, 32767, -1}},
        {"S32ToS24", 1, test::kS32, 1, test::kS24, {0x12345678, -2147483648.0}, {0x123456, -8388608}},
        {"S32ToFloat", 1, test::kS32, 1, test::kF32, {0x40000000, -2147483648.0}, {0.5, -1.0}},
        {"S16ToS32", 1, test::kS16, 1, test::kS32, {-32768, 1}, {-2147483648.0, 65536}},
        {"FloatToS32", 1, test::kF32, 1, test::kS32, {1.0, -0.5}, {2147483647, -1073741823}},
        {"S32StereoToMono", 2, test::kS32, 1, test::kS32, {2147483647, 2147483645, -2147483648.0, 1},
         {2147483646, -1073741823}},
        {"S32MonoToStereo", 1, test::kS32, 2, test::kS32, {-7, 9}, {-7, -7, 9, 9}},
        {"DoubleToS16", 1, test::kF64, 1, test::kS16, {0.5, -1.0, 2.0}, {16383, -32767, 32767}},
        {"DoubleToFloat", 1, test::kF64, 1, test::kF32, {0.25, -0.75}, {0.25, -0.75}},
        {"DoubleStereoToMono", 2, test::kF64, 1, test::kF64, {1.0 / 3, 1.0 / 6}, {0.25}},
        {"S16ToDoubleStereo", 1, test::kS16, 2, test::kF64, {16384}, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        Chain chain(Id8("TNPCMC  "), c.srcChannels, c.src.bits, 44100);
        chain.source->setFormat(c.srcChannels, c.src.bits, 44100,
                                c.src.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm);
        setDestination(chain.effect, formatOf(c.dstChannels, 44100, c.dst));
        ASSERT_EQ(chain.source->setState(1), kOk);
        ASSERT_EQ(chain.push(samplesOf(c.src, c.in)), kOk);
        ASSERT_EQ(chain.sink->received.size(), 1u);
        EXPECT_EQ(valuesOf(c.dst, chain.sink->received[0].bytes), c.out);
    }
}

// The rate stage filters 32-bit integers and doubles as 32-bit float: a
// -6 dB sine at 8 kHz comes out at 16 kHz as it does from 16-bit samples,
// in whatever width the destination asks.
TEST(PcmConverter, RateStageTakesThirtyTwoBitIntegersAndDoubles)
{
    struct Case {
        const char* name;
        Samples src, dst;
    };
    const Case cases[] = {{"S16To16", test::kS16, test::kS16},  // the reference itself
                          {"S32To16", test::kS32, test::kS16},
                          {"S32ToS32", test::kS32, test::kS32},
                          {"DoubleTo16", test::kF64, test::kS16},
                          {"DoubleToDouble", test::kF64, test::kF64}};
    const auto fullScale = [](Samples s) { return s.isFloat ? 1.0 : std::ldexp(1.0, s.bits - 1); };
    const auto convert = [&](Samples src, Samples dst) {
        Session session;
        Chain chain(Id8("TNPCMC  "), 1, src.bits, 8000);
        chain.source->setFormat(1, src.bits, 8000, src.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm);
        setDestination(chain.effect, formatOf(1, 16000, dst));
        EXPECT_EQ(chain.source->setState(1), kOk);
        std::vector<double> in(2000);
        for (size_t i = 0; i < in.size(); ++i) {
            const double v = 0.5 * fullScale(src) * std::sin(2 * M_PI * 440 * i / 8000.0);
            in[i] = src.isFloat ? v : std::trunc(v);
        }
        EXPECT_EQ(chain.push(samplesOf(src, in)), kOk);
        std::vector<double> out;
        if (chain.sink->received.size() == 1)
            for (double v : valuesOf(dst, chain.sink->received[0].bytes))
                out.push_back(v / fullScale(dst));
        return out;
    };
    const std::vector<double> reference = convert(test::kS16, test::kS16);
    ASSERT_EQ(reference.size(), size_t{2 * 2000 - 19});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> out = convert(c.src, c.dst);
        ASSERT_EQ(out.size(), reference.size());
        double sum = 0, peak = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            ASSERT_NEAR(out[k], reference[k], 3.0 / 32768) << k;  // 16-bit steps, truncated
            sum += out[k];
            peak = std::max(peak, std::fabs(out[k]));
        }
        EXPECT_NEAR(sum / double(out.size()), 0.0, 0.005);  // not whole periods
        EXPECT_NEAR(peak, 0.5, 0.01);
    }
}

// The speakers of an extensible source survive a conversion into a plain
// destination record that could not name them: the output is that
// destination in the extensible record with the source's mask, reported so
// before the start too (a writer puts it in its header then). A mask the
// host chose stays its own; a plain stereo source leaves a plain output.
TEST(PcmConverter, ChannelMaskOfTheSourceIsKept)
{
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t sourceMask;
        bool extensibleDestination;
        uint32_t destinationMask;
        uint16_t tag;   // of the output
        uint32_t mask;  // of the output, when extensible
    };
    const Case cases[] = {
        {"SideFivePointOne", 6, 0x60F, false, 0, kWaveFormatExtensible, 0x60F},
        {"DestinationWithoutMask", 6, 0x60F, true, 0, kWaveFormatExtensible, 0x60F},
        {"DestinationMaskStays", 6, 0x60F, true, 0x3F, kWaveFormatExtensible, 0x3F},
        {"StereoFrontPair", 2, 0x3, false, 0, kWaveFormatPcm, 0},
        {"StereoSidePair", 2, 0x600, false, 0, kWaveFormatExtensible, 0x600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        Chain chain(Id8("TNPCMC  "), c.channels, 16, 48000);
        chain.source->setFormat(c.channels, 16, 48000, kWaveFormatPcm, c.sourceMask);
        WAVEFORMATEXTENSIBLE dst{};
        dst.Format = pcmFormat(c.channels, 24, 48000);
        if (c.extensibleDestination) {
            dst.Format.wFormatTag = kWaveFormatExtensible;
            dst.Format.cbSize = 22;
            dst.wValidBitsPerSample = 24;
            dst.dwChannelMask = c.destinationMask;
            dst.SubFormat = {1, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
        }
        auto* attributes = queryRaw<CTarnAttribute>(chain.effect, Id8("TNATTR  "));
        ASSERT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &dst, sizeof dst), kOk);
        attributes->Release();
        const MediaType* before = chain.sink->upstreamType();
        ASSERT_NE(before->format, nullptr);
        EXPECT_EQ(+before->format->wFormatTag, c.tag);
        ASSERT_EQ(chain.source->setState(1), kOk);
        std::vector<int16_t> frame(c.channels);
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            frame[ch] = static_cast<int16_t>(0x0101 * (ch + 1));
        std::vector<uint8_t> bytes(frame.size() * 2);
        std::memcpy(bytes.data(), frame.data(), bytes.size());
        ASSERT_EQ(chain.push(bytes), kOk);
        ASSERT_EQ(chain.sink->received.size(), 1u);
        const auto& got = chain.sink->received[0];
        EXPECT_EQ(+got.format.wFormatTag, c.tag);
        EXPECT_EQ(+got.format.wBitsPerSample, 24);
        EXPECT_EQ(+got.format.nBlockAlign, 3 * c.channels);
        if (c.tag == kWaveFormatExtensible) {
            EXPECT_EQ(+got.extensible.dwChannelMask, c.mask);
            EXPECT_EQ(+got.extensible.wValidBitsPerSample, 24);
        }
        ASSERT_EQ(got.bytes.size(), size_t{3} * c.channels);
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(got.bytes[3 * ch], 0);
            EXPECT_EQ(got.bytes[3 * ch + 1], ch + 1);
            EXPECT_EQ(got.bytes[3 * ch + 2], ch + 1);
        }
    }
}

TEST(PcmConverter, RateStageThatCannotBePreparedRefusesTheStart)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 2, 16, 44100);
    setDestination(chain.effect, pcmFormat(2, 16, 48000));
    // A tap count this large makes the rate stage fail to prepare, and that error must come back
    // from the start itself.
    setTapSize(chain.effect, 0x7FFFFFFF);
    EXPECT_EQ(chain.source->setState(1), kOutOfMemory);
    EXPECT_EQ(chain.effect->GetState(nullptr), 0u);
    // No chain runs: the packet passes as it came.
    CTarnPacket2* packet = chain.source->packetOf(bytesOf<int16_t>({1, 2}));
    chain.source->push(packet);
    ASSERT_EQ(chain.sink->received.size(), 1u);
    EXPECT_EQ(chain.sink->received[0].packet, packet);
    packet->Release();
}

// Positions asked from downstream are rescaled to the destination; those
// set from downstream reach the source in its own terms.
TEST(PcmConverter, PositionsAreRescaled)
{
    Session session;
    struct Case {
        const char* name;
        WAVEFORMATEX dst;
        uint32_t unit;
        int64_t duration;   // one second of the source, in the unit asked
        int64_t setValue;
        // The unit may differ from the one used by the sink, so it is checked together with the
        // value.
        LengthRecord setSeen;  // what the source receives
    };
    // At 48000 Hz, 24000 frames or 96000 bytes (4 per frame) are half a second, which the source
    // receives as 5,000,000 units of 100 ns. With equal rates the unit is kept: 2000 bytes of mono
    // 16-bit are 1000 frames, and those are 4000 bytes in the stereo source.
    const Case cases[] = {
        {"RateFrames", pcmFormat(2, 16, 48000), kUnitFrames, 48000, 24000, {kUnitHundredNanoseconds, 5'000'000}},
        {"RateBytes", pcmFormat(2, 16, 48000), kUnitBytes, 192000, 96000, {kUnitHundredNanoseconds, 5'000'000}},
        {"Milliseconds", pcmFormat(2, 16, 48000), kUnitMilliseconds, 1000, 250, {kUnitMilliseconds, 250}},
        {"SameRateBytes", pcmFormat(1, 16, 44100), kUnitBytes, 88200, 2000, {kUnitBytes, 4000}},
        {"SameRateFrames", pcmFormat(1, 16, 44100), kUnitFrames, 44100, 10, {kUnitFrames, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chain for each case, so the source's list of positions starts empty and must hold
        // exactly one entry afterwards.
        Chain chain(Id8("TNPCMC  "), 2, 16, 44100);
        setDestination(chain.effect, c.dst);
        ASSERT_EQ(chain.source->setState(1), kOk);
        LengthRecord duration{c.unit, 0};
        EXPECT_EQ(chain.sink->duration(&duration), kOk);
        // The answer must come back in the unit that was asked for, even if the converter had to
        // work in another one.
        EXPECT_EQ(+duration.unit, c.unit);
        EXPECT_EQ(+duration.value, c.duration);
        LengthRecord position{c.unit, c.setValue};
        EXPECT_EQ(chain.sink->setPosition(&position), kOk);
        ASSERT_EQ(chain.source->positions.size(), 1u);
        EXPECT_EQ(+chain.source->positions[0].unit, +c.setSeen.unit);
        EXPECT_EQ(+chain.source->positions[0].value, +c.setSeen.value);
    }
}

// The end of the stream brings out the filter's tail: every output frame
// whose position lies inside the input comes out, and then the marker. The
// upsampling case has the widest filter the taps allow (T2 doubled).
TEST(PcmConverter, EndOfStreamBringsOutTheFilterTail)
{
    struct Case {
        const char* name;
        uint32_t from, to;
        int32_t taps;
        uint32_t frames;
        int64_t expected;  // ceil(frames × to / from)
    };
    const Case cases[] = {{"Up8To96Taps1024", 8000, 96000, 1024, 8000, 96000},
                          {"Up44To48", 44100, 48000, 8, 4410, 4800},
                          {"Down48To44", 48000, 44100, 8, 4801, 4411}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        Chain chain(Id8("TNPCMC  "), 1, 16, c.from);
        setDestination(chain.effect, pcmFormat(1, 16, c.to));
        setTapSize(chain.effect, c.taps);
        ASSERT_EQ(chain.source->setState(1), kOk);
        std::vector<int16_t> tone(c.frames);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.01));
        std::vector<uint8_t> bytes(tone.size() * 2);
        std::memcpy(bytes.data(), tone.data(), bytes.size());
        ASSERT_EQ(chain.push(bytes, 3), kOk);
        ASSERT_EQ(chain.push({}, kPacketEndOfStream | 3), kOk);
        const auto& received = chain.sink->received;
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(chain.sink->totalFrames(), c.expected);
        EXPECT_EQ(received.back().frames, 0);
        EXPECT_EQ(received.back().flags, kPacketEndOfStream | 3);
        for (size_t i = 0; i + 1 < received.size(); ++i)
            EXPECT_EQ(received[i].flags, 3u) << i;
    }
}

// A seek drops the filter's history: the audio after it starts afresh from
// silence, with nothing of the audio before the seek in it.
TEST(PcmConverter, SeekDropsTheRateConverterHistory)
{
    Session session;
    Chain chain(Id8("TNPCMC  "), 1, 16, 8000);
    setDestination(chain.effect, pcmFormat(1, 16, 16000));
    ASSERT_EQ(chain.source->setState(1), kOk);
    std::vector<uint8_t> loud(2000);
    for (size_t i = 0; i < loud.size(); i += 2)
        std::memcpy(&loud[i], "\x10\x27", 2);  // 10000
    chain.push(loud);
    LengthRecord at{kUnitMilliseconds, 500};
    ASSERT_EQ(chain.sink->setPosition(&at), kOk);
    ASSERT_EQ(chain.source->positions.size(), 1u);
    chain.push(std::vector<uint8_t>(2000, 0));
    ASSERT_EQ(chain.sink->received.size(), 2u);
    const auto& after = chain.sink->received[1];
    EXPECT_EQ(after.frames, 2 * 1000 - 19);  // as at a start
    EXPECT_TRUE(std::all_of(after.bytes.begin(), after.bytes.end(), [](uint8_t b) { return b == 0; }));
}

// ---- the high-quality resampler ---------------------------------------------

// Full scale of a layout as it is stored: 20 valid bits fill the top of
// their 3-byte containers.
double storedFullScale(Samples s) { return s.isFloat ? 1.0 : std::ldexp(1.0, 8 * int(s.bytes()) - 1); }

// Frames of a sine at `hz`, `amplitude` of full scale, in the given samples.
std::vector<uint8_t> sineOf(Samples s, uint16_t channels, uint32_t rate, double hz, size_t frames,
                            double amplitude = 0.5)
{
    const double full = storedFullScale(s);
    std::vector<double> values(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) {
            const double v = amplitude * full * std::sin(2 * M_PI * hz * double(i) / rate + c);
            values[i * channels + c] = s.isFloat ? v : std::nearbyint(v) + (s.bits == 8 ? 128 : 0);
        }
    return samplesOf(s, values);
}

// A converter with the high-quality resampler between a source and a sink.
struct HqChain : Chain {
    HqChain(uint16_t channels, Samples src, uint32_t from, Samples dst, uint32_t to, uint16_t dstChannels = 0)
        : Chain(Id8("TNPCMC  "), channels, src.bits, from)
    {
        source->setFormat(channels, src.bits, from, src.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm);
        EXPECT_EQ(setDestination(effect, formatOf(dstChannels ? dstChannels : channels, to, dst)), kOk);
        EXPECT_EQ(setResampler(effect, kResamplerHighQuality), kOk);
    }
    // Pushes the bytes in packets of `packet` frames, then the end marker.
    void pushAll(const std::vector<uint8_t>& bytes, size_t packet, bool end = true)
    {
        const size_t align = source->format().nBlockAlign;
        for (size_t at = 0; at < bytes.size(); at += packet * align) {
            const size_t n = std::min(packet * align, bytes.size() - at);
            ASSERT_EQ(push(std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + n)), 5), kOk);
        }
        if (end) {
            ASSERT_EQ(push({}, kPacketEndOfStream | 5), kOk);
        }
    }
    std::vector<uint8_t> receivedBytes(size_t from = 0) const
    {
        std::vector<uint8_t> all;
        for (size_t i = from; i < sink->received.size(); ++i)
            all.insert(all.end(), sink->received[i].bytes.begin(), sink->received[i].bytes.end());
        return all;
    }
};

// With its delay taken out, the stream ends after exactly the frames whose
// positions lie inside the input, ceil(N × fo / fi), whatever the packets
// (a packet of a few frames included), and then the marker.
TEST(PcmConverter, HighQualityStreamHasTheFramesOfItsLength)
{
    struct Case {
        const char* name;
        uint32_t from, to;
        size_t frames, packet;
    };
    const Case cases[] = {{"Up44To48", 44100, 48000, 44101, 4096}, {"Down48To44", 48000, 44100, 48001, 1000},
                          {"Up44To96", 44100, 96000, 10001, 7},    {"Down96To44", 96000, 44100, 9999, 3000},
                          {"Up8To96", 8000, 96000, 801, 100},      {"Down48To8", 48000, 8000, 4805, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        HqChain chain(2, test::kS16, c.from, test::kS16, c.to);
        ASSERT_EQ(chain.source->setState(1), kOk);
        chain.pushAll(sineOf(test::kS16, 2, c.from, 440, c.frames), c.packet);
        const auto& received = chain.sink->received;
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(uint64_t(chain.sink->totalFrames()), (uint64_t{c.frames} * c.to + c.from - 1) / c.from);
        EXPECT_EQ(received.back().frames, 0);
        EXPECT_EQ(received.back().flags, kPacketEndOfStream | 5);
        for (size_t i = 0; i + 1 < received.size(); ++i)
            EXPECT_EQ(received[i].flags, 5u) << i;
    }
}

// A tone comes out where and as loud as it went in: output frame k is the
// input at k × fi / fo, so the output is compared with the tone itself at
// the output rate, away from the edges of the stream. 1 kHz is the noise
// figure (in float, where the resampler's own noise shows); 19 kHz lies in
// the band the tap-size design loses at 44.1 kHz, and stays within 0.1 dB;
// integer outputs are only as clean as their width.
TEST(PcmConverter, HighQualityTonesAreCleanAndFlat)
{
    struct Case {
        const char* name;
        Samples src, dst;
        uint32_t from, to;
        double hz;
        double minSnrDb;  // against the tone itself, so its phase counts too
        uint16_t dstChannels = 1;  // 2: duplicated after the rate stage
    };
    const Case cases[] = {
        {"Float1kUp", test::kF32, test::kF32, 44100, 48000, 1000, 120},
        {"Float1kDown", test::kF32, test::kF32, 48000, 44100, 1000, 120},
        {"Float1kTo96", test::kF32, test::kF32, 44100, 96000, 1000, 120},
        {"Float19kUp", test::kF32, test::kF32, 44100, 48000, 19000, 120},
        {"Float19kDown", test::kF32, test::kF32, 48000, 44100, 19000, 120},
        {"S24To24", test::kS24, test::kS24, 44100, 48000, 1000, 120},
        {"S16To16", test::kS16, test::kS16, 48000, 44100, 1000, 88},  // two roundings: 89
        {"S16ToFloat", test::kS16, test::kF32, 44100, 48000, 1000, 91},  // the source's own: 92
        {"S16ToS24", test::kS16, test::kS24, 44100, 48000, 1000, 91},
        {"U8ToU8", test::kU8, test::kU8, 44100, 48000, 1000, 40},
        {"U8ToS16", test::kU8, test::kS16, 44100, 48000, 1000, 43},  // the source's own: 43.8
        {"U8MonoToS16Stereo", test::kU8, test::kS16, 22050, 44100, 1000, 43, 2},
        {"S16ToS20", test::kS16, test::kS20, 44100, 48000, 1000, 91},
        {"S16ToS32", test::kS16, test::kS32, 44100, 48000, 1000, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        HqChain chain(1, c.src, c.from, c.dst, c.to, c.dstChannels);
        ASSERT_EQ(chain.source->setState(1), kOk);
        const size_t frames = c.from;  // one second
        chain.pushAll(sineOf(c.src, 1, c.from, c.hz, frames), 4096);
        const std::vector<double> all = valuesOf(c.dst, chain.receivedBytes());
        std::vector<double> out;
        for (size_t i = 0; i < all.size(); i += c.dstChannels) {
            out.push_back(all[i]);
            if (c.dstChannels == 2) {
                ASSERT_EQ(all[i + 1], all[i]) << i;
            }
        }
        const double full = storedFullScale(c.dst);
        ASSERT_EQ(out.size(), (uint64_t{frames} * c.to + c.from - 1) / c.from);
        const size_t edge = c.to / 20;
        double signal = 0, error = 0, power = 0;
        for (size_t k = edge; k + edge < out.size(); ++k) {
            const double ideal = 0.5 * std::sin(2 * M_PI * c.hz * double(k) / c.to);
            const double y = (out[k] - (c.dst.bits == 8 ? 128 : 0)) / full;  // 8-bit is unsigned
            signal += ideal * ideal;
            error += (y - ideal) * (y - ideal);
            power += y * y;
        }
        EXPECT_NEAR(10 * std::log10(power / signal), 0.0, 0.1);
        EXPECT_GE(10 * std::log10(signal / error), c.minSnrDb);
    }
}

// A seek forgets the audio before it: what follows is what a stream
// started there gives, sample for sample.
TEST(PcmConverter, HighQualitySeekGivesWhatAStraightReadGives)
{
    const std::vector<uint8_t> audio = sineOf(test::kS16, 2, 44100, 997, 30000, 0.7);
    const size_t seekAt = 12000 * 4;
    const std::vector<uint8_t> rest(audio.begin() + seekAt, audio.end());
    Session session;
    std::vector<uint8_t> straight;
    {
        HqChain chain(2, test::kS16, 44100, test::kS16, 48000);
        ASSERT_EQ(chain.source->setState(1), kOk);
        chain.pushAll(rest, 1500);
        straight = chain.receivedBytes();
    }
    HqChain chain(2, test::kS16, 44100, test::kS16, 48000);
    ASSERT_EQ(chain.source->setState(1), kOk);
    chain.pushAll(std::vector<uint8_t>(audio.begin(), audio.begin() + seekAt), 1500, false);
    LengthRecord at{kUnitMilliseconds, 272};
    ASSERT_EQ(chain.sink->setPosition(&at), kOk);
    const size_t before = chain.sink->received.size();
    chain.pushAll(rest, 1500);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(chain.receivedBytes(before), straight);
    EXPECT_EQ(straight.size(), size_t{(18000 * 48000 + 44099) / 44100} * 4);
}

// What the resampler does not take refuses the start as not supported; a
// host that asked for it never gets the other filter without knowing.
TEST(PcmConverter, HighQualityRefusesRatesItDoesNotTake)
{
    struct Case {
        const char* name;
        uint32_t from, to;
    };
    for (const Case c : {Case{"RateAbove768k", 800000, 48000}, Case{"DownBy109", 768000, 7000}}) {
        SCOPED_TRACE(c.name);
        Session session;
        HqChain chain(1, test::kS16, c.from, test::kS16, c.to);
        EXPECT_EQ(chain.source->setState(1), kNotImplemented);
        EXPECT_EQ(chain.effect->GetState(nullptr), 0u);
    }
}

}  // namespace
}  // namespace krs
