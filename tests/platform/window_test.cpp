/*
 * Tests a window and message-queue layer: class registration, window life, posted and sent
 * messages, and calls between threads. A single window procedure serves the test windows; it finds
 * its recorder through the creation parameter, notes what arrives and gives the answers a test
 * prepared. Single-thread tests use a fixture that owns the recorders and cleans up the queue.
 * Cross-thread tests run a second thread, either pumping messages or held at a latch. Recorders
 * must outlive their windows, because the windows keep raw pointers to them.
 */
#include <krs/platform/window.h>

#include <krs/platform/error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krs::platform {
namespace {

constexpr std::u16string_view kClass = u"Krs.Test.Window";

// What a test window saw and what it answers. Only the window's own thread
// touches it while the window lives; tests read it after a send returned or
// the thread was joined.
struct Recorder {
    std::vector<uint32_t> messages;
    std::map<uint32_t, LResult> answers;
    // Set during kWmCreate, so it is known even when creation is then refused and the caller
    // receives null.
    WindowHandle window = nullptr;
    uint32_t thread = 0;
    std::u16string createTitle;
    std::u16string createClass;
    uint32_t createStyle = 0;
    bool visibleDuringCreate = false;
    // When set, kWmUser + 1 is answered by sending kWmUser there, plus one.
    WindowHandle forwardTo = nullptr;
};

// Looks at the message in a fixed order: record it, forward it, compute from the parameters, use a
// prepared answer, then fall back to the default handling. Arrivals are logged before any answer
// is produced.
LResult recordingProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam)
{
    // Stores the recorder as user data before the common code below reads it back. This relies on
    // kWmCreate being the first message a window receives.
    if (message == kWmCreate) {
        const auto* info = reinterpret_cast<const CreateInfo*>(lParam);
        setWindowUserData(window, reinterpret_cast<intptr_t>(info->createParam));
        auto* r = static_cast<Recorder*>(info->createParam);
        r->window = window;
        r->createTitle = info->title;
        r->createClass = info->className;
        r->createStyle = info->style;
        r->visibleDuringCreate = isWindowVisible(window);
    }
    auto* r = reinterpret_cast<Recorder*>(windowUserData(window));
    r->messages.push_back(message);
    r->thread = currentThreadId();
    // The sum shows that the inner answer made its way back: a reply of 5 from the other window
    // becomes 6.
    if (message == kWmUser + 1 && r->forwardTo)
        return sendMessage(r->forwardTo, kWmUser, 0, 0) + 1;
    if (message == kWmUser + 2)  // an answer that proves the parameters arrived
        return static_cast<LResult>(wParam) * 1000 + lParam;
    if (const auto it = r->answers.find(message); it != r->answers.end())
        return it->second;
    return defWindowProc(window, message, wParam, lParam);
}

// A class name can be registered only once, so the local static does it a single time per process
// and later calls just check the outcome.
void registerTestClass()
{
    static const bool registered = [] {
        return registerWindowClass({kClass, 0, recordingProc, nullptr, 0, 0}) != 0;
    }();
    ASSERT_TRUE(registered);
}

// Passes the recorder as the creation parameter, which recordingProc turns into the window's user
// data. The class must already be registered.
WindowHandle makeWindow(Recorder& r, uint32_t style = 0, WindowHandle parent = nullptr,
                        std::u16string_view title = u"Test")
{
    return createWindow(0, kClass, title, style, kCwUseDefault, kCwUseDefault, 100, 50, parent,
                        0, nullptr, &r);
}

// Registered names stay taken, so tests that register their own class need a fresh one even when
// run again in the same process. The counter is appended as ASCII digits.
std::u16string uniqueName(std::u16string_view stem)
{
    static std::atomic<int> counter{0};
    std::u16string name(stem);
    for (const char c : std::to_string(counter++))
        name += static_cast<char16_t>(c);
    return name;
}

