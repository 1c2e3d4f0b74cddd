// The krs command line: every command, its options and its help, on CLI11.
// CLI11 takes the line apart (both "--opt value" and "--opt=value", "--" to
// end the options, options before and after the command's name, help at
// every level); what each value means is decided by the parsers of cli.h,
// so that a refusal names the option and the rule it broke.

#include "command_line.h"

#include "cli.h"
#include "commands.h"
#include "processing_commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace krs::tool {

namespace {

constexpr char kLevelScales[] =
    "Levels (0 to 1000):\n"
    "  --hum LEVEL      the notches' width: 0 (and up to 5) the narrowest, about 1 Hz\n"
    "                   at 50 Hz, which leaves the music around the hum alone; 1000\n"
    "                   the widest, about 100 Hz. Default 5.\n"
    "  --crackle LEVEL  the click detector's sensitivity: 0 finds only the strongest\n"
    "                   clicks (a burst 9 times above its surroundings), 500 (the\n"
    "                   default) 7 times, 1000 the faintest (5 times). 0 still\n"
    "                   repairs clicks: 'off' leaves the audio alone.\n"
    "  --hiss LEVEL     the low-pass filter's strength: 0 to 19 cut above a quarter\n"
    "                   of the sample rate (11 kHz at 44.1 kHz), higher levels lower\n"
    "                   the cut-off, 1000 down to a two-hundredth of the rate.\n"
    "                   Default: off.\n";

constexpr char kCrackleRepair[] =
    "Click repair (--crackle-repair): lsar, the default, models the audio around\n"
    "each stretch of about 12 ms, takes for a click what that model cannot explain\n"
    "(so the threshold follows the music: higher in loud, busy passages, lower in\n"
    "quiet ones) and solves the missing samples from the audio on both sides at\n"
    "once (least-squares autoregressive interpolation). part is the click\n"
    "remover's own default, the one krs play --effect crackle uses: bursts of the\n"
    "second difference far above its local average, each filled by a prediction\n"
    "from before and one from after, cross-faded, which leaves more of each click\n"
    "behind. Both work on blocks of 50 ms, and a level sets the same threshold in\n"
    "each, against what each takes for the click's surroundings.\n";

constexpr char kHumRule[] =
    "Hum (--hum auto, the default): the tool measures up to the first 4 seconds of\n"
    "audio that are not digital silence and looks at the first three harmonics of\n"
    "50 and of 60 Hz. Mains hum is there when each of the three stands at least\n"
    "10 dB above the median level of the 20 Hz around it (harmonic +/- 10 Hz); if\n"
    "both frequencies qualify, the one standing higher wins. Then the hum filter\n"
    "runs at that frequency; when neither shows hum, the filter stays off and the\n"
    "audio passes it unchanged. The report says what was decided.\n";

constexpr char kConversionRules[] =
    "Conversion: what is not given stays as it is. When the rate or the channels\n"
    "change, the width narrows or a clean-up stage runs, the audio is taken to\n"
    "32-bit float first, resampled and processed in float, and narrowed last with\n"
    "TPDF dither (two uniform random values of one step each, summed) and rounding\n"
    "to the nearest step; a sample already on a step (digital silence, audio no\n"
    "stage changed) is kept exactly; --no-dither rounds without dither. Widening\n"
    "(16 to 24 bits, to float) is exact. More than 2 channels mix down to\n"
    "--channels 2 or 1 with the standard coefficients: L + 0.7071 C + 0.7071 Ls\n"
    "(R likewise), the LFE channel dropped, other channels to the side they stand\n"
    "on, and the sum scaled so that full-scale input cannot clip; mono is the mean\n"
    "of that L and R.\n"
    "Outputs are chosen by extension (wav, flac, ogg, opus, aiff, caf, w64, rf64:\n"
    "see krs formats); Opus takes 8, 12, 16, 24 and 48 kHz, other rates go to 48 kHz.\n"
    "\n"
    "Resampling (--resampler): hq, the default, is flat within 0.1 dB up to 0.9 of\n"
    "the lower rate's Nyquist frequency (19.8 kHz at 44.1 kHz) and at least 120 dB\n"
    "down from that frequency up, so nothing above it comes back as an alias or an\n"
    "image. part is the converter's own windowed-sinc interpolator, --taps wide\n"
    "(default: the setting, 8): quicker, but it cuts the treble well below the\n"
    "Nyquist frequency and lets some of what lies above alias back. --taps alone\n"
    "chooses part. A rate change hq does not take (a rate above 768 kHz, or\n"
    "downsampling by more than about 97 times) is made by part with a note; with\n"
    "--resampler hq given it fails instead. The report names the resampler.\n"
    "\n"
    "Tags go with the audio (--no-tags drops them). From a WAVE file: every entry\n"
    "of its INFO list, byte for byte, wherever the list lies in the file, and its\n"
    "bext chunk. From other files: the title, artist, album, comment, genre, year\n"
    "and track their reader finds (MP3: ID3v2 before ID3v1; FLAC and Ogg: their\n"
    "comments), written as INFO text in the locale's encoding (as krs tags writes\n"
    "it), or into the output's own tags: FLAC, Ogg, CAF and RF64 keep them all,\n"
    "AIFF the title, artist and comment, W64 none. What the output refuses (a bext\n"
    "chunk outside WAVE, text the locale's encoding has no characters for) is left\n"
    "out with a note.\n";

constexpr char kBatchRules[] =
    "Batches: with --out DIR each input (a file, or a folder's .wav files) goes to\n"
    "DIR under its own name; --recursive takes the subfolders too and mirrors them\n"
    "under DIR. Outputs are written under a temporary name beside their place\n"
    "(.krs-partial-HOST-PID-N.EXT) and renamed when complete; a run removes the\n"
    "partial files of processes of this host that are gone, and leaves those of\n"
    "other hosts alone. Output folders are created when missing.\n";

constexpr char kExitStatus[] =
    "Exit status: 0 done, 1 the work failed (each failure is one line on standard\n"
    "error naming the file), 2 a usage error.\n";

constexpr char kInfoJson[] =
    "--json prints one JSON object per file, one a line, with these keys in this\n"
    "order: \"file\", \"ok\" (false: only \"error\" follows), \"format_type\",\n"
    "\"format_name\", \"sample_rate\", \"channels\", \"bits\", \"frames\" (null when\n"
    "the reader does not know), \"duration_ms\", \"size_bytes\", \"title\",\n"
    "\"title_from_file_name\" (true when the file has no title and the name stands\n"
    "for it), \"artist\", \"album\", \"comment\", \"year\", \"track\" (0 when\n"
    "none) and \"genre\" (null, or {\"code\", \"name\"}).\n";

// Options each command keeps as text until the line has been taken apart;
// then the parsers of cli.h give them meaning.
struct WorkText {
    std::vector<std::string> inputs;
    std::string rate, bits, channels, taps, resampler, quality, out, filesFrom, shard, jobs;
    bool floating = false, noDither = false, skipExisting = false, recursive = false, verbose = false,
         noTags = false;
    std::string hum, crackle, crackleRepair, hiss, eq, master;
};

// --hum auto|50|60|off, each but off optionally with ":LEVEL".
void parseHum(std::string_view text, CleanUp& cleanup)
{
    std::string_view mode = text;
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        mode = text.substr(0, colon);
        cleanup.humLevel = static_cast<int32_t>(parseInteger("--hum LEVEL", text.substr(colon + 1), 0, 1000));
    }
    cleanup.hum = true;
    if (mode == "off" && colon == std::string_view::npos)
        cleanup.hum = false;
    else if (mode == "auto")
        cleanup.humHz = 0;
    else if (mode == "50" || mode == "60")
        cleanup.humHz = mode == "50" ? 50.0f : 60.0f;
    else
        throw UsageError("--hum takes auto, 50, 60 (each with an optional :LEVEL) or off, not '" +
                         std::string(text) + "'");
}

