#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/event.h>
#include <krs/platform/thread.h>
#include <krs/platform/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace krs;
using krs::test::LibrarySession;
namespace pf = krs::platform;

namespace {

constexpr uint32_t kBusy = 20;  // the test dispatcher holds the thread on this message
// Only an upper bound: a wait ends as soon as its condition holds, so just a failing test takes
// this long.
constexpr auto kPatience = std::chrono::seconds(10);

// Records every dispatch with the thread it ran on, answers with a chosen
// function, and can hold the worker thread on kBusy until released.
class Recorder final : public Implements<CTarnCommandDispatcher> {
public:
    struct Call {
        uint32_t message, first, second, thread;
    };
    using Answer = std::function<int32_t(uint32_t, uint32_t, uint32_t)>;

    explicit Recorder(Answer answer = nullptr) : m_answer(std::move(answer)) {}
    ~Recorder() override { pf::closeEvent(m_gate); }

    int32_t Dispatch(uint32_t message, uint32_t first, uint32_t second) noexcept override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_calls.push_back({message, first, second, pf::currentThreadId()});
        }
        m_cv.notify_all();
        if (message == kBusy)
            pf::waitForEvent(m_gate, pf::kInfinite);
        return m_answer ? m_answer(message, first, second) : 0;
    }

    void release() { pf::setEvent(m_gate); }
    void close() { pf::resetEvent(m_gate); }
    // Waits until `message` has been dispatched `times` times in all.
    bool waitFor(uint32_t message, size_t times = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kPatience, [&] { return countLocked(message) >= times; });
    }
    size_t count(uint32_t message)
    {
        const std::lock_guard lock(m_mutex);
        return countLocked(message);
    }
    // Every dispatch but ticks.
    std::vector<Call> calls()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Call> out;
        for (const Call& c : m_calls)
            if (c.message != kWorkerTick)
                out.push_back(c);
        return out;
    }
    std::vector<uint32_t> messages()
    {
        std::vector<uint32_t> out;
        for (const Call& c : calls())
            out.push_back(c.message);
        return out;
    }

private:
    // The caller must hold m_mutex. The predicate in waitFor() already runs with it locked, so it
    // uses this function and not count(), which would lock it a second time.
    size_t countLocked(uint32_t message) const
    {
        size_t n = 0;
        for (const Call& c : m_calls)
            n += c.message == message;
        return n;
    }

    Answer m_answer;
    // Starts unsignalled, so kBusy blocks until release() is called.
    pf::EventHandle m_gate = pf::createEvent(true, false);
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Call> m_calls;
};

// The caller owns the returned reference and must release it.
CTarnWorker* newWorker(Id8 id = kClassWorker)
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk);
    return static_cast<CTarnWorker*>(out);
}

// Message 99 is a no-op send: once it returns, everything queued before it
// has been executed.
constexpr uint32_t kSync = 99;

class Worker : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_worker) {
            EXPECT_EQ(m_worker->Release(), 0u);
        }
    }
    void start(Recorder::Answer answer = nullptr, Id8 id = kClassWorker)
    {
        m_recorder = std::make_unique<Recorder>(std::move(answer));
        m_worker = newWorker(id);
        m_worker->SetDispatcher(m_recorder.get());
        ASSERT_EQ(m_worker->Start(pf::kThreadPriorityNormal, 0), kOk);
        ASSERT_TRUE(m_recorder->waitFor(kWorkerStart));
    }
    // Holds the thread in a dispatch, so that what is posted next piles up.
    void holdThread()
    {
        m_recorder->close();
        const size_t held = m_recorder->count(kBusy);
        m_worker->PostCommand(kBusy, 0, 0);
        ASSERT_TRUE(m_recorder->waitFor(kBusy, held + 1));
    }

    LibrarySession m_session;
    std::unique_ptr<Recorder> m_recorder;
    CTarnWorker* m_worker = nullptr;
};

