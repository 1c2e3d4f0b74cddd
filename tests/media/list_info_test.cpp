/*
 * Checks the list of RIFF INFO entries, which can be reached as named attributes or as raw chunks
 * with a four-character identifier. The helpers set and read through the attribute names, while
 * bytesOf() looks at the stored chunk behind them, so a test can compare both views of one entry.
 * Changes are refused until SetEditable(1) has been called, hence that call near the start of the
 * tests. Text is converted through the ANSI code page on its way in and out.
 */
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/listinfo.h>
#include <krs/platform/codepage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace krs;
using krs::test::LibrarySession;

namespace {

class ListInfo : public testing::Test {
protected:
    void SetUp() override
    {
        void* out = nullptr;
        // If creation fails, ASSERT leaves SetUp with list still null and the test body is
        // skipped. TearDown runs all the same, which is why it tests the pointer.
        ASSERT_EQ(session.system().CreateObject(kClassListInfo.first(), kClassListInfo.second(),
                                                &out),
                  kOk);
        list = static_cast<CTarnListInfo*>(out);
    }
    void TearDown() override
    {
        // The list is released here because the session is a member and goes away later, with the
        // fixture itself.
        if (list)
            list->Release();
        platform::setAnsiCodePage(platform::kCodePageWestern);
    }

    int32_t setText(const char16_t* name, const std::u16string& text, uint32_t type = 0)
    {
        return list->SetAttribute(name, type, text.c_str(),
                                  static_cast<uint32_t>((text.size() + 1) * 2));
    }
    int32_t setInt(const char16_t* name, int32_t value)
    {
        return list->SetAttribute(name, kAttributeInt32, &value, 4);
    }
    std::optional<std::u16string> text(const char16_t* name)
    {
        uint32_t size = 0;
        if (list->GetAttribute(name, kAttributeText, nullptr, &size) < 0)
            return std::nullopt;
        // The filler is not zero, so a terminator that was never written fails the check below
        // instead of passing by luck.
        std::vector<char16_t> buffer(size / 2, u'\x7777');
        if (list->GetAttribute(name, kAttributeText, buffer.data(), &size) < 0)
            return std::nullopt;
        EXPECT_EQ(buffer.back(), 0) << "the asked-for size leaves room for the terminator";
        return std::u16string(buffer.data());
    }
    std::optional<int32_t> integer(const char16_t* name)
    {
        int32_t value = 12345;
        uint32_t size = 4;
        if (list->GetAttribute(name, kAttributeInt32, &value, &size) < 0)
            return std::nullopt;
        return value;
    }
    std::string bytesOf(uint32_t chunkId)
    {
        const int32_t index = list->FindChunk(chunkId);
        if (index < 0)
            return "<none>";
        const InfoEntry* entry = list->GetChunk(index);
        return std::string(reinterpret_cast<const char*>(entry->data), entry->size);
    }

