#include "graph.h"

#include "errors.h"
#include "relay_stream.h"
#include "stages.h"
#include "system.h"
#include "tag_carry.h"
#include "wave_io.h"

#include <krs/platform/text.h>
#include <krs/platform/window.h>
#include <krs/plugins/audio_output.h>
#include <krs/plugins/sound_file_writer.h>
#include <krs/ref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace krs::tool {

namespace pf = krs::platform;

namespace {

constexpr uint32_t kNotifyMessage = pf::kWmApp + 0x31;
// A graph that delivers nothing for this long has stopped for good.
constexpr double kStallSeconds = 60.0;
const Id8 kBlank("        ");

// A packet that cannot tell its length in frames counts as empty.
int64_t framesOf(CTarnPacket* packet)
{
    LengthRecord length{kUnitFrames, 0};
    return packet->GetLength(&length) < 0 ? 0 : length.value;
}

uint32_t flagsOf(CTarnPacket* packet)
{
    auto flagged = query<CTarnPacket2>(packet, kIidPacket2);
    return flagged ? flagged->GetFlags() : 0;
}

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The window that hears the manager's notifications: one per job, on the
// job's thread.
class NotifyWindow {
public:
    NotifyWindow()
    {
        // The window class belongs to the whole process while jobs run on several threads, so it
        // is registered once, by whichever job comes first.
        static std::once_flag registered;
        std::call_once(registered, [] {
            pf::WindowClassInfo info;
            info.name = u"KrsToolNotify";
            info.procedure = pf::defWindowProc;
            pf::registerWindowClass(info);
        });
        m_window = pf::createWindow(0, u"KrsToolNotify", u"", 0, 0, 0, 0, 0, nullptr, 0,
                                    nullptr, nullptr);
    }
    ~NotifyWindow()
    {
        if (m_window)
            pf::destroyWindow(m_window);
    }
    pf::WindowHandle handle() const { return m_window; }

private:
    pf::WindowHandle m_window = nullptr;
};

// The objects of one graph. The manager's list owns every stream of it; the
// manager is released, and with it the graph, when this goes.
class Graph {
public:
    ~Graph()
    {
        if (m_manager) {
            if (m_window.handle())
                m_manager->SetNotifyWindow(m_window.handle(), 0, 0);
            if (!m_closed)
                m_manager->Close();
        }
    }

    std::optional<std::string> start()
    {
        int32_t result = 0;
        m_manager = krs::create<CTarnManager>(kClassManager, kClassManager, &result);
        if (!m_manager)
            return "cannot create the stream manager: " + describeResult(result);
        m_advanced = query<CTarnManagerAdvanced>(m_manager.get(), kIidManagerAdvanced);
        if (!m_advanced)
            return "the stream manager has no graph interface";
        if (!m_window.handle())
            return "cannot create the notification window";
        return std::nullopt;
    }

    CTarnManager* manager() { return m_manager.get(); }
    CTarnManagerAdvanced* advanced() { return m_advanced.get(); }

    // Closes the graph; a writer that could not finish its file says so here
    // (the end of playback has already been reported as done).
    int32_t close()
    {
        if (!m_manager || m_closed)
            return kOk;
        m_closed = true;
        if (m_window.handle())
            m_manager->SetNotifyWindow(m_window.handle(), 0, 0);
        return m_manager->Close();
    }

    // Hands an object to the manager's list, which takes its reference; the
    // pointer stays good while the graph is open.
    template <typename T>
    T* own(Ref<T> object)
    {
        T* borrowed = object.get();
        if (borrowed)
            m_advanced->AddObject(object.detach());
        return borrowed;
    }

    // Creates a stream into the list; null on failure with `cause`.
    CTarnStream* effect(Id8 id, const char* what, std::optional<std::string>& cause)
    {
        int32_t result = 0;
        auto* stream = own(krs::create<CTarnStream>(id, kIidStream, &result));
        if (!stream)
            cause = std::string("cannot create the ") + what + ": " + describeResult(result);
        return stream;
    }

