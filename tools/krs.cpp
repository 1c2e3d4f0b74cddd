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

namespace {

constexpr char kUsage[] =
    "usage: krs <command> [options]\n"
    "\n"
    "commands:\n"
    "  classes [--category ID]  list the class table: identifier, category, merit,\n"
    "                           display name and extension list, in table order;\n"
    "                           ID is a class category of up to 8 characters,\n"
    "                           padded with blanks (e.g. TNEFCT or \"T ENUM\")\n"
    "  genres                   list the genre table (codes 0 to 147)\n"
    "  tags FILE [--set NAME=VALUE ...] [--strip-id3]\n"
    "                           show or edit the tags of a WAVE or MP3 file\n"
    "\n"
    "options:\n"
    "  -h, --help               show this text\n"
    "  --version                show the library's version\n";

// Starts the library for the lifetime of the command.
class Library {
public:
    Library() : m_result(KRSInitializeW(0, nullptr, 0, 0, nullptr)) {}
    ~Library() { KRSUninitializeW(); }
    bool ok() const { return m_result >= 0 && KRSGetInstanceW() != nullptr; }
    int32_t result() const { return m_result; }

private:
    int32_t m_result;
};

std::string utf8(const char16_t* text) { return text ? platform::toUtf8(text) : std::string(); }

// An identifier typed on the command line: up to 8 printable ASCII
// characters, padded on the right with blanks.
std::optional<Id8> parseId(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    char padded[8];
    std::memset(padded, ' ', sizeof padded);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F)
            return std::nullopt;
        padded[i] = static_cast<char>(c);
    }
    uint32_t words[2] = {};
    std::memcpy(words, padded, sizeof padded);  // first character in the lowest byte
    return Id8::fromWords(words[0], words[1]);
}

int fail(const char* message)
{
    std::fprintf(stderr, "krs: %s\n", message);
    return 2;
}

int listClasses(std::optional<Id8> category)
{
    Library library;
    if (!library.ok()) {
        std::fprintf(stderr, "krs: the library did not start (result 0x%08X)\n",
                     static_cast<unsigned>(library.result()));
        return 1;
    }
    CTarnSystem* system = KRSGetInstanceW();
    std::printf("%-10s  %-10s  %5s  %-50s  %s\n", "class", "category", "merit", "display name",
                "extensions");
    for (int32_t i = 0; i < system->GetClassCount(); ++i) {
        const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
        if (!info || (category && info->category != *category))
            continue;
        const std::string id = "\"" + info->classId.toString() + "\"";
        const std::string cat = "\"" + info->category.toString() + "\"";
        std::printf("%-10s  %-10s  %5u  %-50s  %s\n", id.c_str(), cat.c_str(), info->merit,
                    utf8(info->displayName).c_str(), utf8(info->extensions).c_str());
    }
    return 0;
}

int listGenres()
{
    Library library;
    CTarnGenreManager* genres = KRSGetGenreManagerW();
    if (!library.ok() || !genres)
        return fail("the library did not start");
    char16_t name[256];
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
    for (auto arg : args) {
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version")
            return showVersion();
    }

    const std::string_view command = args[0];
    if (command == "classes") {
        std::optional<Id8> category;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--category" && i + 1 < args.size()) {
                category = parseId(args[++i]);
                if (!category)
                    return fail("--category takes an identifier of 1 to 8 printable characters");
            } else {
                std::fprintf(stderr, "krs: unexpected argument '%.*s'\n",
                             static_cast<int>(args[i].size()), args[i].data());
                return 2;
            }
        }
        return listClasses(category);
    }
    if (command == "genres") {
        if (args.size() > 1)
            return fail("genres takes no arguments");
        return listGenres();
    }
    if (command == "tags")
        return tagsCommand({args.begin() + 1, args.end()});
    std::fprintf(stderr, "krs: unknown command '%.*s' (see krs --help)\n",
                 static_cast<int>(command.size()), command.data());
    return 2;
}
