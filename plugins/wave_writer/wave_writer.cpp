// The WAVE writer "TNWAVWR ": a renderer that writes the audio it is given
// into a WAVE file, in the format its upstream reports when the writing
// starts (or, when upstream reports none, the one negotiated on its input
// pin).
//
// The header is written when the first audio can come (Play) and its sizes
// are brought up to date whenever the writing stops (Stop, Abort, Close and
// the writer's end), so a file stopped early is a whole WAVE file of what
// was written. The header must describe every byte after it: a start whose
// upstream reports a format the writer cannot write, or another format than
// the header's, fails, and so does a packet in another format. Close
// reports whether the file came out whole (every write of it went through),
// and with what the system said of the failed write: a full disk as such
// (0x80070070), any other failure as its own error.
//
// RIFF sizes are 32-bit. Every header reserves a "JUNK" chunk of the size
// of an RF64 "ds64" chunk after the form type; when the form outgrows 32
// bits (the audio passes 4 GiB), bringing the sizes up to date makes the
// file RF64: "RF64" for "RIFF", the placeholder becomes "ds64" with the
// 64-bit form size, data size and frame count, and the 32-bit fields that
// cannot hold them say 0xFFFFFFFF. Below that, readers skip the placeholder
// as any unknown chunk.

#include "common/plugin_stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::plugins;

namespace {

constexpr Id8 kClassWaveWriter = Id8("TNWAVWR ");

constexpr uint32_t kStateStopped = 0;
constexpr uint32_t kStatePlaying = 1;
constexpr uint32_t kStatePaused = 2;

constexpr uint32_t kErrorDiskFull = 112;

// The placeholder's body: a "ds64" chunk's form size, data size and frame
// count (64-bit each) and its table length (32-bit, no table).
constexpr uint32_t kDs64Size = 28;
constexpr int64_t kDs64At = 12;  // the placeholder chunk's header

void putLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putLe64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The "fmt " chunk the writer writes for a format: the record, with the
// fields a reader computes (bytes per second, and the extra size of the
// plain records) made consistent, and its byte count.
struct FmtChunk {
    WAVEFORMATEXTENSIBLE format{};
    uint32_t size = 0;
};

// False when the type says nothing of its format (none, or an empty one),
// as a stage that has not settled its own yet answers.
bool carriesFormat(const MediaType* type)
{
    return type && type->format && type->formatSize >= sizeof(uint16_t) && type->format->wFormatTag != 0;
}

// The chunk for a type's format; nothing when the writer cannot write it.
std::optional<FmtChunk> fmtChunkOf(const MediaType* type)
{
    if (!carriesFormat(type))
        return std::nullopt;
    const uint32_t size = std::min<uint32_t>(type->formatSize, sizeof(WAVEFORMATEXTENSIBLE));
    FmtChunk chunk;
    std::memcpy(&chunk.format, type->format, size);
    WAVEFORMATEX& format = chunk.format.Format;
    if (format.wFormatTag != kWaveFormatExtensible)
        format.cbSize = 0;
    if (!isLinearPcm(&format, size))
        return std::nullopt;
    switch (format.wFormatTag) {
    case kWaveFormatPcm: chunk.size = 16; break;
    case kWaveFormatIeeeFloat: chunk.size = 18; break;
    default: chunk.size = sizeof(WAVEFORMATEXTENSIBLE); break;
    }
    // Only the record's own bytes count; what a longer type carries after
    // them is not written.
    std::memset(reinterpret_cast<uint8_t*>(&chunk.format) + chunk.size, 0,
                sizeof chunk.format - chunk.size);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return chunk;
}

class WaveWriter final : public PluginStream<CTarnStreamWriter>,
                         public CTarnRendererControl,
                         public CTarnBaseStreamCallback {
public:
    WaveWriter() : PluginStream(kClassWaveWriter, 1, 0)
    {
        if (m_base)
            m_base->SetCallback(this);
    }

    uint32_t AddRef() override { return PluginStream::AddRef(); }
    uint32_t Release() override { return PluginStream::Release(); }
    uint64_t GetClassId() override { return PluginStream::GetClassId(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override
    {
        const Id8 id = Id8::fromWords(first, second);
        if (id == kIidStream || id == kIidWriter || id == kIidRenderer || id == kClassWaveWriter ||
            id == kIidBase)
            *out = static_cast<CTarnStreamWriter*>(this);
        else if (id == kIidRendererControl)
            *out = static_cast<CTarnRendererControl*>(this);
        else
            return kNoInterface;
        AddRef();
        return kOk;
    }

    int32_t OpenName(const char16_t* outputName) override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) override;

    // Renderer control.
    int32_t Play() override;
    int32_t Stop() override { return halt(kStateStopped); }
    int32_t Pause() override;
    int32_t Close() override;
    int32_t Abort() override { return halt(kStateStopped); }
    uint32_t GetState() override
    {
        std::lock_guard lock(m_lock);
        return m_state;
    }
    int32_t SetPosition(LengthRecord* position) override
    {
        return inputPin()->SetPosition(self(), position);
    }
    int32_t GetPosition(LengthRecord* position) override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat || !framesToRecord(m_format.Format, writtenFrames(), position))
            return kFail;
        return kOk;
    }
    using PluginStream::GetPosition;
    using PluginStream::SetPosition;
    using PluginStream::GetState;

