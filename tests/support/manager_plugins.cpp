#include "support/manager_plugins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace krs::test {

// Depends on nothing but frame and channel, so a test can compute the expected audio for any
// stretch. The parts add up to at most 9000 + 7000 + 1000 = 17000, which fits 16 bits without
// clipping.
int16_t signalSample(uint32_t frame, uint32_t channel)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double t = static_cast<double>(frame) / kSignalRate;
    // A low tone the equalizer's bottom bands act on and a mid tone, with a
    // different mix per channel, and a small hash so no two packets match.
    const double low = std::sin(kTwoPi * (channel ? 45.0 : 60.0) * t);
    const double mid = std::sin(kTwoPi * (channel ? 1500.0 : 900.0) * t);
    // The products wrap as unsigned numbers. The remainder runs from 0 to 2000, so the noise runs
    // from -1000 to 1000: frame 0 of channel 0 hashes to 0 and gives -1000, while channel 1 hashes
    // to 40503 and gives -517.
    const uint32_t hash = (frame * 2654435761u) ^ (channel * 40503u);
    const double noise = static_cast<double>(static_cast<int32_t>(hash % 2001) - 1000);
    return static_cast<int16_t>(9000.0 * low + 7000.0 * mid + noise);
}

std::vector<uint8_t> signalBytes(uint32_t first, uint32_t count)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * kSignalChannels * 2);
    for (uint32_t f = 0; f < count; ++f)
        for (uint32_t c = 0; c < kSignalChannels; ++c) {
            const int16_t s = signalSample(first + f, c);
            // Samples are interleaved at two bytes each in the machine's byte order. With two
            // channels, frame 3 of channel 1 would start at byte (3 * 2 + 1) * 2 = 14.
            std::memcpy(&bytes[(static_cast<size_t>(f) * kSignalChannels + c) * 2], &s, 2);
        }
    return bytes;
}

// ---- CallLog

void CallLog::add(std::string call)
{
    {
        // Both lists grow under one lock, so entry i of the threads belongs to entry i of the
        // calls.
        std::lock_guard hold(m_lock);
        m_calls.push_back(std::move(call));
        m_threads.push_back(std::this_thread::get_id());
    }
    m_changed.notify_all();
}

std::vector<std::string> CallLog::calls() const
{
    std::lock_guard hold(m_lock);
    return m_calls;
}

bool CallLog::contains(const std::string& call) const { return count(call) > 0; }

// Compares whole entries: "SetState 1" is not counted when "SetState" is asked for.
int CallLog::count(const std::string& call) const
{
    std::lock_guard hold(m_lock);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

bool CallLog::waitFor(const std::string& call) const
{
    // The condition is tested before sleeping, so a call noted earlier returns true at once. After
    // two seconds without it the answer is false.
    std::unique_lock hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(2), [&] {
        return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
    });
}

std::vector<std::thread::id> CallLog::threads() const
{
    std::lock_guard hold(m_lock);
    return m_threads;
}

// ---- SignalReader

class SignalReader::Attributes final : public Facet<CTarnAttribute, SignalReader> {
public:
    using Facet::Facet;
    int32_t SetAttribute(const char16_t*, uint32_t, const void*, uint32_t) noexcept override { return kFail; }
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* size) noexcept override
    {
        if (!size)
            return kFail;
        const std::u16string_view key(name ? name : u"");
        if (key == u"FileName")
            return fileName(type, data, size);
        int32_t value = 0;
        if (key == u"TypeVBR")
            value = 7;
        else if (key == u"Samplerate")
            value = kSignalRate;
        else if (key == u"Channels")
            value = kSignalChannels;
        else
            return kFail;
        if (type != kAttributeInt32 || *size < 4 || !data)
            return kFail;
        std::memcpy(data, &value, 4);
        return kOk;
    }

