/*
 * Declares the object that presents a media source's tags and stream properties as typed getters
 * and setters. Its state is one attached reader and the attribute interface obtained from it, both
 * counted. The public methods are thin: they pass an attribute name to a few private helpers,
 * which talk to the reader and settle what a missing value becomes. Attach may be called again at
 * any time to change readers.
 */
#pragma once

#include "core/object.h"

#include <krs/sourceinfo.h>

#include <cstdint>
#include <string>

namespace krs {

class CTarnSourceInfoImpl final : public CTarnSourceInfo {
public:
    CTarnSourceInfoImpl() = default;
    ~CTarnSourceInfoImpl() override;
    // The two raw pointers each own a reference; a copy would release them a second time.
    CTarnSourceInfoImpl(const CTarnSourceInfoImpl&) = delete;
    CTarnSourceInfoImpl& operator=(const CTarnSourceInfoImpl&) = delete;

    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override;
    uint64_t GetClassId() override;

    int32_t HasTitle() override;
    int64_t GetSourceType() override;
    void SetTitle(const char16_t* text) override;
    void SetArtist(const char16_t* text) override;
    void SetAlbum(const char16_t* text) override;
    void SetYear(int32_t year) override;
    // Sets two attributes in one call, the comment and the track number.
    void SetComment(const char16_t* text, int32_t trackNumber) override;
    void SetGenreCode(int32_t code) override;
    void GetTitle(std::u16string& title) override;
    // The buffer forms take a count in characters, not bytes, and return the length without a
    // terminator. A text that fills the buffer may leave no room for one.
    int32_t GetTitle(char16_t* buffer, int32_t count) override;
    void GetArtist(std::u16string& artist) override;
    int32_t GetArtist(char16_t* buffer, int32_t count) override;
    void GetAlbum(std::u16string& album) override;
    int32_t GetAlbum(char16_t* buffer, int32_t count) override;
    int32_t GetYear() override;
    void GetComment(std::u16string& comment) override;
    int32_t GetComment(char16_t* buffer, int32_t count) override;
    int32_t GetTrackNumber() override;
    int32_t GetGenreCode() override;
    int32_t GetTitleLimit() override;
    int32_t GetArtistLimit() override;
    int32_t GetAlbumLimit() override;
    int32_t GetCommentLimit() override;
    int32_t GetMpegVersion() override;
    int32_t GetMpegLayer() override;
    int32_t GetBitrate() override;
    int32_t GetSamplerate() override;
    int32_t GetBitPerSample() override;
    int32_t GetChannels() override;
    int32_t GetMpegChannelMode() override;
    int32_t GetProtection() override;
    int32_t GetMpegPrivate() override;
    int32_t GetCopyright() override;
    int32_t GetMpegOriginal() override;
    int32_t GetTypeVBR() override;
    int32_t GetDuration() override;
    int32_t GetFileSize() override;
    void GetFormatType(std::u16string& type) override;
    void GetFormatType(char16_t* buffer, int32_t count) override;
    void GetFormatName(std::u16string& name) override;
    void GetFormatName(char16_t* buffer, int32_t count) override;
    int32_t Reserved2() override;
    // Takes its own reference, so the caller keeps and releases its own. Null lets go of the
    // current reader.
    void Attach(CTarnBase* reader) override;

private:
    // The fallback is returned both when nothing is attached and when the reader refuses the
    // attribute.
    int32_t getInt(const char16_t* name, int32_t fallback);
    // The reader's answer is dropped, so a refused change goes unnoticed.
    void setInt(const char16_t* name, int32_t value);
    void setText(const char16_t* name, const char16_t* text);
    // The whole text of an attribute; false when the reader does not give it.
    bool readText(const char16_t* name, std::u16string& text);
    // The text read into the caller's buffer; its length, or -1 when the
    // reader does not give it.
    int32_t readInto(const char16_t* name, char16_t* buffer, int32_t count);
    // Like readInto, but a failure becomes length 0 and, with a reader attached, an empty string
    // in the buffer.
    int32_t readIntoOrEmpty(const char16_t* name, char16_t* buffer, int32_t count);

    RefCount m_refs;
    // Null also when the reader offers no attribute interface, so the methods test this pointer
    // and not m_reader.
    CTarnAttribute* m_attributes = nullptr;
    CTarnBase* m_reader = nullptr;
};

// The factory of "TNSINF  ".
int32_t createSourceInfo(uint32_t first, uint32_t second, void** out);

}  // namespace krs