// Takes messages off without dispatching them, so leftovers do not reach a window procedure from
// here.
void drainQueue()
{
    Message m;
    while (peekMessage(&m, nullptr, 0, 0, kPmRemove)) {
    }
}

// Windows made here belong to the test thread; whatever a failing test
// leaves behind is destroyed and its queue emptied, so the next test starts
// clean.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        registerTestClass();
        drainQueue();
    }
    void TearDown() override
    {
        // Destroying a parent also destroys its children, and a refused creation leaves a stale
        // handle, hence the isWindow check. Windows go before the queue is drained, while their
        // recorders still exist.
        for (Recorder& r : m_recorders) {
            if (r.window && isWindow(r.window))
                destroyWindow(r.window);
        }
        drainQueue();
    }

    // The deque keeps references to earlier elements valid when it grows. The windows hold raw
    // pointers to these recorders, so a vector that reallocates would not do.
    Recorder& recorder()
    {
        m_recorders.emplace_back();
        return m_recorders.back();
    }
    WindowHandle window(Recorder*& out, uint32_t style = 0, WindowHandle parent = nullptr)
    {
        out = &recorder();
        return makeWindow(*out, style, parent);
    }
    // For tests that do not look at the log. The recorder is still kept in m_recorders, since the
    // procedure writes to it.
    WindowHandle window(uint32_t style = 0, WindowHandle parent = nullptr)
    {
        Recorder* unused;
        return window(unused, style, parent);
    }

    std::deque<Recorder> m_recorders;
};

// A thread that owns one window and pumps its queue until it gets kWmQuit.
class LoopThread {
public:
    // Returns only once the window exists, so the test class must be registered beforehand. The
    // window is created on the new thread because the creating thread becomes its owner.
    explicit LoopThread(Recorder& r)
    {
        m_thread = std::thread([this, &r] {
            const WindowHandle window = makeWindow(r);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_window = window;
                m_id = currentThreadId();
            }
            m_ready.notify_all();
            Message m;
            // Zero means quit and -1 an error; either one ends the loop and with it the thread.
            while (getMessage(&m, nullptr, 0, 0) > 0)
                dispatchMessage(m);
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_window != nullptr; });
    }
    ~LoopThread() { stop(); }

    // May be called more than once: after the first join the thread is no longer joinable and the
    // call returns. Once it has returned, the recorder can be read without a race.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        postThreadMessage(m_id, kWmQuit, 0, 0);
        m_thread.join();
    }
    // Needs no lock: the value is written before the constructor returns and not changed
    // afterwards.
    WindowHandle window() const { return m_window; }
    uint32_t id() const { return m_id; }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    WindowHandle m_window = nullptr;
    uint32_t m_id = 0;
    std::thread m_thread;
};

