#include "graph/manager.h"

#include "core/library.h"

#include <krs/guard.h>
#include <krs/functions.h>
#include <krs/platform/thread.h>
#include <krs/sourceinfo.h>
#include <krs/system.h>

#include <algorithm>
#include <cstring>

namespace krs {

namespace {

constexpr Id8 kIidWorker = Id8("T WORK  ");
constexpr KrsGuid kNullGuid{};

// Throws instead of returning null, so a call can be chained on the result. Callers must therefore
// run under a try block that turns CTarnException into a code, as Open and GetSourceInfo do.
CTarnSystem& systemObject()
{
    CTarnSystem* system = library::instance();
    if (!system)
        throwCode(kFail);
    return *system;
}

// The pointer is borrowed: use it for the call at hand and never release it or wrap it in a Ref.
CTarnFunctions& functionsObject()
{
    void* out = nullptr;
    const int32_t result =
        systemObject().CreateObject(kClassFunctions.first(), kClassFunctions.second(), &out);
    if (failed(result))
        throwCode(result);
    return *static_cast<CTarnFunctions*>(out);  // not counted
}

Ref<CTarnBase> createObject(Id8 classId, int32_t failure)
{
    Ref<CTarnBase> object;
    if (failed(systemObject().CreateObject(classId.first(), classId.second(), object.putVoid())) ||
        !object)
        throwCode(failure);
    return object;
}

// The stream interface of an object the caller hands over. A class's primary
// interface need not be its stream, so the list keeps the stream interface
// (the same object and counter) rather than whatever the factory returned.
Ref<CTarnStream> takeStream(void* created)
{
    auto object = Ref<CTarnBase>::adopt(static_cast<CTarnBase*>(created));
    Ref<CTarnStream> stream = query<CTarnStream>(object.get(), kIidStream);
    if (!stream)
        throwCode(kFail);
    return stream;
}

Id8 classOf(CTarnBase* object) { return Id8::fromValue(object->GetClassId()); }

bool onlyForDefaultOutput(CTarnStream* reader)
{
    // A reader that gives no media type counts as unrestricted.
    const MediaType* type = reader->GetMediaType(nullptr);
    return type && (type->attributes & kMediaOnlyDefaultOutput);
}

}  // namespace

CTarnManagerImpl::~CTarnManagerImpl()
{
    // The wait for the worker's last command and its thread's end runs at the
    // highest normal priority, so a busy host does not hold up the teardown.
    // Niceness cannot always be raised; then there is nothing to restore.
    const int32_t previous = platform::currentThreadPriority();
    const bool raised = platform::setCurrentThreadPriority(platform::kThreadPriorityHighest);
    closeGraph();
    if (raised)
        platform::setCurrentThreadPriority(previous);
}

uint32_t CTarnManagerImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnManagerImpl::Release() noexcept
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

int32_t CTarnManagerImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    if (!out)
        return kFail;
    const Id8 id = Id8::fromWords(first, second);
    if (id == kIidStreamLock) {
        *out = static_cast<CTarnStreamLock*>(&m_lock);  // lives with the manager, not counted
        return kOk;
    }
    if (id == kIidWorker) {
        std::lock_guard hold(m_workerLock);
        if (!m_worker)
            return kNoInterface;
        m_worker->AddRef();
        *out = m_worker;
        return kOk;
    }
    void* found = nullptr;
    if (id == kIidBase || id == kClassManager)
        found = static_cast<CTarnManager*>(this);
    else if (id == kIidManagerAdvanced)
        found = static_cast<CTarnManagerAdvanced*>(this);
    else if (id == kIidInstallReaderOpenCallback)
        found = static_cast<CTarnInstallReaderOpenCallback*>(this);
    if (!found)
        return kNoInterface;
    AddRef();
    *out = found;
    return kOk;
}

uint64_t CTarnManagerImpl::GetClassId() noexcept { return kClassManager.value(); }

int32_t CTarnManagerImpl::Reserved5(uint32_t) noexcept { return kFail; }
int32_t CTarnManagerImpl::Reserved8(uint32_t, uint32_t) noexcept { return kFail; }
int32_t CTarnManagerImpl::Reserved9(uint32_t) noexcept { return kFail; }
void CTarnManagerImpl::Reserved24(uint32_t) noexcept {}
int32_t CTarnManagerImpl::Reserved25() noexcept { return kOk; }

