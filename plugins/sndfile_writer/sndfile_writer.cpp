// The sound file writer "TNSFWR  " on libsndfile (see
// <krs/plugins/sound_file_writer.h> for what it writes and answers).
//
// The file is created at OpenName through the library's raw file object and
// encoded through libsndfile's virtual I/O, so a full disk comes back as the
// file object's code. The encoder starts when the first audio can come
// (Play, or a delivery in a graph that negotiated without this writer) and
// is finished, its header complete, whenever the writing stops.

#include "common/attribute_text.h"
#include "common/renderer_stream.h"
#include "sndfile_reader/sndfile_io.h"

#include <krs/guard.h>
#include <krs/platform/text.h>
#include <krs/plugins/sound_file_writer.h>
#include <krs/ref.h>

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace krs;
using krs::codec::SoundFileIo;

namespace {

enum class Container { Flac, Vorbis, Opus, Aiff, Caf, Wave64, Rf64 };

std::optional<Container> containerFor(const char16_t* name)
{
    std::u16string_view text(name);
    const size_t slash = text.find_last_of(u"/\\");
    const size_t dot = text.rfind(u'.');
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
        return std::nullopt;
    std::u16string ext(text.substr(dot + 1));
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    if (ext == u"flac")
        return Container::Flac;
    if (ext == u"ogg")
        return Container::Vorbis;
    if (ext == u"opus")
        return Container::Opus;
    if (ext == u"aif" || ext == u"aiff")
        return Container::Aiff;
    if (ext == u"caf")
        return Container::Caf;
    if (ext == u"w64")
        return Container::Wave64;
    if (ext == u"rf64")
        return Container::Rf64;
    return std::nullopt;
}

// The file's own encoding for a source layout.
int fileFormat(Container container, plugins::SampleLayout layout)
{
    auto pcm = [&](int eightBit) -> int {
        if (layout.isFloat)
            return layout.bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
        switch (layout.bits) {
        case 8: return eightBit;
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        default: return SF_FORMAT_PCM_32;
        }
    };
    switch (container) {
    case Container::Flac:
        return SF_FORMAT_FLAC | (!layout.isFloat && layout.bits <= 8    ? SF_FORMAT_PCM_S8
                                 : !layout.isFloat && layout.bits <= 16 ? SF_FORMAT_PCM_16
                                                                        : SF_FORMAT_PCM_24);
    case Container::Vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Container::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case Container::Aiff: return SF_FORMAT_AIFF | pcm(SF_FORMAT_PCM_S8);
    case Container::Caf: return SF_FORMAT_CAF | pcm(SF_FORMAT_PCM_S8);
    case Container::Wave64: return SF_FORMAT_W64 | pcm(SF_FORMAT_PCM_U8);
    case Container::Rf64: return SF_FORMAT_RF64 | pcm(SF_FORMAT_PCM_U8);
    }
    return 0;
}

bool opusTakesRate(uint32_t rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// The tag names and where they go.
struct TagName {
    std::u16string_view name;
    int which;     // libsndfile's string, or 0 for the numbers handled apart
    bool number;
};
constexpr TagName kTagNames[] = {
    {u"TitleName", SF_STR_TITLE, false},     {u"ArtistName", SF_STR_ARTIST, false},
    {u"AlbumName", SF_STR_ALBUM, false},     {u"Comment", SF_STR_COMMENT, false},
    {u"GenreName", SF_STR_GENRE, false},     {u"CreationDate", SF_STR_DATE, false},
    {u"TagCopyright", SF_STR_COPYRIGHT, false}, {u"Software", SF_STR_SOFTWARE, false},
    {u"Year", 0, true},                      {u"TrackNumber", SF_STR_TRACKNUMBER, true},
    {u"GenreCode", 0, true}};

const TagName* tagName(std::u16string_view name)
{
    for (const TagName& tag : kTagNames)
        if (tag.name == name)
            return &tag;
    return nullptr;
}

class SoundFileWriter final : public plugins::RendererStream<SoundFileWriter, CTarnStreamWriter,
                                                             CTarnAttribute, CTarnEncoderSettings> {
    friend RendererStream;

public:
    SoundFileWriter() : RendererStream(kClassSoundFileWriter) {}

    int32_t OpenName(const char16_t* outputName) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

    int32_t Play() noexcept override;
    int32_t Stop() noexcept override { return halt(); }
    int32_t Close() noexcept override;
    int32_t Abort() noexcept override { return halt(); }
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat || !plugins::framesToRecord(m_format.Format, m_frames, position))
            return kFail;
        return kOk;
    }
    using PluginStream::GetPosition;

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* byteSize) noexcept override;

    int32_t SetQuality(int32_t quality) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (quality < 0 || quality > 10 || m_sound || m_finished)
            return kFail;
        m_quality = quality;
        return kOk;
    }
    int32_t GetQuality() noexcept override
    {
        std::lock_guard lock(m_lock);
        return m_quality;
    }

