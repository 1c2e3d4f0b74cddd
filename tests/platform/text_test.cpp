#include <krs/platform/text.h>

#include "support/show_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace krs::platform {
namespace {

using krs::test::show;

struct Utf8Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

// GoogleTest finds this by argument lookup and prints the name on failure instead of the raw bytes
// of the row.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// Some literals are split, as in "\xB5" "b", because a hex escape would otherwise take the
// following b as another digit. Rows with an embedded NUL give their length of 3, or the text
// would end after the a.
const Utf8Case kWellFormed[] = {
    {"Empty", u"", ""},
    {"Ascii", u"track01.wav", "track01.wav"},
    {"TwoByte", u"caf\u00E9", "caf\xC3\xA9"},
    {"ThreeByte", u"\u66F2\u540D", "\xE6\x9B\xB2\xE5\x90\x8D"},
    {"LastBmp", u"\uFFFF", "\xEF\xBF\xBF"},
    {"Supplementary", u"a\U0001F3B5b", "a\xF0\x9F\x8E\xB5" "b"},
    {"HighestScalar", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"EmbeddedNul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
};

class TextUtf8RoundTrip : public testing::TestWithParam<Utf8Case> {};

TEST_P(TextUtf8RoundTrip, ConvertsBothWays)
{
    EXPECT_EQ(toUtf8(GetParam().utf16), GetParam().utf8);
    EXPECT_EQ(show(fromUtf8(GetParam().utf8)), show(GetParam().utf16));
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, and each must be
// unique within the suite, so new rows need names of that form.
INSTANTIATE_TEST_SUITE_P(Text, TextUtf8RoundTrip, testing::ValuesIn(kWellFormed),
                         [](const auto& c) { return std::string(c.param.name); });

struct LoneSurrogateCase {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const LoneSurrogateCase& c, std::ostream* os) { *os << c.name; }

// Each unpaired unit becomes one U+FFFD, EF BF BD in UTF-8. In HighHighLow the first D83C is
// followed by another high unit and is replaced alone; the second still pairs with DFB5 to give
// U+1F3B5.
const LoneSurrogateCase kLoneSurrogates[] = {
    {"HighAtEnd", u"a\xD83C", "a\xEF\xBF\xBD"},
    {"HighBeforeLetter", u"\xD83C" "b", "\xEF\xBF\xBD" "b"},
    {"LowAlone", u"\xDFB5", "\xEF\xBF\xBD"},
    {"Reversed", u"\xDFB5\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"HighHighLow", u"\xD83C\xD83C\xDFB5", "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
};

class TextUtf8LoneSurrogate : public testing::TestWithParam<LoneSurrogateCase> {};

TEST_P(TextUtf8LoneSurrogate, BecomesReplacementCharacter)
{
    EXPECT_EQ(toUtf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Text, TextUtf8LoneSurrogate, testing::ValuesIn(kLoneSurrogates),
                         [](const auto& c) { return std::string(c.param.name); });

// Here the UTF-8 input comes before the expected UTF-16, the reverse of the field order in the
// tables above.
struct BadUtf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const BadUtf8Case& c, std::ostream* os) { *os << c.name; }

// One U+FFFD per maximal part of an ill-formed sequence; the byte that breaks
// a sequence is read again as a start.
const BadUtf8Case kBadUtf8[] = {
    {"StrayContinuation", "a\x80" "b", u"a\uFFFD" "b"},
    {"OverlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"AboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"NeverValidByte", "\xF5\xFF", u"\uFFFD\uFFFD"},
    {"TruncatedAtEnd", "ok\xE6\x9B", u"ok\uFFFD"},
    {"TruncatedBeforeAscii", "\xE6\x9B" "A", u"\uFFFD" "A"},
    {"TruncatedBeforeLead", "\xF0\x9F\x8E\xE6\x9B\xB2", u"\uFFFD\u66F2"},
};

// In E0 80 AF the byte 80 may not follow E0, so E0 is replaced alone and the two stray bytes add
// one each, three in all. In F0 9F 8E E6 9B B2 the first three bytes are a valid beginning cut
// short and count as one; E6 then starts U+66F2.
class TextUtf8Malformed : public testing::TestWithParam<BadUtf8Case> {};

TEST_P(TextUtf8Malformed, BecomesReplacementCharacters)
{
    EXPECT_EQ(show(fromUtf8(GetParam().utf8)), show(GetParam().utf16));
}

INSTANTIATE_TEST_SUITE_P(Text, TextUtf8Malformed, testing::ValuesIn(kBadUtf8),
                         [](const auto& c) { return std::string(c.param.name); });

// File names keep every byte: well-formed UTF-8 converts as text does, and
// each byte of an ill-formed part is carried as U+DC00 + byte.
const BadUtf8Case kByteNames[] = {
    {"Latin1", "caf\xE9.wav", u"caf\xDCE9.wav"},
    {"Latin1BeforeAscii", "\xE9t\xE9", u"\xDCE9t\xDCE9"},
    {"TruncatedSequence", "\xE6\x9B" "A", u"\xDCE6\xDC9B" "A"},
    {"BrokenByLead", "\xF0\x9F\x8E\xE6\x9B\xB2", u"\xDCF0\xDC9F\xDC8E\u66F2"},
    {"Overlong", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"AboveMaximum", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"BesideSupplementary", "\xFF\xF0\x9F\x8E\xB5", u"\xDCFF\U0001F3B5"},
};

class FileNameBytes : public testing::TestWithParam<BadUtf8Case> {};

TEST_P(FileNameBytes, AreCarriedThroughUtf16AndBack)
{
    EXPECT_EQ(show(fileNameFromUtf8(GetParam().utf8)), show(GetParam().utf16));
    EXPECT_EQ(show(fileNameToUtf8(GetParam().utf16).value_or("(refused)")), show(GetParam().utf8));
}

INSTANTIATE_TEST_SUITE_P(Text, FileNameBytes, testing::ValuesIn(kByteNames),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(FileNameBytes, EveryHighByteAndWellFormedNamesRoundTrip)
{
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string name = "a" + std::string(1, static_cast<char>(byte)) + "b";
        const std::u16string wide = fileNameFromUtf8(name);
        EXPECT_EQ(wide, (std::u16string{u'a', static_cast<char16_t>(0xDC00 + byte), u'b'})) << byte;
        EXPECT_EQ(fileNameToUtf8(wide), name) << byte;
    }
    for (const Utf8Case& c : kWellFormed) {
        EXPECT_EQ(show(fileNameFromUtf8(c.utf8)), show(c.utf16)) << c.name;
        EXPECT_EQ(fileNameToUtf8(c.utf16), c.utf8) << c.name;
    }
}

TEST(FileNameBytes, NamesNoBytesGiveAreRefused)
{
    const std::u16string refused[] = {
        u"a\xD83C",           // a high surrogate alone
        u"\xDC41",            // a low surrogate below the carried bytes
        u"\xDFB5",            // and above them
        u"\xDCC3\xDCA9",      // carried bytes that spell U+00E9: a second name of "\u00E9"
        u"x\xDCE6\xDC9B\xDCB2",  // and of U+66F2
    };
    for (const std::u16string& name : refused)
        EXPECT_FALSE(fileNameToUtf8(name)) << show(name);
    // The strict conversions are unchanged: tags never carry bytes.
    EXPECT_EQ(show(fromUtf8("caf\xE9")), show(u"caf\uFFFD"));
    EXPECT_EQ(toUtf8(u"caf\xDCE9"), "caf\xEF\xBF\xBD");
}

TEST(TextLength, CountsToTheTerminator)
{
    EXPECT_EQ(textLength(nullptr), 0u);
    EXPECT_EQ(textLength(u""), 0u);
    // Counts UTF-16 units, not characters: one for U+66F2 and two for the surrogate pair, 3 in
    // all.
    EXPECT_EQ(textLength(u"\u66F2\U0001F3B5"), 3u);
}

TEST(TextCase, FoldsAsciiLettersOnly)
{
    EXPECT_TRUE(equalsIgnoringCase(u"Track.WAV", u"track.wav"));
    EXPECT_TRUE(equalsIgnoringCase(u"", u""));
    EXPECT_FALSE(equalsIgnoringCase(u"wav", u"wave"));
    // Neighbours of the letter ranges differ by 0x20 too; a bit trick that
    // folds them would match these.
    EXPECT_FALSE(equalsIgnoringCase(u"@[\\]^", u"`{|}~"));
    // This pair also differs by 0x20, but lies outside ASCII and so stays distinct.
    EXPECT_FALSE(equalsIgnoringCase(u"\u00C9", u"\u00E9"));
}

struct FormatCase {
    const char* name;
    std::u16string format;
    std::vector<FormatArg> args;
    // Empty when the format and its arguments must be rejected.
    std::optional<std::u16string> expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Arguments must match the conversions in number and kind. Integers are read from their low 32
// bits, so 0x100000005 prints as 5. Zero padding goes after the sign, making -42 in width 5 into
// -0042, and gives way to left alignment; text is padded with spaces even when 0 is given. Width
// 64 is accepted and 65 is refused.
const FormatCase kFormats[] = {
    {"ModuleName", u"KRRS%04d.dll", {1041}, u"KRRS1041.dll"},
    {"ZeroPadded", u"%04d", {7}, u"0007"},
    {"WiderThanWidth", u"%2d", {12345}, u"12345"},
    {"SpacePadded", u"[%5d]", {42}, u"[   42]"},
    {"LeftAligned", u"[%-5d]", {42}, u"[42   ]"},
    {"LeftWinsOverZero", u"[%-05d]", {42}, u"[42   ]"},
    {"ZeroAfterSign", u"%05d", {-42}, u"-0042"},
    {"SpaceBeforeSign", u"%5d", {-42}, u"  -42"},
    {"MostNegative", u"%d", {INT32_MIN}, u"-2147483648"},
    {"UnsignedOfNegative", u"%u", {-1}, u"4294967295"},
    {"HexOfNegative", u"%x", {-2}, u"fffffffe"},
    {"UpperHex", u"%08X", {0xBEEF}, u"0000BEEF"},
    {"SignedReadsLow32Bits", u"%d", {uint32_t{0xFFFFFFFF}}, u"-1"},
    {"WideArgReadsLow32Bits", u"%u", {int64_t{0x100000005}}, u"5"},
    {"Text", u"%s.wav", {u"\u66F2"}, u"\u66F2.wav"},
    {"TextPadsWithSpaces", u"[%05s|%-4s]", {u"ab", u"c"}, u"[   ab|c   ]"},
    {"NullText", u"[%s]", {static_cast<const char16_t*>(nullptr)}, u"[]"},
    {"Percent", u"100%% %d%%", {5}, u"100% 5%"},
    {"PercentIsNotAConversion", u"%%d", {}, u"%d"},
    {"WidestAllowed", u"%064d", {1}, std::u16string(63, u'0') + u"1"},
    {"MixedKinds", u"%s-%03u", {u"take", 9u}, u"take-009"},

    {"MissingArgument", u"%d %d", {1}, std::nullopt},
    {"SurplusArgument", u"plain", {1}, std::nullopt},
    {"TextForInteger", u"%d", {u"1"}, std::nullopt},
    {"IntegerForText", u"%s", {1}, std::nullopt},
    {"PercentAtEnd", u"abc%", {}, std::nullopt},
    {"WidthAtEnd", u"%04", {1}, std::nullopt},
    {"UnknownConversion", u"%n", {1}, std::nullopt},
    {"Pointer", u"%p", {1}, std::nullopt},
    {"LengthModifier", u"%ld", {1}, std::nullopt},
    {"WindowsLengthModifier", u"%I64d", {1}, std::nullopt},
    {"StarWidth", u"%*d", {4, 1}, std::nullopt},
    {"Precision", u"%.2d", {1}, std::nullopt},
    {"PlusFlag", u"%+d", {1}, std::nullopt},
    {"TooWide", u"%065d", {1}, std::nullopt},
    {"HugeWidth", u"%99999999999999999999999d", {1}, std::nullopt},
    {"WidthOnPercent", u"%5%", {}, std::nullopt},
};

class TextFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(TextFormat, FormatsOrRejects)
{
    const auto result = formatText(GetParam().format, GetParam().args);
    // Fatal on a mismatch, so that below a present result implies a present expectation and both
    // can be dereferenced.
    ASSERT_EQ(result.has_value(), GetParam().expected.has_value())
        << (result ? show(*result) : std::string("(rejected)"));
    if (result) {
        EXPECT_EQ(show(*result), show(*GetParam().expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Text, TextFormat, testing::ValuesIn(kFormats),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace krs::platform
