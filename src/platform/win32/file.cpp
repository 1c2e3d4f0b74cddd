#include <krs/platform/file.h>

#include "win32/wide.h"

#include <krs/platform/error.h>
#include <krs/platform/path.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace krs::platform {

namespace {

// Handle values of the layer are numbers of its own, never reused, so that a
// closed handle is refused even after the system has given its value to
// another object.
std::mutex g_handlesLock;
std::unordered_map<uintptr_t, HANDLE> g_handles;
uintptr_t g_nextHandle = 0x10;

HANDLE lookUp(FileHandle file)
{
    const std::lock_guard guard(g_handlesLock);
    const auto found = g_handles.find(reinterpret_cast<uintptr_t>(file));
    if (found == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return found->second;
}

std::mutex g_faultLock;
std::optional<uint64_t> g_writesLeft;

// The part of a write that the test hook lets through; the rest fails as on
// a full disk.
uint32_t allowedWrite(uint32_t count)
{
    const std::lock_guard guard(g_faultLock);
    if (!g_writesLeft)
        return count;
    const uint32_t allowed = *g_writesLeft < count ? static_cast<uint32_t>(*g_writesLeft) : count;
    *g_writesLeft -= allowed;
    return allowed;
}

class Native {
public:
    explicit Native(HANDLE handle) : m_handle(handle) {}
    ~Native()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// A folder on the way that is missing, or is a file, makes the path itself
// unreachable, which Windows tells apart from a missing file (the system
// does not always say so itself).
void refineNotFound(std::u16string_view path)
{
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return;
    std::u16string parent = folderOf(path);
    if (parent.empty() || parent.size() >= path.size())
        return;
    while (parent.size() > 3 && endsWithSeparator(parent))
        parent.pop_back();
    const DWORD attributes = GetFileAttributesW(win32::wide(parent).c_str());
    SetLastError(attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? ERROR_PATH_NOT_FOUND
                     : ERROR_FILE_NOT_FOUND);
}

}  // namespace

std::optional<std::string> readSmallFile(std::u16string_view path, uint64_t maxBytes)
{
    const Native file(CreateFileW(win32::wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return std::nullopt;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    std::string data;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            return data;
        if (data.size() + got > maxBytes) {
            SetLastError(kErrorFileTooLarge);
            return std::nullopt;
        }
        data.append(chunk, got);
    }
}

std::optional<std::u16string> shortPathName(std::u16string_view path)
{
    // The full path first, so that one file has one short form, whichever
    // separators and relative parts named it.
    const std::wstring given = win32::wide(path);
    const std::u16string full = win32::growingBuffer(
        [&](wchar_t* into, DWORD size) { return GetFullPathNameW(given.c_str(), size, into, nullptr); });
    if (full.empty())
        return std::nullopt;
    const std::wstring name = win32::wide(full);
    std::u16string shortName = win32::growingBuffer(
        [&](wchar_t* into, DWORD size) { return GetShortPathNameW(name.c_str(), into, size); });
    if (shortName.empty()) {
        refineNotFound(path);
        return std::nullopt;
    }
    return shortName;
}

std::optional<FileFacts> fileFacts(std::u16string_view path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32::wide(path).c_str(), GetFileExInfoStandard, &data)) {
        refineNotFound(path);
        return std::nullopt;
    }
    FileFacts facts;
    facts.lastWriteTime = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
    facts.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.size = facts.isFolder ? 0 : (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return facts;
}

bool pathExists(std::u16string_view path)
{
    if (GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    refineNotFound(path);
    return false;
}

std::optional<std::u16string> currentDirectory()
{
    std::u16string folder = win32::growingBuffer(
        [](wchar_t* into, DWORD size) { return GetCurrentDirectoryW(size, into); });
    if (folder.empty())
        return std::nullopt;
    return folder;
}

bool setCurrentDirectory(std::u16string_view path)
{
    return SetCurrentDirectoryW(win32::wide(path).c_str());
}

FileHandle createFile(std::u16string_view path, uint32_t access, uint32_t share,
                      FileDisposition disposition)
{
    const DWORD desired = ((access & kFileAccessRead) ? GENERIC_READ : 0) |
                          ((access & kFileAccessWrite) ? GENERIC_WRITE : 0);
    const DWORD shareMode = ((share & kFileShareRead) ? FILE_SHARE_READ : 0) |
                            ((share & kFileShareWrite) ? FILE_SHARE_WRITE : 0);
    DWORD how = OPEN_EXISTING;
    if (disposition == FileDisposition::CreateAlways)
        how = CREATE_ALWAYS;
    else if (disposition == FileDisposition::OpenAlways)
        how = OPEN_ALWAYS;
    HANDLE handle = CreateFileW(win32::wide(path).c_str(), desired, shareMode, nullptr, how,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // OPEN_ALWAYS and CREATE_ALWAYS report an existing file this way even
    // on success; callers read the last error only after a failure.
    const DWORD error = GetLastError();
    const std::lock_guard guard(g_handlesLock);
    const uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(value, handle);
    SetLastError(error);
    return reinterpret_cast<FileHandle>(value);
}

bool closeFile(FileHandle file)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        const std::lock_guard guard(g_handlesLock);
        const auto found = g_handles.find(reinterpret_cast<uintptr_t>(file));
        if (found == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        handle = found->second;
        g_handles.erase(found);
    }
    return CloseHandle(handle);
}

bool readFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done)
{
    *done = 0;
    HANDLE handle = lookUp(file);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0;
    const bool ok = ReadFile(handle, buffer, count, &got, nullptr);
    *done = got;
    return ok;
}

bool writeFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done)
{
    *done = 0;
    HANDLE handle = lookUp(file);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const uint32_t allowed = allowedWrite(count);
    DWORD put = 0;
    if (allowed > 0 && !WriteFile(handle, buffer, allowed, &put, nullptr)) {
        *done = put;
        return false;
    }
    *done = put;
    if (allowed < count) {
        SetLastError(kErrorDiskFull);
        return false;
    }
    return true;
}

std::optional<int64_t> setFilePointer(FileHandle file, int64_t offset, uint32_t origin)
{
    HANDLE handle = lookUp(file);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    if (origin > 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle, distance, &position, origin))
        return std::nullopt;
    return position.QuadPart;
}

std::optional<uint64_t> fileSize(FileHandle file)
{
    HANDLE handle = lookUp(file);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

bool setEndOfFile(FileHandle file)
{
    HANDLE handle = lookUp(file);
    return handle != INVALID_HANDLE_VALUE && SetEndOfFile(handle);
}

void failFileWritesAfter(std::optional<uint64_t> bytes)
{
    const std::lock_guard guard(g_faultLock);
    g_writesLeft = bytes;
}

}  // namespace krs::platform
