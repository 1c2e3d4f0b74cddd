#include "core/unexaminable_module.h"
#include "support/library_session.h"
#include "support/memory_profile.h"
#include "support/test_objects.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace krs;
using krs::test::CountedObject;
using krs::test::functionsObject;
using krs::test::FileDefaults;
using krs::test::LibrarySession;
using krs::test::TestClasses;
using krs::test::TestReader;
using krs::test::TestWriter;

namespace {


// A reader or writer class whose objects open with the given result; the
// last object made is kept so that a test can look at it.
template <class Stream>
struct OpeningClass {
    Id8 id;
    // What OpenName of each object made will answer; an error code here drives the failure paths.
    int32_t openResult;
    // Not a counted reference: it dangles once the object is released, so look at lastDestroyed
    // first when a test may have let the object go.
    Stream* last = nullptr;
    bool lastDestroyed = false;

    int32_t add(Id8 category, const char16_t* extensions, std::vector<Id8> answers)
    {
        // The creator keeps a pointer to this struct, so the struct must neither move nor die
        // while its class can still be created.
        return TestClasses::add(id, category, extensions, [this, answers] {
            last = new Stream(id, answers, openResult);
            // Cleared for each new object, as the release of an earlier one may have set it.
            lastDestroyed = false;
            last->reportDestructionTo(&lastDestroyed);
            // Fixes which base address is handed out. Tests compare the returned pointer with the
            // same cast of last, so the two must stay in step.
            return static_cast<CTarnStream*>(last);
        });
    }
};

struct ReaderClass : OpeningClass<TestReader> {
    // The answers are the interface ids the object admits to. Passing an empty list makes an
    // object that can be created but is not usable as a reader.
    int32_t add(Id8 category, const char16_t* extensions, std::vector<Id8> answers = {kIidReader})
    {
        return OpeningClass::add(category, extensions, std::move(answers));
    }
};

struct WriterClass : OpeningClass<TestWriter> {
    int32_t add(Id8 category, const char16_t* extensions)
    {
        return OpeningClass::add(category, extensions, {kIidWriter});
    }
};

class Functions : public testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the test classes are removed while the
    // session is still running.
    void TearDown() override { TestClasses::clear(); }

    // Must stay declared ahead of m_functions: members are initialised in this order, and the
    // functions object is fetched from a started library.
    LibrarySession m_session;
    // Borrowed, so the fixture never releases it.
    CTarnFunctions* m_functions = functionsObject();
};

}  // namespace

TEST_F(Functions, IdentityAndFixedAnswers)
{
    ASSERT_NE(m_functions, nullptr);
    EXPECT_EQ(m_functions->GetClassId(), kClassFunctions.value());
    EXPECT_EQ(m_functions->GetVersion(), 102);
    // Two calls in a row give the same number, so the object does not count its references; a
    // counting one would give two different numbers.
    EXPECT_EQ(m_functions->AddRef(), m_functions->AddRef());
    m_functions->Release();
    void* out = nullptr;
    EXPECT_EQ(m_functions->QueryInterface(kClassFunctions.first(), kClassFunctions.second(), &out),
              kOk);
    EXPECT_EQ(out, m_functions);
    out = nullptr;
    EXPECT_EQ(m_functions->QueryInterface(kIidBase.first(), kIidBase.second(), &out), kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_functions->GetGenreManager(), KRSGetGenreManagerW());
    EXPECT_EQ(m_functions->GetErrorText(1, 2, 3), kOk);
    // The reserved methods share one signature, which lets a single loop call them through member
    // pointers.
    for (auto reserved : {&CTarnFunctions::Reserved18, &CTarnFunctions::Reserved19,
                          &CTarnFunctions::Reserved20, &CTarnFunctions::Reserved21,
                          &CTarnFunctions::Reserved22, &CTarnFunctions::Reserved23,
                          &CTarnFunctions::Reserved24})
        EXPECT_EQ((m_functions->*reserved)(), kNotImplemented);
    // The factory refuses other identifiers.
    const KRSClassInfo* info = KRSGetInstanceW()->FindClass(kClassFunctions.first(),
                                                            kClassFunctions.second());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->factory(kIidBase.first(), kIidBase.second(), &out), kFail);
}

