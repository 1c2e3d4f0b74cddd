// Arbitrary text as a registry hive file: a hive that is read writes back to
// a text that reads again to the same hive, written the same way.
#include "hive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace krs::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = hive::parse(text);
    if (!parsed)
        return 0;
    const std::string written = hive::serialize(*parsed);
    const auto again = hive::parse(written);
    if (!again || hive::serialize(*again) != written ||
        again->keys().size() != parsed->keys().size())
        __builtin_trap();
    return 0;
}
