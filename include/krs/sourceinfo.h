#pragma once

#include <krs/base.h>

#include <cstdint>
#include <string>

namespace krs {

// "TNSINF  ": typed access to the metadata and format facts of one source.
// It keeps nothing itself: every call becomes one or two attribute requests
// on the attached reader ("TitleName", "Year", "Bitrate", …). While nothing
// is attached, or when the reader does not answer, calls give their defaults
// (0, 255 for the genre code, an empty or untouched text). Buffer forms take
// a count in characters.
//
// Six texts come in two forms, each its own slot: into a string object, then
// into a buffer. The buffer forms carry "Buffer" in their names here, since
// one name on two virtual functions would let a compiler order them
// otherwise. The string-object forms (slots 13, 15, 17, 20, 42 and 44) take
// this toolchain's std::u16string and serve only callers built with it and
// its runtime; any other caller uses the buffer forms.
class CTarnSourceInfo : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnSourceInfo);

public:
    virtual int32_t HasTitle() noexcept = 0;                                     // 5
    virtual int64_t GetSourceType() noexcept = 0;                                // 6
    virtual void SetTitle(const char16_t* text) noexcept = 0;                    // 7
    virtual void SetArtist(const char16_t* text) noexcept = 0;                   // 8
    virtual void SetAlbum(const char16_t* text) noexcept = 0;                    // 9
    virtual void SetYear(int32_t year) noexcept = 0;                             // 10
    virtual void SetComment(const char16_t* text, int32_t trackNumber) noexcept = 0; // 11
    virtual void SetGenreCode(int32_t code) noexcept = 0;                        // 12
    // Without a title, the file name's base name without its extension.
    virtual void GetTitle(std::u16string& title) noexcept = 0;                   // 13
    // Slot 14: GetTitle into a buffer.
    virtual int32_t GetTitleBuffer(char16_t* buffer, int32_t count) noexcept = 0;  // 14
    virtual void GetArtist(std::u16string& artist) noexcept = 0;                 // 15
    // Slot 16: GetArtist into a buffer.
    virtual int32_t GetArtistBuffer(char16_t* buffer, int32_t count) noexcept = 0;  // 16
    virtual void GetAlbum(std::u16string& album) noexcept = 0;                   // 17
    // Slot 18: GetAlbum into a buffer.
    virtual int32_t GetAlbumBuffer(char16_t* buffer, int32_t count) noexcept = 0;  // 18
    virtual int32_t GetYear() noexcept = 0;                                      // 19
    virtual void GetComment(std::u16string& comment) noexcept = 0;               // 20
    // Slot 21: GetComment into a buffer.
    virtual int32_t GetCommentBuffer(char16_t* buffer, int32_t count) noexcept = 0;  // 21
    virtual int32_t GetTrackNumber() noexcept = 0;                               // 22
    virtual int32_t GetGenreCode() noexcept = 0;                                 // 23
    virtual int32_t GetTitleLimit() noexcept = 0;                                // 24
    virtual int32_t GetArtistLimit() noexcept = 0;                               // 25
    virtual int32_t GetAlbumLimit() noexcept = 0;                                // 26
    virtual int32_t GetCommentLimit() noexcept = 0;                              // 27
    virtual int32_t GetMpegVersion() noexcept = 0;                               // 28
    virtual int32_t GetMpegLayer() noexcept = 0;                                 // 29
    virtual int32_t GetBitrate() noexcept = 0;                                   // 30
    virtual int32_t GetSamplerate() noexcept = 0;                                // 31
    virtual int32_t GetBitPerSample() noexcept = 0;                              // 32
    virtual int32_t GetChannels() noexcept = 0;                                  // 33
    virtual int32_t GetMpegChannelMode() noexcept = 0;                           // 34
    virtual int32_t GetProtection() noexcept = 0;                                // 35
    virtual int32_t GetMpegPrivate() noexcept = 0;                               // 36
    virtual int32_t GetCopyright() noexcept = 0;                                 // 37
    virtual int32_t GetMpegOriginal() noexcept = 0;                              // 38
    virtual int32_t GetTypeVBR() noexcept = 0;                                   // 39
    virtual int32_t GetDuration() noexcept = 0;                                  // 40
    virtual int32_t GetFileSize() noexcept = 0;                                  // 41
    virtual void GetFormatType(std::u16string& type) noexcept = 0;               // 42
    // Slot 43: GetFormatType into a buffer.
    virtual void GetFormatTypeBuffer(char16_t* buffer, int32_t count) noexcept = 0;  // 43
    virtual void GetFormatName(std::u16string& name) noexcept = 0;               // 44
    // Slot 45: GetFormatName into a buffer.
    virtual void GetFormatNameBuffer(char16_t* buffer, int32_t count) noexcept = 0;  // 45
    virtual int32_t Reserved2() noexcept = 0;                                    // 46
    // Holds the reader (one reference) and its "TNATTR  " interface; null
    // lets both go.
    virtual void Attach(CTarnBase* reader) noexcept = 0;                         // 47
};

inline constexpr Id8 kClassSourceInfo = Id8("TNSINF  ");

}  // namespace krs
