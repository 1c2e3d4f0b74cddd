// The WAVE reader "TNWAVRD ": a stream whose output pin delivers the PCM
// audio of a WAVE file, from a thread of its own while the chain runs (the
// delivery and its seeks are the readers' common ones, common/reader_stream.h).
//
// The file is opened through the library's RIFF file and WAVE file reader;
// tags come from the file's INFO list wherever it lies in the form (many
// tools write it before the "data" chunk, where the WAVE file reader does
// not look), and from the WAVE file reader for what the list does not hold.

#include "common/reader_stream.h"

#include <krs/guard.h>
#include <krs/listinfo.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::plugins;

namespace {

constexpr Id8 kClassWaveReader = Id8("TNWAVRD ");
constexpr uint32_t kFourWave = 0x45564157;  // "WAVE"

// A packet holds about a tenth of a second, within these bounds: the rate
// field of a file must not size it.
constexpr uint32_t kMinPacketFrames = 256;
constexpr uint32_t kMaxPacketFrames = 1 << 16;
constexpr uint32_t kMaxPacketBytes = 4 << 20;

// A byte size of zero only asks for the size needed, terminator included: "WAVE" answers (4 + 1) *
// 2 = 10. Otherwise the byte size becomes the number of bytes copied.
int32_t putText(const std::u16string& text, void* data, uint32_t* byteSize)
{
    const uint32_t needed = static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t));
    if (*byteSize == 0) {
        *byteSize = needed;
        return kOk;
    }
    const uint32_t count = std::min(*byteSize, needed);
    std::vector<char16_t> whole(text.begin(), text.end());
    whole.push_back(0);
    std::memcpy(data, whole.data(), count);
    *byteSize = count;
    return kOk;
}

// The caller's buffer must hold at least four bytes; its byte size is left as it was.
int32_t putInt(uint32_t value, uint32_t type, void* data, uint32_t* byteSize)
{
    if (type != kAttributeInt32 || !data || !byteSize || *byteSize < sizeof value)
        return kFail;
    std::memcpy(data, &value, sizeof value);
    return kOk;
}

class WaveReader final : public ReaderStream, public Implements<CTarnAttribute> {
public:
    WaveReader() : ReaderStream(kClassWaveReader) {}

    uint32_t AddRef() noexcept override { return PluginStream::AddRef(); }
    uint32_t Release() noexcept override { return PluginStream::Release(); }
    uint64_t GetClassId() noexcept override { return PluginStream::GetClassId(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        const Id8 id = Id8::fromWords(first, second);
        if (id == kIidStream || id == kIidReader || id == kClassWaveReader || id == kIidBase)
            *out = static_cast<CTarnStreamReader*>(this);
        else if (id == kIidAttribute)
            *out = static_cast<CTarnAttribute*>(this);
        else
            return kNoInterface;
        AddRef();
        return kOk;
    }

    int32_t OpenName(const char16_t* fileName) noexcept override;

    const MediaType* GetMediaType(CTarnPin* pin) noexcept override
    {
        return m_wave ? &m_type : PluginStream::GetMediaType(pin);
    }
    int32_t GetDuration(CTarnPin*, LengthRecord* duration) noexcept override
    {
        if (!m_wave || !framesToRecord(m_format.Format, m_totalFrames, duration))
            return kFail;
        return kOk;
    }
    int32_t GetPosition(CTarnPin*, LengthRecord* position) noexcept override
    {
        std::lock_guard lock(m_fileLock);
        if (!m_wave || !framesToRecord(m_format.Format, m_position, position))
            return kFail;
        return kOk;
    }
    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) noexcept override;

private:
    ~WaveReader() override
    {
        stopDelivery();
        closeFile();
    }

    void closeFile();
    void readInfoList(CTarnRiffFile* riff);
    PacketRead readPacket() override;
    int32_t moveTo(LengthRecord* position) override;
    bool canDeliver() override
    {
        std::lock_guard lock(m_fileLock);
        return static_cast<bool>(m_wave);
    }