    // Negotiation: the first linear PCM or float type offered.
    void BeginNegotiation(uint32_t) override {}
    void EndNegotiation(int32_t) override {}
    int32_t ChooseMediaType(const MediaType* types, int32_t* countThenIndex) override;
    int32_t TranslateMediaTypes(const MediaType*, int32_t, const MediaType**, int32_t*) override
    {
        return kOk;
    }

private:
    ~WaveWriter() override { Close(); }

    int64_t writtenFrames() const { return m_dataBytes / m_format.Format.nBlockAlign; }
    uint32_t factOffset() const { return 12 + 8 + kDs64Size + 8 + m_formatSize + 8; }
    bool takeFormat(const MediaType* type);
    void adopt(const FmtChunk& chunk);
    bool isHeaderFormat(const FmtChunk& chunk) const
    {
        return chunk.size == m_formatSize && std::memcmp(&chunk.format, &m_format, m_formatSize) == 0;
    }
    void writeAll(const void* data, uint32_t count);  // throws
    void writeHeader();    // throws
    void finishHeader();   // throws
    int32_t halt(uint32_t state);

    std::mutex m_lock;  // the file and the counts, between the delivering thread and the control
    Ref<CTarnFile> m_file;
    bool m_haveFormat = false;
    WAVEFORMATEXTENSIBLE m_format{};
    uint32_t m_formatSize = 0;  // bytes of the "fmt " chunk
    bool m_headerWritten = false;
    bool m_hasFact = false;
    uint32_t m_dataStart = 0;   // file offset of the first audio byte
    int64_t m_dataBytes = 0;
    uint32_t m_state = kStateStopped;
    // A write that failed ends the writing of this file, and Close reports
    // it: the file is not whole.
    int32_t m_failure = kOk;
};

void WaveWriter::adopt(const FmtChunk& chunk)
{
    m_format = chunk.format;
    m_formatSize = chunk.size;
    m_haveFormat = true;
}

bool WaveWriter::takeFormat(const MediaType* type)
{
    const auto chunk = fmtChunkOf(type);
    if (!chunk)
        return false;
    adopt(*chunk);
    return true;
}

int32_t WaveWriter::ChooseMediaType(const MediaType* types, int32_t* countThenIndex)
{
    std::lock_guard lock(m_lock);
    const int32_t count = *countThenIndex;
    *countThenIndex = -1;
    if (m_headerWritten)
        return kFail;  // the file has its format already
    for (int32_t i = 0; types && i < count; ++i) {
        if (takeFormat(&types[i])) {
            *countThenIndex = i;
            return kOk;
        }
    }
    return kFail;
}

