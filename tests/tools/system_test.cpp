// What the tool asks of the system directly: UTF-8 file names, files at
// 64-bit positions, replacing a file whole, the system's words for a
// failure, interrupt handlers for a scope, the locale's character set.

#include "system.h"

#include "tag_text.h"

#include <krs/platform/codepage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace krs::tool {
namespace {

namespace fs = std::filesystem;

class ToolSystem : public testing::Test {
protected:
    ToolSystem() : m_path(fs::temp_directory_path() / ("krs_system_" + std::to_string(std::random_device()()))) {}
    void SetUp() override { fs::create_directories(m_path); }
    void TearDown() override { fs::remove_all(m_path); }

    std::string file(const std::string& name) const { return utf8Of(m_path / pathOf(name)); }
    std::string readAll(const std::string& name) const
    {
        std::ifstream in(m_path / pathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(m_path / pathOf(name), std::ios::binary) << bytes;
    }
    // The folder's names, as the file system gives them back.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_path))
            found.push_back(utf8Of(entry.path().filename()));
        return found;
    }

    fs::path m_path;
};

// A name made of characters from outside every ANSI code page reaches the
// file system whole and comes back from it as the same UTF-8.
TEST_F(ToolSystem, NamesAreUtf8BothWays)
{
    const std::string name = "\u30CE\u30A4\u30BA\u9664\u53BB \u00E9.wav";
    EXPECT_EQ(pathOf(name).u16string(), u"\u30CE\u30A4\u30BA\u9664\u53BB \u00E9.wav");
    write(name, "abc");
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_TRUE(sys::File::open(file(name), sys::File::Access::Read));
}

// POSIX names are bytes: one that is not UTF-8 still names its file.
TEST_F(ToolSystem, NamesThatAreNotUtf8PassUnchanged)
{
    const std::string name = "caf\xE9.wav";
    write(name, "abc");
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_TRUE(sys::File::open(file(name), sys::File::Access::Read));
}

TEST_F(ToolSystem, FilesAreReadAndWrittenAtPositionsPastFourGigabytes)
{
    constexpr uint64_t kFar = (uint64_t{1} << 32) + 10;
    const std::string path = file("big \u00E9.bin");
    {
        sys::File file = sys::File::open(path, sys::File::Access::CreateNew);
        ASSERT_TRUE(file) << sys::lastFailure().words;
        ASSERT_TRUE(file.writeAt(0, "head", 4));
        ASSERT_TRUE(file.writeAt(kFar, "far", 3)) << sys::lastFailure().words;
        ASSERT_TRUE(file.sync());
        ASSERT_TRUE(file.close());
    }
    sys::File file = sys::File::open(path, sys::File::Access::ReadWrite);
    ASSERT_TRUE(file);
    const auto facts = file.facts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, kFar + 3);
    EXPECT_TRUE(facts->regular);
    EXPECT_FALSE(facts->folder);
    EXPECT_EQ(facts->links, 1u);
    char bytes[8] = {};
    EXPECT_EQ(file.readAt(kFar - 1, bytes, sizeof bytes), 4u);  // short only at the end
    EXPECT_EQ(std::string(bytes, 4), std::string("\0far", 4));
    EXPECT_EQ(file.readAt(0, bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), "head");
    ASSERT_TRUE(file.resize(2));
    EXPECT_EQ(file.facts()->size, 2u);
    EXPECT_EQ(file.readAt(0, bytes, sizeof bytes), 2u);

    // A folder opens for reading, and says what it is.
    const sys::File folder = sys::File::open(utf8Of(m_path), sys::File::Access::Read);
    ASSERT_TRUE(folder) << sys::lastFailure().words;
    EXPECT_TRUE(folder.facts()->folder);
    EXPECT_FALSE(folder.facts()->regular);
}

TEST_F(ToolSystem, FailuresComeInTheSystemsWords)
{
    EXPECT_FALSE(sys::File::open(file("missing"), sys::File::Access::Read));
    EXPECT_TRUE(sys::lastFailure().missing);
    EXPECT_FALSE(sys::lastFailure().words.empty());
    EXPECT_FALSE(sys::File::open(file("no/such/folder"), sys::File::Access::CreateNew));
    EXPECT_TRUE(sys::lastFailure().missing);

    write("there", "old");
    EXPECT_FALSE(sys::File::open(file("there"), sys::File::Access::CreateNew));
    EXPECT_FALSE(sys::lastFailure().missing);
    EXPECT_FALSE(sys::lastFailure().words.empty());
    EXPECT_EQ(readAll("there"), "old");
    EXPECT_FALSE(sys::replaceFile(file("missing"), file("there")));
    EXPECT_EQ(readAll("there"), "old");
}

TEST_F(ToolSystem, ReplaceTakesThePlaceOfTheOldFile)
{
    write("old", "old bytes");
    write("new", "new");
    ASSERT_TRUE(sys::replaceFile(file("new"), file("old"))) << sys::lastFailure().words;
    EXPECT_EQ(readAll("old"), "new");
    EXPECT_FALSE(fs::exists(m_path / "new"));
    EXPECT_TRUE(sys::removeFile(file("old")));
    EXPECT_FALSE(fs::exists(m_path / "old"));
}

std::atomic<int> g_heard{0};
void heardA(int) { g_heard = 1; }
void heardB(int) { g_heard = 2; }

// The handler of a scope is the one that hears; when the scope ends, the
// one before it is back (here asked of the C runtime, which hands back the
// handler it replaces).
TEST(ToolSystemInterrupts, ScopesRestoreTheHandlersBefore)
{
    const auto original = std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGTERM, original);
    {
        const sys::InterruptScope outer(heardA);
        {
            const sys::InterruptScope inner(heardB);
            std::raise(SIGINT);
            EXPECT_EQ(g_heard, 2);
        }
        const auto restored = std::signal(SIGTERM, SIG_DFL);
        EXPECT_EQ(restored, &heardA);
        std::signal(SIGTERM, restored);
    }
    const auto restored = std::signal(SIGTERM, SIG_DFL);
    EXPECT_EQ(restored, original);
    std::signal(SIGTERM, restored);
}

// The locale's character set names a code page the library converts.
TEST(ToolSystemLocale, CharacterSetIsACodePage)
{
    const uint32_t before = platform::ansiCodePage();
    EXPECT_TRUE(platform::setAnsiCodePage(localeCodePage())) << sys::localeCharacterSet();
    platform::setAnsiCodePage(before);
}

}  // namespace
}  // namespace krs::tool
