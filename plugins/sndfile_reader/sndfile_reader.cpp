// The reader "TNSFRD  " on libsndfile: FLAC, Ogg Vorbis and Opus, AIFF,
// CAF, Wave64, RF64, AU, and the WAVE files the WAVE reader does not take.
//
// A ".wav" file reaches this reader and the WAVE reader in whatever order
// the modules were loaded or cached. So that the answer does not depend on
// that order, this reader refuses a WAVE file of plain integer or float PCM
// (the WAVE reader's) and opens only what the WAVE reader refuses: RF64,
// A-law, µ-law, ADPCM and the like. MPEG audio is the MP3 reader's.
//
// Audio is offered in the file's own width first (integer PCM as stored,
// 32-bit float for float files, 16 bits for compressed codecs) and as float
// second. The file is read through the library's raw file object.

#include "decoder/decoding_reader.h"
#include "sndfile_io.h"

#include <krs/plugins/sound_file_reader.h>

#include <sndfile.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::codec;

namespace {

constexpr Id8 kClassSndfileReader = kClassSoundFileReader;
constexpr SampleFormat kPcm8{8, false};
constexpr SampleFormat kPcm24{24, false};
constexpr SampleFormat kPcm32{32, false};

std::u16string extensionOf(const char16_t* name)
{
    std::u16string_view text(name);
    const size_t slash = text.find_last_of(u"/\\");
    const size_t dot = text.rfind(u'.');
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
        return {};
    std::u16string ext(text.substr(dot + 1));
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return ext;
}

bool isPlainPcm(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return true;
    default: return false;
    }
}

std::vector<SampleFormat> outputsFor(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: return {kPcm8, kFloat32};
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return {kPcm16, kFloat32};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24: return {kPcm24, kFloat32};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return {kPcm32, kFloat32};
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return {kFloat32, kPcm16};
    default: return {kPcm16, kFloat32};
    }
}

// Whether integers come straight from the file's own samples; compressed
// and float sources are decoded to float and rounded here.
bool integersAreExact(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: return true;
    default: return false;
    }
}

std::u16string_view containerName(int major)
{
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return u"WAVE";
    case SF_FORMAT_RF64: return u"RF64";
    case SF_FORMAT_W64: return u"W64";
    case SF_FORMAT_AIFF: return u"AIFF";
    case SF_FORMAT_AU: return u"AU";
    case SF_FORMAT_CAF: return u"CAF";
    case SF_FORMAT_FLAC: return u"FLAC";
    case SF_FORMAT_OGG: return u"Ogg";
    default: return u"Audio";
    }
}

class SndfileReader final : public DecodingReader {
public:
    SndfileReader() : DecodingReader(kClassSndfileReader) {}

private:
    ~SndfileReader() override { closeReader(); }

    int32_t openSource(const char16_t* fileName, SourceFacts* facts) override;
    void closeSource() override;
    int64_t decode(void* buffer, uint32_t frames, SampleFormat format) override;
    bool seekSource(int64_t frame) override
    {
        return m_sound && sf_seek(m_sound, frame, SEEK_SET) == frame;
    }
    int32_t getSourceAttribute(std::u16string_view name, uint32_t type, void* data,
                               uint32_t* byteSize) override;

    bool audioBegins();
    template <class Sample, class ReadFn>
    int64_t readAll(Sample* out, uint32_t frames, ReadFn read);
    std::optional<std::u16string> tag(int which) const;

    Ref<CTarnFile> m_file;
    SoundFileIo m_virtual;
    SNDFILE* m_sound = nullptr;
    SF_INFO m_info{};
    std::vector<float> m_floats;     // on their way to 16 bits
    std::vector<int32_t> m_ints;     // on their way to 24 bits
    std::vector<int16_t> m_shorts;   // on their way to 8 bits
};

