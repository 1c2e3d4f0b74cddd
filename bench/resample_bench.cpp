// Sample-rate conversion throughput, ours beside the peers on the same
// input: output frames per second for stereo 16-bit and float at three rate
// pairs, and each converter's SNR for a 1 kHz sine at -1 dBFS (counter
// "snr_dB": the output fitted to a 1 kHz sine, residue against signal).

#include "effects/sample_rate_converter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef KRS_HAVE_SAMPLERATE
#include <samplerate.h>
#endif
#ifdef KRS_HAVE_SOXR
#include <soxr.h>
#endif
#ifdef KRS_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace {

// Input frames handed over per call. The quality pass and the timed loop both step through the
// one-second input in whole packets, so 44100 frames give 10 packets (40960 frames) and 48000 give
// 11 (45056); the remainder is not used.
constexpr uint32_t kPacketFrames = 4096;
constexpr int kChannels = 2;

// One streaming converter under test: interleaved stereo in, out; returns
// the output frames written.
struct Converter {
    // Factories hand out unique_ptr<Converter>, so the derived destructors that free library state
    // are reached only through this virtual one.
    virtual ~Converter() = default;
    // Counts and capacity are in frames, one sample per channel, so a buffer holds frames *
    // kChannels values. State carries over between calls, which makes consecutive packets one
    // continuous signal.
    virtual size_t process16(const int16_t* in, size_t frames, int16_t* out, size_t capacity) = 0;
    virtual size_t processFloat(const float* in, size_t frames, float* out, size_t capacity) = 0;
};

// Adapter for the krs converter. Both sample formats share run(), because the sample type is fixed
// by the formats given at construction; an object built for float must only get processFloat
// calls, and one built for 16-bit only process16.
struct Krs final : Converter {
    krs::WAVEFORMATEX in{}, out{};
    // Declared after the formats and so destroyed before them, which keeps the structures passed
    // to SetFormats alive as long as the converter.
    std::unique_ptr<krs::CSampleRateConverter> src;
    Krs(uint32_t fi, uint32_t fo, bool isFloat)
    {
        // Input and output differ only in sample rate, so the shared fields are filled in one
        // pass.
        for (auto* f : {&in, &out}) {
            f->wFormatTag = isFloat ? krs::kWaveFormatIeeeFloat : krs::kWaveFormatPcm;
            f->nChannels = kChannels;
            f->wBitsPerSample = isFloat ? 32 : 16;
            // Bytes per frame: 2 * 16 / 8 = 4 for 16-bit stereo, 2 * 32 / 8 = 8 for float.
            f->nBlockAlign = static_cast<uint16_t>(kChannels * f->wBitsPerSample / 8);
        }
        in.nSamplesPerSec = fi;
        out.nSamplesPerSec = fo;
        src = krs::createSampleRateConverter();
        // The formats and the tap size are both set before Prepare, and Prepare comes before the
        // first Process.
        src->SetFormats(&in, &out);
        src->SetTapSize(krs::CSampleRateConverter::kDefaultTapSize);
        src->Prepare();
    }
    size_t run(const void* i, size_t frames, void* o, size_t capacity)
    {
        // Starts at zero so that a call which writes no count is taken as no output.
        uint32_t produced = 0;
        src->Process(i, static_cast<uint32_t>(frames), o, static_cast<uint32_t>(capacity), &produced);
        return produced;
    }
    size_t process16(const int16_t* i, size_t n, int16_t* o, size_t c) override { return run(i, n, o, c); }
    size_t processFloat(const float* i, size_t n, float* o, size_t c) override { return run(i, n, o, c); }
};

