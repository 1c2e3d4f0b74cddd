#pragma once

#include "core/record_copy.h"

#include <krs/classinfo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krs {

class CTarnProfile;

// The module cache file: which classes plug-in modules registered, kept
// from one run to the next so that those classes are listed, and their
// class functions reached, without loading every module at start.
//
// Little-endian: the 8 bytes "KRDP2000", then class entries to the end of
// the file. Each entry is a 32-bit 0, the module's path in UTF-16 up to a
// 16-bit zero, the file's last-write time (64-bit FILETIME) and size (low 32
// bits), the byte size B of the record block, and the block: the record copy
// with its media types, format bytes and texts laid end to end. In the
// block the media type list, every format pointer, the factory and the
// terminate function are 0, a class function that is present is 0xFFFFFFFF,
// and each text pointer holds the byte size of its text (0 when absent).
// Pointer fields are as wide as the build's pointers, so a build reads only
// the caches of its own architecture.
namespace module_cache {

inline constexpr char kMagic[8] = {'K', 'R', 'D', 'P', '2', '0', '0', '0'};
inline constexpr char16_t kFileName[] = u"krstrmmoduleW.che";
// A cache is a short list; a larger file is not one.
inline constexpr uint64_t kMaxFileSize = 64u << 20;

// One class entry read from the file.
struct Entry {
    uint32_t moduleWord = 0;  // 0 in every file the library writes
    std::u16string path;
    uint64_t fileTime = 0;
    uint32_t fileSize = 0;
    // Module, factory, terminate and class functions are null in the copy;
    // the flags tell which class functions the class has.
    std::unique_ptr<RecordCopy> copy;
    bool hasFunction[2] = {false, false};
};

// The entries of a cache file, in order. Nothing for a file with another
// magic. Every size in an entry is checked against the bytes that are really
// there, and every field the writer fixes against its value; the first entry
// that does not add up is dropped with the rest of the file (a truncated last
// entry, a damaged file, a cache of the other architecture).
std::vector<Entry> read(std::string_view bytes);

// The magic alone: a cache without entries.
std::string header();
// Appends one class entry for a registered class.
void appendEntry(std::string& out, std::u16string_view path, uint64_t fileTime, uint32_t fileSize,
                 const KRSClassInfo& copy);

// The cache file's name: in the folder that the profile's base key names
// with "KRSTRMChahePath", else in the per-user cache folder (which
// *isDefault reports, so that a writer may create it).
std::u16string fileName(CTarnProfile* profile, bool* isDefault);

}  // namespace module_cache

}  // namespace krs