// A one-shot signal between two threads.
class Latch {
public:
    // The flag stays set, so a thread that waits after the opening passes straight through.
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

TEST(WindowClass, RegistersEachNameOnceIgnoringAsciiCase)
{
    const std::u16string name = uniqueName(u"Krs.Test.Dup.");
    int cursorTag = 0;
    // Only an address to compare later; it does not refer to a real cursor.
    const auto cursor = reinterpret_cast<uintptr_t>(&cursorTag);
    const uint16_t atom = registerWindowClass({name, 3, recordingProc, nullptr, cursor, 6});
    EXPECT_GE(atom, 0xC000);

    std::u16string upper = name;
    // Subtracting 32 turns an ASCII small letter into its capital, for example k, 107, into K, 75.
    // Dots and digits stay as they are.
    for (char16_t& c : upper)
        c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    setLastError(0);
    EXPECT_EQ(registerWindowClass({upper, 0, recordingProc, nullptr, 0, 0}), 0);
    EXPECT_EQ(lastError(), kErrorClassAlreadyExists);

    WindowClassInfo info;
    ASSERT_TRUE(windowClassInfo(upper, &info));
    EXPECT_EQ(info.name, name);  // as first registered
    EXPECT_EQ(info.style, 3u);
    EXPECT_EQ(info.procedure, &recordingProc);
    EXPECT_EQ(info.cursor, cursor);
    EXPECT_EQ(info.background, 6u);
}

TEST(WindowClass, RejectsIncompleteClassesAndUnknownNames)
{
    setLastError(0);
    EXPECT_EQ(registerWindowClass({u"", 0, recordingProc, nullptr, 0, 0}), 0);
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
    setLastError(0);
    // The name is new and not empty, so the null procedure is the only reason left to refuse.
    EXPECT_EQ(registerWindowClass({uniqueName(u"Krs.Test.NoProc."), 0, nullptr, nullptr, 0, 0}),
              0);
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
    WindowClassInfo info;
    EXPECT_FALSE(windowClassInfo(u"Krs.Test.Never", &info));
    EXPECT_EQ(lastError(), kErrorClassDoesNotExist);
}

TEST(WindowClass, RegisteredMessagesKeepTheirNumber)
{
    const uint32_t first = registerWindowMessage(u"Krs.Test.Notify");
    // Registered message numbers lie between 0xC000 and 0xFFFF, and the same name in another ASCII
    // case gives the same number.
    EXPECT_GE(first, 0xC000u);
    EXPECT_LE(first, 0xFFFFu);
    EXPECT_EQ(registerWindowMessage(u"KRS.TEST.NOTIFY"), first);
    EXPECT_NE(registerWindowMessage(u"Krs.Test.Other"), first);
    setLastError(0);
    EXPECT_EQ(registerWindowMessage(u""), 0u);
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
}

using WindowCreate = WindowFixture;

TEST_F(WindowCreate, SendsCreateWithTheCreationParameter)
{
    Recorder* r;
    const WindowHandle w = window(r, kWsOverlappedWindow | kWsVisible);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(r->window, w);
    ASSERT_FALSE(r->messages.empty());
    EXPECT_EQ(r->messages.front(), kWmCreate);
    EXPECT_EQ(r->createTitle, u"Test");
    EXPECT_EQ(r->createClass, kClass);
    EXPECT_EQ(r->createStyle, kWsOverlappedWindow | kWsVisible);
    // The window becomes visible only after kWmCreate was handled, although the style passed to it
    // already contains kWsVisible.
    EXPECT_FALSE(r->visibleDuringCreate);
    EXPECT_EQ(windowTitle(w), u"Test");
    EXPECT_EQ(windowClassName(w), std::u16string(kClass));
    EXPECT_EQ(windowThreadId(w), currentThreadId());
    EXPECT_EQ(windowUserData(w), reinterpret_cast<intptr_t>(r));
}

TEST_F(WindowCreate, VisibleStyleGivesInitialVisibility)
{
    const struct {
        uint32_t style;
        bool visible;
    } cases[] = {{0, false}, {kWsOverlappedWindow, false}, {kWsVisible, true},
                 {kWsOverlappedWindow | kWsVisible, true}};
    // showWindow returns whether the window was visible before the call, so showing returns the
    // initial state and hiding then returns true.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        const WindowHandle w = window(c.style);
        EXPECT_EQ(isWindowVisible(w), c.visible);
        EXPECT_EQ(showWindow(w, kSwShow), c.visible);  // the previous state
        EXPECT_TRUE(isWindowVisible(w));
        EXPECT_TRUE(showWindow(w, kSwHide));
        EXPECT_FALSE(isWindowVisible(w));
    }
}

TEST_F(WindowCreate, RefusalFromCreateDestroysAndFails)
{
    Recorder& r = recorder();
    // An answer of -1 to kWmCreate refuses the window. The procedure still gets kWmDestroy, and
    // the caller gets null with kErrorCancelled.
    r.answers[kWmCreate] = -1;
    setLastError(0);
    EXPECT_EQ(makeWindow(r, kWsVisible), nullptr);
    EXPECT_EQ(lastError(), kErrorCancelled);
    EXPECT_EQ(r.messages, (std::vector<uint32_t>{kWmCreate, kWmDestroy}));
    EXPECT_FALSE(isWindow(r.window));
}

