#pragma once

#include <krs/system.h>

#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

// The plug-in folder that belongs to this tool: found from the tool's own
// place, so a fresh build and an installed copy both work without options.
std::optional<std::string> defaultPluginFolder();

// Starts every shared object of the folders (the default folder when none is
// given), in name order within each folder. Returns the causes of the
// failures, one line each; modules that start register their classes.
// Must run before any other thread uses the class table.
std::vector<std::string> startPlugins(CTarnSystem* system, const std::vector<std::string>& folders);

}  // namespace krs::tool
