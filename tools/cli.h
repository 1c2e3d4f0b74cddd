#pragma once

// Command-line conventions shared by the processing commands: exit codes,
// usage errors, option values and the options that may stand anywhere.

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

// Options that any processing command takes wherever they stand.
struct CommonOptions {
    std::vector<std::string> pluginFolders;  // --plugins DIR (repeatable)
    bool quiet = false;                      // --quiet: no progress, no summary
};

// Takes --plugins DIR and --quiet out of args, wherever they stand.
CommonOptions takeCommonOptions(std::vector<std::string_view>& args);

// Walks the arguments of one command: options with or without a value and
// positional arguments, in any order. "--name=value" is taken as well as
// "--name value".
class ArgReader {
public:
    explicit ArgReader(std::vector<std::string_view> args) : m_args(std::move(args)) {}

    bool next();                                  // false at the end
    bool isOption() const { return m_current.starts_with("--") && m_current.size() > 2; }
    std::string_view name() const { return m_name; }    // the option without "=value"
    std::string_view current() const { return m_current; }
    // The option's value; a missing value is a usage error.
    std::string_view value();
    // A flag must not have "=value".
    void flag();
    [[noreturn]] void unknown() const;

private:
    std::vector<std::string_view> m_args;
    size_t m_index = 0;
    std::string_view m_current;
    std::string_view m_name;
    std::optional<std::string_view> m_inline;
    bool m_started = false;
};

// Numbers typed on the command line; anything outside [low, high], or not a
// whole number where one is asked, is a usage error naming the option.
int64_t parseInteger(std::string_view option, std::string_view text, int64_t low, int64_t high);
double parseReal(std::string_view option, std::string_view text, double low, double high);
// Comma-separated numbers, exactly `count` of them.
std::vector<double> parseRealList(std::string_view option, std::string_view text, size_t count,
                                  double low, double high);

// --shard K/N: this run takes the K-th of N equal shares (1 <= K <= N).
struct Shard {
    uint32_t index = 1;
    uint32_t count = 1;
};
Shard parseShard(std::string_view text);

}  // namespace krs::tool
