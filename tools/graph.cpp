#include "graph.h"

#include "errors.h"
#include "relay_stream.h"

#include <krs/platform/text.h>
#include <krs/plugins/audio_output.h>
#include <krs/platform/window.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace krs::tool {

namespace pf = krs::platform;

namespace {

constexpr uint32_t kNotifyMessage = pf::kWmApp + 0x31;
// A graph that delivers nothing for this long has stopped for good.
constexpr double kStallSeconds = 60.0;

template <typename T>
T* create(Id8 id, int32_t* result)
{
    void* out = nullptr;
    *result = KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out);
    return *result < 0 ? nullptr : static_cast<T*>(out);
}

template <typename T>
T* query(CTarnBase* object, Id8 id)
{
    void* out = nullptr;
    if (!object || object->QueryInterface(id.first(), id.second(), &out) < 0)
        return nullptr;
    return static_cast<T*>(out);
}

int64_t framesOf(CTarnPacket* packet)
{
    LengthRecord length{kUnitFrames, 0};
    return packet->GetLength(&length) < 0 ? 0 : length.value;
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
            m_manager->Release();
        }
        if (m_advanced)
            m_advanced->Release();
    }

    std::optional<std::string> start()
    {
        int32_t result = 0;
        m_manager = create<CTarnManager>(kClassManager, &result);
        if (!m_manager)
            return "cannot create the stream manager: " + describeResult(result);
        m_advanced = query<CTarnManagerAdvanced>(m_manager, kIidManagerAdvanced);
        if (!m_advanced)
            return "the stream manager has no graph interface";
        if (!m_window.handle())
            return "cannot create the notification window";
        return std::nullopt;
    }

    CTarnManager* manager() { return m_manager; }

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
    CTarnManagerAdvanced* advanced() { return m_advanced; }

    // Hands a new object to the manager's list (which takes the reference).
    template <typename T>
    T* own(T* object)
    {
        if (object)
            m_advanced->AddObject(object);
        return object;
    }

    // Creates an effect stream into the list; null on failure with `cause`.
    CTarnStream* effect(Id8 id, const char* what, std::optional<std::string>& cause)
    {
        int32_t result = 0;
        auto* stream = own(create<CTarnStream>(id, &result));
        if (!stream)
            cause = std::string("cannot create the ") + what + ": " + describeResult(result);
        return stream;
    }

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
        int32_t result = m_manager->SetNotifyWindow(m_window.handle(), kNotifyMessage, 0);
        if (result < 0)
            return "cannot listen to the stream manager: " + describeResult(result);
        result = m_manager->Play();
        if (result < 0)
            return "cannot start: " + describeResult(result);
        while (true) {
            pf::Message message;
            while (pf::peekMessage(&message, nullptr, 0, 0, pf::kPmRemove)) {
                if (message.message == kNotifyMessage && message.window == m_window.handle()) {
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
            if (nowSeconds() - activity.load() > kStallSeconds)
                return "the audio stopped coming and did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    NotifyWindow m_window;
    CTarnManager* m_manager = nullptr;
    CTarnManagerAdvanced* m_advanced = nullptr;
    bool m_closed = false;
};

// A copy of a stream's audio format, plain or extensible.
std::optional<WAVEFORMATEX> formatOf(const MediaType* type, uint16_t* validBits, uint16_t* tag)
{
    if (!type || !type->format || type->formatSize < 16)
        return std::nullopt;
    WAVEFORMATEX format{};
    std::memcpy(&format, type->format, std::min<uint32_t>(type->formatSize, sizeof format));
    *validBits = format.wBitsPerSample;
    *tag = format.wFormatTag;
    if (format.wFormatTag == kWaveFormatExtensible && type->formatSize >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, type->format, sizeof extensible);
        if (extensible.wValidBitsPerSample)
            *validBits = extensible.wValidBitsPerSample;
        *tag = static_cast<uint16_t>(extensible.SubFormat.data1);
    }
    return format;
}

// The output format, as the record the converter and the writer take, and
// its size: a plain record, or an extensible one where the samples keep
// fewer valid bits than their whole-byte container.
struct Destination {
    WAVEFORMATEXTENSIBLE record{};
    uint32_t size = sizeof(WAVEFORMATEX);
};

Destination destinationFormat(const MediaType& type, const WAVEFORMATEX& source, uint16_t sourceBits,
                              uint16_t sourceTag, const Conversion& conversion)
{
    Destination d;
    WAVEFORMATEX& out = d.record.Format;
    out.nChannels = conversion.channels ? conversion.channels : source.nChannels;
    out.nSamplesPerSec = conversion.rate ? conversion.rate : source.nSamplesPerSec;
    const bool floating = conversion.floating || (!conversion.bits && sourceTag == kWaveFormatIeeeFloat);
    out.wFormatTag = floating ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    uint16_t valid = floating ? 32 : (conversion.bits ? conversion.bits : sourceBits);
    out.wBitsPerSample = valid;
    if (!floating && !conversion.bits && source.wBitsPerSample % 8 == 0 && sourceBits < source.wBitsPerSample) {
        // 20 valid bits in 24-bit containers, say: a plain record cannot say
        // so, and 20 bits per sample in one would not describe the data.
        out.wFormatTag = kWaveFormatExtensible;
        out.wBitsPerSample = source.wBitsPerSample;
        out.cbSize = 22;
        d.record.wValidBitsPerSample = valid;
        uint32_t mask = 0;
        if (out.nChannels == source.nChannels && source.wFormatTag == kWaveFormatExtensible &&
            type.formatSize >= sizeof(WAVEFORMATEXTENSIBLE)) {
            WAVEFORMATEXTENSIBLE extensible;
            std::memcpy(&extensible, type.format, sizeof extensible);
            mask = extensible.dwChannelMask;
        }
        d.record.dwChannelMask = mask ? mask : (out.nChannels == 1 ? 0x4u : out.nChannels == 2 ? 0x3u : 0u);
        d.record.SubFormat = {kWaveFormatPcm, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        d.size = sizeof(WAVEFORMATEXTENSIBLE);
    }
    out.nBlockAlign = static_cast<uint16_t>(out.nChannels * ((out.wBitsPerSample + 7) / 8));
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
    return d;
}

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
    std::string note;
    for (size_t i = 0; i < left.size(); ++i)
        note += (i == 0 ? "" : i + 1 == left.size() ? " and " : ", ") + left[i];
    return note + " left the audio as it was: " + (left.size() == 1 ? "it takes" : "they take") + " at most " +
           std::to_string(kFilteredChannels) + " channels, not " + std::to_string(channels);
}

template <typename Control>
int32_t levelAndEnable(CTarnBase* effect, Id8 id, std::optional<int32_t> level)
{
    auto* control = query<Control>(effect, id);
    if (!control)
        return kNoInterface;
    if (level)
        control->SetLevel(*level);
    control->SetEnable(1);
    control->Release();
    return kOk;
}

}  // namespace