TEST_F(WindowCreate, FailsForUnknownClassOrUnusableParent)
{
    Recorder r;
    setLastError(0);
    EXPECT_EQ(createWindow(0, u"Krs.Test.Never", u"", 0, 0, 0, 0, 0, nullptr, 0, nullptr, &r),
              nullptr);
    EXPECT_EQ(lastError(), kErrorClassDoesNotExist);
    EXPECT_TRUE(r.messages.empty());

    setLastError(0);
    // The parent is checked before the window procedure is involved, so the recorder stays empty
    // here and in the foreign-thread case below.
    EXPECT_EQ(makeWindow(r, 0, reinterpret_cast<WindowHandle>(0x4242)), nullptr);
    EXPECT_EQ(lastError(), kErrorInvalidWindowHandle);

    Recorder other;
    LoopThread owner(other);
    setLastError(0);
    // The parent exists but belongs to another thread, which is reported as denied access and not
    // as an invalid handle.
    EXPECT_EQ(makeWindow(r, 0, owner.window()), nullptr);
    EXPECT_EQ(lastError(), kErrorAccessDenied);
    EXPECT_TRUE(r.messages.empty());
}

using WindowLife = WindowFixture;

TEST_F(WindowLife, UserDataSetReturnsThePreviousValue)
{
    Recorder* r;
    const WindowHandle w = window(r);
    EXPECT_EQ(setWindowUserData(w, -5), reinterpret_cast<intptr_t>(r));
    EXPECT_EQ(windowUserData(w), -5);
    // Puts the recorder back. Destroying the window sends kWmDestroy to recordingProc, which uses
    // the user data as a pointer.
    EXPECT_EQ(setWindowUserData(w, reinterpret_cast<intptr_t>(r)), -5);
}

TEST_F(WindowLife, HiddenParentHidesItsChild)
{
    const WindowHandle parent = window(kWsVisible);
    const WindowHandle child = window(kWsVisible, parent);
    EXPECT_TRUE(isWindowVisible(child));
    showWindow(parent, kSwHide);
    // The child was never hidden itself; its visibility also depends on the parent's.
    EXPECT_FALSE(isWindowVisible(child));
    setLastError(0);
    EXPECT_FALSE(showWindow(child, kSwForceMinimize + 1));
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
}

TEST_F(WindowLife, StaleAndMadeUpHandlesAreRefused)
{
    Recorder* r;
    const WindowHandle stale = window(r);
    ASSERT_TRUE(destroyWindow(stale));
    EXPECT_EQ(r->messages, (std::vector<uint32_t>{kWmCreate, kWmDestroy}));
    const WindowHandle next = window();
    // A new window must not reuse the old handle value at once, or the stale handle would reach
    // the wrong window.
    EXPECT_NE(next, stale);

    Message m;
    // Each entry returns true when its call reported failure in its own form: false, zero, an
    // empty optional or -1. The sent and dispatched messages would answer 1002 if they reached the
    // procedure, so 0 also shows that it was not run.
    const std::pair<const char*, std::function<bool(WindowHandle)>> calls[] = {
        {"destroyWindow", [](WindowHandle w) { return !destroyWindow(w); }},
        {"showWindow", [](WindowHandle w) { return !showWindow(w, kSwShow); }},
        {"windowUserData", [](WindowHandle w) { return windowUserData(w) == 0; }},
        {"setWindowUserData", [](WindowHandle w) { return setWindowUserData(w, 1) == 0; }},
        {"windowTitle", [](WindowHandle w) { return !windowTitle(w); }},
        {"windowClassName", [](WindowHandle w) { return !windowClassName(w); }},
        {"windowThreadId", [](WindowHandle w) { return windowThreadId(w) == 0; }},
        {"postMessage", [](WindowHandle w) { return !postMessage(w, kWmUser, 0, 0); }},
        {"sendMessage", [](WindowHandle w) { return sendMessage(w, kWmUser + 2, 1, 2) == 0; }},
        {"dispatchMessage",
         [](WindowHandle w) { return dispatchMessage({w, kWmUser + 2, 1, 2}) == 0; }},
        {"peekMessage", [&m](WindowHandle w) { return !peekMessage(&m, w, 0, 0, kPmRemove); }},
        {"getMessage", [&m](WindowHandle w) { return getMessage(&m, w, 0, 0) == -1; }},
    };
    Recorder& unrelated = recorder();
    // Besides the destroyed window, these are small made-up values and the address of a live
    // object that is not a window.
    const WindowHandle handles[] = {stale, reinterpret_cast<WindowHandle>(1),
                                    reinterpret_cast<WindowHandle>(0xFFFF),
                                    reinterpret_cast<WindowHandle>(&unrelated)};
    for (const WindowHandle h : handles) {
        EXPECT_FALSE(isWindow(h));
        EXPECT_FALSE(isWindowVisible(h));
        for (const auto& [name, fails] : calls) {
            SCOPED_TRACE(name);
            setLastError(0);
            EXPECT_TRUE(fails(h));
            EXPECT_EQ(lastError(), kErrorInvalidWindowHandle);
        }
    }
    EXPECT_TRUE(isWindow(next));
}

