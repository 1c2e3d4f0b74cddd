// Hum, hiss and crackle reduction on generated stereo audio, in times real
// time on one core (counter "x_realtime"), with their quality figures as
// counters, beside the programs a user would reach for instead: ffmpeg's
// adeclick for the clicks and a sox chain of nineteen bandreject filters for
// the hum. Every case works on the same signal files; the peers run as
// command-line programs limited to one thread. A case whose program is
// missing is skipped with a message.
//
// Crackle: the crackle remover as its class does it by default (the
// cross-faded extrapolations); the peer's figure includes program start-up
// (milliseconds against seconds of work). Counters: snr_before_db /
// snr_after_db against the clean original and click_reduction_db (their
// difference). The click repair that the tool uses, and its targets, are
// declick_bench's.
//
// Hum: sixty seconds of music with hum, 16-bit and float, at 44.1, 48 and
// 96 kHz. Ours filters the file in memory, packet by packet; the serial
// kernel beside it is the engine as it filtered before its sections ran as a
// pipeline (its ratio is our speed-up). Sox's figure is net of a plain sox
// copy of the same file: its best chain run less its best copy run, which
// leaves out start-up, reading and writing. Every figure is the best of five
// runs. Counters: dev_vs_serial, the largest difference of our output from
// the serial kernel's (in steps of the 16-bit format, in full scale for
// float); for float, worst_db (the highest of the nineteen harmonics after
// the filter against before, on the hum alone once the notches have
// settled) and music_snr_db (the music alone through the filter against the
// music: how much of it the filter keeps); on sox's row, chain_ms and
// copy_ms, and target_ratio, the speed-up over sox that ours must reach
// (bench_table says met or missed). Run briefly (--benchmark_min_time below
// 0.1 s, as the test command and bench.sh --quick do), the hum files last ten
// seconds and each figure is one run: rough, and start-up weighs more.

#include "click_signal.h"

#include "effects/crackle_reducer.h"
#include "effects/hiss_reducer.h"
#include "effects/hum_reducer.h"

#include "peers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