std::string describeFormat(const WAVEFORMATEX& format)
{
    uint16_t bits = format.wBitsPerSample;
    const char* kind = format.wFormatTag == kWaveFormatIeeeFloat ? "float" : "PCM";
    char text[96];
    std::snprintf(text, sizeof text, "%u Hz, %u channel%s, %u-bit %s", format.nSamplesPerSec,
                  format.nChannels, format.nChannels == 1 ? "" : "s", bits, kind);
    return text;
}

std::optional<std::string> runFileJob(const FileJob& job, const std::function<void(double)>& advance,
                                      JobReport* report)
{
    Graph graph;
    if (auto cause = graph.start())
        return cause;
    CTarnManagerAdvanced* advanced = graph.advanced();
    const std::u16string input = pf::fromUtf8(job.input);
    const std::u16string output = pf::fromUtf8(job.output);
    const Id8 blank("        ");

    void* out = nullptr;
    int32_t result = advanced->CreateReader(input.c_str(), blank.first(), blank.second(), &out);
    if (result < 0)
        return "cannot read it: " + describeResult(result);
    auto* reader = graph.own(static_cast<CTarnStream*>(out));
    advanced->SetReader(reader);

    uint16_t sourceBits = 0, sourceTag = 0;
    const auto source = formatOf(reader->GetMediaType(nullptr), &sourceBits, &sourceTag);
    if (!source)
        return "the reader offers no audio format";
    LengthRecord duration{kUnitFrames, 0};
    const int64_t sourceFrames = reader->GetDuration(nullptr, &duration) >= 0 ? duration.value : -1;
    const Destination target = destinationFormat(*reader->GetMediaType(nullptr), *source, sourceBits,
                                                 sourceTag, job.conversion);
    const WAVEFORMATEX& destination = target.record.Format;
    if (report) {
        report->inputFormat = *source;
        report->inputFrames = sourceFrames;
        report->outputFormat = destination;
        report->notes.clear();
        if (auto note = untouchedNote(job.cleanup, source->nChannels))
            report->notes.push_back(*note);
    }

    std::atomic<double> activity{nowSeconds()};
    std::vector<CTarnStream*> chain{reader};
    std::optional<std::string> cause;

    const CleanUp& clean = job.cleanup;
    if (clean.hum) {
        CTarnStream* hum = graph.effect(kClassHumReducer, "hum remover", cause);
        if (!hum)
            return cause;
        auto* control = query<CTarnNRHumControl>(hum, kIidNRHumControl);
        if (!control)
            return "the hum remover has no control";
        if (clean.humLevel)
            control->SetLevel(*clean.humLevel);
        if (clean.humHz > 0)
            control->SetHumFrequency(clean.humHz);
        else
            control->SetAutoDetect(1);
        control->SetEnable(1);
        control->Release();
        chain.push_back(hum);
    }
    if (clean.crackle) {
        CTarnStream* crackle = graph.effect(kClassCrackleReducer, "click remover", cause);
        if (!crackle)
            return cause;
        auto* control = query<CTarnNRCrackleControl>(crackle, kIidNRCrackleControl);
        if (!control)
            return "the click remover has no control";
        control->SetLevel(*clean.crackle);
        control->SetEnable(1);
        control->Release();
        chain.push_back(crackle);
    }
    if (clean.hiss) {
        CTarnStream* hiss = graph.effect(kClassHissReducer, "hiss remover", cause);
        if (!hiss)
            return cause;
        auto* control = query<CTarnNRHissControl>(hiss, kIidNRHissControl);
        if (!control)
            return "the hiss remover has no control";
        control->SetLevel(*clean.hiss);
        control->SetEnable(1);
        control->Release();
        chain.push_back(hiss);
    }
    if (clean.eq || clean.master) {
        CTarnStream* eq = graph.effect(kClassGraphicEqualizer, "equalizer", cause);
        if (!eq)
            return cause;
        auto* control = query<CTarnGEQControl>(eq, kIidGEQControl);
        if (!control)
            return "the equalizer has no control";
        if (clean.eq)
            control->SetGains(clean.eq->data());
        if (clean.master)
            control->SetMasterGain(*clean.master);
        control->SetEnable(1);
        control->Release();
        chain.push_back(eq);
    }

    CTarnStream* converter = graph.effect(kClassPcmConverter, "format converter", cause);
    if (!converter)
        return cause;
    if (job.conversion.any()) {
        auto* attributes = query<CTarnAttribute>(converter, kIidAttribute);
        if (!attributes)
            return "the format converter takes no settings";
        result = attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &target.record, target.size);
        if (result >= 0 && job.conversion.taps)
            result = attributes->SetAttribute(u"TapSize", kAttributeInt32, &job.conversion.taps, 4);
        attributes->Release();
        if (result < 0)
            return "the format converter refused the output format: " + describeResult(result);
    }
    chain.push_back(converter);

    // Exactly the input's length at the output's rate.
    const bool rateChanges = destination.nSamplesPerSec != source->nSamplesPerSec;
    const int64_t wanted =
        sourceFrames < 0 ? -1
                         : (rateChanges ? static_cast<int64_t>(std::llround(
                                              static_cast<double>(sourceFrames) *
                                              destination.nSamplesPerSec / source->nSamplesPerSec))
                                        : sourceFrames);
    std::atomic<int64_t> written{0};
    auto* trim = graph.own(RelayStream::create([&](RelayStream& relay, CTarnPin* pin, CTarnPacket* packet) {
        activity = nowSeconds();
        int64_t frames = framesOf(packet);
        const int64_t before = written;
        if (wanted >= 0) {
            // The rate converter's last frames may reach past the input's
            // length; the marker that ends the stream always goes on.
            if (before >= wanted && frames > 0) {
                const LengthRecord none{kUnitFrames, 0};
                packet->SetLength(&none);
                frames = 0;
            }
            if (before + frames > wanted) {
                frames = wanted - before;
                const LengthRecord cut{kUnitFrames, frames};
                packet->SetLength(&cut);
            }
            if (advance && wanted > 0)
                advance(static_cast<double>(frames) / static_cast<double>(wanted));
        }
        written = before + frames;
        return relay.forward(pin, packet);
    }));
    if (!trim)
        return "cannot create the tool's relay stream";
    chain.push_back(trim);

    result = advanced->CreateRenderer(output.c_str(), blank.first(), blank.second(), &out);
    if (result < 0)
        return "cannot write '" + job.output + "': " + describeResult(result);
    auto* writer = graph.own(static_cast<CTarnStream*>(out));
    advanced->SetRenderer(writer);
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
    result = graph.close();
    if (result < 0)
        return "cannot finish '" + job.output + "': " + describeResult(result);
    if (wanted >= 0 && written < wanted)
        return "the output came out short: " + std::to_string(written.load()) + " of " +
               std::to_string(wanted) + " frames";
    if (report)
        report->outputFrames = written;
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
    const std::u16string input = pf::fromUtf8(job.input);
    int32_t result = manager->OpenFile(input.c_str(), nullptr);
    if (result < 0)
        return "cannot play it: " + describeResult(result);
    if (job.device) {
        CTarnRendererSettings* settings = nullptr;
        if (manager->GetSettings(&settings) < 0 || !settings)
            return "the audio output takes no device name";
        const std::u16string device = pf::fromUtf8(*job.device);
        result = static_cast<CTarnAudioOutputSettings*>(settings)->SetDeviceName(device.c_str());
        settings->Release();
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
        CTarnStream* effect = nullptr;
        if (graph.advanced()->GetEffect(&effect) < 0 || !effect)
            return "the effect is not in the graph";
        int32_t started = kFail;
        if (*job.effect == kClassHumReducer)
            started = levelAndEnable<CTarnNRHumControl>(effect, kIidNRHumControl, job.level);
        else if (*job.effect == kClassHissReducer)
            started = levelAndEnable<CTarnNRHissControl>(effect, kIidNRHissControl, job.level);
        else
            started = levelAndEnable<CTarnNRCrackleControl>(effect, kIidNRCrackleControl, job.level);
        effect->Release();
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
    auto failure = graph.playToEnd(activity, tick);
    return failure;
}

}  // namespace krs::tool
