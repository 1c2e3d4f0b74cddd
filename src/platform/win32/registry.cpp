#include <krs/platform/registry.h>

#include "win32/wide.h"

namespace krs::platform {

namespace {

HKEY rootOf(RegistryTree tree)
{
    return tree == RegistryTree::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The system takes neither empty names nor a leading separator, where the
// layer's paths skip them.
std::wstring keyName(std::u16string_view path)
{
    std::wstring name;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end > start) {
            if (!name.empty())
                name += L'\\';
            name += win32::wide(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return name;
}

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* put() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Windows answers with the error; the layer's calls report it as the last
// error and a plain false.
bool succeeded(LSTATUS status)
{
    if (status == ERROR_SUCCESS)
        return true;
    SetLastError(static_cast<DWORD>(status));
    return false;
}

bool openKey(RegistryTree tree, std::u16string_view path, REGSAM access, Key& key)
{
    return succeeded(RegOpenKeyExW(rootOf(tree), keyName(path).c_str(), 0, access, key.put()));
}

}  // namespace

bool registryKeyExists(RegistryTree tree, std::u16string_view keyPath)
{
    Key key;
    return openKey(tree, keyPath, KEY_READ, key);
}

bool createRegistryKey(RegistryTree tree, std::u16string_view keyPath)
{
    Key key;
    return succeeded(RegCreateKeyExW(rootOf(tree), keyName(keyPath).c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
}

std::optional<RegistryValue> queryRegistryValue(RegistryTree tree, std::u16string_view keyPath,
                                                std::u16string_view name)
{
    Key key;
    if (!openKey(tree, keyPath, KEY_READ, key))
        return std::nullopt;
    const std::wstring valueName = win32::wide(name);
    for (int round = 0; round < 4; ++round) {
        DWORD type = 0;
        DWORD size = 0;
        if (!succeeded(RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size)))
            return std::nullopt;
        RegistryValue value;
        value.type = type;
        value.data.resize(size);
        const LSTATUS status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                                                value.data.data(), &size);
        if (status == ERROR_MORE_DATA)
            continue;  // it grew between the two questions
        if (!succeeded(status))
            return std::nullopt;
        value.type = type;
        value.data.resize(size);
        return value;
    }
    SetLastError(ERROR_MORE_DATA);
    return std::nullopt;
}

bool setRegistryValue(RegistryTree tree, std::u16string_view keyPath, std::u16string_view name,
                      uint32_t type, std::span<const uint8_t> data)
{
    if (data.size() > kMaxRegistryValueSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Key key;
    if (!succeeded(RegCreateKeyExW(rootOf(tree), keyName(keyPath).c_str(), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, key.put(), nullptr)))
        return false;
    return succeeded(RegSetValueExW(key.get(), win32::wide(name).c_str(), 0, type, data.data(),
                                    static_cast<DWORD>(data.size())));
}

bool deleteRegistryValue(RegistryTree tree, std::u16string_view keyPath, std::u16string_view name)
{
    Key key;
    if (!openKey(tree, keyPath, KEY_ALL_ACCESS, key))
        return false;
    return succeeded(RegDeleteValueW(key.get(), win32::wide(name).c_str()));
}

bool deleteRegistryKey(RegistryTree tree, std::u16string_view keyPath)
{
    const std::wstring name = keyName(keyPath);
    if (name.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The system deletes a key with subkeys only on request; the layer never
    // does.
    {
        Key key;
        if (!openKey(tree, keyPath, KEY_READ, key))
            return false;
        DWORD subkeys = 0;
        if (!succeeded(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
            return false;
        if (subkeys > 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    return succeeded(RegDeleteKeyW(rootOf(tree), name.c_str()));
}

// The system keeps the registry; there is no file of ours to be damaged.
bool checkRegistryTree(RegistryTree) { return true; }

std::u16string registryTreeFile(RegistryTree tree)
{
    return tree == RegistryTree::LocalMachine ? u"HKEY_LOCAL_MACHINE" : u"HKEY_CURRENT_USER";
}

}  // namespace krs::platform
