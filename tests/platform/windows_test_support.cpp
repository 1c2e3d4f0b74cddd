// Linked into every test program of the Windows build: each test process
// gets a registry of its own, as the Linux tests get hive files in their own
// temporary folders. Both predefined roots are moved, for this process only,
// to fresh keys that go away with it.

#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string>& originals()
{
    static std::map<std::string, std::string> values;
    return values;
}

class PrivateRegistry {
public:
    PrivateRegistry()
    {
        for (const char* name : {"APPDATA", "LOCALAPPDATA", "PROGRAMDATA"})
            if (const char* value = std::getenv(name))
                originals()[name] = value;
        m_base = L"Software\\KRSSTRMU tests\\" + std::to_wstring(GetCurrentProcessId());
        // What a crashed process of the same id left behind is not ours.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
        // Both keys are made before either root moves.
        HKEY user = create(L"\\user");
        HKEY machine = create(L"\\machine");
        RegOverridePredefKey(HKEY_CURRENT_USER, user);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
        RegCloseKey(user);
        RegCloseKey(machine);
    }
    ~PrivateRegistry()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
    }

private:
    HKEY create(const wchar_t* leaf)
    {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, (m_base + leaf).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        return key;
    }
    std::wstring m_base;
};

const PrivateRegistry g_registry;

}  // namespace

const char* krsTestOriginalVariable(const char* name)
{
    const auto found = originals().find(name);
    return found == originals().end() ? nullptr : found->second.c_str();
}
