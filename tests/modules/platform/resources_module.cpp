#include <krs/export.h>

#include <krs/platform/resource.h>

namespace {

const unsigned char kBlob[] = {0x10, 0x20, 0x30, 0x40, 0x50};
const char16_t kGreeting[] = u"Hello";

const KRSResourceEntry kEntries[] = {
    {256, 101, kBlob, sizeof(kBlob)},
    {6, 7, kGreeting, sizeof(kGreeting) - sizeof(char16_t)},
    {256, 102, nullptr, 4},  // a damaged entry: no bytes behind it
};

}  // namespace

KRS_MODULE_RESOURCES(kEntries);

// An address inside this module, for the tests that find a module by address.
extern "C" KRS_MODULE_EXPORT int krsTestResourcesMarker() { return 101; }
