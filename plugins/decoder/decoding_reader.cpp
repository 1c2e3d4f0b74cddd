#include "decoding_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <krs/guard.h>

namespace krs::codec {

namespace {

constexpr KrsGuid kSubFormatPcm{0x00000001, 0x0000, 0x0010,
                                {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr KrsGuid kSubFormatFloat{0x00000003, 0x0000, 0x0010,
                                  {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Plain records for mono and stereo, the extensible one (with the mask)
// above two channels, as WAVE files carry them.
WAVEFORMATEXTENSIBLE formatRecord(const SourceFacts& facts, SampleFormat sample, uint32_t* size)
{
    WAVEFORMATEXTENSIBLE record{};
    WAVEFORMATEX& f = record.Format;
    f.nChannels = facts.channels;
    f.nSamplesPerSec = facts.rate;
    f.wBitsPerSample = sample.bits;
    f.nBlockAlign = static_cast<uint16_t>(facts.channels * (sample.bits / 8));
    f.nAvgBytesPerSec = facts.rate * f.nBlockAlign;
    if (facts.channels <= 2 && facts.channelMask == 0) {
        f.wFormatTag = sample.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
        *size = sizeof(WAVEFORMATEX);
        return record;
    }
    f.wFormatTag = kWaveFormatExtensible;
    f.cbSize = 22;
    record.wValidBitsPerSample = sample.bits;
    record.dwChannelMask = facts.channelMask;
    record.SubFormat = sample.isFloat ? kSubFormatFloat : kSubFormatPcm;
    *size = sizeof(WAVEFORMATEXTENSIBLE);
    return record;
}

bool isCommonFormatName(std::u16string_view name)
{
    static constexpr std::u16string_view kNames[] = {u"FileName",     u"Samplerate", u"Channels",
                                                     u"BitPerSample", u"Duration",   u"FileSize"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

int32_t putNumber(int64_t value, uint32_t type, void* data, uint32_t* byteSize)
{
    if (!data || !byteSize)
        return kFail;
    if (type == kAttributeInt32 && *byteSize >= 4) {
        const auto v = static_cast<int32_t>(
            std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        std::memcpy(data, &v, 4);
        return kOk;
    }
    if (type == kAttributeInt64 && *byteSize >= 8) {
        std::memcpy(data, &value, 8);
        return kOk;
    }
    return kFail;
}

std::u16string textFromUtf8(const uint8_t* p, size_t size)
{
    std::u16string out;
    size_t i = 0;
    while (i < size) {
        const uint8_t b = p[i];
        const int extra = b >= 0xF8 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        uint32_t point = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0Fu : extra == 1 ? b & 0x1Fu : b;
        bool good = extra > 0 && i + static_cast<size_t>(extra) < size;
        for (int k = 1; good && k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                good = false;
            else
                point = point << 6 | (p[i + k] & 0x3Fu);
        }
        // Overlong forms and surrogates are not well-formed either.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        good = good && point >= kLeast[extra] && point <= 0x10FFFF && !(point >= 0xD800 && point < 0xE000);
        if (!good) {
            out.push_back(b);
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

void floatToPcm16(const float* in, int16_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float scaled = in[i] * 32768.0f;
        // NaN compares false both ways and ends as silence.
        if (scaled >= 32767.0f)
            out[i] = 32767;
        else if (scaled <= -32768.0f)
            out[i] = -32768;
        else if (scaled == scaled)
            out[i] = static_cast<int16_t>(std::lrintf(scaled));
        else
            out[i] = 0;
    }
}

void int32ToPcm24(const int32_t* in, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint32_t>(in[i]) >> 8;
        out[3 * i] = static_cast<uint8_t>(v);
        out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
}

void int16ToPcm8(const int16_t* in, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((in[i] >> 8) + 128);
}

DecodingReader::DecodingReader(Id8 classId) : ReaderStream(classId)
{
    if (m_base)
        m_base->SetCallback(this);
}

DecodingReader::~DecodingReader() = default;

int32_t DecodingReader::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id == kIidStream || id == kIidReader || id == kIidBase || id.value() == GetClassId())
        *out = static_cast<CTarnStreamReader*>(this);
    else if (id == kIidAttribute)
        *out = static_cast<CTarnAttribute*>(this);
    else
        return kNoInterface;
    AddRef();
    return kOk;
}

void DecodingReader::closeReader()
{
    stopDelivery();
    std::lock_guard lock(m_fileLock);
    if (m_base)
        m_base->SetOfferedMediaType(nullptr);
    if (m_open)
        closeSource();
    m_open = false;
    m_packet.reset();
    m_types.clear();
    m_formats.clear();
    m_outputs.clear();
    m_facts = {};
    m_chosen = 0;
    m_position = 0;
}

bool DecodingReader::prepareTypes()
{
    m_outputs = m_facts.outputs;
    if (m_outputs.empty() || m_outputs.size() > 3)
        return false;
    m_formats.clear();
    m_types.clear();
    m_formats.reserve(m_outputs.size());
    for (const SampleFormat& sample : m_outputs) {
        uint32_t size = 0;
        m_formats.push_back(formatRecord(m_facts, sample, &size));
        m_types.push_back(MediaType{1, 1, 1, 0, size, nullptr});
    }
    // The records stay where they are from here on: the types point at them.
    for (size_t i = 0; i < m_types.size(); ++i)
        m_types[i].format = &m_formats[i].Format;
    m_chosen = 0;
    // About a tenth of a second per packet, as the WAVE reader delivers.
    m_packetFrames = std::max<uint32_t>(256, m_facts.rate / 10);
    auto packet = create<CTarnPacket2>(system(), Id8("TNPACA  "), kIidPacket2);
    const LengthRecord capacity{kUnitFrames, m_packetFrames};
    if (!packet || packet->Allocate(&m_types[0], &capacity) < 0)
        return false;
    m_packet = std::move(packet);
    return true;
}

int32_t DecodingReader::OpenName(const char16_t* fileName) noexcept
{
    return guarded([&]() -> int32_t {
        closeReader();
        if (!fileName || !*fileName)
            return kFail;
        std::lock_guard lock(m_fileLock);
        SourceFacts facts;
        int32_t result = kFail;
        try {
            result = openSource(fileName, &facts);
        } catch (...) {
            const int32_t code = currentExceptionCode();
            result = code < 0 ? code : kFail;
            closeSource();
        }
        if (result < 0)
            return result;
        // Whatever a codec reports is checked before the records are built on it.
        if (facts.rate == 0 || facts.rate > 1'000'000 || facts.channels == 0 || facts.channels > 16 ||
            facts.frames < 0) {
            closeSource();
            return kFail;
        }
        m_facts = std::move(facts);
        if (!prepareTypes()) {
            closeSource();
            m_facts = {};
            return kPacketStorageFailed;
        }
        m_fileName = fileName;
        m_position = 0;
        m_open = true;
        m_base->SetOfferedMediaType(&m_types[0]);
        return kOk;
    });
}

int32_t DecodingReader::TranslateMediaTypes(const MediaType*, int32_t, const MediaType** outTypes,
                                            int32_t* outCount) noexcept
{
    if (!m_open)
        return kOk;  // the outputs keep the (empty) offer they came with
    *outTypes = m_types.data();
    *outCount = static_cast<int32_t>(m_types.size());
    return kOk;
}

void DecodingReader::EndNegotiation(int32_t chosen) noexcept
{
    std::lock_guard lock(m_fileLock);
    if (!m_open || chosen < 0 || static_cast<size_t>(chosen) >= m_types.size() ||
        static_cast<size_t>(chosen) == m_chosen)
        return;
    const LengthRecord capacity{kUnitFrames, m_packetFrames};
    if (m_packet->Allocate(&m_types[static_cast<size_t>(chosen)], &capacity) < 0) {
        // Keep a packet of the format already offered, which still fits.
        m_packet->Allocate(&m_types[m_chosen], &capacity);
        return;
    }
    m_chosen = static_cast<size_t>(chosen);
    m_base->SetOfferedMediaType(&m_types[m_chosen]);
}

const MediaType* DecodingReader::GetMediaType(CTarnPin* pin) noexcept
{
    return m_open ? &m_types[m_chosen] : PluginStream::GetMediaType(pin);
}

int32_t DecodingReader::GetDuration(CTarnPin*, LengthRecord* duration) noexcept
{
    if (!m_open || !plugins::framesToRecord(m_formats[m_chosen].Format, m_facts.frames, duration))
        return kFail;
    return kOk;
}

int32_t DecodingReader::GetPosition(CTarnPin*, LengthRecord* position) noexcept
{
    std::lock_guard lock(m_fileLock);
    if (!m_open || !plugins::framesToRecord(m_formats[m_chosen].Format, m_position, position))
        return kFail;
    return kOk;
}

int32_t DecodingReader::moveTo(LengthRecord* position)
{
    std::lock_guard lock(m_fileLock);
    int64_t frames = 0;
    if (!m_open || !plugins::recordToFrames(m_formats[m_chosen].Format, *position, &frames))
        return kFail;
    frames = std::clamp<int64_t>(frames, 0, m_facts.frames);
    bool placed = false;
    try {
        // At the end there is nothing to decode, so nothing to place.
        placed = frames == m_facts.frames || seekSource(frames);
    } catch (...) {
        return currentExceptionCode();
    }
    if (!placed)
        return kFail;
    m_position = frames;
    plugins::framesToRecord(m_formats[m_chosen].Format, frames, position);
    return kOk;
}

plugins::ReaderStream::PacketRead DecodingReader::readPacket()
{
    std::lock_guard lock(m_fileLock);
    if (!m_open)
        return {nullptr, kFail, 0};
    PacketRead read{m_packet.get(), 0, m_position};
    const auto wanted = static_cast<uint32_t>(
        std::min<int64_t>(m_packetFrames, std::max<int64_t>(0, m_facts.frames - m_position)));
    try {
        read.frames = wanted ? decode(m_packet->GetBuffer(), wanted, chosenFormat()) : 0;
    } catch (...) {
        const int32_t code = currentExceptionCode();
        read.frames = code < 0 ? code : kFail;
    }
    if (read.frames > wanted)
        read.frames = kFail;  // a codec that overran the buffer is not believed
    if (read.frames > 0)
        m_position += read.frames;
    return read;
}

int32_t DecodingReader::SetAttribute(const char16_t* name, uint32_t type, const void* data,
                                     uint32_t byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !m_open || isCommonFormatName(name))
            return kFail;
        std::lock_guard lock(m_fileLock);
        return setSourceAttribute(name, type, data, byteSize);
    });
}

int32_t DecodingReader::GetAttribute(const char16_t* name, uint32_t type, void* data,
                                     uint32_t* byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !byteSize || !m_open)
            return kFail;
        const std::u16string_view key(name);
        const WAVEFORMATEX& format = m_formats[m_chosen].Format;
        if (key == u"FileName")
            return type == kAttributeText ? putText(m_fileName, data, byteSize) : kFail;
        if (key == u"Samplerate")
            return putNumber(format.nSamplesPerSec, type, data, byteSize);
        if (key == u"Channels")
            return putNumber(format.nChannels, type, data, byteSize);
        if (key == u"BitPerSample")
            return putNumber(format.wBitsPerSample, type, data, byteSize);
        if (key == u"Duration") {
            LengthRecord ms{kUnitMilliseconds, 0};
            plugins::framesToRecord(format, m_facts.frames, &ms);
            return putNumber(ms.value, type, data, byteSize);
        }
        if (key == u"FileSize")
            return putNumber(static_cast<int64_t>(std::min<uint64_t>(m_facts.fileSize, INT64_MAX)), type, data,
                             byteSize);
        std::lock_guard lock(m_fileLock);
        return getSourceAttribute(key, type, data, byteSize);
    });
}

}  // namespace krs::codec
