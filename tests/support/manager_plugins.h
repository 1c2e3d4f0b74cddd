#pragma once

#include <krs/krs.h>
#include <krs/stream_forward.h>
#include <krs/manager.h>
#include <krs/worker.h>

#include "support/test_objects.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krs::test {

// Plug-in classes for driving the stream manager: readers that deliver a
// known signal on a thread of their own, renderers and writers that record
// what they are asked and keep the audio they receive, a buffer output, a
// self-rendering reader, an effect and a DMO wrapper. Each stream embeds a
// real base stream, so the graph is connected and negotiated by the library
// itself.

// The signal: 16-bit stereo at 44,100 frames per second, a sum of two
// sines per channel with a little deterministic noise, loud enough that an
// equalizer's boost or cut shows in every packet.
inline constexpr uint32_t kSignalRate = 44100;
inline constexpr uint16_t kSignalChannels = 2;
int16_t signalSample(uint32_t frame, uint32_t channel);
// The bytes of frames [first, first + count) of the signal.
std::vector<uint8_t> signalBytes(uint32_t first, uint32_t count);

// A stream with an embedded "TNBSTM  " base stream that gets every stream
// operation the class does not handle itself. Extra interfaces of a class
// are answered through findInterface.
template <class Primary>
class GraphNode : public CountedObject<CTarnStreamForwarder<Primary>> {
public:
    GraphNode(Id8 classId, int inputs, int outputs)
        : CountedObject<CTarnStreamForwarder<Primary>>(classId, {kIidStream})
    {
        void* out = nullptr;
        const Id8 id("TNBSTM  ");
        KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out);
        m_base = static_cast<CTarnBaseStream2*>(out);
        m_base->SetOwner(this);
        this->forwardTo(m_base);
        for (int i = 0; i < inputs; ++i)
            m_base->AddPin(kPinInput);
        for (int i = 0; i < outputs; ++i)
            m_base->AddPin(kPinOutput);
    }
    ~GraphNode() override
    {
        if (m_base)
            m_base->Release();
    }

    CTarnBaseStream2* base() { return m_base; }
    // The stream's own pins, borrowed.
    CTarnPin* inputPin() { return borrowed(m_base->GetInputPin(0)); }
    CTarnPin* outputPin() { return borrowed(m_base->GetOutputPin(0)); }
    CTarnBase* manager() { return m_manager.load(); }

    void SetManager(CTarnBase* manager) noexcept override
    {
        m_manager.store(manager);
        m_base->SetManager(manager);
    }

private:
    static CTarnPin* borrowed(CTarnPin* pin)
    {
        if (pin)
            pin->Release();  // the base stream keeps its own reference
        return pin;
    }

    CTarnBaseStream2* m_base = nullptr;
    std::atomic<CTarnBase*> m_manager{nullptr};
};

// A secondary interface of a test object: the base operations act on the
// owner, as they do for the library's own objects.
template <class Interface, class Owner>
class Facet : public Implements<Interface> {
public:
    explicit Facet(Owner& owner) : m_owner(owner) {}
    uint32_t AddRef() noexcept override { return m_owner.AddRef(); }
    uint32_t Release() noexcept override { return m_owner.Release(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        return m_owner.QueryInterface(first, second, out);
    }
    uint64_t GetClassId() noexcept override { return m_owner.GetClassId(); }

protected:
    Owner& m_owner;
};

// Calls made on a test object, in order, each with whether it ran on the
// thread that was named the host's.
class CallLog {
public:
    void add(std::string call);
    std::vector<std::string> calls() const;
    bool contains(const std::string& call) const;
    int count(const std::string& call) const;
    // Waits up to two seconds for the call to appear.
    bool waitFor(const std::string& call) const;
    // The threads the calls ran on, in order.
    std::vector<std::thread::id> threads() const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
};

// How a signal reader behaves.
struct ReaderSpec {
    uint32_t frames = 8192;           // total length of the source
    uint32_t framesPerPacket = 1000;  // the last packet may be shorter
    uint32_t attributes = 0;          // of its media type (kMediaOnlyDefaultOutput)
    int32_t openResult = kOk;
    // Posted to the manager's worker as message 11 after the last packet; 0
    // posts nothing.
    int32_t endStatus = kPlaybackFinished;
    bool selfRendering = false;       // answers "TNREND  " and "TNCTRL  " itself
    bool startsThread = true;         // false: only deliverAll delivers
};

// "TNREAD  ": delivers the signal from a thread it starts when its stream
// state becomes 1 (from 0 or 2); 2 pauses it, 0 stops it and waits for it.
// Its attributes: "TypeVBR" 7, "Samplerate" and "Channels" of the signal,
// and "FileName", the name it was last opened with.
class SignalReader final : public GraphNode<CTarnStreamReader> {
public:
    SignalReader(Id8 classId, ReaderSpec spec);
    ~SignalReader() override;

    // Delivers the whole signal on the calling thread, as the thread would.
    int32_t deliverAll();

    const ReaderSpec& spec() const { return m_spec; }
    CallLog& log() { return m_log; }
    int packetsDelivered() const { return m_packets.load(); }
    // When the end status was posted (steady clock), and the result of posting.
    std::chrono::steady_clock::time_point postedAt() const;
    int32_t postResult() const { return m_postResult.load(); }
    CTarnReaderOpenCallback* installedCallback() const { return m_callback; }
    const std::vector<std::u16string>& opened() const { return m_opened; }

