#pragma once

#include <krs/abi.h>

#include <cstdint>

namespace krs {

// Translates ID3v1 genre codes (0 to 147 are reported) into names and back.
// Not counted; no CTarnBase. Code 255 means "no genre".
class CTarnGenreManager {
public:
    virtual void LoadDefaultGenres() noexcept = 0;                             // 0
    // Lines "code, name" in the ANSI code page; returns 0.
    virtual int32_t LoadGenreFile(const char16_t* path) noexcept = 0;          // 1
    virtual int32_t Reserved2(uint32_t value) noexcept = 0;                    // 2
    // Copies the name (at most count characters, terminator included) and
    // returns the buffer; an empty text for a code outside 0 to 147.
    virtual char16_t* GetGenreName(int32_t code, char16_t* buffer,
                                   uint32_t count) noexcept = 0;                  // 3
    virtual void SetGenreName(int32_t code, const char16_t* name) noexcept = 0; // 4
    virtual int32_t GetGenreLimit() noexcept = 0;                              // 5
    virtual int32_t FindGenreCode(const char16_t* name) noexcept = 0;          // 6
    virtual uint32_t Reserved7() noexcept = 0;                                 // 7
    KRS_DESTRUCTOR_SLOT(CTarnGenreManager);                                    // 8
};

inline constexpr int32_t kNoGenre = 255;

}  // namespace krs