TEST_F(Worker, StartAndStopDispatchStartStopEndOnTheWorkerThread)
{
    Recorder recorder;
    CTarnWorker* worker = newWorker();
    EXPECT_EQ(worker->IsRunning(), 0);
    EXPECT_EQ(worker->Start(0, 0), kFail);  // no dispatcher yet
    worker->SetDispatcher(&recorder);
    ASSERT_EQ(worker->Start(pf::kThreadPriorityNormal, 0), kOk);
    EXPECT_EQ(worker->IsRunning(), 1);
    EXPECT_EQ(worker->Start(0, 0), kFail);  // already running
    // Called with no wait after Start(), yet the list below must hold start, stop and end. Stop()
    // therefore lets the start message through and returns only after the end message has been
    // dispatched.
    worker->Stop();
    EXPECT_EQ(worker->IsRunning(), 0);

    const auto calls = recorder.calls();
    ASSERT_EQ(recorder.messages(), (std::vector<uint32_t>{kWorkerStart, kWorkerStop, kWorkerEnd}));
    for (const auto& c : calls) {
        EXPECT_NE(c.thread, pf::currentThreadId());
        EXPECT_EQ(c.thread, calls[0].thread);
        EXPECT_EQ(c.first, 0u);
        EXPECT_EQ(c.second, 0u);
    }
    // Without a thread, queueing is an error the caller catches.
    try {
        // Applies when no thread handle is held. After a thread has ended by its own stop command
        // the handle remains, and posting returns 0 instead of throwing.
        worker->PostCommand(5, 0, 0);
        ADD_FAILURE() << "PostCommand without a thread returned";
    } catch (const CTarnException& e) {
        EXPECT_EQ(e.code, kFail);
    }
    EXPECT_THROW(worker->SendCommand(5, 0, 0), CTarnException);

    // It starts again, with a fresh start message; destruction stops it.
    ASSERT_EQ(worker->Start(pf::kThreadPriorityNormal, 0), kOk);
    ASSERT_TRUE(recorder.waitFor(kWorkerStart, 2));
    EXPECT_EQ(worker->Release(), 0u);
    // Read straight after the release, so the release itself must wait for the thread to finish.
    EXPECT_EQ(recorder.count(kWorkerEnd), 2u);
}

TEST_F(Worker, IdentityAndFactory)
{
    CTarnWorker* one = newWorker(kClassWorker);
    CTarnWorker* two = newWorker(kClassWorker2);
    void* out = nullptr;
    EXPECT_EQ(one->QueryInterface(kClassWorker2.first(), kClassWorker2.second(), &out), kNoInterface);
    for (Id8 id : {kIidBase, kClassWorker}) {
        EXPECT_EQ(one->QueryInterface(id.first(), id.second(), &out), kOk);
        EXPECT_EQ(out, one);
        // Each successful query adds a reference, which is given back before the next round.
        one->Release();
    }
    EXPECT_EQ(two->QueryInterface(kClassWorker2.first(), kClassWorker2.second(), &out), kOk);
    EXPECT_EQ(out, two);
    EXPECT_EQ(static_cast<CTarnWorker2*>(out)->Reserved24(1, 2), kNotImplemented);
    EXPECT_EQ(static_cast<CTarnWorker2*>(out)->Reserved25(1, 2), kNotImplemented);
    two->Release();
    EXPECT_EQ(one->GetClassId(), kClassWorker.value());
    EXPECT_EQ(two->GetClassId(), kClassWorker2.value());
    EXPECT_EQ(one->GetTimeout(), kNoTicks);
    one->Release();
    two->Release();

    const KRSClassInfo* info = m_session.system().FindClass(kClassWorker.first(), kClassWorker.second());
    ASSERT_NE(info, nullptr);
    // The first class's factory does not make the second class, even though CreateObject can
    // supply both.
    EXPECT_EQ(info->factory(kClassWorker2.first(), kClassWorker2.second(), &out), kFail);
}

TEST_F(Worker, TicksAtTheTimeOutAndZeroResultsNotifyNobody)
{
    start();
    pf::EventHandle told = pf::createEvent(false, false);
    int32_t word = 0;
    m_worker->AddEventTarget(told, &word);
    // Taken before the time-out is set, so the measured span cannot miss part of the first wait.
    // The limit of 290 leaves 10 ms of slack below 3 × 100.
    const auto begin = std::chrono::steady_clock::now();
    m_worker->SetTimeout(100);
    EXPECT_EQ(m_worker->GetTimeout(), 100u);
    ASSERT_TRUE(m_recorder->waitFor(kWorkerTick, 3));
    // Three waits of 100 ms each, never sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(290));
    m_worker->SetTimeout(kNoTicks);
    // Ticks were answered with 0 by the default answer, so the event must still be unsignalled.
    EXPECT_EQ(pf::waitForEvent(told, 0), pf::kWaitTimeout);
    // The event is still registered as a target, so the thread is stopped before the handle is
    // closed.
    m_worker->Stop();
    pf::closeEvent(told);
}

