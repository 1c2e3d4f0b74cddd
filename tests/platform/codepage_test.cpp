/*
 * Checks conversions between byte text and UTF-16, stepping over whole characters, and the
 * process-wide ANSI code page. Tables of cases feed the parameterised tests for code page 932 and
 * for stepping; plain tests cover 1252, lead bytes and unknown code pages. ansiToUtf16,
 * utf16ToAnsi and a code page of 0 depend on the process setting, so the tests that change it
 * share the CodePageSetting fixture.
 */
#include <krs/platform/codepage.h>

#include "support/show_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace krs::platform {
namespace {

using krs::test::show;

// The process setting is shared by every test: each one that changes it puts
// the default back.
class CodePageSetting : public testing::Test {
protected:
    // SelectsJapanese expects Western on entry, so a setting left behind by another test would
    // break it.
    void TearDown() override { ASSERT_TRUE(setAnsiCodePage(kCodePageWestern)); }
};

TEST(CodePageWestern, EveryByteSurvivesARoundTrip)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // 1252 leaves five byte values undefined; they map to the C1 controls of the same number, so
    // each byte becomes one UTF-16 unit and the sizes must match.
    const std::u16string text = codePageToUtf16(kCodePageWestern, all);
    ASSERT_EQ(text.size(), all.size());
    EXPECT_EQ(show(utf16ToCodePage(kCodePageWestern, text)), show(all));
}

TEST(CodePageWestern, MapsTheWindowsRange)
{
    EXPECT_EQ(show(codePageToUtf16(kCodePageWestern, "\x80\x8C\x99\x9F\x81\x8D\x8F\x90\x9D\xA0\xE9")),
              show(u"\u20AC\u0152\u2122\u0178\u0081\u008D\u008F\u0090\u009D\u00A0\u00E9"));
    EXPECT_EQ(show(utf16ToCodePage(kCodePageWestern, u"\u20AC\u2122\u0178\u009D\u00FF")),
              show("\x80\x99\x9F\x9D\xFF"));
}

TEST(CodePageWestern, CharactersItCannotHoldBecomeOneDefaultEach)
{
    // U+0080 is a C1 control whose byte 1252 spends on the euro sign; U+0100
    // has a best-fit 'A' that Windows can use but we do not; the supplementary
    // character is one character, so one '?'.
    EXPECT_EQ(show(utf16ToCodePage(kCodePageWestern,
                                   u"a\u0080\u0100\u3042\U0001F3B5\xD800" "z")),
              "a?????z");
}

struct DecodeCase {
    const char* name;
    // A std::string keeps its length, so the case with a NUL inside is not cut short there.
    std::string bytes;
    std::u16string text;
};

// googletest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// What follows a lead byte decides how much is replaced. 85 40 has the shape of a pair but no
// mapping, so both bytes become one '?'. In 81 20 the space cannot be a trail byte, so only the 81
// is replaced. Byte literals are split where the next letter would be read as another hex digit.
const DecodeCase kJapaneseDecode[] = {
    {"Hiragana", "\x82\xA0", u"\u3042"},
    {"TrailIsBackslashByte", "\x95\x5C" "A", u"\u8868" "A"},
    {"AsciiBackslashAndTilde", "\\~", u"\\~"},
    {"FullwidthBackslash", "\x81\x5F", u"\uFF3C"},
    {"WaveDashAsWindowsMapsIt", "\x81\x60", u"\uFF5E"},
    {"HalfwidthKatakana", "\xB1\xDF", u"\uFF71\uFF9F"},
    {"Row13Symbols", "\x87\x40", u"\u2460"},
    {"UserDefinedArea", "\xF0\x40", u"\uE000"},
    {"UnmappedPairIsOneDefault", "\x85\x40" "A", u"?A"},
    {"StrayLeadKeepsSpace", "\x81 x", u"? x"},
    {"StrayLeadKeepsNul", std::string("\x81\0z", 3), std::u16string(u"?\0z", 3)},
    {"TruncatedAtEnd", "a\x82", u"a?"},
    {"UndefinedSingleBytes", "\x80\xA0\xFD", u"???"},
};

class CodePageJapaneseDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(CodePageJapaneseDecode, ConvertsToUtf16)
{
    EXPECT_EQ(show(codePageToUtf16(kCodePageJapanese, GetParam().bytes)), show(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(CodePage, CodePageJapaneseDecode, testing::ValuesIn(kJapaneseDecode),
                         [](const auto& c) { return std::string(c.param.name); });

struct EncodeCase {
    const char* name;
    std::u16string text;
    std::string bytes;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

const EncodeCase kJapaneseEncode[] = {
    {"Mixed", u"a\u3042\u8868" "b", "a\x82\xA0\x95\x5C" "b"},
    {"HalfwidthKatakana", u"\uFF71", "\xB1"},
    {"Parallel", u"\u2225", "\x81\x61"},
    // glibc folds these into '\' and '~'; Windows without best fit gives '?'.
    {"YenIsNotBackslash", u"C:\u00A5x", "C:?x"},
    {"OverlineIsNotTilde", u"\u203E", "?"},
    {"NotInCodePage", u"\u00E9", "?"},
    {"Supplementary", u"\U0001F3B5", "?"},
    {"LoneSurrogate", u"a\xD800" "b\xDC00", "a?b?"},
};

class CodePageJapaneseEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(CodePageJapaneseEncode, ConvertsFromUtf16)
{
    EXPECT_EQ(show(utf16ToCodePage(kCodePageJapanese, GetParam().text)), show(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(CodePage, CodePageJapaneseEncode, testing::ValuesIn(kJapaneseEncode),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(CodePageLeadBytes, FollowTheCodePage)
{
    struct Probe {
        uint32_t codePage;
        uint8_t byte;
        bool lead;
    };
    // In 932 the lead bytes are 81 to 9F and E0 to FC, and the probes sit on those edges. 5C can
    // be a trail byte but not a lead. UTF-8 counts as having no lead bytes, although E6 starts a
    // three-byte sequence.
    const Probe probes[] = {
        {932, 0x80, false}, {932, 0x81, true},  {932, 0x9F, true},   {932, 0xA0, false},
        {932, 0xDF, false}, {932, 0xE0, true},  {932, 0xFC, true},   {932, 0xFD, false},
        {932, 0x5C, false}, {936, 0xFE, true},  {936, 0xFF, false},  {1252, 0x81, false},
        {65001, 0xE6, false},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(isLeadByte(p.codePage, p.byte), p.lead)
            << "code page " << p.codePage << " byte " << int(p.byte);
    }
}

struct StepCase {
    const char* name;
    uint32_t codePage;
    std::string bytes;
    // May be shorter than the string: NeverPastEnd has a whole pair in memory but a limit of 1, so
    // the step must land on 1, not 2.
    size_t limit;                   // end = bytes + limit
    std::vector<size_t> positions;  // where each step lands
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const StepCase kSteps[] = {
    {"PairsAndSingles", 932, "A\x95\x5C\xB1\x82\xA0", 6, {1, 3, 4, 6}},
    {"LeadAtEnd", 932, "A\x82", 2, {1, 2}},
    {"NeverPastEnd", 932, "\x82\xA0", 1, {1}},
    {"StrayLeadBeforeSpace", 932, "\x81 ", 2, {1, 2}},
    {"StrayLeadBeforeNul", 932, std::string("\x81\0", 2), 2, {1, 2}},
    {"SingleByteCodePage", 1252, "\x81\x40", 2, {1, 2}},
    {"Empty", 932, "", 0, {}},
};

class CodePageStep : public testing::TestWithParam<StepCase> {};

TEST_P(CodePageStep, StepsWholeCharacters)
{
    const StepCase& c = GetParam();
    const char* const begin = c.bytes.data();
    const char* const end = begin + c.limit;
    std::vector<size_t> positions;
    // A step that does not advance would loop forever; the size check ends the loop after one step
    // more than there are bytes, and the comparison then fails. In PairsAndSingles, 41, 95 5C, B1
    // and 82 A0 end at 1, 3, 4 and 6.
    for (const char* p = begin; p != end && positions.size() <= c.bytes.size();) {
        p = nextCharacter(c.codePage, p, end);
        positions.push_back(static_cast<size_t>(p - begin));
    }
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(nextCharacter(c.codePage, end, end), end);
}

INSTANTIATE_TEST_SUITE_P(CodePage, CodePageStep, testing::ValuesIn(kSteps),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(CodePageSetting, SelectsJapanese)
{
    EXPECT_EQ(ansiCodePage(), kCodePageWestern);
    ASSERT_TRUE(setAnsiCodePage(kCodePageJapanese));
    EXPECT_EQ(ansiCodePage(), kCodePageJapanese);
    EXPECT_EQ(show(ansiToUtf16("\x82\xA0")), show(u"\u3042"));
    EXPECT_EQ(show(utf16ToAnsi(u"\u8868")), show("\x95\x5C"));
    // 0 stands for the current code page in explicit calls.
    EXPECT_TRUE(isLeadByte(0, 0x82));
    EXPECT_EQ(show(codePageToUtf16(0, "\xB1")), show(u"\uFF71"));
}

TEST_F(CodePageSetting, SelectsOtherCodePagesThroughTheSystem)
{
    ASSERT_TRUE(setAnsiCodePage(1251));
    EXPECT_EQ(show(ansiToUtf16("\xC0\xFF")), show(u"\u0410\u044F"));
    EXPECT_EQ(show(utf16ToAnsi(u"\u0410\u00E9")), show("\xC0?"));
    ASSERT_TRUE(setAnsiCodePage(kCodePageUtf8));
    // The stray FF becomes U+FFFD here, not the '?' that 932 gives for an undefined byte.
    EXPECT_EQ(show(ansiToUtf16("\xE6\x9B\xB2\xFF")), show(u"\u66F2\uFFFD"));
    // Known by another name than CP<n>: ISO-8859-15, whose A4 is the euro.
    EXPECT_EQ(show(codePageToUtf16(28605, "\xA4")), show(u"\u20AC"));
    // 1258 holds back a letter that a combining mark might follow; it must
    // still come out at the end.
    EXPECT_EQ(show(codePageToUtf16(1258, "ta")), "ta");
}

TEST_F(CodePageSetting, RefusesWhatItCannotConvert)
{
    // Japanese is set first so that an unchanged setting can be told from a fall back to Western.
    // 0 is refused here although explicit conversions accept it as the current code page.
    ASSERT_TRUE(setAnsiCodePage(kCodePageJapanese));
    // 37 and 1200 are known to iconv but do not keep ASCII as ASCII.
    for (uint32_t codePage : {0u, 1u, 37u, 1200u, 12345u}) {
        EXPECT_FALSE(setAnsiCodePage(codePage)) << codePage;
        EXPECT_EQ(ansiCodePage(), kCodePageJapanese) << codePage;
    }
}

TEST(CodePageUnknown, KeepsAsciiAndDefaultsTheRest)
{
    // Without a known code page 82 A0 is not joined into a pair, so three bytes above 7F give
    // three '?'. The other way, a surrogate pair still gives one.
    EXPECT_EQ(show(codePageToUtf16(12345, "ab\xE9\x82\xA0")), show(u"ab???"));
    EXPECT_EQ(show(utf16ToCodePage(12345, u"ab\u00E9\U0001F3B5")), "ab??");
}

TEST_F(CodePageSetting, ConvertsOnManyThreadsWhileTheSettingChanges)
{
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int k = 0; k < 500; ++k) {
                // The main thread flips between two values, so a read may give either but nothing
                // else. The conversions below name 932 and must not notice the flips.
                const uint32_t current = ansiCodePage();
                if (current != kCodePageWestern && current != kCodePageJapanese)
                    wrong = true;
                if (codePageToUtf16(kCodePageJapanese, "a\x82\xA0\x95\x5C") != u"a\u3042\u8868")
                    wrong = true;
                if (utf16ToCodePage(kCodePageJapanese, u"\u3042\u00A5") != "\x82\xA0?")
                    wrong = true;
            }
        });
    }
    // The last round, k = 199, leaves Japanese selected; TearDown puts Western back.
    for (int k = 0; k < 200; ++k)
        setAnsiCodePage(k % 2 ? kCodePageJapanese : kCodePageWestern);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace krs::platform
