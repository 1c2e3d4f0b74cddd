#pragma once

#include "core/object.h"
#include "graph/media_type.h"

#include <krs/stream.h>

#include <cstdint>

namespace krs {

inline constexpr Id8 kClassAudioPacket = Id8("TNPACA  ");

// "TNPACA  ": one buffer of interleaved frames with its media type, valid
// length, time stamp, flags and a user value. An owned buffer is a locked
// global-memory block; an attached one belongs to whoever attached it.
class CTarnAudioPacket final : public Implements<CTarnPacket2> {
public:
    CTarnAudioPacket();
    ~CTarnAudioPacket() override;
    CTarnAudioPacket(const CTarnAudioPacket&) = delete;
    CTarnAudioPacket& operator=(const CTarnAudioPacket&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    MediaType* GetMediaType() noexcept override;
    int32_t Allocate(const MediaType* type, const LengthRecord* capacity) noexcept override;
    int32_t Clone(CTarnPacket** out) noexcept override;
    int32_t GetCapacity(LengthRecord* capacity) noexcept override;
    int32_t GetLength(LengthRecord* length) noexcept override;
    int32_t SetLength(const LengthRecord* length) noexcept override;
    int32_t GetFreeLength(LengthRecord* length) noexcept override;
    int32_t SetTimeStamp(const LengthRecord* stamp) noexcept override;
    int32_t GetTimeStamp(LengthRecord* stamp) noexcept override;
    void* GetBuffer() noexcept override;

    uint32_t SetFlags(uint32_t flags) noexcept override;
    uint32_t GetFlags() noexcept override;
    uint32_t SetUserValue(uint32_t value) noexcept override;
    uint32_t GetUserValue() noexcept override;
    int32_t AttachBuffer(void* buffer, int32_t byteSize) noexcept override;
    int32_t Resize(const LengthRecord* capacity) noexcept override;

private:
    // Frames for a value in the record's unit; false for a unit that does
    // not convert (the caller then leaves its field alone).
    bool toFrames(const LengthRecord& record, uint32_t* frames) const;
    void fromFrames(uint32_t frames, LengthRecord* record) const;
    void freeOwnedBuffer();

    RefCount m_refs;
    uint32_t m_flags = 0;
    uint32_t m_userValue = 0;
    uint32_t m_external = 0;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    unsigned char* m_buffer = nullptr;
    LengthRecord m_timeStamp{kUnitAsGiven, 0};
    MediaTypeBlock m_type;
};

// The class's factory.
int32_t createAudioPacket(uint32_t first, uint32_t second, void** out);

}  // namespace krs
