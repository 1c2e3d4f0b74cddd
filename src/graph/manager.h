#pragma once

#include "core/object.h"
#include "graph/stream_lock.h"

#include <krs/manager.h>
#include <krs/worker.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace krs {

// "TNMANG  ": the stream manager, with its advanced interface "TNMANAD ",
// the reader-open callback "T ISTORC", the command dispatcher its worker
// drives, and the embedded stream lock "T SRLK  ".
//
// Threads. The list and the role fields belong to the host's thread. Two
// fields are read elsewhere: the control, which the dispatcher drives on
// the worker thread (an atomic pointer; the host changes it only where the
// worker cannot be using the old one, or stops the worker before releasing
// it), and the worker, which streams ask for from their own threads (guarded
// by m_workerLock, which is held only to take a reference).
class CTarnManagerImpl final : public Implements<CTarnManager, CTarnManagerAdvanced,
                                                 CTarnCommandDispatcher,
                                                 CTarnInstallReaderOpenCallback> {
public:
    CTarnManagerImpl() = default;
    ~CTarnManagerImpl() override;
    CTarnManagerImpl(const CTarnManagerImpl&) = delete;
    CTarnManagerImpl& operator=(const CTarnManagerImpl&) = delete;

    // CTarnBase, for every interface of the object.
    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    // CTarnManager
    int32_t Reserved5(uint32_t value) noexcept override;
    int32_t Open(uint32_t readerFirst, uint32_t readerSecond, const char16_t* fileName,
                 uint32_t rendererFirst, uint32_t rendererSecond,
                 const char16_t* outputName) noexcept override;
    int32_t OpenFile(const char16_t* fileName, const char16_t* outputName) noexcept override;
    int32_t Reserved8(uint32_t first, uint32_t second) noexcept override;
    int32_t Reserved9(uint32_t value) noexcept override;
    int32_t Close() noexcept override;
    int32_t FindObject(uint32_t first, uint32_t second, void** out, int32_t* index) noexcept override;
    int32_t AddObject(CTarnBase* object) noexcept override;
    int32_t GetObjectCount() noexcept override;
    CTarnBase* GetObject(int32_t index) noexcept override;
    uint32_t GetPosition() noexcept override;
    uint32_t SetPositionNow(int32_t milliseconds) noexcept override;
    uint32_t GetDuration() noexcept override;
    int32_t Play() noexcept override;
    int32_t Pause() noexcept override;
    int32_t Stop() noexcept override;
    int32_t Seek(uint32_t milliseconds) noexcept override;
    int32_t SetVolume(uint32_t volume) noexcept override;
    uint32_t GetVolume() noexcept override;
    void Reserved24(uint32_t value) noexcept override;
    int32_t Reserved25() noexcept override;
    int32_t SetEqualizerGains(const double* gains) noexcept override;
    int32_t SetEqualizerBypass(uint32_t bypass) noexcept override;
    int32_t SetEqualizerMasterGain(double dB) noexcept override;
    int32_t ProbeOutput(uint32_t value) noexcept override;
    int32_t ProbeOutput2(uint32_t first, uint32_t second) noexcept override;
    uint32_t GetTypeVBR() noexcept override;
    uint32_t GetState() noexcept override;
    int32_t SetNotifyWindow(platform::WindowHandle window, uint32_t message,
                            uint32_t value) noexcept override;
    int32_t GetSourceInfo(const char16_t* fileName, CTarnSourceInfo** out) noexcept override;
    int32_t GetSettings(CTarnRendererSettings** out) noexcept override;

    // CTarnManagerAdvanced (the list operations above serve both)
    int32_t RemoveObject(CTarnBase* object) noexcept override;
    int32_t RemoveObjectAt(int32_t index) noexcept override;
    int32_t CreateObject(uint32_t first, uint32_t second, void** out) noexcept override;
    int32_t CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                         void** out) noexcept override;
    int32_t CreateRenderer(const char16_t* outputName, uint32_t first, uint32_t second,
                           void** out) noexcept override;
    int32_t ConnectStreams(CTarnStream* upstream, CTarnStream* downstream) noexcept override;
    int32_t Activate() noexcept override;
    int32_t SetControl(CTarnRendererControl* control) noexcept override;
    int32_t SetReader(CTarnStream* reader) noexcept override;
    int32_t SetRenderer(CTarnStream* renderer) noexcept override;
    int32_t SetVolumeControl(CTarnVolumeControl* volume) noexcept override;
    int32_t SetOutputProbe(CTarnOutputProbe* probe) noexcept override;
    int32_t SetEqualizerControl(CTarnGEQControl* control) noexcept override;
    int32_t SetEffect(CTarnStream* effect) noexcept override;
    int32_t GetControl(CTarnRendererControl** out) noexcept override;
    int32_t GetReader(CTarnStream** out) noexcept override;
    int32_t GetRenderer(CTarnStream** out) noexcept override;
    int32_t GetVolumeControl(CTarnVolumeControl** out) noexcept override;
    int32_t GetOutputProbe(CTarnOutputProbe** out) noexcept override;
    int32_t GetEqualizerControl(CTarnGEQControl** out) noexcept override;
    int32_t GetEffect(CTarnStream** out) noexcept override;
    int32_t SetEffectClass(uint32_t first, uint32_t second) noexcept override;
    int32_t SetDmoClass(const KrsGuid* dmoClass) noexcept override;

    // CTarnCommandDispatcher: runs on the worker thread.
    int32_t Dispatch(uint32_t message, uint32_t first, uint32_t second) noexcept override;

    // CTarnInstallReaderOpenCallback
    int32_t InstallReaderOpenCallback(CTarnReaderOpenCallback* callback,
                                      uint32_t unused) noexcept override;
    int32_t RemoveReaderOpenCallback(CTarnReaderOpenCallback* callback) noexcept override;

