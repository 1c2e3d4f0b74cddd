/*
 * Plays a generated signal through a complete manager graph, once through the equalizer to a
 * renderer and once through the PCM converter to a writer, and compares the bytes that come out
 * with an independent result. Both tests configure the graph after OpenFile, run it with
 * playToTheEnd, wait for the renderer's Stop, close the manager and then examine what was
 * recorded. The equalizer's reference output comes from the same signal pushed through a second
 * equalizer without a manager; the converter's is computed sample by sample.
 */
#include "support/manager_fixture.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace krs::test {
namespace {

// What the host sees of one run: the notification, how long after the
// reader posted its end it arrived, and what the renderer kept.
struct PlayRun {
    // Tells a timeout apart from a run that really reported status 0.
    bool notified = false;
    int32_t status = 0;
    std::chrono::microseconds latency{};
};

// Plays an opened graph and waits up to 20 seconds for its notification. The caller must have
// finished all settings, since Play starts at once.
PlayRun playToTheEnd(CTarnManager* manager, SignalReader* reader)
{
    HostWindow host;
    PlayRun run;
    EXPECT_EQ(manager->SetNotifyWindow(host.handle(), kNotifyMessage, kNotifyValue), kOk);
    EXPECT_EQ(manager->Play(), kOk);
    auto message = host.waitFor(kNotifyMessage, std::chrono::seconds(20));
    // Read straight after the wait, so that the checks below do not count towards the latency.
    const auto arrived = std::chrono::steady_clock::now();
    if (message) {
        run.notified = true;
        run.status = static_cast<int32_t>(message->wParam);
        // The reader's post time is used just when a message came, because without one there may
        // be no post to measure from.
        run.latency = std::chrono::duration_cast<std::chrono::microseconds>(arrived - reader->postedAt());
    }
    // Turns the notification off while the window still exists; it is destroyed when this function
    // returns.
    manager->SetNotifyWindow(host.handle(), 0, 0);
    return run;
}

void report(const char* what, const PlayRun& run, RecordingRenderer* renderer)
{
    testing::Test::RecordProperty("packets", renderer->packets());
    // RecordProperty takes an int or a string, so the 64-bit count is narrowed.
    testing::Test::RecordProperty("latency_us", static_cast<int>(run.latency.count()));
    std::printf("%s: %d packets, %zu bytes delivered; finished notification %lld us after the post\n",
                what, renderer->packets(), renderer->audio().size(),
                static_cast<long long>(run.latency.count()));
}

// The same source through an equalizer driven directly: reader, "TNGEQ   "
// and a recording sink connected pin to pin, started from the sink, the
// signal delivered on this thread.
std::vector<uint8_t> equalizedDirectly(const ReaderSpec& spec, const double* gains, double master)
{
    // Works on a copy, so the caller's spec keeps its thread setting. Without a thread of its own
    // the reader sends nothing until deliverAll is called below.
    ReaderSpec direct = spec;
    direct.startsThread = false;
    auto* reader = new SignalReader(kSignalReaderClass, direct);
    auto* sink = new RecordingRenderer(kClassDefaultOutput, RendererSpec{});
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassGraphicEqualizer.first(),
                                              kClassGraphicEqualizer.second(), &out),
              kOk);
    auto* equalizer = static_cast<CTarnStream*>(out);
    auto* eq = interfaceOf<CTarnGEQControl>(equalizer, kIidGEQControl);
    eq->SetGains(gains);
    eq->SetMasterGain(master);
    eq->SetEnable(1);
    CTarnPin* in = equalizer->GetInputPin(0);
    CTarnPin* outPin = equalizer->GetOutputPin(0);
    EXPECT_EQ(reader->outputPin()->Connect(in), kOk);
    EXPECT_EQ(outPin->Connect(sink->inputPin()), kOk);
    auto* control = interfaceOf<CTarnRendererControl>(static_cast<CTarnStream*>(sink), kIidRendererControl);
    // The sink has to be playing before the first packet is delivered, and deliverAll returns once
    // the whole signal has gone through, so Stop cuts nothing off.
    EXPECT_EQ(control->Play(), kOk);
    EXPECT_EQ(reader->deliverAll(), kOk);
    control->Stop();
    // Copied out before the releases below, as the sink owns the recording.
    std::vector<uint8_t> audio = sink->audio();
    control->Release();
    in->Release();
    outPin->Release();
    eq->Release();
    equalizer->Release();
    static_cast<CTarnStream*>(reader)->Release();
    static_cast<CTarnStream*>(sink)->Release();
    return audio;
}

