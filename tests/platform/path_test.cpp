/*
 * Checks how paths are taken apart and joined as plain text, with "/" and "\\" both accepted as
 * separators. One table drives splitPath, folderOf and extensionOf together, so the three must
 * agree on where the folder ends and the extension begins.
 */
#include <krs/platform/path.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace krs::platform {
namespace {

struct SplitCase {
    const char* name;
    std::u16string path;
    std::u16string folder;
    std::u16string file;
    std::u16string extension;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// The last separator of either kind ends the folder, and the last dot after it starts the
// extension. In a\b/c.d\e.f the dot of c.d belongs to the folder, which leaves "e" and ".f".
const SplitCase kSplits[] = {
    {"Plain", u"music/track.wav", u"music/", u"track", u".wav"},
    {"Backslashes", u"C:\\Audio\\take 1.wav", u"C:\\Audio\\", u"take 1", u".wav"},
    {"MixedSeparators", u"a\\b/c.d\\e.f", u"a\\b/c.d\\", u"e", u".f"},
    {"DotInFolderOnly", u"dir.d/readme", u"dir.d/", u"readme", u""},
    {"LastDotCounts", u"archive.tar.gz", u"", u"archive.tar", u".gz"},
    {"LeadingDotIsExtension", u"home/.profile", u"home/", u"", u".profile"},
    {"TrailingDot", u"name.", u"", u"name", u"."},
    {"EndsWithSeparator", u"folder/", u"folder/", u"", u""},
    {"RootOnly", u"/", u"/", u"", u""},
    {"Empty", u"", u"", u"", u""},
};

class PathSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(PathSplit, TakesPathApart)
{
    const SplitCase& c = GetParam();
    const PathParts parts = splitPath(c.path);
    // Stays empty even for C:\Audio, whose drive letter is kept in the folder.
    EXPECT_EQ(parts.drive, u"");
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.name, c.file);
    EXPECT_EQ(parts.extension, c.extension);
    // The pieces give back the whole path.
    EXPECT_EQ(parts.folder + parts.name + parts.extension, c.path);
    EXPECT_EQ(folderOf(c.path), c.folder);
    // extensionOf leaves out the dot: ".gz" gives "gz" and "." gives nothing. An empty extension
    // is handled apart because substr(1) would throw on it.
    EXPECT_EQ(extensionOf(c.path), c.extension.empty() ? u"" : c.extension.substr(1));
}

INSTANTIATE_TEST_SUITE_P(Path, PathSplit, testing::ValuesIn(kSplits),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(PathJoin, AddsOneSeparatorOnlyWhereMissing)
{
    EXPECT_EQ(joinPath(u"a/b", u"c.wav"), u"a/b/c.wav");
    EXPECT_EQ(joinPath(u"a/b/", u"c.wav"), u"a/b/c.wav");
    EXPECT_EQ(joinPath(u"a\\b\\", u"c.wav"), u"a\\b\\c.wav");
    // A separator added here would turn a relative name into one at the root.
    EXPECT_EQ(joinPath(u"", u"c.wav"), u"c.wav");
    EXPECT_EQ(joinPath(u"/", u"c.wav"), u"/c.wav");
}

TEST(PathJoin, EndsWithSeparatorAcceptsBothAndEmpty)
{
    EXPECT_TRUE(endsWithSeparator(u"a/"));
    EXPECT_TRUE(endsWithSeparator(u"a\\"));
    EXPECT_FALSE(endsWithSeparator(u"a"));
    EXPECT_FALSE(endsWithSeparator(u""));
}

}  // namespace
}  // namespace krs::platform