TEST_F(WindowLife, DefaultCloseDestroysTheWindowAndItsChildren)
{
    // The second case sets low bits beside kScClose; the default handling must still recognise it
    // as a close.
    const struct {
        const char* name;
        uint32_t message;
        WParam wParam;
    } closes[] = {{"close", kWmClose, 0}, {"system close", kWmSysCommand, kScClose | 3}};
    for (const auto& c : closes) {
        SCOPED_TRACE(c.name);
        Recorder* parentLog;
        Recorder* childLog;
        const WindowHandle parent = window(parentLog);
        const WindowHandle child = window(childLog, 0, parent);
        EXPECT_EQ(sendMessage(parent, c.message, c.wParam, 0), 0);
        EXPECT_FALSE(isWindow(parent));
        EXPECT_FALSE(isWindow(child));
        EXPECT_EQ(parentLog->messages.back(), kWmDestroy);
        EXPECT_EQ(childLog->messages.back(), kWmDestroy);
    }
    const WindowHandle w = window();
    // The default procedure answers 1 to kWmQueryOpen and 0 to a message it does not know.
    EXPECT_EQ(defWindowProc(w, kWmQueryOpen, 0, 0), 1);
    EXPECT_EQ(defWindowProc(w, kWmUser, 1, 2), 0);
    EXPECT_EQ(defWindowProc(w, kWmSysCommand, 0xF020, 0), 0);  // minimise: not a close
    EXPECT_TRUE(isWindow(w));
}

using WindowMessages = WindowFixture;