std::optional<int32_t> parseLevelOrOff(std::string_view option, std::string_view text)
{
    if (text == "off")
        return std::nullopt;
    if (text.empty() || text.find_first_not_of("0123456789-") != std::string_view::npos)
        throw UsageError(std::string(option) + " takes a level from 0 to 1000 or off, not '" +
                         std::string(text) + "'");
    return static_cast<int32_t>(parseInteger(option, text, 0, 1000));
}

std::array<double, 10> parseGains(std::string_view text)
{
    const auto gains = parseRealList("--eq", text, 10, -60, 60);
    std::array<double, 10> eq{};
    std::copy(gains.begin(), gains.end(), eq.begin());
    return eq;
}

WorkOptions workOptions(const WorkText& t, CLI::App& command, bool clean)
{
    WorkOptions o;
    o.inputs = t.inputs;
    auto given = [&](const char* name) { return command.count(name) > 0; };
    if (given("--rate"))
        o.conversion.rate = parseRate("--rate", t.rate);
    if (given("--bits")) {
        const std::string_view b = t.bits;
        if (b != "8" && b != "16" && b != "24" && b != "32")
            throw UsageError("--bits takes 8, 16, 24 or 32, not '" + t.bits + "'");
        o.conversion.bits = static_cast<uint16_t>(std::stoi(t.bits));
    }
    o.conversion.floating = t.floating;
    if (given("--channels"))
        o.conversion.channels = static_cast<uint16_t>(parseInteger("--channels", t.channels, 1, 2));
    if (given("--resampler")) {
        if (t.resampler == "hq")
            o.conversion.resampler = kResamplerHighQuality;
        else if (t.resampler == "part")
            o.conversion.resampler = kResamplerTapSize;
        else
            throw UsageError("--resampler takes hq or part, not '" + t.resampler + "'");
        o.conversion.resamplerNamed = true;
    }
    if (given("--taps")) {
        o.conversion.taps = static_cast<int32_t>(parseInteger("--taps", t.taps, 1, 1024));
        if (o.conversion.resamplerNamed && o.conversion.resampler == kResamplerHighQuality)
            throw UsageError("--taps sets the length of the part resampler: leave it out with --resampler hq");
        o.conversion.resampler = kResamplerTapSize;
    }
    if (given("--quality"))
        o.conversion.quality = static_cast<int32_t>(parseInteger("--quality", t.quality, 0, 10));
    o.conversion.dither = !t.noDither;
    if (o.conversion.floating && o.conversion.bits && o.conversion.bits != 32)
        throw UsageError("--float makes 32-bit samples: leave out --bits or give 32, not " + t.bits);
    if (given("--out"))
        o.outDir = t.out;
    if (given("--files-from"))
        o.filesFrom = t.filesFrom;
    if (given("--shard"))
        o.shard = parseShard(t.shard);
    if (given("--jobs"))
        o.jobs = static_cast<unsigned>(parseInteger("--jobs", t.jobs, 1, 4096));
    o.skipExisting = t.skipExisting;
    o.recursive = t.recursive;
    o.verbose = t.verbose;
    o.carryTags = !t.noTags;
    if (clean) {
        o.cleanup.hum = true;
        o.cleanup.crackle = 500;
        if (given("--hum"))
            parseHum(t.hum, o.cleanup);
        if (given("--crackle"))
            o.cleanup.crackle = parseLevelOrOff("--crackle", t.crackle);
        if (given("--crackle-repair")) {
            if (t.crackleRepair == "lsar")
                o.cleanup.crackleMethod = kCrackleMethodLeastSquares;
            else if (t.crackleRepair == "part")
                o.cleanup.crackleMethod = kCrackleMethodCrossfade;
            else
                throw UsageError("--crackle-repair takes lsar or part, not '" + t.crackleRepair + "'");
            if (!o.cleanup.crackle)
                throw UsageError("--crackle-repair chooses how clicks are repaired: leave it out with --crackle off");
        }
        if (given("--hiss"))
            o.cleanup.hiss = parseLevelOrOff("--hiss", t.hiss);
        if (given("--eq"))
            o.cleanup.eq = parseGains(t.eq);
        if (given("--master"))
            o.cleanup.master = parseReal("--master", t.master, -60, 20);
    }
    return o;
}

