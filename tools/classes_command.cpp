// krs classes: the class table, with the plug-in modules a person names and
// the classes the module cache remembers.

#include "commands.h"

#include <krs/host.h>
#include <krs/platform/module.h>
#include <krs/platform/registry.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace krs::tool {

namespace {

// Every shared object of a folder, in name order, so that the table comes
// out the same on every run.
std::optional<std::vector<std::string>> sharedObjectsIn(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 3 && name.ends_with(krs::platform::kModuleFileExtension) && entry.is_regular_file(error))
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

void warnAboutDamagedSettings()
{
    using platform::RegistryTree;
    for (RegistryTree tree : {RegistryTree::CurrentUser, RegistryTree::LocalMachine})
        if (!platform::checkRegistryTree(tree))
            std::fprintf(stderr, "krs: the settings in %s cannot be read and are ignored\n",
                         utf8(platform::registryTreeFile(tree).c_str()).c_str());
}

}  // namespace

int classesCommand(const std::vector<std::string_view>& args)
{
    std::optional<Id8> category;
    std::vector<std::string> modules;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--category" && hasValue) {
            category = parseId(args[++i]);
            if (!category)
                return fail("--category takes an identifier of 1 to 8 printable characters");
        } else if (args[i] == "--module" && hasValue) {
            modules.emplace_back(args[++i]);
        } else if (args[i] == "--plugins" && hasValue) {
            const std::string folder(args[++i]);
            const auto found = sharedObjectsIn(folder);
            if (!found) {
                std::fprintf(stderr, "krs: cannot read the folder '%s'\n", folder.c_str());
                return 2;
            }
            modules.insert(modules.end(), found->begin(), found->end());
        } else {
            std::fprintf(stderr, "krs: unexpected argument '%.*s'\n",
                         static_cast<int>(args[i].size()), args[i].data());
            return 2;
        }
    }

    warnAboutDamagedSettings();
    Library library(kInitUseModuleCache);
    if (!library.ok()) {
        std::fprintf(stderr, "krs: the library did not start (result 0x%08X)\n",
                     static_cast<unsigned>(library.result()));
        return 1;
    }
    CTarnSystem* system = KRSGetInstanceW();
    int status = 0;
    for (const std::string& module : modules) {
        const int32_t result = startPluginModule(system, platform::fromUtf8(module));
        if (result < 0) {
            std::fprintf(stderr, "krs: the module %s did not start (result 0x%08X)\n",
                         module.c_str(), static_cast<unsigned>(result));
            status = 1;
        }
    }

    std::printf("%-10s  %-10s  %5s  %-50s  %s\n", "class", "category", "merit", "display name",
                "extensions");
    for (int32_t i = 0; i < system->GetClassCount(); ++i) {
        const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
        if (!info || (category && info->category != *category))
            continue;
        const std::string id = "\"" + info->classId.toString() + "\"";
        const std::string cat = "\"" + info->category.toString() + "\"";
        std::printf("%-10s  %-10s  %5u  %-50s  %s", id.c_str(), cat.c_str(), info->merit,
                    utf8(info->displayName).c_str(), utf8(info->extensions).c_str());
        // A class known only from the module cache has no factory until its
        // module registers it again.
        if (!info->factory)
            std::printf("  (cached, not registered in this run)");
        std::printf("\n");
    }
    return status;
}

}  // namespace krs::tool
