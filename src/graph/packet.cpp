#include "graph/packet.h"

#include <krs/guard.h>
#include <krs/platform/memory.h>

#include <cstring>
#include <limits>

namespace krs {

namespace {

constexpr uint32_t kBufferFlags = platform::kGmemMoveable | platform::kGmemZeroInit;

// The byte size of `frames` frames, or nothing when it does not fit the
// allocator's size type: a short buffer would be written past its end.
bool byteSizeOf(uint32_t frames, uint16_t align, size_t* bytes)
{
    // A 32-bit count times a 16-bit alignment needs at most 48 bits, so this product cannot wrap;
    // the test below matters where size_t is narrower.
    const uint64_t wanted = uint64_t{frames} * align;
    if (wanted > std::numeric_limits<size_t>::max())
        return false;
    *bytes = static_cast<size_t>(wanted);
    return true;
}

}  // namespace

// Starting with a placeholder keeps m_type non-null for the packet's whole life, which is why the
// other methods dereference it without a test.
CTarnAudioPacket::CTarnAudioPacket() : m_type(newPlaceholderMediaType()) {}

CTarnAudioPacket::~CTarnAudioPacket() { freeOwnedBuffer(); }

uint32_t CTarnAudioPacket::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnAudioPacket::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnAudioPacket::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kClassAudioPacket && id != kIidPacket && id != kIidPacket2)
        return kNoInterface;
    *out = static_cast<CTarnPacket2*>(this);
    AddRef();
    return kOk;
}

uint64_t CTarnAudioPacket::GetClassId() noexcept { return kClassAudioPacket.value(); }

MediaType* CTarnAudioPacket::GetMediaType() noexcept { return m_type.get(); }

bool CTarnAudioPacket::toFrames(const LengthRecord& record, uint32_t* frames) const
{
    switch (record.unit) {
    case kUnitBytes: {
        // A packet still without a format has no frame size: no frames fit.
        const int64_t align = blockAlignOf(*m_type);
        *frames = align == 0 ? 0 : static_cast<uint32_t>(record.value / align);
        return true;
    }
    case kUnitFrames: *frames = static_cast<uint32_t>(record.value); return true;
    case kUnitMilliseconds: {
        // The product is formed unsigned so that it wraps instead of overflowing, and is divided
        // as signed. 10 ms at 44100 Hz gives 441000 / 1000 = 441 frames.
        const uint64_t product = static_cast<uint64_t>(record.value) * sampleRateOf(*m_type);
        *frames = static_cast<uint32_t>(static_cast<int64_t>(product) / 1000);
        return true;
    }
    // Callers treat this differently: Allocate fails, while SetLength and Resize report success
    // and change nothing.
    default: return false;
    }
}

void CTarnAudioPacket::fromFrames(uint32_t frames, LengthRecord* record) const
{
    switch (record->unit) {
    case kUnitBytes: record->value = static_cast<uint32_t>(frames * blockAlignOf(*m_type)); break;
    case kUnitFrames: record->value = frames; break;
    case kUnitMilliseconds: {
        // 64-bit, so that long buffers at high rates do not wrap.
        const uint32_t rate = sampleRateOf(*m_type);
        record->value = rate == 0 ? 0 : static_cast<int64_t>(uint64_t{frames} * 1000 / rate);
        break;
    }
    // The record stays as the caller filled it, and the getters still return kOk.
    default: break;
    }
}

void CTarnAudioPacket::freeOwnedBuffer()
{
    // This reads the flag as it was for the old buffer, so callers must change m_external only
    // after this call. An attached buffer is merely forgotten.
    if (m_external == 0 && m_buffer) {
        // Only the locked pointer is stored, so the handle has to be recovered from it before
        // unlocking and freeing.
        platform::MemoryHandle block = platform::globalHandle(m_buffer);
        platform::globalUnlock(block);
        platform::globalFree(block);
    }
    m_buffer = nullptr;
}

int32_t CTarnAudioPacket::Allocate(const MediaType* type, const LengthRecord* capacity) noexcept
{
    // A media type that cannot be copied is storage that cannot be set up.
    return guarded(kPacketStorageFailed, [&]() -> int32_t {
        freeOwnedBuffer();
        m_external = 0;
        m_capacity = 0;
        m_length = 0;
        m_type.reset(copyMediaType(*type));

        // Producers are plug-ins: a format that no audio can have (a damaged rate
        // field, a block alignment that disagrees with the samples) gets no buffer.
        if (!isPlausibleFormat(m_type->format, m_type->format ? m_type->formatSize : 0))
            return kPacketStorageFailed;
        uint32_t frames = 0;
        if (!toFrames(*capacity, &frames))
            return kPacketStorageFailed;
        size_t bytes = 0;
        if (!byteSizeOf(frames, blockAlignOf(*m_type), &bytes))
            return kPacketStorageFailed;
        platform::MemoryHandle block = platform::globalAlloc(kBufferFlags, bytes);
        if (!block)
            return kPacketStorageFailed;
        void* locked = platform::globalLock(block);
        if (!locked) {
            platform::globalFree(block);
            return kPacketStorageFailed;
        }
        m_buffer = static_cast<unsigned char*>(locked);
        m_capacity = frames;
        return kOk;
    });
}

