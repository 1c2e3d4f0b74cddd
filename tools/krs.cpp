// krs: the host tool. It starts the library as any host does and shows what
// the library holds.

#include "commands.h"

#include <krs/krs.h>
#include <krs/platform/text.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace krs;
using namespace krs::tool;

// In speakers_command.cpp.
int runSpeakersCommand(const std::vector<std::string_view>& args);

namespace {

constexpr char kUsage[] =
    "usage: krs <command> [options]\n"
    "\n"
    "commands:\n"
    "  classes [--category ID] [--module PATH]... [--plugins DIR]...\n"
    "                           list the class table: identifier, category, merit,\n"
    "                           display name and extension list, in table order;\n"
    "                           ID is a class category of up to 8 characters,\n"
    "                           padded with blanks (e.g. TNEFCT or \"T ENUM\");\n"
    "                           --module starts a plug-in module first, --plugins\n"
    "                           every shared object (*.so) of a folder. The module\n"
    "                           cache remembers the classes of the modules started\n"
    "                           in the last run; those not started again are\n"
    "                           marked \"cached, not registered in this run\"\n"
    "  genres                   list the genre table (codes 0 to 147)\n"
    "  speakers --input|--output\n"
    "                           show and edit the speaker assignment of a new input\n"
    "                           or output settings object in its dialog, in the\n"
    "                           terminal; exits 0 after OK, 1 after Cancel\n"
    "  tags FILE [--set NAME=VALUE ...] [--strip-id3]\n"
    "                           show or edit the tags of a WAVE or MP3 file\n"
    "\n"
    "options:\n"
    "  -h, --help               show this text\n"
    "  --version                show the library's version\n";

}  // namespace

namespace krs::tool {

// A profile that cannot be opened is not fatal: the pointer is set to null and start-up goes on
// without it. The result of start-up is kept instead of thrown, so a command has to test ok()
// before it uses the library.
Library::Library(uint32_t flags)
{
    // A person's settings (cache folder, language) apply to every command.
    if (KRSCreateRegProfileW(kProfileKey, &m_profile) < 0)
        m_profile = nullptr;
    m_result = KRSInitializeW(0, m_profile, 0, flags, nullptr);
}

Library::~Library()
{
    // The profile was handed to the library at start-up, so it is released only after the library
    // has shut down.
    KRSUninitializeW();
    if (m_profile)
        m_profile->Release();
}

std::string utf8(const char16_t* text) { return text ? platform::toUtf8(text) : std::string(); }

// Turns 1 to 8 characters into a class identifier, filling up with blanks on the right: "TNEFCT"
// becomes "TNEFCT" plus two blanks. Empty text, nine or more characters, and anything outside
// printable ASCII give no value.
std::optional<Id8> parseId(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    char padded[8];
    std::memset(padded, ' ', sizeof padded);
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes of 0x80 and above, as in UTF-8 text, compare as large values and
        // fail the upper bound wherever plain char is signed.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F)
            return std::nullopt;
        padded[i] = static_cast<char>(c);
    }
    uint32_t words[2] = {};
    // On a little-endian machine "TNEFCT" gives the words 0x46454E54 and 0x20205443.
    std::memcpy(words, padded, sizeof padded);  // first character in the lowest byte
    return Id8::fromWords(words[0], words[1]);
}

// Returns the exit status, so a command can report and leave in one statement.
int fail(const char* message)
{
    std::fprintf(stderr, "krs: %s\n", message);
    return 2;
}

}  // namespace krs::tool

namespace {

int listGenres()
{
    Library library;
    CTarnGenreManager* genres = KRSGetGenreManagerW();
    if (!library.ok() || !genres)
        return fail("the library did not start");
    char16_t name[256];
    // Tries every code that fits in a byte and lists those with a name. The buffer is not cleared
    // between codes, so the test below relies on GetGenreName writing an empty string for a code
    // without a name.
    for (int32_t code = 0; code < 256; ++code) {
        genres->GetGenreName(code, name, 256);
        if (name[0] != 0)
            std::printf("%3d  %s\n", code, utf8(name).c_str());
    }
    return 0;
}

int showVersion()
{
    Library library;
    if (!library.ok())
        return fail("the library did not start");
    const int32_t version = KRSGetInstanceW()->GetVersion();
    // The number holds major * 100 + minor: 305 prints as 3.05, the minor part keeping its leading
    // zero.
    std::printf("krs, library version %d.%02d (%d)\n", version / 100, version % 100, version);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Help and version are looked for among all arguments before any command runs, so "krs tags
    // FILE --help" shows the usage and leaves the file alone. If both are given, the first one
    // wins.
    for (auto arg : args) {
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version")
            return showVersion();
    }

    const std::string_view command = args[0];
    // This command gets the whole list, its own name included; speakers and tags get only what
    // follows the name.
    if (command == "classes")
        return classesCommand(args);
    if (command == "genres") {
        if (args.size() > 1)
            return fail("genres takes no arguments");
        return listGenres();
    }
    if (command == "speakers")
        return runSpeakersCommand({args.begin() + 1, args.end()});
    if (command == "tags")
        return tagsCommand({args.begin() + 1, args.end()});
    // A string_view is printed by length, since it does not promise a terminating null; the
    // precision argument must be an int.
    std::fprintf(stderr, "krs: unknown command '%.*s' (see krs --help)\n",
                 static_cast<int>(command.size()), command.data());
    return 2;
}