int32_t CTarnManagerImpl::OpenFile(const char16_t* fileName, const char16_t* outputName) noexcept
{
    const bool toFile = outputName && *outputName;
    const Id8 renderer = toFile ? kBlankId : kClassDefaultOutput;
    return Open(kBlankId.first(), kBlankId.second(), fileName, renderer.first(), renderer.second(),
                outputName);
}

int32_t CTarnManagerImpl::Open(uint32_t readerFirst, uint32_t readerSecond,
                               const char16_t* fileName, uint32_t rendererFirst,
                               uint32_t rendererSecond, const char16_t* outputName) noexcept
{
    return guarded([&] {
        openGraph(Id8::fromWords(readerFirst, readerSecond), fileName,
                  Id8::fromWords(rendererFirst, rendererSecond), outputName);
    });
}

void CTarnManagerImpl::openGraph(Id8 readerClass, const char16_t* fileName, Id8 rendererClass,
                                 const char16_t* outputName)
{
    if (fileName && !*fileName)
        fileName = nullptr;
    if (outputName && !*outputName)
        outputName = nullptr;

    // Without a source the graph is rebuilt on the current reader. An open
    // graph is closed first (keeping that reader): overwriting the fields
    // would leak the old graph and leave its worker running. The reader-open
    // callback is the host's setting for this call, so it survives that close.
    const bool reuseReader = !fileName && readerClass.isBlank();
    Ref<CTarnStream> reader;
    if (reuseReader && m_reader)
        reader = Ref<CTarnStream>::addRef(m_reader);
    if (isOpen()) {
        CTarnReaderOpenCallback* callback = m_readerOpenCallback;
        closeGraph();
        m_readerOpenCallback = callback;
    }
    if (!reuseReader) {
        void* created = nullptr;
        const int32_t result = functionsObject().CreateReaderEx(
            fileName, readerClass.first(), readerClass.second(), &created, m_readerOpenCallback);
        if (failed(result))
            throwCode(result);
        reader = takeStream(created);
    }

    Ref<CTarnStream> renderer;
    Ref<CTarnStream> effect;
    Ref<CTarnGEQControl> equalizer;
    Ref<CTarnStream> converter;
    Ref<CTarnWorker> worker;
    Ref<CTarnRendererControl> control;
    Ref<CTarnOutputProbe> probe;
    Ref<CTarnVolumeControl> volume;

    bool selfRendering = false;
    bool registerOnly = false;
    if (reader) {
        void* rendering = nullptr;
        if (succeeded(reader->QueryInterface(kIidRenderer.first(), kIidRenderer.second(),
                                             &rendering))) {
            renderer = Ref<CTarnStream>::adopt(static_cast<CTarnStreamRenderer*>(rendering));
            if (!renderer)
                registerOnly = true;
            else if (!rendererClass.isBlank() && rendererClass != kClassDefaultOutput)
                throwCode(kSelfRenderingRenderer);
            else
                selfRendering = true;
        }
    }

    if (!selfRendering && !registerOnly) {
        if (outputName || !rendererClass.isBlank()) {
            void* created = nullptr;
            const int32_t result =
                CreateRenderer(outputName, rendererClass.first(), rendererClass.second(), &created);
            if (failed(result))
                throwCode(result);
            renderer = takeStream(created);
        }
        const bool defaultOutput = renderer && classOf(renderer.get()) == kClassDefaultOutput;
        if (reader) {
            if (onlyForDefaultOutput(reader.get()) && !defaultOutput)
                throwCode(kOnlyDefaultOutput);
            if (defaultOutput)
                effect = createEffect(equalizer);
            const bool writer =
                renderer && query<CTarnStreamWriter>(renderer.get(), kIidWriter);
            if (writer || (renderer && classOf(renderer.get()) == kClassBufferOutput)) {
                void* created = nullptr;
                const int32_t result = systemObject().CreateObject(
                    kClassPcmConverter.first(), kClassPcmConverter.second(), &created);
                if (failed(result))
                    throwCode(result);
                converter = takeStream(created);
            }
        }

        CTarnStream* last = reader.get();
        auto connect = [&](CTarnStream* next) {
            if (!next)
                return;
            if (last) {
                const int32_t result = ConnectStreams(last, next);
                if (failed(result))
                    throwCode(result);
            }
            last = next;
        };
        if (reader && effect)
            connect(effect.get());
        if (converter)
            connect(converter.get());
        if (renderer && last)
            connect(renderer.get());
    }

    if (renderer && !registerOnly) {
        control = query<CTarnRendererControl>(renderer.get(), kIidRendererControl);
        worker = startWorker();
        probe = query<CTarnOutputProbe>(renderer.get(), kIidOutputProbe);
        volume = query<CTarnVolumeControl>(renderer.get(), kIidVolumeControl);
    }

    // Nothing fails from here on.
    if (reader) {
        m_reader = reader.get();
        AddObject(reader.detach());
    }
    if (renderer) {
        m_renderer = renderer.get();
        AddObject(renderer.detach());
    }
    if (worker)
        registerWorker(std::move(worker));
    if (control) {
        m_control.store(control.get(), std::memory_order_release);
        AddObject(control.detach());
    }
    if (probe) {
        m_probe = probe.get();
        AddObject(probe.detach());
    }
    if (volume) {
        m_volume = volume.get();
        AddObject(volume.detach());
    }
    if (equalizer) {
        m_equalizer = equalizer.get();
        AddObject(equalizer.detach());
    }
    if (effect) {
        m_effect = effect.get();
        AddObject(effect.detach());
    }
    if (converter)
        AddObject(converter.detach());
}

