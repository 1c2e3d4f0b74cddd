// No resource table of its own, but it links a library that has one.
extern "C" int krsTestResourcesMarker();

extern "C" __attribute__((visibility("default"))) int krsTestDependentAnswer()
{
    return krsTestResourcesMarker() + 1;
}
