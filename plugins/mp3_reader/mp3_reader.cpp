// The MPEG audio reader "TNMP3RD " on libmpg123 (see
// <krs/plugins/mp3_reader.h> for what it answers).
//
// The decoder never opens the file itself: it reads the audio through the
// library's file objects, the ID3 tag file reader for a plain file (which
// hides a leading ID3v2 tag and the trailing ID3v1 tag) or the WAVE file
// reader for MPEG audio in RIFF (which shows only the "data" chunk). So the
// tags and the audio bytes are split the way the library splits them, and
// the reader's tags are the library's tag objects.

#include "decoder/decoding_reader.h"
#include "id3v2_frames.h"

#include <krs/listinfo.h>
#include <krs/plugins/mp3_reader.h>

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::codec;

// The build gives this file 64-bit file offsets; a 32-bit off_t would cap
// the audio at 2 GiB (the seek callback could not name a position past it).
static_assert(sizeof(off_t) == 8, "the MP3 reader needs 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

constexpr uint32_t kFormRmp3 = fourCC("RMP3");
constexpr uint16_t kTagMpeg = 0x50;
constexpr uint16_t kTagMpegLayer3 = 0x55;
// The most of a leading ID3v2 tag read for its text frames; pictures behind
// them are not needed.
constexpr size_t kId3v2ReadLimit = 1 << 20;

// The audio bytes as the decoder sees them: a file object's data from 0 to
// its size, whatever lies around it in the file.
struct AudioBytes {
    CTarnFile* file = nullptr;
    int64_t size = 0;
    int64_t position = 0;
};

ssize_t readAudio(void* handle, void* buffer, size_t count)
{
    auto* bytes = static_cast<AudioBytes*>(handle);
    const int64_t left = std::max<int64_t>(0, bytes->size - bytes->position);
    const auto wanted = static_cast<uint32_t>(std::min<int64_t>({left, static_cast<int64_t>(count), INT32_MAX}));
    if (wanted == 0)
        return 0;
    try {
        const uint32_t got = bytes->file->Read(buffer, wanted);
        bytes->position += got;
        return static_cast<ssize_t>(got);
    } catch (...) {
        return -1;
    }
}

off_t seekAudio(void* handle, off_t offset, int whence)
{
    auto* bytes = static_cast<AudioBytes*>(handle);
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += bytes->position;
    else if (whence == SEEK_END)
        target += bytes->size;
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0 || target > bytes->size || target > std::numeric_limits<off_t>::max())
        return -1;
    try {
        bytes->file->Seek(target, kSeekStart);
    } catch (...) {
        return -1;
    }
    bytes->position = target;
    return static_cast<off_t>(target);
}

class Mp3Reader final : public DecodingReader {
public:
    Mp3Reader() : DecodingReader(kClassMp3Reader) {}

private:
    ~Mp3Reader() override { closeReader(); }

    int32_t openSource(const char16_t* fileName, SourceFacts* facts) override;
    void closeSource() override;
    int64_t decode(void* buffer, uint32_t frames, SampleFormat format) override;
    bool seekSource(int64_t frame) override;
    int32_t getSourceAttribute(std::u16string_view name, uint32_t type, void* data,
                               uint32_t* byteSize) override;
    int32_t setSourceAttribute(std::u16string_view name, uint32_t type, const void* data,
                               uint32_t byteSize) override
    {
        if (!m_tags)
            return kFail;
        const std::u16string key(name);
        return m_tags->SetAttribute(key.c_str(), type, data, byteSize);
    }

    int32_t openRiff(const char16_t* fileName, bool* isRiff);
    int32_t openPlain(const char16_t* fileName);
    int32_t getId3v2(std::u16string_view name, uint32_t type, void* data, uint32_t* byteSize);
    CTarnGenreManager* genres();

    Ref<CTarnFile> m_audio;        // the ID3 tag file reader or the WAVE file reader
    Ref<CTarnAttribute> m_tags;    // its tag answers, where edits go
    Ref<CTarnAttribute> m_list;    // the INFO list of a RIFF file
    Ref<CTarnAttribute> m_id3;     // the ID3v1 tag
    bool m_inRiff = false;
    Id3v2Text m_id3v2;
    AudioBytes m_bytes;
    mpg123_handle* m_decoder = nullptr;
    mpg123_frameinfo m_info{};
    int64_t m_frames = 0;
    uint32_t m_rate = 0;
    int m_channels = 0;
    std::vector<float> m_scratch;  // decoded floats on their way to 16 bits
};

