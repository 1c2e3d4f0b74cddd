#include "plugin_fixture.h"

#include <krs/sourceinfo.h>

#include <chrono>
#include <thread>

namespace krs::test {
namespace {

struct ModuleCase {
    const char* module;
    Id8 classId;
    Id8 category;
    // Null where the class has no file extension to check.
    const char16_t* extensions;
};

TEST_F(PluginTest, EachModuleRegistersItsClass)
{
    const ModuleCase cases[] = {
        {"wave_reader", Id8("TNWAVRD "), kCategoryReader, u"wav"},
        {"wave_writer", Id8("TNWAVWR "), kCategoryWriter, u"wav"},
        {"buffer_output", kClassBufferOutput, kCategoryRenderer, nullptr},
#ifdef KRS_HAVE_AUDIO_OUTPUT
        {"audio_output", kClassDefaultOutput, kCategoryRenderer, nullptr},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const KRSClassInfo* info = m_session.system().FindClass(c.classId.first(), c.classId.second());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->category, c.category);
        EXPECT_NE(info->module, nullptr);
        // Building a string from a null pointer is undefined, so the renderers' rows skip this
        // comparison.
        if (c.extensions) {
            EXPECT_EQ(std::u16string(info->extensions), c.extensions);
        }
        // A class record alone does not show that the module can build its object, so one is
        // created and asked for its id.
        Owned<CTarnStream> stream(create<CTarnStream>(c.classId));
        ASSERT_NE(stream.get(), nullptr);
        EXPECT_EQ(stream->GetClassId(), c.classId.value());
    }
}

// The result goes back through a pointer so that the calling test can assert on it, which a
// function returning a value cannot do with ASSERT_ macros.
CTarnStream* openReader(const std::u16string& file, int32_t* result)
{
    Owned<CTarnFunctions> functions(functionsObject());
    void* out = nullptr;
    *result = functions->CreateReader(file.c_str(), kBlankId.first(), kBlankId.second(), &out);
    return static_cast<CTarnStream*>(out);
}

// Each PCM fixture: the reader found by extension offers the file's own
// format and answers its length, as the file's chunks give them.
TEST_F(PluginTest, ReaderOffersTheFormatAndLengthOfEveryPcmFixture)
{
    for (const auto& name : pcmFixtures()) {
        SCOPED_TRACE(name);
        const auto parts = waveParts(readBytes(fixturePath(name)));
        ASSERT_TRUE(parts);
        int32_t result = 0;
        Owned<CTarnStream> reader(openReader(fixturePath(name).u16string(), &result));
        ASSERT_EQ(result, kOk);
        const MediaType* type = reader->GetMediaType(nullptr);
        ASSERT_NE(type->format, nullptr);
        WAVEFORMATEX expected;
        // waveParts guarantees at least 16 bytes and no more, so copying the whole structure could
        // read past the chunk. cbSize therefore stays unset and is not compared below.
        std::memcpy(&expected, parts->fmt.data(), 16);
        EXPECT_EQ(type->format->wFormatTag, expected.wFormatTag);
        EXPECT_EQ(type->format->nChannels, expected.nChannels);
        EXPECT_EQ(type->format->nSamplesPerSec, expected.nSamplesPerSec);
        EXPECT_EQ(type->format->nBlockAlign, expected.nBlockAlign);
        EXPECT_EQ(type->format->wBitsPerSample, expected.wBitsPerSample);
        // The unit goes in and the value comes back. Starting from -1 makes a call that returns
        // kOk without writing a length fail the comparison.
        LengthRecord duration{kUnitFrames, -1};
        ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
        EXPECT_EQ(int64_t{duration.value}, static_cast<int64_t>(parts->data.size() / expected.nBlockAlign));
        duration = {kUnitMilliseconds, -1};
        ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
        // Bytes are reduced to whole frames before the scaling to milliseconds, and each division
        // truncates. In pcm16_stereo.wav, 160 bytes are 40 frames, and 40 * 1000 / 8000 gives 5.
        EXPECT_EQ(int64_t{duration.value}, FixtureValues::get().number(name, "data.size") /
                                      expected.nBlockAlign * 1000 / expected.nSamplesPerSec);
    }
}

// Four kinds of refusal: a .wav file that is not PCM, a path where nothing was written, a file
// without a single byte, and a text that starts with RIFF but has " not" in bytes 8 to 11, where
// WAVE belongs.
TEST_F(PluginTest, ReaderRefusesWhatIsNotPcmWave)
{
    m_folder.write("empty.wav", "");
    m_folder.write("text.wav", "RIFF but not really a wave file at all");
    for (const auto& file : {fixturePath("rmp3.wav").u16string(), m_folder.path("missing.wav"),
                             m_folder.path("empty.wav"), m_folder.path("text.wav")}) {
        // Created by class instead of through CreateReader, so that the error is OpenName's own,
        // and anew for each file, so that no state carries over from the one before.
        Owned<CTarnStream> reader(create<CTarnStream>(Id8("TNWAVRD ")));
        void* out = nullptr;
        ASSERT_EQ(reader->QueryInterface(kIidReader.first(), kIidReader.second(), &out), kOk);
        Owned<CTarnStreamReader> asReader(out);
        EXPECT_LT(asReader->OpenName(file.c_str()), 0) << std::filesystem::path(file).filename();
        // After a refused open the media type itself can still be read; only its format is null.
        EXPECT_EQ(reader->GetMediaType(nullptr)->format, nullptr);
    }
}

// Source information over the reader: the format facts, and tags from the
// INFO list whether it lies before the audio (where the WAVE file reader
// does not look) or after it.
TEST_F(PluginTest, SourceInformationHasFormatAndTagsWhereverTheListLies)
{
    struct Case {
        const char* file;
        const char16_t* title;
        // Null means that the artist is not checked for this file.
        const char16_t* artist;
    };
    const Case cases[] = {{"info_ffmpeg.wav", u"Before Data", u"Ffmpeg Writer"},
                          {"info_sndfile.wav", u"After Data", nullptr},
                          {"chunks_after_data.wav", u"Last List", u"Script"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int32_t result = 0;
        // Held as a raw pointer because this test gives up its reference by hand, right after
        // Attach.
        CTarnStream* reader = openReader(fixturePath(c.file).u16string(), &result);
        ASSERT_EQ(result, kOk);
        Owned<CTarnSourceInfo> info(create<CTarnSourceInfo>(Id8("TNSINF  ")));
        info->Attach(reader);
        // From here on the information object has to live on its own reference to the reader, so
        // the queries below also check that Attach took one.
        reader->Release();
        std::u16string title;
        info->GetTitle(title);
        EXPECT_EQ(title, c.title);
        if (c.artist) {
            std::u16string artist;
            info->GetArtist(artist);
            EXPECT_EQ(artist, c.artist);
        }
        const auto& values = FixtureValues::get();
        EXPECT_EQ(info->GetSamplerate(), values.number(c.file, "sample_rate"));
        EXPECT_EQ(info->GetChannels(), values.number(c.file, "channels"));
        EXPECT_EQ(info->GetBitPerSample(), values.number(c.file, "bits_per_sample"));
        EXPECT_EQ(info->GetFileSize(), values.number(c.file, "file.size"));
        // Whole frames first, then milliseconds, in the same order of integer divisions as the
        // reader's duration test, so that both round down alike.
        const long frames = values.number(c.file, "data.size") / values.number(c.file, "fmt.align");
        EXPECT_EQ(info->GetDuration(), frames * 1000 / values.number(c.file, "sample_rate"));
        std::u16string type;
        info->GetFormatType(type);
        EXPECT_EQ(type, u"WAVE");
    }
}

// The road of a played file: reader thread, converter, buffer output; the
// host gets every byte of the data chunk and then the finished status.
TEST_F(PluginTest, ManagerPlaysEveryFixtureIntoTheBufferOutput)
{
    HostWindow window;
    for (const auto& name : pcmFixtures()) {
        SCOPED_TRACE(name);
        Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
        ASSERT_EQ(manager->Open(kBlankId.first(), kBlankId.second(), fixturePath(name).u16string().c_str(),
                                kClassBufferOutput.first(), kClassBufferOutput.second(), nullptr),
                  kOk);
        // Set before Play, so that even a very short file cannot finish before the window is
        // known.
        ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
        Owned<CTarnBufferOutputReader> output(bufferOutputOf(manager.get()));
        ASSERT_NE(output.get(), nullptr);
        ASSERT_EQ(manager->Play(), kOk);
        // The test is the consumer of this output, so it takes the audio first and waits for the
        // status afterwards; waiting first would leave nobody to empty the buffer.
        const Bytes played = drain(output.get());
        // Byte equality shows that the converter left the audio unchanged for each fixture.
        // waveParts leaves out the pad byte after a chunk of odd length, so the pad must not be
        // played either.
        EXPECT_EQ(played, waveParts(readBytes(fixturePath(name)))->data);
        const auto finished = window.waitFor(kNotifyMessage);
        ASSERT_TRUE(finished);
        EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
        EXPECT_EQ(output->IsFinished(), 1);
        EXPECT_EQ(manager->GetDuration(), FixtureValues::get().number(name, "data.size") /
                                              FixtureValues::get().number(name, "fmt.align") * 1000 /
                                              FixtureValues::get().number(name, "sample_rate"));
        // The window is shared by all passes, so the notification is withdrawn before Close; a
        // late status from this manager could otherwise be taken for the next one's.
        manager->SetNotifyWindow(window.handle(), 0, 0);
        manager->Close();
    }
}

// A seek before playing starts the audio at that frame (one past the end is
// clamped to the end), and the control counts the frames handed on.
TEST_F(PluginTest, SeekStartsTheAudioThere)
{
    const auto source = waveParts(readBytes(fixturePath("pcm16_stereo.wav")));
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->Open(kBlankId.first(), kBlankId.second(),
                            fixturePath("pcm16_stereo.wav").u16string().c_str(),
                            kClassBufferOutput.first(), kClassBufferOutput.second(), nullptr),
              kOk);
    Owned<CTarnBufferOutputReader> output(bufferOutputOf(manager.get()));
    // 40 frames at 8 kHz: 5 ms in all.
    EXPECT_EQ(manager->SetPositionNow(60), 5u);
    // Replaces the position set just before. At 8 kHz, 2 ms is frame 2 * 8000 / 1000 = 16.
    EXPECT_EQ(manager->SetPositionNow(2), 2u);
    void* out = nullptr;
    ASSERT_EQ(manager->QueryInterface(kIidManagerAdvanced.first(), kIidManagerAdvanced.second(), &out), kOk);
    Owned<CTarnManagerAdvanced> advanced(out);
    CTarnRendererControl* control = nullptr;
    ASSERT_EQ(advanced->GetControl(&control), kOk);
    Owned<CTarnRendererControl> ownedControl(control);
    // Started through the control instead of the manager; the same control is asked for the
    // position afterwards.
    ASSERT_EQ(control->Play(), kOk);
    const Bytes played = drain(output.get());
    // Skips 16 frames of 4 bytes, 64 bytes in all, which leaves 96 bytes or 24 frames to be heard.
    const Bytes expected(source->data.begin() + 16 * 4, source->data.end());
    EXPECT_EQ(played, expected);
    LengthRecord position{kUnitFrames, -1};
    ASSERT_EQ(control->GetPosition(&position), kOk);
    // The position counts from the start of the file, not from the seek: 16 frames skipped and 24
    // played make 40.
    EXPECT_EQ(int64_t{position.value}, static_cast<int64_t>(source->data.size() / 4));
    manager->Close();
}

// A plain PCM WAVE file whose samples come from `sample` (frame, channel).
template <class Sample>
std::u16string writePcm(const TempFolder& folder, const char* name, uint16_t channels, uint32_t rate,
                        uint16_t bits, uint32_t frames, Sample sample)
{
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    Bytes fmt;
    auto put16 = [](Bytes& to, uint16_t v) {
        to.push_back(static_cast<uint8_t>(v));
        to.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(fmt, kWaveFormatPcm);
    put16(fmt, channels);
    putLe32(fmt, rate);
    putLe32(fmt, rate * align);
    put16(fmt, align);
    put16(fmt, bits);
    Bytes data;
    data.reserve(size_t(frames) * align);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c)
            for (unsigned b = 0; b < bits / 8u; ++b)
                data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(sample(f, c)) >> (8 * b)));
    const std::u16string path = folder.path(name);
    writeBytes(path, Riff().chunk("fmt ", fmt).chunk("data", data).bytes());
    return path;
}

