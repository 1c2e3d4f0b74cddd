#pragma once

// What the tests of the format plug-ins (MP3 reader, sound file reader and
// writer) share: the library with the plug-ins started in an order the test
// chooses, the decoded audio of a file as the graph delivers it, and what
// ffmpeg found in the fixtures (expected.txt, keys "ff.").

#include "plugin_fixture.h"

#include <krs/plugins/mp3_reader.h>
#include <krs/plugins/sound_file_reader.h>
#include <krs/plugins/sound_file_writer.h>
#include <krs/ref.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace krs::test {

inline constexpr Id8 kClassSndfileReader = kClassSoundFileReader;
inline constexpr Id8 kClassWaveReader = Id8("TNWAVRD ");

// The project's modules, the format plug-ins last unless `formatsFirst`.
inline std::vector<std::string> modulesInOrder(bool formatsFirst)
{
    std::vector<std::string> formats = {"mp3_reader", "sndfile_reader", "sndfile_writer"};
    std::vector<std::string> all = formatsFirst ? formats : std::vector<std::string>{};
    for (const auto& name : pluginModules())
        all.push_back(name);
    if (!formatsFirst)
        all.insert(all.end(), formats.begin(), formats.end());
    return all;
}

class FormatPluginTest : public testing::Test {
protected:
    explicit FormatPluginTest(bool formatsFirst = false)
    {
#ifdef KRS_HAVE_FORMAT_PLUGINS
        for (const auto& name : modulesInOrder(formatsFirst))
            EXPECT_EQ(startPluginModule(KRSGetInstanceW(), pluginPath(name)), kOk) << name;
#else
        (void)formatsFirst;
#endif
    }
    void SetUp() override
    {
#ifndef KRS_HAVE_FORMAT_PLUGINS
        GTEST_SKIP() << "the format plug-ins were not built (libmpg123-dev or libsndfile1-dev missing)";
#endif
    }

    LibrarySession m_session;
    TempFolder m_folder;
};

// The reader the functions object picks for a file by its extension; empty
// with the failure in *result.
inline Ref<CTarnStream> readerFor(const std::u16string& file, int32_t* result)
{
    auto functions = Ref<CTarnFunctions>::adopt(functionsObject());
    Ref<CTarnStream> reader;
    *result = functions->CreateReader(file.c_str(), kBlankId.first(), kBlankId.second(), reader.putVoid());
    return reader;
}

// The audio a file's reader delivers through the manager into the buffer
// output, from `startFrame` on; the format it came in.
struct Decoded {
    WAVEFORMATEXTENSIBLE format{};
    Bytes bytes;
    int64_t frames() const { return format.Format.nBlockAlign ? bytes.size() / format.Format.nBlockAlign : 0; }
};
inline std::optional<Decoded> decodeThroughGraph(const std::u16string& file, int64_t startFrame = 0)
{
    auto manager = krs::create<CTarnManager>(kClassManager, kClassManager);
    if (!manager)
        return std::nullopt;
    if (manager->Open(kBlankId.first(), kBlankId.second(), file.c_str(), kClassBufferOutput.first(),
                      kClassBufferOutput.second(), nullptr) < 0)
        return std::nullopt;
    Ref<CTarnBufferOutputReader> output;
    int32_t index = 0;
    manager->FindObject(kIidBufferOutputReader.first(), kIidBufferOutputReader.second(), output.putVoid(),
                        &index);
    auto advanced = krs::query<CTarnManagerAdvanced>(manager.get(), kIidManagerAdvanced);
    CTarnRendererControl* rawControl = nullptr;
    if (!output || !advanced || advanced->GetControl(&rawControl) < 0)
        return std::nullopt;
    auto control = Ref<CTarnRendererControl>::adopt(rawControl);
    if (startFrame) {
        LengthRecord position{kUnitFrames, startFrame};
        if (control->SetPosition(&position) < 0 || position.value != startFrame)
            return std::nullopt;
    }
    if (control->Play() < 0)
        return std::nullopt;
    Decoded decoded;
    uint8_t block[8192];
    while (uint32_t n = output->Read(block, sizeof block, 5000))
        decoded.bytes.insert(decoded.bytes.end(), block, block + n);
    uint32_t size = sizeof decoded.format;
    output->GetFormat(&decoded.format.Format, &size);
    manager->Close();
    return decoded;
}

// 16-bit values of a decode (24-bit samples by their top 16 bits).
inline std::vector<int32_t> samples16(const Decoded& decoded)
{
    std::vector<int32_t> out;
    const uint16_t bits = decoded.format.Format.wBitsPerSample;
    const size_t width = bits / 8;
    for (size_t at = 0; at + width <= decoded.bytes.size(); at += width) {
        int32_t value = 0;
        for (size_t b = 0; b < width; ++b)
            value |= int32_t{decoded.bytes[at + b]} << (8 * b);
        if (bits == 16)
            value = static_cast<int16_t>(value);
        else if (bits == 24)
            value = (value << 8) >> 16;
        out.push_back(value);
    }
    return out;
}

// The checksum make_fixtures.sh stores (FNV-1a, 64 bits) of little-endian
// samples: 16-bit as they are, 24-bit widened to 32 bits as ffmpeg's s32le.
inline std::string fnvOf(const Decoded& decoded)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&](uint8_t byte) { hash = (hash ^ byte) * 0x100000001b3ULL; };
    if (decoded.format.Format.wBitsPerSample == 24) {
        for (size_t at = 0; at + 3 <= decoded.bytes.size(); at += 3) {
            add(0);
            for (size_t b = 0; b < 3; ++b)
                add(decoded.bytes[at + b]);
        }
    } else {
        for (uint8_t byte : decoded.bytes)
            add(byte);
    }
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A text attribute whole, "<none>" when not answered.
inline std::u16string attributeText(CTarnBase* object, const char16_t* name)
{
    auto attributes = krs::query<CTarnAttribute>(object, kIidAttribute);
    return attributes ? textOf(attributes.get(), name) : u"<none>";
}
inline int32_t attributeNumber(CTarnBase* object, const char16_t* name)
{
    auto attributes = krs::query<CTarnAttribute>(object, kIidAttribute);
    return attributes ? numberOf(attributes.get(), name) : -999;
}

inline std::u16string u16(const std::string& utf8) { return platform::fromUtf8(utf8); }

}  // namespace krs::test
