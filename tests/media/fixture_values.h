/*
 * Loads a text table of expected fixture values once and answers lookups by file name and key. The
 * constructor fills a two-level map that the const lookups read afterwards. A missing file or key
 * gives nullopt or an empty map, except in number(), which fails the running test.
 */
#pragma once

// The values that independent readers (ffprobe and the fixtures' RIFF
// script) found in the committed fixtures: tests/fixtures/expected.txt,
// lines "FILE KEY=VALUE".

#include "media_files.h"

#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace krs::test {

class FixtureValues {
public:
    static const FixtureValues& get()
    {
        static const FixtureValues values;
        return values;
    }
    std::optional<std::string> value(const std::string& file, const std::string& key) const
    {
        const auto f = m_values.find(file);
        if (f == m_values.end())
            return std::nullopt;
        const auto v = f->second.find(key);
        return v == f->second.end() ? std::nullopt : std::optional<std::string>(v->second);
    }
    // The keys of a file that begin with a prefix, with their values.
    std::map<std::string, std::string> withPrefix(const std::string& file,
                                                  const std::string& prefix) const
    {
        std::map<std::string, std::string> out;
        const auto f = m_values.find(file);
        if (f == m_values.end())
            return out;
        for (const auto& [key, value] : f->second)
            if (key.compare(0, prefix.size(), prefix) == 0)
                out[key.substr(prefix.size())] = value;
        return out;
    }
    long number(const std::string& file, const std::string& key) const
    {
        const auto text = value(file, key);
        EXPECT_TRUE(text) << file << " has no " << key;
        // Base 0 lets the prefix choose the radix, so "0x10" gives 16 and "010" gives 8. A missing
        // key has already failed the test, and -1 merely lets it run on.
        return text ? std::stol(*text, nullptr, 0) : -1;
    }

private:
    FixtureValues()
    {
        std::ifstream in(fixturePath("expected.txt"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t space = line.find(' ');
            // The search starts at the space, so the first '=' after the file name ends the key.
            // "a.mp3 k=x=y" gives key "k" and value "x=y".
            const size_t equals = line.find('=', space);
            if (space == std::string::npos || equals == std::string::npos)
                continue;
            m_values[line.substr(0, space)][line.substr(space + 1, equals - space - 1)] =
                line.substr(equals + 1);
        }
    }
    std::map<std::string, std::map<std::string, std::string>> m_values;
};

}  // namespace krs::test
