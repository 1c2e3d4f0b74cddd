// A language module: nothing but its resource table, whose check record
// holds the bytes the build gives it.
#include <krs/platform/resource.h>

#include <cstdint>

namespace {

const char16_t kCaption[] = u"Test language";

#if defined(KRS_CHECK_BYTES)
const uint8_t kCheck[] = {KRS_CHECK_BYTES};
constexpr uint32_t kCheckSize = sizeof(kCheck);
#endif

const KRSResourceEntry kResources[] = {
    {6, 1, kCaption, sizeof kCaption},
#if defined(KRS_CHECK_BYTES)
    {256, 101, kCheck, kCheckSize},
#endif
};

}  // namespace

KRS_MODULE_RESOURCES(kResources);