TEST_F(Worker, OnlyAdjacentPostsOfOneNumberMerge)
{
    using Post = std::pair<uint32_t, uint32_t>;  // message, first parameter
    struct Row {
        const char* name;
        std::vector<Post> posted;      // while the thread is busy
        std::vector<Post> dispatched;  // afterwards, in order
    };
    // 5 and 6 stand for Play and Pause: a merge across another command would
    // reorder what the host asked for.
    const Row rows[] = {
        {"burst", {{5, 1}, {5, 2}, {5, 3}}, {{5, 3}}},
        {"playPausePlay", {{5, 1}, {6, 2}, {5, 3}}, {{5, 1}, {6, 2}, {5, 3}}},
        {"runs", {{5, 1}, {5, 2}, {6, 3}, {6, 4}, {5, 5}}, {{5, 2}, {6, 4}, {5, 5}}},
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = m_recorder->calls().size();
        holdThread();
        for (const Post& post : row.posted)
            m_worker->PostCommand(post.first, post.second, 0);
        m_recorder->release();
        EXPECT_EQ(m_worker->SendCommand(kSync, 0, 0), 0);
        const auto calls = m_recorder->calls();
        std::vector<Post> seen;
        for (size_t i = before + 1; i + 1 < calls.size(); ++i)  // between kBusy and kSync
            seen.push_back({calls[i].message, calls[i].first});
        EXPECT_EQ(seen, row.dispatched);
    }
}

TEST_F(Worker, SendReturnsTheResultAndPostNotifiesIt)
{
    start([](uint32_t message, uint32_t first, uint32_t) {
        return message == 5 ? static_cast<int32_t>(first) * 2 : 0;
    });
    pf::EventHandle told = pf::createEvent(false, false);
    int32_t word = 0;
    m_worker->AddEventTarget(told, &word);
    EXPECT_EQ(m_worker->SendCommand(5, 21, 0), 42);
    EXPECT_EQ(pf::waitForEvent(told, 0), pf::kWaitTimeout);  // the sender had it
    // Zero means the command was queued; its result, 4 × 2 = 8, arrives later through the event
    // and the word.
    EXPECT_EQ(m_worker->PostCommand(5, 4, 0), 0);
    EXPECT_EQ(pf::waitForEvent(told, pf::kInfinite), pf::kWaitObject0);
    // Readable without a lock because the worker fills the word before it signals the event.
    EXPECT_EQ(word, 8);
    // Registering again replaces the target; removing it ends the notices.
    int32_t other = 0;
    // Targets are identified by their event, so 5 × 2 = 10 goes to the new word while the old one
    // keeps its 8.
    m_worker->AddEventTarget(told, &other);
    m_worker->PostCommand(5, 5, 0);
    EXPECT_EQ(pf::waitForEvent(told, pf::kInfinite), pf::kWaitObject0);
    EXPECT_EQ(other, 10);
    EXPECT_EQ(word, 8);
    m_worker->RemoveEventTarget(told);
    m_worker->PostCommand(5, 6, 0);
    // The send returns only after the post before it has run, so a wait of zero is enough to show
    // that no notice came.
    m_worker->SendCommand(kSync, 0, 0);
    EXPECT_EQ(pf::waitForEvent(told, 0), pf::kWaitTimeout);
    m_worker->Stop();
    pf::closeEvent(told);
}

TEST_F(Worker, SendsAreNeverMergedAndEachWaiterGetsItsOwnAnswer)
{
    start([](uint32_t message, uint32_t first, uint32_t) {
        return message == 5 ? static_cast<int32_t>(first) + 1000 : 0;
    });
    holdThread();
    constexpr int kSenders = 4;
    std::vector<int32_t> answers(kSenders, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        m_worker->PostCommand(5, 500 + i, 0);
        // Posts carry 500 and up, sends carry 0 to 3, so a mix-up shows in the answer: sender 2
        // must get 1002, while merging with its neighbouring post would give 1502. The index is
        // captured by value because the loop moves on while the thread runs.
        senders.emplace_back([&, i] { answers[i] = m_worker->SendCommand(5, i, 0); });
    }
    // Give the senders time to queue behind the posts (each answer below
    // holds however late a sender comes).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_recorder->release();
    for (std::thread& t : senders)
        t.join();
    for (int i = 0; i < kSenders; ++i)
        EXPECT_EQ(answers[i], 1000 + i) << i;
}