TEST_F(Functions, ReaderSearchTriesEveryCandidateInTableOrder)
{
    ReaderClass failing{Id8("TRDFAIL "), kFail};
    ReaderClass opening{Id8("TRDOPEN "), kOk};
    // Registered first and therefore tried first. Its list also shows the matching rules: items
    // are split at ';' and case is ignored, so "MP3" accepts a name ending in ".Mp3".
    ASSERT_EQ(failing.add(kCategoryReader, u"wma;MP3"), kOk);
    ASSERT_EQ(opening.add(kCategoryReader, u"mp3"), kOk);

    void* out = nullptr;
    ASSERT_EQ(m_functions->CreateReader(u"/music/song.Mp3", kBlankId.first(), kBlankId.second(), &out),
              kOk);
    EXPECT_EQ(out, static_cast<CTarnStream*>(opening.last));
    // Proves that the first candidate was really created, refused the file and was released before
    // the search moved on.
    EXPECT_TRUE(failing.lastDestroyed);
    ASSERT_NE(opening.last, nullptr);
    // The one reference belongs to the caller, so the single Release below destroys the reader.
    EXPECT_EQ(opening.last->refCount(), 1);
    // The name reaches the reader in its original case, whatever was done to compare the
    // extension.
    EXPECT_EQ(opening.last->opened(), std::vector<std::u16string>{u"/music/song.Mp3"});
    static_cast<CTarnBase*>(out)->Release();
    EXPECT_TRUE(opening.lastDestroyed);
}

TEST_F(Functions, ReaderSearchOutcomes)
{
    // A code used nowhere else in this test, so finding it in the result shows that it came from
    // this class's OpenName.
    ReaderClass any{Id8("TRDANY  "), static_cast<int32_t>(0x80041234)};
    ReaderClass ogg{Id8("TRDOGG  "), kOk};
    ReaderClass notReader{Id8("TRDWRTE "), kOk};
    ASSERT_EQ(any.add(kCategoryReader, u"*"), kOk);
    ASSERT_EQ(ogg.add(kCategoryReader, u"ogg"), kOk);
    ASSERT_EQ(notReader.add(kCategoryWriter, u"flac"), kOk);

    struct Case {
        const char16_t* name;
        int32_t result;
        int anyTries;  // objects the "*" class made
    };
    // The "*" class is registered first and takes part in each case, including the name without an
    // extension. Its error is reported only where no later candidate opens the file.
    const Case cases[] = {
        {u"a.ogg", kOk, 1},                           // "*" comes first and fails
        {u"a.xyz", static_cast<int32_t>(0x80041234), 1},  // the last failure is the result
        {u"a.flac", static_cast<int32_t>(0x80041234), 1},  // writers are not readers
        {u"noextension", static_cast<int32_t>(0x80041234), 1},
    };
    // A running total, because the creation count is not reset between cases: it goes 1, 2, 3, 4.
    int tries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        void* out = nullptr;
        EXPECT_EQ(m_functions->CreateReader(c.name, kBlankId.first(), kBlankId.second(), &out),
                  c.result);
        tries += c.anyTries;
        EXPECT_EQ(TestClasses::created(any.id), tries);
        if (c.result == kOk) {
            ASSERT_NE(out, nullptr);
            static_cast<CTarnBase*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // Holds for "a.flac" too, where the extension fits but the category is that of a writer:
        // the category is checked before an object is made.
        EXPECT_EQ(TestClasses::created(notReader.id), 0);
    }
}

TEST_F(Functions, ReaderSearchWithoutCandidates)
{
    // A marker that must still be there after the failed search, which shows that the pointer is
    // not even cleared.
    void* out = this;
    EXPECT_EQ(m_functions->CreateReader(u"a.mp3", kBlankId.first(), kBlankId.second(), &out),
              kNoClassForExtension);
    EXPECT_EQ(out, this);
    // A null name is accepted and ends like a name no class matches.
    EXPECT_EQ(m_functions->CreateReader(nullptr, kBlankId.first(), kBlankId.second(), &out),
              kNoClassForExtension);
}