private:
    ~SoundFileWriter() override { Close(); }

    // Negotiation: linear PCM, until the encoder has started.
    bool takeFormat(const MediaType* type);
    bool formatSettled() const { return m_sound || m_finished; }
    void* otherInterface(Id8 id)
    {
        if (id == kIidAttribute)
            return static_cast<CTarnAttribute*>(this);
        if (id == kIidRendererSettings)
            return static_cast<CTarnEncoderSettings*>(this);
        return nullptr;
    }
    bool canPause() const { return static_cast<bool>(m_file); }

    int32_t startEncoding();   // under m_lock
    int32_t finishEncoding();  // under m_lock
    int32_t halt();
    int32_t writeFrames(const uint8_t* bytes, uint32_t frames);
    void applyTags();

    Ref<CTarnFile> m_file;
    std::optional<Container> m_container;
    SoundFileIo m_io;
    SNDFILE* m_sound = nullptr;
    bool m_finished = false;   // the encoder was started and finished
    plugins::SampleLayout m_layout{};
    int64_t m_frames = 0;
    int32_t m_failure = kOk;   // a failure ends the writing
    int32_t m_quality = kEncoderDefaultQuality;
    std::map<std::u16string, std::u16string, std::less<>> m_textTags;
    std::map<std::u16string, int32_t, std::less<>> m_numberTags;
    std::vector<int32_t> m_ints;    // 24-bit samples on their way to the encoder
    std::vector<int16_t> m_shorts;  // 8-bit samples on their way to the encoder
};

bool SoundFileWriter::takeFormat(const MediaType* type)
{
    if (!RendererStream::takeFormat(type))
        return false;
    m_layout = plugins::sampleLayoutOf(m_format.Format);
    return true;
}

int32_t SoundFileWriter::OpenName(const char16_t* outputName) noexcept
{
    return guarded([&]() -> int32_t {
        std::lock_guard lock(m_lock);
        if (m_file || !outputName || !*outputName)
            return kFail;
        const auto container = containerFor(outputName);
        if (!container)
            return kFail;
        const int32_t created = plugins::createOutputFile(outputName, &m_file);
        if (created < 0)
            return created;
        m_container = container;
        return kOk;
    });
}

void SoundFileWriter::applyTags()
{
    auto put = [&](int which, const std::u16string& text) {
        const std::string utf8 = platform::toUtf8(text);
        // What a container cannot hold it refuses; the audio goes on.
        sf_set_string(m_sound, which, utf8.c_str());
    };
    for (const TagName& tag : kTagNames) {
        if (tag.number)
            continue;
        if (auto found = m_textTags.find(tag.name); found != m_textTags.end())
            put(tag.which, found->second);
    }
    if (!m_textTags.count(u"CreationDate"))
        if (auto year = m_numberTags.find(u"Year"); year != m_numberTags.end())
            put(SF_STR_DATE, platform::fromUtf8(std::to_string(year->second)));
    if (auto track = m_numberTags.find(u"TrackNumber"); track != m_numberTags.end())
        put(SF_STR_TRACKNUMBER, platform::fromUtf8(std::to_string(track->second)));
}