private:
    CTarnBase* self() { return static_cast<CTarnManager*>(this); }
    bool isOpen() const { return !m_objects.empty() || m_worker; }

    // Open's work; failures are thrown.
    void openGraph(Id8 readerClass, const char16_t* fileName, Id8 rendererClass,
                   const char16_t* outputName);
    // The stage before the default output: the effect class, else the DMO
    // wrapper with the DMO class, else the equalizer (whose control it gives).
    Ref<CTarnStream> createEffect(Ref<CTarnGEQControl>& equalizer);
    // A started "T WORK  " worker with this manager as its dispatcher.
    Ref<CTarnWorker> startWorker();
    // Makes the worker the field's and the list's, one reference each.
    void registerWorker(Ref<CTarnWorker> worker);
    int32_t closeGraph();  // the renderer's Close result
    // Clears every role field that names the object (not the worker, which
    // holds a reference of its own).
    void forgetRoles(CTarnBase* object);
    // Queues a command; kFail without a worker or its thread.
    int32_t post(uint32_t message, uint32_t first);

    RefCount m_refs;
    std::vector<CTarnBase*> m_objects;  // one reference each
    CTarnStream* m_reader = nullptr;
    CTarnStream* m_renderer = nullptr;
    CTarnWorker* m_worker = nullptr;    // a reference of its own
    std::atomic<CTarnRendererControl*> m_control{nullptr};
    CTarnOutputProbe* m_probe = nullptr;
    CTarnVolumeControl* m_volume = nullptr;
    CTarnGEQControl* m_equalizer = nullptr;
    CTarnStream* m_effect = nullptr;
    CTarnStreamLockImpl m_lock;
    Id8 m_effectClass = kBlankId;
    KrsGuid m_dmoClass{};
    CTarnReaderOpenCallback* m_readerOpenCallback = nullptr;
    std::mutex m_workerLock;
};

// The factory of "TNMANG  ".
int32_t createManager(uint32_t first, uint32_t second, void** out);

}  // namespace krs