// The options convert and clean share.
void addWorkOptions(CLI::App* c, WorkText& t)
{
    c->add_option("FILES", t.inputs, "IN OUT, or the inputs of a batch (with --out)")->type_name("");
    c->add_option("-r,--rate", t.rate, "output sample rate: 44100, 44.1k, 48k (1000 to 384000 Hz)")
        ->type_name("RATE");
    c->add_option("-b,--bits", t.bits, "output bits per integer sample: 8, 16, 24 or 32 (--float for float)")->type_name("BITS");
    c->add_flag("--float", t.floating, "32-bit float output");
    c->add_option("-c,--channels", t.channels, "output channels: 1 or 2")->type_name("CHANNELS");
    c->add_option("--resampler", t.resampler, "hq (default) or part, see below")->type_name("NAME");
    c->add_option("--taps", t.taps, "the part resampler's length, 1 to 1024 (default: the setting, 8); "
                                    "chooses part")
        ->type_name("N");
    c->add_flag("--no-dither", t.noDither, "narrow without dither (rounding to nearest only)");
    c->add_flag("--no-tags", t.noTags, "leave the input's tags out of the output");
    c->add_option("--quality", t.quality, "Vorbis and Opus outputs: 0 smallest to 10 best (default 6)")
        ->type_name("Q");
    c->add_option("--out", t.out, "batch: write each output into DIR (created when missing)")
        ->type_name("DIR");
    c->add_option("--files-from", t.filesFrom,
                  "batch: inputs from LIST, one a line ('-': standard input; empty and # lines skipped)")
        ->type_name("LIST");
    c->add_flag("--recursive", t.recursive, "batch: folders with their subfolders, mirrored under --out");
    c->add_option("--jobs", t.jobs, "batch: files at once (default: the processors this process may use)")
        ->type_name("N");
    c->add_flag("--skip-existing", t.skipExisting, "batch: leave inputs whose output is there");
    c->add_option("--shard", t.shard, "batch: take only the K-th of N shares of the inputs")->type_name("K/N");
}

