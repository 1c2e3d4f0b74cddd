// krs: the host tool. It starts the library as any host does and shows what
// the library holds.

#include "cli.h"
#include "commands.h"
#include "processing_commands.h"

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
    "  demo [--out DIR] [--seconds S] [--hum 50|60]\n"
    "                           make a music-like test signal with mains hum and\n"
    "                           clicks, clean it up and print what changed\n"
    "  info FILE                the source information of an audio file\n"
    "  play FILE [--eq G1,...,G10] [--master DB] [--effect hum|hiss|crackle]\n"
    "            [--level N] [--device NAME]\n"
    "                           play on the audio output through the equalizer\n"
    "                           (ten gains in dB, band 1 = 31.5 Hz first) or an effect\n"
    "  convert IN OUT [--rate HZ] [--bits 8|16|24|32] [--float] [--channels 1|2]\n"
    "                 [--taps N]\n"
    "                           convert a WAVE file; what is not given stays as it is\n"
    "  clean IN OUT [--hum auto|50|60|off[:LEVEL]] [--crackle LEVEL|off]\n"
    "               [--hiss LEVEL|off] [--eq G1,...,G10] [--master DB] [conversion]\n"
    "                           remove hum (default auto), clicks (default 500) and\n"
    "                           hiss (default off), then equalize and convert\n"
    "\n"
    "batches (convert and clean):\n"
    "  INPUT... --out DIR       each input (a file, or a folder's .wav files) to DIR\n"
    "                           under its own name; DIR is created when missing\n"
    "  --files-from LIST        inputs from a file, one path a line\n"
    "  --jobs N                 files at once (default: one per processor core)\n"
    "  --skip-existing          leave inputs whose output is there\n"
    "  --shard K/N              take only the K-th of N shares of the inputs\n"
    "\n"
    "Outputs are written under a temporary name and renamed when complete. Exit\n"
    "status: 0 done, 1 a file failed (each failure is one line on standard\n"
    "error), 2 a usage error.\n"
    "\n"
    "options:\n"
    "  --plugins DIR            start the plug-ins of DIR (anywhere on the line;\n"
    "                           default: the plug-in folder of this tool)\n"
    "  --quiet                  no progress bar and no summary\n"
    "  -h, --help               show this text\n"
    "  --version                show the library's version\n";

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

int runKrs(int argc, char** argv)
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

    // Options every command takes may also stand before its name.
    std::vector<std::string_view> leading;
    while (!args.empty() && (args[0] == "--quiet" || args[0].starts_with("--plugins"))) {
        leading.push_back(args[0]);
        args.erase(args.begin());
        if (leading.back() == "--plugins" && !args.empty()) {
            leading.push_back(args[0]);
            args.erase(args.begin());
        }
    }
    if (args.empty())
        return fail("give a command (see krs --help)");
    args.insert(args.end(), leading.begin(), leading.end());

    const std::string_view command = args[0];
    using Processing = int (*)(std::vector<std::string_view>);
    const std::pair<std::string_view, Processing> processing[] = {
        {"convert", convertCommand}, {"clean", cleanCommand}, {"play", playCommand},
        {"info", infoCommand},       {"demo", demoCommand}};
    for (const auto& [name, run] : processing) {
        if (command != name)
            continue;
        try {
            return run({args.begin() + 1, args.end()});
        } catch (const UsageError& error) {
            return fail(error.what());
        }
    }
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
    std::fprintf(stderr, "krs: unknown command '%.*s' (see krs --help)\n",
                 static_cast<int>(command.size()), command.data());
    return 2;
}