    LibrarySession session;
    CTarnListInfo* list = nullptr;
};

TEST_F(ListInfo, RefusesChangesUntilEditable)
{
    EXPECT_EQ(setText(u"TitleName", u"Song"), kFail);
    // SetChunk reports a refusal as -1, since 0 is a valid result: the index of a replaced first
    // entry.
    EXPECT_EQ(list->SetChunk(fourCC("INAM"), "x", 1), -1);
    EXPECT_EQ(list->GetChunkCount(), 0);
    EXPECT_EQ(integer(u"InfoEditable"), 0);
    list->SetEditable(1);
    EXPECT_EQ(integer(u"InfoEditable"), 1);
    EXPECT_EQ(setText(u"TitleName", u"Song"), kOk);
    EXPECT_EQ(list->IsModified(), 1);
    // Clear drops the editable mark too.
    list->Clear();
    EXPECT_EQ(list->GetChunkCount(), 0);
    EXPECT_EQ(list->IsModified(), 0);
    EXPECT_EQ(list->IsEditable(), 0);
    EXPECT_EQ(list->RemoveChunk(0), -1);
}

TEST_F(ListInfo, TextIsStoredInTheCodePageWithItsTerminator)
{
    list->SetEditable(1);
    ASSERT_EQ(setText(u"TitleName", u"Song"), kOk);
    EXPECT_EQ(bytesOf(fourCC("INAM")), std::string("Song\0", 5));
    uint32_t size = 0;
    ASSERT_EQ(list->GetAttribute(u"TitleName", kAttributeText, nullptr, &size), kOk);
    // The size asked for is that of the UTF-16 text, not of the stored bytes: 5 units with the
    // terminator make 10, where the chunk holds 5.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(text(u"TitleName"), u"Song");
    // A 4-byte buffer gets the first two characters and no terminator.
    char16_t small[3] = {u'x', u'x', u'x'};
    size = 4;
    ASSERT_EQ(list->GetAttribute(u"TitleName", kAttributeText, small, &size), kOk);
    EXPECT_EQ(std::u16string(small, 3), u"Sox");
    // Type 1 of a text name: present, no fixed length.
    EXPECT_EQ(integer(u"TitleName"), -1);
    // An absent entry fails for either type. This differs from an entry with empty text, which
    // succeeds and gives "".
    EXPECT_EQ(integer(u"ArtistName"), std::nullopt);
    EXPECT_EQ(text(u"ArtistName"), std::nullopt);

    ASSERT_EQ(setText(u"Comment", u"caf\u00e9"), kOk);
    // In the Western code page the accented letter is the single byte 0xE9, so four characters and
    // the terminator make 5 bytes.
    EXPECT_EQ(bytesOf(fourCC("ICMT")), std::string("caf\xe9\0", 5));
}

TEST_F(ListInfo, SameIdentifierReplacesItsEntry)
{
    list->SetEditable(1);
    EXPECT_EQ(list->SetChunk(fourCC("ISFT"), "ab", 2), 1);  // appended: the new count
    EXPECT_EQ(list->SetChunk(fourCC("INAM"), "cd", 2), 2);
    EXPECT_EQ(list->SetChunk(fourCC("ISFT"), "xyz", 3), 0);  // replaced: its index
    EXPECT_EQ(list->GetChunkCount(), 2);
    EXPECT_EQ(bytesOf(fourCC("ISFT")), "xyz");
    ASSERT_EQ(setText(u"TitleName", u"A"), kOk);
    ASSERT_EQ(setText(u"TitleName", u"B"), kOk);
    EXPECT_EQ(list->GetChunkCount(), 2);
    EXPECT_EQ(text(u"TitleName"), u"B");
    // Removing the first entry moves the other from index 1 to 0, so index 1 is past the end
    // afterwards. Indexes held across a removal go stale.
    EXPECT_EQ(list->RemoveChunk(0), 0);
    EXPECT_EQ(list->FindChunk(fourCC("ISFT")), -1);
    EXPECT_EQ(list->GetChunk(1), nullptr);
    EXPECT_EQ(list->RemoveChunk(5), -1);
}

TEST_F(ListInfo, YearAndCreationDateShareTheirChunk)
{
    list->SetEditable(1);
    // Both names use one chunk, so each write replaces the other's value. A year is stored as a
    // date with zero month and day, padded to four digits: 7 becomes "0007-00-00".
    ASSERT_EQ(setInt(u"Year", 1999), kOk);
    EXPECT_EQ(text(u"CreationDate"), u"1999-00-00");
    ASSERT_EQ(setText(u"CreationDate", u"2004-06-30"), kOk);
    EXPECT_EQ(integer(u"Year"), 2004);
    EXPECT_EQ(list->GetChunkCount(), 1);
    ASSERT_EQ(setInt(u"Year", 7), kOk);
    EXPECT_EQ(text(u"Year"), u"0007-00-00");
    // As an integer the text gives its leading number: the space is skipped and reading stops
    // after 88. Text without a leading number gives 0, not a failure.
    ASSERT_EQ(setText(u"Year", u" 88 and more"), kOk);
    EXPECT_EQ(integer(u"Year"), 88);
    ASSERT_EQ(setText(u"Year", u"none"), kOk);
    EXPECT_EQ(integer(u"Year"), 0);
}

TEST_F(ListInfo, GenreCodeGoesThroughTheGenreNames)
{
    list->SetEditable(1);
    // What is stored is the genre's name, not its code. Reading the code looks the name up again,
    // so a name outside the genre table comes back as kNoGenre although its text is kept.
    ASSERT_EQ(setInt(u"GenreCode", 17), kOk);
    EXPECT_EQ(bytesOf(fourCC("IGNR")), std::string("Rock\0", 5));
    EXPECT_EQ(integer(u"GenreCode"), 17);
    EXPECT_EQ(text(u"GenreName"), u"Rock");
    // A code without a name stores nothing and is no failure.
    ASSERT_EQ(setInt(u"GenreCode", 200), kOk);
    EXPECT_EQ(text(u"GenreCode"), u"Rock");
    ASSERT_EQ(setText(u"GenreName", u"Home Made"), kOk);
    EXPECT_EQ(integer(u"GenreCode"), kNoGenre);
    EXPECT_EQ(integer(u"GenreName"), -1);
}

TEST_F(ListInfo, RawBytesOnlyWhereTheNameTakesThem)
{
    list->SetEditable(1);
    const char raw[] = {'\x01', '\0', '\xff'};
    EXPECT_EQ(list->SetAttribute(u"TitleName", kAttributeBytes, raw, 3), kFail);
    // Raw bytes are stored as given: no terminator is added, and the zero in the middle does not
    // end them.
    ASSERT_EQ(list->SetAttribute(u"Lyrics", kAttributeBytes, raw, 3), kOk);
    EXPECT_EQ(bytesOf(fourCC("ILYC")), std::string(raw, 3));
    uint32_t size = 0;
    ASSERT_EQ(list->GetAttribute(u"Lyrics", kAttributeBytes, nullptr, &size), kOk);
    EXPECT_EQ(size, 3u);
    // A smaller buffer receives only what it holds.
    char out[4] = {'.', '.', '.', '.'};
    size = 2;
    ASSERT_EQ(list->GetAttribute(u"Lyrics", kAttributeBytes, out, &size), kOk);
    EXPECT_EQ(std::string(out, 4), std::string("\x01\0..", 4));
}

TEST_F(ListInfo, UnknownNamesAndTypesFail)
{
    list->SetEditable(1);
    ASSERT_EQ(setText(u"TitleName", u"Song"), kOk);
    struct Case {
        const char16_t* name;
        uint32_t type;
    };
    // Names match by exact case and in full, so "Title" does not find "TitleName". A known name
    // with a type it does not take fails as well, for reading and for writing.
    for (const Case& c : {Case{u"titlename", 0}, Case{u"Title", 0}, Case{u"TitleName", 2},
                          Case{u"InfoReaded", 0}, Case{u"TrackNumber", 1}}) {
        char16_t buffer[16] = {};
        uint32_t size = sizeof buffer;
        EXPECT_EQ(list->GetAttribute(c.name, c.type, buffer, &size), kFail) << c.type;
        EXPECT_EQ(list->SetAttribute(c.name, c.type, u"x", 4), kFail);
    }
    EXPECT_EQ(setInt(u"ArtistName", 3), kFail);
    // The one entry is the title set at the start, so none of the refused calls added a chunk.
    EXPECT_EQ(list->GetChunkCount(), 1);
}

TEST_F(ListInfo, InfoReadedOnceAnyEntryExists)
{
    EXPECT_EQ(integer(u"InfoReaded"), 0);
    list->SetEditable(1);
    // The identifier belongs to none of the names used here and the entry has no data, yet it
    // counts: InfoReaded goes by the number of entries, not by their content.
    const InfoEntry entry{fourCC("ZZZZ"), 0, nullptr};
    EXPECT_EQ(list->AddChunk(&entry), 1);
    EXPECT_EQ(integer(u"InfoReaded"), 1);
}

TEST_F(ListInfo, EntriesReadFromFilesKeepTheirBytes)
{
    list->SetEditable(1);
    // Files carry text with or without the terminator, and empty entries.
    list->SetChunk(fourCC("INAM"), "Plain", 5);
    // Five bytes less one trailing zero leave four characters, the last of them a zero. With the
    // terminator added that is 5 x 2 = 10 bytes. The helper stops at the first zero and so sees
    // "Two".
    list->SetChunk(fourCC("IART"), "Two\0\0", 5);
    list->SetChunk(fourCC("IPRD"), "", 0);
    EXPECT_EQ(text(u"TitleName"), u"Plain");
    uint32_t size = 0;
    ASSERT_EQ(list->GetAttribute(u"ArtistName", kAttributeText, nullptr, &size), kOk);
    EXPECT_EQ(size, 10u);  // one trailing zero byte goes; the other is text
    EXPECT_EQ(text(u"ArtistName"), u"Two");
    EXPECT_EQ(text(u"AlbumName"), u"");
}

TEST_F(ListInfo, DoubleByteTextInCodePage932)
{
    ASSERT_TRUE(platform::setAnsiCodePage(platform::kCodePageJapanese));
    list->SetEditable(1);
    ASSERT_EQ(setText(u"TitleName", u"\u65e5\u672c"), kOk);  // two kanji
    // Each character takes two bytes in this code page, so the chunk has 2 x 2 + 1 = 5 bytes.
    // Lengths in characters and in stored bytes must not be mixed.
    EXPECT_EQ(bytesOf(fourCC("INAM")), std::string("\x93\xfa\x96\x7b\0", 5));
    EXPECT_EQ(text(u"TitleName"), u"\u65e5\u672c");
}

}  // namespace