#ifdef KRS_HAVE_SAMPLERATE
struct SampleRate final : Converter {
    SRC_STATE* state;
    double ratio;
    std::vector<float> fin, fout;
    // The library wants output rate over input rate: 44100 to 48000 gives about 1.088.
    SampleRate(uint32_t fi, uint32_t fo, int type) : ratio(double(fo) / fi)
    {
        int error = 0;
        state = src_new(type, kChannels, &error);
    }
    ~SampleRate() override { src_delete(state); }
    size_t processFloat(const float* in, size_t frames, float* out, size_t capacity) override
    {
        // Value-initialised, so end_of_input stays 0: the library treats each packet as part of a
        // longer stream and holds back the tail it still needs for the next one.
        SRC_DATA data{};
        data.data_in = in;
        data.data_out = out;
        data.input_frames = static_cast<long>(frames);
        data.output_frames = static_cast<long>(capacity);
        data.src_ratio = ratio;
        src_process(state, &data);
        return static_cast<size_t>(data.output_frames_gen);
    }
    // The library works in float only: the 16-bit case pays its conversions.
    size_t process16(const int16_t* in, size_t frames, int16_t* out, size_t capacity) override
    {
        // The scratch vectors are members, so with equal packet sizes only the first call
        // allocates and the timed loop does not measure the allocator.
        fin.resize(frames * kChannels);
        fout.resize(capacity * kChannels);
        src_short_to_float_array(in, fin.data(), static_cast<int>(frames * kChannels));
        const size_t n = processFloat(fin.data(), frames, fout.data(), capacity);
        // Converts only the n frames produced; the rest of fout is left over from sizing it to the
        // full capacity.
        src_float_to_short_array(fout.data(), out, static_cast<int>(n * kChannels));
        return n;
    }
};
#endif

#ifdef KRS_HAVE_SOXR
struct Soxr final : Converter {
    soxr_t s;
    // The recipe selects the quality level. The sample type is fixed here through the I/O spec, so
    // the flag must match the process method used later.
    Soxr(uint32_t fi, uint32_t fo, unsigned long recipe, bool isFloat)
    {
        soxr_error_t error;
        // The _I types mean interleaved channels, the layout that sineInput builds.
        const soxr_io_spec_t io = isFloat ? soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I)
                                          : soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        // The null last argument leaves the runtime settings at the library's defaults.
        s = soxr_create(fi, fo, kChannels, &error, &io, &q, nullptr);
    }
    ~Soxr() override { soxr_delete(s); }
    size_t run(const void* in, size_t frames, void* out, size_t capacity)
    {
        size_t done = 0, made = 0;
        // Lengths are per channel, and made receives the frames written for this packet.
        soxr_process(s, in, frames, &done, out, capacity, &made);
        return made;
    }
    size_t process16(const int16_t* i, size_t n, int16_t* o, size_t c) override { return run(i, n, o, c); }
    size_t processFloat(const float* i, size_t n, float* o, size_t c) override { return run(i, n, o, c); }
};
#endif

#ifdef KRS_HAVE_SPEEXDSP
struct Speex final : Converter {
    SpeexResamplerState* st;
    Speex(uint32_t fi, uint32_t fo, int quality)
    {
        int error = 0;
        st = speex_resampler_init(kChannels, fi, fo, quality, &error);
        // Drops the leading zeros that the filter's delay would otherwise put at the start of the
        // output.
        speex_resampler_skip_zeros(st);
    }
    ~Speex() override { speex_resampler_destroy(st); }
    size_t process16(const int16_t* in, size_t frames, int16_t* out, size_t capacity) override
    {
        // Both lengths work in two directions: outLen goes in as the capacity per channel and
        // comes back as the frames written.
        spx_uint32_t inLen = static_cast<spx_uint32_t>(frames), outLen = static_cast<spx_uint32_t>(capacity);
        speex_resampler_process_interleaved_int(st, in, &inLen, out, &outLen);
        return outLen;
    }
    size_t processFloat(const float* in, size_t frames, float* out, size_t capacity) override
    {
        spx_uint32_t inLen = static_cast<spx_uint32_t>(frames), outLen = static_cast<spx_uint32_t>(capacity);
        speex_resampler_process_interleaved_float(st, in, &inLen, out, &outLen);
        return outLen;
    }
};
#endif

using Factory = std::function<std::unique_ptr<Converter>(uint32_t fi, uint32_t fo, bool isFloat)>;

// One second of a 1 kHz sine at -1 dBFS, stereo.
template <class T>
std::vector<T> sineInput(uint32_t rate)
{
    // -1 dBFS is 10^(-1/20), about 0.891 of full scale. This leaves headroom, so a small overshoot
    // in a converter's filter does not clip and spoil the SNR.
    const double amplitude = std::pow(10.0, -1.0 / 20);
    std::vector<T> v(size_t(rate) * kChannels);
    for (uint32_t i = 0; i < rate; ++i) {
        const double s = amplitude * std::sin(2 * M_PI * 1000.0 * i / rate);
        // Both channels get the same sample. At 48 kHz, frame 12 is the sine's peak and becomes
        // 29204 in 16-bit, 0.891 in float.
        for (int c = 0; c < kChannels; ++c)
            v[size_t(i) * kChannels + c] = std::is_same_v<T, float> ? static_cast<T>(s)
                                                                     : static_cast<T>(std::lrint(s * 32767));
    }
    return v;
}

