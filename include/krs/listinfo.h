#pragma once

#include <krs/base.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// One sub-chunk of a RIFF "LIST"/"INFO" chunk: 12 bytes on i386. The bytes
// belong to the list for entries it holds, to the caller when passed in.
struct InfoEntry {
    uint32_t chunkId;  // FOURCC ("INAM", "IART", …)
    uint32_t size;     // byte count
    uint8_t* data;
};
#if defined(__i386__)
static_assert(sizeof(InfoEntry) == 12 && offsetof(InfoEntry, data) == 8);
#endif

// "TNLSTIF ": the entries of a "LIST"/"INFO" chunk in file order, with the
// metadata attribute names ("TitleName" is "INAM", …) mapped onto them. INFO
// text is kept as bytes of the ANSI code page. A new list refuses changes
// until SetEditable(1); it never touches a file itself.
class CTarnListInfo : public CTarnAttribute {
    KRS_INHERITED_DESTRUCTOR(CTarnListInfo);

public:
    // Index of the first entry with the identifier, -1 when none.
    virtual int32_t FindChunk(uint32_t chunkId) noexcept = 0;                    // 7
    virtual int32_t GetChunkCount() noexcept = 0;                                // 8
    // SetChunk with the record's identifier, bytes and size.
    virtual int32_t AddChunk(const InfoEntry* entry) noexcept = 0;               // 9
    // Replaces the bytes of the first entry with the identifier (returns its
    // index) or appends a copy (returns the new count); -1 when not editable.
    virtual int32_t SetChunk(uint32_t chunkId, const void* bytes, uint32_t size) noexcept = 0; // 10
    // Valid until the list changes; null for an index not below the count.
    virtual const InfoEntry* GetChunk(int32_t index) noexcept = 0;               // 11
    // Returns the index, or -1 when not editable (or no such entry).
    virtual int32_t RemoveChunk(int32_t index) noexcept = 0;                     // 12
    virtual void SetEditable(int32_t editable) noexcept = 0;                     // 13
    virtual int32_t IsEditable() noexcept = 0;                                   // 14
    virtual int32_t IsModified() noexcept = 0;                                   // 15
    // Drops every entry and clears both marks, the editable one included.
    virtual void Clear() noexcept = 0;                                           // 16
    virtual void SetModified(int32_t modified) noexcept = 0;                     // 17
};

inline constexpr Id8 kClassListInfo = Id8("TNLSTIF ");

}  // namespace krs
