#pragma once

// Text of tags as krs tags reads, writes and prints it.
//
// The library converts tag text with the process's ANSI code page, which a
// host selects; krs selects it per kind of tag: INFO text in the encoding
// of the user's locale (UTF-8 in a UTF-8 locale, which is what ffmpeg and
// most readers expect of INFO lists; on Windows the ANSI code page, which
// is what Windows programs read them in), ID3v1 text in Latin-1, the
// convention of that format. --codepage overrides both.

#include <cstdint>
#include <string>
#include <string_view>

namespace krs::tool {

inline constexpr uint32_t kCodePageLatin1 = 28591;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// The code page of a locale's character set as the system names it
// ("UTF-8", "ISO-8859-15", "EUC-JP", ..., Windows's "CP1252"). The C and POSIX locales name
// plain ASCII, and a character set without a code page number is not one
// the tool can write; both give UTF-8, which holds ASCII unchanged.
uint32_t codePageOfCodeset(std::string_view codeset);
// The code page of the user's locale (LC_ALL, LC_CTYPE, LANG; on Windows
// the ANSI code page). The process's own locale is left as it was.
uint32_t localeCodePage();

// True when every character of `text` has a byte form in the code page, so
// that writing it and reading it back gives the same text.
bool codePageHolds(uint32_t codePage, std::u16string_view text);
// True when the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// A stored text field: up to its first zero byte, in the code page. With
// `legacyFallback`, bytes that are not UTF-8 although the code page is are
// read as code page 1252, the library's default and the encoding of most
// INFO lists written before UTF-8 took over, rather than shown as U+FFFD.
std::u16string decodeStored(uint32_t codePage, std::string_view bytes, bool legacyFallback);

// UTF-8 for a terminal: control characters (C0, DEL and C1), which a file
// could use to drive the terminal, become spaces.
std::string printable(std::u16string_view text);

// Selects the process's ANSI code page for a scope and restores the one
// before when it ends.
class AnsiCodePageScope {
public:
    explicit AnsiCodePageScope(uint32_t codePage);
    ~AnsiCodePageScope();
    AnsiCodePageScope(const AnsiCodePageScope&) = delete;
    AnsiCodePageScope& operator=(const AnsiCodePageScope&) = delete;

private:
    uint32_t m_previous;
};

}  // namespace krs::tool
