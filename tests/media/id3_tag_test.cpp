#include "media/temp_folder.h"
#include "support/library_session.h"
#include "support/show_text.h"

#include <krs/krs.h>
#include <krs/platform/codepage.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace krs::test {
namespace {

// The objects are reference counted, so the smart pointer gives up its reference with Release
// instead of deleting.
struct Releaser {
    void operator()(CTarnBase* object) const { object->Release(); }
};
using TagPtr = std::unique_ptr<CTarnID3TAG, Releaser>;
using Block = std::array<uint8_t, kId3v1Size>;

// A block with "TAG" and the given bytes placed at their offsets.
Block block(std::initializer_list<std::pair<size_t, std::string>> fields)
{
    // Bytes not named by a caller stay zero, the genre byte included. That is why parsed blocks
    // without a genre entry report genre 0 and not 255. The copy below has no bounds check: offset
    // plus length must stay within 128.
    Block b{};
    std::memcpy(b.data(), "TAG", 3);
    for (const auto& [at, bytes] : fields)
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return b;
}

// Asks twice: a null buffer yields the size in bytes with the terminator, then the text is
// fetched. "Hello" needs 12 bytes, so the buffer has 6 units, and the result is cut at the first
// zero.
std::u16string text(CTarnAttribute* tag, const char16_t* name)
{
    uint32_t size = 0;
    EXPECT_EQ(tag->GetAttribute(name, kAttributeText, nullptr, &size), kOk) << show(name);
    std::u16string value(size / 2, u'\0');
    EXPECT_EQ(tag->GetAttribute(name, kAttributeText, value.data(), &size), kOk);
    return value.substr(0, value.find(u'\0'));
}

int32_t number(CTarnAttribute* tag, const char16_t* name)
{
    // An unlikely start value, so that a call which reports success without writing anything shows
    // up in the comparison.
    int32_t value = -12345;
    uint32_t size = 4;
    EXPECT_EQ(tag->GetAttribute(name, kAttributeInt32, &value, &size), kOk) << show(name);
    return value;
}

void setText(CTarnAttribute* tag, const char16_t* name, const char16_t* value)
{
    const auto size = uint32_t(2 * std::char_traits<char16_t>::length(value) + 2);
    EXPECT_EQ(tag->SetAttribute(name, kAttributeText, value, size), kOk);
}

void setNumber(CTarnAttribute* tag, const char16_t* name, int32_t value)
{
    EXPECT_EQ(tag->SetAttribute(name, kAttributeInt32, &value, 4), kOk);
}

// Returns the full width of a field with its zero bytes, so that the padding is compared too.
std::string field(const Block& b, size_t at, size_t length)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), length);
}

class Id3Tag : public testing::Test {
protected:
    // The code page outlives a single test, and a destructor also runs when an ASSERT has left the
    // test early. Without this, a test that switched to Japanese would change how later ones
    // convert text.
    ~Id3Tag() override { platform::setAnsiCodePage(platform::kCodePageWestern); }
    TagPtr make()
    {
        TagPtr tag(createAs<CTarnID3TAG>(kClassId3Tag, kClassId3Tag));
        EXPECT_TRUE(tag);
        return tag;
    }
    LibrarySession m_session;
};

TEST_F(Id3Tag, FactoryInterfacesAndEmptyValues)
{
    const KRSClassInfo* info = m_session.system().FindClass(kClassId3Tag.first(), kClassId3Tag.second());
    ASSERT_TRUE(info);
    void* out = nullptr;
    // The factory refuses an identifier that is not its own and leaves the output pointer null.
    EXPECT_EQ(info->factory(kClassRawFile.first(), kClassRawFile.second(), &out), kFail);
    EXPECT_EQ(out, nullptr);

    TagPtr tag = make();
    void* attribute = nullptr;
    ASSERT_EQ(tag->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &attribute), kOk);
    EXPECT_EQ(attribute, static_cast<CTarnAttribute*>(tag.get()));
    // QueryInterface added a reference for the pointer it gave out. This gives it back, and the
    // one held by the smart pointer remains.
    tag->Release();
    EXPECT_EQ(tag->QueryInterface(kIidFile.first(), kIidFile.second(), &out), kNoInterface);

    EXPECT_EQ(text(tag.get(), u"TitleName"), u"");
    EXPECT_EQ(number(tag.get(), u"GenreCode"), 255);
    EXPECT_EQ(text(tag.get(), u"GenreName"), u"");
    EXPECT_EQ(number(tag.get(), u"TrackNumber"), 0);
    EXPECT_EQ(number(tag.get(), u"InfoEditable"), 1);
    EXPECT_EQ(number(tag.get(), u"InfoReaded"), 0);
    // Asked for as an integer, a text name answers with the width of its field in the block, not
    // with the length of the text it holds.
    for (const char16_t* name : {u"TitleName", u"ArtistName", u"AlbumName", u"Comment", u"GenreName"})
        EXPECT_EQ(number(tag.get(), name), 30) << show(name);
}

