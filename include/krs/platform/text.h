#pragma once

#include <krs/platform/api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace krs::platform {

// UTF-16 is the text of every interface; UTF-8 is what the operating system
// takes for file names. Ill-formed input (lone surrogates, bad UTF-8 bytes)
// becomes U+FFFD rather than failing, so a name always converts. A bad UTF-8
// sequence gives one U+FFFD for each maximal part that could have begun a
// character (so "E3 81 41" is U+FFFD 'A'), the usual Unicode practice.
KRS_PLATFORM_API std::string toUtf8(std::u16string_view text);
KRS_PLATFORM_API std::u16string fromUtf8(std::string_view text);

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
