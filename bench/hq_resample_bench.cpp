// High-quality sample-rate conversion, ours beside soxr's HQ recipe on the
// same input: float stereo at four rate pairs, output frames per second
// ("out_frames_per_s"), and each contestant's quality figures, measured once
// on tones of amplitude 0.5 before the timing:
//   pass_dev_dB  the largest deviation from unity gain for tones up to 0.9 of
//                the lower Nyquist frequency fN;
//   stop_dB      the loudest unwanted output: downsampling, what is left of
//                tones between fN and the input's Nyquist frequency;
//                upsampling, what remains beside tones between 0.9 fN and fN
//                once the tone itself is fitted out (their images);
//   snr_1k_dB    a 1 kHz tone against everything else in the output.
// Levels are relative to the input tone. At the end a table puts each pair's
// figures side by side with the speed ratio (the best run of each, when the
// benchmark is repeated).

#include "effects/hq_resampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef KRS_HAVE_SOXR
#include <soxr.h>
#endif

namespace {

constexpr uint32_t kPacketFrames = 4096;
constexpr uint32_t kChannels = 2;

struct Converter {
    virtual ~Converter() = default;
    // Converts interleaved stereo; returns the frames written.
    virtual size_t process(const float* in, size_t frames, float* out, size_t capacity) = 0;
    virtual size_t flush(float* out, size_t capacity) = 0;
};

struct Ours final : Converter {
    krs::CHqResampler r;
    Ours(uint32_t fi, uint32_t fo, krs::CHqResampler::Vector widest)
    {
        krs::CHqResampler::Options o;
        o.widest = widest;
        r.Prepare(fi, fo, kChannels, o);
    }
    size_t process(const float* in, size_t frames, float* out, size_t capacity) override
    {
        uint32_t consumed = 0, produced = 0;
        r.Process(in, static_cast<uint32_t>(frames), &consumed, out, static_cast<uint32_t>(capacity), &produced);
        return produced;
    }
    size_t flush(float* out, size_t capacity) override
    {
        uint32_t produced = 0;
        r.Flush(out, static_cast<uint32_t>(capacity), &produced);
        return produced;
    }
};

#ifdef KRS_HAVE_SOXR
struct Soxr final : Converter {
    soxr_t s = nullptr;
    Soxr(uint32_t fi, uint32_t fo)
    {
        soxr_error_t error;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        s = soxr_create(fi, fo, kChannels, &error, &io, &q, nullptr);
    }
    ~Soxr() override { soxr_delete(s); }
    size_t process(const float* in, size_t frames, float* out, size_t capacity) override
    {
        size_t done = 0, made = 0;
        soxr_process(s, in, frames, &done, out, capacity, &made);
        return made;
    }
    size_t flush(float* out, size_t capacity) override
    {
        size_t made = 0;
        soxr_process(s, nullptr, 0, nullptr, out, capacity, &made);
        return made;
    }
};
#endif

using Factory = std::function<std::unique_ptr<Converter>(uint32_t fi, uint32_t fo)>;

std::vector<float> tone(double hz, uint32_t rate, size_t frames)
{
    std::vector<float> v(frames * kChannels);
    for (size_t i = 0; i < frames; ++i)
        v[i * kChannels] = v[i * kChannels + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    return v;
}

std::vector<float> run(Converter& c, const std::vector<float>& in, uint32_t fi, uint32_t fo)
{
    const size_t frames = in.size() / kChannels;
    const size_t capacity = size_t(kPacketFrames) * fo / fi + 4096;
    std::vector<float> out, part(capacity * kChannels);
    for (size_t at = 0; at < frames; at += kPacketFrames) {
        const size_t n = c.process(in.data() + at * kChannels, std::min<size_t>(kPacketFrames, frames - at),
                                   part.data(), capacity);
        out.insert(out.end(), part.begin(), part.begin() + n * kChannels);
    }
    while (size_t n = c.flush(part.data(), capacity))
        out.insert(out.end(), part.begin(), part.begin() + n * kChannels);
    return out;
}

// Fits a sin + b cos at hz to the left channel over the middle three
// quarters; gives the amplitude and the residue's power.
struct Fit {
    double amplitude, residue;
};
Fit fit(const std::vector<float>& y, double hz, uint32_t rate)
{
    const size_t frames = y.size() / kChannels, from = frames / 8, to = frames - frames / 8;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t k = from; k < to; ++k) {
        const double w = 2 * M_PI * hz * double(k) / rate, s = std::sin(w), c = std::cos(w), v = y[k * kChannels];
        ss += s * s, sc += s * c, cc += c * c, ys += v * s, yc += v * c;
    }
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residue = 0;
    for (size_t k = from; k < to; ++k) {
        const double w = 2 * M_PI * hz * double(k) / rate;
        const double e = y[k * kChannels] - a * std::sin(w) - b * std::cos(w);
        residue += e * e;
    }
    return {std::hypot(a, b), residue / double(to - from)};
}

double db(double power) { return 10 * std::log10(std::max(power, 1e-300)); }

struct Quality {
    double passDev = 0, stop = -1000, snr = 0;
};

Quality measure(const Factory& make, uint32_t fi, uint32_t fo)
{
    Quality q;
    const double nyquist = std::min(fi, fo) / 2.0;
    const size_t frames = fi / 2;
    const double tonePower = 0.5 * 0.5 / 2;
    for (double part : {0.02, 0.1, 0.3, 0.5, 0.7, 0.8, 0.85, 0.9}) {
        auto c = make(fi, fo);
        const Fit f = fit(run(*c, tone(part * nyquist, fi, frames), fi, fo), part * nyquist, fo);
        q.passDev = std::max(q.passDev, std::fabs(20 * std::log10(f.amplitude / 0.5)));
    }
    if (fo < fi) {
        for (int i = 0; i < 12; ++i) {
            const double hz = nyquist + (fi / 2.0 - nyquist) * i / 12.0;
            auto c = make(fi, fo);
            const auto y = run(*c, tone(hz, fi, frames), fi, fo);
            const size_t n = y.size() / kChannels;
            double power = 0;
            for (size_t k = n / 8; k < n - n / 8; ++k)
                power += double(y[k * kChannels]) * y[k * kChannels];
            q.stop = std::max(q.stop, db(power / double(n - n / 4) / tonePower));
        }
    } else {
        for (double part : {0.9, 0.93, 0.96, 0.99}) {
            auto c = make(fi, fo);
            const Fit f = fit(run(*c, tone(part * nyquist, fi, frames), fi, fo), part * nyquist, fo);
            q.stop = std::max(q.stop, db(f.residue / tonePower));
        }
    }
    auto c = make(fi, fo);
    const Fit f = fit(run(*c, tone(1000, fi, frames), fi, fo), 1000, fo);
    q.snr = db(f.amplitude * f.amplitude / 2 / f.residue);
    return q;
}

struct Result {
    double rate = 0;
    Quality quality;
};
std::map<std::string, std::map<std::string, Result>> g_results;  // pair -> contestant -> best

void runCase(benchmark::State& state, const std::string& pair, const std::string& name, const Factory& make,
             uint32_t fi, uint32_t fo)
{
    Result& result = g_results[pair][name];
    if (result.rate == 0)
        result.quality = measure(make, fi, fo);
    state.counters["pass_dev_dB"] = result.quality.passDev;
    state.counters["stop_dB"] = result.quality.stop;
    state.counters["snr_1k_dB"] = result.quality.snr;

    // Five seconds of music-like input: two tones and a little noise.
    const size_t frames = size_t(fi) * 5;
    std::vector<float> input(frames * kChannels);
    uint32_t seed = 1;
    for (size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.01;
        const double v = 0.3 * std::sin(2 * M_PI * 440 * double(i) / fi) +
                         0.2 * std::sin(2 * M_PI * 5123 * double(i) / fi) + noise;
        input[i * kChannels] = static_cast<float>(v);
        input[i * kChannels + 1] = static_cast<float>(-v);
    }
    auto c = make(fi, fo);
    const size_t capacity = size_t(kPacketFrames) * fo / fi + 4096;
    std::vector<float> out(capacity * kChannels);
    size_t offset = 0, made = 0;
    for (auto _ : state) {
        if (offset + kPacketFrames > frames)
            offset = 0;
        made += c->process(input.data() + offset * kChannels, kPacketFrames, out.data(), capacity);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        offset += kPacketFrames;
    }
    state.SetItemsProcessed(static_cast<int64_t>(made));
    state.counters["out_frames_per_s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}

// Google Benchmark gives the counters to its reporters only; this one also
// keeps each case's best rate for the closing table.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = run.benchmark_name();
            const auto at = name.find('@'), slash = name.find('/', at);
            const std::string pair = name.substr(0, at);
            const std::string who = name.substr(at + 1, slash == std::string::npos ? std::string::npos : slash - at - 1);
            const auto counter = run.counters.find("out_frames_per_s");
            if (counter != run.counters.end())
                g_results[pair][who].rate = std::max(g_results[pair][who].rate, double(counter->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printTable()
{
    std::printf("\n%-22s %-14s %10s %12s %10s %10s %8s\n", "pair (float stereo)", "contestant", "M frames/s",
                "pass dev dB", "stop dB", "SNR 1k dB", "vs soxr");
    for (const auto& [pair, byName] : g_results) {
        const auto peer = byName.find("soxr_hq");
        for (const auto& [name, r] : byName) {
            char ratio[32] = "";
            if (peer != byName.end() && peer->second.rate > 0 && name != "soxr_hq")
                std::snprintf(ratio, sizeof ratio, "%.2fx", r.rate / peer->second.rate);
            std::printf("%-22s %-14s %10.1f %12.4f %10.1f %10.1f %8s\n", pair.c_str(), name.c_str(), r.rate / 1e6,
                        r.quality.passDev, r.quality.stop, r.quality.snr, ratio);
        }
    }
}

void registerAll()
{
    using Vector = krs::CHqResampler::Vector;
    struct Contestant {
        std::string name;
        Factory make;
    };
    std::vector<Contestant> contestants;
    const Vector widest = krs::CHqResampler::widestVector();
    contestants.push_back({"krs", [widest](uint32_t fi, uint32_t fo) { return std::make_unique<Ours>(fi, fo, widest); }});
    // The narrower forms too, for processors without the widest vectors.
    if (widest == Vector::Avx512)
        contestants.push_back({"krs-avx2", [](uint32_t fi, uint32_t fo) {
                                   return std::make_unique<Ours>(fi, fo, Vector::Avx2);
                               }});
    contestants.push_back({"krs-sse2", [](uint32_t fi, uint32_t fo) {
                               return std::make_unique<Ours>(fi, fo, Vector::Sse2);
                           }});
#ifdef KRS_HAVE_SOXR
    contestants.push_back({"soxr_hq", [](uint32_t fi, uint32_t fo) { return std::make_unique<Soxr>(fi, fo); }});
#else
    std::fprintf(stderr, "hq_resample_bench: soxr not found, its cases are skipped\n");
#endif
    const struct {
        const char* name;
        uint32_t fi, fo;
    } pairs[] = {{"44100to48000", 44100, 48000},
                 {"48000to44100", 48000, 44100},
                 {"44100to96000", 44100, 96000},
                 {"44100to88200", 44100, 88200}};
    for (const auto& p : pairs)
        for (const auto& c : contestants) {
            const std::string pair = std::string("HqResample") + p.name;
            const uint32_t fi = p.fi, fo = p.fo;
            const Factory make = c.make;
            const std::string name = c.name;
            benchmark::RegisterBenchmark((pair + "@" + c.name).c_str(),
                                         [=](benchmark::State& s) { runCase(s, pair, name, make, fi, fo); });
        }
}

}  // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable();
    benchmark::Shutdown();
    return 0;
}
