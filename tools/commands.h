#pragma once

// Commands of the krs tool that live in files of their own. Each takes the
// arguments after its name and returns the process exit code.

#include <string_view>
#include <vector>

int tagsCommand(const std::vector<std::string_view>& args);
