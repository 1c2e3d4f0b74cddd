// The operating system's side of system.h, on POSIX.

#include "system.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krs::tool {

std::filesystem::path pathOf(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string utf8Of(const std::filesystem::path& path) { return path.native(); }

}  // namespace krs::tool

namespace krs::tool::sys {

unsigned usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1;
}

long processId() { return static_cast<long>(getpid()); }

bool processIsGone(long pid)
{
    if (pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

std::string hostName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

bool errorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<unsigned> terminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return std::nullopt;
}

namespace {
std::atomic<unsigned> g_resizes{0};
void countResize(int) { g_resizes.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

unsigned terminalResizes()
{
    static const bool installed = [] {
        struct sigaction action{};
        action.sa_handler = countResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return sigaction(SIGWINCH, &action, nullptr) == 0;
    }();
    (void)installed;
    return g_resizes.load(std::memory_order_relaxed);
}

std::optional<std::string> makeTemporaryFolder(const std::string& prefix)
{
    std::string buffer = prefix + "XXXXXX";
    if (!mkdtemp(buffer.data()))
        return std::nullopt;
    return buffer;
}

std::optional<std::string> environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

char folderListSeparator() { return ':'; }

std::string localeCharacterSet()
{
    // The environment's locale is looked at, not adopted: the process's own
    // stays as it was.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current ? current : "C";
    std::string codeset;
    if (std::setlocale(LC_CTYPE, ""))
        codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, previous.c_str());
    return codeset;
}

// ---- files ----

namespace {

// Offsets are 64-bit on i386 too: the explicit large-file calls keep that
// true whatever the build's default off_t.
static_assert(sizeof(off64_t) == 8);

thread_local Failure t_failure;

// Records errno (kept for the caller) and returns false.
bool failed(int error = errno)
{
    t_failure.missing = error == ENOENT;
    t_failure.words = std::strerror(error);
    errno = error;
    return false;
}

int fdOf(intptr_t handle) { return static_cast<int>(handle); }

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
    int flags = O_CLOEXEC;
    switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    const int fd = ::open64(path.c_str(), flags, 0600);
    if (fd < 0) {
        failed();
        return File();
    }
    return File(fd);
}

std::optional<FileFacts> File::facts() const
{
    struct stat64 facts {};
    if (::fstat64(fdOf(m_handle), &facts) != 0) {
        failed();
        return std::nullopt;
    }
    FileFacts out;
    out.size = static_cast<uint64_t>(facts.st_size);
    out.regular = S_ISREG(facts.st_mode);
    out.folder = S_ISDIR(facts.st_mode);
    out.links = static_cast<uint32_t>(facts.st_nlink);
    out.modified = static_cast<uint64_t>(facts.st_mtim.tv_sec) * 1000000000u +
                   static_cast<uint64_t>(facts.st_mtim.tv_nsec);
    out.access = {static_cast<uint32_t>(facts.st_mode & 07777), static_cast<uint32_t>(facts.st_uid),
                  static_cast<uint32_t>(facts.st_gid)};
    return out;
}

std::optional<size_t> File::readAt(uint64_t offset, void* buffer, size_t count) const
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread64(fdOf(m_handle), static_cast<char*>(buffer) + done, count - done,
                                      static_cast<off64_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed();
            return std::nullopt;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool File::writeAt(uint64_t offset, const void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite64(fdOf(m_handle), static_cast<const char*>(buffer) + done, count - done,
                                       static_cast<off64_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return failed(put == 0 ? ENOSPC : errno);
        done += static_cast<size_t>(put);
    }
    return true;
}

bool File::resize(uint64_t size)
{
    return ::ftruncate64(fdOf(m_handle), static_cast<off64_t>(size)) == 0 || failed();
}

bool File::sync() { return ::fsync(fdOf(m_handle)) == 0 || failed(); }

bool File::takeAccess(const KeptAccess& access)
{
    (void)::fchown(fdOf(m_handle), access.owner, access.group);  // where this process may
    return ::fchmod(fdOf(m_handle), access.mode & 07777) == 0 || failed();
}

bool File::close()
{
    if (m_handle == kClosed)
        return true;
    const int fd = fdOf(std::exchange(m_handle, kClosed));
    return ::close(fd) == 0 || failed();
}

bool mayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0 || failed(); }

bool replaceFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 || failed();
}

void syncFolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().native();
    const int fd = ::open64(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || failed(); }

void unlinkNow(const char* path) { unlink(path); }

// ---- interrupts ----

namespace {
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

void onInterrupt(InterruptHandler handler)
{
    for (int signal : kInterrupts)
        std::signal(signal, handler);
}

struct InterruptScope::Saved {
    struct sigaction previous[std::size(kInterrupts)] {};
};

InterruptScope::InterruptScope(InterruptHandler handler) : m_saved(std::make_unique<Saved>())
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kInterrupts); ++i)
        sigaction(kInterrupts[i], &action, &m_saved->previous[i]);
}

InterruptScope::~InterruptScope()
{
    for (size_t i = 0; i < std::size(kInterrupts); ++i)
        sigaction(kInterrupts[i], &m_saved->previous[i], nullptr);
}

void dieOf(int signal)
{
    std::signal(signal, SIG_DFL);
    // Inside its handler the signal is blocked: raised then, it would wait
    // for the handler to return.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    std::_Exit(128 + signal);  // a signal that cannot end the process
}

}  // namespace krs::tool::sys
