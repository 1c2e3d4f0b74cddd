#pragma once

// Included first into every test source of the Windows build. The suites
// move the places where settings and caches go with the POSIX environment
// functions; here they move the folders the Windows layer reads instead, so
// the same tests run on both systems.

#if defined(_WIN32)

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace krs::testcompat {

// The Windows variable that stands for an XDG one (the first folder of a
// list), and the value as the Windows layer reads it.
inline std::string windowsVariable(std::string_view name)
{
    if (name == "XDG_CONFIG_HOME")
        return "APPDATA";
    if (name == "XDG_CACHE_HOME")
        return "LOCALAPPDATA";
    if (name == "XDG_CONFIG_DIRS")
        return "PROGRAMDATA";
    return std::string(name);
}

inline std::string firstFolder(std::string_view name, std::string value)
{
    if (name == "XDG_CONFIG_DIRS") {
        const size_t colon = value.find(':', value.size() > 1 && value[1] == ':' ? 2 : 0);
        if (colon != std::string::npos)
            value.resize(colon);
    }
    return value;
}

inline int setVariable(const char* name, std::string value)
{
    value = firstFolder(name, std::move(value));
    return _putenv_s(windowsVariable(name).c_str(), value.c_str());
}

}  // namespace krs::testcompat

inline int setenv(const char* name, const char* value, int)
{
    return krs::testcompat::setVariable(name, value);
}

inline int setenv(const char* name, const wchar_t* value, int)
{
    std::string narrow;
    for (const wchar_t* p = value; *p; ++p)
        narrow.push_back(static_cast<char>(*p));  // test folders are ASCII
    return krs::testcompat::setVariable(name, narrow);
}

inline int unsetenv(const char* name)
{
    // Restores what the process started with (the support object keeps it).
    extern const char* krsTestOriginalVariable(const char* name);
    const std::string windows = krs::testcompat::windowsVariable(name);
    const char* original = krsTestOriginalVariable(windows.c_str());
    return _putenv_s(windows.c_str(), original ? original : "");
}

// Windows has no FIFOs; the cases that make one are kept to Linux.
inline int mkfifo(const char*, int)
{
    errno = ENOSYS;
    return -1;
}
inline int mkfifo(const wchar_t*, int)
{
    errno = ENOSYS;
    return -1;
}

#endif