    // Links each stage to the next, so the order of the vector is the order of the audio. Writing
    // i + 1 < size also handles an empty chain, where size - 1 would wrap around.
    std::optional<std::string> connect(const std::vector<CTarnStream*>& chain)
    {
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            const int32_t result = m_advanced->ConnectStreams(chain[i], chain[i + 1]);
            if (result < 0)
                return "the stages do not agree on a format: " + describeResult(result);
        }
        return std::nullopt;
    }

    // Plays the graph and runs this thread's messages until the manager
    // reports the end or a failure. `activity` is a time stamp the graph's
    // packets refresh.
    std::optional<std::string> playToEnd(const std::atomic<double>& activity,
                                         const std::function<void()>& tick = {})
    {
        // Notifications are switched on before Play, or a very short file could end before anyone
        // listens.
        int32_t result = m_manager->SetNotifyWindow(m_window.handle(), kNotifyMessage, 0);
        if (result < 0)
            return "cannot listen to the stream manager: " + describeResult(result);
        result = m_manager->Play();
        if (result < 0)
            return "cannot start: " + describeResult(result);
        while (true) {
            pf::Message message;
            // Takes every waiting message of this thread, not just those of the notify window, so
            // other windows the library may have here are served too. It has to run on the thread
            // that created the Graph, because a window's messages go to its own thread.
            while (pf::peekMessage(&message, nullptr, 0, 0, pf::kPmRemove)) {
                if (message.message == kNotifyMessage && message.window == m_window.handle()) {
                    // wParam is unsigned; the cast brings back the sign that marks a failure.
                    // Codes that are neither negative nor the end are ignored.
                    const auto code = static_cast<int32_t>(message.wParam);
                    if (code == kPlaybackFinished)
                        return std::nullopt;
                    if (code < 0)
                        return describeResult(code);
                    continue;
                }
                pf::dispatchMessage(message);
            }
            if (tick)
                tick();
            // Checked after the messages and the tick, so an end that has already been posted wins
            // over the time limit.
            if (nowSeconds() - activity.load() > kStallSeconds)
                return "the audio stopped coming and did not end";
            // A short sleep keeps the loop from using a whole core, while the end is still noticed
            // within a few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    NotifyWindow m_window;
    Ref<CTarnManager> m_manager;
    Ref<CTarnManagerAdvanced> m_advanced;
    bool m_closed = false;
};

// The stages asked for that pass audio this wide through as it is.
std::optional<std::string> untouchedNote(const CleanUp& asked, uint16_t channels)
{
    if (channels <= kFilteredChannels)
        return std::nullopt;
    std::vector<std::string> left;
    if (asked.hum)
        left.emplace_back("hum removal");
    if (asked.hiss)
        left.emplace_back("hiss removal");
    if (asked.eq || asked.master)
        left.emplace_back("the equalizer");
    if (left.empty())
        return std::nullopt;
    return listed(left) + " left the audio as it was: " + (left.size() == 1 ? "it takes" : "they take") + " at most " +
           std::to_string(kFilteredChannels) + " channels, not " + std::to_string(channels);
}

template <typename Control>
int32_t levelAndEnable(CTarnBase* effect, Id8 id, std::optional<int32_t> level)
{
    auto control = query<Control>(effect, id);
    if (!control)
        return kNoInterface;
    if (level)
        control->SetLevel(*level);
    control->SetEnable(1);
    return kOk;
}

std::string extensionOf(const std::string& path)
{
    std::string ext = utf8Of(pathOf(path).extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Reads the first seconds of sound of `input` (from its first frame that
// is not silent) in a graph of its own that has no renderer: the reader's
// thread delivers to a stream of the tool's, which takes what it needs.
std::optional<std::string> scanForHum(const std::string& input, HumWindow*& window,
                                      std::unique_ptr<HumWindow>& holder)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::vector<float> scratch;
    Graph graph;
    if (auto cause = graph.start())
        return cause;
    const std::u16string name = pf::fileNameFromUtf8(input);
    void* out = nullptr;
    const int32_t result = graph.advanced()->CreateReader(name.c_str(), kBlank.first(), kBlank.second(), &out);
    if (result < 0)
        return "cannot read it: " + describeResult(result);
    auto* reader = graph.own(Ref<CTarnStream>::adopt(static_cast<CTarnStream*>(out)));
    const auto format = sampleFormatOf(reader->GetMediaType(nullptr));
    if (!format)
        return "the reader offers no PCM format";
    holder = std::make_unique<HumWindow>(format->rate, format->channels);
    window = holder.get();
    auto* scan = graph.own(Ref<RelayStream>::adopt(RelayStream::create([&](RelayStream&, CTarnPin*, CTarnPacket* packet) {
        const int64_t frames = framesOf(packet);
        bool finished = (flagsOf(packet) & kPacketEndOfStream) != 0;
        if (frames > 0 && !window->full()) {
            const size_t samples = static_cast<size_t>(frames) * format->channels;
            if (scratch.size() < samples)
                scratch.resize(samples);
            samplesToFloat(*format, static_cast<const uint8_t*>(packet->GetBuffer()), samples, scratch.data());
            finished = window->add(scratch.data(), static_cast<size_t>(frames)) || finished;
        }
        if (finished) {
            std::lock_guard hold(lock);
            done = true;
            changed.notify_all();
        }
        return kOk;
    })));
    if (!scan)
        return "cannot create the tool's relay stream";
    if (auto failure = graph.connect({reader, scan}))
        return failure;
    if (reader->SetState(nullptr, 1) < 0)
        return "the reader does not start";
    {
        std::unique_lock hold(lock);
        changed.wait_for(hold, std::chrono::duration<double>(kStallSeconds), [&] { return done; });
    }
    reader->SetState(nullptr, 0);
    return std::nullopt;
}

// Whether the converter's high-quality resampler takes `in` to `out`. Only
// the engine knows the bounds of its filter design, so a converter is asked:
// started on a stage that offers `in`, it refuses a rate pair it does not
// take with kNotImplemented. Answers are kept for the run; a probe that
// cannot be built says yes, and the real graph reports what is wrong.
bool highQualityTakes(const SampleFormat& in, const SampleFormat& out)
{
    using Key = std::tuple<bool, uint16_t, uint16_t, uint32_t, uint32_t>;
    static std::mutex lock;
    static std::map<Key, bool> known;
    const Key key{in.floating, in.container, in.channels, in.rate, out.rate};
    {
        std::lock_guard hold(lock);
        if (const auto found = known.find(key); found != known.end())
            return found->second;
    }
    Graph graph;
    if (graph.start())
        return true;
    auto* source = graph.own(SampleStage::create(in, in, [](const uint8_t*, uint32_t, uint8_t*) {}));
    std::optional<std::string> cause;
    CTarnStream* converter = graph.effect(kClassPcmConverter, "format converter", cause);
    if (!source || !converter)
        return true;
    auto attributes = query<CTarnAttribute>(converter, kIidAttribute);
    if (!attributes)
        return true;
    const OwnedMediaType outType(out);
    const int32_t choice = kResamplerHighQuality;
    bool takes = attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &outType.record(), outType.size()) >= 0 &&
                 attributes->SetAttribute(u"Resampler", kAttributeInt32, &choice, sizeof choice) >= 0;
    if (takes && !graph.connect({source, converter})) {
        takes = converter->SetState(nullptr, 1) != kNotImplemented;
        converter->SetState(nullptr, 0);
    }
    std::lock_guard hold(lock);
    known.emplace(key, takes);
    return takes;
}

std::string hertz(uint32_t rate) { return std::to_string(rate) + " Hz"; }

}  // namespace

std::string describeFormat(const WAVEFORMATEX& format)
{
    const char* kind = format.wFormatTag == kWaveFormatIeeeFloat ? "float" : "PCM";
    char text[96];
    std::snprintf(text, sizeof text, "%u Hz, %u channel%s, %u-bit %s", format.nSamplesPerSec,
                  format.nChannels, format.nChannels == 1 ? "" : "s", format.wBitsPerSample, kind);
    return text;
}

std::optional<std::string> runFileJob(const FileJob& job, const std::function<void(double)>& advance,
                                      JobReport* report)
{
    JobReport local;
    JobReport& r = report ? *report : local;
    r = JobReport{};

    // What the stages' hooks reach: declared before the graph, so that on
    // every way out the graph (and the threads delivering into it) goes
    // first.
    struct Shared {
        std::atomic<double> activity{nowSeconds()};
        std::atomic<int64_t> read{0};
        std::atomic<int64_t> written{0};
        std::atomic<uint64_t> overs{0};
        std::unique_ptr<HumWindow> before, after;
    } shared;
    Graph graph;
    if (auto cause = graph.start())
        return cause;
    CTarnManagerAdvanced* advanced = graph.advanced();
    const std::u16string input = pf::fileNameFromUtf8(job.input);
    const std::u16string output = pf::fileNameFromUtf8(job.output);

    void* out = nullptr;
    int32_t result = advanced->CreateReader(input.c_str(), kBlank.first(), kBlank.second(), &out);
    if (result < 0)
        return "cannot read it: " + describeResult(result);
    auto* reader = graph.own(Ref<CTarnStream>::adopt(static_cast<CTarnStream*>(out)));
    advanced->SetReader(reader);

    const MediaType* sourceType = reader->GetMediaType(nullptr);
    const auto source = sampleFormatOf(sourceType);
    if (!source)
        return "the reader offers no PCM format the tool can convert";
    std::memcpy(&r.inputFormat, sourceType->format, sizeof(WAVEFORMATEX));
    // The report names the kind of the samples, which an extensible record
    // keeps in its sub-format.
    r.inputFormat.wFormatTag = source->floating ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    LengthRecord duration{kUnitFrames, 0};
    r.inputFrames = reader->GetDuration(nullptr, &duration) >= 0 ? duration.value : -1;
    if (auto damage = waveDamage(job.input))
        r.warnings.push_back(*damage);

    // The output's layout.
    Conversion conversion = job.conversion;
    static constexpr uint32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
    const uint32_t askedRate = conversion.rate ? conversion.rate : source->rate;
    if (extensionOf(job.output) == ".opus" && std::find(std::begin(kOpusRates), std::end(kOpusRates), askedRate) ==
                                                  std::end(kOpusRates)) {
        conversion.rate = 48000;
        r.notes.push_back("Opus takes 8, 12, 16, 24 or 48 kHz: the output is at 48 kHz");
    }
    SampleFormat target = *source;
    target.rate = conversion.rate ? conversion.rate : source->rate;
    target.channels = conversion.channels ? conversion.channels : source->channels;
    if (target.channels != source->channels)
        target.mask = 0;
    const CleanUp& clean = job.cleanup;
    // --bits 32 is 32-bit integer, as a WAVE file's PCM tag with 32 bits is;
    // --float asks for 32-bit float. A float source stays float, and a
    // 64-bit one keeps its 64 bits when nothing else changes.
    const bool reshaped = clean.any() || target.rate != source->rate || target.channels != source->channels;
    if (conversion.floating || (!conversion.bits && source->floating && (reshaped || source->container != 64))) {
        target = floatOf(target);
    } else if (conversion.bits) {
        target.floating = false;
        target.container = target.valid = conversion.bits;
    }
    const bool narrows = !target.floating && (source->floating || target.valid < source->valid);
    const bool floatPath = reshaped || narrows || (source->floating && source->container == 64 && target != *source);
    if (auto note = untouchedNote(clean, floatPath && source->channels > 2 && target.channels <= 2
                                             ? target.channels : source->channels))
        r.notes.push_back(*note);
    const OwnedMediaType targetType(target);
    std::memcpy(&r.outputFormat, targetType.get()->format, sizeof(WAVEFORMATEX));
    r.outputFormat.wFormatTag = target.floating ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    r.floatOutput = target.floating;

    std::atomic<double>& activity = shared.activity;
    std::vector<CTarnStream*> chain{reader};
    std::optional<std::string> cause;

    // Frames as the reader delivers them: fewer than it claimed is a damaged
    // or cut input.
    std::atomic<int64_t>& read = shared.read;
    auto* counter = graph.own(Ref<RelayStream>::adopt(RelayStream::create([&read, &activity](RelayStream& relay,
                                                                                              CTarnPin* pin,
                                                                                              CTarnPacket* packet) {
        activity = nowSeconds();
        read += framesOf(packet);
        return relay.forward(pin, packet);
    })));
    if (!counter)
        return "cannot create the tool's relay stream";
    chain.push_back(counter);

    // The working layout: float from here on when the chain works in float.
    SampleFormat work = *source;
    if (floatPath && (!source->floating || source->container != 32)) {
        const SampleFormat in = *source;
        work = floatOf(*source);
        auto* stage = graph.own(SampleStage::create(in, work, [in](const uint8_t* from, uint32_t frames, uint8_t* to) {
            samplesToFloat(in, from, size_t{frames} * in.channels, reinterpret_cast<float*>(to));
        }));
        if (!stage)
            return "cannot create the tool's float stage";
        chain.push_back(stage);
    }
    if (floatPath && source->channels > 2 && target.channels < source->channels) {
        const SampleFormat in = work;
        work.channels = target.channels;
        work.mask = 0;
        auto mix = std::make_shared<Downmix>(in, target.channels);
        auto* stage = graph.own(SampleStage::create(in, work, [mix](const uint8_t* from, uint32_t frames, uint8_t* to) {
            mix->run(reinterpret_cast<const float*>(from), frames, reinterpret_cast<float*>(to));
        }));
        if (!stage)
            return "cannot create the tool's down-mix stage";
        chain.push_back(stage);
    }

    // The hum's level before and after the clean-up, on the same stretch of
    // sound: the taps sit in the float chain at the source's rate.
    std::unique_ptr<HumWindow>& before = shared.before;
    std::unique_ptr<HumWindow>& after = shared.after;
    auto tap = [&](HumWindow* window, const HumWindow* leader) -> CTarnStream* {
        return graph.own(Ref<RelayStream>::adopt(RelayStream::create([=](RelayStream& relay, CTarnPin* pin,
                                                                          CTarnPacket* packet) {
            const int64_t frames = framesOf(packet);
            if (frames > 0 && !window->full()) {
                if (leader && !window->start() && leader->start())
                    window->follow(*leader->start());
                if (!leader || window->start())
                    window->add(static_cast<const float*>(packet->GetBuffer()), static_cast<size_t>(frames));
            }
            return relay.forward(pin, packet);
        })));
    };
    const bool measureHum = clean.hum && floatPath && work.floating && work.container == 32 &&
                            work.channels <= kFilteredChannels;

    if (clean.hum) {
        HumReport hum;
        if (clean.humHz > 0) {
            hum.hz = clean.humHz;
        } else {
            HumWindow* scanned = nullptr;
            std::unique_ptr<HumWindow> holder;
            if (auto failure = scanForHum(job.input, scanned, holder))
                return failure;
            hum.decided = true;
            hum.verdict = analyseHum(scanned->mono(), scanned->rate());
            hum.hz = hum.verdict.hz;
        }
        // Levels are told at the frequency filtered, or at the stronger of
        // the two when the filter stays off.
        hum.measuredHz = hum.hz ? *hum.hz
                                : (hum.verdict.at60.excessDb[0] > hum.verdict.at50.excessDb[0] ? 60.0 : 50.0);
        if (measureHum) {
            before = std::make_unique<HumWindow>(work.rate, work.channels);
            after = std::make_unique<HumWindow>(work.rate, work.channels);
            CTarnStream* stage = tap(before.get(), nullptr);
            if (!stage)
                return "cannot create the tool's relay stream";
            chain.push_back(stage);
        }
        if (hum.hz) {
            CTarnStream* filter = graph.effect(kClassHumReducer, "hum remover", cause);
            if (!filter)
                return cause;
            auto control = query<CTarnNRHumControl>(filter, kIidNRHumControl);
            if (!control)
                return "the hum remover has no control";
            if (clean.humLevel)
                control->SetLevel(*clean.humLevel);
            control->SetHumFrequency(static_cast<float>(*hum.hz));
            control->SetEnable(1);
            chain.push_back(filter);
        }
        r.hum = hum;
    }
    Ref<CTarnNRCrackleControl> crackleControl;
    if (clean.crackle) {
        CTarnStream* crackle = graph.effect(kClassCrackleReducer, "click remover", cause);
        if (!crackle)
            return cause;
        crackleControl = query<CTarnNRCrackleControl>(crackle, kIidNRCrackleControl);
        if (!crackleControl)
            return "the click remover has no control";
        crackleControl->SetLevel(*clean.crackle);
        // The class's own default is left unsaid: a click remover built
        // before there was a choice has no slot for it.
        if (clean.crackleMethod != kCrackleMethodCrossfade && crackleControl->SetMethod(clean.crackleMethod) < 0)
            return "the click remover does not offer the repair asked for";
        crackleControl->SetEnable(1);
        chain.push_back(crackle);
    }
    if (clean.hiss) {
        CTarnStream* hiss = graph.effect(kClassHissReducer, "hiss remover", cause);
        if (!hiss)
            return cause;
        auto control = query<CTarnNRHissControl>(hiss, kIidNRHissControl);
        if (!control)
            return "the hiss remover has no control";
        control->SetLevel(*clean.hiss);
        control->SetEnable(1);
        chain.push_back(hiss);
    }
    if (clean.eq || clean.master) {
        CTarnStream* eq = graph.effect(kClassGraphicEqualizer, "equalizer", cause);
        if (!eq)
            return cause;
        auto control = query<CTarnGEQControl>(eq, kIidGEQControl);
        if (!control)
            return "the equalizer has no control";
        if (clean.eq)
            control->SetGains(clean.eq->data());
        if (clean.master)
            control->SetMasterGain(*clean.master);
        control->SetEnable(1);
        chain.push_back(eq);
    }
    if (before) {
        CTarnStream* stage = tap(after.get(), before.get());
        if (!stage)
            return "cannot create the tool's relay stream";
        chain.push_back(stage);
    }

    // The converter changes what the float chain still has to change (rate,
    // one to two channels), or, outside it, widens exactly.
    CTarnStream* converter = graph.effect(kClassPcmConverter, "format converter", cause);
    if (!converter)
        return cause;
    SampleFormat converted = floatPath ? floatOf(work) : target;
    converted.rate = target.rate;
    if (converted.channels != target.channels) {
        converted.channels = target.channels;
        converted.mask = 0;
    }
    if (!(converted == work)) {
        auto attributes = query<CTarnAttribute>(converter, kIidAttribute);
        if (!attributes)
            return "the format converter takes no settings";
        const OwnedMediaType convertedType(converted);
        result = attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &convertedType.record(),
                                          convertedType.size());
        if (result < 0)
            return "the format converter refused the output format: " + describeResult(result);
        if (converted.rate != work.rate) {
            int32_t resampler = conversion.resampler;
            r.rates = hertz(work.rate) + " to " + hertz(converted.rate);
            if (resampler == kResamplerHighQuality && !highQualityTakes(work, converted)) {
                const std::string refusal = "the high-quality resampler does not take " + r.rates +
                                            " (rates up to 768 kHz, downsampling by up to about 97 times)";
                if (conversion.resamplerNamed)
                    return refusal + ": --resampler part does";
                resampler = kResamplerTapSize;
                r.notes.push_back(refusal + ": the part resampler ran");
            }
            r.resampler = resampler == kResamplerHighQuality ? std::string("hq")
                          : conversion.taps ? "part, " + std::to_string(conversion.taps) + " taps"
                                            : std::string("part");
            result = attributes->SetAttribute(u"Resampler", kAttributeInt32, &resampler, sizeof resampler);
            if (result >= 0 && resampler == kResamplerTapSize && conversion.taps)
                result = attributes->SetAttribute(u"TapSize", kAttributeInt32, &conversion.taps, 4);
            if (result < 0)
                return "the format converter refused the resampler: " + describeResult(result);
        }
    }
    chain.push_back(converter);

    std::shared_ptr<Narrower> narrower;
    std::atomic<uint64_t>& overs = shared.overs;
    if (floatPath && !target.floating) {
        narrower = std::make_shared<Narrower>(target, conversion.dither);
        const uint16_t channels = target.channels;
        auto* stage = graph.own(SampleStage::create(converted, target, [narrower, channels](const uint8_t* from, uint32_t frames,
                                                                                  uint8_t* to) {
            narrower->run(reinterpret_cast<const float*>(from), size_t{frames} * channels, to);
        }));
        if (!stage)
            return "cannot create the tool's narrowing stage";
        chain.push_back(stage);
    } else if (target.floating && target.container == 32) {
        // Float keeps what goes beyond full scale; players clip it.
        const uint16_t channels = target.channels;
        auto* stage = graph.own(Ref<RelayStream>::adopt(RelayStream::create([&overs, channels](RelayStream& relay, CTarnPin* pin,
                                                                                  CTarnPacket* packet) {
            const int64_t frames = framesOf(packet);
            const auto* x = static_cast<const float*>(packet->GetBuffer());
            uint64_t beyond = 0;
            for (int64_t i = 0; i < frames * channels; ++i)
                beyond += std::fabs(x[i]) > 1.0f;
            overs += beyond;
            return relay.forward(pin, packet);
        })));
        if (!stage)
            return "cannot create the tool's relay stream";
        chain.push_back(stage);
    }

    // Exactly the input's length at the output's rate.
    const bool rateChanges = target.rate != source->rate;
    auto atOutputRate = [&](int64_t frames) {
        return rateChanges ? static_cast<int64_t>(std::llround(static_cast<double>(frames) * target.rate / source->rate))
                           : frames;
    };
    const int64_t wanted = r.inputFrames < 0 ? -1 : atOutputRate(r.inputFrames);
    std::atomic<int64_t>& written = shared.written;
    auto* trim = graph.own(Ref<RelayStream>::adopt(RelayStream::create([&written, &activity, wanted, advance](
                                                                            RelayStream& relay, CTarnPin* pin,
                                                                            CTarnPacket* packet) {
        activity = nowSeconds();
        int64_t frames = framesOf(packet);
        const int64_t already = written;
        if (wanted >= 0) {
            // The rate converter's last frames may reach past the input's
            // length; the marker that ends the stream always goes on.
            if (already >= wanted && frames > 0) {
                const LengthRecord none{kUnitFrames, 0};
                packet->SetLength(&none);
                frames = 0;
            }
            if (already + frames > wanted) {
                frames = wanted - already;
                const LengthRecord cut{kUnitFrames, frames};
                packet->SetLength(&cut);
            }
            if (advance && wanted > 0)
                advance(static_cast<double>(frames) / static_cast<double>(wanted));
        }
        written = already + frames;
        return relay.forward(pin, packet);
    })));
    if (!trim)
        return "cannot create the tool's relay stream";
    chain.push_back(trim);

    result = advanced->CreateRenderer(output.c_str(), kBlank.first(), kBlank.second(), &out);
    if (result < 0)
        return "cannot write '" + job.output + "': " + describeResult(result);
    auto* writer = graph.own(Ref<CTarnStream>::adopt(static_cast<CTarnStream*>(out)));
    advanced->SetRenderer(writer);
    if (conversion.quality) {
        auto settings = query<CTarnRendererSettings>(writer, kIidRendererSettings);
        if (!settings)
            r.notes.push_back("--quality left out: this output's writer takes no quality");
        else if (static_cast<CTarnEncoderSettings*>(settings.get())->SetQuality(*conversion.quality) < 0)
            return "the writer refused the quality " + std::to_string(*conversion.quality);
    }
    if (job.carryTags) {
        SourceTags tags = readSourceTags(job.input, reader, r.notes);
        if (tags.bext && target.rate != source->rate)
            rescaleTimeReference(*tags.bext, source->rate, target.rate);
        giveTags(tags, writer, job.infoCodePage, r.notes);
    }
    auto* control = graph.own(query<CTarnRendererControl>(writer, kIidRendererControl));
    if (!control)
        return "the writer has no playback control";
    advanced->SetControl(control);
    chain.push_back(writer);

    if (auto failure = graph.connect(chain))
        return failure;
    result = advanced->Activate();
    if (result < 0)
        return "cannot start the graph: " + describeResult(result);
    if (auto failure = graph.playToEnd(activity))
        return failure;
    if (crackleControl)
        r.clicks = crackleControl->GetRepairedClickCount();
    crackleControl.reset();
    result = graph.close();
    if (result < 0)
        return "cannot finish '" + job.output + "': " + describeResult(result);

    r.framesRead = read;
    r.outputFrames = written;
    r.clipped = narrower ? narrower->clipped() : overs.load();
    if (r.inputFrames >= 0 && r.framesRead < r.inputFrames)
        r.warnings.push_back("the input ends after " + std::to_string(r.framesRead) + " of the " +
                             std::to_string(r.inputFrames) +
                             " frames it claims (cut short or damaged); the audio there is kept");
    // Whatever the input gave must come out, at the output's rate.
    const int64_t expected = wanted < 0 ? atOutputRate(r.framesRead) : std::min(wanted, atOutputRate(r.framesRead));
    if (written < expected - (rateChanges ? 1 : 0))
        return "the output came out short: " + std::to_string(written.load()) + " of " + std::to_string(expected) +
               " frames";
    if (r.hum && before) {
        r.hum->beforeDb = humLevelDb(before->mono(), before->rate(), r.hum->measuredHz);
        r.hum->afterDb = humLevelDb(after->mono(), after->rate(), r.hum->measuredHz);
        r.hum->measuredSeconds = static_cast<double>(before->mono().size()) / before->rate();
    }
    if (r.clipped)
        r.warnings.push_back(std::to_string(r.clipped) +
                             (r.floatOutput ? " samples go beyond full scale (kept in the float output; a player "
                                              "clips them)"
                                            : " samples clipped at full scale (lower --master or the gains)"));
    return std::nullopt;
}

std::optional<std::string> runPlayJob(const PlayJob& job, const std::function<void(double)>& advance)
{
    Graph graph;
    if (auto cause = graph.start())
        return cause;
    CTarnManager* manager = graph.manager();
    if (job.effect)
        graph.advanced()->SetEffectClass(job.effect->first(), job.effect->second());
    const std::u16string input = pf::fileNameFromUtf8(job.input);
    int32_t result = manager->OpenFile(input.c_str(), nullptr);
    if (result < 0)
        return "cannot play it: " + describeResult(result);
    if (job.device) {
        Ref<CTarnRendererSettings> settings;
        if (manager->GetSettings(settings.put()) < 0 || !settings)
            return "the audio output takes no device name";
        const std::u16string device = pf::fromUtf8(*job.device);
        result = static_cast<CTarnAudioOutputSettings*>(settings.get())->SetDeviceName(device.c_str());
        if (result < 0)
            return "the audio output refused the device '" + *job.device + "': " + describeResult(result);
    }
    if (job.eq || job.master) {
        if (job.eq)
            manager->SetEqualizerGains(job.eq->data());
        if (job.master)
            manager->SetEqualizerMasterGain(*job.master);
        manager->SetEqualizerBypass(0);
    }
    if (job.effect) {
        Ref<CTarnStream> effect;
        if (graph.advanced()->GetEffect(effect.put()) < 0 || !effect)
            return "the effect is not in the graph";
        int32_t started = kFail;
        if (*job.effect == kClassHumReducer)
            started = levelAndEnable<CTarnNRHumControl>(effect.get(), kIidNRHumControl, job.level);
        else if (*job.effect == kClassHissReducer)
            started = levelAndEnable<CTarnNRHissControl>(effect.get(), kIidNRHissControl, job.level);
        else
            started = levelAndEnable<CTarnNRCrackleControl>(effect.get(), kIidNRCrackleControl, job.level);
        if (started < 0)
            return "the effect has no control";
    }
    const uint32_t total = manager->GetDuration();
    std::atomic<double> activity{nowSeconds()};
    // The output plays in real time; its position tells how far it got.
    uint32_t last = 0;
    double lastAsked = 0;
    auto tick = [&] {
        const double now = nowSeconds();
        if (now - lastAsked < 0.1)
            return;
        lastAsked = now;
        const uint32_t position = manager->GetPosition();
        if (position != last)
            activity = now;
        if (advance && total && position > last)
            advance(static_cast<double>(position - last) / total);
        last = std::max(last, position);
    };
    return graph.playToEnd(activity, tick);
}

}  // namespace krs::tool
