#pragma once

#include <krs/platform/file.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace krs::platform {

// A folder of its own for each test's files, removed at the end. Injected
// write failures are switched off again, so no test hands one to the next.
class TempFiles : public testing::Test {
protected:
    TempFiles()
    {
        std::random_device random;
        m_folder = std::filesystem::temp_directory_path() /
                   ("krs_platform_test_" + std::to_string(random()));
        std::filesystem::create_directories(m_folder);
    }
    ~TempFiles() override
    {
        failFileWritesAfter(std::nullopt);
        std::filesystem::remove_all(m_folder);
    }

    std::u16string path(const char* name) const { return (m_folder / name).u16string(); }
    std::u16string write(const char* name, const std::string& bytes) const
    {
        std::ofstream(m_folder / name, std::ios::binary) << bytes;
        return path(name);
    }
    static std::string content(const std::u16string& file)
    {
        std::ifstream in(std::filesystem::path(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_folder;
};

}  // namespace krs::platform
