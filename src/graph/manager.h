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
class CTarnManagerImpl final : public CTarnManager,
                               public CTarnManagerAdvanced,
                               public CTarnCommandDispatcher,
                               public CTarnInstallReaderOpenCallback {
public:
    CTarnManagerImpl() = default;
    ~CTarnManagerImpl() override;
    CTarnManagerImpl(const CTarnManagerImpl&) = delete;
    CTarnManagerImpl& operator=(const CTarnManagerImpl&) = delete;

    // CTarnBase, for every interface of the object.
    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override;
    uint64_t GetClassId() override;

    // CTarnManager
    int32_t Reserved5(uint32_t value) override;
    int32_t Open(uint32_t readerFirst, uint32_t readerSecond, const char16_t* fileName,
                 uint32_t rendererFirst, uint32_t rendererSecond,
                 const char16_t* outputName) override;
    int32_t OpenFile(const char16_t* fileName, const char16_t* outputName) override;
    int32_t Reserved8(uint32_t first, uint32_t second) override;
    int32_t Reserved9(uint32_t value) override;
    int32_t Close() override;
    int32_t FindObject(uint32_t first, uint32_t second, void** out, int32_t* index) override;
    int32_t AddObject(CTarnBase* object) override;
    int32_t GetObjectCount() override;
    CTarnBase* GetObject(int32_t index) override;
    uint32_t GetPosition() override;
    uint32_t SetPositionNow(int32_t milliseconds) override;
    uint32_t GetDuration() override;
    int32_t Play() override;
    int32_t Pause() override;
    int32_t Stop() override;
    int32_t Seek(uint32_t milliseconds) override;
    int32_t SetVolume(uint32_t volume) override;
    uint32_t GetVolume() override;
    void Reserved24(uint32_t value) override;
    int32_t Reserved25() override;
    int32_t SetEqualizerGains(const double* gains) override;
    int32_t SetEqualizerBypass(uint32_t bypass) override;
    int32_t SetEqualizerMasterGain(double dB) override;
    int32_t ProbeOutput(uint32_t value) override;
    int32_t ProbeOutput2(uint32_t first, uint32_t second) override;
    uint32_t GetTypeVBR() override;
    uint32_t GetState() override;
    int32_t SetNotifyWindow(platform::WindowHandle window, uint32_t message,
                            uint32_t value) override;
    int32_t GetSourceInfo(const char16_t* fileName, CTarnSourceInfo** out) override;
    int32_t GetSettings(CTarnRendererSettings** out) override;

    // CTarnManagerAdvanced (the list operations above serve both)
    int32_t RemoveObject(CTarnBase* object) override;
    int32_t RemoveObjectAt(int32_t index) override;
    int32_t CreateObject(uint32_t first, uint32_t second, void** out) override;
    int32_t CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                         void** out) override;
    int32_t CreateRenderer(const char16_t* outputName, uint32_t first, uint32_t second,
                           void** out) override;
    int32_t ConnectStreams(CTarnStream* upstream, CTarnStream* downstream) override;
    int32_t Activate() override;
    int32_t SetControl(CTarnRendererControl* control) override;
    int32_t SetReader(CTarnStream* reader) override;
    int32_t SetRenderer(CTarnStream* renderer) override;
    int32_t SetVolumeControl(CTarnVolumeControl* volume) override;
    int32_t SetOutputProbe(CTarnOutputProbe* probe) override;
    int32_t SetEqualizerControl(CTarnGEQControl* control) override;
    int32_t SetEffect(CTarnStream* effect) override;
    int32_t GetControl(CTarnRendererControl** out) override;
    int32_t GetReader(CTarnStream** out) override;
    int32_t GetRenderer(CTarnStream** out) override;
    int32_t GetVolumeControl(CTarnVolumeControl** out) override;
    int32_t GetOutputProbe(CTarnOutputProbe** out) override;
    int32_t GetEqualizerControl(CTarnGEQControl** out) override;
    int32_t GetEffect(CTarnStream** out) override;
    int32_t SetEffectClass(uint32_t first, uint32_t second) override;
    int32_t SetDmoClass(const KrsGuid* dmoClass) override;

    // CTarnCommandDispatcher: runs on the worker thread.
    int32_t Dispatch(uint32_t message, uint32_t first, uint32_t second) override;

    // CTarnInstallReaderOpenCallback
    int32_t InstallReaderOpenCallback(CTarnReaderOpenCallback* callback,
                                      uint32_t unused) override;
    int32_t RemoveReaderOpenCallback(CTarnReaderOpenCallback* callback) override;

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