// Least-squares fit of a sin + b cos + c at 1 kHz to the left channel,
// skipping the start where filters settle; residue power against the fit's.
template <class T>
double snrDb(const std::vector<T>& out, size_t frames, uint32_t rate)
{
    // Uses the frames from 20% up to 90% of the output: 40000 frames are evaluated from 8000 to
    // 35999.
    const size_t from = frames / 5, to = frames - frames / 10;
    // m and r accumulate the normal equations m * coef = r. The sums run over a window that need
    // not hold whole periods, so the off-diagonal terms are kept and not taken as zero.
    double m[3][3] = {}, r[3] = {};
    // Sine and cosine together match any phase, so a converter's delay does not count as noise;
    // the constant absorbs a DC offset. rate must be the output rate, since i counts output
    // frames.
    auto basis = [&](size_t i, double* b) {
        const double w = 2 * M_PI * 1000.0 * double(i) / rate;
        b[0] = std::sin(w);
        b[1] = std::cos(w);
        b[2] = 1.0;
    };
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        const double y = out[i * kChannels];
        for (int p = 0; p < 3; ++p) {
            r[p] += b[p] * y;
            for (int q = 0; q < 3; ++q)
                m[p][q] += b[p] * b[q];
        }
    }
    // Solve the 3 x 3 normal equations by Cramer's rule.
    auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double a[3][3];
        // Each coefficient needs the untouched matrix with only column k replaced by r, hence a
        // fresh copy every time.
        std::memcpy(a, m, sizeof a);
        for (int p = 0; p < 3; ++p)
            a[p][k] = r[p];
        coef[k] = det(a) / d;
    }
    // Second pass: the residue can be measured only once the coefficients are known.
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        const double fit = coef[0] * b[0] + coef[1] * b[1] + coef[2] * b[2];
        const double e = out[i * kChannels] - fit;
        // The DC term is taken out of the signal power, and as part of the fit it is missing from
        // the residue too, so an offset counts on neither side.
        signal += (fit - coef[2]) * (fit - coef[2]);
        noise += e * e;
    }
    // The result is a ratio of powers, so 16-bit and float outputs compare directly despite their
    // different scales. The floor on the noise avoids a division by zero for a perfect fit.
    return 10 * std::log10(signal / std::max(noise, 1e-300));
}

