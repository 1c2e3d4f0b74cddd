#include <krs/platform/resource.h>

#include "posix/module_internal.h"

#include <krs/platform/error.h>

namespace krs::platform {

namespace {

// Far more resources than a module carries: a count beyond it comes from a
// table that was never meant as one, and is not walked.
constexpr uint32_t kMaxResources = 1u << 16;

}  // namespace

std::span<const uint8_t> findResource(ModuleHandle module, uint32_t type, uint32_t id)
{
    void* address = nullptr;
    switch (posix::ownSymbol(module, KRS_RESOURCE_TABLE_SYMBOL, &address)) {
    case posix::SymbolLookup::Found:
        break;
    case posix::SymbolLookup::InvalidHandle:
        setLastError(kErrorInvalidHandle);
        return {};
    case posix::SymbolLookup::NotFound:
        setLastError(kErrorResourceDataNotFound);
        return {};
    }
    const auto* const table = static_cast<const KRSResourceTable*>(address);
    if (!table->entries || table->count == 0 || table->count > kMaxResources) {
        setLastError(kErrorResourceDataNotFound);
        return {};
    }
    bool typeSeen = false;
    for (uint32_t i = 0; i < table->count; ++i) {
        const KRSResourceEntry& entry = table->entries[i];
        if (entry.type != type)
            continue;
        typeSeen = true;
        if (entry.id != id || !entry.data)
            continue;
        return {static_cast<const uint8_t*>(entry.data), entry.size};
    }
    setLastError(typeSeen ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
    return {};
}

}  // namespace krs::platform
