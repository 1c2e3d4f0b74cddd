// What the tool asks of Windows that POSIX has otherwise: processes known
// by number, and the file attributes that a rewrite of a file's tags keeps.

#include "plugins.h"
#include "riff_tags.h"
#include "system.h"

#include <krs/id8.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace krs::tool {
namespace {

namespace fs = std::filesystem;

TEST(ToolSystemWindows, EndedProcessesAreGone)
{
    EXPECT_FALSE(sys::processIsGone(sys::processId()));
    // This program again, asked for nothing.
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &child));
    CloseHandle(child.hThread);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    // Ended, with its number still held by our handle; and then not at all.
    EXPECT_TRUE(sys::processIsGone(static_cast<long>(child.dwProcessId)));
    CloseHandle(child.hProcess);
    EXPECT_TRUE(sys::processIsGone(static_cast<long>(child.dwProcessId)));
}

// Folders of KRS_PLUGIN_PATH begin with drive letters: ';' separates them,
// as in PATH. The variable is read in UTF-8 whatever the ANSI code page.
TEST(ToolSystemWindows, PluginPathListsAreSplitAtSemicolons)
{
    CommonOptions options;
    options.noDefaultPlugins = true;
    std::vector<std::string> problems;
    EXPECT_EQ(pluginFolders(options, "C:\\plug;;D:\\more", problems),
              (std::vector<std::string>{"C:\\plug", "D:\\more"}));
    ASSERT_EQ(_wputenv_s(L"KRS_TEST_FOLDERS", L"C:\\\u65E5\u672C;Z:\\caf\u00E9"), 0);
    EXPECT_EQ(sys::environmentVariable("KRS_TEST_FOLDERS"), "C:\\\u65E5\u672C;Z:\\caf\u00E9");
    EXPECT_EQ(sys::environmentVariable("KRS_TEST_UNSET_VARIABLE"), std::nullopt);
}

std::string le32(uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

std::string chunk(const char* id, const std::string& bytes) { return id + le32(uint32_t(bytes.size())) + bytes; }

// An INFO list before the audio: every save rewrites the file.
std::string listFirst()
{
    const std::string format("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
    const std::string body = "WAVE" + chunk("fmt ", format) + chunk("LIST", "INFO" + chunk("INAM", "Old!")) +
                             chunk("data", std::string(100, 'a'));
    return "RIFF" + le32(uint32_t(body.size())) + body;
}

class RiffTagsWindows : public testing::Test {
protected:
    RiffTagsWindows() : m_path(fs::temp_directory_path() / ("krs_win32_tags_" + std::to_string(std::random_device()()))) {}
    void SetUp() override { fs::create_directories(m_path); }
    void TearDown() override
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(m_path))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(m_path);
    }
    std::string write(const std::string& name, DWORD attributes)
    {
        const fs::path file = m_path / pathOf(name);
        std::ofstream(file, std::ios::binary) << listFirst();
        EXPECT_TRUE(SetFileAttributesW(file.c_str(), attributes));
        return utf8Of(file);
    }
    static std::optional<std::string> save(const std::string& path)
    {
        std::string cause;
        const auto layout = readRiffLayout(path, cause);
        EXPECT_TRUE(layout) << cause;
        RiffSaveResult result;
        auto failure = saveInfoItems(path, *layout, {{fourCC("INAM"), "New title"}}, {}, &result);
        EXPECT_TRUE(failure || result.rewritten);
        return failure;
    }

    fs::path m_path;
};

// The rewritten file has the original's attributes, not those of the
// temporary it was written as (which Wine, for one, shows as hidden by its
// leading dot).
TEST_F(RiffTagsWindows, RewriteKeepsTheAttributes)
{
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN}}) {
        SCOPED_TRACE(attributes);
        const std::string path = write("t\u00E9l\u00E9.wav", attributes);
        const auto failure = save(path);
        ASSERT_FALSE(failure) << *failure;
        EXPECT_EQ(GetFileAttributesW(pathOf(path).c_str()) & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN),
                  attributes);
    }
}

TEST_F(RiffTagsWindows, RewriteRefusesAReadOnlyFile)
{
    const std::string path = write("ro.wav", FILE_ATTRIBUTE_READONLY);
    const auto failure = save(path);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("cannot open it for writing"), std::string::npos) << *failure;
    std::ifstream in(pathOf(path), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), listFirst());
    EXPECT_EQ(std::distance(fs::directory_iterator(m_path), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace krs::tool