Ref<CTarnStream> CTarnManagerImpl::createEffect(Ref<CTarnGEQControl>& equalizer)
{
    const bool noDmoClass = std::memcmp(&m_dmoClass, &kNullGuid, sizeof m_dmoClass) == 0;
    if (m_effectClass.isBlank() && noDmoClass) {
        Ref<CTarnBase> created = createObject(kClassGraphicEqualizer, kFail);
        equalizer = query<CTarnGEQControl>(created.get(), kIidGEQControl);
        return takeStream(created.detach());
    }
    if (!m_effectClass.isBlank())
        return takeStream(createObject(m_effectClass, kFail).detach());
    Ref<CTarnBase> created = createObject(kClassDmoWrapper, kFail);
    auto* wrapper = static_cast<CTarnDmoWrapper*>(created.get());
    if (failed(wrapper->SetDmoClass(&m_dmoClass, &kNullGuid)))
        throwCode(kFail);
    return takeStream(created.detach());
}

Ref<CTarnWorker> CTarnManagerImpl::startWorker()
{
    Ref<CTarnBase> created = createObject(kClassWorker, kFail);
    Ref<CTarnWorker> worker = query<CTarnWorker>(created.get(), kIidWorker);
    if (!worker)
        throwCode(kFail);
    worker->SetDispatcher(this);
    if (failed(worker->Start(platform::kThreadPriorityHighest, 0)))
        throwCode(kFail);
    return worker;
}

void CTarnManagerImpl::registerWorker(Ref<CTarnWorker> worker)
{
    worker->AddRef();  // the list's
    {
        // The lock covers only the pointer write. AddObject stays outside it because it queries
        // and calls foreign objects; if one of them asked this manager for the worker, the same
        // thread would lock a non-recursive mutex twice.
        std::lock_guard hold(m_workerLock);
        m_worker = worker.detach();
    }
    AddObject(m_worker);
}

// A failure of the renderer's Close is passed on: a file writer tells by it
// that its file did not come out whole, and a host that keeps or renames
// the file needs to know. Anything else is success, as before.
int32_t CTarnManagerImpl::Close() noexcept
{
    return guarded([&]() -> int32_t {
        const int32_t result = closeGraph();
        return failed(result) ? result : kOk;
    });
}

int32_t CTarnManagerImpl::closeGraph()
{
    int32_t result = kOk;
    Ref<CTarnWorker> worker;
    {
        std::lock_guard hold(m_workerLock);
        worker = Ref<CTarnWorker>::adopt(m_worker);
        m_worker = nullptr;
    }
    if (worker) {
        // The thread ends before any object of the graph is released, so no
        // dispatch can reach a released object. A control that reports itself
        // closed (state 6) gets no close command: the dispatcher is cut off
        // from it, and the stop command then only ends the thread.
        CTarnRendererControl* control = m_control.load(std::memory_order_acquire);
        const bool sendClose = control && control->GetState() != kRendererStateClosed;
        if (!sendClose)
            m_control.store(nullptr, std::memory_order_release);
        if (sendClose) {
            try {
                result = worker->SendCommand(kCommandClose, 0, 0);
            } catch (...) {
                // No thread to take it: Stop below has nothing to wait for.
            }
        }
        worker->Stop();
    }

    std::vector<CTarnBase*> objects;
    objects.swap(m_objects);
    for (CTarnBase* object : objects) {
        if (Ref<CTarnStream> stream = query<CTarnStream>(object, kIidStream))
            stream->SetManager(nullptr);
        object->Release();
    }
    m_reader = nullptr;
    m_renderer = nullptr;
    m_control.store(nullptr, std::memory_order_release);
    m_probe = nullptr;
    m_volume = nullptr;
    m_equalizer = nullptr;
    m_effect = nullptr;
    m_readerOpenCallback = nullptr;
    return result;
}