private:
    // Size first, then at most the bytes asked for, zero-filled when the
    // name is shorter.
    int32_t fileName(uint32_t type, void* data, uint32_t* size)
    {
        // There is no name before OpenName has run; afterwards the latest one counts.
        if (type != kAttributeText || m_owner.m_opened.empty())
            return kFail;
        const std::u16string& text = m_owner.m_opened.back();
        const size_t bytes = text.size() * sizeof(char16_t);
        // The size includes the terminator: "a.ksig" has 6 characters, so 12 bytes of text are
        // reported as 14.
        if (*size == 0) {
            *size = static_cast<uint32_t>(bytes + sizeof(char16_t));
            return kOk;
        }
        if (!data)
            return kFail;
        // Zeroing the whole buffer first supplies the terminator. With 14 bytes for "a.ksig" the
        // last two stay zero; with 8 bytes the first four characters fill the buffer and no
        // terminator fits.
        std::memset(data, 0, *size);
        std::memcpy(data, text.data(), std::min<size_t>(*size, bytes));
        return kOk;
    }
};

class SignalReader::Install final : public Facet<CTarnInstallReaderOpenCallback, SignalReader> {
public:
    using Facet::Facet;
    int32_t InstallReaderOpenCallback(CTarnReaderOpenCallback* callback, uint32_t) noexcept override
    {
        m_owner.m_callback = callback;
        m_owner.m_log.add("InstallCallback");
        return kOk;
    }
    int32_t RemoveReaderOpenCallback(CTarnReaderOpenCallback*) noexcept override
    {
        m_owner.m_log.add("RemoveCallback");
        return kOk;
    }
};

// The control of a reader that renders by itself: it drives its own state.
class SignalReader::Control final : public Facet<CTarnRendererControl, SignalReader> {
public:
    using Facet::Facet;
    int32_t Play() noexcept override { return call("Play", 1); }
    int32_t Stop() noexcept override { return call("Stop", 0); }
    int32_t Pause() noexcept override { return call("Pause", 2); }
    int32_t Close() noexcept override
    {
        call("Close", 0);
        m_closed = true;
        return kOk;
    }
    int32_t Abort() noexcept override { return call("Abort", 0); }
    uint32_t GetState() noexcept override { return m_closed ? kRendererStateClosed : m_owner.GetState(nullptr); }
    int32_t SetPosition(LengthRecord*) noexcept override { return kOk; }
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        position->value = 0;
        return kOk;
    }

private:
    int32_t call(const char* name, uint32_t state)
    {
        // The name is logged ahead of the state change, so Play leaves "Play" followed by
        // "SetState 1" in the log.
        m_owner.m_log.add(name);
        return m_owner.SetState(nullptr, state);
    }
    std::atomic<bool> m_closed{false};
};

SignalReader::SignalReader(Id8 classId, ReaderSpec spec)
    : GraphNode<CTarnStreamReader>(classId, 0, 1),
      m_spec(spec),
      m_attributes(std::make_unique<Attributes>(*this)),
      m_install(std::make_unique<Install>(*this)),
      m_control(std::make_unique<Control>(*this))
{
    m_format.wFormatTag = kWaveFormatPcm;
    m_format.nChannels = kSignalChannels;
    m_format.nSamplesPerSec = kSignalRate;
    // Two bytes per sample: two channels at 44100 frames a second would give a block of 4 bytes
    // and 176400 bytes a second.
    m_format.nBlockAlign = kSignalChannels * 2;
    m_format.nAvgBytesPerSec = kSignalRate * m_format.nBlockAlign;
    m_format.wBitsPerSample = 16;
    // The media type points at the m_format member, so the format is filled in first and the
    // reader must stay at its address while others use the type.
    m_type = MediaType{1, 1, 1, spec.attributes, sizeof m_format, &m_format};
    base()->SetOfferedMediaType(&m_type);
}

// The thread works on this object's members and must have ended before they are destroyed.
SignalReader::~SignalReader() { stopThread(); }

void* SignalReader::findInterface(Id8 id)
{
    if (id == kIidReader)
        return static_cast<CTarnStreamReader*>(this);
    if (id == kIidAttribute)
        return static_cast<CTarnAttribute*>(m_attributes.get());
    if (id == kIidInstallReaderOpenCallback)
        return static_cast<CTarnInstallReaderOpenCallback*>(m_install.get());
    // The rendering interfaces are answered only when the spec asks for them; otherwise the query
    // falls through to the base node.
    if (m_spec.selfRendering && id == kIidRenderer)
        return static_cast<CTarnStream*>(this);  // a renderer adds nothing to the stream
    if (m_spec.selfRendering && id == kIidRendererControl)
        return static_cast<CTarnRendererControl*>(m_control.get());
    return GraphNode::findInterface(id);
}