int32_t SoundFileWriter::startEncoding()
{
    if (m_sound || !m_file || !m_haveFormat)
        return kFail;
    if (m_finished)
        return kWriterFinished;
    const WAVEFORMATEX& f = m_format.Format;
    if (*m_container == Container::Opus && !opusTakesRate(f.nSamplesPerSec))
        return kWriterRateUnsupported;
    SF_INFO info{};
    info.samplerate = static_cast<int>(f.nSamplesPerSec);
    info.channels = f.nChannels;
    info.format = fileFormat(*m_container, m_layout);
    if (!sf_format_check(&info))
        return kWriterFormatUnsupported;
    m_io = SoundFileIo{m_file.get(), 0, kOk};
    m_file->Seek(0, kSeekStart);
    SF_VIRTUAL_IO io = SoundFileIo::callbacks();
    m_sound = sf_open_virtual(&io, SFM_WRITE, &info, &m_io);
    if (!m_sound)
        return m_io.lastError < 0 ? m_io.lastError : kWriterFormatUnsupported;
    if (*m_container == Container::Vorbis || *m_container == Container::Opus) {
        double quality = m_quality / 10.0;
        sf_command(m_sound, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    // Float beyond full scale is clipped, not wrapped, when it becomes integers.
    sf_command(m_sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    applyTags();
    m_frames = 0;
    return kOk;
}

int32_t SoundFileWriter::finishEncoding()
{
    if (!m_sound)
        return kOk;
    // Closing flushes the encoder and writes the header's sizes and lengths.
    const int result = sf_close(m_sound);
    m_sound = nullptr;
    m_finished = true;
    if (m_io.lastError < 0)
        return m_io.lastError;
    return result == 0 ? kOk : kFail;
}

int32_t SoundFileWriter::writeFrames(const uint8_t* bytes, uint32_t frames)
{
    const size_t samples = size_t{frames} * m_format.Format.nChannels;
    sf_count_t written = 0;
    if (m_layout.isFloat && m_layout.bits == 64) {
        written = sf_writef_double(m_sound, reinterpret_cast<const double*>(bytes), frames);
    } else if (m_layout.isFloat) {
        written = sf_writef_float(m_sound, reinterpret_cast<const float*>(bytes), frames);
    } else if (m_layout.bits == 16) {
        written = sf_writef_short(m_sound, reinterpret_cast<const short*>(bytes), frames);
    } else if (m_layout.bits == 32) {
        written = sf_writef_int(m_sound, reinterpret_cast<const int*>(bytes), frames);
    } else if (m_layout.bits == 24) {
        if (m_ints.size() < samples)
            m_ints.resize(samples);  // grows to the packet size once
        for (size_t i = 0; i < samples; ++i) {
            const uint32_t v = uint32_t{bytes[3 * i]} << 8 | uint32_t{bytes[3 * i + 1]} << 16 |
                               uint32_t{bytes[3 * i + 2]} << 24;
            m_ints[i] = static_cast<int32_t>(v);
        }
        written = sf_writef_int(m_sound, m_ints.data(), frames);
    } else {
        if (m_shorts.size() < samples)
            m_shorts.resize(samples);
        for (size_t i = 0; i < samples; ++i)
            m_shorts[i] = static_cast<int16_t>((bytes[i] - 128) * 256);
        written = sf_writef_short(m_sound, m_shorts.data(), frames);
    }
    if (written != frames) {
        if (m_io.lastError < 0)
            return m_io.lastError;
        return sf_error(m_sound) == SF_ERR_NO_ERROR ? win32Error(112) : kFail;
    }
    m_frames += frames;
    return kOk;
}

int32_t SoundFileWriter::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    return guarded([&]() -> int32_t {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return kFail;
        if (m_failure < 0)
            return m_failure;
        if (!m_sound) {
            if (m_finished)
                return m_failure = kWriterFinished;
            // A graph negotiated without this writer: the packets carry their format.
            if (!formatFrom(packet))
                return kFail;
            const int32_t started = startEncoding();
            if (started < 0)
                return m_failure = started;
        }
        LengthRecord length{kUnitFrames, 0};
        packet->GetLength(&length);
        if (length.value <= 0)
            return kOk;
        const int32_t result =
            writeFrames(static_cast<const uint8_t*>(packet->GetBuffer()), static_cast<uint32_t>(length.value));
        if (result < 0)
            m_failure = result;
        return result;
    });
}

int32_t SoundFileWriter::Play() noexcept
{
    return guarded([&]() -> int32_t {
        const MediaType* upstream = upstreamMediaType();
        {
            std::lock_guard lock(m_lock);
            if (!m_file)
                return kFail;
            if (m_failure < 0)
                return m_failure;
            if (m_finished)
                return m_failure = kWriterFinished;
            // The format is settled by the start that begins the encoding; the
            // negotiated one stays when upstream cannot say.
            if (!m_sound && m_state == kStateStopped)
                takeFormat(upstream);
            if (!m_sound && m_haveFormat) {
                const int32_t started = startEncoding();
                if (started < 0)
                    return m_failure = started;
            }
            m_state = kStatePlaying;
        }
        return inputPin()->SetState(self(), kStatePlaying);
    });
}

// Stopping the chain first ends its deliveries, so the encoder is finished
// after the last of them.
int32_t SoundFileWriter::halt()
{
    const int32_t upstream = inputPin()->SetState(self(), kStateStopped);
    std::lock_guard lock(m_lock);
    stoppedAs(kStateStopped);
    const int32_t finished = finishEncoding();
    if (finished < 0)
        return finished;
    return upstream < 0 ? upstream : kOk;
}

int32_t SoundFileWriter::Close() noexcept
{
    return guarded([&]() -> int32_t {
        int32_t result = halt();
        std::lock_guard lock(m_lock);
        if (m_file) {
            // A file that never got audio but knows its format is still a whole
            // (empty) file of that format.
            if (!m_finished && m_haveFormat && m_failure >= 0 && startEncoding() >= 0) {
                const int32_t finished = finishEncoding();
                if (result >= 0)
                    result = finished;
            }
            m_file->Close();
            m_file.reset();
        }
        m_state = kRendererStateClosed;
        return result;
    });
}

int32_t SoundFileWriter::SetAttribute(const char16_t* name, uint32_t type, const void* data, uint32_t) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !data)
            return kFail;
        const TagName* tag = tagName(name);
        if (!tag)
            return kFail;
        std::lock_guard lock(m_lock);
        if (m_sound || m_finished)
            return kFail;  // the tags are in the file already
        if (!tag->number) {
            if (type != kAttributeText)
                return kFail;
            m_textTags[std::u16string(tag->name)] = static_cast<const char16_t*>(data);
            return kOk;
        }
        if (type != kAttributeInt32)
            return kFail;
        int32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        if (tag->name == u"GenreCode") {
            auto functions = create<CTarnFunctions>(plugins::moduleSystem(), kClassFunctions, kClassFunctions);
            CTarnGenreManager* genres = functions ? functions->GetGenreManager() : nullptr;
            char16_t genre[128] = {};
            if (!genres || value < 0 || value >= kNoGenre)
                return kFail;
            genres->GetGenreName(value, genre, 128);
            if (!genre[0])
                return kFail;  // a code the genre table has no name for
            m_textTags[u"GenreName"] = genre;
            m_numberTags[u"GenreCode"] = value;
            return kOk;
        }
        const bool inRange = tag->name == u"Year" ? value >= 1 && value <= 9999 : value >= 1;
        if (!inRange)
            return kFail;
        m_numberTags[std::u16string(tag->name)] = value;
        return kOk;
    });
}

int32_t SoundFileWriter::GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !byteSize)
            return kFail;
        const TagName* tag = tagName(name);
        if (!tag)
            return kFail;
        std::lock_guard lock(m_lock);
        if (!tag->number) {
            const auto found = m_textTags.find(tag->name);
            if (found == m_textTags.end() || type != kAttributeText)
                return kFail;
            return plugins::putText(found->second, data, byteSize);
        }
        const auto found = m_numberTags.find(tag->name);
        if (found == m_numberTags.end() || type != kAttributeInt32 || !data || *byteSize < 4)
            return kFail;
        std::memcpy(data, &found->second, 4);
        return kOk;
    });
}

int32_t createSoundFileWriter(uint32_t first, uint32_t second, void** out)
{
    return plugins::makeStream<SoundFileWriter, CTarnStreamWriter>(kClassSoundFileWriter, first, second, out);
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    plugins::setModuleSystem(system);
    return plugins::registerClass(system, module, kClassSoundFileWriter, kCategoryWriter, 100,
                                  u"Tarnwave Sound File Writer", u"flac;ogg;opus;aif;aiff;caf;w64;rf64",
                                  createSoundFileWriter);
}
