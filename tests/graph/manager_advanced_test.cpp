/*
 * Drives the manager as a host does that assembles its own graph: objects are created one at a
 * time, put in the list, named as reader, renderer and so on, connected, and then activated.
 * AddObject takes over the caller's reference while a role adds none, so the tests count
 * references and list entries to see who still owns an object. Activate adds the worker that Play
 * depends on, and Close stops it again. The fixture's m_plugins lists the test readers and
 * renderers in order of creation and holds a reference to them, which lets the tests examine them
 * after they have left the graph.
 */
#include "support/manager_fixture.h"

#include <functional>

namespace krs::test {
namespace {

// A helper that returns a stream hands over one reference, which the test must either pass on with
// AddObject or release itself.
class ManagerAdvancedTest : public ManagerTest {
protected:
    // A new object of a plug-in class, as a stream (one reference).
    CTarnStream* newStream(Id8 classId)
    {
        void* out = nullptr;
        EXPECT_EQ(advanced()->CreateObject(classId.first(), classId.second(), &out), kOk);
        return static_cast<CTarnStream*>(out);
    }
    CTarnStream* newReader(Id8 classId = kSignalReaderClass) { return newStream(classId); }
    CTarnStream* newRenderer(Id8 classId = kClassDefaultOutput)
    {
        // CreateRenderer looks at the kind of class as well as its existence: a file class gets
        // kFail, so a wrong id shows up here and not later at the connection.
        void* out = nullptr;
        EXPECT_EQ(advanced()->CreateRenderer(nullptr, classId.first(), classId.second(), &out), kOk);
        return static_cast<CTarnStream*>(out);
    }
    // Reader and renderer in the list and in their roles, connected.
    void buildReaderToRenderer(Id8 readerClass, Id8 rendererClass)
    {
        // Neither stream is released in this helper, because AddObject takes over the references
        // made here.
        CTarnStream* reader = newReader(readerClass);
        CTarnStream* renderer = newRenderer(rendererClass);
        advanced()->AddObject(reader);
        advanced()->AddObject(renderer);
        advanced()->SetReader(reader);
        advanced()->SetRenderer(renderer);
        // A failed ASSERT leaves just this helper, so the calling test would carry on with an
        // unconnected graph.
        ASSERT_EQ(advanced()->ConnectStreams(reader, renderer), kOk);
    }
};

// Built by hand as a host would: create, add, name the roles, connect,
// activate; then it plays like a ready-made graph.
TEST_F(ManagerAdvancedTest, HandBuiltGraphPlaysToTheEnd)
{
    // The window is declared before the graph is built and outlives the whole run, as the manager
    // posts to its handle.
    HostWindow host;
    CTarnStream* reader = newReader();
    CTarnStream* effect = newStream(kClassGraphicEqualizer);
    CTarnStream* renderer = newRenderer();
    // The control is a second interface of the renderer with a reference of its own. It goes into
    // the list as a separate entry, so three objects make four entries.
    auto* control = interfaceOf<CTarnRendererControl>(renderer, kIidRendererControl);
    // The casts give the braced list one element type. The order fixes the list positions: reader
    // 0, effect 1, renderer 2, control 3.
    for (CTarnBase* object : {static_cast<CTarnBase*>(reader), static_cast<CTarnBase*>(effect),
                              static_cast<CTarnBase*>(renderer), static_cast<CTarnBase*>(control)})
        ASSERT_EQ(advanced()->AddObject(object), kOk);
    advanced()->SetReader(reader);
    advanced()->SetEffect(effect);
    advanced()->SetRenderer(renderer);
    advanced()->SetControl(control);
    ASSERT_EQ(advanced()->ConnectStreams(reader, effect), kOk);
    ASSERT_EQ(advanced()->ConnectStreams(effect, renderer), kOk);
    EXPECT_EQ(manager()->Play(), kFail);  // no worker before Activate

    ASSERT_EQ(advanced()->Activate(), kOk);
    // The four entries added above plus the worker that Activate appended at index 4.
    EXPECT_EQ(manager()->GetObjectCount(), 5);
    EXPECT_EQ(roleOf(4), "T WORK  ");
    // The window is set before Play, otherwise a short signal could end before there was anywhere
    // to post the notification.
    ASSERT_EQ(manager()->SetNotifyWindow(host.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager()->Play(), kOk);
    auto message = host.waitFor(kNotifyMessage);
    ASSERT_TRUE(message.has_value());
    // The status code travels in wParam, which is unsigned, so it is cast back to the signed type
    // of the result codes.
    EXPECT_EQ(static_cast<int32_t>(message->wParam), kPlaybackFinished);
    RecordingRenderer* recorded = m_plugins.renderers().at(0);
    EXPECT_EQ(recorded->audio(), signalBytes(0, m_plugins.reader.frames));  // equalizer disabled
    manager()->SetNotifyWindow(host.handle(), 0, 0);
    EXPECT_EQ(manager()->Close(), kOk);
    // Close has dropped the list's references to the stream and to its control, and the one left
    // belongs to m_plugins.
    EXPECT_EQ(refCountOf(recorded), 1u);
}

// The first call takes the output pin of the reader and the input pin of the renderer, so the same
// call made again finds no free pair.
TEST_F(ManagerAdvancedTest, ConnectStreamsUsesFreePinsOnly)
{
    CTarnStream* reader = newReader();
    CTarnStream* renderer = newRenderer();
    EXPECT_EQ(advanced()->ConnectStreams(reader, renderer), kOk);
    EXPECT_EQ(advanced()->ConnectStreams(reader, renderer), kFail);
    EXPECT_EQ(advanced()->ConnectStreams(renderer, reader), kFail);  // no output pin, no input pin
    EXPECT_EQ(advanced()->ConnectStreams(nullptr, renderer), kFail);
    // Neither stream was added to the manager, so the test still owns both references.
    reader->Release();
    renderer->Release();
}

TEST_F(ManagerAdvancedTest, CreationsPassTheirCodesOn)
{
    // A marker address that is compared but not dereferenced. It must survive the three failing
    // calls below, which shows that a failed creation leaves the output pointer alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(advanced()->CreateObject(Id8("TNNOSUCH").first(), Id8("TNNOSUCH").second(), &out),
              kNoInterface);
    EXPECT_EQ(advanced()->CreateReader(u"a.noreader", kBlankId.first(), kBlankId.second(), &out),
              kNoClassForExtension);
    EXPECT_EQ(advanced()->CreateRenderer(nullptr, Id8("TNRFFIL ").first(), Id8("TNRFFIL ").second(),
                                         &out),
              kFail);  // a file class is no renderer
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    // With a blank class id the reader class is picked by the file extension; the unknown
    // extension above fails for that reason with kNoClassForExtension.
    ASSERT_EQ(advanced()->CreateReader(u"a.ksig", kBlankId.first(), kBlankId.second(), &out), kOk);
    EXPECT_EQ(m_plugins.readers().at(0)->opened(), std::vector<std::u16string>{u"a.ksig"});
    EXPECT_TRUE(m_plugins.readers().at(0)->log().calls().empty());  // no callback on this path
    static_cast<CTarnBase*>(out)->Release();
}

// The second reader is named before it is in the list, so the count of 0 shows that SetReader took
// the first one out and put nothing in its place.
TEST_F(ManagerAdvancedTest, RoleSettersReleaseThePreviousObject)
{
    CTarnStream* first = newReader();
    CTarnStream* second = newReader();
    advanced()->AddObject(first);
    advanced()->SetReader(first);
    advanced()->SetReader(second);
    EXPECT_EQ(manager()->GetObjectCount(), 0);
    EXPECT_EQ(refCountOf(m_plugins.readers().at(0)), 1u);  // the list's reference is gone
    CTarnStream* got = nullptr;
    // The getter adds a reference for the caller, which has to be released again for the count at
    // the end of the test to come out right.
    ASSERT_EQ(advanced()->GetReader(&got), kOk);
    EXPECT_EQ(got, second);
    got->Release();

    // The same object again stays where it is.
    advanced()->AddObject(second);
    // Naming the current reader again must not run the removal of the previous one, since that
    // would drop the list's reference to the very object being named.
    advanced()->SetReader(second);
    EXPECT_EQ(manager()->GetObjectCount(), 1);
    // One reference is held by m_plugins and one by the list. A role that counted too would make
    // it 3.
    EXPECT_EQ(refCountOf(m_plugins.readers().at(1)), 2u);
}

// Each role, named and then removed from the list (by pointer or by index):
// its getter fails afterwards instead of handing out a released object.
struct RoleCase {
    // Setter and getter are stored behind CTarnBase signatures so that roles with different
    // interface types fit in one table.
    const char* name;
    Id8 interfaceId;  // of the renderer object; blank for the renderer stream itself
    std::function<int32_t(CTarnManagerAdvanced*, CTarnBase*)> set;
    std::function<int32_t(CTarnManagerAdvanced*, CTarnBase**)> get;
};

// Wraps a typed setter and getter pair for the table. T must be the interface that id asks for,
// because the setter casts the plain CTarnBase pointer down to T without a check.
template <class T>
RoleCase role(const char* name, Id8 id, int32_t (CTarnManagerAdvanced::*set)(T*),
              int32_t (CTarnManagerAdvanced::*get)(T**))
{
    return {name, id,
            [set](CTarnManagerAdvanced* a, CTarnBase* o) { return (a->*set)(static_cast<T*>(o)); },
            [get](CTarnManagerAdvanced* a, CTarnBase** out) {
                // A T** cannot be passed as a CTarnBase**, so the getter fills a typed local
                // first. The caller's pointer is written on success alone and keeps its old value
                // after a failure.
                T* object = nullptr;
                const int32_t result = (a->*get)(&object);
                if (result == kOk)
                    *out = object;
                return result;
            }};
}

TEST_F(ManagerAdvancedTest, RemovingAnObjectClearsTheRolesThatNameIt)
{
    using A = CTarnManagerAdvanced;
    // Rows with a blank id use the stream itself. The renderer serves as reader and effect too,
    // since those setters accept a CTarnStream of whatever kind.
    const RoleCase roles[] = {
        role<CTarnStream>("reader", kBlankId, &A::SetReader, &A::GetReader),
        role<CTarnStream>("renderer", kBlankId, &A::SetRenderer, &A::GetRenderer),
        role<CTarnStream>("effect", kBlankId, &A::SetEffect, &A::GetEffect),
        role<CTarnRendererControl>("control", kIidRendererControl, &A::SetControl, &A::GetControl),
        role<CTarnVolumeControl>("volume", kIidVolumeControl, &A::SetVolumeControl,
                                 &A::GetVolumeControl),
        role<CTarnOutputProbe>("probe", kIidOutputProbe, &A::SetOutputProbe, &A::GetOutputProbe),
    };
    // Six roles removed in two ways give twelve rounds. Each round ends with an empty list, which
    // is why index 0 names the right object in the next one.
    for (bool byIndex : {false, true})
        for (const RoleCase& r : roles) {
            SCOPED_TRACE(std::string(r.name) + (byIndex ? " by index" : " by pointer"));
            CTarnStream* stream = newRenderer();
            CTarnBase* object = stream;
            if (!r.interfaceId.isBlank()) {
                // The interface brings its own reference, so the stream's can go at once. Exactly
                // one is then left for AddObject to take over, as in the blank case.
                object = interfaceOf<CTarnBase>(stream, r.interfaceId);
                stream->Release();
            }
            advanced()->AddObject(object);
            r.set(advanced(), object);
            CTarnBase* got = nullptr;
            ASSERT_EQ(r.get(advanced(), &got), kOk);
            EXPECT_EQ(got, object);
            // Gives back the getter's reference before the removal, so that the list's is the one
            // being tested.
            got->Release();

            EXPECT_EQ(byIndex ? advanced()->RemoveObjectAt(0) : advanced()->RemoveObject(object), kOk);
            EXPECT_EQ(r.get(advanced(), &got), kFail);
        }
    // The equalizer control is the equalizer's own interface.
    CTarnStream* equalizer = newStream(kClassGraphicEqualizer);
    // The interface reference keeps the equalizer alive after the stream pointer is released.
    auto* eq = interfaceOf<CTarnGEQControl>(equalizer, kIidGEQControl);
    equalizer->Release();
    advanced()->AddObject(eq);
    advanced()->SetEqualizerControl(eq);
    // Bypass and enable are opposites: bypass 0 sent through the manager arrives at the control as
    // enable 1.
    EXPECT_EQ(manager()->SetEqualizerBypass(0), kOk);
    EXPECT_EQ(eq->GetEnable(), 1);
    EXPECT_EQ(advanced()->RemoveObject(eq), kOk);
    CTarnGEQControl* gotEq = nullptr;
    EXPECT_EQ(advanced()->GetEqualizerControl(&gotEq), kFail);
    EXPECT_EQ(manager()->SetEqualizerBypass(0), kOk);  // reaches nothing
}

TEST_F(ManagerAdvancedTest, RemoveObjectTellsTheStreamAndRefusesStrangers)
{
    CTarnStream* reader = newReader();
    SignalReader* signal = m_plugins.readers().at(0);
    advanced()->AddObject(reader);
    // AddObject tells a stream which manager it belongs to; the removal below must reset this to
    // null, or the reader would keep a pointer to a manager that no longer lists it.
    EXPECT_EQ(signal->manager(), static_cast<CTarnBase*>(manager()));
    CTarnStream* stranger = newReader();
    EXPECT_EQ(advanced()->RemoveObject(stranger), kFail);
    EXPECT_EQ(advanced()->RemoveObject(nullptr), kFail);
    // With one object in the list the valid index is 0, so -1 and 1 are the nearest values on
    // either side. The refused calls leave the reader in place for the real removal.
    EXPECT_EQ(advanced()->RemoveObjectAt(-1), kFail);
    EXPECT_EQ(advanced()->RemoveObjectAt(1), kFail);
    EXPECT_EQ(advanced()->RemoveObject(reader), kOk);
    EXPECT_EQ(signal->manager(), nullptr);
    EXPECT_EQ(refCountOf(signal), 1u);
    stranger->Release();
}

// One row of the Activate table: the classes to build with, the expected code, and whether a
// worker exists afterwards.
struct ActivateCase {
    const char* name;
    Id8 readerClass;
    Id8 rendererClass;  // blank: no renderer
    int32_t expected;
    bool worker;
};
// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ActivateCase& c, std::ostream* os) { *os << c.name; }

// The base fixture already is a testing::Test, so just the parameter interface is mixed in.
class ManagerActivate : public ManagerAdvancedTest, public testing::WithParamInterface<ActivateCase> {};

TEST_P(ManagerActivate, StartsTheWorkerOfAGraphWithARenderer)
{
    const ActivateCase& c = GetParam();
    CTarnStream* reader = newReader(c.readerClass);
    advanced()->AddObject(reader);
    advanced()->SetReader(reader);
    if (!c.rendererClass.isBlank()) {
        // The renderer is named but not connected to the reader, so the result of Activate depends
        // on the roles and not on a link between pins.
        CTarnStream* renderer = newRenderer(c.rendererClass);
        advanced()->AddObject(renderer);
        advanced()->SetRenderer(renderer);
    }
    EXPECT_EQ(advanced()->Activate(), c.expected);
    Owned<CTarnWorker> worker = workerOf(manager());
    EXPECT_EQ(worker.get() != nullptr, c.worker);
    if (worker.get()) {
        EXPECT_EQ(worker->IsRunning(), 1);
    }
}

// A missing renderer is no error: Activate returns kOk but starts nothing. A reader that insists
// on the default output is refused with another renderer class, and then there is no worker
// either.
const ActivateCase kActivateCases[] = {
    {"NoRenderer", kSignalReaderClass, kBlankId, kOk, false},
    {"Renderer", kSignalReaderClass, kClassBufferOutput, kOk, true},
    {"OnlyDefaultToOther", kOnlyDefaultReaderClass, kClassBufferOutput, kOnlyDefaultOutput, false},
    {"OnlyDefaultToDefault", kOnlyDefaultReaderClass, kClassDefaultOutput, kOk, true},
};
// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Manager, ManagerActivate, testing::ValuesIn(kActivateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second Activate keeps the running worker: a new one in the field would
// leave the first thread running with nobody to stop it.
TEST_F(ManagerAdvancedTest, SecondActivateReusesTheWorker)
{
    buildReaderToRenderer(kSignalReaderClass, kClassDefaultOutput);
    ASSERT_EQ(advanced()->Activate(), kOk);
    // The extra reference keeps the worker alive past Close, so that its running state can still
    // be asked at the end.
    Owned<CTarnWorker> first = workerOf(manager());
    ASSERT_EQ(advanced()->Activate(), kOk);
    Owned<CTarnWorker> second = workerOf(manager());
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->IsRunning(), 1);
    EXPECT_EQ(manager()->GetObjectCount(), 3);  // reader, renderer, one worker
    manager()->Close();
    EXPECT_EQ(first->IsRunning(), 0);
}

// A graph without a control still has its worker stopped by Close, and
// commands reach nothing meanwhile.
TEST_F(ManagerAdvancedTest, CloseWithoutAControlStopsTheWorker)
{
    HostWindow host;
    buildReaderToRenderer(kSignalReaderClass, kClassDefaultOutput);
    ASSERT_EQ(advanced()->Activate(), kOk);
    Owned<CTarnWorker> worker = workerOf(manager());
    ASSERT_EQ(manager()->SetNotifyWindow(host.handle(), kNotifyMessage, kNotifyValue), kOk);
    // Play succeeds because a worker exists, yet with no control named the command goes no
    // further: the renderer's log stays empty and no notification arrives.
    EXPECT_EQ(manager()->Play(), kOk);
    EXPECT_EQ(manager()->Close(), kOk);
    EXPECT_EQ(worker->IsRunning(), 0);
    EXPECT_TRUE(m_plugins.renderers().at(0)->log().calls().empty());
    EXPECT_TRUE(host.take(kNotifyMessage).empty());
}

// The callback installed on the manager goes to the reader that Open
// creates, and lasts until Close or Activate.
TEST_F(ManagerAdvancedTest, ReaderOpenCallbackReachesTheReader)
{
    // The address of this byte serves as a recognisable callback pointer. It is compared and
    // passed along, but must not be called through.
    static char token;
    auto* callback = reinterpret_cast<CTarnReaderOpenCallback*>(&token);
    auto* install = interfaceOf<CTarnInstallReaderOpenCallback>(manager(), kIidInstallReaderOpenCallback);
    EXPECT_EQ(install->GetClassId(), kClassManager.value());
    EXPECT_EQ(install->InstallReaderOpenCallback(callback, 99), kOk);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    SignalReader* reader = m_plugins.readers().at(0);
    EXPECT_EQ(reader->installedCallback(), callback);
    // The callback is installed for the opening and removed again before OpenFile returns.
    // installedCallback still reports the pointer after that removal.
    EXPECT_EQ(reader->log().calls(), (std::vector<std::string>{"InstallCallback", "RemoveCallback"}));

    // Opening again while open still hands it on; Close then clears it.
    ASSERT_EQ(manager()->OpenFile(u"b.ksig", nullptr), kOk);
    EXPECT_EQ(m_plugins.readers().at(1)->installedCallback(), callback);
    manager()->Close();
    ASSERT_EQ(manager()->OpenFile(u"c.ksig", nullptr), kOk);
    EXPECT_EQ(m_plugins.readers().at(2)->installedCallback(), nullptr);
    manager()->Close();

    // The manager is empty after Close, and Activate drops the callback even so, before the next
    // reader is created.
    install->InstallReaderOpenCallback(callback, 0);
    advanced()->Activate();
    ASSERT_EQ(manager()->OpenFile(u"d.ksig", nullptr), kOk);
    EXPECT_EQ(m_plugins.readers().at(3)->installedCallback(), nullptr);
    manager()->Close();

    install->InstallReaderOpenCallback(callback, 0);
    install->RemoveReaderOpenCallback(nullptr);  // whatever it is given
    ASSERT_EQ(manager()->OpenFile(u"e.ksig", nullptr), kOk);
    EXPECT_EQ(m_plugins.readers().at(4)->installedCallback(), nullptr);
    install->Release();
}

}  // namespace
}  // namespace krs::test