namespace {

using krs::bench::have;
using krs::bench::runTimed;

using Clock = std::chrono::steady_clock;
constexpr double kPi = std::numbers::pi;
// toneAmplitude reads the last four seconds, so this must not drop below 4. At 10 the notches have
// six seconds to settle first.
constexpr double kSeconds = 10.0;
constexpr uint32_t kPacketFrames = 4096;
constexpr float kHum = 60.0f;

// The music and the crackle are made as the click benchmark makes them
// (click_signal.h), so that its figures on this signal are these.
std::vector<double> music(uint32_t rate, double seconds = kSeconds)
{
    return krs::clicksignal::noisebench::music(rate, seconds);
}

std::vector<double> hum(uint32_t rate, double seconds)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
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

std::vector<double> withClicks(std::vector<double> x)
{
    krs::clicksignal::noisebench::addClicks(x);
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

std::string tempFile(const std::string& name) { return krs::bench::tempFile("krs_noise", name); }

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

constexpr double kHumTarget = 6.0;  // times as fast as sox's chain, net

struct HumRuns {
    double seconds = 60.0;
    int runs = 5;
};
HumRuns g_humRuns;

// One rate's files at a time: the rows run rate by rate, and the next rate's
// files replace the last ones.
struct HumFiles {
    uint32_t rate = 0;
    std::vector<float> music, hum, mixed;
    std::vector<int16_t> mixed16;
    std::string musicPath, humPath, mixedPath, mixed16Path;
};

void removeHumFiles(const HumFiles& f)
{
    std::error_code ignored;
    for (const std::string* path : {&f.musicPath, &f.humPath, &f.mixedPath, &f.mixed16Path})
        if (!path->empty())
            std::filesystem::remove(*path, ignored);
}

std::unique_ptr<HumFiles> g_humFiles;

const HumFiles& humFiles(uint32_t rate)
{
    if (g_humFiles && g_humFiles->rate == rate)
        return *g_humFiles;
    if (g_humFiles)
        removeHumFiles(*g_humFiles);
    g_humFiles = std::make_unique<HumFiles>();
    HumFiles& f = *g_humFiles;
    f.rate = rate;
    const auto m = music(rate, g_humRuns.seconds);
    const auto h = hum(rate, g_humRuns.seconds);
    f.music.assign(m.begin(), m.end());
    f.hum.assign(h.begin(), h.end());
    f.mixed.resize(m.size());
    std::vector<double> mixed(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
        mixed[i] = m[i] + h[i];
        f.mixed[i] = static_cast<float>(mixed[i]);
    }
    f.mixed16 = to16(mixed);
    const std::string tag = std::to_string(rate);
    f.musicPath = tempFile("music" + tag + ".raw");
    f.humPath = tempFile("hum" + tag + ".raw");
    f.mixedPath = tempFile("mixed" + tag + ".raw");
    f.mixed16Path = tempFile("mixed16_" + tag + ".raw");
    writeRaw(f.musicPath, f.music);
    writeRaw(f.humPath, f.hum);
    writeRaw(f.mixedPath, f.mixed);
    writeRaw(f.mixed16Path, f.mixed16);
    return f;
}

void humQuality(benchmark::State& state, uint32_t rate, const std::vector<float>& humOut,
                const std::vector<float>& musicOut)
{
    const HumFiles& f = humFiles(rate);
    const auto in = toDouble(f.hum, 1.0);
    const auto out = toDouble(humOut, 1.0);
    double worst = -1000;
    for (int h = 1; h <= 19; ++h)
        worst = std::max(worst, 20 * std::log10(std::max(toneAmplitude(out, h * kHum, rate), 1e-30) /
                                                toneAmplitude(in, h * kHum, rate)));
    state.counters["worst_db"] = worst;
    state.counters["music_snr_db"] = snrDb(toDouble(f.music, 1.0), toDouble(musicOut, 1.0));
}

// The best of the runs of one kernel over the whole input, packet by
// packet; the output of the last run in *output.
template <class T>
double humBest(const std::vector<T>& input, uint32_t rate, krs::HumKernel kernel, int runs,
               std::vector<T>* output)
{
    const krs::WAVEFORMATEX format = formatOf(rate, std::is_same_v<T, float>);
    const uint32_t frames = static_cast<uint32_t>(input.size() / 2);
    auto engine = std::make_unique<krs::CHumReducer>();
    double best = std::numeric_limits<double>::infinity();
    std::vector<T> x;
    for (int run = 0; run < runs; ++run) {
        x = input;
        engine->SelectKernel(kernel);
        engine->SetFormat(format);
        engine->Reset();
        const auto start = Clock::now();
        for (uint32_t at = 0; at < frames; at += kPacketFrames)
            engine->Process(x.data() + 2 * at, std::min(kPacketFrames, frames - at));
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(x.data());
    }
    if (output)
        *output = std::move(x);
    return best;
}

template <class T>
double largestDifference(const std::vector<T>& a, const std::vector<T>& b)
{
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    return largest;
}

void report(benchmark::State& state, double seconds)
{
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.counters["x_realtime"] = seconds > 0 ? g_humRuns.seconds / seconds : 0.0;
}

template <class T>
const std::vector<T>& mixedOf(const HumFiles& f)
{
    if constexpr (std::is_same_v<T, float>)
        return f.mixed;
    else
        return f.mixed16;
}

template <class T>
void dehumOurs(benchmark::State& state, uint32_t rate)
{
    const HumFiles& f = humFiles(rate);
    std::vector<T> ours, serial;
    const double best = humBest(mixedOf<T>(f), rate, krs::humFastestKernel(), g_humRuns.runs, &ours);
    humBest(mixedOf<T>(f), rate, krs::HumKernel::kSerial, 1, &serial);
    report(state, best);
    state.counters["dev_vs_serial"] = largestDifference(ours, serial);
    if constexpr (std::is_same_v<T, float>) {
        std::vector<float> humOut, musicOut;
        humBest(f.hum, rate, krs::humFastestKernel(), 1, &humOut);
        humBest(f.music, rate, krs::humFastestKernel(), 1, &musicOut);
        humQuality(state, rate, humOut, musicOut);
    }
}

template <class T>
void dehumSerial(benchmark::State& state, uint32_t rate)
{
    report(state, humBest(mixedOf<T>(humFiles(rate)), rate, krs::HumKernel::kSerial,
                          g_humRuns.runs, static_cast<std::vector<T>*>(nullptr)));
}

template <class T>
void dehumSox(benchmark::State& state, uint32_t rate)
{
    if (!have("sox")) {
        state.SkipWithError("sox is not installed: bandreject chain skipped");
        return;
    }
    const HumFiles& f = humFiles(rate);
    constexpr bool isFloat = std::is_same_v<T, float>;
    const std::string type = "-t raw -r " + std::to_string(rate) +
                             (isFloat ? " -e floating-point -b 32" : " -e signed-integer -b 16") +
                             " -c 2 ";
    // The same notches as ours at its default level: Q = 100 × h.
    std::string chain;
    for (int h = 1; h <= 19; ++h)
        chain += " bandreject " + std::to_string(h * kHum) + " " + std::to_string(100 * h) + "q";
    const std::string out = tempFile("sox.raw");
    auto command = [&](const std::string& in, const std::string& effects) {
        return "sox -D --single-threaded " + type + in + " " + type + out + effects;
    };
    const std::string& input = isFloat ? f.mixedPath : f.mixed16Path;
    double copy = std::numeric_limits<double>::infinity(), filter = copy;
    // Copy and chain in turn, so that a slow moment of the machine falls on both.
    for (int run = 0; run < g_humRuns.runs; ++run) {
        const double c = runTimed(command(input, ""));
        const double r = runTimed(command(input, chain));
        if (c < 0 || r < 0) {
            state.SkipWithError("sox failed");
            return;
        }
        copy = std::min(copy, c);
        filter = std::min(filter, r);
    }
    report(state, filter - copy);
    state.counters["chain_ms"] = filter * 1000;
    state.counters["copy_ms"] = copy * 1000;
    state.counters["target_ratio"] = kHumTarget;
    if constexpr (isFloat) {
        runTimed(command(f.humPath, chain));
        const auto humOut = readRaw<float>(out);
        runTimed(command(f.musicPath, chain));
        const auto musicOut = readRaw<float>(out);
        if (humOut.size() != f.hum.size() || musicOut.size() != f.music.size()) {
            state.SkipWithError("sox gave a different length");
            return;
        }
        humQuality(state, rate, humOut, musicOut);
    }
    std::filesystem::remove(out);
}

void registerHum()
{
    struct Row {
        const char* name;
        void (*run)(benchmark::State&, uint32_t);
    };
    const Row rows[] = {{"Dehum@krs/s16", dehumOurs<int16_t>}, {"Dehum@serial/s16", dehumSerial<int16_t>},
                        {"Dehum@sox/s16", dehumSox<int16_t>},  {"Dehum@krs/f32", dehumOurs<float>},
                        {"Dehum@serial/f32", dehumSerial<float>}, {"Dehum@sox/f32", dehumSox<float>}};
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const Row& row : rows) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/%u", row.name, static_cast<unsigned>(rate));
            benchmark::RegisterBenchmark(name, row.run, rate)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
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

void removeFiles()
{
    std::error_code ignored;
    for (const char* name : {"clicks.raw"})
        std::filesystem::remove(tempFile(name), ignored);
    if (g_humFiles)
        removeHumFiles(*g_humFiles);
}

}  // namespace

BENCHMARK(declickOurs)->Name("Crackle@krs")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(declickAdeclick)->Name("Crackle@adeclick")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(dehissOurs)->Name("Dehiss@krs")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A brief run (the test command's, bench.sh --quick) gets short hum files
    // and one run of each figure.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--benchmark_min_time=";
        if (arg.rfind(flag, 0) == 0 && std::strtod(arg.c_str() + flag.size(), nullptr) < 0.1)
            g_humRuns = {10.0, 1};
    }
    registerHum();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFiles();
    return 0;
}
