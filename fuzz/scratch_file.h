#pragma once

// What the fuzzers of file formats share: one scratch file per process that
// each input is written to, and the objects under test made through the
// system object, where a failure is a fault of the build, not of the input.
#include <krs/krs.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fuzzing {

inline std::string& scratchPath()
{
    static std::string path;
    return path;
}

// Picks a name of its own in the temporary folder, removed when the process ends.
inline void makeScratchFile(const char* prefix, const char* extension)
{
    std::random_device random;
    scratchPath() =
        (std::filesystem::temp_directory_path() / (prefix + std::to_string(random()) + extension))
            .string();
    std::atexit([] { std::filesystem::remove(scratchPath()); });
}

inline void writeScratch(const uint8_t* data, size_t size)
{
    std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<uint8_t> readScratch()
{
    std::ifstream in(scratchPath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Whether `count` bytes from `expected` still stand at `offset` of `after`.
inline bool bytesKept(const std::vector<uint8_t>& after, size_t offset, const uint8_t* expected,
                      size_t count)
{
    return after.size() >= offset + count &&
           std::equal(expected, expected + count, after.begin() + static_cast<std::ptrdiff_t>(offset));
}

template <class T>
T* createOrTrap(krs::Id8 classId, krs::Id8 iid)
{
    void* object = nullptr;
    if (KRSGetInstanceW()->CreateObject(classId.first(), classId.second(), &object) < 0)
        __builtin_trap();
    void* answer = nullptr;
    if (static_cast<krs::CTarnBase*>(object)->QueryInterface(iid.first(), iid.second(), &answer) < 0)
        __builtin_trap();
    static_cast<krs::CTarnBase*>(object)->Release();
    return static_cast<T*>(answer);
}

}  // namespace fuzzing
