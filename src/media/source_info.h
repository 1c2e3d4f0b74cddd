#pragma once

#include "core/object.h"

#include <krs/sourceinfo.h>

#include <cstdint>
#include <string>

namespace krs {

class CTarnSourceInfoImpl final : public Implements<CTarnSourceInfo> {
public:
    CTarnSourceInfoImpl() = default;
    ~CTarnSourceInfoImpl() override;
    // The two raw pointers each own a reference; a copy would release them a second time.
    CTarnSourceInfoImpl(const CTarnSourceInfoImpl&) = delete;
    CTarnSourceInfoImpl& operator=(const CTarnSourceInfoImpl&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    int32_t HasTitle() noexcept override;
    int64_t GetSourceType() noexcept override;
    void SetTitle(const char16_t* text) noexcept override;
    void SetArtist(const char16_t* text) noexcept override;
    void SetAlbum(const char16_t* text) noexcept override;
    void SetYear(int32_t year) noexcept override;
    void SetComment(const char16_t* text, int32_t trackNumber) noexcept override;
    void SetGenreCode(int32_t code) noexcept override;
    void GetTitle(std::u16string& title) noexcept override;
    int32_t GetTitleBuffer(char16_t* buffer, int32_t count) noexcept override;
    void GetArtist(std::u16string& artist) noexcept override;
    int32_t GetArtistBuffer(char16_t* buffer, int32_t count) noexcept override;
    void GetAlbum(std::u16string& album) noexcept override;
    int32_t GetAlbumBuffer(char16_t* buffer, int32_t count) noexcept override;
    int32_t GetYear() noexcept override;
    void GetComment(std::u16string& comment) noexcept override;
    int32_t GetCommentBuffer(char16_t* buffer, int32_t count) noexcept override;
    int32_t GetTrackNumber() noexcept override;
    int32_t GetGenreCode() noexcept override;
    int32_t GetTitleLimit() noexcept override;
    int32_t GetArtistLimit() noexcept override;
    int32_t GetAlbumLimit() noexcept override;
    int32_t GetCommentLimit() noexcept override;
    int32_t GetMpegVersion() noexcept override;
    int32_t GetMpegLayer() noexcept override;
    int32_t GetBitrate() noexcept override;
    int32_t GetSamplerate() noexcept override;
    int32_t GetBitPerSample() noexcept override;
    int32_t GetChannels() noexcept override;
    int32_t GetMpegChannelMode() noexcept override;
    int32_t GetProtection() noexcept override;
    int32_t GetMpegPrivate() noexcept override;
    int32_t GetCopyright() noexcept override;
    int32_t GetMpegOriginal() noexcept override;
    int32_t GetTypeVBR() noexcept override;
    int32_t GetDuration() noexcept override;
    int32_t GetFileSize() noexcept override;
    void GetFormatType(std::u16string& type) noexcept override;
    void GetFormatTypeBuffer(char16_t* buffer, int32_t count) noexcept override;
    void GetFormatName(std::u16string& name) noexcept override;
    void GetFormatNameBuffer(char16_t* buffer, int32_t count) noexcept override;
    int32_t Reserved2() noexcept override;
    void Attach(CTarnBase* reader) noexcept override;

private:
    int32_t getInt(const char16_t* name, int32_t fallback);
    void setInt(const char16_t* name, int32_t value);
    void setText(const char16_t* name, const char16_t* text);
    // The whole text of an attribute; false when the reader does not give it.
    // False also when the text cannot be held. `text` changes only on true.
    bool readText(const char16_t* name, std::u16string& text) noexcept;
    // The text read into the caller's buffer; its length, or -1 when the
    // reader does not give it.
    int32_t readInto(const char16_t* name, char16_t* buffer, int32_t count);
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
