#pragma once

#include <krs/platform/api.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace krs::platform {

// The "system ANSI code page" is a setting of the process: the system's own
// at start on Windows (GetACP), 1252 on Linux, unless a host selects another. Text inside files (ID3v1 fields, RIFF INFO chunks, genre
// files) is read and written in it.
inline constexpr uint32_t kCodePageWestern = 1252;
inline constexpr uint32_t kCodePageJapanese = 932;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// Selects the ANSI code page; false (and no change) when the code page is
// not supported on this system. 1252, 932 and 65001 are always supported;
// another code page is when the system converter knows it (as "CP<n>" or a
// known alias such as 28591 for ISO-8859-1) and it keeps ASCII as ASCII, as
// every Windows ANSI code page does. The setting may be read and changed
// from any thread.
KRS_PLATFORM_API bool setAnsiCodePage(uint32_t codePage);
KRS_PLATFORM_API uint32_t ansiCodePage();

// Conversions in the current ANSI code page. Bytes that do not form a
// character, and characters that the code page cannot hold, become the code
// page's default character ('?' for 1252 and 932), as on Windows. There is
// no best-fit mapping: a character that the code page does not hold (U+0100
// in 1252, U+00A5 in 932) is '?', never a look-alike such as 'A' or '\'. A
// character outside the BMP that the code page cannot hold is one '?', as is
// a bad double-byte pair. Code page 65001 follows toUtf8/fromUtf8 (U+FFFD).
// On Windows code pages other than 1252 and 65001 are the system's
// conversions, and the system's rules for bytes that form no character win
// there (932 decodes them to U+30FB, and maps 0x80, 0xA0 and 0xFD-0xFF to
// the characters it gives them).
KRS_PLATFORM_API std::u16string ansiToUtf16(std::string_view bytes);
KRS_PLATFORM_API std::string utf16ToAnsi(std::u16string_view text);

// The same in an explicit code page; 0 stands for the current ANSI code page,
// as on Windows. A code page that this system cannot convert keeps ASCII and
// turns everything else into '?', so a conversion never fails.
KRS_PLATFORM_API std::u16string codePageToUtf16(uint32_t codePage, std::string_view bytes);
KRS_PLATFORM_API std::string utf16ToCodePage(uint32_t codePage, std::u16string_view text);

// Lead-byte test and character stepping for double-byte code pages (932, and
// 936, 949 and 950 when they are used); in the other code pages every byte is
// a character of its own.
KRS_PLATFORM_API bool isLeadByte(uint32_t codePage, uint8_t byte);
// The position after the character that starts at p; never beyond end (p
// itself when p == end). A lead byte at the very end counts as one character,
// and so does a lead byte whose next byte cannot be a trail byte (a stray
// lead byte before a NUL, a space or a line end leaves that byte alone).
KRS_PLATFORM_API const char* nextCharacter(uint32_t codePage, const char* p, const char* end);

}  // namespace krs::platform
