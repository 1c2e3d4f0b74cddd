#pragma once

#include <krs/base.h>
#include <krs/effect.h>
#include <krs/media.h>
#include <krs/platform/types.h>
#include <krs/plugin.h>
#include <krs/stream.h>

#include <cstdint>

namespace krs {

class CTarnSourceInfo;

// The object a host drives to play a source: it builds the graph reader →
// equalizer (or another effect) → default output, reader → PCM converter →
// file writer or buffer output, or a self-rendering reader alone; it runs
// playback commands on a worker thread of its own and reports their
// non-zero results, and the finished status a stream posts, to a host window.
//
// Threads. The host's calls, graph building and teardown belong to one host
// thread. Play, Pause, Stop and Seek only queue a command; the renderer's
// control is driven from the worker thread, one command at a time. Streams
// of the graph may ask the manager for "T WORK  " from their own threads to
// post their status.
class CTarnStreamManager : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnStreamManager);
};

class CTarnManager : public CTarnStreamManager {
    KRS_INHERITED_DESTRUCTOR(CTarnManager);

public:
    virtual int32_t Reserved5(uint32_t value) noexcept = 0;                       // 5, kFail
    // An empty name counts as none. Opening while a graph is open closes
    // that graph first (keeping its reader when the graph is rebuilt on it:
    // no file name and a blank reader class), so a failing Open leaves the
    // manager closed.
    virtual int32_t Open(uint32_t readerFirst, uint32_t readerSecond, const char16_t* fileName,
                         uint32_t rendererFirst, uint32_t rendererSecond,
                         const char16_t* outputName) noexcept = 0;                // 6
    // A null or empty output name plays on the default output "TNWAVO  ";
    // otherwise a writer is chosen by the output name's extension.
    virtual int32_t OpenFile(const char16_t* fileName,
                             const char16_t* outputName) noexcept = 0;            // 7
    virtual int32_t Reserved8(uint32_t first, uint32_t second) noexcept = 0;      // 8, kFail
    virtual int32_t Reserved9(uint32_t value) noexcept = 0;                       // 9, kFail
    // Stops the worker and waits for its thread to end, then releases every
    // object of the graph. The effect class and DMO class stay.
    virtual int32_t Close() noexcept = 0;                                         // 10
    // Asks the objects from *index on for the interface; on success *index
    // names the object after the one that answered.
    virtual int32_t FindObject(uint32_t first, uint32_t second, void** out,
                               int32_t* index) noexcept = 0;                      // 11
    // The list takes over the caller's reference; a stream learns its manager.
    virtual int32_t AddObject(CTarnBase* object) noexcept = 0;                    // 12
    virtual int32_t GetObjectCount() noexcept = 0;                                // 13
    // No reference added; null for an index outside the list.
    virtual CTarnBase* GetObject(int32_t index) noexcept = 0;                     // 14
    // Milliseconds, low 32 bits; 0 without a control.
    virtual uint32_t GetPosition() noexcept = 0;                                  // 15
    // Sets the position on the caller's thread; the position the control
    // reports back, low 32 bits.
    virtual uint32_t SetPositionNow(int32_t milliseconds) noexcept = 0;           // 16
    virtual uint32_t GetDuration() noexcept = 0;                                  // 17
    // Queue a command; kFail without a worker.
    virtual int32_t Play() noexcept = 0;                                          // 18
    virtual int32_t Pause() noexcept = 0;                                         // 19
    virtual int32_t Stop() noexcept = 0;                                          // 20
    virtual int32_t Seek(uint32_t milliseconds) noexcept = 0;                     // 21
    // 0 without a volume control.
    virtual int32_t SetVolume(uint32_t volume) noexcept = 0;                      // 22
    virtual uint32_t GetVolume() noexcept = 0;                                    // 23
    virtual void Reserved24(uint32_t value) noexcept = 0;                         // 24
    virtual int32_t Reserved25() noexcept = 0;                                    // 25, 0
    // Ten gains in dB; 0 without an equalizer control.
    virtual int32_t SetEqualizerGains(const double* gains) noexcept = 0;          // 26
    // A non-zero flag bypasses the equalizer.
    virtual int32_t SetEqualizerBypass(uint32_t bypass) noexcept = 0;             // 27
    virtual int32_t SetEqualizerMasterGain(double dB) noexcept = 0;               // 28
    // 1 when the output probe answers 0 or more, else 0.
    virtual int32_t ProbeOutput(uint32_t value) noexcept = 0;                     // 29
    virtual int32_t ProbeOutput2(uint32_t first, uint32_t second) noexcept = 0;   // 30
    // The reader's "TypeVBR" attribute, 0 when not answered.
    virtual uint32_t GetTypeVBR() noexcept = 0;                                   // 31
    virtual uint32_t GetState() noexcept = 0;                                     // 32
    // Message 0 removes the window's target; otherwise the window receives
    // `message` with the result as first and `value` as second parameter.
    // kFail without a worker. Remove the target before destroying the window.
    virtual int32_t SetNotifyWindow(platform::WindowHandle window, uint32_t message,
                                    uint32_t value) noexcept = 0;                 // 33
    // A "TNSINF  " object attached to a reader of the file, or of the
    // current source when the name is null.
    virtual int32_t GetSourceInfo(const char16_t* fileName,
                                  CTarnSourceInfo** out) noexcept = 0;            // 34
    // The renderer's "TNSTNG  " interface.
    virtual int32_t GetSettings(CTarnRendererSettings** out) noexcept = 0;        // 35
};

