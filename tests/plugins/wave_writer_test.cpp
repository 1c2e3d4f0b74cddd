#include "plugin_fixture.h"

#include "support/file_size_limit.h"
#include "support/test_objects.h"
#include "support/test_streams.h"

#include <krs/listinfo.h>
#include <krs/platform/codepage.h>
#include <krs/platform/file.h>
#include <krs/plugins/wave_writer.h>

#include <fstream>
#include <optional>

namespace krs::test {
namespace {

// Every PCM fixture converted by the manager into a file of the writer: the
// same format, the same audio, a header an independent reader accepts, and
// the finished status at the end.
TEST_F(PluginTest, ManagerCopiesEveryFixtureThroughTheWriter)
{
    HostWindow window;
    for (const auto& name : pcmFixtures()) {
        SCOPED_TRACE(name);
        const std::u16string output = m_folder.path(("copy_" + name).c_str());
        Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
        ASSERT_EQ(manager->OpenFile(fixturePath(name).u16string().c_str(), output.c_str()), kOk);
        // The window is set before Play, so that a short fixture cannot finish before there is a
        // window to tell.
        ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
        ASSERT_EQ(manager->Play(), kOk);
        const auto finished = window.waitFor(kNotifyMessage);
        ASSERT_TRUE(finished);
        EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
        // One window serves all the fixtures, so this manager is detached from it before the next
        // one starts waiting for the same message.
        manager->SetNotifyWindow(window.handle(), 0, 0);
        manager->Close();

        const auto source = waveParts(readBytes(fixturePath(name)));
        const auto copy = waveParts(readBytes(output));
        ASSERT_TRUE(copy) << "not a whole WAVE file";
        EXPECT_EQ(copy->data, source->data);
        // Tag, channels, rate, bytes per second, alignment and width.
        EXPECT_TRUE(std::equal(copy->fmt.begin(), copy->fmt.begin() + 16, source->fmt.begin()));
        // An empty result skips this check; the byte comparisons above still hold.
        if (const auto sox = soxInfo(output)) {
            const auto& v = FixtureValues::get();
            // The last number is the frame count, data bytes over block alignment: 400 bytes at 4
            // bytes a frame give 100. The text is compared as a prefix, so whatever soxInfo says
            // after it does not matter.
            const std::string expected =
                "wav " + std::to_string(v.number(name, "sample_rate")) + " " +
                std::to_string(v.number(name, "channels")) + " " +
                std::to_string(v.number(name, "bits_per_sample")) + " " +
                std::to_string(v.number(name, "data.size") / v.number(name, "fmt.align"));
            EXPECT_EQ(sox->substr(0, expected.size()), expected) << *sox;
        }
    }
}

// A format record of any kind, for a hand-made source.
struct SourceFormat {
    WAVEFORMATEXTENSIBLE format{};
    MediaType type{};
    SourceFormat(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate, bool isFloat = false)
    {
        WAVEFORMATEX& f = format.Format;
        f.wFormatTag = tag;
        f.nChannels = channels;
        f.nSamplesPerSec = rate;
        f.wBitsPerSample = bits;
        f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
        f.nAvgBytesPerSec = rate * f.nBlockAlign;
        uint32_t size = sizeof(WAVEFORMATEX);
        if (tag == kWaveFormatExtensible) {
            f.cbSize = 22;
            format.wValidBitsPerSample = bits;
            format.dwChannelMask = (1u << channels) - 1;
            format.SubFormat = {isFloat ? 3u : 1u, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
            size = sizeof(WAVEFORMATEXTENSIBLE);
        }
        type = MediaType{1, 1, 1, 0, size, &format.Format};
    }
    // The media type points into the object: a copy points into the copy.
    SourceFormat(const SourceFormat& other) : format(other.format), type(other.type)
    {
        type.format = &format.Format;
    }
    SourceFormat& operator=(const SourceFormat&) = delete;
};

// One row of the format table. isFloat reaches the format record through the extensible subformat
// alone; for the other tags the tag itself tells integer from float.
struct WriteCase {
    const char* name;
    uint16_t tag, channels, bits;
    bool isFloat;
    const char* soxEncoding;  // what sox calls it
};

class WriterFormats : public PluginTest, public testing::WithParamInterface<WriteCase> {};

// A writer driven by hand: stopped after part of the audio its header is
// already right (sizes, pad byte), and played again it goes on after it.
TEST_P(WriterFormats, HeaderIsRightWheneverTheWritingStops)
{
    const WriteCase& c = GetParam();
    SourceFormat format(c.tag, c.channels, c.bits, 22050, c.isFloat);
    const std::u16string output = m_folder.path("out.wav");
    Owned<CTarnFunctions> functions(functionsObject());
    void* out = nullptr;
    ASSERT_EQ(functions->CreateRenderer(output.c_str(), kBlankId.first(), kBlankId.second(), &out), kOk);
    Owned<CTarnStream> writer(out);
    Owned<TestStream> source(TestStream::create("source", 0, 1));
    source->offer(&format.type);
    CTarnPin* input = writer->GetInputPin(0);
    ASSERT_EQ(source->outputPin(0)->Connect(input), kOk);
    input->Release();
    ASSERT_EQ(writer->QueryInterface(kIidRendererControl.first(), kIidRendererControl.second(), &out), kOk);
    Owned<CTarnRendererControl> control(out);

    // An odd frame count of 8-bit mono makes an odd data chunk.
    const uint32_t frames = 101;
    Owned<CTarnPacket2> packet(newPacket(&format.type, frames));
    auto* bytes = static_cast<uint8_t*>(packet->GetBuffer());
    // The pattern repeats only after 256 bytes, because 7 is odd, so a lost, doubled or shifted
    // byte shows in the comparison.
    for (uint32_t i = 0; i < frames * format.format.Format.nBlockAlign; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    const LengthRecord length{kUnitFrames, frames};
    packet->SetLength(&length);
    // A separate copy, so that the comparisons do not depend on the packet's buffer after
    // delivery.
    const Bytes sent(bytes, bytes + frames * format.format.Format.nBlockAlign);

    ASSERT_EQ(control->Play(), kOk);
    // Play and Stop on the writer travel upstream: the source is asked for state 1 here and for
    // state 0 after Stop.
    EXPECT_EQ(source->statesAsked().back(), 1u);
    ASSERT_EQ(source->outputPin(0)->Deliver(source.get(), packet.get()), kOk);
    ASSERT_EQ(control->Stop(), kOk);
    EXPECT_EQ(source->statesAsked().back(), 0u);
    auto parts = waveParts(readBytes(output));
    ASSERT_TRUE(parts) << "not a whole WAVE file after Stop";
    EXPECT_EQ(parts->data, sent);
    if (const auto sox = soxInfo(output)) {
        const std::string expected = "wav 22050 " + std::to_string(c.channels) + " " +
                                     std::to_string(c.bits) + " " + std::to_string(frames) +
                                     " " + c.soxEncoding;
        EXPECT_EQ(sox->substr(0, expected.size()), expected) << *sox;
    }

    // Going on must also take back the pad byte. With 101 bytes of 8-bit mono the first stop pads
    // the chunk to 102; a pad left in place would stand between the two halves of the 202 bytes
    // expected below.
    ASSERT_EQ(control->Play(), kOk);
    ASSERT_EQ(source->outputPin(0)->Deliver(source.get(), packet.get()), kOk);
    ASSERT_EQ(control->Close(), kOk);
    EXPECT_EQ(control->GetState(), kRendererStateClosed);
    parts = waveParts(readBytes(output));
    ASSERT_TRUE(parts) << "not a whole WAVE file after Close";
    Bytes twice = sent;
    twice.insert(twice.end(), sent.begin(), sent.end());
    EXPECT_EQ(parts->data, twice);
    // Plain PCM is written without the extra-size field (16 bytes), float with it (18), and
    // extensible with its 22 further bytes (40).
    EXPECT_EQ(parts->fmt.size(), c.tag == kWaveFormatPcm ? 16u : c.tag == kWaveFormatIeeeFloat ? 18u : 40u);
    // The first 16 bytes are laid out alike in all three records, so one comparison serves every
    // row.
    EXPECT_EQ(std::memcmp(parts->fmt.data(), &format.format, 16), 0);
    // Closed, the writer takes no more audio.
    EXPECT_LT(source->outputPin(0)->Deliver(source.get(), packet.get()), 0);
}

// The name field becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Plugins, WriterFormats,
    testing::Values(WriteCase{"Unsigned8", kWaveFormatPcm, 1, 8, false, "Unsigned"},
                    WriteCase{"Signed16", kWaveFormatPcm, 2, 16, false, "Signed"},
                    WriteCase{"Signed24", kWaveFormatPcm, 2, 24, false, "Signed"},
                    WriteCase{"Float32", kWaveFormatIeeeFloat, 1, 32, true, "Floating"},
                    WriteCase{"Float64", kWaveFormatIeeeFloat, 2, 64, true, "Floating"},
                    WriteCase{"Extensible24", kWaveFormatExtensible, 4, 24, false, "Signed"},
                    WriteCase{"ExtensibleFloat", kWaveFormatExtensible, 2, 32, true, "Floating"}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer on a file of the test folder, fed by a hand-made source and
// driven through its control.
class DrivenWriter {
public:
    DrivenWriter(const std::u16string& output, const MediaType* offered)
        : m_writer(newWriter(output)), m_source(TestStream::create("source", 0, 1))
    {
        m_source->offer(offered);
        CTarnPin* input = m_writer->GetInputPin(0);
        EXPECT_EQ(m_source->outputPin(0)->Connect(input), kOk);
        input->Release();
        m_control = interfaceOf<CTarnRendererControl>(m_writer.get(), kIidRendererControl);
        m_open = interfaceOf<CTarnStreamWriter>(m_writer.get(), kIidWriter);
    }
    ~DrivenWriter()
    {
        m_open->Release();
        m_control->Release();
    }

    CTarnRendererControl* control() { return m_control; }
    CTarnStreamWriter* writer() { return m_open; }
    // The writer's tags; one reference, the caller's.
    CTarnAttribute* tags() { return interfaceOf<CTarnAttribute>(m_writer.get(), kIidAttribute); }
    // What the source reports upstream of the writer from now on.
    void report(const MediaType* type) { m_source->offer(type); }

    // Delivers `frames` frames of a pattern in `format`; on success their
    // bytes are added to what the file should hold.
    int32_t deliver(const SourceFormat& format, uint32_t frames, uint8_t seed)
    {
        Owned<CTarnPacket2> packet(newPacket(&format.type, frames));
        auto* bytes = static_cast<uint8_t*>(packet->GetBuffer());
        const uint32_t size = frames * format.format.Format.nBlockAlign;
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + seed);
        const LengthRecord length{kUnitFrames, frames};
        packet->SetLength(&length);
        const int32_t result = m_source->outputPin(0)->Deliver(m_source.get(), packet.get());
        if (result >= 0)
            accepted.insert(accepted.end(), bytes, bytes + size);
        return result;
    }

    Bytes accepted;

private:
    static CTarnStream* newWriter(const std::u16string& output)
    {
        Owned<CTarnFunctions> functions(functionsObject());
        void* out = nullptr;
        EXPECT_EQ(functions->CreateRenderer(output.c_str(), kBlankId.first(), kBlankId.second(), &out), kOk);
        return static_cast<CTarnStream*>(out);
    }

    Owned<CTarnStream> m_writer;
    Owned<TestStream> m_source;
    CTarnRendererControl* m_control = nullptr;
    CTarnStreamWriter* m_open = nullptr;
};

SourceFormat pcm(uint16_t channels, uint16_t bits, uint32_t rate)
{
    return SourceFormat(kWaveFormatPcm, channels, bits, rate);
}

// 20 valid bits in 3-byte containers, plain and extensible.
SourceFormat pcm20(uint16_t channels, uint32_t rate)
{
    SourceFormat format(kWaveFormatPcm, channels, 20, rate);
    format.format.Format.nBlockAlign = static_cast<uint16_t>(channels * 3);
    format.format.Format.nAvgBytesPerSec = rate * channels * 3;
    return format;
}
SourceFormat extensible20(uint16_t channels, uint32_t rate)
{
    SourceFormat format(kWaveFormatExtensible, channels, 24, rate);
    format.format.wValidBitsPerSample = 20;
    return format;
}

struct ChangeCase {
    const char* name;
    SourceFormat connected;  // what the connection agreed on
    bool writeFirst;         // a run in that format before the change
    SourceFormat reported;   // what upstream reports at the next Play
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class WriterFormatChange : public PluginTest, public testing::WithParamInterface<ChangeCase> {};

// Upstream may settle its format only when it starts. A format the writer
// cannot put in its header, or one other than the header it wrote, must not
// start the writing: the file would not describe its data.
TEST_P(WriterFormatChange, PlayFailsWhenTheHeaderCannotDescribeUpstream)
{
    const ChangeCase& c = GetParam();
    const std::u16string output = m_folder.path("out.wav");
    {
        DrivenWriter drive(output, &c.connected.type);
        if (c.writeFirst) {
            ASSERT_EQ(drive.control()->Play(), kOk);
            ASSERT_EQ(drive.deliver(c.connected, 50, 1), kOk);
            ASSERT_EQ(drive.control()->Stop(), kOk);
        }
        drive.report(&c.reported.type);
        EXPECT_LT(drive.control()->Play(), 0);
        EXPECT_LT(drive.deliver(c.reported, 50, 2), 0);
        EXPECT_EQ(drive.control()->Close(), kOk);
    }
    const Bytes file = readBytes(output);
    if (!c.writeFirst) {
        EXPECT_TRUE(file.empty()) << "a header was written";
        return;
    }
    const auto parts = waveParts(file);
    ASSERT_TRUE(parts);
    EXPECT_EQ(std::memcmp(parts->fmt.data(), &c.connected.format, 16), 0);
    EXPECT_EQ(parts->data.size(), 50u * c.connected.format.Format.nBlockAlign);
}

const ChangeCase kChangeCases[] = {
    {"Plain20BitsBeforeTheHeader", extensible20(2, 44100), false, pcm20(2, 48000)},
    {"OtherRateAfterTheHeader", pcm(2, 16, 22050), true, pcm(2, 16, 44100)},
    {"OtherWidthAfterTheHeader", pcm(2, 16, 22050), true, pcm(2, 8, 22050)},
    {"OtherChannelsAfterTheHeader", pcm(2, 16, 22050), true, pcm(1, 16, 22050)},
};
INSTANTIATE_TEST_SUITE_P(Plugins, WriterFormatChange, testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Packets carry their format; one that is not the header's is refused
// rather than appended, and the writing goes on with those that are.
TEST_F(PluginTest, WriterRefusesPacketsInAnotherFormatThanItsHeader)
{
    const std::u16string output = m_folder.path("out.wav");
    const SourceFormat header = pcm(2, 16, 22050);
    {
        DrivenWriter drive(output, &header.type);
        ASSERT_EQ(drive.control()->Play(), kOk);
        ASSERT_EQ(drive.deliver(header, 40, 1), kOk);
        const SourceFormat others[] = {pcm(2, 16, 44100), pcm(1, 16, 22050), pcm(2, 24, 22050),
                                       SourceFormat(kWaveFormatIeeeFloat, 2, 32, 22050, true)};
        for (const SourceFormat& other : others) {
            SCOPED_TRACE(other.format.Format.nSamplesPerSec);
            EXPECT_LT(drive.deliver(other, 40, 9), 0);
        }
        ASSERT_EQ(drive.deliver(header, 30, 5), kOk);
        ASSERT_EQ(drive.control()->Close(), kOk);
        const auto parts = waveParts(readBytes(output));
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->data, drive.accepted);
    }
}

// A writer opened again after Close writes a whole new file: header first.
TEST_F(PluginTest, WriterStartsEachOpenedFileAfresh)
{
    const SourceFormat format = pcm(2, 16, 22050);
    DrivenWriter drive(m_folder.path("first.wav"), &format.type);
    ASSERT_EQ(drive.control()->Play(), kOk);
    ASSERT_EQ(drive.deliver(format, 60, 1), kOk);
    ASSERT_EQ(drive.control()->Close(), kOk);
    const Bytes first = drive.accepted;
    drive.accepted.clear();

    const std::u16string second = m_folder.path("second.wav");
    ASSERT_EQ(drive.writer()->OpenName(second.c_str()), kOk);
    EXPECT_NE(drive.control()->GetState(), kRendererStateClosed);
    ASSERT_EQ(drive.control()->Play(), kOk);
    ASSERT_EQ(drive.deliver(format, 25, 3), kOk);
    ASSERT_EQ(drive.control()->Close(), kOk);

    auto parts = waveParts(readBytes(second));
    ASSERT_TRUE(parts) << "not a whole WAVE file";
    EXPECT_EQ(std::memcmp(parts->fmt.data(), &format.format, 16), 0);
    EXPECT_EQ(parts->data, drive.accepted);
    parts = waveParts(readBytes(m_folder.path("first.wav")));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->data, first);
}

// A file in memory standing in for the raw file class, whose writes fail
// once they go back into the header written first: the finishing sizes.
class HeaderRewriteFails final : public FileDefaults<CTarnFile> {
public:
    enum class Mode { Throws, WritesNothing };
    explicit HeaderRewriteFails(Mode mode)
        : FileDefaults(kClassRawFile, {kIidFile}), m_mode(mode) {}

    void Open(uint32_t) override { m_open = true; }
    void Close() override { m_open = false; }
    int32_t IsOpen() noexcept override { return m_open; }
    int32_t IsWritable() noexcept override { return m_open; }
    uint32_t Write(const void* data, uint32_t count) override
    {
        if (m_headerEnd && m_at < m_headerEnd) {
            if (m_mode == Mode::Throws)
                throwCode(win32Error(29));  // a write fault
            return 0;
        }
        if (m_bytes.size() < m_at + count)
            m_bytes.resize(m_at + count);
        std::memcpy(&m_bytes[m_at], data, count);
        m_at += count;
        if (!m_headerEnd)
            m_headerEnd = m_at;
        return count;
    }
    int64_t Seek(int64_t offset, uint32_t origin) override
    {
        const int64_t base = origin == kSeekStart ? 0 : origin == 1 ? int64_t(m_at) : int64_t(m_bytes.size());
        m_at = static_cast<size_t>(base + offset);
        return base + offset;
    }
    int64_t GetPosition() override { return static_cast<int64_t>(m_at); }

private:
    Mode m_mode;
    bool m_open = false;
    Bytes m_bytes;
    size_t m_at = 0;
    size_t m_headerEnd = 0;
};

class WriterFinish : public PluginTest, public testing::WithParamInterface<HeaderRewriteFails::Mode> {};

// The sizes are written last; when that fails the file is not whole, and
// the host that closes the graph must hear it (a batch would otherwise take
// the file as done).
TEST_P(WriterFinish, FailedFinishReachesTheManagersClose)
{
    const auto mode = GetParam();
    ASSERT_EQ(TestClasses::add(kClassRawFile, Id8("TNFILE  "), nullptr,
                               [mode] { return new HeaderRewriteFails(mode); }),
              kOk);
    HostWindow window;
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->OpenFile(fixturePath("pcm16_stereo.wav").u16string().c_str(),
                                m_folder.path("out.wav").c_str()),
              kOk);
    ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager->Play(), kOk);
    const auto finished = window.waitFor(kNotifyMessage);
    ASSERT_TRUE(finished);
    manager->SetNotifyWindow(window.handle(), 0, 0);
    EXPECT_LT(manager->Close(), 0);
    EXPECT_EQ(TestClasses::created(kClassRawFile), 1);
    TestClasses::clear();
}

INSTANTIATE_TEST_SUITE_P(Plugins, WriterFinish,
                         testing::Values(HeaderRewriteFails::Mode::Throws,
                                         HeaderRewriteFails::Mode::WritesNothing),
                         [](const auto& info) {
                             return info.param == HeaderRewriteFails::Mode::Throws ? "Throws"
                                                                                    : "WritesNothing";
                         });

// The two refusals come at different steps: the path is tried when the renderer is created, the
// format when the pins are connected, since no format is known before that.
TEST_F(PluginTest, WriterRefusesWhatItCannotWrite)
{
    Owned<CTarnFunctions> functions(functionsObject());
    void* out = nullptr;
    // A folder that does not exist cannot take the file.
    EXPECT_LT(functions->CreateRenderer(m_folder.path("no/such/folder/out.wav").c_str(),
                                        kBlankId.first(), kBlankId.second(), &out),
              0);
    ASSERT_EQ(functions->CreateRenderer(m_folder.path("out.wav").c_str(), kBlankId.first(),
                                        kBlankId.second(), &out),
              kOk);
    Owned<CTarnStream> writer(out);
    // MPEG audio is not a format it writes: the connection is refused.
    SourceFormat mpeg(0x55, 2, 0, 44100);
    // Zero bits made the computed alignment 0; a compressed stream is counted in single bytes.
    mpeg.format.Format.nBlockAlign = 1;
    Owned<TestStream> source(TestStream::create("source", 0, 1));
    source->offer(&mpeg.type);
    CTarnPin* input = writer->GetInputPin(0);
    EXPECT_LT(source->outputPin(0)->Connect(input), 0);
    input->Release();
}

// A file standing in for the raw file class that writes small writes (the
// header and its updates) into a real file and leaves big ones (the audio)
// as a hole: the writer writes gigabytes in no time and no room, and an
// independent reader still finds every header byte where it belongs.
class HoleFile final : public FileDefaults<CTarnFile> {
public:
    explicit HoleFile(std::filesystem::path path) : FileDefaults(kClassRawFile, {kIidFile}), m_path(std::move(path)) {}

