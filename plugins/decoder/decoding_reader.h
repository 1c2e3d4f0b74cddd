#pragma once

// What the readers over the field's decoding libraries share: a reader
// stream whose output pin delivers decoded PCM from a thread of its own, in
// one of the sample formats it offers (the chain's negotiation picks one),
// with exact frame positions.
//
// A codec supplies the decoding through the hooks below; the stream, the
// packet, the positions and the format attributes of source information
// live here, and the delivery with its seeks is the readers' common one
// (common/reader_stream.h). Every hook runs under the reader's file lock,
// so a codec needs no lock of its own.

#include "common/attribute_text.h"
#include "common/reader_stream.h"

#include <krs/ref.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace krs::codec {

// A sample format the reader can deliver: integer PCM of 8 (unsigned), 16,
// 24 or 32 bits, or IEEE float of 32 bits.
struct SampleFormat {
    uint16_t bits;
    bool isFloat;
};
inline constexpr SampleFormat kPcm16{16, false};
inline constexpr SampleFormat kFloat32{32, true};

// What a codec found when it opened a file.
struct SourceFacts {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint32_t channelMask = 0;     // 0: the default order for the count
    int64_t frames = 0;           // exact length
    uint64_t fileSize = 0;
    // In order of preference; the first is what the reader offers unless the
    // chain asks for another. One to three entries.
    std::vector<SampleFormat> outputs;
};

// The text and number attributes hooks answer with.
using plugins::putText;
int32_t putNumber(int64_t value, uint32_t type, void* data, uint32_t* byteSize);

class DecodingReader : public plugins::ReaderStream,
                       public Implements<CTarnAttribute, CTarnBaseStreamCallback> {
public:
    uint32_t AddRef() noexcept override { return PluginStream::AddRef(); }
    uint32_t Release() noexcept override { return PluginStream::Release(); }
    uint64_t GetClassId() noexcept override { return PluginStream::GetClassId(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;

    int32_t OpenName(const char16_t* fileName) noexcept override;

    const MediaType* GetMediaType(CTarnPin* pin) noexcept override;
    int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept override;
    int32_t GetPosition(CTarnPin* pin, LengthRecord* position) noexcept override;

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) noexcept override;

    // The reader starts the negotiation with every format it offers and
    // delivers the one chosen.
    void BeginNegotiation(uint32_t) noexcept override {}
    void EndNegotiation(int32_t chosen) noexcept override;
    int32_t ChooseMediaType(const MediaType*, int32_t* countThenIndex) noexcept override
    {
        *countThenIndex = -1;  // a reader has no input to choose for
        return kFail;
    }
    int32_t TranslateMediaTypes(const MediaType* types, int32_t count, const MediaType** outTypes,
                                int32_t* outCount) noexcept override;

protected:
    explicit DecodingReader(Id8 classId);
    // Derived destructors call closeReader() first, while their hooks still
    // exist.
    ~DecodingReader() override;
    void closeReader();

    // Opens the named file; a negative result refuses it. Fills `facts`.
    virtual int32_t openSource(const char16_t* fileName, SourceFacts* facts) = 0;
    virtual void closeSource() = 0;
    // Decodes up to `frames` frames in `format` into `buffer`; the count
    // decoded, 0 at the end, negative for a failure (which ends the
    // delivery). A codec gives short counts only at the end.
    virtual int64_t decode(void* buffer, uint32_t frames, SampleFormat format) = 0;
    // Places the next decode at `frame` (below the length); false when the
    // codec cannot.
    virtual bool seekSource(int64_t frame) = 0;
    // Attributes beyond the common format facts (tags, the codec's own
    // facts): kFail for a name the codec does not answer.
    virtual int32_t getSourceAttribute(std::u16string_view name, uint32_t type, void* data,
                                       uint32_t* byteSize) = 0;
    virtual int32_t setSourceAttribute(std::u16string_view, uint32_t, const void*, uint32_t)
    {
        return kFail;
    }

    CTarnSystem* system() const { return plugins::moduleSystem(); }
    // The negotiated format (the first offered before a negotiation).
    SampleFormat chosenFormat() const { return m_outputs[m_chosen]; }

    std::mutex m_fileLock;  // the codec, the position and the chosen format

private:
    PacketRead readPacket() override;
    int32_t moveTo(LengthRecord* position) override;
    bool canDeliver() override
    {
        std::lock_guard lock(m_fileLock);
        return m_open;
    }
    bool prepareTypes();

    // Set by a successful OpenName, read without the file lock by the
    // stream queries (the graph is not built while a file opens).
    bool m_open = false;
    SourceFacts m_facts;
    std::vector<SampleFormat> m_outputs;
    std::vector<WAVEFORMATEXTENSIBLE> m_formats;
    std::vector<MediaType> m_types;
    size_t m_chosen = 0;
    std::u16string m_fileName;
    Ref<CTarnPacket2> m_packet;
    uint32_t m_packetFrames = 0;
    int64_t m_position = 0;  // the next frame to deliver
};

// UTF-8 as the field's libraries hand out tags; a byte that is not part of
// a well-formed sequence stands for itself as Latin-1, so that old tags in
// that encoding still read.
std::u16string textFromUtf8(const uint8_t* bytes, size_t size);

// Sample conversions the codecs share. Float to integer rounds to nearest
// and clips, as the field's decoders do when they hand out integers.
void floatToPcm16(const float* in, int16_t* out, size_t count);
void int32ToPcm24(const int32_t* in, uint8_t* out, size_t count);  // the top 24 bits
void int16ToPcm8(const int16_t* in, uint8_t* out, size_t count);   // unsigned, the top 8 bits

}  // namespace krs::codec