// The reader's thread delivers the audio in packets whose size does not
// follow whatever rate the file claims, and then the empty packet that ends
// the stream.
TEST_F(PluginTest, ReaderDeliversBoundedPacketsThenTheEndMarker)
{
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        uint32_t frames;
        bool mayBeRefused;  // a parser may turn the rate down outright
    } cases[] = {{"Ordinary", 2, 44100, 16, 10000, false},
                 {"RateFieldAllOnes", 2, 0xFFFFFFFF, 16, 100, true},
                 {"ManyChannelsAtAHighRate", 255, 384000, 32, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writePcm(m_folder, "bounded.wav", c.channels, c.rate, c.bits, c.frames,
                                   [](uint32_t f, uint16_t ch) { return f + ch; });
        int32_t result = 0;
        Owned<CTarnStream> reader(openReader(file, &result));
        if (c.mayBeRefused && result < 0)
            continue;
        ASSERT_EQ(result, kOk);
        Owned<TestStream> sink(TestStream::create("sink", 1, 0));
        Owned<CTarnPin> out(reader->GetOutputPin(0));
        ASSERT_EQ(out->Connect(sink->inputPin(0)), kOk);
        ASSERT_EQ(sink->inputPin(0)->SetState(sink.get(), 1), kOk);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto ended = [&] {
            const auto all = sink->carried();
            return !all.empty() && (all.back().flags & kPacketEndOfStream) != 0;
        };
        while (!ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sink->inputPin(0)->SetState(sink.get(), 0), kOk);
        const auto all = sink->carried();
        ASSERT_TRUE(ended());
        EXPECT_EQ(all.back().frames, 0);
        int64_t frames = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            frames += all[i].frames;
            EXPECT_LE(all[i].capacityBytes, int64_t{8} << 20) << i;  // a few megabytes at most
            if (i + 1 < all.size()) {
                EXPECT_EQ(all[i].flags & kPacketEndOfStream, 0u) << i;
            }
        }
        EXPECT_EQ(frames, c.frames);
        out->Disconnect();
    }
}

