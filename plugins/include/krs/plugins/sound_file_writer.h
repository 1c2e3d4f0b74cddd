#pragma once

// The sound file writer "TNSFWR  " (category "TNWRTE  ", extensions
// "flac;ogg;opus;aif;aiff;caf;w64;rf64"): a renderer that encodes the audio
// it is given into the file named at OpenName, in the format its upstream
// reports when the writing starts (or the one negotiated on its input pin).
//
// What each extension holds:
//   flac          FLAC: 16 bits for sources of up to 16 bits, 24 above
//                 (FLAC here holds no 32-bit samples; float is scaled)
//   ogg, opus     Ogg Vorbis, Ogg Opus, encoded from float; Opus takes only
//                 8, 12, 16, 24 and 48 kHz (kWriterRateUnsupported otherwise)
//   aif, aiff, caf, w64, rf64
//                 the source's own samples: integer PCM of 8, 16, 24 or 32
//                 bits, or float of 32 or 64
//
// The file is complete whenever the writing stops: Stop, Abort and Close
// finish it (the encoder flushed, every size and length in its header
// written), and so does releasing the writer. Encoded formats cannot go on
// after that: a Play once the file is finished gives kWriterFinished.
//
// Settings ("TNSTNG  ", the manager's GetSettings): CTarnEncoderSettings.
//
// Tags ("TNATTR  "): set before the first Play, written into the file's own
// tag block (Vorbis comments, AIFF and CAF text chunks, the INFO list of
// RF64 and Wave64) as UTF-8. Text names: "TitleName", "ArtistName",
// "AlbumName", "Comment", "GenreName", "CreationDate", "TagCopyright",
// "Software"; numbers (32-bit integer): "Year" (stored as the date when no
// "CreationDate" is given), "TrackNumber" (1 and up), "GenreCode" (a code of
// the library's genre table, stored as its name). Reading gives back what
// was set. A set after the writing started, an unknown name, a wrong value
// type or a number out of range gives kFail and changes nothing.

#include <krs/plugin.h>

#include <cstdint>

namespace krs {

// Quality of the lossy encoders (Vorbis, Opus): 0 the smallest file to 10
// the best; lossless formats do not use it. Read when the writing starts:
// a change once it has started gives kFail.
class CTarnEncoderSettings : public CTarnRendererSettings {
    KRS_INHERITED_DESTRUCTOR(CTarnEncoderSettings);

public:
    // kFail outside 0 to 10.
    virtual int32_t SetQuality(int32_t quality) noexcept = 0;                     // 5
    virtual int32_t GetQuality() noexcept = 0;                                    // 6
};

inline constexpr Id8 kClassSoundFileWriter = Id8("TNSFWR  ");
inline constexpr int32_t kEncoderDefaultQuality = 6;

// The format cannot hold the source's sample rate (Opus: other than 8, 12,
// 16, 24 or 48 kHz); convert the audio first.
inline constexpr int32_t kWriterRateUnsupported = static_cast<int32_t>(0x83EC0001);
// The file was finished and an encoded format cannot be continued.
inline constexpr int32_t kWriterFinished = static_cast<int32_t>(0x83EC0002);
// The format cannot hold the source's channel count or sample layout.
inline constexpr int32_t kWriterFormatUnsupported = static_cast<int32_t>(0x83EC0003);

}  // namespace krs
