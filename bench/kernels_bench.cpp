// Every in-place sample-width kernel of the table beside memcpy of the same
// output bytes, from cache, measured side by side in each iteration: a
// buffer of kFrames stereo frames is refreshed whole from the same input
// (so it is in cache, and float kernels never see their own output
// reinterpreted), then the kernel converting it and a memcpy of its output
// bytes are timed one after the other. The cost of an empty timed region
// (the clock itself, some 20 ns here) is measured at start and taken off
// both, since it is a fair share of a small copy; each figure is the mean
// of the middle half of its iterations, which the clock's 10 ns steps
// average out of and other work on the machine stays out of.
//
// Contestants: krs is the set the library chooses on this processor; the
// narrower sets and the per-sample reference (the kernels before the vector
// sets) run the same cases. The closing table gives each kernel's speed as a
// fraction of memcpy's and says "met" at 0.5 or more; beside it the fraction
// of a memcpy of the larger of the input and output bytes, the bound that
// reading the input sets for kernels that shrink samples.

#include "effects/pcm_kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using krs::pcm::KernelSet;
using krs::pcm::Width;

constexpr uint32_t kFrames = 4096;
constexpr uint16_t kChannels = 2;
constexpr size_t kSamples = size_t(kFrames) * kChannels;
constexpr size_t kBuffers = 1;

struct Layout {
    Width width;
    const char* name;
    uint16_t tag, bits;
    unsigned bytes;
};
const Layout kLayouts[] = {
    {Width::U8, "U8", krs::kWaveFormatPcm, 8, 1},          {Width::S16, "S16", krs::kWaveFormatPcm, 16, 2},
    {Width::S20, "S20", krs::kWaveFormatPcm, 20, 3},       {Width::S24, "S24", krs::kWaveFormatPcm, 24, 3},
    {Width::S32, "S32", krs::kWaveFormatPcm, 32, 4},       {Width::F32, "F32", krs::kWaveFormatIeeeFloat, 32, 4},
    {Width::F64, "F64", krs::kWaveFormatIeeeFloat, 64, 8},
};

krs::WAVEFORMATEX formatOf(const Layout& l)
{
    krs::WAVEFORMATEX f{};
    f.wFormatTag = l.tag;
    f.nChannels = kChannels;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = l.bits;
    f.nBlockAlign = static_cast<uint16_t>(kChannels * l.bytes);
    f.nAvgBytesPerSec = f.nBlockAlign * 44100u;
    return f;
}

std::vector<uint8_t> inputOf(const Layout& l)
{
    std::vector<uint8_t> v(kSamples * l.bytes);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> d(-1.1, 1.1);
    for (size_t i = 0; i < kSamples; ++i) {
        if (l.width == Width::F32) {
            const float f = static_cast<float>(d(random));
            std::memcpy(v.data() + 4 * i, &f, 4);
        } else if (l.width == Width::F64) {
            const double x = d(random);
            std::memcpy(v.data() + 8 * i, &x, 8);
        }
    }
    if (l.width != Width::F32 && l.width != Width::F64)
        for (uint8_t& b : v)
            b = static_cast<uint8_t>(random());
    return v;
}

double middleMean(std::vector<double> v)
{
    if (v.size() < 4)
        return v.empty() ? 0 : v[0];
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (size_t i = v.size() / 4; i < v.size() * 3 / 4; ++i)
        sum += v[i];
    return sum / double(v.size() * 3 / 4 - v.size() / 4);
}

double g_clockCost = 0;  // seconds of an empty timed region

double emptyRegion()
{
    std::vector<double> t;
    for (int i = 0; i < 20001; ++i) {
        const auto a = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        const auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double>(b - a).count());
    }
    return middleMean(t);
}

struct Result {
    double kernel = 0, copyOut = 0, copyLarger = 0;  // seconds per timed region
};
// kernel name -> contestant -> result
std::map<std::string, std::map<std::string, Result>> g_results;
std::vector<std::string> g_order;


template <class Work>
double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    return std::max(0.0, std::chrono::duration<double>(end - start).count() - g_clockCost);
}