    void Open(uint32_t) override
    {
        m_out.open(m_path, std::ios::binary | std::ios::trunc | std::ios::out);
        m_open = true;
    }
    void Close() override
    {
        if (!m_open)
            return;
        m_out.close();
        std::filesystem::resize_file(m_path, m_size);
        m_open = false;
    }
    int32_t IsOpen() noexcept override { return m_open; }
    int32_t IsWritable() noexcept override { return m_open; }
    uint32_t Write(const void* data, uint32_t count) override
    {
        if (count < kHoleFrom) {
            m_out.seekp(static_cast<std::streamoff>(m_at));
            m_out.write(static_cast<const char*>(data), count);
        }
        m_at += count;
        m_size = std::max(m_size, m_at);
        return count;
    }
    int64_t Seek(int64_t offset, uint32_t origin) override
    {
        const uint64_t base = origin == kSeekStart ? 0 : origin == kSeekCurrent ? m_at : m_size;
        m_at = base + static_cast<uint64_t>(offset);
        return static_cast<int64_t>(m_at);
    }
    int64_t GetPosition() override { return static_cast<int64_t>(m_at); }

    static constexpr uint32_t kHoleFrom = 1 << 16;

private:
    std::filesystem::path m_path;
    std::ofstream m_out;
    bool m_open = false;
    uint64_t m_at = 0;
    uint64_t m_size = 0;
};

uint64_t le(const Bytes& bytes, size_t at, int size)
{
    uint64_t v = 0;
    for (int i = size; i-- > 0;)
        v = v << 8 | bytes[at + static_cast<size_t>(i)];
    return v;
}

// Audio past 4 GiB does not fit RIFF's 32-bit sizes: the writer makes the
// file RF64 when it brings the sizes up to date, its placeholder becoming
// "ds64" with the real sizes, and ffprobe reads it so. Played on, the sizes
// follow, the INFO list after the audio counted in them. (Below 4 GiB the
// placeholder stays "JUNK".)
TEST_F(PluginTest, WriterSwitchesToRf64PastFourGigabytes)
{
    const std::u16string output = m_folder.path("huge.wav");
    ASSERT_EQ(TestClasses::add(kClassRawFile, Id8("TNFILE  "), nullptr,
                               [&] { return new HoleFile(std::filesystem::path(output)); }),
              kOk);
    const SourceFormat format(kWaveFormatIeeeFloat, 2, 32, 48000, true);  // with a "fact" chunk
    constexpr uint32_t kPacketFrames = 1 << 20;  // 8 MiB
    constexpr int kPackets = 513;               // 4 GiB and 8 MiB
    {
        DrivenWriter drive(output, &format.type);
        Owned<CTarnAttribute> tags(drive.tags());
        ASSERT_EQ(tags->SetAttribute(u"TitleName", kAttributeText, u"Huge", 0), kOk);
        Owned<CTarnPacket2> packet(newPacket(&format.type, kPacketFrames));
        const LengthRecord length{kUnitFrames, kPacketFrames};
        packet->SetLength(&length);
        ASSERT_EQ(drive.control()->Play(), kOk);
        for (int i = 0; i < kPackets / 2; ++i)
            ASSERT_EQ(drive.writer()->Deliver(nullptr, packet.get()), kOk) << i;
        ASSERT_EQ(drive.control()->Stop(), kOk);
        Bytes head = readAt(std::filesystem::path(output), 0, 12);
        EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");  // not yet 4 GiB
        ASSERT_EQ(drive.control()->Play(), kOk);
        for (int i = kPackets / 2; i < kPackets; ++i)
            ASSERT_EQ(drive.writer()->Deliver(nullptr, packet.get()), kOk) << i;
        ASSERT_EQ(drive.control()->Stop(), kOk);
        ASSERT_EQ(drive.control()->Close(), kOk);
    }
    TestClasses::clear();

    const uint64_t frames = uint64_t{kPacketFrames} * kPackets;
    const uint64_t dataBytes = frames * 8;
    const Bytes head = readAt(std::filesystem::path(output), 0, 100);
    ASSERT_EQ(head.size(), 100u);
    // RF64, then ds64 { form size, data size, frames, no table }, fmt, fact, data.
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
    EXPECT_EQ(le(head, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(head.begin() + 8, head.begin() + 16), "WAVEds64");
    EXPECT_EQ(le(head, 16, 4), 28u);
    const uint64_t dataStart = 12 + 36 + 8 + 18 + 12 + 8;
    const uint64_t listBytes = 12 + 8 + 6;  // "LIST", "INFO", "INAM" with "Huge" and its zero, padded
    EXPECT_EQ(le(head, 20, 8), dataStart - 8 + dataBytes + listBytes);
    EXPECT_EQ(le(head, 28, 8), dataBytes);
    EXPECT_EQ(le(head, 36, 8), frames);
    EXPECT_EQ(le(head, 44, 4), 0u);
    EXPECT_EQ(std::string(head.begin() + 48, head.begin() + 52), "fmt ");
    EXPECT_EQ(std::string(head.begin() + 74, head.begin() + 78), "fact");
    EXPECT_EQ(le(head, 82, 4), frames);  // 4-byte frames: the count still fits
    EXPECT_EQ(std::string(head.begin() + 86, head.begin() + 90), "data");
    EXPECT_EQ(le(head, 90, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(output)), dataStart + dataBytes + listBytes);
    const Bytes list = readAt(std::filesystem::path(output), dataStart + dataBytes, listBytes);
    EXPECT_EQ(std::string(list.begin(), list.end()), std::string("LIST\x12\0\0\0INFOINAM\x05\0\0\0Huge\0\0", 26));
    if (const auto probe = ffprobeOf(output, "stream=codec_name,sample_rate,channels,duration_ts")) {
        EXPECT_EQ(*probe, "codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\nduration_ts=" +
                              std::to_string(frames) + "\n");
    }
}

// A small file: the placeholder is an ordinary chunk that readers skip.
TEST_F(PluginTest, WriterHeaderReservesRoomForRf64Sizes)
{
    const std::u16string output = m_folder.path("small.wav");
    const SourceFormat format = pcm(1, 16, 8000);
    {
        DrivenWriter drive(output, &format.type);
        ASSERT_EQ(drive.control()->Play(), kOk);
        ASSERT_EQ(drive.deliver(format, 10, 1), kOk);
        ASSERT_EQ(drive.control()->Close(), kOk);
    }
    const Bytes file = readBytes(output);
    ASSERT_GE(file.size(), 48u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "JUNK");
    EXPECT_EQ(le(file, 16, 4), 28u);
    EXPECT_TRUE(std::all_of(file.begin() + 20, file.begin() + 48, [](uint8_t b) { return b == 0; }));
    const auto parts = waveParts(file);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->data.size(), 20u);
    if (const auto probe = ffprobeOf(output, "stream=codec_name,duration_ts")) {
        EXPECT_EQ(*probe, "codec_name=pcm_s16le\nduration_ts=10\n");
    }
}

// A write that fails ends the file's writing and Close reports it with the
// system's word for it: a full disk (here the layer's fault hook, which
// fails as a full disk does) as 0x80070070, a file beyond the process's
// size limit as the file being too large, never as a full disk.
struct WriteFailureCase {
    const char* name;
    bool sizeLimit;
    int32_t expected;
};

class WriterWriteFailure : public PluginTest, public testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriterWriteFailure, IsReportedAsWhatTheSystemSaid)
{
    const WriteFailureCase& c = GetParam();
    const std::u16string output = m_folder.path("out.wav");
    const SourceFormat format = pcm(2, 16, 44100);
    DrivenWriter drive(output, &format.type);
    ASSERT_EQ(drive.control()->Play(), kOk);
    ASSERT_EQ(drive.deliver(format, 1000, 1), kOk);
    int32_t failed = kOk;
    {
        std::optional<FileSizeLimit> limit;
        if (c.sizeLimit)
            limit.emplace(6000);
        else
            platform::failFileWritesAfter(2000);
        for (int i = 0; i < 10 && failed >= 0; ++i)
            failed = drive.deliver(format, 1000, 2);
        platform::failFileWritesAfter(std::nullopt);
    }
    const int32_t closed = drive.control()->Close();
    EXPECT_EQ(failed, c.expected);
    EXPECT_EQ(closed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Plugins, WriterWriteFailure,
                         testing::Values(WriteFailureCase{"DiskFull", false, win32Error(platform::kErrorDiskFull)},
                                         WriteFailureCase{"FileSizeLimit", true,
                                                          win32Error(platform::kErrorFileTooLarge)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- tags ------------------------------------------------------------------

Bytes withId(const char* id, const Bytes& body)
{
    Bytes out(id, id + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

int32_t setBytes(CTarnAttribute* tags, const char16_t* name, const Bytes& bytes)
{
    return tags->SetAttribute(name, kAttributeBytes, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A broadcast-wave "bext" body: description, originator, its reference,
// date, time, time reference, version 2, no UMID or loudness, then the
// coding history.
Bytes bextBody()
{
    Bytes body(602, 0);
    auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), body.begin() + long(at)); };
    put(0, "Session take 3");
    put(256, "Our Desk");
    put(288, "REF-0042");
    put(320, "2024-05-06");
    put(330, "07:08:09");
    body[338] = 0x80;  // time reference 48000 (0xBB80), 64-bit little-endian
    body[339] = 0xBB;
    body[346] = 2;
    const std::string history = "A=PCM,F=48000,W=16,M=stereo\r\n";
    body.insert(body.end(), history.begin(), history.end());
    return body;
}

// The chunks of a RIFF file in order: identifier and body.
std::vector<std::pair<std::string, Bytes>> chunksOf(const Bytes& file)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = static_cast<uint32_t>(le(file, at + 4, 4));
        const size_t end = std::min(file.size(), at + 8 + size);
        chunks.emplace_back(std::string(file.begin() + long(at), file.begin() + long(at + 4)),
                            Bytes(file.begin() + long(at + 8), file.begin() + long(end)));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Tags the host gives end up where readers look for them: the INFO list
// after the audio (rewritten when the writing stops again, shorter this
// time, with nothing of the old one left behind), the host's chunks in the
// header before the audio, the placeholder still at offset 12. Our WAVE
// file reader, a walk of the file and ffprobe all find them.
TEST_F(PluginTest, WriterCarriesTheTagsAndChunksItIsGiven)
{
    const std::u16string output = m_folder.path("tagged.wav");
    const SourceFormat format = pcm(2, 16, 48000);
    const Bytes bext = bextBody();
    {
        DrivenWriter drive(output, &format.type);
        Owned<CTarnAttribute> tags(drive.tags());
        ASSERT_EQ(tags->SetAttribute(u"TitleName", kAttributeText, u"A title long enough to shrink", 0), kOk);
        ASSERT_EQ(tags->SetAttribute(u"ArtistName", kAttributeText, u"Ärtist", 0), kOk);
        const int32_t year = 1999, genre = 8;
        ASSERT_EQ(tags->SetAttribute(u"Year", kAttributeInt32, &year, 4), kOk);
        ASSERT_EQ(tags->SetAttribute(u"GenreCode", kAttributeInt32, &genre, 4), kOk);
        ASSERT_EQ(setBytes(tags.get(), u"InfoChunk", withId("ITRK", {'7', 0})), kOk);
        ASSERT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("bext", Bytes(10, 1))), kOk);
        ASSERT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("odd!", {1, 2, 3})), kOk);
        ASSERT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("gone", {4})), kOk);
        ASSERT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("gone", {})), kOk);      // removed
        ASSERT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("bext", bext)), kOk);   // replaced, in place
        ASSERT_EQ(drive.control()->Play(), kOk);
        ASSERT_EQ(drive.deliver(format, 301, 1), kOk);
        EXPECT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("late", {1})), kFail);  // the header is out
        ASSERT_EQ(drive.control()->Stop(), kOk);
        ASSERT_EQ(drive.control()->Play(), kOk);
        ASSERT_EQ(drive.deliver(format, 200, 2), kOk);
        ASSERT_EQ(drive.control()->Stop(), kOk);
        ASSERT_EQ(tags->SetAttribute(u"TitleName", kAttributeText, u"Short", 0), kOk);
        std::u16string back(32, u'\0');
        uint32_t size = static_cast<uint32_t>(back.size() * 2);
        ASSERT_EQ(tags->GetAttribute(u"TitleName", kAttributeText, back.data(), &size), kOk);
        EXPECT_EQ(std::u16string(back.c_str()), u"Short");
        ASSERT_EQ(drive.control()->Close(), kOk);
    }

    const Bytes file = readBytes(std::filesystem::path(output));
    const auto parts = waveParts(file);
    ASSERT_TRUE(parts) << "not a whole WAVE file";
    EXPECT_EQ(parts->data.size(), 501u * 4);
    std::vector<std::string> ids;
    for (const auto& [id, body] : chunksOf(file))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"JUNK", "fmt ", "bext", "odd!", "data", "LIST"}));
    const auto chunks = chunksOf(file);
    EXPECT_EQ(chunks[2].second, bext);
    EXPECT_EQ(chunks[3].second, (Bytes{1, 2, 3}));
    const Bytes& list = chunks[5].second;
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(std::string(list.begin(), list.begin() + 4), "INFO");
    // Text in the process's code page (1252 here): Ä is one byte.
    const std::string listText(list.begin(), list.end());
    EXPECT_NE(listText.find(std::string("IART\x07\0\0\0\xC4rtist\0", 15)), std::string::npos);
    EXPECT_NE(listText.find(std::string("INAM\x06\0\0\0Short\0", 14)), std::string::npos);

    {
        Ref<CTarnRiffFile> riff = krs::create<CTarnRiffFile>(kClassRiffFile, kClassRiffFile);
        Ref<CTarnWaveFileReader> reader = krs::create<CTarnWaveFileReader>(kClassWaveFileReader, kClassWaveFileReader);
        ASSERT_TRUE(riff && reader);
        riff->SetFileName(output.c_str());
        ASSERT_EQ(reader->ParseFile(riff.get()), kOk);
        Ref<CTarnAttribute> info = query<CTarnAttribute>(reader.get(), kIidAttribute);
        EXPECT_EQ(textOf(info.get(), u"TitleName"), u"Short");
        EXPECT_EQ(textOf(info.get(), u"ArtistName"), u"Ärtist");
        EXPECT_EQ(textOf(info.get(), u"CreationDate"), u"1999-00-00");
        EXPECT_EQ(textOf(info.get(), u"GenreName"), u"Jazz");
        Ref<CTarnListInfo> entries = query<CTarnListInfo>(reader.get(), kClassListInfo);
        const int32_t track = entries->FindChunk(fourCC("ITRK"));
        ASSERT_GE(track, 0);
        EXPECT_EQ(entries->GetChunk(track)->size, 2u);
        EXPECT_EQ(reader->GetSize(), 501 * 4);
    }

    if (const auto probe = ffprobeOf(output, "format_tags:stream=duration_ts")) {
        for (const char* expected :
             {"TAG:title=Short\n", "TAG:date=1999-00-00\n", "TAG:genre=Jazz\n", "TAG:track=7\n",
              // ffmpeg's names for the "bext" fields: description, originator, ...
              "TAG:comment=Session take 3\n", "TAG:encoded_by=Our Desk\n", "TAG:originator_reference=REF-0042\n",
              "TAG:time_reference=48000\n", "TAG:coding_history=A=PCM,F=48000,W=16,M=stereo", "duration_ts=501\n"})
            EXPECT_NE(probe->find(expected), std::string::npos) << expected << " in " << *probe;
    }
}

