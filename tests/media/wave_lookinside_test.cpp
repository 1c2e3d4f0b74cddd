// The functions object looks inside .wav files with the library's own RIFF
// file and WAVE reader: MPEG audio in a RIFF form goes to the "mp3" readers.

#include "media_files.h"
#include "support/library_session.h"
#include "support/test_objects.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <string>

using namespace krs;
using namespace krs::test;

namespace {

class WaveLookInside : public testing::Test {
protected:
    void SetUp() override
    {
        auto add = [](Id8 id, const char16_t* extensions, TestReader** last) {
            return TestClasses::add(id, kCategoryReader, extensions, [id, last] {
                *last = new TestReader(id, {kIidReader}, kOk);
                return static_cast<CTarnStream*>(*last);
            });
        };
        ASSERT_EQ(add(Id8("TRDWAV  "), u"wav", &m_wav), kOk);
        ASSERT_EQ(add(Id8("TRDMP3  "), u"mp2;MP3", &m_mp3), kOk);
    }
    void TearDown() override { TestClasses::clear(); }

    // The reader that CreateReader chose for the file, by its class.
    std::string readerFor(const std::filesystem::path& path)
    {
        CTarnFunctions* functions = functionsObject();
        void* out = nullptr;
        const std::u16string name = wide(path);
        EXPECT_EQ(functions->CreateReader(name.c_str(), kBlankId.first(), kBlankId.second(), &out),
                  kOk);
        if (!out)
            return "none";
        auto* reader = static_cast<CTarnStream*>(out);
        const std::string chosen = Id8::fromValue(reader->GetClassId()).toString();
        const TestReader* opened = chosen == "TRDMP3  " ? m_mp3 : m_wav;
        EXPECT_EQ(opened->opened(), std::vector<std::u16string>{name});
        reader->Release();
        return chosen;
    }

    LibrarySession m_session;
    TempDir m_dir;
    TestReader* m_wav = nullptr;
    TestReader* m_mp3 = nullptr;
};

TEST_F(WaveLookInside, MpegInRiffIsReadAsMp3)
{
    struct Case {
        const char* fixture;
        const char* reader;
    };
    for (const Case& c : {Case{"mpeg_in_wave.wav", "TRDMP3  "}, Case{"rmp3.wav", "TRDMP3  "},
                          Case{"pcm16_stereo.wav", "TRDWAV  "},
                          Case{"extensible.wav", "TRDWAV  "}}) {
        EXPECT_EQ(readerFor(m_dir.copy(c.fixture)), c.reader) << c.fixture;
    }
}

TEST_F(WaveLookInside, WhatCannotBeParsedStaysWav)
{
    // MP3 bytes under a .wav name, no RIFF at all: the look fails quietly.
    const auto mp3 = m_dir.file("tagged.WAV", readBytes(fixturePath("id3v1.mp3")));
    EXPECT_EQ(readerFor(mp3), "TRDWAV  ");
    EXPECT_EQ(readerFor(m_dir.file("empty.wav", {})), "TRDWAV  ");
    // A missing file is the readers' business, not the look's.
    EXPECT_EQ(readerFor(m_dir.file("x", {}).parent_path() / "missing.wav"), "TRDWAV  ");
    // MPEG in RIFF under another name is not looked into.
    const auto other = m_dir.file("mpeg.riff", readBytes(fixturePath("mpeg_in_wave.wav")));
    void* out = nullptr;
    EXPECT_EQ(functionsObject()->CreateReader(wide(other).c_str(), kBlankId.first(),
                                              kBlankId.second(), &out),
              kNoClassForExtension);
}

}  // namespace