// A seek while the reader's delivery waits for room: the packet it holds
// belongs to the old position and is dropped, so the host reads on from
// the frame it asked for (8 kHz mono, each sample its frame number, one
// packet of room).
TEST_F(PluginTest, BufferOutputSeekDropsTheDeliveryThatWaited)
{
    expectSeekDropsTheWaitingDelivery(writePcm(m_folder, "count.wav", 1, 8000, 16, 32000,
                                               [](uint32_t f, uint16_t) { return f; }));
}

// A WAVE file with 3 GiB of audio (sparse: only its header and its last
// frames are there) plays from near its end into the buffer output, and
// converts from there into a file of another width; its length is whole.
TEST_F(PluginTest, ThreeGigabyteFilePlaysAndConvertsNearItsEnd)
{
    constexpr uint32_t kData = 3u << 30;  // 8 kHz stereo 16-bit: 805306368 frames
    constexpr uint32_t kFrames = kData / 4;
    Bytes fmt;
    for (uint32_t v : {0x00020001u, 8000u, 32000u, 0x00100004u})
        putLe32(fmt, v);
    Bytes head;
    putText(head, "RIFF");
    putLe32(head, 4 + 24 + 8 + kData);
    putText(head, "WAVEfmt ");
    putLe32(head, 16);
    head.insert(head.end(), fmt.begin(), fmt.end());
    putText(head, "data");
    putLe32(head, kData);
    Bytes last;  // the last 8 frames: left k * 1000, right -k * 1000
    for (int16_t k = 1; k <= 8; ++k)
        for (int16_t v : {int16_t(k * 1000), int16_t(-k * 1000)}) {
            last.push_back(static_cast<uint8_t>(v));
            last.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    const std::u16string file = m_folder.path("huge.wav");
    writeSparse(std::filesystem::path(file), 44 + uint64_t{kData},
                {{0, head}, {44 + uint64_t{kData} - last.size(), last}});

    int32_t result = 0;
    {
        Owned<CTarnStream> reader(openReader(file, &result));
        ASSERT_EQ(result, kOk);
        LengthRecord duration{kUnitFrames, 0};
        ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
        EXPECT_EQ(int64_t{duration.value}, int64_t{kFrames});
    }
    {
        Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
        ASSERT_EQ(manager->Open(kBlankId.first(), kBlankId.second(), file.c_str(), kClassBufferOutput.first(),
                                kClassBufferOutput.second(), nullptr),
                  kOk);
        Owned<CTarnBufferOutputReader> output(bufferOutputOf(manager.get()));
        // 805306360 frames are 100663295 ms: the last 8 frames remain.
        EXPECT_EQ(manager->SetPositionNow(100663295), 100663295u);
        ASSERT_EQ(manager->Play(), kOk);
        EXPECT_EQ(drain(output.get()), last);
        manager->Close();
    }
    {
        HostWindow window;
        const std::u16string output = m_folder.path("tail.wav");
        Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
        ASSERT_EQ(manager->OpenFile(file.c_str(), output.c_str()), kOk);
        void* found = nullptr;
        int32_t index = 0;
        ASSERT_EQ(manager->FindObject(kClassPcmConverter.first(), kClassPcmConverter.second(), &found, &index), kOk);
        Owned<CTarnBase> converter(found);
        void* out = nullptr;
        ASSERT_EQ(converter->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out), kOk);
        Owned<CTarnAttribute> attributes(out);
        const WAVEFORMATEX eight{kWaveFormatPcm, 2, 8000, 16000, 2, 8, 0};
        ASSERT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &eight, sizeof eight), kOk);
        ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
        EXPECT_EQ(manager->SetPositionNow(100663295), 100663295u);
        ASSERT_EQ(manager->Play(), kOk);
        const auto finished = window.waitFor(kNotifyMessage);
        ASSERT_TRUE(finished);
        EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
        manager->SetNotifyWindow(window.handle(), 0, 0);
        EXPECT_EQ(manager->Close(), kOk);
        const auto parts = waveParts(readBytes(output));
        ASSERT_TRUE(parts);
        Bytes expected;
        for (size_t i = 0; i < last.size(); i += 2) {
            const auto v = static_cast<int16_t>(last[i] | last[i + 1] << 8);
            expected.push_back(static_cast<uint8_t>((v >> 8) + 128));
        }
        EXPECT_EQ(parts->data, expected);
    }
}

}  // namespace
}  // namespace krs::test
