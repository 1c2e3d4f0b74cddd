// A tiny plug-in module: one class, "TXTONE  ", a reader of its own kind of
// file (".tone": nothing but a frequency in hertz as text) that delivers one
// second of a 16-bit mono sine at 8 kHz. A host copies a .tone file to a
// WAVE file as it copies any other source.

#include <krs/krs.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>

using namespace krs;

namespace {

// Eight characters, padded with spaces. The same id is registered with the system, checked by
// createTone and accepted by QueryInterface.
constexpr Id8 kClassTone = Id8("TXTONE  ");
// Set by KRSInitializeModuleW before the class is registered, so it is valid whenever the factory
// runs.
CTarnSystem* g_system = nullptr;

// A reader whose output pin offers the tone's format. Every stream operation
// it does not answer itself goes to the library's base stream.
class ToneReader final : public Implements<CTarnStreamReader> {
public:
    ToneReader()
    {
        m_format = {kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
        m_type = {1, 1, 1, 0, sizeof m_format, &m_format};
        m_base = create<CTarnBaseStream2>(g_system, kIidBaseStream2, kIidBaseStream2);
        m_base->SetOwner(this);
        m_base->AddPin(kPinOutput);
        m_base->SetOfferedMediaType(&m_type);
    }

    uint32_t AddRef() noexcept override { return ++m_refs; }
    uint32_t Release() noexcept override
    {
        const uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        const Id8 id = Id8::fromWords(first, second);
        if (id != kIidStream && id != kIidReader && id != kClassTone)
            return kNoInterface;
        *out = static_cast<CTarnStreamReader*>(this);
        AddRef();
        return kOk;
    }
    uint64_t GetClassId() noexcept override { return kClassTone.value(); }

    // Slots let no exception out: the host may be built with another
    // compiler (krs/guard.h).
    int32_t OpenName(const char16_t* name) noexcept override
    {
        return guarded([&] {
            std::string path;
            for (const char16_t* c = name; *c; ++c)
                path.push_back(static_cast<char>(*c));
            std::ifstream in(path);
            return in >> m_hertz && m_hertz > 0 && m_hertz < 4000 ? kOk : kFail;
        });
    }

    // Started by the renderer: the whole second goes out at once, then the
    // manager hears that the source is done.
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override
    {
        m_base->SetState(pin, state);
        if (state != 1 || m_done)
            return kOk;
        m_done = true;
        auto packet = create<CTarnPacket>(g_system, Id8("TNPACA  "), kIidPacket);
        const LengthRecord frames{kUnitFrames, 8000};
        packet->Allocate(&m_type, &frames);
        auto* samples = static_cast<int16_t*>(packet->GetBuffer());
        for (int i = 0; i < 8000; ++i)
            samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * m_hertz * i / 8000));
        packet->SetLength(&frames);
        auto out = Ref<CTarnPin>::adopt(m_base->GetOutputPin(0));
        out->Deliver(this, packet.get());
        m_position = 8000;
        if (auto worker = query<CTarnWorker>(m_base->GetManager(), kClassWorker)) {
            try {
                worker->PostCommand(kWorkerResult, kPlaybackFinished, 0);
            } catch (const CTarnException&) {
                // A worker without a thread has nobody to tell.
            }
        }
        return kOk;
    }
    const MediaType* GetMediaType(CTarnPin*) noexcept override { return &m_type; }
    int32_t GetDuration(CTarnPin*, LengthRecord* r) noexcept override { return inUnit(8000, r); }
    int32_t GetPosition(CTarnPin*, LengthRecord* r) noexcept override { return inUnit(m_position, r); }

    void SetManager(CTarnBase* manager) noexcept override { m_base->SetManager(manager); }
    int32_t GetInputPinCount() noexcept override { return m_base->GetInputPinCount(); }
    CTarnPin* GetInputPin(int32_t i) noexcept override { return m_base->GetInputPin(i); }
    int32_t GetOutputPinCount() noexcept override { return m_base->GetOutputPinCount(); }
    CTarnPin* GetOutputPin(int32_t i) noexcept override { return m_base->GetOutputPin(i); }
    const StreamInfo* GetStreamInfo(CTarnPin* p) noexcept override { return m_base->GetStreamInfo(p); }
    int32_t OnPinConnected(CTarnPin* p) noexcept override { return m_base->OnPinConnected(p); }
    int32_t OnReconnect(CTarnPin* p) noexcept override { return m_base->OnReconnect(p); }
    int32_t ProposeMediaTypes(CTarnPin* p, const MediaType* t, int32_t n) noexcept override
    {
        return m_base->ProposeMediaTypes(p, t, n);
    }
    int32_t GetOfferedMediaTypes(CTarnPin* p, const MediaType** t, int32_t* n) noexcept override
    {
        return m_base->GetOfferedMediaTypes(p, t, n);
    }
    int32_t GetChosenMediaType(CTarnPin* p, int32_t* i) noexcept override { return m_base->GetChosenMediaType(p, i); }
    int32_t RelayValue(CTarnPin* p, uint32_t v) noexcept override { return m_base->RelayValue(p, v); }
    int32_t CompleteConnection(CTarnPin* p) noexcept override { return m_base->CompleteConnection(p); }
    int32_t CancelConnection(CTarnPin* p) noexcept override { return m_base->CancelConnection(p); }
    int32_t SetPosition(CTarnPin*, LengthRecord*) noexcept override { return kOk; }
    uint32_t GetState(CTarnPin* p) noexcept override { return m_base->GetState(p); }
    int32_t RelayRequest(CTarnPin* p, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept override
    {
        return m_base->RelayRequest(p, a, b, c, d);
    }
    int32_t Deliver(CTarnPin* p, CTarnPacket* k) noexcept override { return m_base->Deliver(p, k); }
    void Spare(uintptr_t) noexcept override {}
    void OnPinDisconnected(CTarnPin*) noexcept override {}

private:
    ~ToneReader() override = default;
    int32_t inUnit(int64_t frames, LengthRecord* r)
    {
        if (r->unit == kUnitMilliseconds)
            r->value = frames / 8;
        else if (r->unit == kUnitFrames)
            r->value = frames;
        else
            return kFail;
        return kOk;
    }

    std::atomic<uint32_t> m_refs{1};
    Ref<CTarnBaseStream2> m_base;
    WAVEFORMATEX m_format;
    MediaType m_type;
    double m_hertz = 0;
    bool m_done = false;
    int64_t m_position = 0;
};

// Factory for the registered class. It answers only to its own id and leaves out untouched for
// others.
int32_t createTone(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassTone)
        return kFail;
    *out = static_cast<CTarnStreamReader*>(new ToneReader());
    return kOk;
}

}  // namespace

// C linkage and default visibility keep the symbol exported under its plain name, so that a host
// can look it up in the module.
extern "C" __attribute__((visibility("default"))) int32_t KRSInitializeModuleW(
    CTarnSystem* system, platform::ModuleHandle module)
{
    // Must be stored before RegisterClass: from then on a reader may be created, and its
    // constructor needs the system.
    g_system = system;
    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = 10;
    info.classId = kClassTone;
    info.category = kCategoryReader;
    info.module = module;
    info.factory = createTone;
    info.displayName = u"Example tone reader";
    info.extensions = u"tone";
    // The result of the registration becomes the module's own, so a refused class makes the start
    // fail.
    return system->RegisterClass(&info);
}
