#pragma once

#include "cli.h"

#include <krs/system.h>

#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

// The plug-in folder that belongs to this tool: found from the tool's own
// place, so a fresh build and an installation both work without options.
std::optional<std::string> defaultPluginFolder();

// The folders whose plug-ins a command starts, in this order: the default
// folder (unless --no-default-plugins), those of KRS_PLUGIN_PATH (separated
// by ':', on Windows by ';'; empty entries are skipped) and those of
// --plugins. A folder named
// twice is started once, at its first place. `problems` hears a default
// folder that is missing.
std::vector<std::string> pluginFolders(const CommonOptions& options, const char* environment,
                                       std::vector<std::string>& problems);

// Starts every shared object of the folders, in name order within each
// folder. Returns the causes of the failures, one line each; modules that
// start register their classes. Must run before any other thread uses the
// class table.
std::vector<std::string> startPlugins(CTarnSystem* system, const std::vector<std::string>& folders);

// Both of the above, with the process's KRS_PLUGIN_PATH.
std::vector<std::string> startPlugins(CTarnSystem* system, const CommonOptions& options);

}  // namespace krs::tool