int32_t SndfileReader::openSource(const char16_t* fileName, SourceFacts* facts)
{
    auto file = create<CTarnFile>(system(), kClassRawFile, kIidFile);
    if (!file)
        return kFail;
    file->SetFileName(fileName);
    file->Open(kOpenRead);
    m_file = std::move(file);
    m_virtual = SoundFileIo{m_file.get(), std::max<int64_t>(0, m_file->GetSize())};
    SF_VIRTUAL_IO io = SoundFileIo::callbacks();
    m_info = {};
    m_sound = sf_open_virtual(&io, SFM_READ, &m_info, &m_virtual);
    if (!m_sound) {
        closeSource();
        return kFail;
    }
    const int major = m_info.format & SF_FORMAT_TYPEMASK;
    const int subtype = m_info.format & SF_FORMAT_SUBMASK;
    const bool plainWave = (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && isPlainPcm(subtype);
    const bool mpeg = major == SF_FORMAT_MPEG || subtype == SF_FORMAT_MPEG_LAYER_I ||
                      subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
    if (mpeg || (plainWave && extensionOf(fileName) == u"wav") || m_info.frames < 0 || m_info.samplerate <= 0 ||
        m_info.channels <= 0) {
        closeSource();
        return kFail;
    }
    if (m_info.frames == 0 || !audioBegins()) {
        closeSource();
        return kFail;  // nothing of the audio the header promises is there
    }
    facts->rate = static_cast<uint32_t>(m_info.samplerate);
    facts->channels = static_cast<uint16_t>(std::min(m_info.channels, 0xFFFF));
    facts->frames = m_info.frames;
    facts->fileSize = static_cast<uint64_t>(m_virtual.size);
    facts->outputs = outputsFor(subtype);
    // Integers are read only from integer files (float and compressed ones
    // are read as float and rounded here), so libsndfile's float-to-integer
    // scaling is never asked for: it reads the whole file to find its peak.
    return kOk;
}

// Whether the audio the header promises begins at all: a file cut short
// after its header would otherwise open with a length and deliver nothing.
// (Only the first frame is tried: a seek to the last one costs a decoder of
// the whole file in some formats.)
bool SndfileReader::audioBegins()
{
    std::vector<float> probe(static_cast<size_t>(m_info.channels));
    return sf_readf_float(m_sound, probe.data(), 1) == 1 && sf_seek(m_sound, 0, SEEK_SET) == 0;
}

void SndfileReader::closeSource()
{
    if (m_sound)
        sf_close(m_sound);
    m_sound = nullptr;
    if (m_file) {
        m_file->Close();
        m_file.reset();
    }
    m_virtual = {};
}

template <class Sample, class ReadFn>
int64_t SndfileReader::readAll(Sample* out, uint32_t frames, ReadFn read)
{
    // libsndfile may give less than asked before the end (a codec page at a
    // time); the delivery wants whole packets until the last.
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t got = read(m_sound, out + done * m_info.channels, frames - done);
        if (got <= 0)
            break;
        done += got;
    }
    if (done == 0 && sf_error(m_sound) != SF_ERR_NO_ERROR)
        return kFail;
    return done;
}

int64_t SndfileReader::decode(void* buffer, uint32_t frames, SampleFormat format)
{
    const size_t samples = size_t{frames} * static_cast<size_t>(m_info.channels);
    const int subtype = m_info.format & SF_FORMAT_SUBMASK;
    if (format.isFloat)
        return readAll(static_cast<float*>(buffer), frames, sf_readf_float);
    switch (format.bits) {
    case 8: {
        if (m_shorts.size() < samples)
            m_shorts.resize(samples);  // once: every packet asks for the same
        const int64_t got = readAll(m_shorts.data(), frames, sf_readf_short);
        if (got > 0)
            int16ToPcm8(m_shorts.data(), static_cast<uint8_t*>(buffer), static_cast<size_t>(got) * m_info.channels);
        return got;
    }
    case 16: {
        if (integersAreExact(subtype))
            return readAll(static_cast<short*>(buffer), frames, sf_readf_short);
        if (m_floats.size() < samples)
            m_floats.resize(samples);
        const int64_t got = readAll(m_floats.data(), frames, sf_readf_float);
        if (got > 0)
            floatToPcm16(m_floats.data(), static_cast<int16_t*>(buffer), static_cast<size_t>(got) * m_info.channels);
        return got;
    }
    case 24: {
        if (m_ints.size() < samples)
            m_ints.resize(samples);
        const int64_t got = readAll(m_ints.data(), frames, sf_readf_int);
        if (got > 0)
            int32ToPcm24(m_ints.data(), static_cast<uint8_t*>(buffer), static_cast<size_t>(got) * m_info.channels);
        return got;
    }
    case 32: return readAll(static_cast<int*>(buffer), frames, sf_readf_int);
    default: return kFail;
    }
}