TEST_F(Id3Tag, AttributeErrors)
{
    TagPtr tag = make();
    int32_t value = 1;
    uint32_t size = 4;
    struct Case {
        const char16_t* name;
        uint32_t type;
    };
    // The cases cover a name in the wrong case, types that do not fit the name, the read-only
    // InfoReaded and a name this tag does not have. Each must fail without setting the modified
    // mark, which is checked at the end.
    for (const Case& c : {Case{u"titlename", kAttributeText}, Case{u"TitleName", kAttributeBytes},
                          Case{u"Year", kAttributeText}, Case{u"GenreCode", kAttributeInt64},
                          Case{u"GenreName", kAttributeInt32}, Case{u"InfoReaded", kAttributeInt32},
                          Case{u"Lyrics", kAttributeText}}) {
        EXPECT_EQ(tag->SetAttribute(c.name, c.type, &value, 4), kFail) << show(c.name);
    }
    EXPECT_EQ(tag->GetAttribute(u"Year", kAttributeText, &value, &size), kFail);
    EXPECT_EQ(tag->GetAttribute(u"Other", kAttributeInt32, &value, &size), kFail);
    EXPECT_EQ(tag->GetAttribute(u"TitleName", kAttributeBytes, &value, &size), kFail);
    EXPECT_EQ(tag->GetAttribute(u"TitleName", kAttributeText, &value, nullptr), kFail);
    EXPECT_EQ(tag->IsModified(), 0);
}

TEST_F(Id3Tag, TextGoesOutByTheBufferSize)
{
    TagPtr tag = make();
    setText(tag.get(), u"TitleName", u"Hello");
    uint32_t size = 0;
    ASSERT_EQ(tag->GetAttribute(u"TitleName", kAttributeText, nullptr, &size), kOk);
    EXPECT_EQ(size, 12u);
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Four bytes hold two characters, so "He" is copied without a terminator and the third unit
    // keeps its '#'. With 16 bytes the text takes 5 of 8 units and the rest is filled with zeros.
    size = 4;
    ASSERT_EQ(tag->GetAttribute(u"TitleName", kAttributeText, buffer, &size), kOk);
    EXPECT_EQ(std::u16string(buffer, 3), u"He#");
    EXPECT_EQ(size, 4u);
    size = 16;
    ASSERT_EQ(tag->GetAttribute(u"TitleName", kAttributeText, buffer, &size), kOk);
    EXPECT_EQ(std::u16string(buffer, 8), std::u16string(u"Hello\0\0\0", 8));
}

struct ParseCase {
    const char* name;
    Block bytes;
    std::u16string title;
    std::u16string comment;
    int32_t track;
    int32_t year;
    int32_t genre;
};

// GoogleTest finds this function by argument lookup and prints the case name in messages instead
// of dumping the structure's bytes.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class Id3Parse : public Id3Tag, public testing::WithParamInterface<ParseCase> {};

const std::string kFullComment = "0123456789012345678901234567xy";  // 30 bytes

// Field offsets are 3 title, 33 artist, 63 album, 93 year, 97 comment, 126 track and 127 genre.
// Byte 125 decides whether there is a track: when it is zero, byte 126 is the track number and the
// comment ends after 28 bytes. In NoTrackWithoutTheZero it holds 'x', so 'y' at 126 belongs to the
// comment and the track is 0. The "A" after thirty 'T's falls at 33, in the artist, and must not
// leak into the title.
const ParseCase kParseCases[] = {
    {"WordThenSpacesAndZeros", block({{3, "Word    "}}), u"Word", u"", 0, 0, 0},
    {"TabBecomesSpace", block({{3, "a\tb"}}), u"a b", u"", 0, 0, 0},
    {"OnlyControlBytes", block({{3, "\x01\x02\t\n"}}), u"", u"", 0, 0, 0},
    {"FullFieldsTouchEachOther", block({{3, std::string(30, 'T') + "A"}}),
     std::u16string(30, u'T'), u"", 0, 0, 0},
    {"TrackNumber", block({{97, "note"}, {126, "\x07"}}), u"", u"note", 7, 0, 0},
    {"TrackCutsTheComment", block({{97, kFullComment.substr(0, 28)}, {126, "\x09"}}), u"",
     u"0123456789012345678901234567", 9, 0, 0},
    {"NoTrackWithoutTheZero", block({{97, kFullComment}}), u"",
     u"0123456789012345678901234567xy", 0, 0, 0},
    {"YearLeadingDigits", block({{93, "19a9"}}), u"", u"", 0, 19, 0},
    {"YearAllFour", block({{93, "2004"}, {97, "c"}}), u"", u"c", 0, 2004, 0},
    {"GenreByteUnsigned", block({{127, "\xFF"}}), u"", u"", 0, 0, 255},
    {"Genre", block({{127, "\x11"}}), u"", u"", 0, 0, 17},
};