void runCase(benchmark::State& state, const std::string& name, const std::string& who, krs::pcm::Kernel kernel,
             const Layout& from, const Layout& to)
{
    const krs::WAVEFORMATEX in = formatOf(from), out = formatOf(to);
    const krs::pcm::KernelRecord record{&in, &out, kernel, nullptr};
    std::vector<uint8_t> fresh = inputOf(from);
    const size_t outBytes = kSamples * to.bytes, largerBytes = kSamples * std::max(from.bytes, to.bytes);
    std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(largerBytes));
    std::vector<std::vector<uint8_t>> sources(kBuffers, std::vector<uint8_t>(largerBytes, 1));
    std::vector<std::vector<uint8_t>> targets(kBuffers, std::vector<uint8_t>(largerBytes, 2));
    fresh.resize(largerBytes);
    std::vector<double> kernelTimes, outTimes, largerTimes;
    for (auto _ : state) {
        for (auto& b : buffers)
            std::memcpy(b.data(), fresh.data(), fresh.size());
        const double k = timed([&] {
            for (auto& b : buffers)
                kernel(&record, b.data(), kFrames);
        });
        const double c = timed([&] {
            for (size_t i = 0; i < kBuffers; ++i)
                std::memcpy(targets[i].data(), sources[i].data(), outBytes);
        });
        const double l = timed([&] {
            for (size_t i = 0; i < kBuffers; ++i)
                std::memcpy(targets[i].data(), sources[i].data(), largerBytes);
        });
        state.SetIterationTime(k);
        if (kernelTimes.size() < 200000) {
            kernelTimes.push_back(k);
            outTimes.push_back(c);
            largerTimes.push_back(l);
        }
    }
    Result r{middleMean(kernelTimes), middleMean(outTimes), middleMean(largerTimes)};
    g_results[name][who] = r;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples * kBuffers));
    state.counters["out_bytes_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * outBytes * kBuffers), benchmark::Counter::kIsRate);
    if (r.kernel > 0) {
        state.counters["x_memcpy"] = r.copyOut / r.kernel;
        state.counters["x_memcpy_larger"] = r.copyLarger / r.kernel;
    }
}

const char* setName(KernelSet set)
{
    switch (set) {
    case KernelSet::Sse2: return "sse2";
    case KernelSet::Avx2: return "avx2";
    case KernelSet::Avx512: return "avx512";
    default: return "reference";
    }
}

void registerAll()
{
    const KernelSet widest = krs::pcm::widestKernelSet();
    std::vector<std::pair<std::string, KernelSet>> contestants = {{"krs", widest}};
    for (KernelSet set : {KernelSet::Avx2, KernelSet::Sse2})
        if (set != widest && krs::pcm::canRun(set) && set < widest)
            contestants.push_back({setName(set), set});
    contestants.push_back({"reference", KernelSet::Reference});
    for (const Layout& from : kLayouts)
        for (const Layout& to : kLayouts) {
            // 20-bit samples read as 24-bit ones, and 8 and 16 bits widen to
            // 20 as to 24: those entries are the same kernels.
            if (from.width == Width::S20 || (to.width == Width::S20 && from.bytes < 3))
                continue;
            if (!krs::pcm::referenceWidthKernel(from.width, to.width))
                continue;
            const std::string name = std::string("Width_") + from.name + "to" + to.name;
            g_order.push_back(name);
            for (const auto& [who, set] : contestants) {
                const krs::pcm::Kernel kernel = krs::pcm::widthKernel(from.width, to.width, set);
                const Layout f = from, t = to;
                const std::string label = who;
                benchmark::RegisterBenchmark((name + "@" + who).c_str(), [=](benchmark::State& state) {
                    runCase(state, name, label, kernel, f, t);
                })->UseManualTime();
            }
        }
}

void printTable()
{
    std::printf("\nWidth kernels against memcpy of the same output bytes (%u stereo frames, %zu buffers a region, "
                "set %s; x = memcpy time / kernel time, target 0.5)\n",
                kFrames, kBuffers, setName(krs::pcm::widestKernelSet()));
    std::printf("%-18s %10s %10s %8s %-7s %13s %11s %9s %9s\n", "kernel", "memcpy ns", "krs ns", "x memcpy", "target",
                "x larger copy", "reference x", "x sse2", "x avx2");
    int met = 0, total = 0;
    for (const std::string& name : g_order) {
        const auto found = g_results.find(name);
        if (found == g_results.end() || !found->second.count("krs"))
            continue;
        const auto& byWho = found->second;
        const Result& ours = byWho.at("krs");
        if (ours.kernel <= 0)
            continue;
        const double x = ours.copyOut / ours.kernel;
        auto fraction = [&](const char* who) -> std::string {
            const auto it = byWho.find(who);
            if (it == byWho.end() || it->second.kernel <= 0)
                return "-";
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", it->second.copyOut / it->second.kernel);
            return text;
        };
        ++total;
        met += x >= 0.5;
        std::printf("%-18s %10.1f %10.1f %8.2f %-7s %13.2f %11s %9s %9s\n", name.c_str() + 6,
                    ours.copyOut / kBuffers * 1e9, ours.kernel / kBuffers * 1e9, x, x >= 0.5 ? "met" : "missed",
                    ours.copyLarger / ours.kernel, fraction("reference").c_str(), fraction("sse2").c_str(),
                    fraction("avx2").c_str());
    }
    std::printf("%d of %d kernels at half of memcpy's speed or more\n", met, total);
}

}  // namespace

int main(int argc, char** argv)
{
    g_clockCost = emptyRegion();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
