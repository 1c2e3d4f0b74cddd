// What the Windows layer reads of files, given times the system itself sets
// (the standard library here cannot set a file's time).
#include "support/temp_folder.h"

#include <krs/platform/file.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace krs::platform {
namespace {

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

TEST(Win32FileFacts, WriteTimeIsTheSystemsFileTime)
{
    const test::TempFolder temp;
    const std::u16string file = temp.write("data.bin", std::string(1234, 'x'));
    // 2001-09-09 01:46:40.1234567, half a second before 1970, and 2100.
    for (const uint64_t stamp : {126444736001234567ull, 116444735995000000ull, 157469184000000000ull}) {
        SCOPED_TRACE(stamp);
        HANDLE handle = CreateFileW(wide(file).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        const FILETIME time{static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)};
        ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
        CloseHandle(handle);
        const auto facts = fileFacts(file);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->lastWriteTime, stamp);
        EXPECT_EQ(facts->size, 1234u);
        EXPECT_FALSE(facts->isFolder);
    }
}

// One file has one short form, whichever separators name it; the library
// compares module paths by it.
TEST(Win32FileFacts, ShortFormIsTheSameForEitherSeparator)
{
    const test::TempFolder temp;
    std::u16string file = temp.write("a rather long file name.bin", "x");
    std::u16string forward = file;
    for (char16_t& c : forward)
        if (c == u'\\')
            c = u'/';
    const auto viaBackslash = shortPathName(file);
    const auto viaSlash = shortPathName(forward);
    ASSERT_TRUE(viaBackslash);
    EXPECT_EQ(viaSlash, viaBackslash);
    EXPECT_EQ(viaBackslash->find(u'/'), std::u16string::npos);
}

}  // namespace
}  // namespace krs::platform
