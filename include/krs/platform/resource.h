#pragma once

#include <krs/platform/api.h>
#include <krs/platform/types.h>

#include <cstdint>
#include <span>

// Modules carry their resources (string tables, dialog templates, check
// records) in a table that the module exports under one well-known name. A
// module defines it with KRS_MODULE_RESOURCES(entries) in one source file.
extern "C" {
struct KRSResourceEntry {
    uint32_t type;
    uint32_t id;
    const void* data;
    uint32_t size;
};
struct KRSResourceTable {
    uint32_t count;
    const KRSResourceEntry* entries;
};
}

// Every module exports its table under this one name and is asked for it by
// handle. Protected visibility binds a module's own references to its own
// table: the library exports the name too, and its table must not stand
// in for it (a sanitizer registering the module's globals would otherwise
// find the library's table under the module's name).
//
// On Windows the same entries become the module's Windows resources: the
// build compiles the source once more for the build machine with
// KRS_RESOURCE_GENERATOR defined, and the generator writes them out for the
// resource compiler (cmake/KrsResources.cmake), so the table itself is not
// linked in.
#define KRS_RESOURCE_TABLE_SYMBOL "KRSModuleResources"
#if defined(KRS_RESOURCE_GENERATOR)
#  define KRS_MODULE_RESOURCES(entries)                                            \
    const KRSResourceTable KRSModuleResources = {sizeof(entries) / sizeof((entries)[0]), (entries)}
#elif defined(_WIN32)
#  define KRS_MODULE_RESOURCES(entries) static_assert(sizeof(entries) > 0)
#else
#  define KRS_MODULE_RESOURCES(entries)                                            \
    extern "C" __attribute__((visibility("protected"))) const KRSResourceTable     \
        KRSModuleResources = {sizeof(entries) / sizeof((entries)[0]), (entries)}
#endif

namespace krs::platform {

// Windows error numbers of a resource that is not there.
inline constexpr uint32_t kErrorResourceDataNotFound = 1812;  // the module has no table
inline constexpr uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr uint32_t kErrorResourceNameNotFound = 1814;  // the type is there, the id is not

// The bytes of a resource of the module itself (not of a module it depends
// on); a null module is the program. Empty when the module has no such
// resource or no table (an empty table counts as none), with the last error
// set to one of the numbers above, or to kErrorInvalidHandle for a handle
// that is not a loaded module's. The bytes live as long as the module stays
// loaded.
KRS_PLATFORM_API std::span<const uint8_t> findResource(ModuleHandle module, uint32_t type,
                                                       uint32_t id);

}  // namespace krs::platform