    // Guards the file and the position between the delivering thread and
    // callers that seek or ask.
    std::mutex m_fileLock;
    // Doubles as the sign that a file is open: OpenName fills it only after every step has
    // succeeded, and the other methods refuse to work while it is empty.
    Ref<CTarnWaveFileReader> m_wave;
    Ref<CTarnListInfo> m_info;       // the INFO list found anywhere in the form, or none
    Ref<CTarnPacket2> m_packet;
    std::u16string m_fileName;
    uint64_t m_fileSize = 0;
    WAVEFORMATEXTENSIBLE m_format{};
    // Points into m_format, so the two must stay together and m_format must be filled whenever
    // this type is offered.
    MediaType m_type{};
    int64_t m_totalFrames = 0;
    int64_t m_position = 0;          // the next frame to deliver
    // A tenth of the rate but at least 256: 44100 Hz gives 4410 frames, 2000 Hz gives 256 rather
    // than 200. The packet is allocated for this many, so a read must not ask for more.
    uint32_t m_packetFrames = 0;
};

int32_t WaveReader::OpenName(const char16_t* fileName) noexcept
{
    return guarded([&]() -> int32_t {
        stopDelivery();
        closeFile();
        if (!fileName || !*fileName)
            return kFail;
        auto riff = create<CTarnRiffFile>(moduleSystem(), kClassRiffFile, kClassRiffFile);
        auto wave = create<CTarnWaveFileReader>(moduleSystem(), kClassWaveFileReader, kClassWaveFileReader);
        auto packet = create<CTarnPacket2>(moduleSystem(), Id8("TNPACA  "), kIidPacket2);
        if (!riff || !wave || !packet)
            return kFail;
        riff->SetFileName(fileName);
        const int32_t parsed = wave->ParseFile(riff.get());
        if (parsed < 0)
            return parsed;
        const WAVEFORMATEX* format = wave->GetFormat();
        if (!format)
            return kFail;  // MPEG in RIFF: another reader's business
        // The parse clamps the extension to the chunk it came from.
        const uint32_t formatSize =
            std::min<uint32_t>(sizeof(WAVEFORMATEX) + format->cbSize, sizeof(WAVEFORMATEXTENSIBLE));
        WAVEFORMATEXTENSIBLE copy{};
        std::memcpy(&copy, format, formatSize);
        if (!isLinearPcm(&copy.Format, formatSize))
            return kFail;
        try {
            readInfoList(riff.get());
            wave->Open(kOpenRead);
        } catch (...) {
            const int32_t code = currentExceptionCode();
            m_info.reset();
            return code;
        }
        std::lock_guard lock(m_fileLock);
        m_format = copy;
        m_format.Format.cbSize = static_cast<uint16_t>(formatSize - sizeof(WAVEFORMATEX));
        m_type = MediaType{1, 1, 1, 0, formatSize, &m_format.Format};
        m_fileName = fileName;
        m_fileSize = static_cast<uint64_t>(riff->GetSize());
        m_totalFrames = wave->GetSize() / m_format.Format.nBlockAlign;
        m_position = 0;
        m_packetFrames = std::clamp<uint32_t>(m_format.Format.nSamplesPerSec / 10, kMinPacketFrames,
                                              kMaxPacketFrames);
        m_packetFrames = std::max<uint32_t>(1, std::min<uint32_t>(m_packetFrames,
                                                                  kMaxPacketBytes / m_format.Format.nBlockAlign));
        const LengthRecord capacity{kUnitFrames, m_packetFrames};
        if (packet->Allocate(&m_type, &capacity) < 0) {
            wave->Close();
            m_info.reset();
            return kPacketStorageFailed;
        }
        m_wave = std::move(wave);
        m_packet = std::move(packet);
        m_base->SetOfferedMediaType(&m_type);
        return kOk;
    });
}

void WaveReader::readInfoList(CTarnRiffFile* riff)
{
    riff->Open(kOpenRead);
    struct Closer {
        CTarnRiffFile* file;
        ~Closer() { file->Close(); }
    } closer{riff};
    m_info = plugins::readInfoList(riff, kFourWave);
}

void WaveReader::closeFile()
{
    std::lock_guard lock(m_fileLock);
    m_base->SetOfferedMediaType(nullptr);
    if (m_wave) {
        try {
            m_wave->Close();
        } catch (...) {
        }
    }
    m_wave.reset();
    m_info.reset();
    m_packet.reset();
    m_totalFrames = 0;
    m_position = 0;
}

