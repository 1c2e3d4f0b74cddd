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

struct CommonOptions;

// krs classes [--category ID] [--module PATH]...: the class table, after
// the plug-ins of CommonOptions and the modules named have started.
struct ClassesOptions {
    std::optional<Id8> category;
    std::vector<std::string> modules;
};
int classesCommand(const CommonOptions& common, const ClassesOptions& options);

// krs genres, krs --version.
int genresCommand();
int versionCommand();

// krs speakers --input|--output (speakers_command.cpp).
int speakersCommand(bool input);

}  // namespace krs::tool

// In tags_command.cpp: krs tags FILE [--set NAME=VALUE ...] [--strip-id3],
// given every argument after the command's name as typed. The command line
// (command_line.cpp) hands them over untouched, so that this command may
// keep parsing its own; to move it onto the shared parser, give it an
// options struct like ClassesOptions and fill that where command_line.cpp
// registers "tags".
int tagsCommand(const krs::tool::CommonOptions& common, const std::vector<std::string_view>& args);