int32_t CTarnManagerImpl::FindObject(uint32_t first, uint32_t second, void** out, int32_t* index) noexcept
{
    if (!out || !index || *index < 0 || *index >= GetObjectCount())
        return kFail;
    for (size_t i = static_cast<size_t>(*index); i < m_objects.size(); ++i) {
        void* found = nullptr;
        if (succeeded(m_objects[i]->QueryInterface(first, second, &found))) {
            *out = found;
            *index = static_cast<int32_t>(i + 1);
            return kOk;
        }
    }
    return kFail;
}

int32_t CTarnManagerImpl::AddObject(CTarnBase* object) noexcept
{
    return guarded([&]() -> int32_t {
        if (!object)
            return kOk;
        m_objects.push_back(object);
        if (Ref<CTarnStream> stream = query<CTarnStream>(object, kIidStream))
            stream->SetManager(self());
        return kOk;
    });
}

int32_t CTarnManagerImpl::GetObjectCount() noexcept { return static_cast<int32_t>(m_objects.size()); }

CTarnBase* CTarnManagerImpl::GetObject(int32_t index) noexcept
{
    if (index < 0 || index >= GetObjectCount())
        return nullptr;
    return m_objects[static_cast<size_t>(index)];
}

uint32_t CTarnManagerImpl::GetPosition() noexcept
{
    CTarnRendererControl* control = m_control.load(std::memory_order_acquire);
    if (!control)
        return 0;
    LengthRecord position{kUnitMilliseconds, 0};
    control->GetPosition(&position);
    return static_cast<uint32_t>(position.value);
}

uint32_t CTarnManagerImpl::SetPositionNow(int32_t milliseconds) noexcept
{
    CTarnRendererControl* control = m_control.load(std::memory_order_acquire);
    if (!control)
        return 0;
    LengthRecord position{kUnitMilliseconds, milliseconds};
    control->SetPosition(&position);
    return static_cast<uint32_t>(position.value);
}

uint32_t CTarnManagerImpl::GetDuration() noexcept
{
    if (!m_renderer)
        return 0;
    LengthRecord duration{kUnitMilliseconds, 0};
    m_renderer->GetDuration(nullptr, &duration);
    return static_cast<uint32_t>(duration.value);
}

int32_t CTarnManagerImpl::post(uint32_t message, uint32_t first)
{
    if (!m_worker)
        return kFail;
    return guarded([&] { return m_worker->PostCommand(message, first, 0); });
}

int32_t CTarnManagerImpl::Play() noexcept { return post(kCommandPlay, 0); }
int32_t CTarnManagerImpl::Pause() noexcept { return post(kCommandPause, 0); }
int32_t CTarnManagerImpl::Stop() noexcept { return post(kCommandStop, 0); }
int32_t CTarnManagerImpl::Seek(uint32_t milliseconds) noexcept { return post(kCommandSeek, milliseconds); }

int32_t CTarnManagerImpl::SetVolume(uint32_t volume) noexcept
{
    return m_volume ? m_volume->SetVolume(volume) : kOk;
}

uint32_t CTarnManagerImpl::GetVolume() noexcept { return m_volume ? m_volume->GetVolume() : 0; }

int32_t CTarnManagerImpl::SetEqualizerGains(const double* gains) noexcept
{
    return m_equalizer ? m_equalizer->SetGains(gains) : kOk;
}

int32_t CTarnManagerImpl::SetEqualizerBypass(uint32_t bypass) noexcept
{
    return m_equalizer ? m_equalizer->SetEnable(bypass == 0 ? 1 : 0) : kOk;
}

int32_t CTarnManagerImpl::SetEqualizerMasterGain(double dB) noexcept
{
    return m_equalizer ? m_equalizer->SetMasterGain(dB) : kOk;
}

int32_t CTarnManagerImpl::ProbeOutput(uint32_t value) noexcept
{
    return m_probe && succeeded(m_probe->Probe(value)) ? 1 : 0;
}

