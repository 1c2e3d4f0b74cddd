// A tiny host: starts the library, starts every plug-in module it is given
// and those installed with the library, copies a WAVE file through a stream
// manager, and prints what the source information says of the copy.
//
//   example_host IN.wav OUT.wav [MODULE.so ...]

#include <krs/host.h>
#include <krs/krs.h>
#include <krs/platform/thread.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace krs;

namespace {

std::u16string wide(const std::string& text) { return std::filesystem::path(text).u16string(); }

int run(int argc, char** argv)
{
    CTarnSystem* system = KRSGetInstanceW();
    for (const auto& entry : std::filesystem::directory_iterator(KRS_PLUGIN_DIR))
        if (entry.path().extension() == ".so" && startPluginModule(system, entry.path().u16string()) < 0)
            std::fprintf(stderr, "example_host: %s did not start\n", entry.path().c_str());
    for (int i = 3; i < argc; ++i)
        if (startPluginModule(system, wide(argv[i])) < 0) {
            std::fprintf(stderr, "example_host: %s did not start\n", argv[i]);
            return 1;
        }
    std::printf("classes: %d\n", system->GetClassCount());

    auto manager = create<CTarnManager>(kClassManager, kClassManager);
    if (!manager)
        return 1;
    const std::u16string in = wide(argv[1]), out = wide(argv[2]);
    int32_t result = manager->OpenFile(in.c_str(), out.c_str());
    if (result >= 0)
        result = manager->Play();
    // A host without a window to be told in waits until the writer has
    // taken the whole source (for at most ten seconds).
    for (int waited = 0; result >= 0 && manager->GetPosition() < manager->GetDuration(); waited += 5) {
        if (waited > 10'000) {
            result = kFail;
            break;
        }
        platform::sleepMilliseconds(5);
    }
    manager->Close();
    manager.reset();
    if (result < 0) {
        std::fprintf(stderr, "example_host: copy failed: 0x%08X\n", static_cast<unsigned>(result));
        return 1;
    }

    Ref<CTarnSourceInfo> info;
    manager = create<CTarnManager>(kClassManager, kClassManager);
    result = manager ? manager->GetSourceInfo(out.c_str(), info.put()) : kFail;
    manager.reset();
    if (result < 0) {
        std::fprintf(stderr, "example_host: %s cannot be read: 0x%08X\n", argv[2],
                     static_cast<unsigned>(result));
        return 1;
    }
    std::printf("%s: %d Hz, %d channels, %d bits, %d ms\n", argv[2], info->GetSamplerate(),
                info->GetChannels(), info->GetBitPerSample(), info->GetDuration());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: example_host IN.wav OUT.wav [MODULE.so ...]\n");
        return 2;
    }
    if (KRSInitializeW(0, nullptr, 0, 0, nullptr) < 0)
        return 1;
    const int status = run(argc, argv);
    KRSUninitializeW();
    return status;
}