// What `krs` runs once its line has been taken apart.
struct Invocation {
    CommonOptions common;
    bool version = false;
    std::function<int()> run;
};

// The help of `app` itself: App::help would hand over to a subcommand that
// was given on the line.
std::string helpOf(const CLI::App& app)
{
    return app.get_formatter()->make_help(&app, app.get_parent() ? "krs " + app.get_name() : "krs",
                                          CLI::AppFormatMode::Normal);
}

// CLI11's words for a fault of the line, in the tool's: the option or
// argument, and what to read.
std::string usageMessage(const CLI::ParseError& e, CLI::App& app)
{
    const std::vector<CLI::App*> invoked = app.get_subcommands();
    const std::string command = invoked.empty() ? "" : invoked.back()->get_name();
    const std::string see = command.empty() ? " (see krs help)" : " (see krs help " + command + ")";
    std::string text = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const size_t colon = text.find(": ");
        const std::string extra = colon == std::string::npos ? text : text.substr(colon + 2);
        const std::string first = extra.substr(0, extra.find(' '));
        if (first.starts_with("-"))
            return "unknown option '" + first + "'" + see;
        if (command.empty())
            return "unknown command '" + first + "'" + see;
        return "unexpected argument '" + first + "'" + see;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const std::string option = text.substr(0, text.find(':'));
        return option + " needs a value" + see;
    }
    return text + see;
}

}  // namespace

