// The DLL as Windows tools see it: its version block is a real VERSIONINFO
// resource, read with the system's own version functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// KRSSTRMU.DLL lies beside the test programs.
std::wstring libraryFile()
{
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"KRSSTRMU.DLL";
}

std::wstring versionString(const std::vector<char>& block, const wchar_t* name)
{
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || !text)
        return L"";
    return std::wstring(text, length > 0 ? length - 1 : 0);
}

TEST(Win32LibraryFile, VersionBlockReads230AndItsOwnName)
{
    const std::wstring file = libraryFile();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    ASSERT_EQ(fixedLength, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 2u);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), 30u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    EXPECT_EQ(versionString(block, L"OriginalFilename"), L"KRSSTRMU.DLL");
    EXPECT_EQ(versionString(block, L"FileVersion"), L"2.30.0.0");
}

}  // namespace
