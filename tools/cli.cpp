/*
 * Turns command-line words into options and checked values, throwing UsageError for what it cannot
 * accept. takeCommonOptions strips the shared options from the argument list, and ArgReader walks
 * a list one argument at a time: next() splits off an inline "=value", then the caller asks for
 * value(), flag() or unknown(). The parse functions take the option's name along with its text so
 * that their messages can name it. The views returned point into the caller's text, which must
 * outlive them.
 */
#include "cli.h"

#include <charconv>
#include <cmath>
#include <string>

namespace krs::tool {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

CommonOptions takeCommonOptions(std::vector<std::string_view>& args)
{
    CommonOptions options;
    std::vector<std::string_view> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--plugins") {
            if (i + 1 >= args.size())
                throw UsageError("--plugins takes a folder");
            // Takes the next word as the folder whatever it looks like, even if it starts with
            // "--".
            options.pluginFolders.emplace_back(args[++i]);
        } else if (arg.starts_with("--plugins=")) {
            // 10 is the length of "--plugins=".
            options.pluginFolders.emplace_back(arg.substr(10));
        } else {
            rest.push_back(arg);
        }
    }
    args = std::move(rest);
    return options;
}

bool ArgReader::next()
{
    // The first call stays on argument 0; later calls step past the current one. At the end the
    // index no longer moves, so further calls keep returning false.
    if (m_started && m_index < m_args.size())
        ++m_index;
    m_started = true;
    if (m_index >= m_args.size())
        return false;
    m_current = m_args[m_index];
    m_name = m_current;
    m_inline.reset();
    // Only options are split at "=", so a positional argument such as "a=b.wav" stays whole. The
    // first "=" counts: "--set=A=B" gives the name "--set" and the value "A=B".
    if (isOption()) {
        const size_t equals = m_current.find('=');
        if (equals != std::string_view::npos) {
            m_name = m_current.substr(0, equals);
            m_inline = m_current.substr(equals + 1);
        }
    }
    return true;
}

std::string_view ArgReader::value()
{
    if (m_inline)
        return *m_inline;
    if (m_index + 1 >= m_args.size())
        throw UsageError(std::string(m_name) + " takes a value");
    // Moves the index onto the value, so that next() steps past it. A second call for the same
    // option would therefore consume another argument, unless the value was inline.
    return m_args[++m_index];
}

void ArgReader::flag()
{
    if (m_inline)
        throw UsageError(std::string(m_name) + " takes no value");
}

void ArgReader::unknown() const
{
    if (isOption())
        throw UsageError("unknown option " + quoted(m_name));
    throw UsageError("unexpected argument " + quoted(m_current));
}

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
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". The finite test is needed for nan, which compares
    // false with both limits.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        throw UsageError(std::string(option) + " takes a number from " + range + ", not " +
                         quoted(text));
    }
    return value;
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