int32_t WaveWriter::OpenName(const char16_t* outputName)
{
    std::lock_guard lock(m_lock);
    if (m_file || !outputName || !*outputName)
        return kFail;
    auto file = createObject<CTarnFile>(kClassRawFile);
    if (!file)
        return kFail;
    try {
        file->SetFileName(outputName);
        file->Open(kOpenCreate | kOpenDenyWrite);
    } catch (const CTarnException& e) {
        return e.code;
    }
    m_file = std::move(file);
    // A new file gets its own header and counts. The format the connection
    // agreed on stays: it is the best guess of what will arrive when
    // upstream cannot say at the start.
    m_headerWritten = false;
    m_hasFact = false;
    m_dataStart = 0;
    m_dataBytes = 0;
    m_failure = kOk;
    m_state = kStateStopped;
    return kOk;
}

void WaveWriter::writeAll(const void* data, uint32_t count)
{
    // A short write leaves no error number of its own: the file system had
    // no room for the rest.
    if (m_file->Write(data, count) != count)
        throwCode(win32Error(kErrorDiskFull));
}

void WaveWriter::writeHeader()
{
    // RIFF, the placeholder for the 64-bit sizes, "fmt " and, for formats
    // other than plain PCM, "fact" with the frame count; the sizes are
    // written again when the writing stops.
    std::vector<uint8_t> header(12 + 8 + kDs64Size + 8 + m_formatSize);
    std::memcpy(header.data(), "RIFF\0\0\0\0WAVEJUNK", 16);
    putLe32(&header[16], kDs64Size);
    uint8_t* const fmt = &header[20 + kDs64Size];
    std::memcpy(fmt, "fmt ", 4);
    putLe32(fmt + 4, m_formatSize);
    std::memcpy(fmt + 8, &m_format, m_formatSize);
    m_hasFact = m_format.Format.wFormatTag != kWaveFormatPcm;
    if (m_hasFact) {
        const uint8_t fact[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 0, 0, 0, 0};
        header.insert(header.end(), std::begin(fact), std::end(fact));
    }
    const uint8_t data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
    header.insert(header.end(), std::begin(data), std::end(data));
    m_file->Seek(0, kSeekStart);
    writeAll(header.data(), static_cast<uint32_t>(header.size()));
    m_dataStart = static_cast<uint32_t>(header.size());
    m_dataBytes = 0;
    m_headerWritten = true;
}

void WaveWriter::finishHeader()
{
    if (!m_file || !m_headerWritten)
        return;
    const auto dataBytes = static_cast<uint64_t>(m_dataBytes);
    const uint32_t pad = dataBytes & 1;
    const uint64_t formSize = m_dataStart - 8 + dataBytes + pad;
    const auto frames = static_cast<uint64_t>(writtenFrames());
    const bool rf64 = formSize > UINT32_MAX;
    const auto field = [](uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); };
    uint8_t word[4];
    m_file->Seek(m_dataStart + static_cast<int64_t>(dataBytes), kSeekStart);
    if (pad) {
        const uint8_t zero = 0;
        writeAll(&zero, 1);
    }
    if (rf64) {
        uint8_t ds64[8 + kDs64Size] = {'d', 's', '6', '4'};
        putLe32(ds64 + 4, kDs64Size);
        putLe64(ds64 + 8, formSize);
        putLe64(ds64 + 16, dataBytes);
        putLe64(ds64 + 24, frames);
        m_file->Seek(kDs64At, kSeekStart);
        writeAll(ds64, sizeof ds64);
    }
    m_file->Seek(0, kSeekStart);
    writeAll(rf64 ? "RF64" : "RIFF", 4);
    putLe32(word, field(formSize));
    writeAll(word, 4);
    if (m_hasFact) {
        putLe32(word, field(frames));
        m_file->Seek(factOffset(), kSeekStart);
        writeAll(word, 4);
    }
    putLe32(word, rf64 ? UINT32_MAX : static_cast<uint32_t>(dataBytes));
    m_file->Seek(m_dataStart - 4, kSeekStart);
    writeAll(word, 4);
    // Further audio goes after the data, over the pad byte.
    m_file->Seek(m_dataStart + static_cast<int64_t>(dataBytes), kSeekStart);
}