int32_t CTarnManagerImpl::ProbeOutput2(uint32_t first, uint32_t second) noexcept
{
    return m_probe && succeeded(m_probe->Probe2(first, second)) ? 1 : 0;
}

uint32_t CTarnManagerImpl::GetTypeVBR() noexcept
{
    Ref<CTarnAttribute> attributes = query<CTarnAttribute>(m_reader, kIidAttribute);
    if (!attributes)
        return 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (failed(attributes->GetAttribute(u"TypeVBR", kAttributeInt32, &value, &size)))
        return 0;
    return value;
}

uint32_t CTarnManagerImpl::GetState() noexcept
{
    CTarnRendererControl* control = m_control.load(std::memory_order_acquire);
    return control ? control->GetState() : 0;
}

int32_t CTarnManagerImpl::SetNotifyWindow(platform::WindowHandle window, uint32_t message,
                                          uint32_t value) noexcept
{
    if (!m_worker)
        return kFail;
    if (message == 0)
        return m_worker->RemoveWindowTarget(window);
    return m_worker->AddWindowTarget(window, message, value);
}

int32_t CTarnManagerImpl::GetSourceInfo(const char16_t* fileName, CTarnSourceInfo** out) noexcept
{
    if (!out)
        return kFail;
    try {
        Ref<CTarnBase> reader;
        if (fileName && *fileName) {
            const int32_t result = functionsObject().CreateReader(
                fileName, kBlankId.first(), kBlankId.second(), reader.putVoid());
            if (failed(result)) {
                static_cast<void>(reader.detach());  // a failed call handed nothing out
                return result;
            }
        } else {
            reader = query<CTarnBase>(m_reader, kIidReader);
            if (!reader)
                return kFail;
        }
        Ref<CTarnBase> created;
        const int32_t result = systemObject().CreateObject(
            kClassSourceInfo.first(), kClassSourceInfo.second(), created.putVoid());
        if (failed(result)) {
            static_cast<void>(created.detach());
            return result;
        }
        // A plug-in may register its own class under this identifier, and its
        // factory's pointer need not be this interface: ask for it, as for
        // any object the graph uses.
        Ref<CTarnSourceInfo> info = query<CTarnSourceInfo>(created.get(), kClassSourceInfo);
        if (!info)
            return kFail;
        info->Attach(reader.get());
        *out = info.detach();
        return kOk;
    } catch (...) {
        return currentExceptionCode();
    }
}

int32_t CTarnManagerImpl::GetSettings(CTarnRendererSettings** out) noexcept
{
    if (!m_renderer || !out)
        return kFail;
    return m_renderer->QueryInterface(kIidRendererSettings.first(), kIidRendererSettings.second(),
                                      reinterpret_cast<void**>(out));
}

int32_t CTarnManagerImpl::Dispatch(uint32_t message, uint32_t first, uint32_t) noexcept
{
    CTarnRendererControl* control = m_control.load(std::memory_order_acquire);
    if (!control)
        return kOk;
    int32_t result = kOk;
    try {
        switch (message & 0xFFFF) {
        case kCommandClose:
            // Not followed by Abort: the renderer has ended already.
            return control->Close();
        case kCommandPlay:
            result = control->Play();
            break;
        case kCommandStop:
            result = control->Stop();
            break;
        case kCommandPause:
            result = control->Pause();
            break;
        case kCommandSeek: {
            LengthRecord position{kUnitMilliseconds, static_cast<int64_t>(uint64_t{first})};
            result = control->SetPosition(&position);
            break;
        }
        case kCommandAbort:
            control->Abort();
            break;
        default:
            break;
        }
    } catch (...) {
        const int32_t code = currentExceptionCode();
        result = code;
    }
    if (failed(result))
        control->Abort();
    return result;
}

int32_t CTarnManagerImpl::InstallReaderOpenCallback(CTarnReaderOpenCallback* callback, uint32_t) noexcept
{
    m_readerOpenCallback = callback;
    return kOk;
}

int32_t CTarnManagerImpl::RemoveReaderOpenCallback(CTarnReaderOpenCallback*) noexcept
{
    m_readerOpenCallback = nullptr;
    return kOk;
}

int32_t createManager(uint32_t first, uint32_t second, void** out)
{
    // A wrong class and a null out give the same code, and nothing is created.
    if (Id8::fromWords(first, second) != kClassManager || !out)
        return kFail;
    *out = static_cast<CTarnManager*>(new CTarnManagerImpl);
    return kOk;
}

}  // namespace krs
