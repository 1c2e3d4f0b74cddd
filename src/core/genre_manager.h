#pragma once

#include <krs/genre.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace krs {

// The process's genre table: codes 0 to 256, built-in ID3v1 names for 0 to
// 147. Only 0 to 147 are ever reported or searched; a name stored for a higher
// code is kept but never seen.
//
// Genre file format, one entry per line, in the ANSI code page:
//     # comment
//     9, "Heavy Stuff"    quoted name, may hold blanks
//     12, Other           unquoted name, ends at the first blank or tab
// Leading blanks and tabs are skipped; a line that then does not start with a
// decimal digit, has a code above 256, lacks the comma, or has no name (or a
// '#') after it is ignored, as is whatever follows the name. Later lines win.
//
// No lock: changes must not overlap other use of the table.
class CTarnGenreManagerImpl final : public Implements<CTarnGenreManager> {
public:
    // Highest code the table holds.
    static constexpr int32_t kTableLimit = 256;
    // Highest code that GetGenreName reports and FindGenreCode searches.
    static constexpr int32_t kLastReportedCode = 147;
    // Characters of a genre-file line that are read, the line end not
    // counted. The rest of a longer line is skipped, not read as a line of
    // its own.
    static constexpr std::size_t kMaxLineLength = 255;
    // A genre file larger than this is ignored like an unreadable one. 257
    // entries of 255 double-byte characters take about 128 KiB, so this
    // leaves ample room for comments while bounding what one file can cost.
    static constexpr uint64_t kMaxFileBytes = 1u << 20;

    CTarnGenreManagerImpl();

    void LoadDefaultGenres() noexcept override;
    // Out of memory leaves the table as it was: a file is applied whole or
    // not at all.
    int32_t LoadGenreFile(const char16_t* path) noexcept override;
    int32_t Reserved2(uint32_t value) noexcept override;
    // A null buffer or a count of 0 is left alone; otherwise at most count - 1
    // characters are copied and the text is terminated.
    char16_t* GetGenreName(int32_t code, char16_t* buffer, uint32_t count) noexcept override;
    // A null name is an empty text; a code outside 0 to 256 changes nothing.
    void SetGenreName(int32_t code, const char16_t* name) noexcept override;
    int32_t GetGenreLimit() noexcept override;
    // kNoGenre when no code from 0 to 147 carries exactly this name.
    int32_t FindGenreCode(const char16_t* name) noexcept override;
    uint32_t Reserved7() noexcept override;

private:
    using Table = std::array<std::u16string, kTableLimit + 1>;

    // May throw std::bad_alloc.
    void fillDefaults();

    Table m_names;
    uint32_t m_reserved = 0;
};

}  // namespace krs