// Runs one converter on one rate pair in two stages with separate instances: an untimed quality
// pass that sets snr_dB, then the timed loop. The library may call this several times while it
// settles the iteration count, and the quality pass is repeated each time.
template <class T>
void runCase(benchmark::State& state, const Factory& make, uint32_t fi, uint32_t fo)
{
    constexpr bool isFloat = std::is_same_v<T, float>;
    const std::vector<T> input = sineInput<T>(fi);
    // Expected output per packet, rounded down, plus 64 frames of room because a streaming
    // converter may give more in one call than in another. 44100 to 48000: 4458 + 64 = 4522.
    const size_t capacity = size_t(kPacketFrames) * fo / fi + 64;

    // Quality first, on a fresh converter fed the whole second in packets.
    {
        auto c = make(fi, fo, isFloat);
        std::vector<T> all;
        std::vector<T> part(capacity * kChannels);
        for (size_t off = 0; off + kPacketFrames <= fi; off += kPacketFrames) {
            // Both branches of this run-time choice are compiled for both types, so the casts are
            // needed to make the unused one compile. The branch that runs matches T, and there the
            // cast changes nothing.
            size_t n = isFloat ? c->processFloat(reinterpret_cast<const float*>(input.data()) + off * kChannels,
                                                 kPacketFrames, reinterpret_cast<float*>(part.data()), capacity)
                               : c->process16(reinterpret_cast<const int16_t*>(input.data()) + off * kChannels,
                                              kPacketFrames, reinterpret_cast<int16_t*>(part.data()), capacity);
            // Appends only the frames produced, so the pieces join without gaps into one signal
            // for the fit.
            all.insert(all.end(), part.begin(), part.begin() + n * kChannels);
        }
        state.counters["snr_dB"] = snrDb(all, all.size() / kChannels, fo);
    }

    // A new instance, so the timed stream does not begin with the state left by the quality pass.
    auto c = make(fi, fo, isFloat);
    std::vector<T> out(capacity * kChannels);
    size_t offset = 0, frames = 0;
    for (auto _ : state) {
        // Wraps before a packet would run past the input: at 44100, offset 40960 + 4096 exceeds
        // the rate and returns to 0. The jump in phase does not matter here, as only speed is
        // measured.
        if (offset + kPacketFrames > fi)
            offset = 0;
        const T* in = input.data() + offset * kChannels;
        size_t n;
        if constexpr (isFloat)
            n = c->processFloat(in, kPacketFrames, out.data(), capacity);
        else
            n = c->process16(in, kPacketFrames, out.data(), capacity);
        // Keeps the compiler from dropping the conversion, whose samples are not otherwise read.
        benchmark::DoNotOptimize(out.data());
        frames += n;
        offset += kPacketFrames;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // kIsRate divides the total by the measured time, giving output frames per second.
    state.counters["out_frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void registerAll()
{
    struct Impl {
        std::string name;
        Factory make;
    };
    // The name becomes the part after the @ in the benchmark name. With all three libraries
    // present there are 8 entries, which over 3 rate pairs and 2 sample types makes 48 benchmarks;
    // krs alone makes 6.
    std::vector<Impl> impls = {
        {"krs", [](uint32_t fi, uint32_t fo, bool f) { return std::make_unique<Krs>(fi, fo, f); }},
    };
#ifdef KRS_HAVE_SAMPLERATE
    // The sample type flag is ignored, since one SampleRate object serves both process methods.
    impls.push_back({"samplerate_sinc_fastest", [](uint32_t fi, uint32_t fo, bool) {
                         return std::make_unique<SampleRate>(fi, fo, SRC_SINC_FASTEST);
                     }});
    impls.push_back({"samplerate_sinc_medium", [](uint32_t fi, uint32_t fo, bool) {
                         return std::make_unique<SampleRate>(fi, fo, SRC_SINC_MEDIUM_QUALITY);
                     }});
#else
    std::fprintf(stderr, "resample_bench: libsamplerate not found, its cases are skipped\n");
#endif
#ifdef KRS_HAVE_SOXR
    // The init-capture copies recipe into the lambda; C++17 does not let a structured binding be
    // captured by its plain name.
    for (auto [name, recipe] : {std::pair{"soxr_qq", SOXR_QQ}, {"soxr_lq", SOXR_LQ}, {"soxr_mq", SOXR_MQ}})
        impls.push_back({name, [recipe = recipe](uint32_t fi, uint32_t fo, bool f) {
                             return std::make_unique<Soxr>(fi, fo, recipe, f);
                         }});
#else
    std::fprintf(stderr, "resample_bench: soxr not found, its cases are skipped\n");
#endif
#ifdef KRS_HAVE_SPEEXDSP
    for (int q : {3, 5})
        impls.push_back({"speexdsp_q" + std::to_string(q), [q](uint32_t fi, uint32_t fo, bool) {
                             return std::make_unique<Speex>(fi, fo, q);
                         }});
#else
    std::fprintf(stderr, "resample_bench: speexdsp not found, its cases are skipped\n");
#endif
    const struct {
        const char* name;
        uint32_t fi, fo;
    } pairs[] = {{"44to48", 44100, 48000}, {"48to44", 48000, 44100}, {"44to88", 44100, 88200}};
    for (const auto& p : pairs) {
        for (const auto& impl : impls) {
            // The benchmark lambdas capture by value because they run from RunSpecifiedBenchmarks,
            // after registerAll and its tables are gone.
            const uint32_t fi = p.fi, fo = p.fo;
            const Factory make = impl.make;
            benchmark::RegisterBenchmark(
                ("Resample" + std::string(p.name) + "Stereo16@" + impl.name).c_str(),
                [=](benchmark::State& s) { runCase<int16_t>(s, make, fi, fo); });
            benchmark::RegisterBenchmark(
                ("Resample" + std::string(p.name) + "StereoFloat@" + impl.name).c_str(),
                [=](benchmark::State& s) { runCase<float>(s, make, fi, fo); });
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Registration has to precede RunSpecifiedBenchmarks, which picks its cases from those
    // registered, using the filter that Initialize parsed.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
