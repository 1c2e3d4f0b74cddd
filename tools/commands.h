#pragma once

// What the commands of the krs tool share.

#include <krs/krs.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krs::tool {

// The settings key of the tool in the registry profile: a person's cache
// folder ("KRSTRMChahePath") and language settings ("Lang") live below it.
inline constexpr char16_t kProfileKey[] = u"Software\\KRSSTRMU\\krs";

// Starts the library with the tool's registry profile for the lifetime of a
// command.
class Library {
public:
    explicit Library(uint32_t flags = 0);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ok() const { return m_result >= 0 && KRSGetInstanceW() != nullptr; }
    int32_t result() const { return m_result; }

private:
    CTarnProfile* m_profile = nullptr;
    int32_t m_result;
};

std::string utf8(const char16_t* text);
// An identifier typed on the command line: up to 8 printable ASCII
// characters, padded on the right with blanks.
std::optional<Id8> parseId(std::string_view text);
// Prints "krs: message" and gives the exit status of a usage error.
int fail(const char* message);

// krs classes [--category ID] [--module PATH]... [--plugins DIR]...
int classesCommand(const std::vector<std::string_view>& args);

}  // namespace krs::tool

// In tags_command.cpp: krs tags FILE [--set NAME=VALUE ...] [--strip-id3].
int tagsCommand(const std::vector<std::string_view>& args);
