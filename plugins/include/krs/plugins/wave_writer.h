#pragma once

// The WAVE writer "TNWAVWR " (category "TNWRTE  ", extension "wav"): a
// renderer that writes the audio it is given into a WAVE file, in the format
// its upstream reports when the writing starts. Every header reserves room
// for RF64 sizes; a file whose audio passes 4 GiB becomes RF64 when its
// sizes are brought up to date (Stop, Abort, Close, release).
//
// Tags ("TNATTR  "). They belong to the file being written: OpenName starts
// a file without any.
//
//   INFO list: the text and number attributes of the library's INFO list
//   ("TitleName", "ArtistName", "AlbumName", "Comment", "GenreName",
//   "GenreCode", "Year", "CreationDate", "TagCopyright", "Software",
//   "Engneer", "Source", "Lyrics", with the value types and rules of
//   <krs/listinfo.h>). Text is stored in the process's ANSI code page, as
//   the library's INFO list stores it (a host that wants UTF-8 selects that
//   code page). "InfoChunk" (raw bytes: a 4-byte chunk identifier, then the
//   entry's bytes, stored as they are) sets any entry, named or not, so
//   that a list read from another file is carried over byte for byte; a
//   later set of the same identifier replaces it. The list is written
//   after the audio, as a "LIST" chunk of type "INFO", each time the
//   writing stops, so sets are taken until Close. Reading gives back what
//   was set.
//
//   "ExtraChunk" (raw bytes: a 4-byte chunk identifier, then the chunk's
//   body): a chunk written into the header, before the audio, such as a
//   "bext" chunk. Several chunks may be given, in the order they are to be
//   written; a later set with the same identifier replaces that chunk, and
//   the identifier alone (4 bytes) removes it. Identifiers are four
//   printable ASCII characters other than those the writer writes itself
//   ("RIFF", "RF64", "WAVE", "fmt ", "data", "fact", "JUNK", "ds64",
//   "LIST"); the bodies together hold at most kWaveExtraChunkLimit bytes.
//   Taken until the header is written (the first Play or delivery), kFail
//   after that, for a refused identifier or beyond the limit.

#include <krs/id8.h>

#include <cstdint>

namespace krs {

inline constexpr Id8 kClassWaveWriter = Id8("TNWAVWR ");

inline constexpr uint32_t kWaveExtraChunkLimit = 16u << 20;

}  // namespace krs