TEST_F(Worker, ReportedResultsBecomeCompletionOrFailure)
{
    start();
    pf::EventHandle told = pf::createEvent(false, false);
    int32_t word = 0;
    m_worker->AddEventTarget(told, &word);
    struct Row {
        int32_t reported;
        uint32_t dispatched;  // 0: nothing
        bool notified;
    };
    // 0x80004321 is negative as an int32_t and is dispatched as a failure. The plain value 5
    // reaches the event target without any dispatch, and 0 causes neither.
    const Row rows[] = {
        {kPlaybackFinished, kWorkerCompletion, true},
        {static_cast<int32_t>(0x80004321), kWorkerFailure, true},
        {5, 0, true},
        {0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reported);
        const size_t before = m_recorder->calls().size();
        // Clears the value left by the previous row, so a missing write cannot pass unnoticed.
        word = 0;
        m_worker->PostCommand(kWorkerResult, static_cast<uint32_t>(row.reported), 9);
        m_worker->SendCommand(kSync, 0, 0);
        const auto calls = m_recorder->calls();
        // kWorkerResult itself is not dispatched. The list grows by one for kSync, plus one when
        // the result becomes a completion or a failure.
        ASSERT_EQ(calls.size(), before + (row.dispatched ? 2 : 1));
        if (row.dispatched) {
            EXPECT_EQ(calls[before].message, row.dispatched);
            EXPECT_EQ(calls[before].first, static_cast<uint32_t>(row.reported));
            EXPECT_EQ(calls[before].second, 9u);
        }
        EXPECT_EQ(pf::waitForEvent(told, 0), row.notified ? pf::kWaitObject0 : pf::kWaitTimeout);
        if (row.notified) {
            EXPECT_EQ(word, row.reported);
        }
    }
    m_worker->Stop();
    pf::closeEvent(told);
}

TEST_F(Worker, WorkerTargetsReceiveResultsAsReports)
{
    start([](uint32_t message, uint32_t, uint32_t) {
        return message == 5 ? static_cast<int32_t>(0x80004321) : message == 6 ? kPlaybackFinished : 0;
    });
    Recorder listener;
    CTarnWorker* other = newWorker(kClassWorker2);
    other->SetDispatcher(&listener);
    ASSERT_EQ(other->Start(pf::kThreadPriorityNormal, 0), kOk);
    m_worker->AddWorkerTarget(other);
    m_worker->AddWorkerTarget(other);  // registered once however often added
    // One at a time: reports that pile up merge like any posted command.
    m_worker->PostCommand(5, 0, 0);
    // The failure report must have been dispatched before the second command is posted; otherwise
    // the two reports could wait together and the later would replace the earlier.
    ASSERT_TRUE(listener.waitFor(kWorkerFailure));
    m_worker->PostCommand(6, 0, 0);
    ASSERT_TRUE(listener.waitFor(kWorkerCompletion));
    other->SendCommand(kSync, 0, 0);
    EXPECT_EQ(listener.messages(),
              (std::vector<uint32_t>{kWorkerStart, kWorkerFailure, kWorkerCompletion, kSync}));
    EXPECT_EQ(listener.calls()[1].first, 0x80004321u);
    // The target is removed and the sending worker stopped before the other worker is released, so
    // no report can be sent to an object that is gone.
    m_worker->RemoveWorkerTarget(other);
    m_worker->Stop();
    other->Release();
}

// A host thread with a window and a message loop, as an application has.
class HostWindow {
public:
    static constexpr uint32_t kNotice = pf::kWmApp + 7;

    // Returns only after loop() has published the handle. It is not changed afterwards, so
    // window() can read it without the lock.
    HostWindow()
    {
        m_thread = std::thread([this] { loop(); });
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_window != nullptr; });
    }
    ~HostWindow() { finish(); }
    // May be called more than once: the destructor calls it again after a test has done so, and
    // finds nothing left to join. The close message is posted because a window can be destroyed
    // only by the thread that created it; default handling then leads to kWmDestroy, which ends
    // the loop.
    void finish()
    {
        if (!m_thread.joinable())
            return;
        pf::postMessage(m_window, pf::kWmClose, 0, 0);
        m_thread.join();
    }
    pf::WindowHandle window() const { return m_window; }
    // Waits for `count` notices and returns them as (wParam, lParam).
    std::vector<std::pair<pf::WParam, pf::LParam>> notices(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // On a time-out this returns whatever has arrived, so the caller checks the size before
        // indexing.
        m_cv.wait_for(lock, kPatience, [&] { return m_notices.size() >= count; });
        return m_notices;
    }

