// No resource table of its own, but it links a library that has one.
#include <krs/export.h>

extern "C" int krsTestResourcesMarker();

extern "C" KRS_MODULE_EXPORT int krsTestDependentAnswer()
{
    return krsTestResourcesMarker() + 1;
}
