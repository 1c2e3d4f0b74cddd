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
class CTarnSourceInfo : public CTarnBase {
public:
    virtual int32_t HasTitle() = 0;                                              // 5
    virtual int64_t GetSourceType() = 0;                                         // 6
    virtual void SetTitle(const char16_t* text) = 0;                             // 7
    virtual void SetArtist(const char16_t* text) = 0;                            // 8
    virtual void SetAlbum(const char16_t* text) = 0;                             // 9
    virtual void SetYear(int32_t year) = 0;                                      // 10
    virtual void SetComment(const char16_t* text, int32_t trackNumber) = 0;      // 11
    virtual void SetGenreCode(int32_t code) = 0;                                 // 12
    // Without a title, the file name's base name without its extension.
    virtual void GetTitle(std::u16string& title) = 0;                            // 13
    virtual int32_t GetTitle(char16_t* buffer, int32_t count) = 0;               // 14
    virtual void GetArtist(std::u16string& artist) = 0;                          // 15
    virtual int32_t GetArtist(char16_t* buffer, int32_t count) = 0;              // 16
    virtual void GetAlbum(std::u16string& album) = 0;                            // 17
    virtual int32_t GetAlbum(char16_t* buffer, int32_t count) = 0;               // 18
    virtual int32_t GetYear() = 0;                                               // 19
    virtual void GetComment(std::u16string& comment) = 0;                        // 20
    virtual int32_t GetComment(char16_t* buffer, int32_t count) = 0;             // 21
    virtual int32_t GetTrackNumber() = 0;                                        // 22
    virtual int32_t GetGenreCode() = 0;                                          // 23
    virtual int32_t GetTitleLimit() = 0;                                         // 24
    virtual int32_t GetArtistLimit() = 0;                                        // 25
    virtual int32_t GetAlbumLimit() = 0;                                         // 26
    virtual int32_t GetCommentLimit() = 0;                                       // 27
    virtual int32_t GetMpegVersion() = 0;                                        // 28
    virtual int32_t GetMpegLayer() = 0;                                          // 29
    virtual int32_t GetBitrate() = 0;                                            // 30
    virtual int32_t GetSamplerate() = 0;                                         // 31
    virtual int32_t GetBitPerSample() = 0;                                       // 32
    virtual int32_t GetChannels() = 0;                                           // 33
    virtual int32_t GetMpegChannelMode() = 0;                                    // 34
    virtual int32_t GetProtection() = 0;                                         // 35
    virtual int32_t GetMpegPrivate() = 0;                                        // 36
    virtual int32_t GetCopyright() = 0;                                          // 37
    virtual int32_t GetMpegOriginal() = 0;                                       // 38
    virtual int32_t GetTypeVBR() = 0;                                            // 39
    virtual int32_t GetDuration() = 0;                                           // 40
    virtual int32_t GetFileSize() = 0;                                           // 41
    virtual void GetFormatType(std::u16string& type) = 0;                        // 42
    virtual void GetFormatType(char16_t* buffer, int32_t count) = 0;             // 43
    virtual void GetFormatName(std::u16string& name) = 0;                        // 44
    virtual void GetFormatName(char16_t* buffer, int32_t count) = 0;             // 45
    virtual int32_t Reserved2() = 0;                                             // 46
    // Holds the reader (one reference) and its "TNATTR  " interface; null
    // lets both go.
    virtual void Attach(CTarnBase* reader) = 0;                                  // 47
};

inline constexpr Id8 kClassSourceInfo = Id8("TNSINF  ");

}  // namespace krs
