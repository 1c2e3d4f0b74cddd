#pragma once

#include "support/temp_folder.h"

#include <krs/platform/module.h>

#include <filesystem>

namespace krs::test {

// A module that is loaded but whose file can no longer be examined: a copy of
// a test module, loaded and then renamed, so that the name the system knows
// it by leads nowhere. Registration records such a module's classes without
// a record copy.
class UnexaminableModule {
public:
    UnexaminableModule()
    {
        namespace fs = std::filesystem;
        const fs::path source = fs::path(KRS_TEST_MODULE_DIR) / "platform" / "plain.so";
        fs::copy_file(source, m_folder.folder() / "loaded.so");
        m_handle = platform::loadModule(m_folder.path("loaded.so"));
        fs::rename(m_folder.folder() / "loaded.so", m_folder.folder() / "moved.so");
    }
    ~UnexaminableModule()
    {
        if (m_handle)
            platform::releaseModule(m_handle);
    }
    UnexaminableModule(const UnexaminableModule&) = delete;
    UnexaminableModule& operator=(const UnexaminableModule&) = delete;

    platform::ModuleHandle handle() const { return m_handle; }

private:
    TempFolder m_folder;  // outlives the load
    platform::ModuleHandle m_handle = nullptr;
};

}  // namespace krs::test
