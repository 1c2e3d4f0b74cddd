// The operating system's side of system.h, on Windows.

#include "system.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <io.h>
#include <random>
#include <thread>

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
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

std::string hostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

bool errorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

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
        if (CreateDirectoryA(name.c_str(), nullptr))
            return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

void unlinkNow(const char* path) { DeleteFileA(path); }

void onInterrupt(void (*handler)(int))
{
    for (int signal : {SIGINT, SIGTERM})
        std::signal(signal, handler);
}

void dieOf(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace krs::tool::sys
