// Hum, hiss and crackle reduction on generated stereo audio, in times real
// time on one core (counter "x_realtime"), with their quality figures as
// counters, beside the programs a user would reach for instead: ffmpeg's
// adeclick for the clicks and a sox chain of nineteen bandreject filters for
// the hum. Every case works on the same signal files; the peers run as
// command-line programs limited to one thread, so their figures include
// program start-up (milliseconds against seconds of work). A case whose
// program is missing is skipped with a message.
//
// Counters: snr_before_db / snr_after_db against the clean original and
// click_reduction_db (their difference) for the clicks; h01_db … h19_db (each
// harmonic's level after the filter against before, measured on the hum
// alone once the notches have settled), worst_db, and music_snr_db (the
// music alone through the filter against the music: how much of it the
// filter keeps) for the hum.

#include "effects/crackle_reducer.h"
#include "effects/hiss_reducer.h"
#include "effects/hum_reducer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = std::numbers::pi;
// toneAmplitude reads the last four seconds, so this must not drop below 4. At 10 the notches have
// six seconds to settle first.
constexpr double kSeconds = 10.0;
constexpr uint32_t kPacketFrames = 4096;
constexpr float kHum = 60.0f;

// Shared by the generators below, which set it before they draw, so a signal does not depend on
// which cases ran earlier.
uint32_t g_seed = 1;
// The unsigned product wraps, and the signed reading of it divided by 2^31 lies from -1 up to just
// under 1.
double noise()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return static_cast<int32_t>(g_seed) / 2147483648.0;
}

// Stereo "music" in -1 … 1: a few notes with their partials and slow swells,
// over a little noise that a one-pole filter darkens, faded in over 10 ms (a
// file that starts with a step starts with a click).
std::vector<double> music(uint32_t rate)
{
    const size_t frames = static_cast<size_t>(kSeconds * rate);
    std::vector<double> out(2 * frames);
    g_seed = 12345;
    const double notes[] = {196.0, 246.9, 293.7, 392.0, 523.3};
    double lp[2] = {0, 0};
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int n = 0; n < 5; ++n) {
                // Each note swells between 0 and 1 at its own rate, from 0.3 to 0.74 Hz, with the
                // phase shifted by note and channel so that they do not rise together.
                const double swell = 0.5 + 0.5 * std::sin(2 * kPi * (0.3 + 0.11 * n) * t + n + c);
                // Partials weaken as 1/p, so the five notes add up to at most 5 × 0.05 × (1 + 1/2
                // + 1/3 + 1/4), about 0.52. With the noise below 0.05 the music stays under 0.58.
                for (int p = 1; p <= 4; ++p)
                    v += swell * 0.05 / p * std::sin(2 * kPi * notes[n] * p * t + p * c);
            }
            // The weights add up to 1, so the filtered noise stays within -1 to 1. Each channel
            // keeps its own filter state and draws its own noise.
            lp[c] = 0.9 * lp[c] + 0.1 * noise();
            const double fade = t < 0.01 ? t / 0.01 : 1.0;
            out[2 * i + c] = fade * (v + 0.05 * lp[c]);
        }
    }
    return out;
}

// Nineteen harmonics of kHum, identical in both channels, with amplitudes falling as one over the
// root of h: 0.02 for the first and 0.01 for the fourth. The fixed phase steps keep them from all
// starting at zero together.
std::vector<double> hum(uint32_t rate)
{
    const size_t frames = static_cast<size_t>(kSeconds * rate);
    std::vector<double> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (int h = 1; h <= 19; ++h)
            v += 0.02 / std::sqrt(h) * std::sin(2 * kPi * h * kHum * t + 0.7 * h);
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

// Crackle: about 25 clicks a second in each channel, one to six samples of a
// decaying, sign-flipping burst of up to 0.8 full scale.
std::vector<double> withClicks(std::vector<double> x)
{
    // Set once for both channels: the second continues the sequence, so its clicks fall in other
    // places than the first one's.
    g_seed = 777;
    const size_t frames = x.size() / 2;
    for (int c = 0; c < 2; ++c) {
        size_t at = 2000;
        while (true) {
            // The random part runs from 0 to just under 3400, so clicks start 200 to 3599 frames
            // apart, 1900 on average.
            at += 200 + static_cast<size_t>((noise() + 1) * 1700);
            // A burst has at most six samples, so this margin keeps its writes inside the buffer.
            if (at + 8 >= frames)
                break;
            // The product stays below 5.98 and is truncated to 0 … 5, which gives lengths of 1 to
            // 6.
            const int length = 1 + static_cast<int>((noise() + 1) * 2.99);
            const double amplitude = 0.2 + 0.3 * (noise() + 1);
            // Added on top of the music: an amplitude of 0.8 gives about 0.8, -0.49, 0.29 and so
            // on. The sum can pass full scale, which to16 clamps.
            for (int k = 0; k < length; ++k)
                x[2 * (at + k) + c] += amplitude * std::exp(-0.5 * k) * (k % 2 ? -1 : 1);
        }
    }
    return x;
}

std::vector<int16_t> to16(const std::vector<double>& x)
{
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i] * 32767.0, -32768.0, 32767.0)));
    return out;
}

