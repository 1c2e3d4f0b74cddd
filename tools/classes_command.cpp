// What the library holds: the class table (with the plug-in modules a person
// names and the classes the module cache remembers), the formats its
// readers and writers take, the genre table and the version.

#include "commands.h"

#include "cli.h"
#include "plugins.h"
#include "processing_commands.h"
#include "session.h"
#include "system.h"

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

// Checks both settings trees and names the file of each one that fails. It only warns, on stderr,
// so the command goes on and the table on stdout is unaffected.
void warnAboutDamagedSettings()
{
    using platform::RegistryTree;
    for (RegistryTree tree : {RegistryTree::CurrentUser, RegistryTree::LocalMachine})
        if (!platform::checkRegistryTree(tree))
            std::fprintf(stderr, "krs: the settings in %s cannot be read and are ignored\n",
                         utf8(platform::registryTreeFile(tree).c_str()).c_str());
}

// The module a class came from: its file's name, or the library's own.
std::string moduleOf(const KRSClassInfo& info)
{
    if (!info.module)
        return "(library)";
    const auto name = platform::moduleFileName(info.module);
    return name ? utf8Of(pathOf(platform::fileNameToUtf8(*name).value_or(platform::toUtf8(*name))).filename()) : "?";
}

}  // namespace

int classesCommand(const CommonOptions& common, const ClassesOptions& options)
{
    warnAboutDamagedSettings();
    Library library(kInitUseModuleCache);
    if (!library.ok()) {
        std::fprintf(stderr, "krs: the library did not start (result 0x%08X)\n",
                     static_cast<unsigned>(library.result()));
        return kExitFailed;
    }
    CTarnSystem* system = KRSGetInstanceW();
    int status = kExitOk;
    for (const std::string& problem : startPlugins(system, common)) {
        report(problem);
        status = kExitFailed;
    }
    for (const std::string& module : options.modules) {
        const int32_t result = startPluginModule(system, platform::fileNameFromUtf8(module));
        if (result < 0) {
            std::fprintf(stderr, "krs: the module %s did not start (result 0x%08X)\n",
                         module.c_str(), static_cast<unsigned>(result));
            status = kExitFailed;
        }
    }

    std::printf("%-10s  %-10s  %5s  %-50s  %s\n", "class", "category", "merit", "display name",
                "extensions");
    for (int32_t i = 0; i < system->GetClassCount(); ++i) {
        const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
        if (!info || (options.category && info->category != *options.category))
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

int formatsCommand(const CommonOptions& common)
{
    Session session(common);
    if (!session.ok())
        return kExitFailed;
    CTarnSystem* system = KRSGetInstanceW();
    struct Kind {
        Id8 category;
        const char* title;
    };
    const Kind kinds[] = {{kCategoryReader, "readers (what krs reads)"},
                          {kCategoryWriter, "writers (what krs convert and clean write)"},
                          {kCategoryInfoEditor, "information editors (tags)"}};
    bool first = true;
    bool anyAtAll = false;
    for (const Kind& kind : kinds) {
        std::printf("%s%s\n", first ? "" : "\n", kind.title);
        first = false;
        bool any = false;
        for (int32_t i = 0; i < system->GetClassCount(); ++i) {
            const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
            if (!info || info->category != kind.category || !info->factory)
                continue;
            any = true;
            std::string extensions = utf8(info->extensions);
            std::replace(extensions.begin(), extensions.end(), ';', ' ');
            const std::string id = "\"" + info->classId.toString() + "\"";
            std::printf("  %-10s  %-18s  %-28s  %s\n", id.c_str(), moduleOf(*info).c_str(),
                        utf8(info->displayName).c_str(), extensions.empty() ? "-" : extensions.c_str());
        }
        anyAtAll = anyAtAll || any;
        if (!any)
            std::printf("  (none)\n");
    }
    if (!anyAtAll)
        std::printf("\nno plug-in takes a file: are the plug-ins there?\n");
    return kExitOk;
}

int genresCommand()
{
    Library library;
    CTarnGenreManager* genres = KRSGetGenreManagerW();
    if (!library.ok() || !genres) {
        std::fputs("krs: the library did not start\n", stderr);
        return kExitFailed;
    }
    char16_t name[256];
    for (int32_t code = 0; code < 256; ++code) {
        genres->GetGenreName(code, name, 256);
        if (name[0] != 0)
            std::printf("%3d  %s\n", code, utf8(name).c_str());
    }
    return kExitOk;
}

int versionCommand()
{
    Library library;
    if (!library.ok()) {
        std::fputs("krs: the library did not start\n", stderr);
        return kExitFailed;
    }
    const int32_t version = KRSGetInstanceW()->GetVersion();
    std::printf("krs, library version %d.%02d (%d)\n", version / 100, version % 100, version);
    return kExitOk;
}

}  // namespace krs::tool
