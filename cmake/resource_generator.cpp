// Writes the resources that a module's source declares with
// KRS_MODULE_RESOURCES as files for the Windows resource compiler: one
// binary file per resource and an .rc script that names them by type and
// id. Built and run on the build machine; the source is compiled in here.

#include KRS_RESOURCE_SOURCE

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream script(folder + "/resources.rc");
    // Language neutral, as the module's own look-ups ask for them.
    script << "LANGUAGE 0, 0\n";
    for (uint32_t i = 0; i < KRSModuleResources.count; ++i) {
        const KRSResourceEntry& entry = KRSModuleResources.entries[i];
        // An entry without bytes (a test of damaged tables) has no Windows form.
        if (!entry.data)
            continue;
        const std::string name = "resource_" + std::to_string(entry.type) + "_" + std::to_string(entry.id) + ".bin";
        std::ofstream bytes(folder + "/" + name, std::ios::binary);
        bytes.write(static_cast<const char*>(entry.data), entry.size);
        if (!bytes) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
        script << entry.id << " " << entry.type << " \"" << name << "\"\n";
    }
    script.close();
    return script ? 0 : 1;
}
