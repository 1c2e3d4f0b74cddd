// The default output on Windows plays through waveOut. It is played where
// the system (or Wine, through its own audio driver) offers an output
// device; elsewhere the playing case says why it was skipped.
#include "plugin_fixture.h"

#include <krs/plugins/audio_output.h>

#include <windows.h>
#include <mmsystem.h>

namespace krs::test {
namespace {

CTarnAudioOutputSettings* settingsOf(CTarnManager* manager)
{
    CTarnRendererSettings* settings = nullptr;
    EXPECT_EQ(manager->GetSettings(&settings), kOk);
    return static_cast<CTarnAudioOutputSettings*>(settings);
}

TEST_F(PluginTest, Win32DefaultOutputPlaysThroughWaveOut)
{
    if (waveOutGetNumDevs() == 0)
        GTEST_SKIP() << "no waveOut device here (Wine offers one through an audio driver that finds a device)";
    HostWindow window;
    for (const char* name : {"pcm16_stereo.wav", "pcm8_mono.wav", "float32.wav"}) {
        SCOPED_TRACE(name);
        Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
        ASSERT_EQ(manager->OpenFile(fixturePath(name).u16string().c_str(), nullptr), kOk);
        EXPECT_EQ(manager->ProbeOutput(0), 1);
        EXPECT_EQ(manager->SetVolume(50), kOk);
        ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
        ASSERT_EQ(manager->Play(), kOk);
        const auto finished = window.waitFor(kNotifyMessage);
        ASSERT_TRUE(finished);
        EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
        EXPECT_EQ(manager->GetPosition(), 0u);
        manager->SetNotifyWindow(window.handle(), 0, 0);
        manager->Close();
    }
}

// A device name that no device has: the probe says so, and Play reports the
// failure to the host instead of playing. Needs no device at all.
TEST_F(PluginTest, Win32UnknownDeviceIsReported)
{
    HostWindow window;
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->OpenFile(fixturePath("pcm16_stereo.wav").u16string().c_str(), nullptr), kOk);
    Owned<CTarnAudioOutputSettings> settings(settingsOf(manager.get()));
    ASSERT_NE(settings.get(), nullptr);
    char16_t device[16];
    EXPECT_EQ(settings->GetDeviceName(device, 16), 7u);
    EXPECT_EQ(std::u16string(device), u"default");
    EXPECT_EQ(settings->SetDeviceName(u""), kFail);
    ASSERT_EQ(settings->SetDeviceName(u"krs no such device"), kOk);
    EXPECT_EQ(manager->ProbeOutput(0), 0);
    ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager->Play(), kOk);
    const auto failed = window.waitFor(kNotifyMessage);
    ASSERT_TRUE(failed);
    EXPECT_LT(static_cast<int32_t>(failed->wParam), 0);
    manager->SetNotifyWindow(window.handle(), 0, 0);
    manager->Close();
}

}  // namespace
}  // namespace krs::test