int32_t SignalReader::OpenName(const char16_t* name) noexcept
{
    m_opened.push_back(name ? name : u"");
    return m_spec.openResult;
}

const MediaType* SignalReader::GetMediaType(CTarnPin*) noexcept { return &m_type; }

int32_t SignalReader::GetDuration(CTarnPin*, LengthRecord* duration) noexcept
{
    LengthRecord frames{kUnitFrames, m_spec.frames};
    if (duration->unit == kUnitMilliseconds)
        duration->value = frames.value * 1000 / kSignalRate;
    else if (duration->unit == kUnitFrames)
        duration->value = frames.value;
    else
        return kFail;
    return kOk;
}

int32_t SignalReader::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    m_log.add("SetState " + std::to_string(state));
    const int32_t result = GraphNode::SetState(pin, state);
    if (state == 0) {
        stopThread();
        return result;
    }
    std::lock_guard hold(m_lock);
    m_paused = state == 2;
    if (state == 1 && m_spec.startsThread && !m_thread.joinable()) {
        m_stopping = false;
        m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
    return result;
}

void SignalReader::stopThread()
{
    std::thread thread;
    {
        std::lock_guard hold(m_lock);
        m_stopping = true;
        m_wake.notify_all();
        // Moving the thread out under the lock lets the join happen without it, and a second
        // caller finds nothing left to join.
        thread = std::move(m_thread);
    }
    // A stop can arrive on the reader's own thread, from inside a delivery. A thread cannot join
    // itself, so in that case it is detached and leaves its loop at the next check.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach();
}

bool SignalReader::deliverNext(CTarnPacket2* packet)
{
    if (m_next >= m_spec.frames)
        return false;
    // The last packet may be shorter: 1000 frames at 400 a packet go out as 400, 400 and 200. The
    // caller must have allocated the packet for framesPerPacket frames.
    const uint32_t count = std::min(m_spec.framesPerPacket, m_spec.frames - m_next);
    const std::vector<uint8_t> bytes = signalBytes(m_next, count);
    std::memcpy(packet->GetBuffer(), bytes.data(), bytes.size());
    const LengthRecord length{kUnitFrames, count};
    packet->SetLength(&length);
    // The stamp is the packet's first frame, so it is taken before m_next advances: 0, 400 and 800
    // in the same example.
    const LengthRecord stamp{kUnitFrames, m_next};
    packet->SetTimeStamp(&stamp);
    m_next += count;
    outputPin()->Deliver(this, packet);
    // Counted after Deliver returns, so the number covers packets the chain has finished with.
    ++m_packets;
    return true;
}

int32_t SignalReader::deliverAll()
{
    void* out = nullptr;
    const Id8 id("TNPACA  ");
    if (failed(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out)))
        return kFail;
    auto* packet = static_cast<CTarnPacket2*>(out);
    const LengthRecord capacity{kUnitFrames, m_spec.framesPerPacket};
    packet->Allocate(&m_type, &capacity);
    // Starting from frame 0 makes each call send the whole signal. One packet is refilled for
    // every delivery, so a receiver that wants the bytes must copy them in Deliver.
    m_next = 0;
    while (deliverNext(packet)) {
    }
    packet->Release();
    return kOk;
}

void SignalReader::run()
{
    void* out = nullptr;
    const Id8 id("TNPACA  ");
    KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out);
    auto* packet = static_cast<CTarnPacket2*>(out);
    const LengthRecord capacity{kUnitFrames, m_spec.framesPerPacket};
    packet->Allocate(&m_type, &capacity);
    for (;;) {
        {
            std::unique_lock hold(m_lock);
            // Stop and pause are looked at between packets, so a packet under way is finished
            // first. The stop flag is part of the condition because a paused thread must also be
            // able to end.
            m_wake.wait(hold, [&] { return m_stopping || !m_paused; });
            if (m_stopping)
                break;
        }
        // The lock is free by now, so a receiver may call back into SetState during the delivery.
        // finish is reached only when the signal has run out, not after a stop.
        if (!deliverNext(packet)) {
            finish();
            break;
        }
    }
    packet->Release();
}

