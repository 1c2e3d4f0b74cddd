#pragma once

#include <krs/platform/api.h>
#include <krs/platform/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krs::platform {

// The registry: keys holding named values, in two trees (hives). The
// per-user tree is where a person's settings go; the machine-wide one holds
// what an administrator set for everyone, and readers fall back to it.
//
// Key paths are names separated by '\'; empty names (a leading, trailing or
// doubled '\') are skipped, so "Software\Example\" and "Software\Example"
// are the same key and "" is the root of the hive. Key and value names are
// compared without regard to ASCII letter case and keep the case they were
// first written with. The empty value name is the key's default value.
//
// On Windows the trees are the system registry's HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, with the system's own rules. On Linux each is a file:
// every call reads the hive as it is on disk at that moment, and every
// change replaces the whole hive at once, under a lock that writers of all
// processes share: a reader sees a hive before or after a change, never
// half of one, and two writers never lose each other's values.
//
// A hive that cannot be read back (damaged, or from an unknown version) is
// never overwritten: the calls fail with kErrorRegistryCorrupt until the
// file is repaired or removed. Failed calls set lastError(): also
// kErrorFileNotFound for a missing key or value, kErrorMoreData for a value
// larger than the caller's buffer, kErrorAccessDenied for a key that may not
// be deleted.
enum class RegistryTree : uint32_t {
    CurrentUser = 0,
    LocalMachine = 1,
};

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorRegistryCorrupt = 1015;

// Largest value the registry keeps, in bytes.
inline constexpr uint32_t kMaxRegistryValueSize = 1u << 20;

struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// True when the key exists (the root always does, unless the hive is damaged).
KRS_PLATFORM_API bool registryKeyExists(RegistryTree tree, std::u16string_view keyPath);
// Creates the key and every missing key above it; true also when it existed.
KRS_PLATFORM_API bool createRegistryKey(RegistryTree tree, std::u16string_view keyPath);
// The value's type and bytes as they were set; the type is not checked.
KRS_PLATFORM_API std::optional<RegistryValue> queryRegistryValue(RegistryTree tree,
                                                                 std::u16string_view keyPath,
                                                                 std::u16string_view name);
// Sets a value, creating its key (and the keys above it) when missing.
// kErrorInvalidParameter for data above kMaxRegistryValueSize.
KRS_PLATFORM_API bool setRegistryValue(RegistryTree tree, std::u16string_view keyPath,
                                       std::u16string_view name, uint32_t type,
                                       std::span<const uint8_t> data);
KRS_PLATFORM_API bool deleteRegistryValue(RegistryTree tree, std::u16string_view keyPath,
                                          std::u16string_view name);
// Deletes a key with its values. A key that has subkeys, and the root of a
// hive, are refused with kErrorAccessDenied.
KRS_PLATFORM_API bool deleteRegistryKey(RegistryTree tree, std::u16string_view keyPath);

// Whether the hive can be read: true for a good or absent hive; false with
// kErrorRegistryCorrupt (or the read error) otherwise, so that a host can
// tell a person that settings are being ignored.
KRS_PLATFORM_API bool checkRegistryTree(RegistryTree tree);
// The file that holds a tree, for messages to a person.
KRS_PLATFORM_API std::u16string registryTreeFile(RegistryTree tree);

}  // namespace krs::platform
