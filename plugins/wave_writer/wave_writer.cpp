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
//
// Tags (<krs/plugins/wave_writer.h>): chunks the host gives go into the
// header after "fmt " (and "fact"), before "data", so the placeholder keeps
// its place at offset 12; the INFO list goes after the audio, written anew
// whenever the sizes are, since its place moves with the audio's end.

#include "common/renderer_stream.h"

#include <krs/guard.h>
#include <krs/listinfo.h>
#include <krs/plugins/wave_writer.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::plugins;

namespace {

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
    FmtChunk chunk;
    if (!carriesFormat(type) || !linearPcmOf(type, &chunk.format))
        return std::nullopt;
    WAVEFORMATEX& format = chunk.format.Format;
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

// A chunk the host gives for the header: its identifier and body.
struct ExtraChunk {
    uint32_t id;
    std::vector<uint8_t> body;
};

uint32_t le32Of(const void* bytes)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Four printable ASCII characters, none of the chunks the writer writes
// itself: those a host gives would contradict the writer's own.
bool isHostChunkId(uint32_t id)
{
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<uint8_t>(id >> (8 * i));
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    for (uint32_t own : {fourCC("RIFF"), fourCC("RF64"), fourCC("WAVE"), fourCC("fmt "), fourCC("data"),
                         fourCC("fact"), fourCC("JUNK"), fourCC("ds64"), fourCC("LIST")})
        if (id == own)
            return false;
    return true;
}

// Appends a chunk (header, body, pad byte after an odd body).
void appendChunk(std::vector<uint8_t>& out, uint32_t id, const uint8_t* body, uint32_t size)
{
    uint8_t header[8];
    putLe32(header, id);
    putLe32(header + 4, size);
    out.insert(out.end(), header, header + 8);
    out.insert(out.end(), body, body + size);
    if (size & 1)
        out.push_back(0);
}

class WaveWriter final : public RendererStream<WaveWriter, CTarnStreamWriter, CTarnAttribute> {
    friend RendererStream;

public:
    WaveWriter() : RendererStream(kClassWaveWriter) {}

    int32_t OpenName(const char16_t* outputName) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

    // Renderer control.
    int32_t Play() noexcept override;
    int32_t Stop() noexcept override { return halt(kStateStopped); }
    int32_t Close() noexcept override;
    int32_t Abort() noexcept override { return halt(kStateStopped); }
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat || !framesToRecord(m_format.Format, writtenFrames(), position))
            return kFail;
        return kOk;
    }
    using PluginStream::GetPosition;

    // Tags.
    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data, uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* byteSize) noexcept override;

private:
    ~WaveWriter() override { Close(); }

    // Negotiation: the first linear PCM or float type offered, until the
    // header is written.
    bool takeFormat(const MediaType* type);
    bool formatSettled() const { return m_headerWritten; }
    void* otherInterface(Id8 id) { return id == kIidAttribute ? static_cast<CTarnAttribute*>(this) : nullptr; }
    bool canPause() const { return static_cast<bool>(m_file); }

    int64_t writtenFrames() const { return m_dataBytes / m_format.Format.nBlockAlign; }
    uint32_t factOffset() const { return 12 + 8 + kDs64Size + 8 + m_formatSize + 8; }
    void adopt(const FmtChunk& chunk);
    bool isHeaderFormat(const FmtChunk& chunk) const
    {
        return chunk.size == m_formatSize && std::memcmp(&chunk.format, &m_format, m_formatSize) == 0;
    }
    void writeAll(const void* data, uint32_t count);  // throws
    void writeHeader();    // throws
    void finishHeader();   // throws
    int32_t halt(uint32_t state);
    int32_t setExtraChunk(const void* data, uint32_t byteSize);  // under m_lock
    CTarnListInfo* infoList();                                   // under m_lock
    // The "LIST" chunk of the INFO entries, empty when there are none.
    std::vector<uint8_t> infoChunk() const;

    Ref<CTarnFile> m_file;
    uint32_t m_formatSize = 0;  // bytes of the "fmt " chunk
    bool m_headerWritten = false;
    bool m_hasFact = false;
    uint32_t m_dataStart = 0;   // file offset of the first audio byte
    int64_t m_dataBytes = 0;
    uint64_t m_fileEnd = 0;     // where the last bringing up to date ended the file
    std::vector<ExtraChunk> m_extra;
    Ref<CTarnListInfo> m_info;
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

int32_t WaveWriter::OpenName(const char16_t* outputName) noexcept
{
    return guarded([&]() -> int32_t {
        std::lock_guard lock(m_lock);
        if (m_file || !outputName || !*outputName)
            return kFail;
        const int32_t created = createOutputFile(outputName, &m_file);
        if (created < 0)
            return created;
        // A new file gets its own header and counts. The format the connection
        // agreed on stays: it is the best guess of what will arrive when
        // upstream cannot say at the start.
        m_headerWritten = false;
        m_hasFact = false;
        m_dataStart = 0;
        m_dataBytes = 0;
        m_fileEnd = 0;
        m_extra.clear();
        m_info.reset();
        m_failure = kOk;
        m_state = kStateStopped;
        return kOk;
    });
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
    for (const ExtraChunk& chunk : m_extra)
        appendChunk(header, chunk.id, chunk.body.data(), static_cast<uint32_t>(chunk.body.size()));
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
    const std::vector<uint8_t> list = infoChunk();
    const uint64_t formSize = m_dataStart - 8 + dataBytes + pad + list.size();
    const auto frames = static_cast<uint64_t>(writtenFrames());
    const bool rf64 = formSize > UINT32_MAX;
    const auto field = [](uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); };
    uint8_t word[4];
    m_file->Seek(m_dataStart + static_cast<int64_t>(dataBytes), kSeekStart);
    if (pad) {
        const uint8_t zero = 0;
        writeAll(&zero, 1);
    }
    if (!list.empty())
        writeAll(list.data(), static_cast<uint32_t>(list.size()));
    // A list shorter than the one written before (or none now) leaves the
    // old one's end behind: the file ends with the form.
    const uint64_t end = formSize + 8;
    if (end < m_fileEnd)
        m_file->Truncate();
    m_fileEnd = end;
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

