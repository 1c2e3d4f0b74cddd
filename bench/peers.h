#pragma once

// What the benchmarks that race other programs share: whether a program is
// there, a command's wall time, and a file name of this process in the
// temporary folder.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace krs::bench {

inline bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds the command took, its output discarded; -1 when it failed.
inline double runTimed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

// PREFIX_PID_NAME in the temporary folder.
inline std::string tempFile(const std::string& prefix, const std::string& name)
{
    return (std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

}  // namespace krs::bench
