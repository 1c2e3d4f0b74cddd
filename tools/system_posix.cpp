// The operating system's side of system.h, on POSIX.

#include "system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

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

void unlinkNow(const char* path) { unlink(path); }

void onInterrupt(void (*handler)(int))
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, handler);
}

void dieOf(int signal)
{
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace krs::tool::sys