void SignalReader::finish()
{
    // An end status of 0 makes the reader end silently, with nothing posted.
    if (m_spec.endStatus == 0)
        return;
    {
        std::lock_guard hold(m_lock);
        // Taken before the post, so a delay measured from it includes the posting itself.
        m_postedAt = std::chrono::steady_clock::now();
    }
    // Streams learn their worker from their manager, as a plug-in does.
    CTarnBase* manager = this->manager();
    void* out = nullptr;
    const Id8 workerId("T WORK  ");
    // Without a manager or a worker the result records kNoInterface, and "Posted" is not logged.
    if (!manager || failed(manager->QueryInterface(workerId.first(), workerId.second(), &out))) {
        m_postResult = kNoInterface;
        return;
    }
    auto* worker = static_cast<CTarnWorker*>(out);
    // An exception that left the thread's function would end the whole process, so its code is
    // kept as the result instead.
    try {
        m_postResult = worker->PostCommand(kWorkerResult, static_cast<uint32_t>(m_spec.endStatus), 0);
    } catch (const CTarnException& e) {
        m_postResult = e.code;
    }
    worker->Release();
    // Logged last: a test that has waited for "Posted" finds the post result already stored.
    m_log.add("Posted");
}

std::chrono::steady_clock::time_point SignalReader::postedAt() const
{
    std::lock_guard hold(const_cast<std::mutex&>(m_lock));
    return m_postedAt;
}

// ---- RecordingRenderer

class RecordingRenderer::Control final : public Facet<CTarnRendererControl, RecordingRenderer> {
public:
    using Facet::Facet;
    int32_t Play() noexcept override
    {
        m_owner.m_log.add("Play");
        if (m_owner.m_spec.onPlay)
            m_owner.m_spec.onPlay();
        if (failed(m_owner.m_spec.playResult))
            return m_owner.m_spec.playResult;
        // The start walks up the chain to the reader; on the way each
        // effecter captures the format, as the renderer does here.
        WAVEFORMATEX format{};
        // A PCM format may come without its extension size: read no more
        // than the record says it holds.
        if (const MediaType* type = m_owner.inputPin()->GetMediaType(&m_owner); type && type->format)
            std::memcpy(&format, type->format, std::min<size_t>(type->formatSize, sizeof format));
        {
            std::lock_guard hold(m_owner.m_lock);
            m_owner.m_startFormat = format;
        }
        m_owner.m_state = 1;
        return m_owner.inputPin()->SetState(&m_owner, 1);
    }
    int32_t Stop() noexcept override { return change("Stop", 0); }
    int32_t Pause() noexcept override { return change("Pause", 2); }
    int32_t Close() noexcept override
    {
        change("Close", 0);
        m_owner.m_state = kRendererStateClosed;
        return kOk;
    }
    int32_t Abort() noexcept override { return change("Abort", 0); }
    uint32_t GetState() noexcept override
    {
        return m_owner.m_spec.reportState >= 0 ? static_cast<uint32_t>(m_owner.m_spec.reportState)
                                                          : m_owner.m_state.load();
    }
    int32_t SetPosition(LengthRecord* position) noexcept override
    {
        m_owner.m_log.add("SetPosition");
        std::lock_guard hold(m_owner.m_lock);
        const int64_t value = position->value;  // packed: read by value
        m_owner.m_positions.push_back(value);
        return kOk;
    }
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        std::lock_guard hold(m_owner.m_lock);
        position->value = m_owner.m_positions.empty() ? 0 : m_owner.m_positions.back();
        return kOk;
    }

private:
    int32_t change(const char* name, uint32_t state)
    {
        m_owner.m_log.add(name);
        m_owner.m_state = state;
        return m_owner.inputPin()->SetState(&m_owner, state);
    }
};

