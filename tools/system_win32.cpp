// The operating system's side of system.h, on Windows.

#include "system.h"

#include <krs/platform/text.h>

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <thread>
#include <utility>

namespace krs::tool {

namespace {

std::wstring wideOf(std::string_view utf8)
{
    const std::u16string text = platform::fromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string utf8OfWide(std::wstring_view wide)
{
    return platform::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace

std::filesystem::path pathOf(std::string_view utf8) { return std::filesystem::path(wideOf(utf8)); }

std::string utf8Of(const std::filesystem::path& path) { return utf8OfWide(path.native()); }

}  // namespace krs::tool

namespace krs::tool::sys {

unsigned usableProcessors()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        unsigned count = 0;
        for (DWORD_PTR bits = process; bits; bits &= bits - 1)
            ++count;
        return count;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool processIsGone(long pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process of that number
    // A process that ended but whose handle someone keeps still has its number.
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

// The host's own name as POSIX's gethostname gives it, not the NetBIOS
// name (upper case, at most 15 characters).
std::string hostName()
{
    wchar_t name[256] = {};
    DWORD size = std::size(name);
    return GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? utf8OfWide(std::wstring_view(name, size))
                                                                     : std::string();
}

// Only a console that follows control sequences (krs asks it to as it
// starts; consoles before Windows 10 cannot) takes the bar. The C runtime's
// isatty would also say yes for the NUL device.
bool errorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<unsigned> terminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return static_cast<unsigned>(columns);
    }
    return std::nullopt;
}

// A console has no resize signal; the bar asks for the width as it draws.
unsigned terminalResizes() { return 0; }

std::optional<std::string> makeTemporaryFolder(const std::string& prefix)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // A folder made anew is this process's own; the folder it is made
        // in (the user's temporary folder) is already private to the user.
        if (CreateDirectoryW(wideOf(name).c_str(), nullptr))
            return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

// The C runtime's narrow environment is in the ANSI code page.
std::optional<std::string> environmentVariable(const char* name)
{
    const wchar_t* value = _wgetenv(wideOf(name).c_str());
    return value ? std::optional<std::string>(utf8OfWide(value)) : std::nullopt;
}

char folderListSeparator() { return ';'; }

// Text in files is read by Windows programs in the ANSI code page, whatever
// the console shows (krs sets the console to UTF-8 for its own output).
std::string localeCharacterSet() { return "CP" + std::to_string(GetACP()); }

// ---- files ----

namespace {

thread_local Failure t_failure;

bool failed(DWORD error = GetLastError())
{
    t_failure.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view words(text ? text : L"", length);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.' ||
                              words.back() == L' '))
        words.remove_suffix(1);
    t_failure.words = words.empty() ? "system error " + std::to_string(error) : utf8OfWide(words);
    LocalFree(text);
    SetLastError(error);
    return false;
}

HANDLE handleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED at(uint64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// Pieces of at most this many bytes, as ReadFile and WriteFile count in DWORDs.
constexpr size_t kLargestPiece = 1u << 30;

// The attributes a replacement carries over; a read-only file is never
// replaced, and the rest describe the file's kind or storage.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

const Failure& lastFailure() { return t_failure; }

void noteFailure(std::string words)
{
    t_failure.missing = false;
    t_failure.words = std::move(words);
}

File::~File() { close(); }

File::File(File&& other) noexcept : m_handle(std::exchange(other.m_handle, kClosed)) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, kClosed);
    }
    return *this;
}

File File::open(const std::string& path, Access access)
{
    DWORD rights = GENERIC_READ;
    DWORD sharing = FILE_SHARE_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (access) {
    case Access::Read:
        // A reader stands in nobody's way, the rename over its file
        // included; a folder opens too, so that its facts say what it is.
        sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
        break;
    case Access::ReadWrite:
        rights = GENERIC_READ | GENERIC_WRITE;
        break;
    case Access::CreateNew:
        // Nobody else reads or writes the temporary while it is being
        // written, but an interrupt may remove it (an open file that does
        // not share its removal cannot be removed). A new file's access
        // control comes from its folder.
        rights = GENERIC_WRITE;
        sharing = FILE_SHARE_DELETE;
        disposition = CREATE_NEW;
        break;
    }
    const HANDLE handle =
        CreateFileW(wideOf(path).c_str(), rights, sharing, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return File();
    }
    return File(reinterpret_cast<intptr_t>(handle));
}

std::optional<FileFacts> File::facts() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(m_handle), &info)) {
        failed();
        return std::nullopt;
    }
    FileFacts out;
    out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.regular = !out.folder && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0 &&
                  GetFileType(handleOf(m_handle)) == FILE_TYPE_DISK;
    out.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    out.links = info.nNumberOfLinks;
    out.modified = uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
    out.access.mode = info.dwFileAttributes & kKeptAttributes;
    return out;
}