int32_t WaveWriter::Deliver(CTarnPin*, CTarnPacket* packet)
{
    std::lock_guard lock(m_lock);
    if (!m_file || m_failure < 0)
        return m_file ? m_failure : kFail;
    if (!packet)
        return kFail;
    // Refused, not appended: the header would not describe these bytes.
    // The writing goes on with packets that fit it.
    const auto chunk = fmtChunkOf(packet->GetMediaType());
    if (!chunk)
        return kFail;
    // A graph negotiated without this writer's choice: the packets carry
    // their format.
    if (!m_headerWritten && !m_haveFormat)
        adopt(*chunk);
    if (!isHeaderFormat(*chunk))
        return kFail;
    try {
        if (!m_headerWritten)
            writeHeader();
        LengthRecord length{kUnitBytes, 0};
        packet->GetLength(&length);
        const int64_t bytes = length.value - length.value % m_format.Format.nBlockAlign;
        if (bytes > 0)
            writeAll(packet->GetBuffer(), static_cast<uint32_t>(bytes));
        m_dataBytes += bytes;
    } catch (const CTarnException& e) {
        m_failure = e.code;
        return e.code;
    }
    return kOk;
}

int32_t WaveWriter::Play()
{
    const MediaType* upstream = upstreamMediaType();
    {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return kFail;
        if (m_failure < 0)
            return m_failure;
        // Every start learns what will arrive: the start that writes the
        // header takes it, a later one must bring the same. The negotiated
        // format stays when upstream cannot say.
        if (carriesFormat(upstream)) {
            const auto chunk = fmtChunkOf(upstream);
            if (!chunk)
                return kFail;  // nothing this writer can describe
            if (!m_headerWritten)
                adopt(*chunk);
            else if (!isHeaderFormat(*chunk))
                return kFail;  // the file has its format already
        }
        if (!m_headerWritten && m_haveFormat) {
            try {
                writeHeader();
            } catch (const CTarnException& e) {
                m_failure = e.code;
                return e.code;
            }
        }
        m_state = kStatePlaying;
    }
    return inputPin()->SetState(self(), kStatePlaying);
}

int32_t WaveWriter::Pause()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return kFail;
        m_state = kStatePaused;
    }
    return inputPin()->SetState(self(), kStatePaused);
}

// Stopping the chain first ends its deliveries, so the sizes written
// afterwards are final.
int32_t WaveWriter::halt(uint32_t state)
{
    const int32_t upstream = inputPin()->SetState(self(), kStateStopped);
    std::lock_guard lock(m_lock);
    if (m_state != kRendererStateClosed)
        m_state = state;
    try {
        finishHeader();
    } catch (const CTarnException& e) {
        if (m_failure >= 0)
            m_failure = e.code;
        return e.code;
    }
    return upstream < 0 ? upstream : kOk;
}

int32_t WaveWriter::Close()
{
    const int32_t result = halt(kStateStopped);
    std::lock_guard lock(m_lock);
    const bool hadFile = static_cast<bool>(m_file);
    if (m_file) {
        m_file->Close();
        m_file.reset();
    }
    m_state = kRendererStateClosed;
    // A host that renames or keeps the file only when it is whole learns
    // here that a write of it failed, whenever that was.
    return hadFile && m_failure < 0 ? m_failure : result;
}

int32_t createWaveWriter(uint32_t first, uint32_t second, void** out)
{
    return makeStream<WaveWriter, CTarnStreamWriter>(kClassWaveWriter, first, second, out);
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    setModuleSystem(system);
    return registerClass(system, module, kClassWaveWriter, kCategoryWriter, 100,
                         u"Tarnwave WAVE Writer", u"wav", createWaveWriter);
}