TEST_F(WindowMessages, PostedMessagesComeInOrderAndDispatchToTheirWindow)
{
    Recorder* a;
    Recorder* b;
    const WindowHandle wa = window(a);
    const WindowHandle wb = window(b);
    ASSERT_TRUE(postMessage(wa, kWmUser + 2, 4, 5));
    // With a null window the message goes to the calling thread's own queue, as does the post by
    // thread id below.
    ASSERT_TRUE(postMessage(nullptr, kWmApp, 6, 7));
    ASSERT_TRUE(postThreadMessage(currentThreadId(), kWmApp + 1, 0, 0));
    ASSERT_TRUE(postMessage(wb, kWmCommand, 8, 9));

    Message m;
    // Peeking with kPmNoRemove leaves the message in place, so the second peek and the getMessage
    // after it return the same one.
    ASSERT_TRUE(peekMessage(&m, nullptr, 0, 0, kPmNoRemove));
    ASSERT_TRUE(peekMessage(&m, nullptr, 0, 0, kPmNoRemove));  // still first
    EXPECT_EQ(m.window, wa);
    EXPECT_EQ(m.message, kWmUser + 2);

    ASSERT_EQ(getMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.window, wa);
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(m.lParam, 5);
    // The procedure computes 4 * 1000 + 5, showing that both parameters survived the queue.
    EXPECT_EQ(dispatchMessage(m), 4005);
    EXPECT_EQ(a->messages.back(), kWmUser + 2);

    ASSERT_EQ(getMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.window, nullptr);
    EXPECT_EQ(m.message, kWmApp);
    EXPECT_EQ(m.wParam, 6u);
    // A message without a window reaches no procedure, and dispatching it returns 0.
    EXPECT_EQ(dispatchMessage(m), 0);
    ASSERT_EQ(getMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, kWmApp + 1);

    b->answers[kWmCommand] = 77;
    ASSERT_EQ(getMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.window, wb);
    EXPECT_EQ(dispatchMessage(m), 77);
    EXPECT_FALSE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
}

TEST_F(WindowMessages, FiltersTakeMatchingMessagesInOrder)
{
    enum class Only { Any, A, B };
    const struct {
        const char* name;
        Only window;
        uint32_t first, last;
        std::vector<uint32_t> taken;
    } cases[] = {
        {"all", Only::Any, 0, 0, {kWmUser + 1, kWmUser + 2, kWmApp, kWmTimer}},
        {"window", Only::A, 0, 0, {kWmUser + 1, kWmTimer}},
        {"range", Only::Any, kWmUser, kWmApp - 1, {kWmUser + 1, kWmUser + 2}},
        {"one message", Only::Any, kWmTimer, kWmTimer, {kWmTimer}},
        {"window and range", Only::B, kWmUser, kWmApp, {kWmUser + 2}},
        {"no window has it", Only::B, kWmTimer, kWmTimer, {}},
        {"empty range", Only::Any, kWmApp, kWmUser, {}},
    };
    const WindowHandle wa = window();
    const WindowHandle wb = window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(postMessage(wa, kWmUser + 1, 0, 0));
        ASSERT_TRUE(postMessage(wb, kWmUser + 2, 0, 0));
        ASSERT_TRUE(postMessage(nullptr, kWmApp, 0, 0));
        ASSERT_TRUE(postMessage(wa, kWmTimer, 0, 0));
        const WindowHandle filter = c.window == Only::A ? wa : c.window == Only::B ? wb : nullptr;
        std::vector<uint32_t> taken;
        Message m;
        while (peekMessage(&m, filter, c.first, c.last, kPmRemove))
            taken.push_back(m.message);
        EXPECT_EQ(taken, c.taken);
        // Messages the filter passed over are still queued and would spill into the next case.
        drainQueue();
    }
}

TEST_F(WindowMessages, QuitComesAfterPostedMessagesAndPassesEveryFilter)
{
    const WindowHandle w = window();
    // Requested before the post below, yet delivered after it: the quit waits until no matching
    // posted message is left.
    postQuitMessage(7);
    ASSERT_TRUE(postMessage(w, kWmUser, 0, 0));
    Message m;
    ASSERT_EQ(getMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, kWmUser);

    // This message does not match the filter used next, so it neither holds back the quit nor gets
    // removed with it.
    postMessage(w, kWmUser, 0, 0);
    ASSERT_TRUE(peekMessage(&m, w, kWmApp, kWmApp, kPmNoRemove));  // filter passes nothing else
    EXPECT_EQ(m.message, kWmQuit);
    // getMessage returns 0 for the quit, and wParam carries the exit code 7.
    ASSERT_EQ(getMessage(&m, w, kWmApp, kWmApp), 0);
    EXPECT_EQ(m.window, nullptr);
    EXPECT_EQ(m.wParam, 7u);
    ASSERT_TRUE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmUser);  // the quit was taken once
    EXPECT_FALSE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
}