std::optional<std::u16string> SndfileReader::tag(int which) const
{
    const char* text = m_sound ? sf_get_string(m_sound, which) : nullptr;
    if (!text)
        return std::nullopt;
    return textFromUtf8(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// The leading decimal digits of a text ("2004-06-30", "3/12").
std::optional<int64_t> leadingNumber(const std::optional<std::u16string>& text)
{
    if (!text)
        return std::nullopt;
    int64_t value = 0;
    size_t digits = 0;
    for (char16_t c : *text) {
        if (c < u'0' || c > u'9' || digits == 9)
            break;
        value = value * 10 + (c - u'0');
        ++digits;
    }
    return digits ? std::optional<int64_t>(value) : std::nullopt;
}

int32_t SndfileReader::getSourceAttribute(std::u16string_view name, uint32_t type, void* data,
                                          uint32_t* byteSize)
{
    const bool isText = type == kAttributeText;
    const int major = m_info.format & SF_FORMAT_TYPEMASK;
    if (name == u"FormatType")
        return isText ? putText(containerName(major), data, byteSize) : kFail;
    if (name == u"FormatName") {
        if (!isText)
            return kFail;
        SF_FORMAT_INFO info{};
        info.format = m_info.format & SF_FORMAT_SUBMASK;
        if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
            return kFail;
        return putText(textFromUtf8(reinterpret_cast<const uint8_t*>(info.name), std::strlen(info.name)),
                       data, byteSize);
    }
    if (name == u"Bitrate") {
        if (m_info.frames <= 0)
            return kFail;
        const int64_t kbits = (static_cast<int64_t>(m_virtual.size) * 8 * m_info.samplerate / m_info.frames + 500) / 1000;
        return putNumber(kbits, type, data, byteSize);
    }
    const struct {
        std::u16string_view name;
        int which;
    } texts[] = {{u"TitleName", SF_STR_TITLE},     {u"ArtistName", SF_STR_ARTIST},
                 {u"AlbumName", SF_STR_ALBUM},     {u"Comment", SF_STR_COMMENT},
                 {u"GenreName", SF_STR_GENRE},     {u"CreationDate", SF_STR_DATE},
                 {u"TagCopyright", SF_STR_COPYRIGHT}, {u"Software", SF_STR_SOFTWARE}};
    for (const auto& t : texts) {
        if (t.name != name)
            continue;
        const auto value = tag(t.which);
        return value && isText ? putText(*value, data, byteSize) : kFail;
    }
    if (name == u"Year" || name == u"TrackNumber") {
        const auto value = leadingNumber(tag(name == u"Year" ? SF_STR_DATE : SF_STR_TRACKNUMBER));
        return value && type == kAttributeInt32 ? putNumber(*value, type, data, byteSize) : kFail;
    }
    if (name == u"GenreCode" && type == kAttributeInt32) {
        const auto genre = tag(SF_STR_GENRE);
        auto functions = create<CTarnFunctions>(system(), kClassFunctions, kClassFunctions);
        CTarnGenreManager* genres = functions ? functions->GetGenreManager() : nullptr;
        if (!genre || !genres)
            return kFail;
        return putNumber(genres->FindGenreCode(genre->c_str()), type, data, byteSize);
    }
    return kFail;
}

int32_t createSndfileReader(uint32_t first, uint32_t second, void** out)
{
    return plugins::makeStream<SndfileReader, CTarnStreamReader>(kClassSndfileReader, first, second, out);
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    plugins::setModuleSystem(system);
    return plugins::registerClass(system, module, kClassSndfileReader, kCategoryReader, 100,
                                  u"Tarnwave Sound File Reader",
                                  u"flac;ogg;oga;opus;aif;aiff;aifc;caf;w64;rf64;au;snd;wav",
                                  createSndfileReader);
}
