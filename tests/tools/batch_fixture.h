#pragma once

// Batches on folders of their own: inputs and outputs under one temporary
// root per test.

#include "system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace krs::tool {

class ToolBatch : public ::testing::Test {
protected:
    static constexpr const char* kSharedRoot = "KRS_BATCH_TEST_ROOT";

    void SetUp() override
    {
        const char* shared = std::getenv(kSharedRoot);
        m_root = shared ? pathOf(shared)
                        : std::filesystem::temp_directory_path() /
                              ("krs_batch_" + std::to_string(sys::processId()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "in");
        std::filesystem::create_directories(m_root / "out");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_root);
        unsetenv(kSharedRoot);
    }

    std::string make(const std::string& name, const std::string& content = "x")
    {
        const std::filesystem::path file = pathOf(path(name));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
        return utf8Of(file);
    }
    // With the system's own separators, as the batch's paths have them.
    std::string path(const std::string& name) const
    {
        std::filesystem::path file = m_root / pathOf(name);
        return utf8Of(file.make_preferred());
    }
    // A process started for a death test (on Windows the test runs again
    // there from its start) takes this test's folder.
    void shareRootWithChildren() const { setenv(kSharedRoot, utf8Of(m_root).c_str(), 1); }

    std::filesystem::path m_root;
};

}  // namespace krs::tool
