// Arbitrary bytes as a module cache file: whatever is read must write back
// to bytes that read the same again, and nothing read may point outside its
// own record copy.
#include "core/module_cache.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace krs;

namespace {

// Starts from the header, so even an empty list gives bytes that can go straight back into read.
std::string writeBack(const std::vector<module_cache::Entry>& entries)
{
    std::string bytes = module_cache::header();
    for (const module_cache::Entry& entry : entries)
        module_cache::appendEntry(bytes, entry.path, entry.fileTime, entry.fileSize,
                                  *entry.copy->info());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = module_cache::read(bytes);
    for (const module_cache::Entry& entry : entries) {
        const KRSClassInfo* info = entry.copy->info();
        const auto* begin = reinterpret_cast<const std::byte*>(info);
        const std::byte* end = begin + entry.copy->blockSize();
        // Null passes as an absent field. The end is exclusive: in a 200-byte block an address at
        // offset 199 passes and one at offset 200 does not.
        const auto inside = [&](const void* p) {
            return !p || (static_cast<const std::byte*>(p) >= begin &&
                          static_cast<const std::byte*>(p) < end);
        };
        if (!inside(info->mediaTypes) || !inside(info->displayName) || !inside(info->secondText) ||
            !inside(info->extensions) || !inside(info->fourthText))
            __builtin_trap();
        // Runs after the check of the array pointer itself, because it reads through it; a null
        // array skips the loop whatever the count says.
        for (uint32_t i = 0; info->mediaTypes && i < info->mediaTypeCount; ++i)
            if (!inside(info->mediaTypes[i].format))
                __builtin_trap();
    }
    const std::string again = writeBack(entries);
    const auto reread = module_cache::read(again);
    // Compares two written forms, not the input, so input bytes that read leaves out do not count
    // as a difference. Comparing bytes covers path, time, size and record at once.
    if (reread.size() != entries.size() || writeBack(reread) != again)
        __builtin_trap();
    return 0;
}
