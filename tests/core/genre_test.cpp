/*
 * Checks how the genre manager maps codes to names and back, how names are replaced, and how genre
 * files are read. GenreTest starts the library and makes a temporary folder; names then go in
 * through SetGenreName or a written file and are read back through GetGenreName and FindGenreCode.
 * The name table can outlive a test, so TearDown restores the built-in names before it shuts the
 * library down. File contents are mostly tried as rows of one table, each row run as its own test.
 */
#include <krs/genre.h>
#include <krs/platform/codepage.h>
#include <krs/system.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

using krs::CTarnGenreManager;

// Reaches the genre manager the way a host does and gives each test a fresh
// folder for its genre files.
class GenreTest : public testing::Test {
protected:
    // GoogleTest still runs TearDown after a failed assertion here, so the members record how far
    // the setup got.
    void SetUp() override
    {
        ASSERT_TRUE(krs::succeeded(KRSInitializeW(0, nullptr, 0, 0, nullptr)));
        m_initialised = true;
        m_genres = KRSGetGenreManagerW();
        ASSERT_NE(m_genres, nullptr);

        std::random_device random;
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        // create_directory returns false when the folder already exists, so a clash only leads to
        // another random name; other errors throw instead of looping.
        do {
            m_folder = temp / ("krs-genre-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(m_folder));
    }

    void TearDown() override
    {
        // JapaneseCodePage leaves its code page set, so it is put back here for the tests that
        // follow.
        krs::platform::setAnsiCodePage(krs::platform::kCodePageWestern);
        if (m_genres != nullptr)
            m_genres->LoadDefaultGenres();  // another user of the library may keep it alive
        if (m_initialised)
            KRSUninitializeW();
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }

    // Binary mode keeps CR, LF and NUL bytes as given. The temporary stream is closed at the end
    // of its statement, so the file is complete before its path is returned.
    std::u16string writeFile(const std::string& bytes, const char* name = "genres.txt")
    {
        const std::filesystem::path path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.u16string();
    }

    // LoadGenreFile also returns 0 for files it cannot read, so a pass here does not prove that
    // anything was loaded; callers must check the names.
    void load(const std::string& bytes)
    {
        EXPECT_EQ(m_genres->LoadGenreFile(writeFile(bytes).c_str()), 0);
    }

    std::u16string nameOf(int32_t code)
    {
        // The question mark shows up in the result if the call leaves the buffer untouched, which
        // a zeroed buffer would pass off as an empty name.
        char16_t buffer[300] = {u'?'};
        EXPECT_EQ(m_genres->GetGenreName(code, buffer, 300), buffer);
        return buffer;
    }

    CTarnGenreManager* m_genres = nullptr;
    bool m_initialised = false;
    std::filesystem::path m_folder;
};

TEST_F(GenreTest, BuiltInTable)
{
    const std::pair<int32_t, std::u16string> names[] = {
        {0, u"Blues"},        {9, u"Metal"},        {17, u"Rock"},
        {31, u"Trance"},      {67, u"Psychadelic"}, {85, u"Bebob"},
        {93, u"Psychedelic Rock"}, {137, u"Heavy Metal"}, {147, u"Synthpop"},
        {148, u""},           {255, u""},           {256, u""},
        {-1, u""},            {1000, u""},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(nameOf(code), name) << "code " << code;

    // Every built-in name is present and unique: each finds its own code.
    for (int32_t code = 0; code <= 147; ++code) {
        const std::u16string name = nameOf(code);
        EXPECT_FALSE(name.empty()) << "code " << code;
        EXPECT_EQ(m_genres->FindGenreCode(name.c_str()), code) << "code " << code;
    }

    EXPECT_EQ(m_genres->FindGenreCode(u"rock"), krs::kNoGenre);
    EXPECT_EQ(m_genres->FindGenreCode(u"Rock "), krs::kNoGenre);
    EXPECT_EQ(m_genres->FindGenreCode(u"Unknown"), krs::kNoGenre);  // code 256 is not searched
    EXPECT_EQ(m_genres->FindGenreCode(u""), krs::kNoGenre);
    EXPECT_EQ(m_genres->FindGenreCode(nullptr), krs::kNoGenre);

    EXPECT_EQ(m_genres->GetGenreLimit(), 256);
    EXPECT_EQ(m_genres->Reserved2(7), 0);
    EXPECT_EQ(m_genres->Reserved7(), 0u);
}

TEST_F(GenreTest, CopiesNoMoreThanTheCount)
{
    using namespace std::string_literals;
    struct Case {
        uint32_t count;
        std::u16string written;  // the buffer afterwards, up to the first guard left
    };
    // The count includes the terminator: 3 gives Ro and a NUL, 0 writes nothing, and 6 leaves the
    // last guard because the rest is not padded. The s suffix keeps the characters after an
    // embedded NUL, so all six positions are compared.
    const Case cases[] = {
        {0, u"######"s}, {1, u"\0#####"s}, {3, u"Ro\0###"s}, {4, u"Roc\0##"s},
        {5, u"Rock\0#"s}, {6, u"Rock\0#"s},
    };
    for (const Case& c : cases) {
        std::u16string buffer(6, u'#');
        EXPECT_EQ(m_genres->GetGenreName(17, buffer.data(), c.count), buffer.data());
        EXPECT_EQ(buffer, c.written) << "count " << c.count;
    }

    // Code 200 has no reported name, so only the terminator is written although the count allows
    // two characters.
    std::u16string buffer(3, u'#');
    m_genres->GetGenreName(200, buffer.data(), 2);
    EXPECT_EQ(buffer, u"\0##"s);

    EXPECT_EQ(m_genres->GetGenreName(17, nullptr, 0), nullptr);
}

TEST_F(GenreTest, SetGenreNameAndRestore)
{
    m_genres->SetGenreName(0, u"Blue Notes");
    EXPECT_EQ(nameOf(0), u"Blue Notes");
    EXPECT_EQ(m_genres->FindGenreCode(u"Blue Notes"), 0);
    EXPECT_EQ(m_genres->FindGenreCode(u"Blues"), krs::kNoGenre);

    // Stored but never reported or searched.
    m_genres->SetGenreName(200, u"Hidden");
    EXPECT_EQ(nameOf(200), u"");
    EXPECT_EQ(m_genres->FindGenreCode(u"Hidden"), krs::kNoGenre);

    // Out of the table: nothing changes (and nothing outside it is touched).
    m_genres->SetGenreName(-1, u"Below");
    m_genres->SetGenreName(257, u"Above");
    m_genres->SetGenreName(INT32_MIN, u"Far below");
    EXPECT_EQ(nameOf(1), u"Classic Rock");
    EXPECT_EQ(nameOf(147), u"Synthpop");

    // A null name is an empty one, which an exact search then finds.
    m_genres->SetGenreName(3, nullptr);
    EXPECT_EQ(nameOf(3), u"");
    EXPECT_EQ(m_genres->FindGenreCode(nullptr), 3);

    m_genres->LoadDefaultGenres();
    EXPECT_EQ(nameOf(0), u"Blues");
    EXPECT_EQ(nameOf(3), u"Dance");
    EXPECT_EQ(m_genres->FindGenreCode(u"Blue Notes"), krs::kNoGenre);
}

struct GenreFileCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold NUL bytes.
    std::string bytes;
    std::vector<std::pair<int32_t, std::u16string>> names;  // code → reported name afterwards
    std::vector<std::pair<std::u16string, int32_t>> finds;  // name → code found afterwards
};

void PrintTo(const GenreFileCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case starts from the built-in names, so Funk for code 5 means the line was refused.
// 4294967313 is 2^32 + 17: a code that wrapped at 32 bits would replace Rock. The NUL case passes
// its length, 26, since a plain literal would end at the first NUL; in its second line the NUL
// comes before the closing quote, so 14 keeps R&B.
const GenreFileCase kFileCases[] = {
    {"CommentQuotedUnreportedAndTooHigh",
     "# 1, Comment\n   9 ,  \"Heavy Stuff\"\n200,Trance\n300,Big\n",
     {{9, u"Heavy Stuff"}, {200, u""}, {1, u"Classic Rock"}},
     {{u"Trance", 31}, {u"Big", krs::kNoGenre}, {u"Metal", krs::kNoGenre}}},
    {"UnquotedNameEndsAtBlank", "12,Other Stuff\n", {{12, u"Other"}}, {}},
    {"UnclosedQuote", "5,\"Never closed\n", {{5, u"Funk"}}, {}},
    {"BlanksTabsAndTrailingText", "\t 7\t,\t Beats  and more\n8,\"Two Words\"tail\n",
     {{7, u"Beats"}, {8, u"Two Words"}}, {}},
    {"NotEntries",
     "abc,Foo\n,Foo\n4 Foo\n4,\n4,  \t\n4,#Foo\n4, \"\"\n#4,Foo\n  # 4,Foo\n-4,Foo\n+4,Foo\n\n",
     {{4, u"Disco"}}, {{u"Foo", krs::kNoGenre}}},
    {"LaterLineWins", "6,First\n6,Second\n", {{6, u"Second"}}, {{u"First", krs::kNoGenre}}},
    {"CodeDigits",
     "0000000000000000000000000000000000000000008,Zeros\n"
     "99999999999999999999999999,Huge\n4294967313,Wrapped\n256,Top\n257,Over\n",
     {{8, u"Zeros"}, {17, u"Rock"}}, {{u"Huge", krs::kNoGenre}, {u"Top", krs::kNoGenre}}},
    {"CrLfAndNoFinalLineEnd", "1,Classic\r\n2,\"Land\"\r\n10,Last",
     {{1, u"Classic"}, {2, u"Land"}, {10, u"Last"}}, {}},
    {"LoneCrIsText", "11,A\rB\r\n", {{11, u"A\rB"}}, {}},
    {"NulEndsTheLine", std::string("13,Ab\0cd\n14,\"Ab\0\"\n15,Next\n", 26),
     {{13, u"Ab"}, {14, u"R&B"}, {15, u"Next"}}, {}},
    {"WesternCodePage", "16,Caf\xE9\n18,\x80uro\n", {{16, u"Caf\u00E9"}, {18, u"\u20ACuro"}}, {}},
};

class GenreFile : public GenreTest, public testing::WithParamInterface<GenreFileCase> {};

TEST_P(GenreFile, AppliesAcceptedLines)
{
    load(GetParam().bytes);
    for (const auto& [code, name] : GetParam().names)
        EXPECT_EQ(nameOf(code), name) << "code " << code;
    for (const auto& [name, code] : GetParam().finds)
        EXPECT_EQ(m_genres->FindGenreCode(name.c_str()), code);
}

INSTANTIATE_TEST_SUITE_P(Genre, GenreFile, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenreTest, LongLinesAreCutNotSplit)
{
    const std::string line255 = "2," + std::string(252, 'b') + "c";  // exactly the limit
    const std::string line256 = "3," + std::string(253, 'd') + "e";  // one character over
    // What lies past the limit must not be read as a line of its own.
    const std::string hidden = "1," + std::string(253, 'a') + "21,Tail";
    // The cut at 255 characters leaves the code, comma, opening quote and 252 letters, so the
    // closing quote is lost and the line is refused as unclosed.
    const std::string lateQuote = "5,\"" + std::string(260, 'q') + "\"";
    load(hidden + "\n" + line255 + "\r\n" + line256 + "\n" + lateQuote + "\n4,After\n");

    // The code, the comma and 253 letters fill the 255 characters exactly, so 21,Tail starts right
    // at the cut. A reader that carried on from there would rename code 21.
    EXPECT_EQ(nameOf(1), std::u16string(253, u'a'));
    EXPECT_EQ(nameOf(21), u"Ska");
    EXPECT_EQ(m_genres->FindGenreCode(u"Tail"), krs::kNoGenre);
    EXPECT_EQ(nameOf(2), std::u16string(252, u'b') + u"c");
    EXPECT_EQ(nameOf(3), std::u16string(253, u'd'));
    EXPECT_EQ(nameOf(5), u"Funk");
    EXPECT_EQ(nameOf(4), u"After");
}

TEST_F(GenreTest, UnreadableFilesChangeNothing)
{
    // A name that is not built in, so a failed load that reset the table would show as well.
    m_genres->SetGenreName(7, u"Mine");
    // Just over the size limit: a valid entry followed by comment padding.
    const std::string tooBig = "7,Big\n#" + std::string((1u << 20) - 6, 'x');
    // A FIFO with no writer would keep a blocking open waiting for ever.
    const std::filesystem::path fifo = m_folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The big file has 7 + 1048576 - 6 = 1048577 bytes, one over 1 MiB; had its start been
    // applied, code 7 would be Big. /dev/zero never reaches an end, so reading until the end would
    // not return.
    const std::u16string paths[] = {
        (m_folder / "missing.txt").u16string(),
        m_folder.u16string(),
        writeFile(tooBig, "big.txt"),
        fifo.u16string(),
        u"/dev/zero",
    };
    for (const std::u16string& path : paths)
        EXPECT_EQ(m_genres->LoadGenreFile(path.c_str()), 0);
    EXPECT_EQ(m_genres->LoadGenreFile(nullptr), 0);
    EXPECT_EQ(nameOf(7), u"Mine");
}

TEST_F(GenreTest, JapaneseCodePage)
{
    if (!krs::platform::setAnsiCodePage(krs::platform::kCodePageJapanese))
        GTEST_SKIP() << "code page 932 is not available";

    std::string enka;  // 演歌 in Shift-JIS
    enka += "\x89\x89\x89\xCC";
    std::string en200, en300;  // 200 and 300 times 演: 400 and 600 bytes
    for (int i = 0; i < 200; ++i)
        en200 += "\x89\x89";
    for (int i = 0; i < 300; ++i)
        en300 += "\x89\x89";
    // Code 30 needs quotes because its name holds a blank. The line for code 40 is 203 characters
    // but 403 bytes, so a limit counted in bytes would cut it.
    load("30,\"" + enka + " " + enka + "\"\n32," + enka + "\n40," + en200 + "\n41," + en300 + "\n");

    EXPECT_EQ(nameOf(30), u"演歌 演歌");
    EXPECT_EQ(nameOf(32), u"演歌");
    EXPECT_EQ(m_genres->FindGenreCode(u"演歌"), 32);
    // The line limit counts characters, not bytes.
    EXPECT_EQ(nameOf(40), std::u16string(200, u'演'));
    EXPECT_EQ(nameOf(41), std::u16string(252, u'演'));  // 255 less "41,"
}

}  // namespace
