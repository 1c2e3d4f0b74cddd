#include <krs/platform/registry.h>

#include "hive.h"
#include "posix/native_path.h"
#include "posix/oserror.h"

#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/path.h>
#include <krs/platform/storage.h>
#include <krs/platform/text.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Each tree is one text file (see hive.h) in a krsstrmu folder of the
// settings folders. Readers take no lock: a hive only ever changes by a
// rename of a complete new file, so a reader sees one whole version. Writers
// take an exclusive lock on a lock file beside the hive and read the hive
// again under it, so a change made by another process meanwhile is kept.

namespace krs::platform {

namespace {

// Far above any settings a person keeps; a larger file is not a hive.
constexpr uint64_t kMaxHiveFileSize = 4u << 20;

std::u16string treeFolder(RegistryTree tree)
{
    const std::u16string base =
        tree == RegistryTree::LocalMachine ? machineSettingsFolder() : userSettingsFolder();
    return joinPath(base, u"krsstrmu");
}

std::u16string hivePath(RegistryTree tree) { return joinPath(treeFolder(tree), u"registry.hive"); }

bool validTree(RegistryTree tree)
{
    if (tree == RegistryTree::CurrentUser || tree == RegistryTree::LocalMachine)
        return true;
    setLastError(kErrorInvalidParameter);
    return false;
}

// The hive as it is on disk; an absent file is an empty hive.
std::optional<hive::Hive> loadHive(RegistryTree tree)
{
    const std::u16string path = hivePath(tree);
    const uint32_t before = lastError();
    const auto text = readSmallFile(path, kMaxHiveFileSize);
    if (!text) {
        const uint32_t error = lastError();
        if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
            setLastError(before);
            return hive::Hive();
        }
        if (error == kErrorFileTooLarge)
            setLastError(kErrorRegistryCorrupt);
        return std::nullopt;
    }
    auto parsed = hive::parse(*text);
    if (!parsed)
        setLastError(kErrorRegistryCorrupt);
    return parsed;
}

std::optional<std::u16string> keyPathOf(std::u16string_view path)
{
    auto canonical = hive::canonicalKeyPath(path);
    if (!canonical)
        setLastError(kErrorInvalidParameter);
    return canonical;
}

// The exclusive lock that every writer of a tree holds while it reads,
// changes and replaces the hive.
class WriterLock {
public:
    explicit WriterLock(RegistryTree tree)
    {
        const std::u16string folder = treeFolder(tree);
        if (!createFolderPath(folder))
            return;
        const auto name = posix::nativePath(hivePath(tree) + u".lock");
        if (!name) {
            setLastError(kErrorInvalidParameter);
            return;
        }
        m_fd = ::open(name->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            setLastError(posix::errorFromErrno(errno, *name));
            return;
        }
        // flock locks belong to the open file, so threads of one process
        // exclude each other as well as other processes do.
        int locked = -1;
        do {
            locked = ::flock(m_fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            setLastError(posix::errorFromErrno(errno, *name));
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~WriterLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class Change { Failed, Unchanged, Changed };

template <class Edit>
bool changeHive(RegistryTree tree, Edit edit)
{
    if (!validTree(tree))
        return false;
    WriterLock lock(tree);
    if (!lock.held())
        return false;
    auto current = loadHive(tree);
    if (!current)
        return false;  // a damaged hive stays as it is, for a person to mend
    switch (edit(*current)) {
    case Change::Failed:
        return false;
    case Change::Unchanged:
        return true;
    case Change::Changed:
        return replaceFileContents(hivePath(tree), hive::serialize(*current));
    }
    return false;
}

}  // namespace

bool registryKeyExists(RegistryTree tree, std::u16string_view keyPath)
{
    const auto path = keyPathOf(keyPath);
    if (!path || !validTree(tree))
        return false;
    auto current = loadHive(tree);
    if (!current)
        return false;
    if (!current->find(*path)) {
        setLastError(kErrorFileNotFound);
        return false;
    }
    return true;
}

bool createRegistryKey(RegistryTree tree, std::u16string_view keyPath)
{
    const auto path = keyPathOf(keyPath);
    if (!path)
        return false;
    return changeHive(tree, [&](hive::Hive& current) {
        if (current.find(*path))
            return Change::Unchanged;
        current.create(*path);
        return Change::Changed;
    });
}

std::optional<RegistryValue> queryRegistryValue(RegistryTree tree, std::u16string_view keyPath,
                                                std::u16string_view name)
{
    const auto path = keyPathOf(keyPath);
    if (!path || !validTree(tree))
        return std::nullopt;
    auto current = loadHive(tree);
    if (!current)
        return std::nullopt;
    hive::Key* key = current->find(*path);
    hive::Value* value = key ? hive::Hive::findValue(*key, name) : nullptr;
    if (!value) {
        setLastError(kErrorFileNotFound);
        return std::nullopt;
    }
    return RegistryValue{value->type, std::move(value->data)};
}

bool setRegistryValue(RegistryTree tree, std::u16string_view keyPath, std::u16string_view name,
                      uint32_t type, std::span<const uint8_t> data)
{
    const auto path = keyPathOf(keyPath);
    if (!path)
        return false;
    if (data.size() > kMaxRegistryValueSize || !hive::storableName(name)) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    return changeHive(tree, [&](hive::Hive& current) {
        hive::Key& key = current.create(*path);
        if (hive::Value* value = hive::Hive::findValue(key, name)) {
            value->type = type;
            value->data.assign(data.begin(), data.end());
        } else {
            key.values.push_back(
                hive::Value{std::u16string(name), type, {data.begin(), data.end()}});
        }
        return Change::Changed;
    });
}

bool deleteRegistryValue(RegistryTree tree, std::u16string_view keyPath, std::u16string_view name)
{
    const auto path = keyPathOf(keyPath);
    if (!path)
        return false;
    return changeHive(tree, [&](hive::Hive& current) {
        hive::Key* key = current.find(*path);
        if (!key || !hive::Hive::eraseValue(*key, name)) {
            setLastError(kErrorFileNotFound);
            return Change::Failed;
        }
        return Change::Changed;
    });
}

bool deleteRegistryKey(RegistryTree tree, std::u16string_view keyPath)
{
    const auto path = keyPathOf(keyPath);
    if (!path)
        return false;
    if (path->empty()) {
        setLastError(kErrorAccessDenied);
        return false;
    }
    return changeHive(tree, [&](hive::Hive& current) {
        if (!current.find(*path)) {
            setLastError(kErrorFileNotFound);
            return Change::Failed;
        }
        if (current.hasSubkeys(*path)) {
            setLastError(kErrorAccessDenied);
            return Change::Failed;
        }
        current.erase(*path);
        return Change::Changed;
    });
}

bool checkRegistryTree(RegistryTree tree) { return validTree(tree) && loadHive(tree).has_value(); }

std::u16string registryTreeFile(RegistryTree tree) { return hivePath(tree); }

}  // namespace krs::platform
