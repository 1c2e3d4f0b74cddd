#pragma once

#include "support/temp_folder.h"

#include <krs/platform/file.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace krs::platform {

// A folder of its own for each test's files, removed at the end. Injected
// write failures are switched off again, so no test hands one to the next.
class TempFiles : public testing::Test {
protected:
    ~TempFiles() override { failFileWritesAfter(std::nullopt); }

    std::u16string path(const char* name) const { return m_folder.path(name); }
    std::u16string write(const char* name, const std::string& bytes) const { return m_folder.write(name, bytes); }
    static std::string content(const std::u16string& file) { return test::TempFolder::read(file); }

private:
    test::TempFolder m_folder;
};

}  // namespace krs::platform
