#include "support/manager_fixture.h"

#include <krs/sourceinfo.h>

#include <cstring>

namespace krs::test {
namespace {

using Strings = std::vector<std::string>;

// The graphs Open builds, by source and output: the list's classes and the
// role of each entry, in the order the manager registers them.
struct GraphCase {
    const char* name;
    const char16_t* source;
    Id8 rendererClass;  // for Open; blank with an output name picks a writer
    const char16_t* output;
    Strings classes;
    Strings roles;
};
void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

const GraphCase kGraphs[] = {
    {"DefaultOutput", u"a.ksig", Id8("TNWAVO  "), nullptr,
     {"TSIGREAD", "TNWAVO  ", "T WORK  ", "TNWAVO  ", "TNWAVO  ", "TNWAVO  ", "TNGEQ   ", "TNGEQ   "},
     {"stream", "stream", "T WORK  ", "TNCTRL  ", "T GOBF  ", "T VCTL  ", "T GECTL ", "stream"}},
    {"Writer", u"a.ksig", Id8("        "), u"out.kwr",
     {"TSIGREAD", "TWRITER ", "T WORK  ", "TWRITER ", "TWRITER ", "TWRITER ", "TNPCMC  "},
     {"stream", "stream", "T WORK  ", "TNCTRL  ", "T GOBF  ", "T VCTL  ", "stream"}},
    {"BufferOutput", u"a.ksig", Id8("TNBUFO  "), nullptr,
     {"TSIGREAD", "TNBUFO  ", "T WORK  ", "TNBUFO  ", "TNBUFO  ", "TNBUFO  ", "TNPCMC  "},
     {"stream", "stream", "T WORK  ", "TNCTRL  ", "T GOBF  ", "T VCTL  ", "stream"}},
    {"SelfRendering", u"a.kself", Id8("TNWAVO  "), nullptr,
     {"TSIGSELF", "TSIGSELF", "T WORK  ", "TSIGSELF"},
     {"stream", "stream", "T WORK  ", "TNCTRL  "}},
};

class ManagerGraphs : public ManagerTest, public testing::WithParamInterface<GraphCase> {};

TEST_P(ManagerGraphs, OpenRegistersTheGraphInOrder)
{
    const GraphCase& c = GetParam();
    ASSERT_EQ(manager()->Open(kBlankId.first(), kBlankId.second(), c.source, c.rendererClass.first(),
                              c.rendererClass.second(), c.output),
              kOk);
    EXPECT_EQ(objectClasses(), c.classes);
    Strings roles;
    for (int i = 0; i < manager()->GetObjectCount(); ++i)
        roles.push_back(roleOf(i));
    EXPECT_EQ(roles, c.roles);

    // The reader got the source's name; a writer got the output's.
    ASSERT_EQ(m_plugins.readers().size(), 1u);
    EXPECT_EQ(m_plugins.readers()[0]->opened(), std::vector<std::u16string>{c.source});
    if (c.output) {
        ASSERT_EQ(m_plugins.renderers().size(), 1u);
        EXPECT_EQ(m_plugins.renderers()[0]->opened(), std::vector<std::u16string>{c.output});
    }
    EXPECT_EQ(manager()->Close(), kOk);
    EXPECT_EQ(manager()->GetObjectCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Manager, ManagerGraphs, testing::ValuesIn(kGraphs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, OpenFileChoosesTheDefaultOutputOrAWriterByName)
{
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", u""), kOk);
    EXPECT_EQ(objectClasses()[1], "TNWAVO  ");
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", u"b.kwr"), kOk);
    EXPECT_EQ(objectClasses()[1], "TWRITER ");
    EXPECT_EQ(manager()->OpenFile(u"a.ksig", u"b.nowriter"), kNoWriterForExtension);
    EXPECT_EQ(manager()->OpenFile(u"a.noreader", nullptr), kNoClassForExtension);
}

// The streams are connected output pin to input pin along the chain.
TEST_F(ManagerTest, OpenConnectsReaderEffectAndRenderer)
{
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    auto* reader = m_plugins.readers().at(0);
    auto* renderer = m_plugins.renderers().at(0);
    auto* effect = static_cast<CTarnStream*>(manager()->GetObject(7));
    Owned<CTarnPin> effectIn(effect->GetInputPin(0));
    Owned<CTarnPin> effectOut(effect->GetOutputPin(0));
    Owned<CTarnPin> readerPeer(reader->outputPin()->GetPeer());
    Owned<CTarnPin> rendererPeer(renderer->inputPin()->GetPeer());
    EXPECT_EQ(readerPeer.get(), effectIn.get());
    EXPECT_EQ(rendererPeer.get(), effectOut.get());
    // Every stream of the graph knows the manager until Close.
    EXPECT_EQ(reader->manager(), static_cast<CTarnBase*>(manager()));
    manager()->Close();
    EXPECT_EQ(reader->manager(), nullptr);
    Owned<CTarnPin> peer(reader->outputPin()->GetPeer());
    EXPECT_EQ(peer.get(), nullptr);
}

TEST_F(ManagerTest, EffectClassAndDmoClassReplaceTheEqualizer)
{
    const KrsGuid dmo{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(advanced()->SetDmoClass(&dmo), kOk);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    EXPECT_EQ(objectClasses().back(), "TNDMOWRP");
    ASSERT_EQ(m_plugins.effects().size(), 1u);
    ASSERT_EQ(m_plugins.effects()[0]->dmoClasses().size(), 1u);
    EXPECT_EQ(std::memcmp(&m_plugins.effects()[0]->dmoClasses()[0], &dmo, sizeof dmo), 0);
    EXPECT_TRUE(m_plugins.effects()[0]->categoryWasNull());

    // The effect class wins over the DMO class, and no equalizer control.
    ASSERT_EQ(advanced()->SetEffectClass(kEffectClass.first(), kEffectClass.second()), kOk);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    EXPECT_EQ(objectClasses().back(), "TFXPASS ");
    CTarnGEQControl* eq = nullptr;
    EXPECT_EQ(advanced()->GetEqualizerControl(&eq), kFail);
    EXPECT_EQ(manager()->SetEqualizerBypass(0), kOk);

    // Both settings survive Close; clearing them brings the equalizer back.
    manager()->Close();
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    EXPECT_EQ(objectClasses().back(), "TFXPASS ");
    advanced()->SetEffectClass(kBlankId.first(), kBlankId.second());
    advanced()->SetDmoClass(nullptr);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    EXPECT_EQ(objectClasses().back(), "TNGEQ   ");
}

TEST_F(ManagerTest, OpenFailuresReleaseWhatTheCallMade)
{
    struct Case {
        const char* name;
        const char16_t* source;
        Id8 renderer;
        const char16_t* output;
        int32_t dmoResult;
        int32_t expected;
    };
    const KrsGuid dmo{1, 2, 3, {4}};
    const Case cases[] = {
        {"self-rendering source, other renderer", u"a.kself", Id8("TNBUFO  "), nullptr, kOk,
         kSelfRenderingRenderer},
        {"bit 0x10 to a writer", u"a.kprot", kBlankId, u"b.kwr", kOk, kOnlyDefaultOutput},
        {"bit 0x10 without a renderer", u"a.kprot", kBlankId, nullptr, kOk, kOnlyDefaultOutput},
        {"DMO wrapper refuses its class", u"a.ksig", Id8("TNWAVO  "), nullptr,
         static_cast<int32_t>(0x80070057), kFail},
        {"unknown renderer class", u"a.ksig", Id8("TNNOSUCH"), nullptr, kOk, kClassNotRegistered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_plugins.dmoResult = c.dmoResult;
        advanced()->SetDmoClass(c.dmoResult == kOk ? nullptr : &dmo);
        const size_t before = m_plugins.readers().size();
        EXPECT_EQ(manager()->Open(kBlankId.first(), kBlankId.second(), c.source, c.renderer.first(),
                                  c.renderer.second(), c.output),
                  c.expected);
        EXPECT_EQ(manager()->GetObjectCount(), 0);
        void* worker = nullptr;
        EXPECT_EQ(manager()->QueryInterface(Id8("T WORK  ").first(), Id8("T WORK  ").second(), &worker),
                  kNoInterface);
        // Only the plug-in list still holds the objects the call made.
        ASSERT_EQ(m_plugins.readers().size(), before + 1);
        EXPECT_EQ(refCountOf(m_plugins.readers().back()), 1u);
        for (RecordingRenderer* r : m_plugins.renderers())
            EXPECT_EQ(refCountOf(r), 1u);
    }
}

// An open manager closes its graph before building the next one: the old
// objects are released and the old worker's thread ends.
TEST_F(ManagerTest, OpenOnAnOpenManagerClosesTheOldGraphFirst)
{
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    void* out = nullptr;
    ASSERT_EQ(manager()->QueryInterface(Id8("T WORK  ").first(), Id8("T WORK  ").second(), &out), kOk);
    Owned<CTarnWorker> oldWorker(static_cast<CTarnWorker*>(out));
    RecordingRenderer* oldRenderer = m_plugins.renderers().at(0);

    ASSERT_EQ(manager()->OpenFile(u"b.ksig", nullptr), kOk);
    EXPECT_EQ(manager()->GetObjectCount(), 8);
    EXPECT_EQ(oldWorker->IsRunning(), 0);
    EXPECT_TRUE(oldRenderer->log().contains("Close"));
    EXPECT_EQ(refCountOf(oldRenderer), 1u);  // only the plug-in list's
    EXPECT_EQ(refCountOf(m_plugins.readers().at(0)), 1u);
    EXPECT_NE(m_plugins.renderers().at(1)->manager(), nullptr);
}

// Without a source the graph is rebuilt on the current reader.
TEST_F(ManagerTest, OpenWithoutASourceRebuildsOnTheCurrentReader)
{
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    SignalReader* reader = m_plugins.readers().at(0);
    ASSERT_EQ(manager()->Open(kBlankId.first(), kBlankId.second(), nullptr, kWriterClass.first(),
                              kWriterClass.second(), u"b.kwr"),
              kOk);
    EXPECT_EQ(m_plugins.readers().size(), 1u);
    EXPECT_EQ(manager()->GetObject(0), static_cast<CTarnBase*>(static_cast<CTarnStream*>(reader)));
    EXPECT_EQ(objectClasses().back(), "TNPCMC  ");
    EXPECT_EQ(reader->manager(), static_cast<CTarnBase*>(manager()));
    Owned<CTarnPin> peer(reader->outputPin()->GetPeer());
    EXPECT_NE(peer.get(), nullptr);
}

TEST_F(ManagerTest, CloseTwiceAndObjectsOutOfRange)
{
    EXPECT_EQ(manager()->Close(), kOk);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    const int32_t count = manager()->GetObjectCount();
    for (int32_t bad : {-1, count, count + 5})
        EXPECT_EQ(manager()->GetObject(bad), nullptr) << bad;
    EXPECT_EQ(manager()->Close(), kOk);
    EXPECT_EQ(manager()->Close(), kOk);
    EXPECT_EQ(manager()->GetObjectCount(), 0);
    EXPECT_EQ(manager()->GetObject(0), nullptr);
    CTarnStream* reader = nullptr;
    EXPECT_EQ(advanced()->GetReader(&reader), kFail);
}

TEST_F(ManagerTest, FindObjectVisitsEveryStreamOnce)
{
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    std::vector<int32_t> found;
    int32_t index = 0;
    void* out = nullptr;
    while (manager()->FindObject(kIidStream.first(), kIidStream.second(), &out, &index) == kOk) {
        found.push_back(index - 1);
        static_cast<CTarnBase*>(out)->Release();
        if (index >= manager()->GetObjectCount())
            break;
    }
    // Reader, renderer, and the equalizer: the renderer's other interfaces
    // answer "TNSTRM  " too, being the same object.
    EXPECT_EQ(found, (std::vector<int32_t>{0, 1, 3, 4, 5, 6, 7}));
    index = manager()->GetObjectCount();
    EXPECT_EQ(manager()->FindObject(kIidStream.first(), kIidStream.second(), &out, &index), kFail);
    index = -1;
    EXPECT_EQ(manager()->FindObject(kIidStream.first(), kIidStream.second(), &out, &index), kFail);
    index = 2;
    EXPECT_EQ(manager()->FindObject(Id8("TNNOSUCH").first(), Id8("TNNOSUCH").second(), &out, &index),
              kFail);
    EXPECT_EQ(index, 2);
}

TEST_F(ManagerTest, AnswersItsInterfacesAndTheStreamLock)
{
    void* out = nullptr;
    for (Id8 id : {Id8("TNBASE  "), Id8("TNMANG  "), Id8("TNMANAD "), Id8("T ISTORC")}) {
        ASSERT_EQ(manager()->QueryInterface(id.first(), id.second(), &out), kOk) << id.toString();
        auto* base = static_cast<CTarnBase*>(out);
        EXPECT_EQ(base->GetClassId(), kClassManager.value());
        base->Release();
    }
    EXPECT_EQ(manager()->QueryInterface(Id8("T WORK  ").first(), Id8("T WORK  ").second(), &out),
              kNoInterface);
    EXPECT_EQ(manager()->QueryInterface(Id8("tnmang  ").first(), Id8("tnmang  ").second(), &out),
              kNoInterface);

    void* lock1 = nullptr;
    void* lock2 = nullptr;
    const uint32_t refs = refCountOf(manager());
    ASSERT_EQ(manager()->QueryInterface(kIidStreamLock.first(), kIidStreamLock.second(), &lock1), kOk);
    ASSERT_EQ(advanced()->QueryInterface(kIidStreamLock.first(), kIidStreamLock.second(), &lock2), kOk);
    EXPECT_EQ(lock1, lock2);
    EXPECT_EQ(refCountOf(manager()), refs);
    auto* lock = static_cast<CTarnStreamLock*>(lock1);
    EXPECT_EQ(lock->GetClassId(), 0xFFFFFFFF83EA006Aull);
    void* any = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(lock->QueryInterface(kIidStreamLock.first(), kIidStreamLock.second(), &any), kNoInterface);
    EXPECT_EQ(any, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(lock->LockStream(5), kOk);
    EXPECT_EQ(lock->UnlockStream(), kOk);
    EXPECT_EQ(lock->GetLockState(), 0u);
    lock->Release();
    EXPECT_EQ(refCountOf(manager()), refs);
}

TEST_F(ManagerTest, ReservedSlotsAndFactory)
{
    EXPECT_EQ(manager()->Reserved5(1), kFail);
    EXPECT_EQ(manager()->Reserved8(1, 2), kFail);
    EXPECT_EQ(manager()->Reserved9(1), kFail);
    EXPECT_EQ(manager()->Reserved25(), kOk);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(Id8("TNMANAD ").first(), Id8("TNMANAD ").second(), &out),
              kNoInterface);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

// The reader that an info object answers for, as its "TNREAD  " interface.
CTarnBase* attachedReader(CTarnSourceInfo* info)
{
    void* out = nullptr;
    if (failed(info->QueryInterface(kIidReader.first(), kIidReader.second(), &out)))
        return nullptr;
    auto* reader = static_cast<CTarnBase*>(out);
    reader->Release();  // the info object keeps its own reference
    return reader;
}

CTarnBase* asReader(SignalReader* reader)
{
    return static_cast<CTarnStreamReader*>(reader);
}

TEST_F(ManagerTest, SourceInfoAttachesAReader)
{
    CTarnSourceInfo* info = nullptr;
    EXPECT_EQ(manager()->GetSourceInfo(nullptr, &info), kFail);
    EXPECT_EQ(manager()->GetSourceInfo(u"a.noreader", &info), kNoClassForExtension);
    EXPECT_EQ(info, nullptr);

    // For a named file, a reader of its own, released to the info object,
    // which answers from that reader.
    ASSERT_EQ(manager()->GetSourceInfo(u"x.ksig", &info), kOk);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetClassId(), kClassSourceInfo.value());
    ASSERT_EQ(m_plugins.readers().size(), 1u);
    SignalReader* reader = m_plugins.readers()[0];
    EXPECT_EQ(reader->opened(), std::vector<std::u16string>{u"x.ksig"});
    EXPECT_EQ(attachedReader(info), asReader(reader));
    // The plug-in list's, and the info object's for the reader and for its
    // attribute interface, which counts on the same object.
    EXPECT_EQ(refCountOf(reader), 3u);
    EXPECT_EQ(info->GetSamplerate(), static_cast<int32_t>(kSignalRate));
    EXPECT_EQ(info->GetChannels(), kSignalChannels);
    EXPECT_EQ(info->GetTypeVBR(), 7);
    std::u16string title;
    info->GetTitle(title);
    EXPECT_EQ(title, u"x");
    EXPECT_EQ(info->Release(), 0u);
    EXPECT_EQ(refCountOf(reader), 1u);

    // Without a name, the current reader's "TNREAD  " interface.
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    SignalReader* current = m_plugins.readers().back();
    ASSERT_NE(current, reader);
    const uint32_t refs = refCountOf(current);
    info = nullptr;
    ASSERT_EQ(manager()->GetSourceInfo(u"", &info), kOk);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(attachedReader(info), asReader(current));
    EXPECT_EQ(refCountOf(current), refs + 2);
    char16_t buffer[8] = {};
    EXPECT_EQ(info->GetTitleBuffer(buffer, 8), 1);
    EXPECT_EQ(std::u16string(buffer), u"a");
    EXPECT_EQ(info->Release(), 0u);
    EXPECT_EQ(refCountOf(current), refs);
    EXPECT_EQ(manager()->Close(), kOk);
}

TEST_F(ManagerTest, SettingsComeFromTheRenderer)
{
    CTarnRendererSettings* settings = nullptr;
    EXPECT_EQ(manager()->GetSettings(&settings), kFail);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    ASSERT_EQ(manager()->GetSettings(&settings), kOk);
    EXPECT_EQ(settings->GetClassId(), kClassDefaultOutput.value());
    settings->Release();
}

// Destroying an open manager closes it: the renderer gets its close command
// on the worker thread, and every object is released.
TEST_F(ManagerTest, ReleasingAnOpenManagerClosesIt)
{
    CTarnManager* other = newManager();
    ASSERT_EQ(other->OpenFile(u"a.ksig", nullptr), kOk);
    RecordingRenderer* renderer = m_plugins.renderers().at(0);
    EXPECT_EQ(other->Release(), 0u);
    EXPECT_TRUE(renderer->log().contains("Close"));
    EXPECT_EQ(refCountOf(renderer), 1u);
    EXPECT_EQ(renderer->manager(), nullptr);
}

}  // namespace
}  // namespace krs::test