TEST_F(Functions, ReaderByClass)
{
    ReaderClass source{Id8("TSOURCE "), kOk};
    ReaderClass failing{Id8("TRDFAIL "), static_cast<int32_t>(0x80040001)};
    // A source class may be requested by id just like a reader class. The empty answer list makes
    // the query for the reader interface fail.
    ASSERT_EQ(source.add(kCategorySource, nullptr, {}), kOk);  // answers no "TNREAD  "
    ASSERT_EQ(failing.add(kCategoryReader, u"mp3"), kOk);

    void* out = nullptr;
    const Id8 missing("TMISSING");
    EXPECT_EQ(m_functions->CreateReader(u"a.mp3", missing.first(), missing.second(), &out),
              kClassNotRegistered);
    // A registered class of the wrong category gives kFail, which keeps it apart from an unknown
    // id and its kClassNotRegistered.
    EXPECT_EQ(m_functions->CreateReader(u"a.mp3", kClassFunctions.first(), kClassFunctions.second(),
                                        &out),
              kFail);  // wrong category
    EXPECT_EQ(out, nullptr);

    // A source that is no "TNREAD  " is created but not opened.
    ASSERT_EQ(m_functions->CreateReader(u"a.mp3", source.id.first(), source.id.second(), &out), kOk);
    // The object is still handed out; the missing reader interface merely skips the opening.
    EXPECT_TRUE(source.last->opened().empty());
    static_cast<CTarnBase*>(out)->Release();

    // The pointer still held the released source, so it is cleared to make the null check below
    // meaningful.
    out = nullptr;
    EXPECT_EQ(m_functions->CreateReader(u"a.mp3", failing.id.first(), failing.id.second(), &out),
              static_cast<int32_t>(0x80040001));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(failing.lastDestroyed);

    // Without a name nothing is opened.
    ASSERT_EQ(m_functions->CreateReader(u"", failing.id.first(), failing.id.second(), &out), kOk);
    // This class answers OpenName with an error, so the kOk above already means that OpenName was
    // not called.
    EXPECT_TRUE(failing.last->opened().empty());
    static_cast<CTarnBase*>(out)->Release();
}

namespace {

// A reader that takes the reader-open callback and records the calls.
class CallbackReader : public TestReader {
public:
    struct Install : public Implements<CTarnInstallReaderOpenCallback> {
        CallbackReader* owner;
        uint32_t AddRef() noexcept override { return owner->AddRef(); }
        uint32_t Release() noexcept override { return owner->Release(); }
        int32_t QueryInterface(uint32_t a, uint32_t b, void** out) noexcept override
        {
            return owner->QueryInterface(a, b, out);
        }
        uint64_t GetClassId() noexcept override { return owner->GetClassId(); }
        int32_t InstallReaderOpenCallback(CTarnReaderOpenCallback* callback, uint32_t) noexcept override
        {
            owner->calls.push_back("install");
            owner->installed = callback;
            return 0;
        }
        int32_t RemoveReaderOpenCallback(CTarnReaderOpenCallback* callback) noexcept override
        {
            owner->calls.push_back(callback == owner->installed ? "remove" : "remove other");
            owner->installed = nullptr;
            return 0;
        }
    } install;
    std::vector<std::string> calls;
    // Set between install and remove. OpenName looks at it to record whether the callback was in
    // place at that moment.
    CTarnReaderOpenCallback* installed = nullptr;

    explicit CallbackReader(Id8 id) : TestReader(id, {kIidReader}, kOk) { install.owner = this; }
    int32_t OpenName(const char16_t* name) noexcept override
    {
        calls.push_back(installed ? "open with callback" : "open");
        return TestReader::OpenName(name);
    }

protected:
    // Adds the callback interface to those of the base reader; other ids go on to TestReader and
    // its answer list.
    void* findInterface(Id8 id) override
    {
        if (id == kIidInstallReaderOpenCallback)
            return &install;
        return TestReader::findInterface(id);
    }
};

}  // namespace