// The INFO list of a RIFF form wherever it lies in the form: the WAVE file
// reader looks only after the audio, and fills its own list from the ID3
// tag even when the tag is empty.
Ref<CTarnAttribute> readInfoList(CTarnRiffFile* riff, uint32_t form)
{
    Ref<CTarnAttribute> answer;
    try {
        riff->Open(kOpenRead);
    } catch (...) {
        return answer;
    }
    try {
        answer = plugins::readInfoList(riff, form);
    } catch (...) {
    }
    riff->Close();
    return answer;
}

// A RIFF form that carries MPEG audio; *isRiff tells whether the file was
// RIFF at all (a RIFF file of other audio is not this reader's).
int32_t Mp3Reader::openRiff(const char16_t* fileName, bool* isRiff)
{
    *isRiff = false;
    auto riff = create<CTarnRiffFile>(system(), kClassRiffFile, kClassRiffFile);
    auto wave = create<CTarnWaveFileReader>(system(), kClassWaveFileReader, kClassWaveFileReader);
    if (!riff || !wave)
        return kFail;
    riff->SetFileName(fileName);
    if (wave->ParseFile(riff.get()) < 0)
        return kOk;
    *isRiff = true;
    const WAVEFORMATEX* format = wave->GetFormat();
    const bool mpeg = wave->GetFormType() == kFormRmp3 ||
                      (format && (format->wFormatTag == kTagMpeg || format->wFormatTag == kTagMpegLayer3));
    if (!mpeg)
        return kFail;
    m_tags = query<CTarnAttribute>(wave.get(), kIidAttribute);
    m_list = readInfoList(riff.get(), wave->GetFormType());
    m_id3 = query<CTarnAttribute>(wave.get(), kClassId3Tag);
    m_audio = std::move(wave);
    m_inRiff = true;
    return kOk;
}

int32_t Mp3Reader::openPlain(const char16_t* fileName)
{
    auto raw = create<CTarnFile>(system(), kClassRawFile, kIidFile);
    auto id3 = create<CTarnID3TAGFileReader>(system(), kClassId3FileReader, kClassId3FileReader);
    if (!raw || !id3)
        return kFail;
    raw->SetFileName(fileName);
    raw->Open(kOpenRead);
    uint8_t header[10];
    if (raw->Read(header, sizeof header) == sizeof header) {
        const size_t whole = id3v2TagSize(header, sizeof header);
        const auto fileSize = static_cast<uint64_t>(std::max<int64_t>(0, raw->GetSize()));
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>({whole, fileSize, kId3v2ReadLimit}));
        if (wanted > sizeof header) {
            std::vector<uint8_t> tag(wanted);
            std::memcpy(tag.data(), header, sizeof header);
            const uint32_t got = raw->Read(tag.data() + sizeof header, static_cast<uint32_t>(wanted - sizeof header));
            m_id3v2 = parseId3v2(tag.data(), sizeof header + got);
        }
    }
    raw->Close();
    id3->ParseFile(raw.get());
    m_tags = query<CTarnAttribute>(id3.get(), kIidAttribute);
    m_id3 = query<CTarnAttribute>(id3.get(), kClassId3Tag);
    m_audio = std::move(id3);
    return kOk;
}