// "TNMANAD ": the manager's graph by hand. Role fields are plain pointers;
// the reference that keeps a role object alive is its entry in the list, so
// a host adds each object with AddObject and names its role with a setter.
class CTarnManagerAdvanced : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnManagerAdvanced);

public:
    virtual int32_t AddObject(CTarnBase* object) noexcept = 0;                    // 5
    virtual int32_t FindObject(uint32_t first, uint32_t second, void** out,
                               int32_t* index) noexcept = 0;                      // 6
    virtual int32_t GetObjectCount() noexcept = 0;                                // 7
    virtual CTarnBase* GetObject(int32_t index) noexcept = 0;                     // 8
    // Releases the list's reference; every role field that named the object
    // is cleared once the list holds it no more.
    virtual int32_t RemoveObject(CTarnBase* object) noexcept = 0;                 // 9
    virtual int32_t RemoveObjectAt(int32_t index) noexcept = 0;                   // 10
    virtual int32_t CreateObject(uint32_t first, uint32_t second, void** out) noexcept = 0; // 11
    virtual int32_t CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                                 void** out) noexcept = 0;                        // 12
    virtual int32_t CreateRenderer(const char16_t* outputName, uint32_t first,
                                   uint32_t second, void** out) noexcept = 0;     // 13
    // First free output pin of upstream to first free input pin of
    // downstream; kFail when either has none.
    virtual int32_t ConnectStreams(CTarnStream* upstream,
                                   CTarnStream* downstream) noexcept = 0;         // 14
    // Starts the worker of a hand-built graph that has a renderer. A graph
    // that already has its worker keeps and reuses it.
    virtual int32_t Activate() noexcept = 0;                                      // 15
    // A setter removes the object its field held from the list (unless it
    // is given the same object again), then names the new one.
    virtual int32_t SetControl(CTarnRendererControl* control) noexcept = 0;       // 16
    virtual int32_t SetReader(CTarnStream* reader) noexcept = 0;                  // 17
    virtual int32_t SetRenderer(CTarnStream* renderer) noexcept = 0;              // 18
    virtual int32_t SetVolumeControl(CTarnVolumeControl* volume) noexcept = 0;    // 19
    virtual int32_t SetOutputProbe(CTarnOutputProbe* probe) noexcept = 0;         // 20
    virtual int32_t SetEqualizerControl(CTarnGEQControl* control) noexcept = 0;   // 21
    virtual int32_t SetEffect(CTarnStream* effect) noexcept = 0;                  // 22
    // One reference added; kFail for an empty field.
    virtual int32_t GetControl(CTarnRendererControl** out) noexcept = 0;          // 23
    virtual int32_t GetReader(CTarnStream** out) noexcept = 0;                    // 24
    virtual int32_t GetRenderer(CTarnStream** out) noexcept = 0;                  // 25
    virtual int32_t GetVolumeControl(CTarnVolumeControl** out) noexcept = 0;      // 26
    virtual int32_t GetOutputProbe(CTarnOutputProbe** out) noexcept = 0;          // 27
    virtual int32_t GetEqualizerControl(CTarnGEQControl** out) noexcept = 0;      // 28
    virtual int32_t GetEffect(CTarnStream** out) noexcept = 0;                    // 29
    // What Open inserts before the default output: this class ("        "
    // for none), else the DMO wrapper with this DMO class (the null GUID for
    // none), else the equalizer.
    virtual int32_t SetEffectClass(uint32_t first, uint32_t second) noexcept = 0; // 30
    virtual int32_t SetDmoClass(const KrsGuid* dmoClass) noexcept = 0;            // 31
};

// "T SRLK  ": a placeholder lock embedded in the manager, handed out without
// a reference. It is not counted and locks nothing.
class CTarnStreamLock : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnStreamLock);

public:
    virtual int32_t LockStream(uint32_t value) noexcept = 0;                      // 5, 0
    virtual int32_t UnlockStream() noexcept = 0;                                  // 6, 0
    virtual uint32_t GetLockState() noexcept = 0;                                 // 7
};

inline constexpr Id8 kClassManager = Id8("TNMANG  ");
inline constexpr Id8 kIidManagerAdvanced = Id8("TNMANAD ");
inline constexpr Id8 kIidStreamLock = Id8("T SRLK  ");
// What the stream lock gives as its class identifier: the result code
// kStreamLockClassId sign-extended to 64 bits.
inline constexpr uint64_t kStreamLockClassValue =
    static_cast<uint64_t>(static_cast<int64_t>(kStreamLockClassId));

// Worker messages the manager's dispatcher gives meaning to.
enum ManagerCommand : uint32_t {
    kCommandClose = 1,
    kCommandPlay = 2,
    kCommandStop = 3,
    kCommandPause = 4,
    kCommandSeek = 5,
    kCommandAbort = 12,
};

}  // namespace krs