int32_t CTarnAudioPacket::Clone(CTarnPacket** out) noexcept
{
    return guarded([&]() -> int32_t {
        auto copy = Ref<CTarnAudioPacket>::adopt(new CTarnAudioPacket);
        const LengthRecord capacity{kUnitFrames, m_capacity};
        const int32_t result = copy->Allocate(m_type.get(), &capacity);
        if (result < 0)
            return result;
        std::memcpy(copy->m_buffer, m_buffer, size_t{m_capacity} * blockAlignOf(*m_type));
        copy->m_length = m_length;
        copy->m_timeStamp = m_timeStamp;
        *out = copy.detach();
        return kOk;
    });
}

int32_t CTarnAudioPacket::GetCapacity(LengthRecord* capacity) noexcept
{
    fromFrames(m_capacity, capacity);
    return kOk;
}

int32_t CTarnAudioPacket::GetLength(LengthRecord* length) noexcept
{
    fromFrames(m_length, length);
    return kOk;
}

int32_t CTarnAudioPacket::SetLength(const LengthRecord* length) noexcept
{
    toFrames(*length, &m_length);
    return kOk;
}

int32_t CTarnAudioPacket::GetFreeLength(LengthRecord* length) noexcept
{
    fromFrames(m_capacity - m_length, length);
    return kOk;
}

int32_t CTarnAudioPacket::SetTimeStamp(const LengthRecord* stamp) noexcept
{
    m_timeStamp = *stamp;
    return kOk;
}

int32_t CTarnAudioPacket::GetTimeStamp(LengthRecord* stamp) noexcept
{
    return ConvertPosition(&m_timeStamp, m_type.get(), stamp);
}

void* CTarnAudioPacket::GetBuffer() noexcept { return m_buffer; }

uint32_t CTarnAudioPacket::SetFlags(uint32_t flags) noexcept { return m_flags = flags; }
uint32_t CTarnAudioPacket::GetFlags() noexcept { return m_flags; }
uint32_t CTarnAudioPacket::SetUserValue(uint32_t value) noexcept { return m_userValue = value; }
uint32_t CTarnAudioPacket::GetUserValue() noexcept { return m_userValue; }

int32_t CTarnAudioPacket::AttachBuffer(void* buffer, int32_t byteSize) noexcept
{
    freeOwnedBuffer();
    const int32_t align = blockAlignOf(*m_type);
    // A negative size would turn into a huge capacity; nothing usable is there.
    m_capacity = (byteSize <= 0 || align == 0) ? 0 : static_cast<uint32_t>(byteSize / align);
    m_length = 0;
    m_external = 1;
    m_buffer = static_cast<unsigned char*>(buffer);
    return kOk;
}

int32_t CTarnAudioPacket::Resize(const LengthRecord* capacity) noexcept
{
    if (m_external != 0)
        return kFail;
    uint32_t frames = 0;
    if (!toFrames(*capacity, &frames))
        return kOk;
    if (frames == m_capacity)
        return kOk;
    size_t bytes = 0;
    // A block of 0 bytes cannot be locked, so shrinking to nothing would
    // lose the buffer; refusing keeps the packet as it was.
    if (!byteSizeOf(frames, blockAlignOf(*m_type), &bytes) || bytes == 0)
        return kFail;

    platform::MemoryHandle block = m_buffer ? platform::globalHandle(m_buffer) : nullptr;
    platform::MemoryHandle resized;
    if (block) {
        platform::globalUnlock(block);
        resized = platform::globalReAlloc(block, bytes, kBufferFlags);
        if (!resized) {
            m_buffer = static_cast<unsigned char*>(platform::globalLock(block));
            return kFail;
        }
    } else {
        resized = platform::globalAlloc(kBufferFlags, bytes);
        if (!resized)
            return kFail;
    }
    void* locked = platform::globalLock(resized);
    if (!locked) {
        platform::globalFree(resized);
        m_buffer = nullptr;
        m_capacity = 0;
        m_length = 0;
        return kFail;
    }
    m_buffer = static_cast<unsigned char*>(locked);
    m_capacity = frames;
    if (m_length > frames)
        m_length = frames;
    return kOk;
}

int32_t createAudioPacket(uint32_t first, uint32_t second, void** out)
{
    // The identifier is checked before anything is built, so a mismatch creates no packet and
    // leaves the output untouched.
    if (Id8::fromWords(first, second) != kClassAudioPacket)
        return kFail;
    *out = static_cast<CTarnPacket2*>(new CTarnAudioPacket);
    return kOk;
}

}  // namespace krs
