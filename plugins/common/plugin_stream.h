#pragma once

// What the plug-in modules of this project share: the system object they
// were started with, class registration, and a stream skeleton over the
// library's base stream. References to library objects are the SDK's
// krs::Ref (krs/ref.h).

#include <krs/guard.h>
#include <krs/krs.h>
#include <krs/stream_forward.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace krs::plugins {

// The system object the module was started with; set by its entry point.
CTarnSystem* moduleSystem();
void setModuleSystem(CTarnSystem* system);

// Registers one class of this module.
int32_t registerClass(CTarnSystem* system, platform::ModuleHandle module, Id8 classId,
                      Id8 category, uint32_t merit, const char16_t* displayName,
                      const char16_t* extensions, ClassFactory factory);

// Requests that this project's readers send downstream (RelayRequest, in
// its first word) as a seek reaches them. The first comes before they wait
// for the packet they may be delivering: a renderer that holds back
// deliveries during its own seek lets them go now (they are of the old
// position), so that the reader can finish its delivery and move. The
// second comes once the reader has moved and before it delivers again:
// whatever arrives from then on is of the new position.
inline constexpr uint32_t kRequestSourceSeeking = 0x4B53534B;
inline constexpr uint32_t kRequestSourceMoved = 0x4B53534D;

// Unit conversion of a length record with a PCM format: frames to the
// record's unit and back. Both are false for a unit that the format cannot
// express (or a format without a rate or frame size).
bool framesToRecord(const WAVEFORMATEX& format, int64_t frames, LengthRecord* record);
bool recordToFrames(const WAVEFORMATEX& format, const LengthRecord& record, int64_t* frames);

// The formats that these plug-ins read, write and play: integer PCM of 8,
// 16, 24 or 32 bits, IEEE float of 32 or 64 bits, either plain or in the
// extensible record, with a frame size that matches.
bool isLinearPcm(const WAVEFORMATEX* format, uint32_t formatSize);
// The container size of a sample and whether it is float.
struct SampleLayout {
    uint16_t bits;
    bool isFloat;
};
SampleLayout sampleLayoutOf(const WAVEFORMATEX& format);
// A type's format as these plug-ins keep it: the record's bytes (no more
// than the extensible record holds), without the extra size of a plain
// record, when it is linear PCM. False, and *format unchanged, otherwise.
bool linearPcmOf(const MediaType* type, WAVEFORMATEXTENSIBLE* format);

// Copies a name into a caller's buffer of `count` characters: at most
// count - 1 of them and a terminator, nothing with count 0. Returns the
// name's whole length.
uint32_t copyName(const std::u16string& name, char16_t* buffer, uint32_t count);

// Creates the file a writer writes, through the library's raw file object,
// with others kept from writing it. The code of the failure otherwise.
int32_t createOutputFile(const char16_t* name, Ref<CTarnFile>* file);

// The INFO list of the RIFF form `form` in an open RIFF file, wherever it
// lies in the form, as an unmodified editable list; none when the form or
// the list is not there. A read that fails throws.
Ref<CTarnListInfo> readInfoList(CTarnRiffFile* riff, uint32_t form);

// A stream of this project's plug-ins: the owner of an embedded base stream
// ("TNBSTM2 ") that hands the base every stream operation it does not make
// its own. `Interface` is the stream interface the class presents first
// (reader, writer, renderer).
template <class Interface>
class PluginStream : public CTarnStreamForwarder<Interface> {
public:
    uint32_t AddRef() noexcept override { return static_cast<uint32_t>(++m_refs); }
    uint32_t Release() noexcept override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return static_cast<uint32_t>(left);
    }
    uint64_t GetClassId() noexcept override { return m_classId.value(); }

    void SetManager(CTarnBase* manager) noexcept override
    {
        {
            std::lock_guard lock(m_managerLock);
            m_manager = manager;
        }
        m_base->SetManager(manager);
    }
    // Also reached while the base stream itself goes away, so it must not
    // touch it.
    void OnPinDisconnected(CTarnPin*) noexcept override {}

    // False when the library could not give the base stream or a pin.
    bool valid() const { return m_valid; }

protected:
    PluginStream(Id8 classId, int inputs, int outputs) : m_classId(classId)
    {
        m_base = create<CTarnBaseStream2>(moduleSystem(), kIidBaseStream2, kIidBaseStream2);
        if (!m_base)
            return;
        this->forwardTo(m_base.get());
        m_base->SetOwner(this);
        bool ok = true;
        for (int i = 0; i < inputs; ++i)
            ok = ok && m_base->AddPin(kPinInput) == i;
        for (int i = 0; i < outputs; ++i)
            ok = ok && m_base->AddPin(kPinOutput) == i;
        m_valid = ok;
    }
    // The base stream's destruction disconnects every pin.
    ~PluginStream() override = default;

    // This stream as its pins know their owner: callers of pin operations
    // name themselves by it.
    CTarnBase* self() { return static_cast<CTarnStream*>(static_cast<Interface*>(this)); }

    // Pins stay with the base stream: borrowed.
    CTarnPin* inputPin()
    {
        CTarnPin* pin = m_base->GetInputPin(0);
        if (pin)
            pin->Release();
        return pin;
    }
    CTarnPin* outputPin()
    {
        CTarnPin* pin = m_base->GetOutputPin(0);
        if (pin)
            pin->Release();
        return pin;
    }

    // The format that will really arrive, asked upstream as the stream
    // starts: a stage before this one may settle its output only then (a
    // converter given a destination lets the source's types through the
    // negotiation and reports its own through its pin). Null when nothing
    // answers. Callers ask it before taking their own lock, as the question
    // walks through the other streams of the chain.
    const MediaType* upstreamMediaType()
    {
        CTarnPin* pin = inputPin();
        return pin ? pin->GetMediaType(self()) : nullptr;
    }

    // Reports a status to the worker of the manager this stream belongs to
    // (kPlaybackFinished, or a failure), as the manager's streams do. Safe
    // from the stream's own threads while the host changes the manager.
    void postToManagerWorker(int32_t status)
    {
        Ref<CTarnWorker> worker;
        {
            std::lock_guard lock(m_managerLock);
            if (!m_manager)
                return;
            worker = query<CTarnWorker>(m_manager, kClassWorker);
        }
        if (!worker)
            return;
        try {
            worker->PostCommand(kWorkerResult, static_cast<uint32_t>(status), 0);
        } catch (...) {
            // A worker whose thread has ended takes no more reports.
        }
    }

    Ref<CTarnBaseStream2> m_base;

private:
    std::atomic<int32_t> m_refs{1};
    Id8 m_classId;
    bool m_valid = false;
    std::mutex m_managerLock;
    CTarnBase* m_manager = nullptr;  // not counted, as the base stream keeps it
};

// Makes a new stream object for a factory: kFail for another identifier or
// when the library could not give it its pins.
template <class Stream, class Interface>
int32_t makeStream(Id8 classId, uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != classId)
        return kFail;
    auto* stream = new Stream();
    if (!stream->valid()) {
        stream->Release();
        return kFail;
    }
    *out = static_cast<Interface*>(stream);
    return kOk;
}

}  // namespace krs::plugins

// Every plug-in module exports its entry point by this name.
#define KRS_PLUGIN_ENTRY extern "C" KRS_MODULE_EXPORT int32_t KRSInitializeModuleW