int32_t Mp3Reader::openSource(const char16_t* fileName, SourceFacts* facts)
{
    bool isRiff = false;
    int32_t result = openRiff(fileName, &isRiff);
    if (result >= 0 && !isRiff)
        result = openPlain(fileName);
    if (result < 0 || !m_audio) {
        closeSource();
        return result < 0 ? result : kFail;
    }
    // The whole file's size, for "FileSize": a fresh look, as the file
    // objects keep only the audio's.
    {
        auto whole = create<CTarnFile>(system(), kClassRawFile, kIidFile);
        if (whole) {
            whole->SetFileName(fileName);
            try {
                whole->Open(kOpenRead);
                facts->fileSize = static_cast<uint64_t>(std::max<int64_t>(0, whole->GetSize()));
                whole->Close();
            } catch (...) {
            }
        }
    }
    m_audio->Open(kOpenRead);
    m_bytes = AudioBytes{m_audio.get(), std::max<int64_t>(0, m_audio->GetSize()), 0};

    int error = MPG123_OK;
    m_decoder = mpg123_new(nullptr, &error);
    if (!m_decoder) {
        closeSource();
        return kOutOfMemory;
    }
    // Every rate the decoder knows, mono or stereo, always as float: one
    // decode path, and 16 bits are made here with the rounding the field's
    // decoders use.
    mpg123_param(m_decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    // After a seek the decoder primes itself with frames before the target.
    // The bit reservoir reaches back up to 511 bytes, which at the lowest
    // MPEG-2 rates is some 21 frames of 24 bytes; with fewer, the audio
    // after a seek is not the audio of a straight read.
    mpg123_param(m_decoder, MPG123_PREFRAMES, 24, 0);
    mpg123_format_none(m_decoder);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(m_decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    long rate = 0;
    int encoding = 0;
    if (mpg123_replace_reader_handle(m_decoder, readAudio, seekAudio, nullptr) != MPG123_OK ||
        mpg123_open_handle(m_decoder, &m_bytes) != MPG123_OK ||
        // The whole stream is walked once, so the length is exact and a
        // seek finds its frame by the index.
        mpg123_scan(m_decoder) != MPG123_OK ||
        mpg123_getformat(m_decoder, &rate, &m_channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || m_channels < 1 || m_channels > 2 ||
        mpg123_info(m_decoder, &m_info) != MPG123_OK) {
        closeSource();
        return kFail;
    }
    const off_t length = mpg123_length(m_decoder);
    if (length <= 0) {
        closeSource();
        return kFail;
    }
    m_rate = static_cast<uint32_t>(rate);
    m_frames = length;
    facts->rate = m_rate;
    facts->channels = static_cast<uint16_t>(m_channels);
    facts->frames = m_frames;
    facts->outputs = {kPcm16, kFloat32};
    return kOk;
}

void Mp3Reader::closeSource()
{
    if (m_decoder) {
        mpg123_close(m_decoder);
        mpg123_delete(m_decoder);
        m_decoder = nullptr;
    }
    if (m_audio) {
        // Closed before it goes, so that tag edits reach the file.
        try {
            if (m_audio->IsOpen())
                m_audio->Close();
        } catch (...) {
        }
    }
    m_tags.reset();
    m_list.reset();
    m_id3.reset();
    m_audio.reset();
    m_id3v2 = {};
    m_bytes = {};
    m_inRiff = false;
    m_frames = 0;
}

int64_t Mp3Reader::decode(void* buffer, uint32_t frames, SampleFormat format)
{
    const size_t samples = size_t{frames} * static_cast<size_t>(m_channels);
    float* out = static_cast<float*>(buffer);
    if (!format.isFloat) {
        if (m_scratch.size() < samples)
            m_scratch.resize(samples);  // once: every packet asks for the same
        out = m_scratch.data();
    }
    size_t filled = 0;  // bytes
    const size_t wanted = samples * sizeof(float);
    while (filled < wanted) {
        size_t done = 0;
        const int result = mpg123_read(m_decoder, reinterpret_cast<unsigned char*>(out) + filled,
                                       wanted - filled, &done);
        filled += done;
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(m_decoder, &rate, &channels, &encoding);
            if (rate != static_cast<long>(m_rate) || channels != m_channels)
                return kFail;  // a stream that changes its shape midway is not one stream
            continue;
        }
        if (result != MPG123_OK)
            return filled ? static_cast<int64_t>(filled / sizeof(float) / m_channels) : kFail;
        if (done == 0)
            break;
    }
    const size_t got = filled / sizeof(float) / static_cast<size_t>(m_channels);
    if (!format.isFloat)
        floatToPcm16(out, static_cast<int16_t*>(buffer), got * static_cast<size_t>(m_channels));
    return static_cast<int64_t>(got);
}

bool Mp3Reader::seekSource(int64_t frame)
{
    if (!m_decoder || frame > std::numeric_limits<off_t>::max())
        return false;
    return mpg123_seek(m_decoder, static_cast<off_t>(frame), SEEK_SET) == static_cast<off_t>(frame);
}

CTarnGenreManager* Mp3Reader::genres()
{
    auto functions = create<CTarnFunctions>(system(), kClassFunctions, kClassFunctions);
    return functions ? functions->GetGenreManager() : nullptr;
}

// An ID3v2 genre is a name, a number, or "(number)" with or without a name
// after it.
struct Genre {
    int32_t code = kNoGenre;
    std::u16string name;
};
Genre genreOf(const std::u16string& text, CTarnGenreManager* genres)
{
    Genre genre;
    std::u16string digits;
    size_t at = text.size() > 1 && text[0] == u'(' ? 1 : 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && digits.size() < 3)
        digits.push_back(text[at++]);
    const bool reference = !digits.empty() && (text[0] == u'(' ? at < text.size() && text[at] == u')'
                                                               : at == text.size());
    if (reference) {
        const size_t rest = text[0] == u'(' ? at + 1 : at;
        genre.code = std::stoi(std::string(digits.begin(), digits.end()));
        if (rest < text.size()) {
            genre.name = text.substr(rest);
        } else if (genres) {
            char16_t name[128] = {};
            genres->GetGenreName(genre.code, name, 128);
            genre.name = name;
        }
        return genre;
    }
    genre.name = text;
    if (genres)
        genre.code = genres->FindGenreCode(text.c_str());
    return genre;
}

int32_t Mp3Reader::getId3v2(std::u16string_view name, uint32_t type, void* data, uint32_t* byteSize)
{
    const Id3v2Text& v2 = m_id3v2;
    auto text = [&](const std::optional<std::u16string>& value) {
        return value && type == kAttributeText ? putText(*value, data, byteSize) : kFail;
    };
    auto number = [&](const std::optional<int32_t>& value) {
        return value && type == kAttributeInt32 ? putNumber(*value, type, data, byteSize) : kFail;
    };
    if (name == u"TitleName")
        return text(v2.title);
    if (name == u"ArtistName")
        return text(v2.artist);
    if (name == u"AlbumName")
        return text(v2.album);
    if (name == u"Comment")
        return text(v2.comment);
    if (name == u"Year")
        return number(v2.year);
    if (name == u"TrackNumber")
        return number(v2.track);
    if ((name == u"GenreName" || name == u"GenreCode") && v2.genre) {
        const Genre genre = genreOf(*v2.genre, genres());
        if (name == u"GenreName")
            return text(genre.name);
        return number(genre.code);
    }
    return kFail;
}

int32_t Mp3Reader::getSourceAttribute(std::u16string_view name, uint32_t type, void* data,
                                      uint32_t* byteSize)
{
    const bool isText = type == kAttributeText;
    if (name == u"FormatType")
        return isText ? putText(m_inRiff ? u"RIFF MPEG" : u"MPEG", data, byteSize) : kFail;
    if (name == u"FormatName") {
        if (!isText)
            return kFail;
        static constexpr std::u16string_view kVersions[] = {u"MPEG-1", u"MPEG-2", u"MPEG-2.5"};
        static constexpr std::u16string_view kLayers[] = {u"", u" Layer I", u" Layer II", u" Layer III"};
        const auto version = std::min<size_t>(static_cast<size_t>(m_info.version), 2);
        const auto layer = std::min<size_t>(static_cast<size_t>(std::max(m_info.layer, 0)), 3);
        return putText(std::u16string(kVersions[version]) + std::u16string(kLayers[layer]), data, byteSize);
    }
    const struct {
        std::u16string_view name;
        int64_t value;
    } facts[] = {
        {u"MpegVersion", m_info.version == MPG123_1_0 ? 10 : m_info.version == MPG123_2_0 ? 20 : 25},
        {u"MpegLayer", m_info.layer},
        {u"TypeVBR", m_info.vbr == MPG123_VBR ? kMpegVariableBitrate
                     : m_info.vbr == MPG123_ABR ? kMpegAverageBitrate
                                                : kMpegConstantBitrate},
        {u"MpegChannelMode", static_cast<int64_t>(m_info.mode)},
        {u"Protection", (m_info.flags & MPG123_CRC) ? 1 : 0},
        {u"Copyright", (m_info.flags & MPG123_COPYRIGHT) ? 1 : 0},
        {u"MpegPrivate", (m_info.flags & MPG123_PRIVATE) ? 1 : 0},
        {u"MpegOriginal", (m_info.flags & MPG123_ORIGINAL) ? 1 : 0},
        {u"Bitrate", m_info.vbr == MPG123_CBR || m_frames == 0 || m_rate == 0
                         ? m_info.bitrate
                         : (m_bytes.size * 8 * int64_t{m_rate} / m_frames + 500) / 1000},
    };
    for (const auto& fact : facts)
        if (fact.name == name)
            return putNumber(fact.value, type, data, byteSize);
    if (getId3v2(name, type, data, byteSize) >= 0)
        return kOk;
    const std::u16string key(name);
    if (m_list && m_list->GetAttribute(key.c_str(), type, data, byteSize) >= 0)
        return kOk;
    if (!m_id3)
        return kFail;
    // A tag object answers every name even when the file had no tag; its
    // empty texts would hide the file name that source information shows
    // for a file without a title.
    int32_t read = 0;
    uint32_t size = sizeof read;
    if (m_id3->GetAttribute(u"InfoReaded", kAttributeInt32, &read, &size) < 0 || read == 0)
        return kFail;
    return m_id3->GetAttribute(key.c_str(), type, data, byteSize);
}

int32_t createMp3Reader(uint32_t first, uint32_t second, void** out)
{
    return plugins::makeStream<Mp3Reader, CTarnStreamReader>(kClassMp3Reader, first, second, out);
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    plugins::setModuleSystem(system);
    return plugins::registerClass(system, module, kClassMp3Reader, kCategoryReader, 100,
                                  u"Tarnwave MPEG Audio Reader", u"mp3;mp2;mpa", createMp3Reader);
}