    int32_t OpenName(const char16_t* name) noexcept override;
    const MediaType* GetMediaType(CTarnPin* pin) noexcept override;
    int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept override;
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override;

private:
    class Attributes;
    class Install;
    class Control;

    void* findInterface(Id8 id) override;
    void run();
    // Delivers one packet of frames from m_next; false at the end.
    bool deliverNext(CTarnPacket2* packet);
    void finish();
    void stopThread();

    ReaderSpec m_spec;
    WAVEFORMATEX m_format{};
    MediaType m_type{};
    CallLog m_log;
    std::vector<std::u16string> m_opened;
    CTarnReaderOpenCallback* m_callback = nullptr;
    std::unique_ptr<Attributes> m_attributes;
    std::unique_ptr<Install> m_install;
    std::unique_ptr<Control> m_control;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_paused = false;
    bool m_stopping = false;
    uint32_t m_next = 0;  // first frame of the next packet
    std::atomic<int> m_packets{0};
    std::atomic<int32_t> m_postResult{0};
    std::chrono::steady_clock::time_point m_postedAt{};
};

// How a recording renderer behaves.
struct RendererSpec {
    int32_t playResult = kOk;
    // What GetState reports instead of the renderer's own state, when set.
    int32_t reportState = -1;
    int32_t probeResult = kOk;
    bool answersWriter = false;      // "TNWRTE  " with OpenName
    bool answersExtras = true;       // "T GOBF  ", "T VCTL  ", "TNSTNG  "
    std::function<void()> onPlay;    // runs inside Play, on the worker thread
};

// "TNREND  " at the end of the graph: "TNCTRL  " starts and stops the chain
// through its input pin and records every call; it keeps the bytes of every
// packet it receives and the format the chain reported when it started.
class RecordingRenderer final : public GraphNode<CTarnStreamWriter> {
public:
    RecordingRenderer(Id8 classId, RendererSpec spec);
    ~RecordingRenderer() override;

    CallLog& log() { return m_log; }
    std::vector<uint8_t> audio() const;
    int packets() const;
    WAVEFORMATEX startFormat() const;
    uint32_t volume() const { return m_volume.load(); }
    std::vector<int64_t> positionsSet() const;
    const std::vector<std::u16string>& opened() const { return m_opened; }
    void reportDestructionTo(std::atomic<bool>* flag) { m_destroyedFlag = flag; }

    int32_t OpenName(const char16_t* name) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

private:
    class Control;
    class OutputProbe;
    class Volume;
    class Settings;

    void* findInterface(Id8 id) override;

    RendererSpec m_spec;
    CallLog m_log;
    std::unique_ptr<Control> m_control;
    std::unique_ptr<OutputProbe> m_probe;
    std::unique_ptr<Volume> m_volumeFacet;
    std::unique_ptr<Settings> m_settings;
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_audio;
    int m_packets = 0;
    WAVEFORMATEX m_startFormat{};
    std::vector<int64_t> m_positions;
    std::atomic<uint32_t> m_state{0};
    std::atomic<uint32_t> m_volume{0};
    std::vector<std::u16string> m_opened;
    std::atomic<bool>* m_destroyedFlag = nullptr;
};

// "TNDMOWRP" or any effect class: passes packets through and counts them;
// slot 29 records the DMO class it is given.
class PassEffect final : public GraphNode<CTarnDmoWrapper> {
public:
    PassEffect(Id8 classId, int32_t dmoResult);

    int32_t SetDmoClass(const KrsGuid* dmoClass, const KrsGuid* category) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

    const std::vector<KrsGuid>& dmoClasses() const { return m_dmoClasses; }
    bool categoryWasNull() const { return m_categoryNull; }
    int packets() const { return m_packets.load(); }

private:
    int32_t m_dmoResult;
    std::vector<KrsGuid> m_dmoClasses;
    bool m_categoryNull = false;
    std::atomic<int> m_packets{0};
};

// Class identifiers of the plug-ins, and their extensions.
inline constexpr Id8 kSignalReaderClass = Id8("TSIGREAD");   // "ksig"
inline constexpr Id8 kOnlyDefaultReaderClass = Id8("TSIGPROT");  // "kprot", bit 0x10
inline constexpr Id8 kSelfRenderingClass = Id8("TSIGSELF");  // "kself"
inline constexpr Id8 kWriterClass = Id8("TWRITER ");         // "kwr"
inline constexpr Id8 kEffectClass = Id8("TFXPASS ");

// Registers the plug-in classes with the running library and keeps every
// object their factories make (one reference each) until it is destroyed,
// so a test can look at them after the manager let them go. Specs apply to
// objects made after they are set.
class ManagerPlugins {
public:
    ManagerPlugins();
    ~ManagerPlugins();
    ManagerPlugins(const ManagerPlugins&) = delete;
    ManagerPlugins& operator=(const ManagerPlugins&) = delete;

    ReaderSpec reader;
    RendererSpec renderer;
    int32_t dmoResult = kOk;
    // Objects are kept only while this is true.
    bool keep = true;

    std::vector<SignalReader*> readers() const;
    std::vector<RecordingRenderer*> renderers() const;
    std::vector<PassEffect*> effects() const;

private:
    template <class T>
    T* kept(T* object, std::vector<T*>& list);

    mutable std::mutex m_lock;
    std::vector<SignalReader*> m_readers;
    std::vector<RecordingRenderer*> m_renderers;
    std::vector<PassEffect*> m_effects;
};

}  // namespace krs::test
