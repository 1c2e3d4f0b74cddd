#include "support/manager_fixture.h"

#include <krs/platform/thread.h>

#include <thread>

namespace krs::test {
namespace {

using Strings = std::vector<std::string>;

// The control calls, without the renderer's other records.
Strings controlCalls(RecordingRenderer* renderer)
{
    Strings calls;
    for (const std::string& call : renderer->log().calls())
        if (call == "Play" || call == "Pause" || call == "Stop" || call == "Close" ||
            call == "Abort" || call == "SetPosition")
            calls.push_back(call);
    return calls;
}

TEST_F(ManagerTest, CommandsRunInOrderOnTheWorkerThread)
{
    m_plugins.reader.endStatus = 0;  // this source never reports its end
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    RecordingRenderer* renderer = m_plugins.renderers().at(0);
    EXPECT_EQ(manager()->Play(), kOk);
    EXPECT_EQ(manager()->Pause(), kOk);
    EXPECT_EQ(manager()->Seek(1234), kOk);
    EXPECT_EQ(manager()->Stop(), kOk);
    EXPECT_EQ(manager()->Close(), kOk);

    EXPECT_EQ(controlCalls(renderer), (Strings{"Play", "Pause", "SetPosition", "Stop", "Close"}));
    EXPECT_EQ(renderer->positionsSet(), std::vector<int64_t>{1234});
    const auto calls = renderer->log().calls();
    const auto threads = renderer->log().threads();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "Destroyed")
            continue;
        EXPECT_NE(threads[i], std::this_thread::get_id()) << calls[i];
        EXPECT_EQ(threads[i], threads[0]) << calls[i];
    }
    // The start reached the reader through the equalizer, and the stop too.
    EXPECT_TRUE(m_plugins.readers().at(0)->log().contains("SetState 1"));
    EXPECT_TRUE(m_plugins.readers().at(0)->log().contains("SetState 0"));
}

TEST_F(ManagerTest, PlaybackBeforeOpen)
{
    EXPECT_EQ(manager()->Play(), kFail);
    EXPECT_EQ(manager()->Pause(), kFail);
    EXPECT_EQ(manager()->Stop(), kFail);
    EXPECT_EQ(manager()->Seek(10), kFail);
    EXPECT_EQ(manager()->SetNotifyWindow(nullptr, kNotifyMessage, 0), kFail);
    EXPECT_EQ(manager()->GetPosition(), 0u);
    EXPECT_EQ(manager()->SetPositionNow(100), 0u);
    EXPECT_EQ(manager()->GetDuration(), 0u);
    EXPECT_EQ(manager()->GetState(), 0u);
    EXPECT_EQ(manager()->GetVolume(), 0u);
    EXPECT_EQ(manager()->SetVolume(5), kOk);
    EXPECT_EQ(manager()->ProbeOutput(1), 0);
    EXPECT_EQ(manager()->ProbeOutput2(1, 2), 0);
    EXPECT_EQ(manager()->GetTypeVBR(), 0u);
    const double gains[10] = {};
    EXPECT_EQ(manager()->SetEqualizerGains(gains), kOk);
    EXPECT_EQ(manager()->SetEqualizerBypass(1), kOk);
    EXPECT_EQ(manager()->SetEqualizerMasterGain(3.0), kOk);
}