private:
    static pf::LResult procedure(pf::WindowHandle window, uint32_t message, pf::WParam w,
                                 pf::LParam l)
    {
        // The user data is still null while the window is being created, so messages from that
        // phase go to the default handling.
        auto* self = reinterpret_cast<HostWindow*>(pf::windowUserData(window));
        if (message == kNotice && self) {
            {
                const std::lock_guard lock(self->m_mutex);
                self->m_notices.emplace_back(w, l);
            }
            self->m_cv.notify_all();
            return 0;
        }
        if (message == pf::kWmDestroy)
            pf::postQuitMessage(0);
        return pf::defWindowProc(window, message, w, l);
    }
    void loop()
    {
        // Static, so the class is registered once however many host windows are made.
        static const uint16_t atom = pf::registerWindowClass({u"WorkerTestHost", 0, procedure});
        (void)atom;
        pf::WindowHandle window = pf::createWindow(0, u"WorkerTestHost", u"host", 0, 0, 0, 0, 0,
                                                   nullptr, 0, nullptr, nullptr);
        // Must come before the handle is published: a notice arriving without the user data would
        // go to the default procedure and be lost.
        pf::setWindowUserData(window, reinterpret_cast<intptr_t>(this));
        {
            const std::lock_guard lock(m_mutex);
            m_window = window;
        }
        m_cv.notify_all();
        pf::Message message;
        // Zero signals the quit message and a negative value an error; both end the loop.
        while (pf::getMessage(&message, nullptr, 0, 0) > 0)
            pf::dispatchMessage(message);
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    pf::WindowHandle m_window = nullptr;
    std::vector<std::pair<pf::WParam, pf::LParam>> m_notices;
};

TEST_F(Worker, WindowTargetsReachAHostLoopOnAnotherThread)
{
    start([](uint32_t message, uint32_t first, uint32_t) {
        return message == 5 ? static_cast<int32_t>(first) : 0;
    });
    HostWindow host;
    // The result arrives as wParam, and 77 comes back unchanged as lParam.
    m_worker->AddWindowTarget(host.window(), HostWindow::kNotice, 77);
    m_worker->PostCommand(5, 0x80004005u, 0);
    m_worker->PostCommand(kWorkerResult, static_cast<uint32_t>(kPlaybackFinished), 0);
    const auto notices = host.notices(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(notices[0].first), kFail);
    EXPECT_EQ(notices[0].second, 77);
    EXPECT_EQ(static_cast<int32_t>(notices[1].first), kPlaybackFinished);

    // A window that is gone: the notice is dropped and the worker goes on.
    host.finish();
    m_worker->PostCommand(5, 3, 0);
    // An answer of 4 shows that the thread got past the notice it could not deliver for the post
    // before.
    EXPECT_EQ(m_worker->SendCommand(5, 4, 0), 4);
    m_worker->Stop();
}

TEST_F(Worker, AWindowWhoseQueueStaysFullIsGivenUp)
{
    start([](uint32_t message, uint32_t, uint32_t) { return message == 5 ? 1 : 0; });
    // A window whose thread never pumps: its queue fills up and stays full.
    static const uint16_t atom = pf::registerWindowClass(
        {u"WorkerTestDeaf", 0, [](pf::WindowHandle w, uint32_t m, pf::WParam a, pf::LParam b) {
             return pf::defWindowProc(w, m, a, b);
         }});
    (void)atom;
    pf::WindowHandle deaf = pf::createWindow(0, u"WorkerTestDeaf", u"", 0, 0, 0, 0, 0, nullptr, 0,
                                             nullptr, nullptr);
    ASSERT_NE(deaf, nullptr);
    // The window belongs to the test thread, which does not pump messages here, so these posts
    // bring its queue exactly to the limit.
    for (uint32_t i = 0; i < pf::kPostedMessageLimit; ++i)
        ASSERT_TRUE(pf::postMessage(deaf, pf::kWmNull, 0, 0));
    m_worker->AddWindowTarget(deaf, pf::kWmApp, 0);
    // Answered with 1, because a zero result would not be sent to the window at all.
    m_worker->PostCommand(5, 0, 0);
    EXPECT_EQ(m_worker->SendCommand(kSync, 0, 0), 0);  // answered: the thread gave up
    m_worker->RemoveWindowTarget(deaf);
    m_worker->Stop();
    pf::destroyWindow(deaf);
}

