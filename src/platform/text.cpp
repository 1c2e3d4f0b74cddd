#include <krs/platform/text.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    // The 20 bits left after the subtraction are split ten and ten. U+1F600 leaves 0xF600, whose
    // upper bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// The lone surrogates that carry the bytes of a file name that are not
// well-formed UTF-8: U+DC00 + byte, for the bytes 0x80 to 0xFF.
constexpr char32_t kCarriedByteBase = 0xDC00;

// UTF-8 to UTF-16; bad(out, bytes) is given each maximal part of an
// ill-formed sequence that could have begun a character (Unicode's "maximal
// subpart"), so that the byte which breaks a sequence is read again as a
// start.
template <typename Bad>
std::u16string decodeUtf8(std::string_view text, Bad bad)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const size_t start = i;
        const auto lead = static_cast<uint8_t>(text[i++]);
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        // The second byte's range is where overlong forms, encoded surrogates
        // and values above U+10FFFF are excluded (Unicode table 3-7).
        int trailCount;
        char32_t c;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailCount = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailCount = 2;
            c = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailCount = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            bad(out, text.substr(start, 1));
            continue;
        }
        bool complete = true;
        for (int k = 0; k < trailCount; ++k) {
            if (i == n) {
                complete = false;
                break;
            }
            const auto trail = static_cast<uint8_t>(text[i]);
            if (trail < low || trail > high) {
                complete = false;  // the offending byte starts afresh
                break;
            }
            c = (c << 6) | (trail & 0x3F);
            ++i;
            low = 0x80;
            high = 0xBF;
        }
        if (complete)
            appendUtf16(out, c);
        else
            bad(out, text.substr(start, i - start));
    }
    return out;
}

// UTF-16 to UTF-8; lone(out, c) is given each surrogate that is not half of
// a pair and answers whether the text still converts.
template <typename Lone>
bool encodeUtf8(std::u16string_view text, std::string& out, Lone lone)
{
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            if (!lone(out, c))
                return false;
            continue;
        }
        appendUtf8(out, c);
    }
    return true;
}

// Digits of value in the given base, most significant first, at the end of
// buffer; returns where they start.
char16_t* writeDigits(uint32_t value, uint32_t base, bool upper, char16_t* end)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char16_t* p = end;
    // The test comes after the first digit so that a value of 0 still yields "0".
    do {
        *--p = static_cast<char16_t>(digits[value % base]);
        value /= base;
    } while (value != 0);
    return p;
}

}  // namespace

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    encodeUtf8(text, out, [](std::string& into, char32_t) {
        appendUtf8(into, kReplacement);
        return true;
    });
    return out;
}

std::u16string fromUtf8(std::string_view text)
{
    return decodeUtf8(text, [](std::u16string& out, std::string_view) { out.push_back(kReplacement); });
}

std::u16string fileNameFromUtf8(std::string_view name)
{
    return decodeUtf8(name, [](std::u16string& out, std::string_view bytes) {
        for (const char byte : bytes)
            out.push_back(static_cast<char16_t>(kCarriedByteBase + static_cast<uint8_t>(byte)));
    });
}

std::optional<std::string> fileNameToUtf8(std::u16string_view name)
{
    std::string out;
    bool carried = false;
    const bool named = encodeUtf8(name, out, [&carried](std::string& into, char32_t c) {
        if (c < kCarriedByteBase + 0x80 || c > kCarriedByteBase + 0xFF)
            return false;
        into.push_back(static_cast<char>(c - kCarriedByteBase));
        carried = true;
        return true;
    });
    if (!named)
        return std::nullopt;
    // Carried bytes that happen to spell well-formed UTF-8 ("\uDCC3\uDCA9"
    // gives the bytes of "\u00E9") would make a second name of another file.
    if (carried && fileNameFromUtf8(out) != name)
        return std::nullopt;
    return out;
}

