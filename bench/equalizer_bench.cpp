// The ten-band equalizer on stereo 44.1 kHz audio, 16-bit and float, in
// samples per second and times real time (counter "x_realtime"), beside the
// ten-band equalizers of sox and ffmpeg with the same centres, Q and gains.
// Every implementation filters the same 30 seconds per iteration. The peers
// run as the command-line programs a user would run, so their figures
// include program start-up and file input and output (milliseconds against
// hundreds of milliseconds of work).

#include "effects/graphic_equalizer.h"

#include "peers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using krs::bench::have;

// The peer commands spell this rate out as 44100, so a change here must be made in both command
// strings too.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kPacketFrames = 4096;
// Gains are in dB and pair with kCentres by index. The centres go just to the peers' commands,
// while ours receives the gains alone.
constexpr double kGains[10] = {6, -3, 4, -2, 3, -4, 2, -6, 5, -5};
constexpr double kCentres[10] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Interleaved stereo, the same on each call because the seed is local and starts at 1. The sine is
// common to both channels, but the seed advances once per sample, so their noise differs.
template <class T>
std::vector<T> music(size_t frames)
{
    std::vector<T> v(frames * 2);
    uint32_t seed = 1;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // The unsigned seed wraps, and read as signed it gives -1 up to just under 1, so the
            // noise stays within 0.1 and the sum within 0.5.
            const double noise = (static_cast<int32_t>(seed) / 2147483648.0) * 0.1;
            const double s = 0.4 * std::sin(2 * M_PI * 220.0 * i / kRate) + noise;
            // Float keeps the value as it is. 16-bit scales and truncates, so the peak of 0.5
            // becomes 16383 and needs no clamp.
            v[2 * i + c] = std::is_same_v<T, float> ? static_cast<T>(s) : static_cast<T>(s * 32767);
        }
    return v;
}

// One iteration is the whole 30 seconds, as a peer program gets it.
constexpr size_t kFrames = size_t(kRate) * 30;

template <class T>
void ours(benchmark::State& state)
{
    krs::WAVEFORMATEX f{};
    f.wFormatTag = std::is_same_v<T, float> ? krs::kWaveFormatIeeeFloat : krs::kWaveFormatPcm;
    f.nChannels = 2;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = sizeof(T) * 8;
    f.nBlockAlign = 2 * sizeof(T);
    krs::CGraphicEqualizer eq;
    eq.SetFormat(&f);
    eq.SetOutputFormat(&f);
    eq.SetGains(kGains);
    std::vector<T> audio = music<T>(kFrames);
    for (auto _ : state) {
        // 1,323,000 frames make 322 full packets and a last one of 4088 frames, which the min
        // keeps inside the buffer. The factor 2 turns frames into interleaved samples.
        for (size_t at = 0; at < kFrames; at += kPacketFrames)
            eq.Process(audio.data() + 2 * at, static_cast<uint32_t>(std::min<size_t>(kPacketFrames, kFrames - at)));
        // Makes the compiler treat the filtered buffer as read, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    // Both channels count: 2,646,000 samples per iteration. Divided by 88,200 samples per second
    // of stereo that is 30 seconds of audio, which kIsRate then divides by the elapsed time; an
    // iteration of 0.1 s gives 300.
    const double samples = double(state.iterations()) * kFrames * 2;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["x_realtime"] =
        benchmark::Counter(samples / (2.0 * kRate), benchmark::Counter::kIsRate);
}

template <class T>
void peer(benchmark::State& state, bool sox)
{
    const char* program = sox ? "sox" : "ffmpeg";
    // Leaves before the temporary files are created, so there is nothing to clean up on this path.
    if (!have(program)) {
        state.SkipWithError((std::string(program) + " not found, skipped").c_str());
        return;
    }
    constexpr bool isFloat = std::is_same_v<T, float>;
    const size_t frames = kFrames;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string in = (dir / ("krs_eq_in_" + std::to_string(::getpid()) + ".raw")).string();
    const std::string out = (dir / ("krs_eq_out_" + std::to_string(::getpid()) + ".raw")).string();
    {
        const std::vector<T> audio = music<T>(frames);
        // The unnamed stream closes at the end of this statement, so the samples are on file
        // before the command opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                                  std::streamsize(audio.size() * sizeof(T)));
    }
    std::string command;
    if (sox) {
        const std::string type = isFloat ? "-e floating-point -b 32" : "-e signed -b 16";
        // Raw files have no header, so the sample type is given for input and output alike. -D
        // turns off dither, which would add noise and work that the others do not have.
        command = "sox -D -t raw -r 44100 " + type + " -c 2 " + in + " -t raw " + type + " " + out;
        for (int b = 0; b < 10; ++b)
            command += " equalizer " + std::to_string(kCentres[b]) + " 3q " + std::to_string(kGains[b]);
    } else {
        const std::string type = isFloat ? "f32le" : "s16le";
        // Later iterations find the output of the one before. -y overwrites it, and with -nostdin
        // ffmpeg could not ask.
        command = "ffmpeg -nostdin -hide_banner -loglevel error -f " + type + " -ar 44100 -ac 2 -i " + in +
                  " -af ";
        for (int b = 0; b < 10; ++b)
            command += std::string(b ? "," : "") + "equalizer=f=" + std::to_string(kCentres[b]) +
                       ":t=q:w=3:g=" + std::to_string(kGains[b]);
        command += " -f " + type + " -y " + out;
    }
    command += " >/dev/null 2>&1";
    // Leaving the loop by break rather than return lets a failed run still reach the removal of
    // both files.
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError((std::string(program) + " failed").c_str());
            break;
        }
    }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    const double samples = double(state.iterations()) * frames * 2;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["x_realtime"] = benchmark::Counter(samples / (2.0 * kRate), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is needed for the peers, whose work happens in child processes and is missing from
// this process's CPU time. Ours uses the same clock so that the rows compare.
BENCHMARK_TEMPLATE(ours, int16_t)->Name("Equalizer10Stereo16@krs")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(ours, float)->Name("Equalizer10StereoFloat@krs")->Unit(benchmark::kMillisecond)->UseRealTime();
void sox16(benchmark::State& s) { peer<int16_t>(s, true); }
void soxFloat(benchmark::State& s) { peer<float>(s, true); }
void ffmpeg16(benchmark::State& s) { peer<int16_t>(s, false); }
void ffmpegFloat(benchmark::State& s) { peer<float>(s, false); }
BENCHMARK(sox16)->Name("Equalizer10Stereo16@sox")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(soxFloat)->Name("Equalizer10StereoFloat@sox")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpeg16)->Name("Equalizer10Stereo16@ffmpeg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpegFloat)->Name("Equalizer10StereoFloat@ffmpeg")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