TEST_F(Functions, ReaderOpenCallbackIsLentForTheOpening)
{
    const Id8 id("TRDCALL ");
    CallbackReader* made = nullptr;
    ASSERT_EQ(TestClasses::add(id, kCategoryReader, u"mp3", [&] {
                  made = new CallbackReader(id);
                  return static_cast<CTarnStream*>(made);
              }),
              kOk);
    // The reader stores and compares this pointer but never calls through it, so it need not point
    // to a real callback.
    auto* callback = reinterpret_cast<CTarnReaderOpenCallback*>(&made);  // any pointer will do

    void* out = nullptr;
    ASSERT_EQ(m_functions->CreateReaderEx(u"a.mp3", kBlankId.first(), kBlankId.second(), &out,
                                          callback),
              kOk);
    // The order is the contract: the callback is in place before the file is opened and withdrawn
    // before the caller gets the reader.
    EXPECT_EQ(made->calls, (std::vector<std::string>{"install", "open with callback", "remove"}));
    EXPECT_EQ(made->refCount(), 1);  // the callback interface was let go
    static_cast<CTarnBase*>(out)->Release();

    ASSERT_EQ(m_functions->CreateReader(u"a.mp3", kBlankId.first(), kBlankId.second(), &out), kOk);
    // This is a new reader with an empty record. Without a callback, neither install nor remove is
    // called on it.
    EXPECT_EQ(made->calls, std::vector<std::string>{"open"});
    static_cast<CTarnBase*>(out)->Release();
}

namespace {

// Stand-ins for the RIFF file and WAVE reader classes, so that the look
// inside a .wav file can be steered.
class FakeRiffFile : public FileDefaults<CTarnRiffFile> {
public:
    explicit FakeRiffFile(const bool& throws) : FileDefaults(kClassRiffFile, {kIidFile}), m_throws(throws) {}
    std::u16string name;
    // The file slots may throw; the WAVE reader's ParseFile may not.
    void SetFileName(const char16_t* n) override
    {
        if (m_throws)
            throwCode(kFail);
        name = n ? n : u"";
    }
    int32_t CreateChunkById(uint32_t, uint32_t) override { return kFail; }
    int32_t CreateChunk(MMCKINFO*, uint32_t) override { return kFail; }
    int32_t DescendById(uint32_t, uint32_t) override { return kFail; }
    int32_t Descend(MMCKINFO*, uint32_t) override { return kFail; }
    int32_t Ascend() override { return kFail; }
    MMCKINFO* GetCurrentChunk() override { return nullptr; }
    int32_t GetIoInfo(MMIOINFO*) noexcept override { return kFail; }
    int32_t SetIoInfo(const MMIOINFO*) noexcept override { return kFail; }
    int32_t GetChunkDepth() noexcept override { return 0; }

private:
    const bool& m_throws;
};

// Steers one look inside a file and brings back its trace: the test sets the first five fields,
// and ParseFile fills parsedName.
struct WaveLook {
    int32_t parseResult = kOk;
    uint32_t formType = fourCC("WAVE");
    bool hasFormat = true;
    uint16_t formatTag = kWaveFormatPcm;
    bool throws = false;
    std::u16string parsedName;
};

class FakeWaveReader : public FileDefaults<CTarnWaveFileReader> {
public:
    explicit FakeWaveReader(WaveLook& look)
        : FileDefaults(kClassWaveFileReader, {kIidFile}), m_look(look)
    {
        m_format.wFormatTag = look.formatTag;
    }
    int32_t ParseFile(CTarnBase* file) noexcept override
    {
        void* riff = nullptr;
        if (file->QueryInterface(kClassRiffFile.first(), kClassRiffFile.second(), &riff) == kOk) {
            m_look.parsedName = static_cast<FakeRiffFile*>(static_cast<CTarnRiffFile*>(riff))->name;
            static_cast<CTarnRiffFile*>(riff)->Release();
        }
        return m_look.parseResult;
    }
    int32_t Reset() noexcept override { return 0; }
    int32_t GetFile(CTarnFile**) noexcept override { return kFail; }
    int32_t SaveTags() noexcept override { return 0; }
    int32_t Reserved1(uint32_t) noexcept override { return kFail; }
    int32_t Reserved2() noexcept override { return 0; }
    uint32_t GetFormType() noexcept override { return m_look.formType; }
    const WAVEFORMATEX* GetFormat() noexcept override { return m_look.hasFormat ? &m_format : nullptr; }
    int32_t StripId3Tag() noexcept override { return 0; }

private:
    // Shared with the test, so the WaveLook must outlive the readers made from it.
    WaveLook& m_look;
    WAVEFORMATEX m_format{};
};

}  // namespace

