#pragma once

// The commands that process audio. Each takes the arguments after its name
// and returns the exit status: 0 done, 1 the work failed, 2 a usage error
// (thrown as UsageError and reported by main).

#include <string_view>
#include <vector>

namespace krs::tool {

int convertCommand(std::vector<std::string_view> args);
int cleanCommand(std::vector<std::string_view> args);
int playCommand(std::vector<std::string_view> args);
int infoCommand(std::vector<std::string_view> args);
int demoCommand(std::vector<std::string_view> args);

}  // namespace krs::tool
