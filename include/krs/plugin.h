#pragma once

#include <krs/base.h>
#include <krs/media.h>
#include <krs/stream.h>

#include <cstdint>

namespace krs {

// Interfaces of the classes that plug-in modules supply: readers,
// renderers, file writers, information editors, the DMO wrapper and the
// renderer's control interfaces. The library creates and calls them; what
// they do inside is the module's business.

// What a reader calls back while it opens a file. The library only hands the
// pointer on from the host to the reader.
class CTarnReaderOpenCallback;

// "TNREAD  ": a stream whose output pin feeds the graph. A negative result
// of OpenName means the reader cannot open the file.
class CTarnStreamReader : public CTarnStream {
    KRS_INHERITED_DESTRUCTOR(CTarnStreamReader);

public:
    virtual int32_t OpenName(const char16_t* fileName) noexcept = 0;              // 29
};

// "TNWRTE  ": a renderer that writes a file.
class CTarnStreamWriter : public CTarnStream {
    KRS_INHERITED_DESTRUCTOR(CTarnStreamWriter);

public:
    virtual int32_t OpenName(const char16_t* outputName) noexcept = 0;            // 29
};

// "TNREND  ": a stream with an input pin at the end of the graph; a reader
// that renders by itself answers it too.
class CTarnStreamRenderer : public CTarnStream {
    KRS_INHERITED_DESTRUCTOR(CTarnStreamRenderer);
};

// "TNDMOWRP": an effect stream around a DirectX Media Object.
class CTarnDmoWrapper : public CTarnStream {
    KRS_INHERITED_DESTRUCTOR(CTarnDmoWrapper);

public:
    virtual int32_t SetDmoClass(const KrsGuid* dmoClass,
                                const KrsGuid* category) noexcept = 0;            // 29
};

// "T INFEDT": edits the tags of a file. Slots 5 to 13 are the module's own;
// the library calls only OpenName.
class CTarnInfoEditor : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnInfoEditor);

public:
    virtual int32_t EditorSlot5() noexcept = 0;                                   // 5
    virtual int32_t EditorSlot6() noexcept = 0;                                   // 6
    virtual int32_t EditorSlot7() noexcept = 0;                                   // 7
    virtual int32_t EditorSlot8() noexcept = 0;                                   // 8
    virtual int32_t EditorSlot9() noexcept = 0;                                   // 9
    virtual int32_t EditorSlot10() noexcept = 0;                                  // 10
    virtual int32_t EditorSlot11() noexcept = 0;                                  // 11
    virtual int32_t EditorSlot12() noexcept = 0;                                  // 12
    virtual int32_t EditorSlot13() noexcept = 0;                                  // 13
    virtual int32_t OpenName(const char16_t* fileName) noexcept = 0;              // 14
};

// "T ISTORC": takes the reader-open callback (answered by the stream manager
// and by readers that want the callback).
class CTarnInstallReaderOpenCallback : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnInstallReaderOpenCallback);

public:
    virtual int32_t InstallReaderOpenCallback(CTarnReaderOpenCallback* callback,
                                              uint32_t unused) noexcept = 0;      // 5
    virtual int32_t RemoveReaderOpenCallback(CTarnReaderOpenCallback* callback) noexcept = 0; // 6
};

// "TNCTRL  ": playback control of a renderer.
class CTarnRendererControl : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnRendererControl);

public:
    virtual int32_t Play() noexcept = 0;                                          // 5
    virtual int32_t Stop() noexcept = 0;                                          // 6
    virtual int32_t Pause() noexcept = 0;                                         // 7
    virtual int32_t Close() noexcept = 0;                                         // 8
    virtual int32_t Abort() noexcept = 0;                                         // 9
    // The library gives meaning only to kRendererStateClosed.
    virtual uint32_t GetState() noexcept = 0;                                     // 10
    virtual int32_t SetPosition(LengthRecord* position) noexcept = 0;             // 11
    virtual int32_t GetPosition(LengthRecord* position) noexcept = 0;             // 12
};
inline constexpr uint32_t kRendererStateClosed = 6;

// "T GOBF  ": the renderer's output probe.
class CTarnOutputProbe : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnOutputProbe);

public:
    virtual int32_t Probe(uint32_t value) noexcept = 0;                           // 5
    virtual int32_t Probe2(uint32_t first, uint32_t second) noexcept = 0;         // 6
};

// "T VCTL  ": the renderer's volume.
class CTarnVolumeControl : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnVolumeControl);

public:
    virtual int32_t SetVolume(uint32_t volume) noexcept = 0;                      // 5
    virtual uint32_t GetVolume() noexcept = 0;                                    // 6
};

// "TNSTNG  ": the renderer's settings, handed to the host unchanged.
class CTarnRendererSettings : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnRendererSettings);
};

inline constexpr Id8 kIidReader = Id8("TNREAD  ");
inline constexpr Id8 kIidWriter = Id8("TNWRTE  ");
inline constexpr Id8 kIidRenderer = Id8("TNREND  ");
inline constexpr Id8 kIidInfoEditor = Id8("T INFEDT");
inline constexpr Id8 kIidInstallReaderOpenCallback = Id8("T ISTORC");
inline constexpr Id8 kIidRendererControl = Id8("TNCTRL  ");
inline constexpr Id8 kIidOutputProbe = Id8("T GOBF  ");
inline constexpr Id8 kIidVolumeControl = Id8("T VCTL  ");
inline constexpr Id8 kIidRendererSettings = Id8("TNSTNG  ");
inline constexpr Id8 kClassDmoWrapper = Id8("TNDMOWRP");

}  // namespace krs