TEST_F(Functions, WavFileHoldingMpegIsReadAsMp3)
{
    ReaderClass wav{Id8("TRDWAV  "), kOk};
    ReaderClass mp3{Id8("TRDMP3  "), kOk};
    ASSERT_EQ(wav.add(kCategoryReader, u"wav"), kOk);
    ASSERT_EQ(mp3.add(kCategoryReader, u"mp3"), kOk);

    // There is no a.wav to look into: the look fails and the file stays a
    // .wav.
    void* out = nullptr;
    ASSERT_EQ(m_functions->CreateReader(u"a.wav", kBlankId.first(), kBlankId.second(), &out), kOk);
    EXPECT_EQ(out, static_cast<CTarnStream*>(wav.last));
    static_cast<CTarnBase*>(out)->Release();

    WaveLook look;
    ASSERT_EQ(TestClasses::add(kClassRiffFile, kCategoryFile, nullptr,
                               [&] { return static_cast<CTarnRiffFile*>(new FakeRiffFile(look.throws)); }),
              kOk);
    ASSERT_EQ(TestClasses::add(kClassWaveFileReader, kCategoryFile, nullptr, [&] {
                  return static_cast<CTarnWaveFileReader*>(new FakeWaveReader(look));
              }),
              kOk);

    struct Case {
        const char* what;
        WaveLook look;
        bool mp3;
    };
    const Case cases[] = {
        {"plain PCM", {}, false},
        {"RMP3 form", {kOk, fourCC("RMP3"), true, kWaveFormatPcm, false, {}}, true},
        {"MPEG layer 3 tag", {kOk, fourCC("WAVE"), true, 0x55, false, {}}, true},
        {"MPEG tag", {kOk, fourCC("WAVE"), true, 0x50, false, {}}, true},
        {"no format", {kOk, fourCC("WAVE"), false, 0x55, false, {}}, false},
        {"parse fails", {kFail, fourCC("RMP3"), true, 0x55, false, {}}, false},
        {"the look inside throws", {kOk, fourCC("RMP3"), true, 0x55, true, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look = c.look;
        out = nullptr;
        ASSERT_EQ(m_functions->CreateReader(u"/x/A.WAV", kBlankId.first(), kBlankId.second(), &out),
                  kOk);
        EXPECT_EQ(out, static_cast<CTarnStream*>(c.mp3 ? mp3.last : wav.last));
        if (!c.look.throws) {
            EXPECT_EQ(look.parsedName, u"/x/A.WAV");
        }
        static_cast<CTarnBase*>(out)->Release();
    }
}

TEST_F(Functions, SearchStopsAtAnEntryWithoutRecord)
{
    KRSClassInfo broken{};
    broken.size = sizeof broken;
    broken.classId = Id8("TBROKEN ");
    const test::UnexaminableModule module;
    broken.module = module.handle();
    ASSERT_EQ(KRSGetInstanceW()->RegisterClass(&broken), kOk);
    void* out = nullptr;
    EXPECT_EQ(m_functions->CreateReader(u"a.mp3", kBlankId.first(), kBlankId.second(), &out),
              kClassNotRegistered);
    EXPECT_EQ(m_functions->CreateRenderer(u"a.wav", kBlankId.first(), kBlankId.second(), &out),
              kClassNotRegistered);
    EXPECT_EQ(m_functions->CreateInfoEditor(u"a.mp3", kBlankId.first(), kBlankId.second(), &out),
              kClassNotRegistered);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Functions, RendererChoice)
{
    void* out = nullptr;
    // Without any output class the default output cannot be made.
    EXPECT_EQ(m_functions->CreateRenderer(nullptr, kBlankId.first(), kBlankId.second(), &out),
              kNoInterface);

    WriterClass output{kClassDefaultOutput, kOk};
    WriterClass star{Id8("TWRSTAR "), kOk};
    WriterClass wav{Id8("TWRWAV  "), kOk};
    // Has no extension list: the default output is found by its class id and not through a file
    // name.
    ASSERT_EQ(output.add(kCategoryRenderer, nullptr), kOk);
    ASSERT_EQ(star.add(kCategoryWriter, u"*"), kOk);
    ASSERT_EQ(wav.add(kCategoryWriter, u"aiff;WAV"), kOk);

    ASSERT_EQ(m_functions->CreateRenderer(nullptr, kBlankId.first(), kBlankId.second(), &out), kOk);
    EXPECT_EQ(out, static_cast<CTarnStream*>(output.last));
    // With a null name there is nothing to open, so the output is handed over as created.
    EXPECT_TRUE(output.last->opened().empty());
    static_cast<CTarnBase*>(out)->Release();

    ASSERT_EQ(m_functions->CreateRenderer(u"out.wav", kBlankId.first(), kBlankId.second(), &out),
              kOk);
    EXPECT_EQ(out, static_cast<CTarnStream*>(wav.last));  // "*" is no writer item
    EXPECT_EQ(wav.last->opened(), std::vector<std::u16string>{u"out.wav"});
    static_cast<CTarnBase*>(out)->Release();
    // Registered ahead of the wav class, yet no object of it was made, so it was passed over and
    // not tried and dropped.
    EXPECT_EQ(TestClasses::created(star.id), 0);

    out = nullptr;
    // The "*" writer does not serve as a fallback here, so an extension no writer lists has its
    // own error code.
    EXPECT_EQ(m_functions->CreateRenderer(u"out.ogg", kBlankId.first(), kBlankId.second(), &out),
              kNoWriterForExtension);
    EXPECT_EQ(m_functions->CreateRenderer(u"out.ogg", kClassRawFile.first(), kClassRawFile.second(),
                                          &out),
              kFail);  // category "TNFILE  "
    const Id8 missing("TMISSING");
    EXPECT_EQ(m_functions->CreateRenderer(u"out.ogg", missing.first(), missing.second(), &out),
              kClassNotRegistered);
    EXPECT_EQ(out, nullptr);

    // By class: the name is opened whatever its extension.
    ASSERT_EQ(m_functions->CreateRenderer(u"out.ogg", wav.id.first(), wav.id.second(), &out), kOk);
    EXPECT_EQ(wav.last->opened(), std::vector<std::u16string>{u"out.ogg"});
    static_cast<CTarnBase*>(out)->Release();
}

TEST_F(Functions, WriterThatCannotOpenIsReleased)
{
    // An arbitrary failure that must reach the caller unchanged once the writer has been let go.
    WriterClass wav{Id8("TWRWAV  "), static_cast<int32_t>(0x80070005)};
    ASSERT_EQ(wav.add(kCategoryWriter, u"wav"), kOk);
    void* out = nullptr;
    EXPECT_EQ(m_functions->CreateRenderer(u"out.wav", kBlankId.first(), kBlankId.second(), &out),
              static_cast<int32_t>(0x80070005));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(wav.lastDestroyed);
}

namespace {

class TestEditor : public CountedObject<CTarnInfoEditor> {
public:
    TestEditor(Id8 id, int32_t openResult) : CountedObject(id, {kIidInfoEditor}), m_result(openResult) {}
    int32_t EditorSlot5() noexcept override { return 0; }
    int32_t EditorSlot6() noexcept override { return 0; }
    int32_t EditorSlot7() noexcept override { return 0; }
    int32_t EditorSlot8() noexcept override { return 0; }
    int32_t EditorSlot9() noexcept override { return 0; }
    int32_t EditorSlot10() noexcept override { return 0; }
    int32_t EditorSlot11() noexcept override { return 0; }
    int32_t EditorSlot12() noexcept override { return 0; }
    int32_t EditorSlot13() noexcept override { return 0; }
    int32_t OpenName(const char16_t*) noexcept override { return m_result; }

private:
    int32_t m_result;
};

}  // namespace

TEST_F(Functions, InfoEditorChoice)
{
    const Id8 failing("TEDFAIL ");
    const Id8 opening("TEDOPEN ");
    const Id8 throwing("TEDTHROW");
    bool failingDestroyed = false;
    // Registered first with "*", so it is tried before the mp3 editor and has to fail and be
    // released before the other gets its turn. Unlike for writers, "*" does match here.
    ASSERT_EQ(TestClasses::add(failing, kCategoryInfoEditor, u"*", [&] {
                  auto* e = new TestEditor(failing, static_cast<int32_t>(0x80045555));
                  e->reportDestructionTo(&failingDestroyed);
                  return e;
              }),
              kOk);
    ASSERT_EQ(TestClasses::add(opening, kCategoryInfoEditor, u"mp3",
                               [&] { return new TestEditor(opening, kOk); }),
              kOk);

    void* out = nullptr;
    ASSERT_EQ(m_functions->CreateInfoEditor(u"a.mp3", kBlankId.first(), kBlankId.second(), &out),
              kOk);
    EXPECT_EQ(static_cast<CTarnBase*>(out)->GetClassId(), opening.value());
    EXPECT_TRUE(failingDestroyed);
    static_cast<CTarnBase*>(out)->Release();

    out = nullptr;
    // For .ogg the "*" editor is the one candidate, so its open error becomes the result of the
    // search.
    EXPECT_EQ(m_functions->CreateInfoEditorEx(u"a.ogg", kBlankId.first(), kBlankId.second(), &out, 7),
              static_cast<int32_t>(0x80045555));
    EXPECT_EQ(m_functions->CreateInfoEditor(u"a.mp3", kClassRawFile.first(), kClassRawFile.second(),
                                            &out),
              kFail);
    // Asked for by id, the same editor gives the same error; there is no move to another class.
    EXPECT_EQ(m_functions->CreateInfoEditor(u"a.ogg", failing.first(), failing.second(), &out),
              static_cast<int32_t>(0x80045555));
    EXPECT_EQ(out, nullptr);

    // Any exception from a plug-in becomes a failure code here.
    ASSERT_EQ(TestClasses::add(throwing, kCategoryInfoEditor, u"ape",
                               []() -> CTarnBase* { throw std::runtime_error("plug-in fault"); }),
              kOk);
    // The "*" editor also matches .ape and fails first with 0x80045555. Getting kFail instead
    // shows that the search went on to the throwing class and that its exception was turned into a
    // code.
    EXPECT_EQ(m_functions->CreateInfoEditor(u"a.ape", kBlankId.first(), kBlankId.second(), &out),
              kFail);
}

// By class the editor interface is asked for and OpenName called as two
// steps: neither an object without the interface nor an OpenName that fails
// (even with the code that means "no interface") hands out an editor.
TEST_F(Functions, InfoEditorByClassOpensInTwoSteps)
{
    // Implements CTarnBase alone, so the query for the editor interface fails.
    const Id8 plain("TEDPLAIN");
    // Has the editor interface, but its OpenName answers kNoInterface, the code a failed query
    // would give.
    const Id8 refusing("TEDREFUS");
    bool destroyed = false;
    ASSERT_EQ(TestClasses::add(plain, kCategoryInfoEditor, u"mp3", [&] {
                  auto* object = new CountedObject<CTarnBase>(plain);
                  object->reportDestructionTo(&destroyed);
                  return object;
              }),
              kOk);
    ASSERT_EQ(TestClasses::add(refusing, kCategoryInfoEditor, u"mp3", [&] {
                  auto* editor = new TestEditor(refusing, kNoInterface);
                  editor->reportDestructionTo(&destroyed);
                  return editor;
              }),
              kOk);

    for (Id8 id : {plain, refusing}) {
        // The flag is shared by both classes, so the first round's result must not carry over into
        // the second.
        destroyed = false;
        void* out = this;
        EXPECT_EQ(m_functions->CreateInfoEditor(u"a.mp3", id.first(), id.second(), &out),
                  kNoInterface);
        // The marker survives on both paths, so the object is not stored in the caller's pointer
        // before it has opened.
        EXPECT_EQ(out, this);
        EXPECT_TRUE(destroyed);
    }
    // Without a name nothing is opened, so nothing is asked of the object.
    void* out = nullptr;
    // Succeeds even with the class that has no editor interface, which shows that the query
    // belongs to the opening and not to the creation.
    ASSERT_EQ(m_functions->CreateInfoEditor(nullptr, plain.first(), plain.second(), &out), kOk);
    EXPECT_EQ(static_cast<CTarnBase*>(out)->GetClassId(), plain.value());
    static_cast<CTarnBase*>(out)->Release();
}

TEST_F(Functions, ApplicationBlock)
{
    std::array<uint8_t, 4000> block{};
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a copy shifted by
    // a few bytes would be noticed. Byte 4 is 4 * 7 + 1 = 29 and byte 7 is 50.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint32_t size = 4000;
    // The block begins with its own size in bytes. memcpy is used because a byte array need not be
    // aligned for a uint32_t.
    std::memcpy(block.data(), &size, 4);

    std::array<uint8_t, 2000> into{};
    const uint32_t intoSize = 2000;
    std::memcpy(into.data(), &intoSize, 4);
    // (That nothing is kept before the first SetAppInfo is seen only in a
    // fresh process: the block belongs to the process-wide instance.)
    EXPECT_EQ(m_functions->SetAppInfo(nullptr), kFail);
    EXPECT_EQ(m_functions->GetAppInfo(nullptr), kFail);

    ASSERT_EQ(m_functions->SetAppInfo(block.data()), kOk);
    // The fill also wipes the size word, which tells GetAppInfo how much room there is, so it has
    // to be written again.
    into.fill(0xEE);
    std::memcpy(into.data(), &intoSize, 4);
    ASSERT_EQ(m_functions->GetAppInfo(into.data()), kOk);
    uint32_t kept = 0;
    std::memcpy(&kept, into.data(), 4);
    // The host announced 4000 bytes, but the size word handed back is the limit kept, so the block
    // was cut and its size adjusted.
    EXPECT_EQ(kept, kAppInfoSize);
    EXPECT_TRUE(std::equal(into.begin() + 4, into.begin() + kAppInfoSize, block.begin() + 4));
    EXPECT_EQ(into[kAppInfoSize], 0xEE);  // nothing beyond the kept bytes

    std::array<uint8_t, 8> small{};
    // A size word of 0 leaves no room even for the size itself and is refused.
    EXPECT_EQ(m_functions->GetAppInfo(small.data()), kFail);  // size word 0
    const uint32_t smallSize = 8;
    std::memcpy(small.data(), &smallSize, 4);
    // A destination smaller than the kept block is served in part: with 8 bytes, the size word is
    // followed by bytes 4 to 7 of the block.
    ASSERT_EQ(m_functions->GetAppInfo(small.data()), kOk);
    EXPECT_EQ(small[4], block[4]);
    EXPECT_EQ(small[7], block[7]);
}

TEST(FunctionsAtStart, KeepsTheHostsApplicationBlock)
{
    struct {
        // Covers the struct exactly: 4 bytes of size, 8 of padding data and 10 characters of 2
        // bytes each, with the caption at offset 12.
        uint32_t size = 32;
        uint8_t unread[8] = {};
        char16_t caption[10] = u"My host";
    } host;
    LibrarySession session(nullptr, 0, &host);
    CTarnFunctions* functions = functionsObject();
    struct {
        uint32_t size = kAppInfoSize;
        uint8_t unread[8];
        char16_t caption[10];
    } kept{};
    ASSERT_EQ(functions->GetAppInfo(&kept), kOk);
    // The answer carries the size the host gave at the start and not the larger one asked for
    // here.
    EXPECT_EQ(kept.size, 32u);
    EXPECT_EQ(std::u16string(kept.caption), u"My host");
}

// The functions object is the process's one instance: a host's uncounted
// pointer stays valid across a shutdown and a later start, and so does the
// application block it keeps.
TEST(FunctionsAtStart, OneInstanceWithItsBlockSurvivesARestart)
{
    struct {
        uint32_t size = 32;
        uint8_t unread[8] = {};
        char16_t caption[10] = u"Survivor";
    } host;
    // Declared outside the inner scope so that the pointer can be used after the session in it has
    // ended.
    CTarnFunctions* first = nullptr;
    {
        LibrarySession session(nullptr, 0, &host);
        first = functionsObject();
    }
    ASSERT_NE(first, nullptr);
    // Called while no session is running; the object must still answer.
    EXPECT_EQ(first->GetVersion(), 102);
    struct {
        uint32_t size = kAppInfoSize;
        uint8_t unread[8];
        char16_t caption[10];
    } kept{};
    ASSERT_EQ(first->GetAppInfo(&kept), kOk);
    EXPECT_EQ(std::u16string(kept.caption), u"Survivor");

    // Started without a host block, so the caption found below can only be the one kept from the
    // first session.
    LibrarySession session;
    EXPECT_EQ(functionsObject(), first);
    // Clears the caption first, so the final comparison cannot pass on text left from the earlier
    // read.
    kept = {};
    kept.size = kAppInfoSize;
    ASSERT_EQ(first->GetAppInfo(&kept), kOk);
    EXPECT_EQ(std::u16string(kept.caption), u"Survivor");
}
