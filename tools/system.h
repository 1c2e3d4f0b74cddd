#pragma once

// What the tool needs of the operating system that the library's platform
// layer does not offer (it serves the library, not a terminal program): the
// processors this process may run on, whether a process is alive, the
// host's name, the terminal's width and its resizing, file names, files read
// and written at 64-bit positions and replaced whole, interrupts, and the
// character set of the user's locale. Everything else goes through the
// platform layer or the standard library. One source file per system
// (system_posix.cpp, system_win32.cpp) realises it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace krs::tool {

// The tool's strings are UTF-8 throughout: arguments, list files, messages.
// A file system call takes them through these two, never through the narrow
// std::filesystem::path constructor or string(), which on Windows mean the
// ANSI code page and garble any name outside it. On POSIX the bytes pass
// through unchanged, so a name that is not UTF-8 still names its file; on
// Windows ill-formed UTF-8 becomes U+FFFD rather than an exception.
std::filesystem::path pathOf(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace krs::tool

namespace krs::tool::sys {

// The processors this process may run on (its affinity), at least 1.
unsigned usableProcessors();

long processId();
// True only when the system says no process of that number exists; a
// process of another user, or any doubt, counts as alive.
bool processIsGone(long pid);
std::string hostName();

// Whether standard error is a terminal, and its width in columns.
bool errorIsTerminal();
std::optional<unsigned> terminalColumns();
// Counts the terminal's resizes from the first call on.
unsigned terminalResizes();

// A new folder of this process's own: PREFIX followed by six random
// characters.
std::optional<std::string> makeTemporaryFolder(const std::string& prefix);

// A variable of the process's environment, in UTF-8; nothing when unset.
std::optional<std::string> environmentVariable(const char* name);
// What separates the folders of a list in one variable: ':' on POSIX, ';' on
// Windows (where ':' follows a drive letter), as in PATH.
char folderListSeparator();

// The character set of the user's locale, as the system names it: POSIX's
// nl_langinfo(CODESET) of the environment's locale ("UTF-8", "ISO-8859-15");
// on Windows the ANSI code page as "CP" and its number ("CP1252", "CP932",
// "CP65001"), the code page that Windows programs read text in files with.
std::string localeCharacterSet();

// Why the latest failing call of the file functions below failed on this
// thread, in the system's words (as errno or GetLastError would tell).
struct Failure {
    bool missing = false;  // no such file or folder
    std::string words;
};
const Failure& lastFailure();
// Records a fault that the caller found itself (a file shorter than it said).
void noteFailure(std::string words);

// What a replacement carries over from the file it replaces, in the
// system's own terms: mode, owner and group on POSIX, the file attributes
// on Windows (whose access control a new file inherits from its folder).
struct KeptAccess {
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
};

struct FileFacts {
    uint64_t size = 0;
    bool regular = false;
    bool folder = false;
    uint32_t links = 1;     // names of the file (hard links)
    uint64_t modified = 0;  // the last write, to compare with another reading
    KeptAccess access;
};

// An open file, read and written at explicit 64-bit positions whatever the
// build's default offset size. Every failure is described by lastFailure().
class File {
public:
    enum class Access {
        Read,       // others may read, write, rename or remove it meanwhile
        ReadWrite,  // an existing file
        CreateNew,  // a new file only (on POSIX readable by its owner alone)
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static File open(const std::string& path, Access access);
    explicit operator bool() const { return m_handle != kClosed; }

    std::optional<FileFacts> facts() const;
    // Up to `count` bytes at `offset`: what arrived (short only at the end of
    // the file), or nothing on a read error.
    std::optional<size_t> readAt(uint64_t offset, void* buffer, size_t count) const;
    bool writeAt(uint64_t offset, const void* buffer, size_t count);
    bool resize(uint64_t size);
    // Its bytes reach the disk.
    bool sync();
    // Gives this file what `facts` kept of another. The owner and group are
    // carried only where this process may; the rest must succeed.
    bool takeAccess(const KeptAccess& access);
    // False when closing reports a failure (a delayed write error).
    bool close();

private:
    static constexpr intptr_t kClosed = -1;
    explicit File(intptr_t handle) : m_handle(handle) {}
    intptr_t m_handle = kClosed;
};

// Whether this process may open the existing file for writing.
bool mayWrite(const std::string& path);
// Puts `from` in the place of `to` in one step: a reader sees the old file or
// the new one, never neither, and a failure leaves both as they were. The
// file must not be open.
bool replaceFile(const std::string& from, const std::string& to);
// The folder's entries (a rename in it) reach the disk, where the system
// asks for that separately; best effort.
void syncFolderOf(const std::string& path);
bool removeFile(const std::string& path);

// Removes a file; safe inside a signal handler.
void unlinkNow(const char* path);

// Interrupts: SIGINT and SIGTERM everywhere, SIGHUP where there are
// hang-ups; on Windows also Ctrl+Break and the console's close, log-off and
// shutdown events, which arrive as SIGTERM. The handler runs with the
// process about to end and ends by calling dieOf(signal).
using InterruptHandler = void (*)(int signal);
// Calls `handler` on an interrupt, for the rest of the process.
void onInterrupt(InterruptHandler handler);
// The same for a scope: the handlers before it are back when it ends.
class InterruptScope {
public:
    explicit InterruptScope(InterruptHandler handler);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};
// Ends the process as the signal's default action would.
[[noreturn]] void dieOf(int signal);

}  // namespace krs::tool::sys
