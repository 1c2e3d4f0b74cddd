// The program's entry on Windows. The arguments come as UTF-16, so names
// outside the ANSI code page survive; the tool works in UTF-8, and so does
// the console it writes to.
#include "command_line.h"

#include <krs/platform/text.h>

#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    SetConsoleOutputCP(CP_UTF8);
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
