#include "cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace krs::tool {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::optional<double> realOf(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

int64_t parseInteger(std::string_view option, std::string_view text, int64_t low, int64_t high)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end must be checked too:
    // "12x" parses as 12 but is refused. Empty text and numbers beyond 64 bits come back as
    // errors.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(std::string(option) + " takes a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not " +
                         quoted(text));
    return value;
}

double parseReal(std::string_view option, std::string_view text, double low, double high)
{
    const auto value = realOf(text);
    if (!value || *value < low || *value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        throw UsageError(std::string(option) + " takes a number from " + range + ", not " +
                         quoted(text));
    }
    return *value;
}

std::vector<double> parseRealList(std::string_view option, std::string_view text, size_t count,
                                  double low, double high)
{
    std::vector<double> values;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // An empty item, as in "1,,2" or after a trailing comma, is refused here as not being a
        // number.
        values.push_back(parseReal(option, item, low, high));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Checked once every item has parsed, so the message can tell how many were given.
    if (values.size() != count)
        throw UsageError(std::string(option) + " takes " + std::to_string(count) +
                         " numbers separated by commas, not " + std::to_string(values.size()));
    return values;
}

uint32_t parseRate(std::string_view option, std::string_view text)
{
    constexpr double kLowest = 1000, kHighest = 384000;
    const bool kilo = !text.empty() && (text.back() == 'k' || text.back() == 'K');
    const auto number = realOf(kilo ? text.substr(0, text.size() - 1) : text);
    const double hz = number ? *number * (kilo ? 1000.0 : 1.0) : 0.0;
    const double whole = std::round(hz);
    if (!number || std::fabs(hz - whole) > 1e-6 || whole < kLowest || whole > kHighest)
        throw UsageError(std::string(option) +
                         " takes a sample rate of whole Hz from 1000 to 384000 (44100, 44.1k, 48k), not " +
                         quoted(text));
    return static_cast<uint32_t>(whole);
}

Shard parseShard(std::string_view text)
{
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        throw UsageError("--shard takes K/N (the K-th of N shares), not " + quoted(text));
    Shard shard;
    // The count is read first because it is the upper limit for the index: "4/3" is refused as
    // outside 1 to 3. The split is at the first slash, so "1/2/3" fails on the count "2/3".
    shard.count = static_cast<uint32_t>(parseInteger("--shard", text.substr(slash + 1), 1, 1000000));
    shard.index = static_cast<uint32_t>(parseInteger("--shard", text.substr(0, slash), 1, shard.count));
    return shard;
}

}  // namespace krs::tool