std::optional<size_t> File::readAt(uint64_t offset, void* buffer, size_t count) const
{
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = at(offset + done);
        DWORD got = 0;
        const DWORD piece = static_cast<DWORD>(std::min(count - done, kLargestPiece));
        if (!ReadFile(handleOf(m_handle), static_cast<char*>(buffer) + done, piece, &got, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            failed();
            return std::nullopt;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool File::writeAt(uint64_t offset, const void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = at(offset + done);
        DWORD put = 0;
        const DWORD piece = static_cast<DWORD>(std::min(count - done, kLargestPiece));
        if (!WriteFile(handleOf(m_handle), static_cast<const char*>(buffer) + done, piece, &put, &where))
            return failed();
        if (put == 0)
            return failed(ERROR_DISK_FULL);
        done += put;
    }
    return true;
}

bool File::resize(uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end) || failed();
}

bool File::sync() { return FlushFileBuffers(handleOf(m_handle)) || failed(); }

bool File::takeAccess(const KeptAccess& access)
{
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handleOf(m_handle), FileBasicInfo, &basic, sizeof basic))
        return failed();
    // Times stay as they are (zero leaves a time alone); the attributes
    // become the original's, which also clears any this file was given by
    // its name or folder.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes = (access.mode & kKeptAttributes) ? access.mode & kKeptAttributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handleOf(m_handle), FileBasicInfo, &basic, sizeof basic) || failed();
}

bool File::close()
{
    if (m_handle == kClosed)
        return true;
    return CloseHandle(handleOf(std::exchange(m_handle, kClosed))) || failed();
}

bool mayWrite(const std::string& path)
{
    // The read-only attribute is asked for itself: an administrator may
    // still open such a file for writing (as root may under Wine), but it
    // is not to be replaced. The access control answers the open, which
    // leaves the file's content alone.
    const std::wstring name = wideOf(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed();
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return failed(ERROR_ACCESS_DENIED);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed();
    CloseHandle(handle);
    return true;
}

// One rename that replaces the old file, through to the disk before it
// returns (so the folder needs no flush of its own).
bool replaceFile(const std::string& from, const std::string& to)
{
    return MoveFileExW(wideOf(from).c_str(), wideOf(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           failed();
}

void syncFolderOf(const std::string&) {}

bool removeFile(const std::string& path) { return DeleteFileW(wideOf(path).c_str()) || failed(); }

void unlinkNow(const char* path)
{
    // No allocation: this runs while the process is being ended.
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, static_cast<int>(std::size(wide))) > 0)
        DeleteFileW(wide);
}

// ---- interrupts ----
//
// The C runtime turns Ctrl+C and Ctrl+Break into SIGINT and SIGBREAK (and
// raise() works for every signal). A console that is closed, or a user who
// logs off or a system that shuts down, ends the process after the console
// handlers return, without any signal: our console handler gives those to
// the interrupt handler as SIGTERM.

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGBREAK};
std::atomic<InterruptHandler> g_handler{nullptr};

BOOL WINAPI consoleEvent(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return FALSE;  // the C runtime's handler, below this one, raises the signal
    const InterruptHandler handler = g_handler.load();
    if (handler)
        handler(SIGTERM);
    return FALSE;
}

void install(InterruptHandler handler)
{
    for (int signal : kInterrupts)
        std::signal(signal, handler);
    g_handler.store(handler);
    // After the runtime's own, which signal() has installed: handlers run
    // newest first.
    static const bool added = SetConsoleCtrlHandler(consoleEvent, TRUE) != 0;
    (void)added;
}

}  // namespace

void onInterrupt(InterruptHandler handler) { install(handler); }

struct InterruptScope::Saved {
    InterruptHandler previous[std::size(kInterrupts)] = {};
    InterruptHandler console = nullptr;
};

InterruptScope::InterruptScope(InterruptHandler handler) : m_saved(std::make_unique<Saved>())
{
    m_saved->console = g_handler.load();
    for (size_t i = 0; i < std::size(kInterrupts); ++i)
        m_saved->previous[i] = std::signal(kInterrupts[i], handler);
    install(handler);
}

InterruptScope::~InterruptScope()
{
    for (size_t i = 0; i < std::size(kInterrupts); ++i)
        std::signal(kInterrupts[i], m_saved->previous[i] == SIG_ERR ? SIG_DFL : m_saved->previous[i]);
    g_handler.store(m_saved->console);
}

void dieOf(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(3);  // what the runtime's default action exits with
}

}  // namespace krs::tool::sys
