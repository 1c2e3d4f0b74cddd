#pragma once

// Command-line conventions shared by the commands: exit codes, usage
// errors, the options every command takes, and the values typed on the
// line. The line itself is taken apart by command_line.cpp; what an option's
// text means is decided here, so that each rule is written once and every
// refusal names the option and the rule it broke.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace krs::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the work itself failed
inline constexpr int kExitUsage = 2;   // the command line is wrong

// A command line the tool cannot act on; main prints it and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options that every command takes, before or after its name.
struct CommonOptions {
    std::vector<std::string> pluginFolders;  // --plugins DIR (repeatable), after the default
    bool noDefaultPlugins = false;           // --no-default-plugins
    bool quiet = false;                      // --quiet: nothing but errors
};

// Numbers typed on the command line; anything outside [low, high], or not a
// whole number where one is asked, is a usage error naming the option.
int64_t parseInteger(std::string_view option, std::string_view text, int64_t low, int64_t high);
double parseReal(std::string_view option, std::string_view text, double low, double high);
// Comma-separated numbers, exactly `count` of them.
std::vector<double> parseRealList(std::string_view option, std::string_view text, size_t count,
                                  double low, double high);

// A sample rate in Hz: "44100", or kilohertz with a "k": "44.1k", "48k".
// It must come to a whole number of Hz from 1000 to 384000.
uint32_t parseRate(std::string_view option, std::string_view text);

// --shard K/N: this run takes the K-th of N equal shares (1 <= K <= N).
struct Shard {
    uint32_t index = 1;
    uint32_t count = 1;
};
Shard parseShard(std::string_view text);

}  // namespace krs::tool
