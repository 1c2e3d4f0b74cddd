// The in-place sample-width kernels, each beside memcpy of the same bytes
// (the larger of its input and output), in samples per second from cache.
// Each run starts from fresh input, so float kernels never see their own
// output reinterpreted; only the kernel call is timed.

#include "effects/pcm_format.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 4096;
constexpr uint16_t kChannels = 2;
// 8192 samples, which take 8192 bytes at 8 bits and 32,768 at 32 bits.
constexpr size_t kSamples = size_t(kFrames) * kChannels;

// 32 bits stands for float here and the other widths for PCM. Widths round up to whole bytes, so a
// 24-bit stereo frame has a block align of 6.
krs::WAVEFORMATEX formatOf(uint16_t bits)
{
    krs::WAVEFORMATEX f{};
    f.wFormatTag = bits == 32 ? krs::kWaveFormatIeeeFloat : krs::kWaveFormatPcm;
    f.nChannels = kChannels;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(kChannels * ((bits + 7) / 8));
    return f;
}

// The buffer has four bytes per sample whatever the width, because an in-place kernel that widens
// needs the room: 8 to 32 bits grows 8192 bytes to 32,768. The fixed seed gives each run the same
// input.
std::vector<uint8_t> inputOf(uint16_t bits)
{
    const unsigned bytes = (bits + 7) / 8;
    std::vector<uint8_t> v(kSamples * 4);
    std::mt19937 random(1);
    if (bits == 32) {
        // Reaches past full scale, so about one sample in eleven lies outside -1 to 1 and the
        // kernels' handling of such values is part of the measurement.
        std::uniform_real_distribution<float> d(-1.1f, 1.1f);
        for (size_t i = 0; i < kSamples; ++i) {
            const float f = d(random);
            std::memcpy(v.data() + 4 * i, &f, 4);
        }
    } else {
        for (size_t i = 0; i < kSamples * bytes; ++i)
            v[i] = static_cast<uint8_t>(random());
    }
    return v;
}

// The work may overwrite its buffer, so the input is copied back before each run and outside the
// clock, which also brings it into cache. Times are set by hand, so cases that use this must be
// registered with UseManualTime.
template <class Work>
void timed(benchmark::State& state, const std::vector<uint8_t>& fresh, std::vector<uint8_t>& buffer,
           size_t freshBytes, Work work)
{
    for (auto _ : state) {
        std::memcpy(buffer.data(), fresh.data(), freshBytes);
        const auto start = std::chrono::steady_clock::now();
        work();
        // Stands before the second clock reading so that the kernel's stores belong to the timed
        // span.
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSamples), benchmark::Counter::kIsRate);
}

void registerAll()
{
    struct Pair {
        const char* letter;
        uint16_t from, to;
    };
    const Pair pairs[] = {
        {"A", 8, 16}, {"B", 8, 24},  {"C", 8, 32},  {"D", 16, 8},  {"E", 16, 24},
        {"F", 16, 32}, {"G", 24, 8}, {"H", 24, 16}, {"I", 24, 20}, {"J", 24, 32},
        {"K", 32, 8},  {"L", 32, 16}, {"M", 32, 20}, {"N", 32, 24},
    };
    for (const Pair& p : pairs) {
        const std::string group = std::string("Width") + p.letter + "_" + std::to_string(p.from) + "to" +
                                  std::to_string(p.to);
        // The lambdas run after registerAll has returned, when the array behind p is gone, so they
        // capture these copies by value.
        const uint16_t from = p.from, to = p.to;
        benchmark::RegisterBenchmark((group + "@krs").c_str(), [=](benchmark::State& state) {
            krs::WAVEFORMATEX in = formatOf(from), out = formatOf(to);
            // 20-bit samples sit in three-byte containers: the block align stays 6 and just the
            // bit count changes.
            if (to == 20) {
                out = formatOf(24);
                out.wBitsPerSample = 20;
            }
            // Selected once, outside the timing. The lambda below passes the record back to its
            // own kernel, so it must outlive the timed loop.
            const auto record = krs::pcm::selectWidthKernel(&in, &out);
            const std::vector<uint8_t> fresh = inputOf(from);
            std::vector<uint8_t> buffer(fresh.size());
            timed(state, fresh, buffer, kSamples * ((from + 7) / 8),
                  [&] { record->inPlace(record.get(), buffer.data(), kFrames); });
        })->UseManualTime();
        benchmark::RegisterBenchmark((group + "@memcpy").c_str(), [=](benchmark::State& state) {
            // For 24 to 32 bits this is 8192 × 4 = 32,768 bytes, for 24 to 20 it is 8192 × 3 =
            // 24,576.
            const size_t bytes = kSamples * ((std::max(from, to) + 7) / 8);
            const std::vector<uint8_t> fresh = inputOf(from);
            std::vector<uint8_t> buffer(fresh.size()), target(fresh.size());
            // Zero fresh bytes skips the restore, as memcpy leaves its source unchanged.
            timed(state, fresh, buffer, 0, [&] { std::memcpy(target.data(), buffer.data(), bytes); });
        })->UseManualTime();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The cases are registered at run time instead of by macros, so this must come before
    // RunSpecifiedBenchmarks.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