TEST_F(WindowMessages, FullQueueRefusesPostsUntilMessagesLeave)
{
    const WindowHandle w = window();
    // The index travels in wParam, so the test can tell later that the oldest message left first.
    for (uint32_t i = 0; i < kPostedMessageLimit; ++i)
        ASSERT_TRUE(postMessage(w, kWmUser, i, 0)) << i;
    // The three ways of posting draw on the same limit, so a full queue must refuse each of them.
    const std::pair<const char*, std::function<bool()>> posts[] = {
        {"to the window", [w] { return postMessage(w, kWmUser, 0, 0); }},
        {"to the thread", [] { return postMessage(nullptr, kWmUser, 0, 0); }},
        {"by thread id", [] { return postThreadMessage(currentThreadId(), kWmUser, 0, 0); }},
    };
    for (const auto& [name, post] : posts) {
        SCOPED_TRACE(name);
        setLastError(0);
        EXPECT_FALSE(post());
        EXPECT_EQ(lastError(), kErrorNotEnoughQuota);
    }
    Message m;
    ASSERT_EQ(getMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.wParam, 0u);
    // Taking one message made room for exactly one: this post fills the place and the next is
    // refused.
    EXPECT_TRUE(postMessage(nullptr, kWmApp, 0, 0));
    EXPECT_FALSE(postMessage(w, kWmUser, 0, 0));

    // Destroying the window drops what was posted to it, and its quota.
    ASSERT_TRUE(destroyWindow(w));
    // The message posted to the thread has no window and so outlives the destruction.
    ASSERT_TRUE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmApp);
    EXPECT_FALSE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
}

TEST(WindowThreads, SendFromOtherThreadsRunsOnTheOwnerAndReturnsItsAnswer)
{
    registerTestClass();
    Recorder r;
    LoopThread owner(r);
    ASSERT_NE(owner.id(), currentThreadId());
    EXPECT_EQ(windowThreadId(owner.window()), owner.id());

    // The owner answers 3 * 1000 + 4. Its log may be read right after the send, because the sender
    // was blocked until the procedure had finished.
    EXPECT_EQ(sendMessage(owner.window(), kWmUser + 2, 3, 4), 3004);
    EXPECT_EQ(r.thread, owner.id());

    // Several senders at once, each getting its own answer.
    constexpr int kSenders = 4;
    // Must stay below 1000, so that t * 1000 + i is different for each send and a swapped answer
    // is noticed.
    constexpr int kSends = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kSends; ++i) {
                if (sendMessage(owner.window(), kWmUser + 2, t, i) != t * 1000 + i)
                    ++wrong;
            }
        });
    }
    for (std::thread& s : senders)
        s.join();
    EXPECT_EQ(wrong, 0);
    owner.stop();
    EXPECT_EQ(r.thread, owner.id());
    // That is 2 + 4 * 200 = 802. The quit ends the loop without being dispatched, and a window
    // that goes with its thread gets no kWmDestroy.
    EXPECT_EQ(r.messages.size(), 2u + kSenders * kSends);  // kWmCreate, the first send, these
}

TEST(WindowThreads, SendersBlockedOnEachOtherRunEachOthersMessages)
{
    registerTestClass();
    Recorder mine;
    mine.answers[kWmUser] = 5;
    const WindowHandle local = makeWindow(mine);
    ASSERT_NE(local, nullptr);

    Recorder remote;
    // Set before the thread starts, since afterwards the recorder belongs to the owner's thread.
    remote.forwardTo = local;
    // This thread must run incoming sends while it waits for its own, or both would block for
    // good. The inner send is answered with 5 on this thread, and the owner adds 1, so the outer
    // send returns 6.
    LoopThread owner(remote);
    // The owner's procedure sends back to this thread while this thread is
    // blocked sending to it.
    EXPECT_EQ(sendMessage(owner.window(), kWmUser + 1, 0, 0), 6);
    EXPECT_EQ(mine.thread, currentThreadId());
    EXPECT_EQ(mine.messages.back(), kWmUser);
    owner.stop();
    destroyWindow(local);
}

