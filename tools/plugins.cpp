#include "plugins.h"

#include "errors.h"
#include "system.h"

#include <krs/host.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace krs::tool {

namespace fs = std::filesystem;

#ifndef KRS_PLUGIN_DIR_FROM_TOOL
// The build can define another relative path.
#define KRS_PLUGIN_DIR_FROM_TOOL "../lib/krsstrmu/plugins"
#endif

std::optional<std::string> defaultPluginFolder()
{
    std::error_code error;
    const auto own = krs::platform::moduleFileName(nullptr);
    if (!own)
        return std::nullopt;
    const fs::path self(*own);
    // The same relative path leads from the tool to the plug-ins in a build
    // tree and in an installation.
    const fs::path folder = (self.parent_path() / KRS_PLUGIN_DIR_FROM_TOOL).lexically_normal();
    if (fs::is_directory(folder, error))
        return utf8Of(folder);
    return std::nullopt;
}

std::vector<std::string> pluginFolders(const CommonOptions& options, const char* environment,
                                       std::vector<std::string>& problems)
{
    std::vector<std::string> wanted;
    bool defaultMissing = false;
    if (!options.noDefaultPlugins) {
        if (const auto folder = defaultPluginFolder())
            wanted.push_back(*folder);
        else
            defaultMissing = true;
    }
    if (environment) {
        const std::string_view list(environment);
        const char separator = sys::folderListSeparator();
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(separator, start), list.size());
            if (end > start)
                wanted.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    wanted.insert(wanted.end(), options.pluginFolders.begin(), options.pluginFolders.end());
    if (defaultMissing && wanted.empty())
        problems.push_back("no plug-in folder beside the tool (give one with --plugins DIR)");

    std::vector<std::string> folders;
    std::vector<std::string> seen;
    for (const std::string& folder : wanted) {
        std::error_code error;
        fs::path key = fs::weakly_canonical(pathOf(folder), error);
        if (error)
            key = pathOf(folder).lexically_normal();
        if (std::find(seen.begin(), seen.end(), utf8Of(key)) != seen.end())
            continue;
        seen.push_back(utf8Of(key));
        folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> startPlugins(CTarnSystem* system, const CommonOptions& options)
{
    std::vector<std::string> problems;
    const auto variable = sys::environmentVariable("KRS_PLUGIN_PATH");
    const auto folders = pluginFolders(options, variable ? variable->c_str() : nullptr, problems);
    const auto more = startPlugins(system, folders);
    problems.insert(problems.end(), more.begin(), more.end());
    return problems;
}

std::vector<std::string> startPlugins(CTarnSystem* system, const std::vector<std::string>& folders)
{
    std::vector<std::string> problems;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::vector<std::string> modules;
        for (const fs::directory_entry& entry : fs::directory_iterator(pathOf(folder), error)) {
            std::error_code ignored;
            const std::string name = utf8Of(entry.path().filename());
            if (name.size() > 3 && name.ends_with(krs::platform::kModuleFileExtension) && entry.is_regular_file(ignored))
                modules.push_back(utf8Of(entry.path()));
        }
        if (error) {
            problems.push_back(folder + ": cannot read the plug-in folder: " + error.message());
            continue;
        }
        std::sort(modules.begin(), modules.end());
        for (const std::string& module : modules) {
            const int32_t result = startPluginModule(system, platform::fileNameFromUtf8(module));
            if (result < 0)
                problems.push_back(module + ": the plug-in did not start: " + describeResult(result));
        }
    }
    return problems;
}

}  // namespace krs::tool
