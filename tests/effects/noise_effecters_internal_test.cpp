#include "effects/effect_streams.h"
#include "effects/noise_effecters.h"

#include <krs/platform/msgbox.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace krs {
namespace {

void* failingAllocate(size_t) { return nullptr; }

struct Shown {
    int count = 0;
    std::u16string text, caption;
    // Must be set before the source starts, since the hook calls through it.
    CTarnNRCrackle* effect = nullptr;
};

// The hook runs host code, so the effecter's engine lock must be free: a host
// thread setting the level meanwhile would otherwise hang the test.
int32_t recordBox(void* context, platform::WindowHandle, std::u16string_view text,
                  std::u16string_view caption, uint32_t)
{
    auto* shown = static_cast<Shown*>(context);
    // join() holds the hook until SetLevel returns, so a caller that still owned the lock would
    // deadlock here.
    std::thread([shown] { shown->effect->SetLevel(600); }).join();
    ++shown->count;
    shown->text = text;
    shown->caption = caption;
    return platform::kIdOk;
}

// With either method: the message comes once the start's locks are left,
// and the audio passes through in the effecter's own packet.
TEST(NoiseCrackleEffecter, AllocationFailureIsShownOnceAndAudioPassesUnchanged)
{
    for (int32_t method : {kCrackleMethodCrossfade, kCrackleMethodLeastSquares}) {
        SCOPED_TRACE(method);
        test::Session session;
        Shown shown;
        platform::setMessageBoxHook(recordBox, &shown);
        auto* source = new test::TestSource(2, 16, 44100);
        auto* effect = new CTarnNRCrackle(failingAllocate);
        shown.effect = effect;
        auto* sink = new test::TestSink();
        ASSERT_EQ(effect->init(), kOk);
        ASSERT_EQ(effect->SetMethod(method), kOk);
        CTarnPin* in = effect->GetInputPin(0);
        CTarnPin* out = effect->GetOutputPin(0);
        ASSERT_EQ(test::connect(source->output(), in), kOk);
        ASSERT_EQ(test::connect(out, sink->input()), kOk);
        in->Release();
        out->Release();

        ASSERT_EQ(source->setState(1), kOk);
        EXPECT_EQ(shown.count, 1);
        EXPECT_EQ(shown.text, u"buffer allocate failed.");
        EXPECT_EQ(shown.caption, u"error !");
        effect->SetEnable(1);
        std::vector<int16_t> samples(2 * 3000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
        samples[2 * 1000] = 32000;  // a click, left as it is
        std::vector<uint8_t> bytes(samples.size() * 2);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        for (int round = 0; round < 2; ++round) {
            CTarnPacket2* packet = source->packetOf(bytes);
            EXPECT_EQ(source->push(packet), kOk);
            EXPECT_NE(sink->received.back().packet, packet);  // its own packet, no delay
            packet->Release();
        }
        ASSERT_EQ(sink->received.size(), 2u);
        for (const auto& r : sink->received)
            EXPECT_EQ(r.bytes, bytes);
        EXPECT_EQ(shown.count, 1);

        source->output()->Disconnect();
        sink->input()->Disconnect();
        effect->Release();
        source->Release();
        sink->Release();
        platform::setMessageBoxHook(nullptr, nullptr);
    }
}

}  // namespace
}  // namespace krs