// The text must end with a zero unit, which is not counted. A null pointer counts as empty.
size_t textLength(const char16_t* text)
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    // Only A to Z are folded, independent of any locale; accented and other letters must match
    // exactly.
    auto fold = [](char16_t c) -> char16_t {
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    };
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Takes %d, %u, %x, %X, %s and %%, with the flags - and 0 and a decimal width. Every conversion
// except %% uses up one argument, in order, and its letter must match the argument's kind.
std::optional<std::u16string> formatText(std::u16string_view format,
                                         std::span<const FormatArg> args)
{
    std::u16string out;
    out.reserve(format.size() + 16);
    size_t nextArg = 0;
    size_t i = 0;
    const size_t n = format.size();
    while (i < n) {
        const char16_t c = format[i++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (i == n)
            return std::nullopt;
        if (format[i] == u'%') {
            out.push_back(u'%');
            ++i;
            continue;
        }

        bool leftAlign = false;
        bool zeroPad = false;
        for (; i < n && (format[i] == u'-' || format[i] == u'0'); ++i) {
            if (format[i] == u'-')
                leftAlign = true;
            else
                zeroPad = true;
        }
        size_t width = 0;
        for (; i < n && format[i] >= u'0' && format[i] <= u'9'; ++i) {
            width = width * 10 + (format[i] - u'0');
            // Testing after each digit keeps the width small, so a long run of digits cannot
            // overflow it.
            if (width > kMaxFormatWidth)
                return std::nullopt;
        }
        if (i == n || nextArg == args.size())
            return std::nullopt;
        const char16_t conversion = format[i++];
        const FormatArg& arg = args[nextArg++];

        // Large enough for a sign and 32 bits in any base we use.
        std::array<char16_t, 40> buffer;
        char16_t* const bufferEnd = buffer.data() + buffer.size();
        std::u16string_view body;
        bool negative = false;
        // Only the low 32 bits are printed, whatever the conversion: -1 comes out as 4294967295
        // with %u and as ffffffff with %x.
        const auto low32 = static_cast<uint32_t>(static_cast<uint64_t>(arg.integer));
        switch (conversion) {
        case u'd': {
            if (arg.kind != FormatArg::Kind::Integer)
                return std::nullopt;
            const auto value = static_cast<int32_t>(low32);
            negative = value < 0;
            // Negating as unsigned also works for the lowest value: 0x80000000 stays 0x80000000
            // and prints as 2147483648 behind the sign.
            const uint32_t magnitude = negative ? 0u - low32 : low32;
            const char16_t* start = writeDigits(magnitude, 10, false, bufferEnd);
            body = std::u16string_view(start, bufferEnd - start);
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            if (arg.kind != FormatArg::Kind::Integer)
                return std::nullopt;
            const uint32_t base = conversion == u'u' ? 10 : 16;
            const char16_t* start = writeDigits(low32, base, conversion == u'X', bufferEnd);
            body = std::u16string_view(start, bufferEnd - start);
            break;
        }
        case u's':
            if (arg.kind != FormatArg::Kind::Text)
                return std::nullopt;
            body = arg.text;
            zeroPad = false;
            break;
        default:
            return std::nullopt;
        }

        const size_t length = body.size() + (negative ? 1 : 0);
        // The sign counts towards the width. For -42, "%5d" gives two spaces and "-42", while
        // "%05d" gives "-0042" because the sign must come before the zeros. With both flags, left
        // alignment wins and pads with spaces.
        const size_t padding = width > length ? width - length : 0;
        if (leftAlign) {
            if (negative)
                out.push_back(u'-');
            out.append(body);
            out.append(padding, u' ');
        } else if (zeroPad) {
            if (negative)
                out.push_back(u'-');
            out.append(padding, u'0');
            out.append(body);
        } else {
            out.append(padding, u' ');
            if (negative)
                out.push_back(u'-');
            out.append(body);
        }
    }
    // Arguments left over are an error, just as too few are.
    if (nextArg != args.size())
        return std::nullopt;
    return out;
}

}  // namespace krs::platform
