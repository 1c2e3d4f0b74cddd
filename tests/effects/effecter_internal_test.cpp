#include "effects/effect_streams.h"
#include "effects/effecter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace krs {
namespace {

using test::TestSink;
using test::TestSource;

class CTestControl : public Implements<CTarnBase> {
public:
    virtual int32_t Poke() = 0;
};

// A frame with hooks that record what reaches them. Processing adds 1 to
// every 16-bit sample; the copying form writes each frame twice over.
class Recording final : public CTarnEffecterImpl<CTestControl> {
public:
    explicit Recording(bool copying) : CTarnEffecterImpl(Id8("XTEFFECT"), Id8("XTEFCTLC")), m_copying(copying) {}
    int32_t Poke() override { return 7; }

    std::vector<WAVEFORMATEX> captures;
    std::vector<uint32_t> processed;

protected:
    void onFormatCaptured(const WAVEFORMATEX& f) override { captures.push_back(f); }
    // A frame holds one sample for each channel, so the loop runs frames × channels times: 2
    // stereo frames change 4 samples, and {1, 2, 3, 4} becomes {2, 3, 4, 5}.
    void processInPlace(void* buffer, uint32_t frames) override
    {
        processed.push_back(frames);
        auto* s = static_cast<int16_t*>(buffer);
        for (size_t i = 0; i < size_t(frames) * capturedFormat().nChannels; ++i)
            ++s[i];
    }
    bool copiesPackets() const override { return m_copying; }
    uint32_t processCopying(const void* in, uint32_t frames, void* out, uint32_t capacity) override
    {
        processed.push_back(frames);
        // The output packet may have less room than the input has frames, so the copy stops at the
        // smaller count, and that count is returned as the number of frames made.
        const uint32_t made = std::min(frames, capacity);
        std::memcpy(out, in, size_t(made) * capturedFormat().nBlockAlign);
        return made;
    }

private:
    bool m_copying;
};

// OwnSession is the first base, so the library is already running when the arguments for
// EffectChain create the source and the effect.
struct Chain : test::OwnSession, test::EffectChain<Recording> {
    explicit Chain(bool copying = false)
        : EffectChain(new TestSource(2, 16, 44100), initialised(new Recording(copying)))
    {
    }
    // Static because it runs while the arguments for a base are being built, before the Chain
    // object may be used. It calls init before the EffectChain constructor asks the effect for its
    // pins.
    static Recording* initialised(Recording* effect)
    {
        EXPECT_EQ(effect->init(), kOk);
        return effect;
    }
    std::vector<uint8_t> samples(std::initializer_list<int16_t> values)
    {
        std::vector<uint8_t> bytes(values.size() * 2);
        std::memcpy(bytes.data(), values.begin(), bytes.size());
        return bytes;
    }
};

TEST(EffecterFrame, DisabledPassesPacketsThroughUntouched)
{
    Chain chain;
    ASSERT_EQ(chain.source->setState(1), kOk);
    CTarnPacket2* packet = chain.source->packetOf(chain.samples({1, 2, 3, 4}));
    EXPECT_EQ(chain.source->push(packet), kOk);
    ASSERT_EQ(chain.sink->received.size(), 1u);
    // The same pointer arrives, so a disabled effect forwards the packet itself and not a copy.
    EXPECT_EQ(chain.sink->received[0].packet, packet);
    EXPECT_EQ(chain.sink->received[0].bytes, chain.samples({1, 2, 3, 4}));
    EXPECT_TRUE(chain.effect->processed.empty());
    packet->Release();
}

TEST(EffecterFrame, EnabledProcessesInPlaceAndSkipsEmptyPackets)
{
    Chain chain;
    ASSERT_EQ(chain.source->setState(1), kOk);
    chain.effect->setEnabled(1);
    CTarnPacket2* packet = chain.source->packetOf(chain.samples({1, 2, 3, 4}));
    EXPECT_EQ(chain.source->push(packet), kOk);
    // Room for 4 frames but a length of 0: the packet still reaches the sink, while the processing
    // hook is not called for it.
    CTarnPacket2* empty = chain.source->packetOf({}, 4);
    EXPECT_EQ(chain.source->push(empty), kOk);
    ASSERT_EQ(chain.sink->received.size(), 2u);
    EXPECT_EQ(chain.sink->received[0].packet, packet);
    EXPECT_EQ(chain.sink->received[0].bytes, chain.samples({2, 3, 4, 5}));
    EXPECT_EQ(chain.sink->received[1].packet, empty);
    EXPECT_EQ(chain.sink->received[1].frames, 0);
    EXPECT_EQ(chain.effect->processed, std::vector<uint32_t>{2});
    packet->Release();
    empty->Release();
}

TEST(EffecterFrame, LengthBeyondTheBufferIsNotProcessedPastIt)
{
    Chain chain;
    ASSERT_EQ(chain.source->setState(1), kOk);
    chain.effect->setEnabled(1);
    CTarnPacket2* packet = chain.source->packetOf(chain.samples({1, 2, 3, 4}));
    // The packet was made from 4 samples, which is 2 stereo frames. Its length now claims 1000,
    // yet the hook must be given 2, or it would write past the buffer.
    const LengthRecord tooLong{kUnitFrames, 1000};
    packet->SetLength(&tooLong);
    chain.source->push(packet);
    EXPECT_EQ(chain.effect->processed, std::vector<uint32_t>{2});
    packet->Release();
}

TEST(EffecterFrame, CapturesTheFormatOnEveryStartFromStopped)
{
    Chain chain;
    // Started from the downstream end the question still goes upstream.
    ASSERT_EQ(chain.sink->setState(1), kOk);
    ASSERT_EQ(chain.effect->captures.size(), 1u);
    EXPECT_EQ(+chain.effect->captures[0].nSamplesPerSec, 44100u);
    EXPECT_EQ(chain.source->setState(2), kOk);  // 1 -> 2: no capture
    EXPECT_EQ(chain.source->setState(0), kOk);
    EXPECT_EQ(chain.effect->captures.size(), 1u);
    // Changed while the chain is stopped, so the next start has to ask the source again and
    // capture 8000 Hz mono instead of reusing the earlier format.
    chain.source->setFormat(1, 16, 8000);
    ASSERT_EQ(chain.source->setState(1), kOk);
    ASSERT_EQ(chain.effect->captures.size(), 2u);
    EXPECT_EQ(+chain.effect->captures[1].nSamplesPerSec, 8000u);
    EXPECT_EQ(+chain.effect->captures[1].nChannels, 1);
    // The first start came from the sink itself, so only the later ones reach it.
    EXPECT_EQ(chain.sink->states, (std::vector<uint32_t>{2, 0, 1}));
}

TEST(EffecterFrame, StartFailureDownstreamIsReturnedAndUndone)
{
    Chain chain;
    chain.sink->stateResult = kFail;
    EXPECT_EQ(chain.source->setState(1), kFail);
    // The sink refused the start, so the effect must fall back to state 0 and not stay started on
    // its own.
    EXPECT_EQ(chain.effect->GetState(nullptr), 0u);
}

TEST(EffecterFrame, CopyingKindDeliversItsOwnPacketWithTheFlags)
{
    Chain chain(true);
    ASSERT_EQ(chain.source->setState(1), kOk);
    chain.effect->setEnabled(1);
    CTarnPacket2* packet = chain.source->packetOf(chain.samples({5, 6, 7, 8}));
    // The flags differ between the two packets, so a value left over in the reused output packet
    // would show up in the second one.
    packet->SetFlags(0x1234);
    CTarnPacket2* empty = chain.source->packetOf({}, 2);
    empty->SetFlags(0x55);
    chain.source->push(packet);
    chain.source->push(empty);
    ASSERT_EQ(chain.sink->received.size(), 2u);
    EXPECT_NE(chain.sink->received[0].packet, packet);
    EXPECT_EQ(chain.sink->received[0].bytes, chain.samples({5, 6, 7, 8}));
    EXPECT_EQ(chain.sink->received[0].flags, 0x1234u);
    EXPECT_EQ(chain.sink->received[1].packet, chain.sink->received[0].packet);  // reused
    EXPECT_EQ(chain.sink->received[1].frames, 0);
    EXPECT_EQ(chain.sink->received[1].flags, 0x55u);
    // Only the packet with 2 frames went through the hook; the empty one produced an empty output
    // packet without it.
    EXPECT_EQ(chain.effect->processed, std::vector<uint32_t>{2});
    packet->Release();
    empty->Release();
}

TEST(EffecterFrame, MediaTypeChoiceScansFromTheLast)
{
    test::OwnFormat pcm16(2, 16, 44100, kWaveFormatPcm);
    test::OwnFormat pcm12(2, 12, 44100, kWaveFormatPcm);
    test::OwnFormat wide(17, 16, 44100, kWaveFormatPcm);
    test::OwnFormat float32(2, 32, 44100, kWaveFormatIeeeFloat);
    test::OwnFormat float64(2, 64, 44100, kWaveFormatIeeeFloat);
    test::OwnFormat int32(2, 32, 44100, kWaveFormatPcm);
    const MediaType types[] = {pcm16.type, float32.type, pcm12.type, wide.type};
    int32_t index = 4;
    EXPECT_EQ(chooseAcceptableMediaType(types, &index), kOk);
    EXPECT_EQ(index, 1);
    // 32-bit integers and 64-bit floats are taken as what they are.
    const MediaType deep[] = {pcm12.type, int32.type, float64.type};
    index = 3;
    EXPECT_EQ(chooseAcceptableMediaType(deep, &index), kOk);
    EXPECT_EQ(index, 2);
    index = 2;
    EXPECT_EQ(chooseAcceptableMediaType(deep, &index), kOk);
    EXPECT_EQ(index, 1);
    const MediaType none[] = {pcm12.type, wide.type};
    index = 2;
    EXPECT_EQ(chooseAcceptableMediaType(none, &index), kFail);
    EXPECT_EQ(index, -1);
}

}  // namespace
}  // namespace krs