// The setting and query operations go straight to the graph's objects on the
// caller's thread.
TEST_F(ManagerTest, SettingsReachTheGraphDirectly)
{
    m_plugins.renderer.probeResult = 2;
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    RecordingRenderer* renderer = m_plugins.renderers().at(0);

    EXPECT_EQ(manager()->SetVolume(42), 3);
    EXPECT_EQ(manager()->GetVolume(), 42u);
    EXPECT_EQ(manager()->ProbeOutput(5), 1);
    EXPECT_EQ(manager()->ProbeOutput2(6, 7), 1);
    EXPECT_TRUE(renderer->log().contains("Probe 5"));
    EXPECT_TRUE(renderer->log().contains("Probe2 6 7"));
    EXPECT_EQ(manager()->GetTypeVBR(), 7u);
    EXPECT_EQ(manager()->GetDuration(), 8192u * 1000 / kSignalRate);  // asked up the chain

    EXPECT_EQ(manager()->SetPositionNow(-5), 0xFFFFFFFBu);
    EXPECT_EQ(renderer->positionsSet(), std::vector<int64_t>{-5});
    EXPECT_EQ(manager()->GetPosition(), 0xFFFFFFFBu);

    CTarnGEQControl* eq = nullptr;
    ASSERT_EQ(advanced()->GetEqualizerControl(&eq), kOk);
    const double gains[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(manager()->SetEqualizerGains(gains), kOk);
    double back[10] = {};
    eq->GetGains(back);
    EXPECT_EQ(back[9], 10.0);
    EXPECT_EQ(eq->GetEnable(), 0);
    manager()->SetEqualizerBypass(0);
    EXPECT_EQ(eq->GetEnable(), 1);
    manager()->SetEqualizerBypass(7);
    EXPECT_EQ(eq->GetEnable(), 0);
    manager()->SetEqualizerMasterGain(-4.5);
    EXPECT_EQ(eq->GetMasterGain(), -4.5f);
    eq->Release();

    EXPECT_EQ(manager()->GetState(), 0u);
    manager()->Close();

    m_plugins.renderer.probeResult = kFail;
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    EXPECT_EQ(manager()->ProbeOutput(5), 0);
}

struct StatusCase {
    const char* name;
    int32_t status;
    const char* controlCall;  // what the worker makes of it
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ManagerStatus : public ManagerTest, public testing::WithParamInterface<StatusCase> {};

// A stream reports its end (or a failure) to the manager's worker; the worker
// stops (or aborts) the renderer and passes the status to the host window.
TEST_P(ManagerStatus, StreamStatusReachesTheControlAndTheWindow)
{
    HostWindow host;
    m_plugins.reader.endStatus = GetParam().status;
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    ASSERT_EQ(manager()->SetNotifyWindow(host.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager()->Play(), kOk);

    auto message = host.waitFor(kNotifyMessage);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(static_cast<int32_t>(message->wParam), GetParam().status);
    EXPECT_EQ(message->lParam, static_cast<platform::LParam>(kNotifyValue));
    RecordingRenderer* renderer = m_plugins.renderers().at(0);
    EXPECT_TRUE(renderer->log().waitFor(GetParam().controlCall));
    EXPECT_EQ(m_plugins.readers().at(0)->postResult(), kOk);
    EXPECT_EQ(m_plugins.readers().at(0)->packetsDelivered(), 9);
    manager()->SetNotifyWindow(host.handle(), 0, 0);
    manager()->Close();
    EXPECT_TRUE(host.take(kNotifyMessage).empty());
}

const StatusCase kStatuses[] = {
    {"Finished", kPlaybackFinished, "Stop"},
    {"Failure", static_cast<int32_t>(0x80070005), "Abort"},
};
INSTANTIATE_TEST_SUITE_P(Manager, ManagerStatus, testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing command aborts the renderer and reaches the window as its
// result; once the window is removed nothing is posted to it.
TEST_F(ManagerTest, FailingCommandsNotifyOnlyARegisteredWindow)
{
    HostWindow host;
    m_plugins.renderer.playResult = static_cast<int32_t>(0x80041234);
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    RecordingRenderer* renderer = m_plugins.renderers().at(0);
    ASSERT_EQ(manager()->SetNotifyWindow(host.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager()->Play(), kOk);
    auto message = host.waitFor(kNotifyMessage);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(static_cast<int32_t>(message->wParam), static_cast<int32_t>(0x80041234));
    EXPECT_EQ(controlCalls(renderer), (Strings{"Play", "Abort"}));

    ASSERT_EQ(manager()->SetNotifyWindow(host.handle(), 0, 0), kOk);
    ASSERT_EQ(manager()->Play(), kOk);
    manager()->Close();  // waits for the commands before it
    EXPECT_EQ(renderer->log().count("Abort"), 2);
    EXPECT_TRUE(host.take(kNotifyMessage).empty());
}

// A control that reports itself closed (state 6) gets no close command, yet
// Close still waits for the worker's thread to end before it releases the
// graph: a command running at that moment finishes on a live renderer.
TEST_F(ManagerTest, CloseOfAClosedControlStillEndsTheWorkerFirst)
{
    auto mirror = std::make_shared<CallLog>();
    m_plugins.reader.startsThread = false;  // no close command will stop it
    m_plugins.renderer.reportState = static_cast<int32_t>(kRendererStateClosed);
    m_plugins.renderer.onPlay = [mirror] {
        mirror->add("PlayEntered");
        platform::sleepMilliseconds(100);
        mirror->add("PlayDone");
    };
    ASSERT_EQ(manager()->OpenFile(u"a.ksig", nullptr), kOk);
    RecordingRenderer* renderer = m_plugins.renderers().at(0);
    Owned<CTarnWorker> worker = workerOf(manager());
    ASSERT_EQ(manager()->Play(), kOk);
    ASSERT_TRUE(mirror->waitFor("PlayEntered"));

    EXPECT_EQ(manager()->Close(), kOk);
    EXPECT_TRUE(mirror->contains("PlayDone"));
    EXPECT_EQ(worker->IsRunning(), 0);
    EXPECT_FALSE(renderer->log().contains("Close"));
    EXPECT_EQ(refCountOf(renderer), 1u);  // the graph let it go after the thread ended
}

}  // namespace
}  // namespace krs::test

namespace krs::test {
namespace {

// A source that renders by itself is its own control: the worker drives it
// and passes its finished status on like any other.
TEST_F(ManagerTest, SelfRenderingSourcePlaysToTheEnd)
{
    HostWindow host;
    ASSERT_EQ(manager()->OpenFile(u"a.kself", nullptr), kOk);
    ASSERT_EQ(manager()->SetNotifyWindow(host.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager()->Play(), kOk);
    auto message = host.waitFor(kNotifyMessage);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(static_cast<int32_t>(message->wParam), kPlaybackFinished);
    SignalReader* reader = m_plugins.readers().at(0);
    EXPECT_TRUE(reader->log().waitFor("Stop"));
    EXPECT_EQ(reader->packetsDelivered(), 9);
    EXPECT_EQ(manager()->GetTypeVBR(), 7u);
    manager()->SetNotifyWindow(host.handle(), 0, 0);
    manager()->Close();
    EXPECT_TRUE(reader->log().contains("Close"));
}

}  // namespace
}  // namespace krs::test