class RecordingRenderer::OutputProbe final : public Facet<CTarnOutputProbe, RecordingRenderer> {
public:
    using Facet::Facet;
    int32_t Probe(uint32_t value) noexcept override
    {
        m_owner.m_log.add("Probe " + std::to_string(value));
        return m_owner.m_spec.probeResult;
    }
    int32_t Probe2(uint32_t a, uint32_t b) noexcept override
    {
        m_owner.m_log.add("Probe2 " + std::to_string(a) + " " + std::to_string(b));
        return m_owner.m_spec.probeResult;
    }
};

class RecordingRenderer::Volume final : public Facet<CTarnVolumeControl, RecordingRenderer> {
public:
    using Facet::Facet;
    int32_t SetVolume(uint32_t volume) noexcept override
    {
        m_owner.m_volume = volume;
        return 3;  // a positive answer the manager must pass on as it is
    }
    uint32_t GetVolume() noexcept override { return m_owner.m_volume.load(); }
};

// Adds no behaviour of its own; it exists so that a query for the settings interface gets an
// answer.
class RecordingRenderer::Settings final : public Facet<CTarnRendererSettings, RecordingRenderer> {
public:
    using Facet::Facet;
};

RecordingRenderer::RecordingRenderer(Id8 classId, RendererSpec spec)
    : GraphNode<CTarnStreamWriter>(classId, 1, 0),
      m_spec(std::move(spec)),
      m_control(std::make_unique<Control>(*this)),
      m_probe(std::make_unique<OutputProbe>(*this)),
      m_volumeFacet(std::make_unique<Volume>(*this)),
      m_settings(std::make_unique<Settings>(*this))
{
}

RecordingRenderer::~RecordingRenderer()
{
    m_log.add("Destroyed");
    // The flag lies outside the object, so it can be read once the renderer is gone; it must
    // outlive the renderer.
    if (m_destroyedFlag)
        m_destroyedFlag->store(true);
}

void* RecordingRenderer::findInterface(Id8 id)
{
    if (id == kIidRenderer)
        return static_cast<CTarnStream*>(this);
    // The facets are built in every case, and the spec decides which of them a query reveals.
    // Probe, volume and settings appear or stay hidden together.
    if (m_spec.answersWriter && id == kIidWriter)
        return static_cast<CTarnStreamWriter*>(this);
    if (id == kIidRendererControl)
        return static_cast<CTarnRendererControl*>(m_control.get());
    if (m_spec.answersExtras && id == kIidOutputProbe)
        return static_cast<CTarnOutputProbe*>(m_probe.get());
    if (m_spec.answersExtras && id == kIidVolumeControl)
        return static_cast<CTarnVolumeControl*>(m_volumeFacet.get());
    if (m_spec.answersExtras && id == kIidRendererSettings)
        return static_cast<CTarnRendererSettings*>(m_settings.get());
    return GraphNode::findInterface(id);
}

int32_t RecordingRenderer::OpenName(const char16_t* name) noexcept
{
    m_opened.push_back(name ? name : u"");
    return kOk;
}

int32_t RecordingRenderer::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    LengthRecord bytes{kUnitBytes, 0};
    packet->GetLength(&bytes);
    const auto* data = static_cast<const uint8_t*>(packet->GetBuffer());
    std::lock_guard hold(m_lock);
    if (data && bytes.value > 0)
        m_audio.insert(m_audio.end(), data, data + bytes.value);
    ++m_packets;
    return kOk;
}

std::vector<uint8_t> RecordingRenderer::audio() const
{
    std::lock_guard hold(m_lock);
    return m_audio;
}

int RecordingRenderer::packets() const
{
    std::lock_guard hold(m_lock);
    return m_packets;
}

WAVEFORMATEX RecordingRenderer::startFormat() const
{
    std::lock_guard hold(m_lock);
    return m_startFormat;
}

std::vector<int64_t> RecordingRenderer::positionsSet() const
{
    std::lock_guard hold(m_lock);
    return m_positions;
}

// ---- PassEffect

PassEffect::PassEffect(Id8 classId, int32_t dmoResult)
    : GraphNode<CTarnDmoWrapper>(classId, 1, 1), m_dmoResult(dmoResult)
{
}