int runKrs(int argc, char** argv)
{
    CLI::App app("krs: audio files through the library's stream graph: play, convert and clean\n"
                 "them, read their information and tags, and list what the library holds.",
                 "krs");
    app.set_help_flag("-h,--help", "show this text; krs help COMMAND shows a command's");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.get_formatter()->column_width(34);
    app.footer(std::string("\n") + kExitStatus);

    Invocation it;
    app.add_option("--plugins", it.common.pluginFolders,
                   "start the plug-ins of DIR too (repeatable; the KRS_PLUGIN_PATH variable adds "
                   "folders, ':' between them)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    app.add_flag("--no-default-plugins", it.common.noDefaultPlugins,
                 "leave out the plug-in folder of this tool");
    app.add_flag("--quiet", it.common.quiet, "print nothing but errors");
    app.add_flag("--version", it.version, "show the library's version");

    // help [COMMAND]
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "show the help of krs or of one command");
    help->add_option("COMMAND", helpTopic, "the command")->type_name("");
    help->callback([&] {
        it.run = [&]() -> int {
            if (helpTopic.empty()) {
                std::fputs(helpOf(app).c_str(), stdout);
                return kExitOk;
            }
            for (const CLI::App* sub : app.get_subcommands({})) {
                if (sub->get_name() == helpTopic) {
                    std::fputs(helpOf(*sub).c_str(), stdout);
                    return kExitOk;
                }
            }
            throw UsageError("help takes the name of a command, not '" + helpTopic + "' (see krs help)");
        };
    });

    // convert / clean
    WorkText work;
    CLI::App* convert = app.add_subcommand("convert", "convert audio files (rate, width, channels, format)");
    addWorkOptions(convert, work);
    convert->footer(std::string("\n") + kConversionRules + "\n" + kBatchRules + "\n" + kExitStatus);
    convert->callback([&] {
        it.run = [&] { return convertCommand(it.common, workOptions(work, *convert, false)); };
    });
    CLI::App* clean = app.add_subcommand("clean", "remove hum, clicks and hiss, then equalize and convert");
    addWorkOptions(clean, work);
    clean->add_option("--hum", work.hum, "auto (default), 50, 60, each with :LEVEL, or off")
        ->type_name("MODE[:LEVEL]");
    clean->add_option("--crackle", work.crackle, "click removal: LEVEL 0 to 1000 (default 500), or off")
        ->type_name("LEVEL");
    clean->add_option("--crackle-repair", work.crackleRepair,
                      "how clicks are repaired: lsar (default) or part, see below")
        ->type_name("METHOD");
    clean->add_option("--hiss", work.hiss, "hiss removal: LEVEL 0 to 1000, or off (default)")->type_name("LEVEL");
    clean->add_option("--eq", work.eq, "ten gains in dB (-60 to 60), band 1 (31.5 Hz) first")
        ->type_name("G1,...,G10");
    clean->add_option("--master", work.master, "the equalizer's master gain in dB, -60 to 20")->type_name("DB");
    clean->add_flag("-v,--verbose", work.verbose, "the report in detail: each harmonic, the click "
                                                  "level, the peaks");
    clean->footer(std::string("\n") + kHumRule + "\n" + kLevelScales + "\n" + kCrackleRepair + "\n" +
                  "Report, per file: the hum frequency chosen and its level before and after (dB\n"
                  "of full scale, first three harmonics), the clicks repaired (counted per\n"
                  "channel), the hiss level used and the samples clipped at the output. A\n"
                  "truncated or damaged input is a warning (the audio there is kept); clipping\n"
                  "is counted and warned.\n\n" +
                  kConversionRules + "\n" + kBatchRules + "\n" + kExitStatus);
    clean->callback([&] {
        it.run = [&] { return cleanCommand(it.common, workOptions(work, *clean, true)); };
    });

    // play
    std::vector<std::string> playFiles;
    std::string playEq, playMaster, playEffect, playLevel, playDevice;
    CLI::App* play = app.add_subcommand("play", "play a file on the audio output");
    play->add_option("FILE", playFiles, "the file")->type_name("");
    play->add_option("--eq", playEq, "ten gains in dB (-60 to 60), band 1 (31.5 Hz) first")
        ->type_name("G1,...,G10");
    play->add_option("--master", playMaster, "the equalizer's master gain in dB, -60 to 20")->type_name("DB");
    play->add_option("--effect", playEffect, "hum, hiss or crackle in place of the equalizer")->type_name("NAME");
    play->add_option("--level", playLevel, "the effect's level, 0 to 1000 (see krs help clean)")
        ->type_name("N");
    play->add_option("--device", playDevice, "the output device (default: \"default\")")->type_name("NAME");
    play->footer(std::string("\n") + kExitStatus);
    play->callback([&] {
        it.run = [&] {
            PlayOptions o;
            if (playFiles.size() != 1)
                throw UsageError("play takes one FILE, not " + std::to_string(playFiles.size()));
            o.job.input = playFiles[0];
            if (play->count("--eq"))
                o.job.eq = parseGains(playEq);
            if (play->count("--master"))
                o.job.master = parseReal("--master", playMaster, -60, 20);
            if (play->count("--effect")) {
                if (playEffect == "hum")
                    o.job.effect = kClassHumReducer;
                else if (playEffect == "hiss")
                    o.job.effect = kClassHissReducer;
                else if (playEffect == "crackle")
                    o.job.effect = kClassCrackleReducer;
                else
                    throw UsageError("--effect takes hum, hiss or crackle, not '" + playEffect + "'");
            }
            if (play->count("--level"))
                o.job.level = static_cast<int32_t>(parseInteger("--level", playLevel, 0, 1000));
            if (play->count("--device")) {
                if (playDevice.empty())
                    throw UsageError("--device takes a device name, not an empty one");
                o.job.device = playDevice;
            }
            if (o.job.effect && (o.job.eq || o.job.master))
                throw UsageError("--effect takes the equalizer's place: leave out --eq and --master");
            if (o.job.level && !o.job.effect)
                throw UsageError("--level sets the level of an --effect: give --effect too");
            return playCommand(it.common, std::move(o));
        };
    });

    // info
    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand("info", "the information of audio files: format, length, tags");
    infoCmd->add_option("FILES", info.files, "one or more files")->type_name("");
    infoCmd->add_flag("--json", info.json, "one JSON object per file (keys below)");
    infoCmd->footer(std::string("\n") +
                    "A title marked \"(from the file name)\" is the file's name: the file has no title.\n\n" +
                    kInfoJson + "\n" + kExitStatus);
    infoCmd->callback([&] {
        it.run = [&] {
            if (info.files.empty())
                throw UsageError("info takes one or more FILES");
            return infoCommand(it.common, info);
        };
    });

    // demo
    DemoOptions demo;
    std::string demoOut, demoSeconds, demoHum;
    CLI::App* demoCmd = app.add_subcommand("demo", "clean up a music-like test signal with hum and clicks");
    demoCmd->add_option("--out", demoOut, "keep the files in DIR (created when missing)")->type_name("DIR");
    demoCmd->add_flag("--keep", demo.keep, "keep the temporary folder and say where it is");
    demoCmd->add_option("--seconds", demoSeconds, "the signal's length, 1 to 600 (default 6)")->type_name("S");
    demoCmd->add_option("--hum", demoHum, "the mains frequency of its hum: 50 (default) or 60")->type_name("HZ");
    demoCmd->footer(std::string("\n") +
                    "Without --out the files go to a temporary folder, removed at the end unless\n"
                    "--keep is given.\n\n" +
                    kExitStatus);
    demoCmd->callback([&] {
        it.run = [&] {
            DemoOptions o = demo;
            if (demoCmd->count("--out"))
                o.folder = demoOut;
            if (demoCmd->count("--seconds"))
                o.recipe.seconds = parseReal("--seconds", demoSeconds, 1, 600);
            if (demoCmd->count("--hum")) {
                if (demoHum != "50" && demoHum != "60")
                    throw UsageError("--hum takes 50 or 60, not '" + demoHum + "'");
                o.recipe.humHz = demoHum == "50" ? 50.0 : 60.0;
            }
            if (o.folder && o.keep)
                throw UsageError("--keep keeps the temporary folder: --out DIR is kept anyway");
            return demoCommand(it.common, o);
        };
    });

    // formats / classes / genres / speakers / tags
    CLI::App* formats =
        app.add_subcommand("formats", "the readers, writers and information editors, with extensions and modules");
    formats->callback([&] { it.run = [&] { return formatsCommand(it.common); }; });

    std::string category;
    std::vector<std::string> modules;
    CLI::App* classes = app.add_subcommand("classes", "the class table");
    classes->add_option("--category", category,
                        "only this category: up to 8 characters, padded with blanks (TNEFCT, \"T ENUM\")")
        ->type_name("ID");
    classes->add_option("--module", modules, "start this plug-in module first (repeatable)")
        ->type_name("PATH")
        ->allow_extra_args(false);
    classes->footer("\nIdentifier, category, merit, display name and extension list, in table order.\n"
                    "The module cache remembers the classes of the modules started in the last run;\n"
                    "those not started again are marked \"cached, not registered in this run\".\n");
    classes->callback([&] {
        it.run = [&] {
            ClassesOptions o;
            if (classes->count("--category")) {
                o.category = parseId(category);
                if (!o.category)
                    throw UsageError("--category takes an identifier of 1 to 8 printable characters, not '" +
                                     category + "'");
            }
            o.modules = modules;
            return classesCommand(it.common, o);
        };
    });

    CLI::App* genres = app.add_subcommand("genres", "the genre table (codes 0 to 147)");
    genres->callback([&] { it.run = [] { return genresCommand(); }; });

    bool speakersIn = false, speakersOut = false;
    CLI::App* speakers =
        app.add_subcommand("speakers", "the speaker assignment dialog of a new settings object, in the terminal");
    speakers->add_flag("--input", speakersIn, "the input assignment");
    speakers->add_flag("--output", speakersOut, "the output assignment");
    speakers->footer("\nExit status: 0 after OK, 1 after Cancel, 2 a usage error.\n");
    speakers->callback([&] {
        it.run = [&] {
            if (speakersIn == speakersOut)
                throw UsageError("speakers takes one of --input and --output");
            return speakersCommand(speakersIn);
        };
    });

    // The tags command reads its own arguments: everything after its name
    // reaches it as typed.
    CLI::App* tags = app.add_subcommand("tags", "show or edit the tags of a WAVE or MP3 file");
    tags->prefix_command()->allow_extras()->fallthrough(false);
    tags->footer("\nUsage: krs tags FILE [--set NAME=VALUE ...] [--strip-id3] [--codepage N]\n"
                 "Shows the tags of an audio file; edits the INFO list of a WAVE file (wherever\n"
                 "it lies) or the ID3v1 tag of an MP3 file. NAME is title, artist, album,\n"
                 "comment, genre, year or track; an empty VALUE removes the field. Every --set\n"
                 "is checked before anything is written. MP3 ID3v2, FLAC and Ogg tags are shown\n"
                 "but not edited. INFO text is written in the locale's encoding, ID3v1 text in\n"
                 "Latin-1; --codepage N reads and writes both in code page N.\n");
    tags->callback([&] {
        it.run = [&] {
            const std::vector<std::string> raw = tags->remaining();
            return tagsCommand(it.common, std::vector<std::string_view>(raw.begin(), raw.end()));
        };
    });

    if (argc <= 1) {
        std::fputs(helpOf(app).c_str(), stderr);
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const std::vector<CLI::App*> invoked = app.get_subcommands();
        std::fputs(helpOf(invoked.empty() ? app : *invoked.back()).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return kExitOk;
        std::fprintf(stderr, "krs: %s\n", usageMessage(e, app).c_str());
        return kExitUsage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "krs: %s\n", e.what());
        return kExitUsage;
    }
    if (it.version)
        return versionCommand();
    if (!it.run) {
        std::fputs("krs: give a command (see krs help)\n", stderr);
        return kExitUsage;
    }
    try {
        return it.run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "krs: %s\n", e.what());
        return kExitUsage;
    }
}

}  // namespace krs::tool