// The process's code page decides how the list's text is stored: a host
// that selects UTF-8 gets text that ffprobe reads as such.
TEST_F(PluginTest, WriterStoresInfoTextInTheProcessCodePage)
{
    const std::u16string output = m_folder.path("utf8.wav");
    const SourceFormat format = pcm(1, 16, 8000);
    ASSERT_TRUE(platform::setAnsiCodePage(platform::kCodePageUtf8));
    {
        DrivenWriter drive(output, &format.type);
        Owned<CTarnAttribute> tags(drive.tags());
        ASSERT_EQ(tags->SetAttribute(u"ArtistName", kAttributeText, u"Björk 日本", 0), kOk);
        ASSERT_EQ(drive.control()->Play(), kOk);
        ASSERT_EQ(drive.deliver(format, 10, 1), kOk);
        ASSERT_EQ(drive.control()->Close(), kOk);
    }
    platform::setAnsiCodePage(platform::kCodePageWestern);
    const Bytes file = readBytes(std::filesystem::path(output));
    const std::string text(file.begin(), file.end());
    // The whole entry, size and zero bytes too (a plain literal would end at its first zero).
    using namespace std::string_view_literals;
    EXPECT_NE(text.find("IART\x0E\0\0\0Bj\xC3\xB6rk \xE6\x97\xA5\xE6\x9C\xAC\0"sv), std::string::npos);
    if (const auto probe = ffprobeOf(output, "format_tags=artist")) {
        EXPECT_EQ(*probe, "TAG:artist=Björk 日本\n");
    }
}

