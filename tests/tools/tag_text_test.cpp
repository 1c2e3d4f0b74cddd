// The encodings of krs tags: which code page a locale means, what a code
// page cannot hold, and stored text made safe to print.

#include "tag_text.h"

#include <krs/platform/codepage.h>

#include <gtest/gtest.h>

#include <string>

namespace krs::tool {
namespace {

TEST(TagText, LocaleCharacterSets)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"UTF-8", kCodePageUtf8},   {"utf8", kCodePageUtf8},      {"ISO-8859-1", 28591},
        {"ISO8859-15", 28605},      {"EUC-JP", 20932},            {"SJIS", 932},
        {"CP1252", 1252},           {"windows-1251", 1251},       {"KOI8-R", 20866},
        // How Windows's ANSI code page is named.
        {"CP932", 932},             {"CP65001", kCodePageUtf8},
        // Plain ASCII (the C locale) and a set without a number write UTF-8.
        {"ANSI_X3.4-1968", kCodePageUtf8}, {"", kCodePageUtf8},  {"TSCII", kCodePageUtf8},
    };
    for (const auto& [codeset, codePage] : cases)
        EXPECT_EQ(codePageOfCodeset(codeset), codePage) << codeset;
}

TEST(TagText, WhatACodePageHolds)
{
    EXPECT_TRUE(codePageHolds(platform::kCodePageWestern, u"Bj\u00F6rk \u20AC"));
    EXPECT_FALSE(codePageHolds(platform::kCodePageWestern, u"\u65E5\u672C"));
    EXPECT_TRUE(codePageHolds(kCodePageLatin1, u"Bj\u00F6rk"));
    EXPECT_FALSE(codePageHolds(kCodePageLatin1, u"\u20AC"));  // only 1252 has the euro
    EXPECT_TRUE(codePageHolds(kCodePageUtf8, u"\u65E5\u672C \U0001F3B5"));
    EXPECT_FALSE(codePageHolds(kCodePageUtf8, std::u16string(1, char16_t(0xD800))));
    // A question mark the text really has is held; one a conversion makes up is not.
    EXPECT_TRUE(codePageHolds(platform::kCodePageWestern, u"Why?"));
}

TEST(TagText, StoredTextForDisplay)
{
    // INFO lists from before UTF-8 read as 1252 unless a code page was chosen.
    EXPECT_EQ(decodeStored(kCodePageUtf8, std::string("Bj\xF6rk\0junk", 10), true), u"Bj\u00F6rk");
    EXPECT_EQ(decodeStored(kCodePageUtf8, "Bj\xC3\xB6rk", true), u"Bj\u00F6rk");
    EXPECT_EQ(decodeStored(kCodePageUtf8, "Bj\xF6rk", false), u"Bj\uFFFDrk");
    // A file cannot drive the terminal.
    EXPECT_EQ(printable(u"a\x1B[2Jb\u009Bc\nd"), "a [2Jb c d");
}

}  // namespace
}  // namespace krs::tool
