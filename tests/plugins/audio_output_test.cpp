#include "plugin_fixture.h"

#include <krs/plugins/audio_output.h>

namespace krs::test {
namespace {

#ifdef KRS_HAVE_AUDIO_OUTPUT

CTarnAudioOutputSettings* settingsOf(CTarnManager* manager)
{
    CTarnRendererSettings* settings = nullptr;
    EXPECT_EQ(manager->GetSettings(&settings), kOk);
    return static_cast<CTarnAudioOutputSettings*>(settings);
}

// The default output, as the manager builds it, plays a file to ALSA's
// "null" device to its end and reports it finished.
TEST_F(PluginTest, DefaultOutputPlaysToTheNullDevice)
{
    HostWindow window;
    for (const char* name : {"pcm16_stereo.wav", "pcm8_mono.wav", "float32.wav", "pcm24.wav"}) {
        SCOPED_TRACE(name);
        Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
        ASSERT_EQ(manager->OpenFile(fixturePath(name).u16string().c_str(), nullptr), kOk);
        Owned<CTarnAudioOutputSettings> settings(settingsOf(manager.get()));
        ASSERT_NE(settings.get(), nullptr);
        char16_t device[16];
        EXPECT_EQ(settings->GetDeviceName(device, 16), 7u);
        EXPECT_EQ(std::u16string(device), u"default");
        ASSERT_EQ(settings->SetDeviceName(u"null"), kOk);
        EXPECT_EQ(manager->SetVolume(50), kOk);
        EXPECT_EQ(manager->GetVolume(), 50u);
        EXPECT_EQ(manager->SetVolume(1000), kOk);
        EXPECT_EQ(manager->GetVolume(), kAudioOutputFullVolume);
        EXPECT_EQ(manager->ProbeOutput(0), 1);
        EXPECT_EQ(manager->ProbeOutput2(48000, 2), 1);

        ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
        ASSERT_EQ(manager->Play(), kOk);
        const auto finished = window.waitFor(kNotifyMessage);
        ASSERT_TRUE(finished);
        EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
        // The finished status comes after the stop it caused: rewound.
        EXPECT_EQ(manager->GetPosition(), 0u);
        EXPECT_GT(manager->GetDuration(), 0u);
        manager->SetNotifyWindow(window.handle(), 0, 0);
        manager->Close();
    }
}

// A device that does not exist: the probe says so, and Play reports the
// failure to the host instead of playing. The failure travels only as a
// code: nothing of ALSA's own reaches standard error, where the host's
// one line about it goes.
TEST_F(PluginTest, MissingDeviceIsReported)
{
    testing::internal::CaptureStderr();
    HostWindow window;
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->OpenFile(fixturePath("pcm16_stereo.wav").u16string().c_str(), nullptr), kOk);
    Owned<CTarnAudioOutputSettings> settings(settingsOf(manager.get()));
    EXPECT_EQ(settings->SetDeviceName(u""), kFail);
    ASSERT_EQ(settings->SetDeviceName(u"krs_no_such_device"), kOk);
    EXPECT_EQ(manager->ProbeOutput(0), 0);
    ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager->Play(), kOk);
    const auto failed = window.waitFor(kNotifyMessage);
    ASSERT_TRUE(failed);
    EXPECT_LT(static_cast<int32_t>(failed->wParam), 0);
    manager->SetNotifyWindow(window.handle(), 0, 0);
    manager->Close();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A seek drops what the device holds and makes it ready again: the packet
// after it plays instead of meeting a device left unprepared.
TEST_F(PluginTest, DefaultOutputPlaysOnAfterASeek)
{
    TestFormat format(2, 16, 44100);
    Owned<TestStream> source(TestStream::create("source", 0, 1));
    source->offer(format.type());
    Owned<CTarnStream> output(create<CTarnStream>(kClassDefaultOutput));
    Owned<CTarnAudioOutputSettings> settings(
        interfaceOf<CTarnAudioOutputSettings>(output.get(), kIidRendererSettings));
    ASSERT_EQ(settings->SetDeviceName(u"null"), kOk);
    Owned<CTarnPin> input(output->GetInputPin(0));
    ASSERT_EQ(source->outputPin(0)->Connect(input.get()), kOk);
    Owned<CTarnRendererControl> control(interfaceOf<CTarnRendererControl>(output.get(), kIidRendererControl));
    ASSERT_EQ(control->Play(), kOk);
    Owned<CTarnPacket2> packet(newPacket(format.type(), 441));
    const LengthRecord length{kUnitFrames, 441};
    packet->SetLength(&length);
    EXPECT_EQ(source->outputPin(0)->Deliver(source.get(), packet.get()), kOk);
    for (int64_t ms : {500, 0}) {
        LengthRecord at{kUnitMilliseconds, ms};
        EXPECT_EQ(control->SetPosition(&at), kOk);
        EXPECT_EQ(source->outputPin(0)->Deliver(source.get(), packet.get()), kOk) << ms;
    }
    EXPECT_EQ(control->Stop(), kOk);
    source->outputPin(0)->Disconnect();
}

#else

TEST(PluginTestSkipped, DefaultOutputNeedsAlsa)
{
    GTEST_SKIP() << "ALSA was not found for this build: the default audio output is not built";
}

#endif

}  // namespace
}  // namespace krs::test
