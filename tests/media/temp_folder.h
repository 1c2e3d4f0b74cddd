#pragma once

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace krs::test {

// A folder of its own for one test's files, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("krs_media_test_" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::u16string path(const char* name) const { return (m_path / name).u16string(); }
    std::u16string write(const char* name, const std::string& bytes) const
    {
        std::ofstream(m_path / name, std::ios::binary) << bytes;
        return path(name);
    }
    static std::string read(const std::u16string& file)
    {
        std::ifstream in(std::filesystem::path(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_path;
};

// A new object of a class through the system object, as the interface T.
template <class T>
T* createAs(Id8 classId, Id8 iid)
{
    void* object = nullptr;
    if (KRSGetInstanceW()->CreateObject(classId.first(), classId.second(), &object) < 0)
        return nullptr;
    auto* base = static_cast<CTarnBase*>(object);
    void* wanted = nullptr;
    const int32_t answer = base->QueryInterface(iid.first(), iid.second(), &wanted);
    base->Release();
    return answer < 0 ? nullptr : static_cast<T*>(wanted);
}

// The code a call throws as CTarnException; kOk when it throws nothing.
template <class F>
int32_t thrownBy(F&& call)
{
    try {
        call();
    } catch (const CTarnException& e) {
        return e.code;
    }
    return kOk;
}

}  // namespace krs::test