TEST_F(Worker, EventMessagesDispatchOnlyOnTheSecondClass)
{
    pf::EventHandle ring = pf::createEvent(false, false);
    start(nullptr, kClassWorker2);
    m_worker->SetEventMessage(ring, 40);
    m_worker->SetEventMessage(ring, 41);  // the same event takes the new number
    pf::setEvent(ring);
    ASSERT_TRUE(m_recorder->waitFor(41));
    EXPECT_EQ(m_recorder->count(40), 0u);
    const auto calls = m_recorder->calls();
    EXPECT_EQ(calls.back().first, 0u);
    EXPECT_EQ(calls.back().second, 0u);
    m_worker->RemoveEventMessage(ring);
    // The round trip makes the thread pass through its loop after the removal, so it no longer
    // waits on the event when it is signalled next.
    m_worker->SendCommand(kSync, 0, 0);
    pf::setEvent(ring);
    m_worker->SendCommand(kSync, 0, 0);
    EXPECT_EQ(m_recorder->count(41), 1u);
    m_worker->Stop();
    // start() below replaces the recorder, so the worker that points to the old one has to go
    // first.
    m_worker->Release();
    m_worker = nullptr;

    // The first class keeps the list but never waits on it.
    start(nullptr, kClassWorker);
    m_worker->SetEventMessage(ring, 42);
    pf::setEvent(ring);
    m_worker->SendCommand(kSync, 0, 0);
    EXPECT_EQ(m_recorder->count(42), 0u);
    EXPECT_EQ(pf::waitForEvent(ring, 0), pf::kWaitObject0);  // nobody took the signal
    m_worker->Stop();
    pf::closeEvent(ring);
}

TEST_F(Worker, AThreadEndedByItsStopCommandAnswersWaitersAndKeepsPosts)
{
    start([](uint32_t message, uint32_t, uint32_t) { return message == 6 ? 66 : 0; });
    holdThread();
    m_worker->PostCommand(kWorkerStop, 0, 0);
    int32_t late = 0;
    std::thread waiter([&] { late = m_worker->SendCommand(6, 0, 0); });
    // Gives the sender time to queue behind the stop. If it comes later, the thread has already
    // ended and the send fails in the same way, so the expected answer does not depend on the
    // delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_recorder->release();
    waiter.join();
    EXPECT_EQ(late, kFail);  // queued behind the stop: never executed, still answered
    ASSERT_TRUE(m_recorder->waitFor(kWorkerEnd));
    EXPECT_EQ(m_recorder->count(6), 0u);

    // The handle is still held: posts wait for the next start, sends fail.
    EXPECT_EQ(m_worker->IsRunning(), 1);
    EXPECT_EQ(m_worker->PostCommand(7, 0, 0), 0);
    EXPECT_EQ(m_worker->SendCommand(6, 0, 0), kFail);
    // Allowed although IsRunning() still answers 1, because the old thread has ended; with a live
    // thread a second start is refused.
    ASSERT_EQ(m_worker->Start(pf::kThreadPriorityNormal, 0), kOk);
    ASSERT_TRUE(m_recorder->waitFor(kWorkerStart, 2));
    const auto messages = m_recorder->messages();
    // Keeps the unsigned subtraction below from wrapping on a short list.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], 7u);  // the leftover comes first
    EXPECT_EQ(messages.back(), kWorkerStart);
    EXPECT_EQ(m_worker->SendCommand(6, 0, 0), 66);
}

TEST_F(Worker, CreatedSuspendedItStartsOnResume)
{
    Recorder recorder;
    CTarnWorker* worker = newWorker();
    worker->SetDispatcher(&recorder);
    ASSERT_EQ(worker->Start(pf::kThreadPriorityNormal, pf::kCreateSuspended), kOk);
    // Nothing can announce that a message did not come, so the test lets some time pass before
    // looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder.count(kWorkerStart), 0u);
    // The return value is the suspend count before the call, so 1 means that this resume set the
    // thread running.
    EXPECT_EQ(worker->Resume(), 1u);
    ASSERT_TRUE(recorder.waitFor(kWorkerStart));
    // Lowering the priority is always allowed.
    EXPECT_NE(worker->SetPriority(pf::kThreadPriorityBelowNormal), 0);
    worker->Release();
    // No wait is needed, since the final release stops the thread and returns after its end
    // message.
    EXPECT_EQ(recorder.count(kWorkerEnd), 1u);
}

}  // namespace
