#pragma once

// The MPEG audio reader "TNMP3RD " (category "TNREAD  ", extensions
// "mp3;mp2;mpa"): a reader stream for MPEG-1, -2 and -2.5 audio, layers I to
// III, in a plain file or carried in RIFF (form "RMP3", or "WAVE" with the
// format tag 0x55 or 0x50, which the functions object sends to "mp3"
// readers).
//
// Audio. The reader offers 16-bit PCM first and 32-bit float second; the
// chain's negotiation picks one. The length is exact in frames (an encoder's
// delay and padding, when its header records them, are not part of the
// audio) and SetPosition lands on the frame asked for.
//
// Tags ("TNATTR  "). An ID3v2 tag at the start of a plain file answers
// first ("TitleName", "ArtistName", "AlbumName", "Comment", "GenreName",
// "GenreCode", "Year", "TrackNumber"); what it lacks comes from the trailing
// ID3v1 tag, or from the INFO list (then its ID3 chunk) of a RIFF file. Set
// goes to the ID3v1 tag or the INFO list, written when the reader lets the
// file go; the ID3v2 tag is never changed.
//
// Format facts, all 32-bit integers unless noted:
//   "MpegVersion"      10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
//   "MpegLayer"        1, 2 or 3
//   "Bitrate"          kbit/s: the frames' rate for constant bit rates, the
//                      average over the audio otherwise
//   "TypeVBR"          kMpegConstantBitrate, kMpegVariableBitrate or
//                      kMpegAverageBitrate
//   "MpegChannelMode"  the header's mode: 0 stereo, 1 joint stereo, 2 dual
//                      channel, 3 mono
//   "Protection", "Copyright", "MpegPrivate", "MpegOriginal"
//                      1 when the first frame's header has the bit
//   "Samplerate", "Channels", "BitPerSample" (of the delivered format),
//   "Duration" (milliseconds), "FileSize" (bytes), "FileName" (text),
//   "FormatType" (text: "MPEG", or "RIFF MPEG" in a RIFF form) and
//   "FormatName" (text, e.g. "MPEG-1 Layer III").

#include <krs/id8.h>

#include <cstdint>

namespace krs {

inline constexpr Id8 kClassMp3Reader = Id8("TNMP3RD ");

inline constexpr int32_t kMpegConstantBitrate = 0;
inline constexpr int32_t kMpegVariableBitrate = 1;
inline constexpr int32_t kMpegAverageBitrate = 2;

}  // namespace krs