// What the writer would contradict or cannot place is refused, and changes
// nothing: its own chunks, identifiers that are no FOURCC, an INFO tag
// entry, names the list has no chunk for, bodies beyond the limit, and
// anything before a file is open.
TEST_F(PluginTest, WriterRefusesTagsItCannotWrite)
{
    const SourceFormat format = pcm(2, 16, 44100);
    {
        Owned<CTarnFunctions> functions(functionsObject());
        void* out = nullptr;
        ASSERT_EQ(functions->CreateRenderer(m_folder.path("closed.wav").c_str(), kBlankId.first(),
                                            kBlankId.second(), &out),
                  kOk);
        Owned<CTarnStream> writer(out);
        Owned<CTarnAttribute> tags(interfaceOf<CTarnAttribute>(writer.get(), kIidAttribute));
        Owned<CTarnRendererControl> control(interfaceOf<CTarnRendererControl>(writer.get(), kIidRendererControl));
        ASSERT_EQ(control->Close(), kOk);
        EXPECT_EQ(tags->SetAttribute(u"TitleName", kAttributeText, u"x", 0), kFail);
    }
    const std::u16string output = m_folder.path("refused.wav");
    DrivenWriter drive(output, &format.type);
    Owned<CTarnAttribute> tags(drive.tags());
    for (const char* id : {"RIFF", "RF64", "WAVE", "fmt ", "data", "fact", "JUNK", "ds64", "LIST", "ab\x01c"})
        EXPECT_EQ(setBytes(tags.get(), u"ExtraChunk", withId(id, {1, 2})), kFail) << id;
    EXPECT_EQ(setBytes(tags.get(), u"ExtraChunk", {'b', 'e', 'x'}), kFail);
    EXPECT_EQ(tags->SetAttribute(u"ExtraChunk", kAttributeText, u"bext", 0), kFail);
    EXPECT_EQ(setBytes(tags.get(), u"ExtraChunk", withId("huge", Bytes(kWaveExtraChunkLimit + 1))), kFail);
    EXPECT_EQ(setBytes(tags.get(), u"InfoChunk", withId("IID3", Bytes(128))), kFail);
    const int32_t track = 3;
    EXPECT_EQ(tags->SetAttribute(u"TrackNumber", kAttributeInt32, &track, 4), kFail);
    EXPECT_EQ(tags->SetAttribute(u"Lyrix", kAttributeText, u"x", 0), kFail);
    ASSERT_EQ(drive.control()->Play(), kOk);
    ASSERT_EQ(drive.deliver(format, 10, 1), kOk);
    ASSERT_EQ(drive.control()->Close(), kOk);
    std::vector<std::string> ids;
    for (const auto& [id, body] : chunksOf(readBytes(std::filesystem::path(output))))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"JUNK", "fmt ", "data"}));
}

}  // namespace
}  // namespace krs::test
