#pragma once

#include <krs/file.h>

#include <cstdint>

namespace krs {

// "TNID3FR ": an MPEG audio file seen as the bytes between a leading ID3v2
// tag and a trailing 128-byte ID3v1 tag. The ID3v1 tag is parsed into an
// ID3 tag object ("TNID3   "), which also answers the reader's "TNATTR  ";
// SaveTags writes it back when it was edited, StripId3Tag cuts it off.
class CTarnID3TAGFileReader : public CTarnFile {
    KRS_INHERITED_DESTRUCTOR(CTarnID3TAGFileReader);

public:
    // File errors of the inner file leave this call as CTarnException.
    virtual int32_t ParseFile(CTarnFile* file) = 0;                              // 18
    virtual int32_t Reset() noexcept = 0;                                        // 19
    virtual int32_t GetFile(CTarnFile** out) noexcept = 0;                       // 20
    virtual int32_t SaveTags() noexcept = 0;                                     // 21
    virtual int32_t Reserved1(uint32_t value) noexcept = 0;                      // 22
    virtual int32_t Reserved2() noexcept = 0;                                    // 23
    virtual int32_t StripId3Tag() noexcept = 0;                                  // 24
};

inline constexpr Id8 kClassId3FileReader = Id8("TNID3FR ");

}  // namespace krs