int32_t WaveReader::moveTo(LengthRecord* position)
{
    std::lock_guard lock(m_fileLock);
    int64_t frames = 0;
    if (!m_wave || !recordToFrames(m_format.Format, *position, &frames))
        return kFail;
    frames = std::clamp<int64_t>(frames, 0, m_totalFrames);
    try {
        m_wave->Seek(frames * m_format.Format.nBlockAlign, kSeekStart);
    } catch (...) {
        return currentExceptionCode();
    }
    m_position = frames;
    framesToRecord(m_format.Format, frames, position);
    return kOk;
}

ReaderStream::PacketRead WaveReader::readPacket()
{
    std::lock_guard lock(m_fileLock);
    if (!m_wave)
        return {nullptr, kFail, 0};
    const uint32_t align = m_format.Format.nBlockAlign;
    try {
        const uint32_t got = m_wave->Read(m_packet->GetBuffer(), m_packetFrames * align);
        const PacketRead read{m_packet.get(), got / align, m_position};
        m_position += read.frames;
        return read;
    } catch (...) {
        const int32_t code = currentExceptionCode();
        return {m_packet.get(), code < 0 ? code : kFail, m_position};
    }
}

// These names describe the audio or the file rather than its tags. SetAttribute refuses them, and
// GetAttribute answers them itself or fails without asking the tag lists.
bool isFormatName(std::u16string_view name)
{
    static constexpr std::u16string_view kNames[] = {
        u"FileName", u"Samplerate", u"Channels", u"BitPerSample", u"Duration",
        u"FileSize", u"FormatType", u"FormatName", u"SourceType"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

int32_t WaveReader::SetAttribute(const char16_t* name, uint32_t type, const void* data,
                                 uint32_t byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !m_wave || isFormatName(name))
            return kFail;
        // Edits go to the WAVE file reader, which saves them when the file is
        // let go; the INFO list seen here keeps showing what the file held.
        auto attributes = query<CTarnAttribute>(m_wave.get(), kIidAttribute);
        return attributes ? attributes->SetAttribute(name, type, data, byteSize) : kFail;
    });
}

int32_t WaveReader::GetAttribute(const char16_t* name, uint32_t type, void* data,
                                 uint32_t* byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !byteSize || !m_wave)
            return kFail;
        const std::u16string_view key(name);
        const WAVEFORMATEX& format = m_format.Format;
        if (isFormatName(key)) {
            if (key == u"FileName")
                return type == kAttributeText ? putText(m_fileName, data, byteSize) : kFail;
            if (key == u"FormatType")
                return type == kAttributeText ? putText(u"WAVE", data, byteSize) : kFail;
            if (key == u"FormatName") {
                if (type != kAttributeText)
                    return kFail;
                const SampleLayout layout = sampleLayoutOf(format);
                std::u16string text = layout.isFloat ? u"IEEE float" : u"PCM";
                if (format.wFormatTag == kWaveFormatExtensible)
                    text = u"Extensible " + text;
                return putText(text, data, byteSize);
            }
            if (key == u"Samplerate")
                return putInt(format.nSamplesPerSec, type, data, byteSize);
            if (key == u"Channels")
                return putInt(format.nChannels, type, data, byteSize);
            if (key == u"BitPerSample")
                return putInt(format.wBitsPerSample, type, data, byteSize);
            if (key == u"Duration") {
                LengthRecord ms{kUnitMilliseconds, 0};
                framesToRecord(format, m_totalFrames, &ms);
                return putInt(static_cast<uint32_t>(std::min<int64_t>(int64_t{ms.value}, UINT32_MAX)), type, data,
                              byteSize);
            }
            if (key == u"FileSize")
                return putInt(static_cast<uint32_t>(std::min<uint64_t>(m_fileSize, UINT32_MAX)), type,
                              data, byteSize);
            return kFail;  // "SourceType" is not a WAVE file's to answer
        }
        if (m_info && m_info->GetAttribute(name, type, data, byteSize) >= 0)
            return kOk;
        auto attributes = query<CTarnAttribute>(m_wave.get(), kIidAttribute);
        return attributes ? attributes->GetAttribute(name, type, data, byteSize) : kFail;
    });
}

int32_t createWaveReader(uint32_t first, uint32_t second, void** out)
{
    return makeStream<WaveReader, CTarnStreamReader>(kClassWaveReader, first, second, out);
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    // Has to be in place before the factory runs, because the stream's constructor gets its base
    // stream through this pointer.
    setModuleSystem(system);
    return registerClass(system, module, kClassWaveReader, kCategoryReader, 100,
                         u"Tarnwave WAVE Reader", u"wav", createWaveReader);
}
