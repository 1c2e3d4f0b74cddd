// Click repair on seeded music with clicks (bench/click_signal.h, where the
// measures are defined): the crackle engine's own method, extrapolations
// cross-faded ("krs-crossfade"), the click-repair engine ("krs") and
// ffmpeg's adeclick, each on one thread, on the same 16-bit stereo input. The argument picks the signal: 0 is the
// noise benchmark's 10 s signal, 1 to 3 are 60 s of music with 40 clicks a
// second from seeds 1 to 3.
//
// Our engines are timed over their Process calls alone, fed 4096 frames at a
// time. adeclick runs as a whole ffmpeg process on the signal written to a
// WAVE file; its time is that of the process less that of a plain ffmpeg
// copy of the same file run beside it, so program start-up and file work
// do not count against it. The iterations follow --benchmark_min_time (one
// of adeclick takes about a second per minute of audio).
//
// Counters: x_realtime; snr_before_db and snr_after_db; cut20_pct (the clicks
// cut by 20 dB or more) of clicks; missed (clicks left as they were); and the
// output's error split into err_missed_pct, err_burst_pct, err_around_pct and
// err_elsewhere_pct.

#include "click_signal.h"

#include "effects/click_repair.h"
#include "effects/crackle_reducer.h"

#include "peers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using krs::bench::have;
using krs::bench::runTimed;

namespace cs = krs::clicksignal;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPacketFrames = 4096;

const cs::Signal& signalOf(int64_t index)
{
    static std::map<int64_t, cs::Signal> cache;
    auto it = cache.find(index);
    if (it == cache.end())
        it = cache.emplace(index, index == 0 ? cs::noiseBenchSignal()
                                             : cs::musicWithClicks(static_cast<uint64_t>(index)))
                 .first;
    return it->second;
}

double secondsOf(const cs::Signal& s) { return static_cast<double>(s.frames()) / s.rate; }

krs::WAVEFORMATEX formatOf(const cs::Signal& s)
{
    krs::WAVEFORMATEX f{};
    f.wFormatTag = krs::kWaveFormatPcm;
    f.nChannels = static_cast<uint16_t>(s.channels);
    f.nSamplesPerSec = s.rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<uint16_t>(2 * s.channels);
    f.nAvgBytesPerSec = s.rate * f.nBlockAlign;
    return f;
}

void setScore(benchmark::State& state, const cs::Signal& s, const std::vector<int16_t>& out)
{
    const cs::Score r = cs::score(s, out.data(), out.size() / s.channels);
    state.counters["snr_before_db"] = r.snrBeforeDb;
    state.counters["snr_after_db"] = r.snrAfterDb;
    state.counters["cut20_pct"] = r.cutPercent;
    state.counters["clicks"] = static_cast<double>(r.clicksScored);
    state.counters["missed"] = static_cast<double>(r.clicksMissed);
    state.counters["err_missed_pct"] = 100 * r.missedShare;
    state.counters["err_burst_pct"] = 100 * r.burstShare;
    state.counters["err_around_pct"] = 100 * r.aroundShare;
    state.counters["err_elsewhere_pct"] = 100 * r.elsewhereShare;
}

template <class Engine>
void declickOurs(benchmark::State& state)
{
    const cs::Signal& s = signalOf(state.range(0));
    const auto frames = static_cast<uint32_t>(s.frames());
    const krs::WAVEFORMATEX format = formatOf(s);
    Engine engine;
    std::vector<int16_t> output;
    double measured = 0;
    for (auto _ : state) {
        engine.SetFormat(format);
        output.assign(s.channels * (static_cast<size_t>(frames) + engine.BlockFrames()), 0);
        uint64_t written = 0;
        const auto start = Clock::now();
        for (uint32_t at = 0; at < frames; at += kPacketFrames) {
            const uint32_t count = std::min(kPacketFrames, frames - at);
            uint32_t produced = 0;
            engine.Process(s.noisy.data() + s.channels * static_cast<size_t>(at), count,
                           output.data() + s.channels * written, engine.MaxOutputFrames(count),
                           &produced);
            written += produced;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        measured += seconds;
        output.resize(s.channels * written);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["x_realtime"] = measured > 0 ? state.iterations() * secondsOf(s) / measured : 0;
    setScore(state, s, output);
}

// ---- adeclick ------------------------------------------------------------

std::string tempFile(const std::string& name) { return krs::bench::tempFile("krs_declick", name); }

void putLe(std::ofstream& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>(v >> (8 * i)));
}

const std::string& wavOf(int64_t index)
{
    static std::map<int64_t, std::string> cache;
    auto it = cache.find(index);
    if (it != cache.end())
        return it->second;
    const cs::Signal& s = signalOf(index);
    const std::string path = tempFile("in" + std::to_string(index) + ".wav");
    std::ofstream out(path, std::ios::binary);
    const auto dataBytes = static_cast<uint32_t>(s.noisy.size() * 2);
    out.write("RIFF", 4);
    putLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, s.channels, 2);
    putLe(out, s.rate, 4);
    putLe(out, s.rate * 2 * s.channels, 4);
    putLe(out, 2 * s.channels, 2);
    putLe(out, 16, 2);
    out.write("data", 4);
    putLe(out, dataBytes, 4);
    for (int16_t v : s.noisy)
        putLe(out, static_cast<uint16_t>(v), 2);
    return cache.emplace(index, path).first->second;
}

std::vector<int16_t> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto bytes = static_cast<size_t>(in.tellg());
    std::vector<int16_t> x(bytes / 2);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * 2));
    return x;
}

void declickAdeclick(benchmark::State& state)
{
    if (!have("ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed: adeclick skipped");
        return;
    }
    const cs::Signal& s = signalOf(state.range(0));
    const std::string& in = wavOf(state.range(0));
    const std::string out = tempFile("adeclick.raw");
    const std::string copy = tempFile("copy.raw");
    auto command = [&](const std::string& filter, const std::string& to) {
        return "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -i " +
               in + filter + " -threads 1 -f s16le -y " + to;
    };
    double measured = 0, copies = 0;
    for (auto _ : state) {
        const double plain = runTimed(command("", copy));
        const double filtered = runTimed(command(" -af adeclick", out));
        if (plain < 0 || filtered < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double net = std::max(filtered - plain, 1e-6);
        state.SetIterationTime(net);
        measured += net;
        copies += plain;
    }
    state.counters["x_realtime"] = state.iterations() * secondsOf(s) / measured;
    state.counters["copy_s"] = copies / static_cast<double>(state.iterations());
    const auto output = readRaw(out);
    std::filesystem::remove(out);
    std::filesystem::remove(copy);
    if (output.size() != s.noisy.size()) {
        state.SkipWithError("adeclick gave a different length");
        return;
    }
    setScore(state, s, output);
}

void removeFiles()
{
    std::error_code ignored;
    for (int index = 0; index <= 3; ++index)
        std::filesystem::remove(tempFile("in" + std::to_string(index) + ".wav"), ignored);
}

void signals(benchmark::internal::Benchmark* b)
{
    for (int index = 0; index <= 3; ++index)
        b->Arg(index);
    b->ArgName("signal")->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(declickOurs<krs::CClickRepair>)->Name("Declick@krs")->Apply(signals);
BENCHMARK(declickOurs<krs::CCrackleReducer>)->Name("Declick@krs-crossfade")->Apply(signals);
BENCHMARK(declickAdeclick)->Name("Declick@adeclick")->Apply(signals);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFiles();
    return 0;
}
