#pragma once

// The tags krs convert and krs clean carry from an input to its output.
//
// A WAVE (or other RIFF) input keeps its INFO list as stored: every entry
// goes to a WAVE output byte for byte, wherever the input's list lay (the
// library's WAVE reader sees only a list after the audio, and files made by
// ffmpeg or libsndfile put it before), and its "bext" chunk goes along. Any
// other input gives the fields its reader answers (ID3v2 before ID3v1,
// FLAC and Ogg comments), which become INFO text in the encoding krs tags
// writes (the locale's), or the named tags of writers that keep their own
// (FLAC, Ogg, AIFF, ...).
//
// Nothing is ever stored in a form that reads back as something else: an
// entry or a field the output cannot hold is left out and said in a note.

#include "riff_tags.h"

#include <krs/krs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

// The fields a tag of any kind has, as text (numbers from 1 up).
struct TagFields {
    std::optional<std::u16string> title, artist, album, comment, genre;
    std::optional<std::u16string> date;       // a full date ("2004-06-30"), beside the year
    std::optional<std::u16string> copyright, software;
    std::optional<int32_t> year, track;

    bool empty() const
    {
        return !title && !artist && !album && !comment && !genre && !date && !copyright && !software && !year &&
               !track;
    }
};

struct SourceTags {
    // The input's INFO list as stored, when it is a RIFF file that has one.
    std::optional<std::vector<InfoItem>> info;
    std::optional<std::string> bext;  // the body of its "bext" chunk
    TagFields fields;                 // what the reader answers, without an INFO list

    bool empty() const { return !info && !bext && fields.empty(); }
};

// The largest "bext" chunk carried: as much as the WAVE writer takes
// before its audio.
inline constexpr uint32_t kMaxCarriedChunk = 16u << 20;

// A "bext" chunk's time reference counts samples since midnight at the
// file's own rate: at another rate it is scaled (to the nearest sample) so
// that the output starts at the same time of day. A chunk too short to hold
// one, or a value that would not fit, is left as it is.
void rescaleTimeReference(std::string& bext, uint32_t fromRate, uint32_t toRate);

// Reads the tags of `path`, whose reader stream is `reader`. What cannot be
// read (a damaged list) is said in `notes` and left out.
SourceTags readSourceTags(const std::string& path, CTarnBase* reader, std::vector<std::string>& notes);

// The INFO entries of `fields`, text in `codePage`, in the chunks krs tags
// reads and writes (the year and track as plain digits). A field the code
// page cannot hold is left out and named in `notes`.
std::vector<InfoItem> infoItemsOf(const TagFields& fields, uint32_t codePage, std::vector<std::string>& notes);

// The fields an INFO list holds, its text read in `codePage` (bytes that are
// not UTF-8 although it is are read as code page 1252, as krs tags reads
// them).
TagFields fieldsOf(const std::vector<InfoItem>& items, uint32_t codePage);

// Gives the tags to the writer before it starts: the WAVE writer takes INFO
// entries and "bext", any other writer the named fields it knows. What it
// refuses is said in `notes`.
void giveTags(const SourceTags& tags, CTarnBase* writer, uint32_t infoCodePage, std::vector<std::string>& notes);

// The code page of INFO text for the tool's work: the locale's, or UTF-8
// when this system does not convert that one (krs tags's rule). Call it
// where no other thread uses the process's code page: the question goes
// through the setting.
uint32_t infoCodePageOfLocale();

// Makes the process read ID3v1 text in Latin-1 (or code page 1252 where
// that is missing), the convention krs tags follows, so that readers of MP3
// files answer their ID3v1 fields as krs tags shows them.
void selectId3CodePage();

}  // namespace krs::tool
