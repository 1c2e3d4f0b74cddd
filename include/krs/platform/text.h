#pragma once

#include <krs/platform/api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace krs::platform {

// UTF-16 is the text of every interface; UTF-8 is the text of the operating
// system. Ill-formed input (lone surrogates, bad UTF-8 bytes) becomes U+FFFD
// rather than failing, so a text always converts. A bad UTF-8
// sequence gives one U+FFFD for each maximal part that could have begun a
// character (so "E3 81 41" is U+FFFD 'A'), the usual Unicode practice.
KRS_PLATFORM_API std::string toUtf8(std::u16string_view text);
KRS_PLATFORM_API std::u16string fromUtf8(std::string_view text);

// File names given as bytes, which the file system does not require to be
// UTF-8 (an archive copied from a Latin-1 system keeps its names). So that
// every name on disk can be reached and written back unchanged, a byte that
// is not part of well-formed UTF-8 is carried in UTF-16 as the lone surrogate
// U+DC00 + byte (U+DC80 to U+DCFF), and becomes that byte again on the way
// back; well-formed UTF-8 converts as fromUtf8 does. Text that is not a file
// name (tags, INFO fields, the registry) keeps the rules above.
KRS_PLATFORM_API std::u16string fileNameFromUtf8(std::string_view name);
// Nothing for a UTF-16 name that no byte name converts to: a lone surrogate
// outside U+DC80 to U+DCFF, or carried bytes that together spell a UTF-8
// character (they would name the same file as that character, so two
// different names would reach one file). Such a name is refused rather than
// turned into U+FFFD, which would open or create a file nobody named.
KRS_PLATFORM_API std::optional<std::string> fileNameToUtf8(std::u16string_view name);

// Length of a zero-terminated UTF-16 text; 0 for null.
KRS_PLATFORM_API size_t textLength(const char16_t* text);

// Case-insensitive comparison for ASCII letters only, as extension lists and
// registry names need.
KRS_PLATFORM_API bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);

// One argument of the small UTF-16 formatter.
struct FormatArg {
    enum class Kind { Integer, Text } kind;
    int64_t integer = 0;
    std::u16string_view text;

    FormatArg(int32_t v) : kind(Kind::Integer), integer(v) {}
    FormatArg(uint32_t v) : kind(Kind::Integer), integer(v) {}
    FormatArg(int64_t v) : kind(Kind::Integer), integer(v) {}
    FormatArg(std::u16string_view v) : kind(Kind::Text), text(v) {}
    FormatArg(const char16_t* v) : kind(Kind::Text), text(v ? v : u"") {}
};

// Widest field a conversion may ask for; a wider one is treated as malformed
// so that an outside format cannot make the result arbitrarily large.
inline constexpr size_t kMaxFormatWidth = 64;

// Formats with the conversions %d, %u, %x, %X (integers) and %s (text), each
// with optional '-' and '0' flags and a width, and %% for a percent sign.
// Returns nothing when the format's conversions do not match the arguments
// one for one in number and kind, so that a format string from outside (a
// profile value) can never read an argument that was not given.
//
// Anything outside that grammar is malformed and also returns nothing: a '%'
// at the end, another conversion letter, other flags, a precision, '*', a
// length modifier (l, h, I64, ...), a width above kMaxFormatWidth, or flags
// and width on %%.
//
// As the Windows formatter reads a 32-bit int for each of them, integer
// conversions use the low 32 bits of the argument: %d as signed, %u/%x/%X as
// unsigned (so %u of -1 is 4294967295). '0' pads integers with zeros after
// the sign; text is always padded with spaces; '-' pads on the right and
// wins over '0'.
KRS_PLATFORM_API std::optional<std::u16string> formatText(std::u16string_view format,
                                                          std::span<const FormatArg> args);

}  // namespace krs::platform
