#include "support/library_session.h"
#include "support/test_objects.h"

#include <krs/krs.h>
#include <krs/sourceinfo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

using namespace krs;
using krs::test::CountedObject;
using krs::test::LibrarySession;

namespace {

// A reader that answers attributes from a table, as reader plug-ins do.
class StubReader : public CountedObject<CTarnAttribute> {
public:
    using Value = std::variant<std::u16string, int32_t, int64_t>;

    StubReader() : CountedObject(Id8("TSTREADR"), {Id8("TNREAD  "), kIidAttribute}) {}

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t) noexcept override
    {
        std::u16string text = name;
        if (type == kAttributeText)
            values[name] = std::u16string(static_cast<const char16_t*>(data));
        else if (type == kAttributeInt32)
            values[name] = *static_cast<const int32_t*>(data);
        else
            return kFail;
        sets.push_back(text);
        return kOk;
    }
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* size) noexcept override
    {
        const auto it = values.find(name);
        if (it == values.end())
            return kFail;
        if (const auto* text = std::get_if<std::u16string>(&it->second)) {
            if (type != kAttributeText)
                return kFail;
            const uint32_t needed = static_cast<uint32_t>((text->size() + 1) * 2);
            if (*size == 0) {
                *size = needed;
                return kOk;
            }
            std::memset(data, 0, *size);
            std::memcpy(data, text->data(), std::min<size_t>(*size, text->size() * 2));
            return kOk;
        }
        if (const auto* i32 = std::get_if<int32_t>(&it->second)) {
            if (type != kAttributeInt32)
                return kFail;
            std::memcpy(data, i32, 4);
            return kOk;
        }
        if (type != kAttributeInt64)
            return kFail;
        std::memcpy(data, &std::get<int64_t>(it->second), 8);
        return kOk;
    }

    // Tests fill this directly, which leaves no trace in sets.
    std::map<std::u16string, Value> values;
    std::vector<std::u16string> sets;
};

class SourceInfo : public testing::Test {
protected:
    void SetUp() override
    {
        void* out = nullptr;
        ASSERT_EQ(session.system().CreateObject(kClassSourceInfo.first(),
                                                kClassSourceInfo.second(), &out),
                  kOk);
        info = static_cast<CTarnSourceInfo*>(out);
        reader = new StubReader;
    }
    void TearDown() override
    {
        info->Release();
        reader->Release();
    }
    void attach()
    {
        info->Attach(reader);
        EXPECT_EQ(reader->refCount(), 3);  // ours, and the reader and attribute references held
    }

    // Outlives both objects, because TearDown releases them before the fixture's members are
    // destroyed.
    LibrarySession session;
    CTarnSourceInfo* info = nullptr;
    StubReader* reader = nullptr;
};

TEST_F(SourceInfo, DetachedGivesDefaults)
{
    EXPECT_EQ(info->GetGenreCode(), kNoGenre);
    EXPECT_EQ(info->GetYear(), 0);
    EXPECT_EQ(info->HasTitle(), 0);
    EXPECT_EQ(info->GetSourceType(), 0);
    std::u16string artist = u"kept";
    info->GetArtist(artist);
    EXPECT_EQ(artist, u"kept");
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(info->GetTitleBuffer(buffer, 4), 0);
    EXPECT_EQ(buffer[0], u'x');
    info->SetTitle(u"nowhere");  // nothing to reach, nothing happens
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(info->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out), kFail);
    EXPECT_EQ(out, reinterpret_cast<void*>(1));
}

TEST_F(SourceInfo, TitleFallsBackToTheFileName)
{
    reader->values[u"FileName"] = std::u16string(u"C:\\Music\\Track01.wav");
    attach();
    std::u16string title;
    info->GetTitle(title);
    EXPECT_EQ(title, u"Track01");
    char16_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(info->GetTitleBuffer(buffer, 10), 7);
    EXPECT_EQ(std::u16string(buffer, 10), std::u16string(u"Track01\0\0\0", 10));
    EXPECT_EQ(info->GetTitleBuffer(buffer, 5), 5);
    EXPECT_EQ(std::u16string(buffer, 5), u"Track");
    EXPECT_EQ(info->HasTitle(), 0);

    // An empty title is a title.
    reader->values[u"TitleName"] = std::u16string();
    title = u"old";
    info->GetTitle(title);
    EXPECT_EQ(title, u"");
    EXPECT_EQ(info->GetTitleBuffer(buffer, 10), 0);
    EXPECT_EQ(info->HasTitle(), 1);
}

TEST_F(SourceInfo, TextIntoBuffersAndStrings)
{
    reader->values[u"ArtistName"] = std::u16string(u"0123456789");
    attach();
    char16_t buffer[6];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(info->GetArtistBuffer(buffer, 5), 5);
    EXPECT_EQ(std::u16string(buffer, 6), u"01234x");  // unterminated
    std::u16string artist;
    info->GetArtist(artist);
    EXPECT_EQ(artist, u"0123456789");

    // Missing artist, album, comment: emptied; missing format texts: untouched.
    std::u16string album = u"old", type = u"old";
    info->GetAlbum(album);
    info->GetFormatType(type);
    EXPECT_EQ(album, u"");
    EXPECT_EQ(type, u"old");
    buffer[0] = u'x';
    EXPECT_EQ(info->GetCommentBuffer(buffer, 6), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(SourceInfo, IntegersAndSetsGoToTheReader)
{
    reader->values[u"GenreCode"] = int32_t{17};
    reader->values[u"Bitrate"] = int32_t{128};
    // Needs more than 32 bits; a getter that cut it would return 0x23456789.
    reader->values[u"SourceType"] = int64_t{0x123456789};
    attach();
    EXPECT_EQ(info->GetGenreCode(), 17);
    EXPECT_EQ(info->GetBitrate(), 128);
    EXPECT_EQ(info->GetSourceType(), 0x123456789);
    EXPECT_EQ(info->GetTrackNumber(), 0);
    EXPECT_EQ(info->Reserved2(), 0);

    // The second argument is stored as the track number, so this one call makes two sets, the
    // comment first.
    info->SetComment(u"note", 7);
    info->SetYear(1999);
    info->SetTitle(u"Song");
    EXPECT_EQ(reader->sets, (std::vector<std::u16string>{u"Comment", u"TrackNumber", u"Year",
                                                         u"TitleName"}));
    EXPECT_EQ(info->GetTrackNumber(), 7);
    EXPECT_EQ(info->GetYear(), 1999);
    std::u16string title;
    info->GetTitle(title);
    EXPECT_EQ(title, u"Song");
}

TEST_F(SourceInfo, AnswersTheReaderAndNothingElse)
{
    attach();
    void* out = nullptr;
    ASSERT_EQ(info->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out), kOk);
    EXPECT_EQ(out, static_cast<CTarnAttribute*>(reader));
    // A successful query hands out a counted reference; without this release the counts checked
    // below would be too high.
    static_cast<CTarnBase*>(out)->Release();
    ASSERT_EQ(info->QueryInterface(Id8("TNREAD  ").first(), Id8("TNREAD  ").second(), &out), kOk);
    static_cast<CTarnBase*>(out)->Release();
    EXPECT_EQ(info->QueryInterface(kIidFile.first(), kIidFile.second(), &out), kFail);
    EXPECT_EQ(info->GetClassId(), kClassSourceInfo.value());
    // Attaching the same reader again keeps it alive; null lets it go.
    info->Attach(reader);
    EXPECT_EQ(reader->refCount(), 3);
    info->Attach(nullptr);
    EXPECT_EQ(reader->refCount(), 1);
}

}  // namespace
