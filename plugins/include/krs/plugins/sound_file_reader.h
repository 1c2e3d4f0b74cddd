#pragma once

// The sound file reader "TNSFRD  " (category "TNREAD  ", extensions
// "flac;ogg;oga;opus;aif;aiff;aifc;caf;w64;rf64;au;snd;wav"): a reader
// stream for FLAC, Ogg Vorbis and Opus, AIFF and AIFF-C, CAF, Wave64, RF64,
// AU, and the WAVE encodings the WAVE reader "TNWAVRD " does not take.
//
// A ".wav" file goes to exactly one of the two readers, whatever the order
// in which their modules registered: this one refuses WAVE files of plain
// integer PCM (8 to 32 bits) and float (32 or 64), and opens A-law, µ-law,
// ADPCM and the like, which the WAVE reader refuses. MPEG audio, in any
// container, is the MP3 reader's ("TNMP3RD ").
//
// Audio. Offered in the file's own width first (integer PCM as stored;
// 32-bit float for float files, 64-bit ones included; 16 bits for
// compressed codecs, rounded from the decoder's float) and as 32-bit float
// second; the length is the one the file's header or stream gives.
//
// Tags ("TNATTR  ", read only): "TitleName", "ArtistName", "AlbumName",
// "Comment", "GenreName", "CreationDate", "TagCopyright", "Software" (text,
// from the file's tag block as UTF-8, bytes that are not UTF-8 read as
// Latin-1), "Year" and "TrackNumber" (the leading digits of the date and
// track texts), "GenreCode" (the library's code for the genre name, 255
// when it has none). Format facts: "FormatType" ("FLAC", "Ogg", "AIFF",
// "CAF", "W64", "RF64", "AU", "WAVE"), "FormatName" (the encoding, e.g.
// "Vorbis"), "Bitrate" (kbit/s over the whole file), "Samplerate",
// "Channels", "BitPerSample" (of the delivered format), "Duration"
// (milliseconds), "FileSize" (bytes) and "FileName".

#include <krs/id8.h>

namespace krs {

inline constexpr Id8 kClassSoundFileReader = Id8("TNSFRD  ");

}  // namespace krs
