/*
 * Checks the standard folder lookups against a controlled environment, then folder creation and
 * whole-file replacement against real files. The lookups read process-wide environment variables,
 * so scoped objects set them and put the old values back. The file tests share a fixture that
 * picks a randomly numbered path under the temporary folder and removes whatever was made there.
 */
#include <krs/platform/error.h>
#include <krs/platform/storage.h>
#include <krs/platform/text.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace krs::platform {
namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
class Variable {
public:
    Variable(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied because the pointer from getenv may stop being valid once setenv
        // changes the variable.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Variable()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Storage, FoldersFollowTheEnvironmentAndItsDefaults)
{
    Variable home("HOME", "/home/someone");
    {
        Variable config("XDG_CONFIG_HOME", "/cfg/");
        Variable dirs("XDG_CONFIG_DIRS", "/etc/first:/etc/second");
        Variable cache("XDG_CACHE_HOME", "/var/cache/me");
        EXPECT_EQ(userSettingsFolder(), u"/cfg");
        EXPECT_EQ(machineSettingsFolder(), u"/etc/first");
        EXPECT_EQ(userCacheFolder(), u"/var/cache/me");
    }
    {
        // Relative values are not paths the convention allows.
        Variable config("XDG_CONFIG_HOME", "relative");
        // An unusable first entry leads to the default /etc/xdg, not to the second entry.
        Variable dirs("XDG_CONFIG_DIRS", "relative:/etc/second");
        Variable cache("XDG_CACHE_HOME", nullptr);
        EXPECT_EQ(userSettingsFolder(), u"/home/someone/.config");
        EXPECT_EQ(machineSettingsFolder(), u"/etc/xdg");
        EXPECT_EQ(userCacheFolder(), u"/home/someone/.cache");
    }
}

class StorageFiles : public testing::Test {
protected:
    StorageFiles()
    {
        // Only the name is chosen here. Tests that need the folder itself create it.
        std::random_device random;
        m_root = fs::temp_directory_path() / ("krs_storage_test_" + std::to_string(random()));
    }
    ~StorageFiles() override { fs::remove_all(m_root); }

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_root;
};

TEST_F(StorageFiles, FoldersAreMadeOnTheWay)
{
    const fs::path deep = m_root / "a" / "b" / "c";
    EXPECT_TRUE(createFolderPath(deep.u16string()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(createFolderPath(deep.u16string()));  // already there
    std::ofstream(m_root / "file") << "x";
    // Cleared so that the non-zero code checked below must come from the failing call.
    setLastError(0);
    EXPECT_FALSE(createFolderPath((m_root / "file" / "below").u16string()));
    EXPECT_NE(lastError(), 0u);
}

TEST_F(StorageFiles, ContentIsReplacedWholeAndNothingIsLeftBeside)
{
    fs::create_directories(m_root);
    const fs::path file = m_root / "data";
    // The explicit length of 7 keeps the NUL and the x after it, which a plain literal would lose.
    ASSERT_TRUE(replaceFileContents(file.u16string(), std::string("first\0x", 7)));
    EXPECT_EQ(contents(file), std::string("first\0x", 7));
    ASSERT_TRUE(replaceFileContents(file.u16string(), "second"));
    EXPECT_EQ(contents(file), "second");
    // Exactly one entry, the file itself, so no helper file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 1);

    setLastError(0);
    EXPECT_FALSE(replaceFileContents((m_root / "missing" / "data").u16string(), "x"));
    EXPECT_EQ(lastError(), kErrorPathNotFound);
    // A path ending in a slash names no file to replace.
    EXPECT_FALSE(replaceFileContents(m_root.u16string() + u"/", "x"));
    EXPECT_EQ(contents(file), "second");
}

}  // namespace
}  // namespace krs::platform