TEST(WindowThreads, SenderIsReleasedWhenTheWindowOrItsThreadGoes)
{
    registerTestClass();
    for (const bool destroyFirst : {true, false}) {
        SCOPED_TRACE(destroyFirst ? "window destroyed" : "thread ended");
        Recorder r;
        Latch created;
        Latch sent;
        WindowHandle w = nullptr;
        std::thread owner([&] {
            w = makeWindow(r);
            created.open();
            // Waits until the other thread's send is pending without receiving it, so that the
            // window or thread really goes while a sender is blocked.
            while (!(queueStatus() & kQsSendMessage))
                std::this_thread::yield();
            if (destroyFirst) {
                destroyWindow(w);
                sent.wait();  // outlive the send, so that only the destruction ends it
            }
        });
        created.wait();
        setLastError(0);
        // The procedure would have answered 1001; 0 is what a send gets when its window disappears
        // first.
        EXPECT_EQ(sendMessage(w, kWmUser + 2, 1, 1), 0);
        // Opened only after the send has returned. In the thread-ended case nobody waits for it.
        sent.open();
        owner.join();
        EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), kWmUser + 2), 0);
        EXPECT_FALSE(isWindow(w));
    }
}

TEST(WindowThreads, ThreadEndRetiresItsWindowsAndQueue)
{
    registerTestClass();
    Recorder parentLog;
    Recorder childLog;
    Latch created;
    Latch release;
    WindowHandle parent = nullptr;
    WindowHandle child = nullptr;
    uint32_t id = 0;
    std::thread owner([&] {
        parent = makeWindow(parentLog, kWsVisible);
        child = makeWindow(childLog, 0, parent);
        id = currentThreadId();
        created.open();
        // Keeps the thread alive but not pumping, so the posts below are accepted and remain
        // undelivered when it ends.
        release.wait();
    });
    created.wait();
    EXPECT_EQ(windowThreadId(parent), id);
    EXPECT_TRUE(postMessage(parent, kWmUser, 0, 0));
    EXPECT_TRUE(postThreadMessage(id, kWmApp, 0, 0));
    setLastError(0);
    EXPECT_FALSE(destroyWindow(parent));  // only its owner may
    EXPECT_EQ(lastError(), kErrorAccessDenied);
    release.open();
    owner.join();

    // No explicit destroy took place: the end of the owning thread alone invalidates the parent,
    // the child and the thread id.
    EXPECT_FALSE(isWindow(parent));
    EXPECT_FALSE(isWindow(child));
    setLastError(0);
    EXPECT_FALSE(postMessage(parent, kWmUser, 0, 0));
    EXPECT_EQ(lastError(), kErrorInvalidWindowHandle);
    setLastError(0);
    EXPECT_FALSE(postThreadMessage(id, kWmApp, 0, 0));
    EXPECT_EQ(lastError(), kErrorInvalidThreadId);
    // The thread was gone; none of its code ran on its way out.
    EXPECT_EQ(parentLog.messages, std::vector<uint32_t>{kWmCreate});
}

TEST(WindowThreads, WaitMessageWakesForAPostFromAnotherThread)
{
    registerTestClass();
    Recorder r;
    const WindowHandle w = makeWindow(r);
    Message m;
    // The queue must be empty at this point, or waitMessage could return for something other than
    // the post.
    ASSERT_FALSE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
    std::thread poster([w] { postMessage(w, kWmUser, 9, 0); });
    // The post may come before or after this call, and the wait must end in either order. Joining
    // the poster afterwards makes sure its thread is finished before the queue is checked.
    waitMessage();
    poster.join();
    ASSERT_TRUE(peekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.wParam, 9u);
    destroyWindow(w);
}

}  // namespace
}  // namespace krs::platform