TEST_F(ManagerTest, EqualizedSourcePlaysToTheEndThroughTheManager)
{
    // The signal is described before OpenFile, because that call creates the reader from this
    // spec.
    m_plugins.reader.frames = kSignalRate;  // one second
    m_plugins.reader.framesPerPacket = 1024;
    ASSERT_EQ(manager()->OpenFile(u"song.ksig", nullptr), kOk);
    const double gains[10] = {12, 6, 0, -3, 0, 0, 0, -6, 0, 0};
    ASSERT_EQ(manager()->SetEqualizerGains(gains), kOk);
    ASSERT_EQ(manager()->SetEqualizerMasterGain(-2.0), kOk);
    ASSERT_EQ(manager()->SetEqualizerBypass(0), kOk);
    SignalReader* reader = m_plugins.readers().at(0);
    RecordingRenderer* renderer = m_plugins.renderers().at(0);

    const PlayRun run = playToTheEnd(manager(), reader);
    ASSERT_TRUE(run.notified);
    EXPECT_EQ(run.status, kPlaybackFinished);
    // The notification can arrive before the renderer has been stopped. Waiting for Stop makes
    // sure the worker's own stop is seen, and not one caused by Close.
    ASSERT_TRUE(renderer->log().waitFor("Stop"));
    manager()->Close();

    // Rounds up, so a partly filled last packet counts: 2048 frames give 3071 / 1024 = 2 packets,
    // 2049 frames give 3072 / 1024 = 3.
    const int packets = static_cast<int>((kSignalRate + 1023) / 1024);
    EXPECT_EQ(reader->packetsDelivered(), packets);
    EXPECT_EQ(renderer->packets(), packets);
    const WAVEFORMATEX format = renderer->startFormat();
    EXPECT_EQ(format.nChannels, kSignalChannels);
    EXPECT_EQ(format.nSamplesPerSec, kSignalRate);
    const std::vector<uint8_t> heard = renderer->audio();
    // Two bytes for each 16-bit sample.
    ASSERT_EQ(heard.size(), size_t{kSignalRate} * kSignalChannels * 2);
    EXPECT_NE(heard, signalBytes(0, kSignalRate));  // the equalizer did act
    // The match is exact to the byte, so both paths must use the same spec, gains and master gain.
    EXPECT_EQ(heard, equalizedDirectly(m_plugins.reader, gains, -2.0));
    report("equalizer", run, renderer);
}

// The same through the PCM converter to a writer: stereo 16-bit in, mono
// 8-bit out. Each output sample is the two channels' mean, truncated, then
// narrowed to its top byte with the 8-bit offset.
TEST_F(ManagerTest, ConvertedSourceIsWrittenThroughTheManager)
{
    m_plugins.reader.frames = 20000;
    ASSERT_EQ(manager()->OpenFile(u"song.ksig", u"out.kwr"), kOk);
    void* found = nullptr;
    int32_t index = 0;
    // FindObject returns a counted reference, released below once the attribute interface has been
    // used.
    ASSERT_EQ(manager()->FindObject(kClassPcmConverter.first(), kClassPcmConverter.second(), &found,
                                    &index),
              kOk);
    auto* converter = static_cast<CTarnBase*>(found);
    auto* attributes = interfaceOf<CTarnAttribute>(converter, kIidAttribute);
    // Mono 8-bit takes one byte per frame, so the block size is 1 and the bytes per second equal
    // the sample rate.
    WAVEFORMATEX destination{kWaveFormatPcm, 1, kSignalRate, kSignalRate, 1, 8, 0};
    ASSERT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &destination,
                                       sizeof destination),
              kOk);
    attributes->Release();
    converter->Release();
    SignalReader* reader = m_plugins.readers().at(0);
    RecordingRenderer* writer = m_plugins.renderers().at(0);

    const PlayRun run = playToTheEnd(manager(), reader);
    ASSERT_TRUE(run.notified);
    EXPECT_EQ(run.status, kPlaybackFinished);
    ASSERT_TRUE(writer->log().waitFor("Stop"));
    manager()->Close();

    const WAVEFORMATEX format = writer->startFormat();
    // A PCM format is 16 bytes: its extension size is no part of it.
    EXPECT_EQ(std::memcmp(&format, &destination, offsetof(WAVEFORMATEX, cbSize)), 0);
    // One output byte per input frame.
    std::vector<uint8_t> expected(reader->spec().frames);
    for (uint32_t f = 0; f < expected.size(); ++f) {
        const float mean = 0.5f * signalSample(f, 0) + 0.5f * signalSample(f, 1);
        // The cast cuts towards zero: samples 100 and 101 average 100.5 and give 100, while -100
        // and -101 give -100.
        const auto wide = static_cast<int16_t>(mean);
        // The shift rounds down, unlike the cast above: 100 becomes 0 and then 128, -100 becomes
        // -1 and then 127. The extremes -32768 and 32767 map to 0 and 255.
        expected[f] = static_cast<uint8_t>((wide >> 8) + 128);
    }
    EXPECT_EQ(writer->audio(), expected);
    // The converter changes the size of a packet but passes on one for each it receives.
    EXPECT_EQ(writer->packets(), reader->packetsDelivered());
    report("converter", run, writer);
}

}  // namespace
}  // namespace krs::test