int32_t WaveWriter::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    return guarded([&]() -> int32_t {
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
        } catch (...) {
            const int32_t code = currentExceptionCode();
            m_failure = code;
            return code;
        }
        return kOk;
    });
}

int32_t WaveWriter::Play() noexcept
{
    return guarded([&]() -> int32_t {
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
                } catch (...) {
                    const int32_t code = currentExceptionCode();
                    m_failure = code;
                    return code;
                }
            }
            m_state = kStatePlaying;
        }
        return inputPin()->SetState(self(), kStatePlaying);
    });
}

// Stopping the chain first ends its deliveries, so the sizes written
// afterwards are final.
int32_t WaveWriter::halt(uint32_t state)
{
    const int32_t upstream = inputPin()->SetState(self(), kStateStopped);
    std::lock_guard lock(m_lock);
    stoppedAs(state);
    try {
        finishHeader();
    } catch (...) {
        const int32_t code = currentExceptionCode();
        if (m_failure >= 0)
            m_failure = code;
        return code;
    }
    return upstream < 0 ? upstream : kOk;
}

int32_t WaveWriter::Close() noexcept
{
    return guarded([&]() -> int32_t {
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
    });
}

// ---- tags ------------------------------------------------------------------

CTarnListInfo* WaveWriter::infoList()
{
    if (!m_info) {
        m_info = create<CTarnListInfo>(moduleSystem(), kClassListInfo, kClassListInfo);
        if (m_info)
            m_info->SetEditable(1);
    }
    return m_info.get();
}

std::vector<uint8_t> WaveWriter::infoChunk() const
{
    std::vector<uint8_t> list;
    if (!m_info)
        return list;
    const int32_t count = m_info->GetChunkCount();
    for (int32_t i = 0; i < count; ++i) {
        const InfoEntry* entry = m_info->GetChunk(i);
        // As the library writes a list: empty entries are left out; and
        // an MPEG tag has no place beside PCM audio.
        if (!entry || entry->size == 0 || !entry->data || entry->chunkId == fourCC("IID3"))
            continue;
        if (list.empty())
            list = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
        appendChunk(list, entry->chunkId, entry->data, entry->size);
    }
    if (!list.empty())
        putLe32(&list[4], static_cast<uint32_t>(list.size() - 8));
    return list;
}

int32_t WaveWriter::setExtraChunk(const void* data, uint32_t byteSize)
{
    if (byteSize < 4 || m_headerWritten)
        return kFail;
    const uint32_t id = le32Of(data);
    if (!isHostChunkId(id))
        return kFail;
    const auto* body = static_cast<const uint8_t*>(data) + 4;
    const uint32_t size = byteSize - 4;
    const auto same = std::find_if(m_extra.begin(), m_extra.end(), [&](const ExtraChunk& c) { return c.id == id; });
    uint64_t total = size;
    for (auto c = m_extra.begin(); c != m_extra.end(); ++c)
        if (c != same)
            total += c->body.size();
    if (total > kWaveExtraChunkLimit)
        return kFail;
    try {
        if (size == 0) {
            if (same != m_extra.end())
                m_extra.erase(same);
        } else if (same != m_extra.end()) {
            same->body.assign(body, body + size);
        } else {
            m_extra.push_back(ExtraChunk{id, std::vector<uint8_t>(body, body + size)});
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

int32_t WaveWriter::SetAttribute(const char16_t* name, uint32_t type, const void* data, uint32_t byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !data)
            return kFail;
        const std::u16string_view key(name);
        std::lock_guard lock(m_lock);
        if (!m_file)
            return kFail;  // tags belong to a file being written
        if (key == u"ExtraChunk")
            return type == kAttributeBytes ? setExtraChunk(data, byteSize) : kFail;
        CTarnListInfo* list = infoList();
        if (!list)
            return kFail;
        if (key == u"InfoChunk") {
            if (type != kAttributeBytes || byteSize < 4)
                return kFail;
            const uint32_t id = le32Of(data);
            if (!isHostChunkId(id) || id == fourCC("IID3"))
                return kFail;
            return list->SetChunk(id, static_cast<const uint8_t*>(data) + 4, byteSize - 4) < 0 ? kFail : kOk;
        }
        return list->SetAttribute(name, type, data, byteSize);
    });
}

int32_t WaveWriter::GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name)
            return kFail;
        const std::u16string_view key(name);
        std::lock_guard lock(m_lock);
        if (key == u"ExtraChunk" || key == u"InfoChunk" || !m_info)
            return kFail;
        return m_info->GetAttribute(name, type, data, byteSize);
    });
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