template <class T>
std::vector<double> toDouble(const std::vector<T>& x, double scale)
{
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = x[i] * scale;
    return out;
}

// A frame is 4 bytes in 16-bit and 8 in float, so 44.1 kHz 16-bit audio has 176,400 bytes per
// second.
krs::WAVEFORMATEX formatOf(uint32_t rate, bool isFloat)
{
    krs::WAVEFORMATEX f{};
    f.wFormatTag = isFloat ? krs::kWaveFormatIeeeFloat : krs::kWaveFormatPcm;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = isFloat ? 32 : 16;
    f.nBlockAlign = static_cast<uint16_t>(2 * (f.wBitsPerSample / 8));
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The process id keeps simultaneous runs apart. Within one run the same name gives the same path,
// which lets removeFiles rebuild the paths instead of storing them.
std::string tempFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("krs_noise_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

template <class T>
void writeRaw(const std::string& path, const std::vector<T>& x)
{
    // The unnamed stream closes at the end of the statement, so a program started next finds the
    // file complete.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(T)));
}

template <class T>
std::vector<T> readRaw(const std::string& path)
{
    // Opened at its end so that tellg gives the size. A file that cannot be opened yields an empty
    // vector, and a partial sample at the end is dropped by the division.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto bytes = static_cast<size_t>(in.tellg());
    std::vector<T> x(bytes / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(x.data()), std::streamsize(x.size() * sizeof(T)));
    return x;
}

bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Wall time of the whole command, shell included. A failure returns -1, which no steady-clock
// interval can be, so callers test for a negative result.
double runTimed(const std::string& command)
{
    const auto start = Clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

// 10 log10 of the reference's energy over the error's, over the frames both
// have.
double snrDb(const std::vector<double>& reference, const std::vector<double>& out)
{
    // Samples are compared position by position, so a delay in the output counts as error just as
    // noise does.
    const size_t n = std::min(reference.size(), out.size());
    double signal = 0, error = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += reference[i] * reference[i];
        error += (out[i] - reference[i]) * (out[i] - reference[i]);
    }
    // Error energy of a hundredth of the signal's gives 20 dB. The floor keeps the result finite
    // when both signals are identical.
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

// Amplitude of the tone at hz in channel 0 over the last four seconds.
double toneAmplitude(const std::vector<double>& stereo, double hz, uint32_t rate)
{
    const size_t frames = stereo.size() / 2;
    // The signal must hold at least four seconds, or this unsigned subtraction wraps.
    const size_t from = frames - 4 * rate;
    // Correlates with a cosine and a sine, so the phase does not matter. Four seconds hold whole
    // cycles of each harmonic of 60 Hz, so the others cancel. A tone of 0.02 at 44.1 kHz sums to
    // 0.02 × 176,400 / 2 = 1764, and the scaling by 2 / 176,400 returns 0.02.
    double c = 0, s = 0;
    for (size_t i = from; i < frames; ++i) {
        const double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
        c += stereo[2 * i] * std::cos(phase);
        s += stereo[2 * i] * std::sin(phase);
    }
    return 2 * std::hypot(c, s) / static_cast<double>(frames - from);
}

// Both times are totals over the iterations: three runs of 10 s measured at 0.5 s in all give 60.
// The value is already a ratio, so the counter has no rate flag.
void finish(benchmark::State& state, double audioSeconds, double measured)
{
    state.counters["x_realtime"] = measured > 0 ? audioSeconds / measured : 0.0;
}

// ---- Crackle --------------------------------------------------------------

struct ClickFiles {
    std::vector<double> clean, clicks;  // as the 16-bit files hold them
    std::string path;
};

// The static is built on the first call, which also writes the file. Later calls return the same
// signals, so both declickers work on identical samples.
const ClickFiles& clickFiles()
{
    static ClickFiles files = [] {
        ClickFiles f;
        const auto clean16 = to16(music(44100));
        // The clicks are added to the music after its rounding to 16 bits, so samples without a
        // click are equal in both signals and the error before repair is the clicks alone.
        const auto clicks16 = to16(withClicks(toDouble(clean16, 1.0 / 32767)));
        f.clean = toDouble(clean16, 1.0);
        f.clicks = toDouble(clicks16, 1.0);
        f.path = tempFile("clicks.raw");
        writeRaw(f.path, clicks16);
        return f;
    }();
    return files;
}

void clickCounters(benchmark::State& state, const std::vector<double>& out)
{
    const ClickFiles& f = clickFiles();
    // Cut to the length of the output so that both figures cover the same span. The output must
    // therefore not be longer than the clicked signal.
    const std::vector<double> before(f.clicks.begin(), f.clicks.begin() + out.size());
    const double snrBefore = snrDb(f.clean, before);
    const double snrAfter = snrDb(f.clean, out);
    state.counters["snr_before_db"] = snrBefore;
    state.counters["snr_after_db"] = snrAfter;
    state.counters["click_reduction_db"] = snrAfter - snrBefore;
}

void declickOurs(benchmark::State& state)
{
    const ClickFiles& f = clickFiles();
    // Undoes the scaling of the stored doubles and gives exactly the samples that were written to
    // the file.
    const auto input = to16(toDouble(f.clicks, 1.0 / 32767));
    const uint32_t frames = static_cast<uint32_t>(input.size() / 2);
    krs::CCrackleReducer engine;
    std::vector<int16_t> output;
    double measured = 0;
    for (auto _ : state) {
        engine.SetFormat(formatOf(44100, false));
        // Restores the length that the resize below cut in the previous iteration, with one block
        // of room beyond the input. This and SetFormat stay outside the timing.
        output.assign(2 * (frames + engine.BlockFrames()), 0);
        uint64_t written = 0;
        const auto start = Clock::now();
        for (uint32_t at = 0; at < frames; at += kPacketFrames) {
            const uint32_t count = std::min(kPacketFrames, frames - at);
            uint32_t produced = 0;
            // The number of frames produced may differ from the number passed in, so output is
            // appended at its own position, counted in frames and doubled for the two channels.
            engine.Process(input.data() + 2 * at, count, output.data() + 2 * written,
                           engine.MaxOutputFrames(count), &produced);
            written += produced;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        measured += seconds;
        // Trims to what was produced. The output of the last iteration is the one clickCounters
        // measures after the loop.
        output.resize(2 * written);
        benchmark::DoNotOptimize(output.data());
    }
    finish(state, state.iterations() * kSeconds, measured);
    clickCounters(state, toDouble(output, 1.0));
}

void declickAdeclick(benchmark::State& state)
{
    if (!have("ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed: adeclick skipped");
        return;
    }
    const ClickFiles& f = clickFiles();
    const std::string out = tempFile("adeclick.raw");
    // One thread for codec and filter alike, to match the single core of ours. -y replaces the
    // output of the previous iteration, about which -nostdin leaves no way to ask.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 "
        "-f s16le -ar 44100 -ac 2 -i " + f.path + " -af adeclick -f s16le -y " + out;
    double measured = 0;
    for (auto _ : state) {
        const double seconds = runTimed(command);
        if (seconds < 0) {
            state.SkipWithError("ffmpeg adeclick failed");
            return;
        }
        state.SetIterationTime(seconds);
        measured += seconds;
    }
    finish(state, state.iterations() * kSeconds, measured);
    // Reads what the last run wrote, so the output is removed after this and not inside the loop.
    clickCounters(state, toDouble(readRaw<int16_t>(out), 1.0));
    std::filesystem::remove(out);
}

// ---- Hum ------------------------------------------------------------------

struct HumFiles {
    std::vector<float> music, hum, mixed;
    std::string musicPath, humPath, mixedPath;
};

// Signals and files are made once per rate, on first use. Adding a rate can move the cached
// entries, so a returned reference holds just until another new rate is asked for.
const HumFiles& humFiles(uint32_t rate)
{
    static std::vector<std::pair<uint32_t, HumFiles>> cache;
    for (auto& [r, files] : cache)
        if (r == rate)
            return files;
    HumFiles f;
    const auto m = music(rate);
    const auto h = hum(rate);
    f.music.assign(m.begin(), m.end());
    f.hum.assign(h.begin(), h.end());
    f.mixed.resize(m.size());
    for (size_t i = 0; i < m.size(); ++i)
        f.mixed[i] = static_cast<float>(m[i] + h[i]);
    // The rate is part of the name, so the signals of several rates exist side by side until the
    // end of the program.
    const std::string tag = std::to_string(rate);
    f.musicPath = tempFile("music" + tag + ".raw");
    f.humPath = tempFile("hum" + tag + ".raw");
    f.mixedPath = tempFile("mixed" + tag + ".raw");
    writeRaw(f.musicPath, f.music);
    writeRaw(f.humPath, f.hum);
    writeRaw(f.mixedPath, f.mixed);
    cache.emplace_back(rate, std::move(f));
    return cache.back().second;
}

// Takes the filter's output for the hum alone and for the music alone, because notes in a mix
// would leak into the harmonic levels and the removed hum would count as error against the music.
void humCounters(benchmark::State& state, uint32_t rate, const std::vector<float>& humOut,
                 const std::vector<float>& musicOut)
{
    const HumFiles& f = humFiles(rate);
    const auto in = toDouble(f.hum, 1.0);
    const auto out = toDouble(humOut, 1.0);
    // Holds the highest level, that of the least reduced harmonic. The floor of 1e-30 keeps each
    // level above about -570 dB, so the first one replaces this start value.
    double worst = -1000;
    for (int h = 1; h <= 19; ++h) {
        // A harmonic that falls from 0.02 to 0.0002 gives -40 dB.
        const double db = 20 * std::log10(std::max(toneAmplitude(out, h * kHum, rate), 1e-30) /
                                          toneAmplitude(in, h * kHum, rate));
        char name[16];
        // Two digits make the names sort in harmonic order, h02 before h10.
        std::snprintf(name, sizeof name, "h%02d_db", h);
        state.counters[name] = db;
        worst = std::max(worst, db);
    }
    state.counters["worst_db"] = worst;
    state.counters["music_snr_db"] = snrDb(toDouble(f.music, 1.0), toDouble(musicOut, 1.0));
}

// An untimed pass over a copy with a new engine, so no filter state carries over from the hum to
// the music.
std::vector<float> humThroughOurs(const std::vector<float>& input, uint32_t rate)
{
    krs::CHumReducer engine;
    engine.SetFormat(formatOf(rate, true));
    engine.Reset();
    engine.SetHumFrequency(kHum);
    std::vector<float> x = input;
    const uint32_t frames = static_cast<uint32_t>(x.size() / 2);
    for (uint32_t at = 0; at < frames; at += kPacketFrames)
        engine.Process(x.data() + 2 * at, std::min(kPacketFrames, frames - at));
    return x;
}

void dehumOurs(benchmark::State& state)
{
    const auto rate = static_cast<uint32_t>(state.range(0));
    const HumFiles& f = humFiles(rate);
    double measured = 0;
    std::vector<float> x;
    for (auto _ : state) {
        // Process works in place, so each iteration starts from a new copy of the mix, made before
        // the clock starts.
        x = f.mixed;
        const auto start = Clock::now();
        // Construction and setup are inside the timed span, as start-up is for the peer.
        krs::CHumReducer engine;
        engine.SetFormat(formatOf(rate, true));
        engine.Reset();
        const uint32_t frames = static_cast<uint32_t>(x.size() / 2);
        for (uint32_t at = 0; at < frames; at += kPacketFrames)
            engine.Process(x.data() + 2 * at, std::min(kPacketFrames, frames - at));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        measured += seconds;
        benchmark::DoNotOptimize(x.data());
    }
    finish(state, state.iterations() * kSeconds, measured);
    humCounters(state, rate, humThroughOurs(f.hum, rate), humThroughOurs(f.music, rate));
}

void dehumSox(benchmark::State& state)
{
    if (!have("sox")) {
        state.SkipWithError("sox is not installed: bandreject chain skipped");
        return;
    }
    const auto rate = static_cast<uint32_t>(state.range(0));
    const HumFiles& f = humFiles(rate);
    const std::string type =
        "-t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 2 ";
    // The same notches as ours at its default level: Q = 100 × h.
    std::string chain;
    // Q grows with h, so each notch has the same width: 60 / 100 and 1140 / 1900 are both 0.6 Hz.
    for (int h = 1; h <= 19; ++h)
        chain += " bandreject " + std::to_string(h * kHum) + " " + std::to_string(100 * h) + "q";
    // Raw files carry no header, so the format is repeated for the output. -D keeps dither out of
    // the result.
    auto command = [&](const std::string& in, const std::string& out) {
        return "sox -D --single-threaded " + type + in + " " + type + out + chain;
    };
    const std::string out = tempFile("sox.raw");
    double measured = 0;
    for (auto _ : state) {
        const double seconds = runTimed(command(f.mixedPath, out));
        if (seconds < 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(seconds);
        measured += seconds;
    }
    finish(state, state.iterations() * kSeconds, measured);
    // Two untimed runs for the quality figures. They share one output file, so the first result
    // must be read before the second run overwrites it.
    runTimed(command(f.humPath, out));
    const auto humOut = readRaw<float>(out);
    runTimed(command(f.musicPath, out));
    const auto musicOut = readRaw<float>(out);
    std::filesystem::remove(out);
    // The levels are taken over the end of the signal, so a shortened output would be measured in
    // the wrong place. A failed run that leaves no file reads as empty and is caught here too.
    if (humOut.size() != f.hum.size() || musicOut.size() != f.music.size()) {
        state.SkipWithError("sox gave a different length");
        return;
    }
    humCounters(state, rate, humOut, musicOut);
}

// ---- Hiss -----------------------------------------------------------------

void dehissOurs(benchmark::State& state)
{
    // The input is the music without added hiss, and just the speed is reported.
    const auto input = to16(music(44100));
    const uint32_t frames = static_cast<uint32_t>(input.size() / 2);
    double measured = 0;
    std::vector<int16_t> x;
    for (auto _ : state) {
        // A new copy for each iteration, since the engine overwrites its input; engine setup
        // counts as part of the timed work.
        x = input;
        const auto start = Clock::now();
        krs::CHissReducer engine;
        engine.SetFormat(formatOf(44100, false));
        engine.Reset();
        engine.SetLevel(50);
        for (uint32_t at = 0; at < frames; at += kPacketFrames)
            engine.Process(x.data() + 2 * at, std::min(kPacketFrames, frames - at));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        measured += seconds;
        benchmark::DoNotOptimize(x.data());
    }
    finish(state, state.iterations() * kSeconds, measured);
}

// The rates must match the Arg values of the hum cases, or files stay behind. Cases that were
// filtered out or skipped may have made no files, so removal errors are ignored.
void removeFiles()
{
    std::error_code ignored;
    for (const char* name : {"clicks.raw"})
        std::filesystem::remove(tempFile(name), ignored);
    for (uint32_t rate : {44100u, 48000u, 96000u})
        for (const char* kind : {"music", "hum", "mixed"})
            std::filesystem::remove(tempFile(kind + std::to_string(rate) + ".raw"), ignored);
}

}  // namespace

// The cases set their own times, which UseManualTime makes the library use. The count is fixed at
// three because one run already covers ten seconds of audio.
BENCHMARK(declickOurs)->Name("Declick@krs")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(declickAdeclick)->Name("Declick@adeclick")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(dehumOurs)->Name("Dehum@krs")->Arg(44100)->Arg(48000)->Arg(96000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(dehumSox)->Name("Dehum@sox")->Arg(44100)->Arg(48000)->Arg(96000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(dehissOurs)->Name("Dehiss@krs")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before a case has generated signals or files.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cases share the input files, so these go once all have run and not at the end of a case.
    removeFiles();
    return 0;
}