int32_t PassEffect::SetDmoClass(const KrsGuid* dmoClass, const KrsGuid* category) noexcept
{
    m_dmoClasses.push_back(dmoClass ? *dmoClass : KrsGuid{});
    const KrsGuid none{};
    m_categoryNull = category && std::memcmp(category, &none, sizeof none) == 0;
    return m_dmoResult;
}

int32_t PassEffect::Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept
{
    ++m_packets;
    return GraphNode::Deliver(pin, packet);
}

// ---- ManagerPlugins

template <class T>
T* ManagerPlugins::kept(T* object, std::vector<T*>& list)
{
    std::lock_guard hold(m_lock);
    // The extra reference keeps the object readable after the manager has let go of it. Objects
    // made while keep is false do not appear in the lists.
    if (keep) {
        object->AddRef();
        list.push_back(object);
    }
    return object;
}

ManagerPlugins::ManagerPlugins()
{
    const auto addReader = [this](Id8 id, const char16_t* extensions, auto adjust) {
        TestClasses::add(id, kCategoryReader, extensions, [this, id, adjust] {
            // The settings are copied at creation, so a test can change them between two objects.
            // The adjustment comes afterwards, so the trait of the class holds whatever the test
            // has set.
            ReaderSpec spec = reader;
            adjust(spec);
            return static_cast<CTarnBase*>(
                static_cast<CTarnStreamReader*>(kept(new SignalReader(id, spec), m_readers)));
        });
    };
    addReader(kSignalReaderClass, u"ksig", [](ReaderSpec&) {});
    addReader(kOnlyDefaultReaderClass, u"kprot",
              [](ReaderSpec& s) { s.attributes |= kMediaOnlyDefaultOutput; });
    addReader(kSelfRenderingClass, u"kself", [](ReaderSpec& s) { s.selfRendering = true; });

    const auto addRenderer = [this](Id8 id, Id8 category, const char16_t* extensions,
                                    bool writer) {
        TestClasses::add(id, category, extensions, [this, id, writer] {
            RendererSpec spec = renderer;
            // The writer class answers the writer interface in any case; the other renderers do so
            // only when the settings say it.
            spec.answersWriter = spec.answersWriter || writer;
            return static_cast<CTarnBase*>(
                static_cast<CTarnStreamWriter*>(kept(new RecordingRenderer(id, spec), m_renderers)));
        });
    };
    addRenderer(kClassDefaultOutput, kCategoryRenderer, nullptr, false);
    addRenderer(kClassBufferOutput, kCategoryRenderer, nullptr, false);
    addRenderer(kWriterClass, kCategoryWriter, u"kwr", true);

    // Both identifiers lead to the same effect, and dmoResult is read when the effect is created.
    for (Id8 id : {kClassDmoWrapper, kEffectClass})
        TestClasses::add(id, kCategoryEffect, nullptr, [this, id] {
            return static_cast<CTarnBase*>(
                static_cast<CTarnDmoWrapper*>(kept(new PassEffect(id, dmoResult), m_effects)));
        });
}

ManagerPlugins::~ManagerPlugins()
{
    // Gives back the references taken by kept. In ManagerTest this runs after the manager's
    // release and before the library shuts down, as the session is declared ahead of the plug-ins.
    std::lock_guard hold(m_lock);
    for (auto* o : m_readers)
        o->Release();
    for (auto* o : m_renderers)
        o->Release();
    for (auto* o : m_effects)
        o->Release();
    // The factories hold this object's address, so they must be removed before it goes.
    TestClasses::clear();
}

std::vector<SignalReader*> ManagerPlugins::readers() const
{
    // The list is a copy, but its pointers carry no reference of their own: they are good only as
    // long as this object lives.
    std::lock_guard hold(m_lock);
    return m_readers;
}
std::vector<RecordingRenderer*> ManagerPlugins::renderers() const
{
    std::lock_guard hold(m_lock);
    return m_renderers;
}
std::vector<PassEffect*> ManagerPlugins::effects() const
{
    std::lock_guard hold(m_lock);
    return m_effects;
}

}  // namespace krs::test
