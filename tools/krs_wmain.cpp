// The program's entry on Windows. The arguments come as UTF-16, so names
// outside the ANSI code page survive; the tool works in UTF-8, and so does
// the console it writes to while it runs (the console is shared with the
// program that started it, which gets its code page back at the end).
#include "command_line.h"

#include <krs/platform/text.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

UINT g_consoleCodePage = 0;

void restoreConsole()
{
    if (g_consoleCodePage)
        SetConsoleOutputCP(g_consoleCodePage);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    g_consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restoreConsole);
    // The progress bar redraws its line with control sequences, which a
    // console follows only when asked to.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode))
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.push_back(krs::platform::toUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return krs::tool::runKrs(argc, pointers.data());
}
