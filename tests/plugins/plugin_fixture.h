#pragma once

// What the plug-in tests share: a library with the project's plug-in modules
// started as a host starts them, a folder for output files, and an
// independent look at WAVE files (this file's own RIFF walk, and sox).

#include "media/fixture_values.h"
#include "media/media_files.h"
#include "media/temp_folder.h"
#include "support/library_session.h"
#include "support/manager_fixture.h"

#include <krs/host.h>
#include <krs/krs.h>
#include <krs/platform/module.h>
#include <krs/plugins/buffer_output.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krs::test {

inline const std::vector<std::string>& pluginModules()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = {"wave_reader", "wave_writer", "buffer_output"};
#ifdef KRS_HAVE_AUDIO_OUTPUT
        all.push_back("audio_output");
#endif
        return all;
    }();
    return names;
}

inline std::u16string pluginPath(const std::string& name)
{
    return (std::filesystem::path(KRS_PLUGIN_DIR) / (name + std::string(platform::kModuleFileExtension))).u16string();
}

// The library with every plug-in module of the project started.
class PluginTest : public testing::Test {
protected:
    PluginTest()
    {
        for (const auto& name : pluginModules())
            EXPECT_EQ(startPluginModule(KRSGetInstanceW(), pluginPath(name)), kOk) << name;
    }

    template <class T>
    static T* create(Id8 id)
    {
        void* out = nullptr;
        EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk) << id.toString();
        return static_cast<T*>(out);
    }

    LibrarySession m_session;
    TempFolder m_folder;
};

// A WAVE file as an independent reader sees it: its "fmt " and "data"
// chunks, walked here without the library.
struct WaveParts {
    Bytes fmt;
    Bytes data;
};
inline std::optional<WaveParts> waveParts(const Bytes& file)
{
    auto le32 = [&](size_t at) {
        return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
               uint32_t{file[at + 3]} << 24;
    };
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(&file[8], "WAVE", 4))
        return std::nullopt;
    if (le32(4) + 8 != file.size())
        return std::nullopt;  // the form's size must be the file's
    WaveParts parts;
    bool haveData = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = le32(at + 4);
        if (at + 8 + size > file.size())
            return std::nullopt;
        Bytes body(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + size));
        if (!std::memcmp(&file[at], "fmt ", 4))
            parts.fmt = body;
        else if (!std::memcmp(&file[at], "data", 4)) {
            parts.data = body;
            haveData = true;
        }
        at += 8 + size + (size & 1);
    }
    if (parts.fmt.size() < 16 || !haveData)
        return std::nullopt;
    return parts;
}

// What sox says of a file: type, rate, channels, bits, frames and
// encoding in one line, or nothing when sox is not installed.
inline std::optional<std::string> soxInfo(const std::u16string& file)
{
    if (std::system("command -v soxi >/dev/null 2>&1") != 0)
        return std::nullopt;
    const std::string command =
        "for k in -t -r -c -b -s -e; do soxi -V0 $k '" +
        std::filesystem::path(file).string() + "' 2>&1 | tr '\\n' ' '; done";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Reads everything a buffer output was given until its graph has ended.
inline Bytes drain(CTarnBufferOutputReader* output)
{
    Bytes all;
    uint8_t block[64];
    while (uint32_t n = output->Read(block, sizeof block, 5000))
        all.insert(all.end(), block, block + n);
    return all;
}

inline CTarnBufferOutputReader* bufferOutputOf(CTarnManager* manager)
{
    void* out = nullptr;
    int32_t index = 0;
    EXPECT_EQ(manager->FindObject(kIidBufferOutputReader.first(), kIidBufferOutputReader.second(),
                                  &out, &index),
              kOk);
    return static_cast<CTarnBufferOutputReader*>(out);
}

// Plays a file of 32000 frames at 8 kHz, mono 16-bit, each sample its frame
// number, into a buffer output with one packet of room, and seeks to 2 s
// while the reader's delivery waits: the host must read on from frame 16000.
inline void expectSeekDropsTheWaitingDelivery(const std::u16string& file)
{
    void* made = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassManager.first(), kClassManager.second(), &made), kOk);
    Owned<CTarnManager> manager(made);
    ASSERT_TRUE(manager.get());
    ASSERT_EQ(manager->Open(kBlankId.first(), kBlankId.second(), file.c_str(), kClassBufferOutput.first(),
                            kClassBufferOutput.second(), nullptr),
              kOk);
    Owned<CTarnBufferOutputReader> output(bufferOutputOf(manager.get()));
    ASSERT_TRUE(output.get());
    output->SetCapacity(1600);
    ASSERT_EQ(manager->Play(), kOk);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output->GetAvailable() < 1600 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(output->GetAvailable(), 1600u);
    EXPECT_EQ(manager->SetPositionNow(2000), 2000u);
    const Bytes played = drain(output.get());
    ASSERT_EQ(played.size(), size_t{2 * 16000});
    for (size_t f = 0; f < 16000; ++f) {
        int16_t v;
        std::memcpy(&v, &played[2 * f], 2);
        ASSERT_EQ(v, static_cast<int16_t>(16000 + f)) << f;
    }
    EXPECT_EQ(manager->GetPosition(), 4000u);  // counted on from the seek
    manager->Close();
}

// Gives the PCM converter of a graph the format it is to make.
inline void setDestination(CTarnManager* manager, const WAVEFORMATEX& destination)
{
    void* found = nullptr;
    int32_t index = 0;
    ASSERT_EQ(manager->FindObject(kClassPcmConverter.first(), kClassPcmConverter.second(), &found, &index),
              kOk);
    Owned<CTarnBase> converter(found);
    void* out = nullptr;
    ASSERT_EQ(converter->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out), kOk);
    Owned<CTarnAttribute> attributes(out);
    ASSERT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &destination, sizeof destination),
              kOk);
}

// What ffprobe says of a file's entries, one "key=value" line each, or
// nothing when ffprobe is not installed.
inline std::optional<std::string> ffprobeOf(const std::u16string& file, const std::string& entries)
{
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        return std::nullopt;
    const std::string command = "ffprobe -v error -show_entries " + entries +
                                " -of default=noprint_wrappers=1 '" + std::filesystem::path(file).string() +
                                "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The PCM fixtures: every one the WAVE reader takes.
inline const std::vector<std::string>& pcmFixtures()
{
    static const std::vector<std::string> names = {
        "pcm8_mono.wav",   "pcm16_stereo.wav", "pcm24.wav",         "float32.wav",
        "extensible.wav",  "odd_data.wav",     "info_ffmpeg.wav",   "info_sndfile.wav",
        "chunks_after_data.wav", "int32.wav",  "float64.wav",       "surround51.wav"};
    return names;
}

}  // namespace krs::test
