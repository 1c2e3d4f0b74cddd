#pragma once

#include <krs/base.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// The 128-byte ID3 version 1 block at the end of an MPEG audio file.
inline constexpr size_t kId3v1Size = 128;

// "TNID3   ": the values of one ID3 version 1 (and 1.1) tag, as attributes.
// Text in the block is in the ANSI code page; the object holds UTF-16 text
// of any length and shortens it only when it builds a block.
//
// Attributes: "TitleName", "ArtistName", "AlbumName", "Comment" and
// "GenreName" (text; value type 1 gives their field length 30),
// "GenreCode", "Year", "TrackNumber" (value type 1), and the read-only
// "InfoEditable" (always 1) and "InfoReaded" (1 after a successful ParseTag).
class CTarnID3TAG : public CTarnAttribute {
    KRS_INHERITED_DESTRUCTOR(CTarnID3TAG);

public:
    // kFail, changing nothing, when the block does not begin with "TAG".
    virtual int32_t ParseTag(const uint8_t* block) noexcept = 0;           // 7
    // Fills all 128 bytes.
    virtual int32_t BuildTag(uint8_t* block) noexcept = 0;                 // 8
    // 1 once a value was changed since creation, ParseTag or Clear.
    virtual int32_t IsModified() noexcept = 0;                             // 9
    // 0 when every value equals the other tag's, -1 otherwise.
    virtual int32_t CompareTag(CTarnID3TAG* other) noexcept = 0;           // 10
    virtual int32_t Clear() noexcept = 0;                                  // 11
};

inline constexpr Id8 kClassId3Tag = Id8("TNID3   ");

}  // namespace krs
