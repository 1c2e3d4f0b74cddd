#include <krs/platform/storage.h>

#include "win32/wide.h"

#include <krs/platform/path.h>

#include <shlobj.h>

namespace krs::platform {

namespace {

// The folder that the environment names (so that tests and hosts may move
// it), else the system's known folder.
std::u16string knownFolder(const wchar_t* variable, REFKNOWNFOLDERID id)
{
    std::u16string folder = win32::growingBuffer(
        [&](wchar_t* into, DWORD size) { return GetEnvironmentVariableW(variable, into, size); });
    if (folder.empty()) {
        PWSTR path = nullptr;
        if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK)
            folder = win32::narrowWide(path);
        CoTaskMemFree(path);
    }
    while (folder.size() > 3 && endsWithSeparator(folder))
        folder.pop_back();
    return folder;
}

}  // namespace

std::u16string userSettingsFolder() { return knownFolder(L"APPDATA", FOLDERID_RoamingAppData); }
std::u16string machineSettingsFolder() { return knownFolder(L"PROGRAMDATA", FOLDERID_ProgramData); }
std::u16string userCacheFolder() { return knownFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData); }

bool createFolderPath(std::u16string_view path)
{
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::wstring folder = win32::wide(path);
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t cut = folder.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 0 && folder[cut - 1] != L':') {
        if (!createFolderPath(win32::narrowWide(folder.data(), cut)))
            return false;
    }
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool replaceFileContents(std::u16string_view path, std::string_view bytes)
{
    const std::wstring target = win32::wide(path);
    const std::wstring temporary = target + L".krs-new-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        DWORD put = 0;
        const DWORD step = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1 << 20));
        ok = WriteFile(file, bytes.data() + written, step, &put, nullptr) && put == step;
        written += put;
    }
    ok = ok && FlushFileBuffers(file);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (ok && MoveFileExW(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (ok)
        error = GetLastError();
    DeleteFileW(temporary.c_str());
    SetLastError(error);
    return false;
}

}  // namespace krs::platform