TEST_P(Id3Parse, ReadsTheBlock)
{
    const ParseCase& c = GetParam();
    TagPtr tag = make();
    // This edit sets the modified mark and fills a field that the blocks leave empty. The parse
    // has to undo both, or old values would mix with the new block.
    setText(tag.get(), u"AlbumName", u"before");
    ASSERT_EQ(tag->ParseTag(c.bytes.data()), kOk);
    EXPECT_EQ(show(text(tag.get(), u"TitleName")), show(c.title));
    EXPECT_EQ(show(text(tag.get(), u"Comment")), show(c.comment));
    EXPECT_EQ(text(tag.get(), u"AlbumName"), u"");  // cleared first
    EXPECT_EQ(number(tag.get(), u"TrackNumber"), c.track);
    EXPECT_EQ(number(tag.get(), u"Year"), c.year);
    EXPECT_EQ(number(tag.get(), u"GenreCode"), c.genre);
    EXPECT_EQ(number(tag.get(), u"InfoReaded"), 1);
    EXPECT_EQ(tag->IsModified(), 0);
}

INSTANTIATE_TEST_SUITE_P(Media, Id3Parse, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mark is compared with its case, so "TAg" is refused. The check must come before anything is
// cleared: the earlier edit and its modified mark both survive.
TEST_F(Id3Tag, BlockWithoutTagChangesNothing)
{
    TagPtr tag = make();
    setText(tag.get(), u"TitleName", u"kept");
    Block bytes = block({{3, "other"}});
    bytes[0] = 'T';
    bytes[1] = 'A';
    bytes[2] = 'g';
    EXPECT_EQ(tag->ParseTag(bytes.data()), kFail);
    EXPECT_EQ(text(tag.get(), u"TitleName"), u"kept");
    EXPECT_EQ(tag->IsModified(), 1);
    EXPECT_EQ(number(tag.get(), u"InfoReaded"), 0);
    EXPECT_EQ(tag->ParseTag(nullptr), kFail);
}

TEST_F(Id3Tag, GenreNamesGoThroughTheGenreManager)
{
    TagPtr tag = make();
    char16_t rock[64] = {};
    KRSGetGenreManagerW()->GetGenreName(17, rock, 64);
    ASSERT_NE(rock[0], u'\0');
    setText(tag.get(), u"GenreName", rock);
    EXPECT_EQ(number(tag.get(), u"GenreCode"), 17);
    EXPECT_EQ(text(tag.get(), u"GenreName"), rock);
    // 0x11 is 17, the code of the name fetched above. Parsing also resets the mark, so the next
    // lines can show that setting a name with the same code is no change. A name the genre manager
    // does not know becomes 255, which is a change.
    ASSERT_EQ(tag->ParseTag(block({{127, "\x11"}}).data()), kOk);
    setText(tag.get(), u"GenreName", rock);  // the same code: no change
    EXPECT_EQ(tag->IsModified(), 0);
    setText(tag.get(), u"GenreName", u"No Such Genre");
    EXPECT_EQ(number(tag.get(), u"GenreCode"), 255);
    EXPECT_EQ(tag->IsModified(), 1);
}

TEST_F(Id3Tag, ModifiedMark)
{
    TagPtr tag = make();
    ASSERT_EQ(tag->ParseTag(block({{3, "Title"}, {93, "1999"}}).data()), kOk);
    // Setting the values already held leaves the mark alone, because new and old are compared
    // first. The comparison is exact: "title" for "Title" counts as a change.
    setText(tag.get(), u"TitleName", u"Title");
    setNumber(tag.get(), u"Year", 1999);
    EXPECT_EQ(tag->IsModified(), 0);
    setText(tag.get(), u"TitleName", u"title");
    EXPECT_EQ(tag->IsModified(), 1);
    EXPECT_EQ(tag->Clear(), kOk);
    EXPECT_EQ(tag->IsModified(), 0);
    EXPECT_EQ(number(tag.get(), u"InfoReaded"), 0);
    setNumber(tag.get(), u"TrackNumber", 3);
    EXPECT_EQ(tag->IsModified(), 1);
}

TEST_F(Id3Tag, BuildsTheBlock)
{
    TagPtr tag = make();
    const std::u16string longTitle = u"0123456789012345678901234567890123456789";
    setText(tag.get(), u"TitleName", longTitle.c_str());
    setText(tag.get(), u"ArtistName", u"Tab\tbed");
    setText(tag.get(), u"Comment", u"A comment that is long enough to be cut");
    setNumber(tag.get(), u"TrackNumber", 12);
    setNumber(tag.get(), u"GenreCode", 17);
    EXPECT_EQ(text(tag.get(), u"TitleName"), longTitle);  // held whole
    Block b;
    // Filled with a value no field is expected to have, so that a byte BuildTag leaves unwritten
    // is noticed.
    b.fill(0xEE);
    ASSERT_EQ(tag->BuildTag(b.data()), kOk);
    EXPECT_EQ(field(b, 0, 3), "TAG");
    EXPECT_EQ(field(b, 3, 30), "012345678901234567890123456789");
    // The tab goes out as a space, and the 7 characters are followed by 23 zeros to fill 30 bytes.
    EXPECT_EQ(field(b, 33, 30), std::string("Tab bed") + std::string(23, '\0'));
    EXPECT_EQ(field(b, 63, 30), std::string(30, '\0'));
    // A track number takes the last two bytes of the comment field: a zero at 125 and the number
    // at 126. That leaves 97 to 124, which is 28 bytes.
    EXPECT_EQ(field(b, 97, 28), "A comment that is long enoug");
    EXPECT_EQ(b[125], 0);
    EXPECT_EQ(b[126], 12);
    EXPECT_EQ(b[127], 17);
    EXPECT_EQ(field(b, 93, 4), std::string(4, '\0'));  // no year

    // Without a track the comment has all 30 bytes; no genre is 255.
    tag->Clear();
    setText(tag.get(), u"Comment", u"A comment that is long enough to be cut");
    ASSERT_EQ(tag->BuildTag(b.data()), kOk);
    EXPECT_EQ(field(b, 97, 30), "A comment that is long enough ");
    EXPECT_EQ(b[127], 255);
}

TEST_F(Id3Tag, YearField)
{
    struct Case {
        int32_t year;
        std::string bytes;
    };
    // Years above four digits keep their last four, so 12345 is written as "2345". Shorter ones
    // start at the left and are padded with zero bytes, and zero or negative years leave the field
    // empty. The explicit length 4 keeps the embedded zeros in the expected strings.
    for (const Case& c : {Case{1999, "1999"}, Case{12345, "2345"}, Case{99, std::string("99\0\0", 4)},
                          Case{7, std::string("7\0\0\0", 4)}, Case{0, std::string(4, '\0')},
                          Case{-5, std::string(4, '\0')}}) {
        TagPtr tag = make();
        setNumber(tag.get(), u"Year", c.year);
        Block b{};
        ASSERT_EQ(tag->BuildTag(b.data()), kOk);
        EXPECT_EQ(field(b, 93, 4), c.bytes) << c.year;
    }
}

TEST_F(Id3Tag, CompareTag)
{
    TagPtr a = make();
    TagPtr b = make();
    const Block bytes = block({{3, "T"}, {33, "A"}, {63, "L"}, {93, "2001"}, {97, "C"}, {126, "\x02"}, {127, "\x05"}});
    a->ParseTag(bytes.data());
    b->ParseTag(bytes.data());
    EXPECT_EQ(a->CompareTag(b.get()), 0);
    EXPECT_EQ(a->CompareTag(a.get()), 0);
    EXPECT_EQ(a->CompareTag(nullptr), -1);
    struct Change {
        const char16_t* name;
        bool isText;
    };
    for (const Change& c : {Change{u"TitleName", true}, Change{u"ArtistName", true},
                            Change{u"AlbumName", true}, Change{u"Comment", true},
                            Change{u"TrackNumber", false}, Change{u"GenreCode", false},
                            Change{u"Year", false}}) {
        // Parsing again undoes the change of the previous round, so that exactly one field differs
        // each time. 77 is none of the numbers in the block.
        b->ParseTag(bytes.data());
        if (c.isText)
            setText(b.get(), c.name, u"different");
        else
            setNumber(b.get(), c.name, 77);
        EXPECT_EQ(a->CompareTag(b.get()), -1) << show(c.name);
    }
}

// Code page 932: trailing spaces go by characters, and a built field never
// ends in half a character.
TEST_F(Id3Tag, DoubleByteCodePage)
{
    // Must come before the parsing and building below, which convert between bytes and characters
    // through this code page.
    ASSERT_TRUE(platform::setAnsiCodePage(platform::kCodePageJapanese));
    const std::string nihon = "\x93\xFA\x96\x7B";  // two characters
    TagPtr tag = make();
    ASSERT_EQ(tag->ParseTag(block({{3, nihon + "  \t "}, {33, "\x81" " "}}).data()), kOk);
    EXPECT_EQ(text(tag.get(), u"TitleName"), u"\u65E5\u672C");
    // A lead byte before a space is a character of its own, and a bad one.
    EXPECT_EQ(show(text(tag.get(), u"ArtistName")), show(u"?"));

    // 29 single bytes, then a character whose lead byte would be the 30th.
    setText(tag.get(), u"TitleName", (std::u16string(29, u'a') + u"\u65E5").c_str());
    // 28 single bytes and one whole character fill the field exactly.
    setText(tag.get(), u"ArtistName", (std::u16string(28, u'b') + u"\u65E5x").c_str());
    Block b{};
    ASSERT_EQ(tag->BuildTag(b.data()), kOk);
    // Writing the last character whole would take 29 + 2 = 31 bytes, so it is dropped and the 30th
    // byte is zero. In the artist 28 + 2 = 30 fits exactly, and the "x" after it is cut.
    EXPECT_EQ(field(b, 3, 30), std::string(29, 'a') + std::string(1, '\0'));
    EXPECT_EQ(field(b, 33, 30), std::string(28, 'b') + "\x93\xFA");

    // Reading the built block back shows that the cuts fell between characters: both fields decode
    // without a stray one at the end.
    TagPtr back = make();
    ASSERT_EQ(back->ParseTag(b.data()), kOk);
    EXPECT_EQ(text(back.get(), u"TitleName"), std::u16string(29, u'a'));
    EXPECT_EQ(text(back.get(), u"ArtistName"), std::u16string(28, u'b') + u"\u65E5");
}

// Code page 65001: a built field ends between characters, never inside a
// UTF-8 sequence, which no reader could decode.
TEST_F(Id3Tag, Utf8CodePageCutsBetweenCharacters)
{
    ASSERT_TRUE(platform::setAnsiCodePage(platform::kCodePageUtf8));
    const std::string sun = "\xE6\x97\xA5";  // U+65E5, three bytes
    TagPtr tag = make();
    // 29 bytes, then a two-byte character whose first byte would be the 30th.
    setText(tag.get(), u"TitleName", (std::u16string(29, u'a') + u"\u00F6").c_str());
    // 27 bytes and one three-byte character fill the field exactly.
    setText(tag.get(), u"ArtistName", (std::u16string(27, u'b') + u"\u65E5x").c_str());
    // With a track the comment has 28 bytes: nine whole characters.
    setText(tag.get(), u"Comment", std::u16string(10, u'\u65E5').c_str());
    setNumber(tag.get(), u"TrackNumber", 4);
    Block b{};
    ASSERT_EQ(tag->BuildTag(b.data()), kOk);
    EXPECT_EQ(field(b, 3, 30), std::string(29, 'a') + std::string(1, '\0'));
    EXPECT_EQ(field(b, 33, 30), std::string(27, 'b') + sun);
    std::string nine;
    for (int k = 0; k < 9; ++k)
        nine += sun;
    EXPECT_EQ(field(b, 97, 28), nine + std::string(1, '\0'));

    TagPtr back = make();
    ASSERT_EQ(back->ParseTag(b.data()), kOk);
    EXPECT_EQ(text(back.get(), u"ArtistName"), std::u16string(27, u'b') + u"\u65E5");
    EXPECT_EQ(text(back.get(), u"Comment"), std::u16string(9, u'\u65E5'));
}

}  // namespace
}  // namespace krs::test
