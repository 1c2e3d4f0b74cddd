#include <krs/platform/window.h>

#include <krs/platform/error.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <unistd.h>

// Windows and message queues are emulated here, since POSIX has none. All of
// the layer's window state sits behind one mutex; it is never held while a
// window procedure runs, which is what lets procedures call back in.

namespace krs::platform {

namespace {

struct Queue;

// A message sent across threads. The receiving queue and the waiting sender
// share it, so that either side may go first: the receiver replies, or the
// sender stops waiting (sender = null) and the receiver's reply reaches no one.
struct SentMessage {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    Queue* sender;
    LResult result = 0;
    bool done = false;
};
using SentPtr = std::shared_ptr<SentMessage>;

struct Queue {
    explicit Queue(uint32_t id) : threadId(id) {}

    const uint32_t threadId;
    std::deque<Message> posted;
    std::deque<SentPtr> sent;
    bool quit = false;
    int32_t quitCode = 0;
    // Bumped by every arrival (post, send, quit); a thread waits for it to
    // move past what it saw when it last looked, so messages that its filter
    // skipped do not wake it again and again.
    uint64_t changes = 0;
    uint64_t seen = 0;
    // Only the owner thread waits here: in getMessage or waitMessage for an
    // arrival, or in sendMessage for its reply or a message sent to it.
    std::condition_variable cv;
};

struct WindowClass {
    std::u16string name;  // as registered
    uint16_t atom;
    uint32_t style;
    WindowProc procedure;
    ModuleHandle instance;
    uintptr_t cursor;
    uintptr_t background;
};

struct Window {
    const WindowClass* windowClass;
    WindowProc procedure;
    std::u16string title;
    uint32_t style;  // kWsVisible follows showWindow
    uint32_t exStyle;
    WindowHandle parent;
    Queue* queue;  // the owner thread's
    intptr_t userData = 0;
    bool destroying = false;
};

// Handle values stay below 2^31, so that a handle kept in a 32-bit field (as
// 32-bit Windows hosts do) round-trips, and start above the small numbers a
// made-up or special handle (the broadcast value 0xFFFF) would use. They
// grow by two and come round again only after about a billion windows.
constexpr uintptr_t kFirstHandle = 0x10000;
constexpr uintptr_t kLastHandle = 0x7FFFFFFE;
constexpr uint32_t kFirstAtom = 0xC000;
constexpr uint32_t kLastAtom = 0xFFFF;

struct State {
    std::mutex mutex;
    // Class names and registered message names share one table of numbers,
    // keyed by the name with ASCII letters folded to lower case.
    std::unordered_map<std::u16string, uint16_t> atoms;
    uint32_t nextAtom = kFirstAtom;
    std::unordered_map<uint16_t, std::unique_ptr<WindowClass>> classes;
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    uintptr_t nextHandle = kFirstHandle;
    std::unordered_map<uint32_t, std::unique_ptr<Queue>> queues;
};

// Never destroyed: threads that are still running when the process exits,
// and the main thread's own end, must still find it.
State& state()
{
    static State* const s = new State;
    return *s;
}

void retireThread(Queue* queue);

// The calling thread's queue. Its destructor is how the layer learns that
// the thread ends.
struct ThreadQueue {
    Queue* queue = nullptr;
    ~ThreadQueue()
    {
        if (queue)
            retireThread(queue);
        queue = nullptr;
    }
};
thread_local ThreadQueue t_thread;

using Lock = std::unique_lock<std::mutex>;

// Under the lock.
Queue& ensureQueue(State& s)
{
    if (!t_thread.queue) {
        const uint32_t id = currentThreadId();
        auto queue = std::make_unique<Queue>(id);
        t_thread.queue = queue.get();
        s.queues[id] = std::move(queue);
    }
    return *t_thread.queue;
}

WindowHandle toHandle(uintptr_t value) { return reinterpret_cast<WindowHandle>(value); }
uintptr_t toValue(WindowHandle handle) { return reinterpret_cast<uintptr_t>(handle); }

Window* findWindow(State& s, WindowHandle handle)
{
    const auto it = s.windows.find(toValue(handle));
    return it == s.windows.end() ? nullptr : it->second.get();
}

Window* findWindowOrFail(State& s, WindowHandle handle)
{
    Window* const window = findWindow(s, handle);
    if (!window)
        setLastError(kErrorInvalidWindowHandle);
    return window;
}

bool ownedByCaller(const Window& window) { return window.queue == t_thread.queue; }

std::u16string foldName(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return folded;
}

// The number for a name, taken from the table or added to it; 0 when the
// table is full.
uint16_t atomFor(State& s, std::u16string_view name)
{
    std::u16string key = foldName(name);
    if (const auto it = s.atoms.find(key); it != s.atoms.end())
        return it->second;
    if (s.nextAtom > kLastAtom) {
        setLastError(kErrorNotEnoughMemory);
        return 0;
    }
    const auto atom = static_cast<uint16_t>(s.nextAtom++);
    s.atoms.emplace(std::move(key), atom);
    return atom;
}

const WindowClass* findClass(State& s, std::u16string_view name)
{
    const auto atom = s.atoms.find(foldName(name));
    if (atom == s.atoms.end())
        return nullptr;
    const auto it = s.classes.find(atom->second);
    return it == s.classes.end() ? nullptr : it->second.get();
}

uintptr_t newHandleValue(State& s)
{
    for (;;) {
        const uintptr_t value = s.nextHandle;
        s.nextHandle = value >= kLastHandle ? kFirstHandle : value + 2;
        if (!s.windows.contains(value))
            return value;
    }
}

void arrive(Queue& queue)
{
    ++queue.changes;
    queue.cv.notify_all();
}

// Under the lock, so that a sender that wakes up and returns cannot end its
// thread (and free its queue) before the notification is made.
void reply(SentMessage& message, LResult result)
{
    message.result = result;
    message.done = true;
    if (message.sender)
        message.sender->cv.notify_all();
}

bool postTo(Queue& queue, const Message& message)
{
    if (queue.posted.size() >= kPostedMessageLimit) {
        setLastError(kErrorNotEnoughQuota);
        return false;
    }
    queue.posted.push_back(message);
    arrive(queue);
    return true;
}

// Replies when the procedure returns, and with 0 when it throws, so that a
// sender never waits for an answer that will not come.
class Reply {
public:
    Reply(Lock& lock, SentPtr message) : m_lock(lock), m_message(std::move(message))
    {
        m_lock.unlock();
    }
    ~Reply()
    {
        m_lock.lock();
        reply(*m_message, m_result);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void set(LResult result) { m_result = result; }

private:
    Lock& m_lock;
    SentPtr m_message;
    LResult m_result = 0;
};

// Runs the messages sent to the calling thread, each without the lock.
void runSentMessages(State& s, Lock& lock, Queue& queue)
{
    while (!queue.sent.empty()) {
        SentPtr message = std::move(queue.sent.front());
        queue.sent.pop_front();
        // A window's pending messages are answered when it is destroyed, so
        // the window is there; the check keeps that promise local.
        const Window* const window = findWindow(s, message->window);
        if (!window) {
            reply(*message, 0);
            continue;
        }
        const WindowProc procedure = window->procedure;
        Reply answer(lock, message);
        answer.set(procedure(message->window, message->message, message->wParam,
                             message->lParam));
    }
}

bool matches(const Message& message, WindowHandle window, uint32_t first, uint32_t last)
{
    if (window && message.window != window)
        return false;
    if (first == 0 && last == 0)
        return true;
    return message.message >= first && message.message <= last;
}

bool takeMessage(Queue& queue, Message* out, WindowHandle window, uint32_t first,
                 uint32_t last, bool remove)
{
    const auto it = std::find_if(queue.posted.begin(), queue.posted.end(),
                                 [&](const Message& m) { return matches(m, window, first, last); });
    if (it != queue.posted.end()) {
        *out = *it;
        if (remove)
            queue.posted.erase(it);
        return true;
    }
    if (!queue.quit)
        return false;
    *out = Message{nullptr, kWmQuit, static_cast<WParam>(queue.quitCode), 0};
    if (remove)
        queue.quit = false;
    return true;
}

// Under the lock: the record goes, and with it what waits for the window.
void removeWindow(State& s, WindowHandle handle)
{
    const auto it = s.windows.find(toValue(handle));
    if (it == s.windows.end())
        return;
    Queue& queue = *it->second->queue;
    std::erase_if(queue.posted, [&](const Message& m) { return m.window == handle; });
    std::erase_if(queue.sent, [&](const SentPtr& m) {
        if (m->window != handle)
            return false;
        reply(*m, 0);
        return true;
    });
    s.windows.erase(it);
}

// The thread is ending: its procedures are not called any more, since the
// thread's other state (and the code that procedures belong to) may already
// be gone.
void retireThread(Queue* queue)
{
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::erase_if(s.windows, [&](const auto& entry) { return entry.second->queue == queue; });
    for (const SentPtr& message : queue->sent)
        reply(*message, 0);
    queue->sent.clear();
    s.queues.erase(queue->threadId);
}

}  // namespace

uint16_t registerWindowClass(const WindowClassInfo& info)
{
    if (info.name.empty() || !info.procedure) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    State& s = state();
    const Lock lock(s.mutex);
    if (findClass(s, info.name)) {
        setLastError(kErrorClassAlreadyExists);
        return 0;
    }
    const uint16_t atom = atomFor(s, info.name);
    if (!atom)
        return 0;
    s.classes.emplace(atom, std::make_unique<WindowClass>(WindowClass{
                                std::u16string(info.name), atom, info.style, info.procedure,
                                info.instance, info.cursor, info.background}));
    return atom;
}

bool windowClassInfo(std::u16string_view name, WindowClassInfo* out)
{
    State& s = state();
    const Lock lock(s.mutex);
    const WindowClass* const found = findClass(s, name);
    if (!found) {
        setLastError(kErrorClassDoesNotExist);
        return false;
    }
    if (!out) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    *out = WindowClassInfo{found->name,     found->style,  found->procedure,
                           found->instance, found->cursor, found->background};
    return true;
}

WindowHandle createWindow(uint32_t exStyle, std::u16string_view className,
                          std::u16string_view title, uint32_t style, int32_t x, int32_t y,
                          int32_t width, int32_t height, WindowHandle parent, uintptr_t menu,
                          ModuleHandle instance, void* createParam)
{
    State& s = state();
    Lock lock(s.mutex);
    const WindowClass* const windowClass = findClass(s, className);
    if (!windowClass) {
        setLastError(kErrorClassDoesNotExist);
        return nullptr;
    }
    if (parent) {
        const Window* const parentWindow = findWindowOrFail(s, parent);
        if (!parentWindow)
            return nullptr;
        // Keeping a family on one thread means destroying it never has to
        // run another thread's procedures.
        if (!ownedByCaller(*parentWindow)) {
            setLastError(kErrorAccessDenied);
            return nullptr;
        }
    }
    Queue& queue = ensureQueue(s);
    const uintptr_t value = newHandleValue(s);
    const WindowHandle handle = toHandle(value);
    const WindowProc procedure = windowClass->procedure;
    // Visible only once creation has been accepted.
    s.windows.emplace(value, std::make_unique<Window>(Window{
                                 windowClass, procedure, std::u16string(title),
                                 style & ~kWsVisible, exStyle, parent, &queue}));
    CreateInfo info{createParam, instance, menu, parent, x, y, width, height,
                    style, exStyle, title, windowClass->name};
    lock.unlock();
    const LResult answer = procedure(handle, kWmCreate, 0, reinterpret_cast<LParam>(&info));
    if (answer == -1) {
        if (isWindow(handle))
            destroyWindow(handle);
        setLastError(kErrorCancelled);
        return nullptr;
    }
    lock.lock();
    Window* const window = findWindow(s, handle);
    if (!window) {  // its procedure destroyed it while it was being created
        setLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    window->style |= style & kWsVisible;
    return handle;
}

bool destroyWindow(WindowHandle handle)
{
    State& s = state();
    Lock lock(s.mutex);
    Window* const window = findWindowOrFail(s, handle);
    if (!window)
        return false;
    if (!ownedByCaller(*window)) {
        setLastError(kErrorAccessDenied);
        return false;
    }
    if (window->destroying)
        return true;
    window->destroying = true;
    const WindowProc procedure = window->procedure;
    // The handle stays valid through kWmDestroy, and so do the children, as
    // on Windows: the procedure may still talk to them.
    lock.unlock();
    procedure(handle, kWmDestroy, 0, 0);
    lock.lock();
    for (;;) {
        const auto child = std::find_if(s.windows.begin(), s.windows.end(), [&](const auto& e) {
            return e.second->parent == handle && !e.second->destroying;
        });
        if (child == s.windows.end())
            break;
        const WindowHandle childHandle = toHandle(child->first);
        lock.unlock();
        destroyWindow(childHandle);
        lock.lock();
    }
    removeWindow(s, handle);
    return true;
}

bool isWindow(WindowHandle handle)
{
    State& s = state();
    const Lock lock(s.mutex);
    return findWindow(s, handle) != nullptr;
}

bool showWindow(WindowHandle handle, int32_t command)
{
    State& s = state();
    const Lock lock(s.mutex);
    Window* const window = findWindowOrFail(s, handle);
    if (!window)
        return false;
    if (command < kSwHide || command > kSwForceMinimize) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    const bool wasVisible = (window->style & kWsVisible) != 0;
    if (command == kSwHide)
        window->style &= ~kWsVisible;
    else
        window->style |= kWsVisible;
    return wasVisible;
}

bool isWindowVisible(WindowHandle handle)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Window* window = findWindow(s, handle);
    if (!window)
        return false;
    for (; window; window = window->parent ? findWindow(s, window->parent) : nullptr) {
        if (!(window->style & kWsVisible))
            return false;
    }
    return true;
}

intptr_t windowUserData(WindowHandle handle)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Window* const window = findWindowOrFail(s, handle);
    return window ? window->userData : 0;
}

intptr_t setWindowUserData(WindowHandle handle, intptr_t value)
{
    State& s = state();
    const Lock lock(s.mutex);
    Window* const window = findWindowOrFail(s, handle);
    if (!window)
        return 0;
    return std::exchange(window->userData, value);
}

std::optional<std::u16string> windowClassName(WindowHandle handle)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Window* const window = findWindowOrFail(s, handle);
    if (!window)
        return std::nullopt;
    return window->windowClass->name;
}

std::optional<std::u16string> windowTitle(WindowHandle handle)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Window* const window = findWindowOrFail(s, handle);
    if (!window)
        return std::nullopt;
    return window->title;
}

LResult defWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam)
{
    switch (message) {
    case kWmClose:
        destroyWindow(window);
        return 0;
    case kWmSysCommand:
        if ((wParam & 0xFFF0) == kScClose)
            sendMessage(window, kWmClose, 0, 0);
        return 0;
    case kWmQueryOpen:
        return 1;
    default:
        return 0;
    }
}

bool postMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam)
{
    State& s = state();
    const Lock lock(s.mutex);
    Queue* queue = nullptr;
    if (!handle) {
        queue = &ensureQueue(s);
    } else {
        const Window* const window = findWindowOrFail(s, handle);
        if (!window)
            return false;
        queue = window->queue;
    }
    return postTo(*queue, Message{handle, message, wParam, lParam});
}

bool postThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam)
{
    State& s = state();
    const Lock lock(s.mutex);
    if (threadId == currentThreadId())
        return postTo(ensureQueue(s), Message{nullptr, message, wParam, lParam});
    const auto it = s.queues.find(threadId);
    if (it == s.queues.end()) {
        setLastError(kErrorInvalidThreadId);
        return false;
    }
    return postTo(*it->second, Message{nullptr, message, wParam, lParam});
}

void postQuitMessage(int32_t code)
{
    State& s = state();
    const Lock lock(s.mutex);
    Queue& queue = ensureQueue(s);
    queue.quit = true;
    queue.quitCode = code;
    arrive(queue);
}

LResult sendMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam)
{
    State& s = state();
    Lock lock(s.mutex);
    const Window* const window = findWindowOrFail(s, handle);
    if (!window)
        return 0;
    if (ownedByCaller(*window)) {
        const WindowProc procedure = window->procedure;
        lock.unlock();
        return procedure(handle, message, wParam, lParam);
    }
    Queue& mine = ensureQueue(s);
    Queue& owner = *window->queue;
    const auto sent =
        std::make_shared<SentMessage>(SentMessage{handle, message, wParam, lParam, &mine});
    owner.sent.push_back(sent);
    arrive(owner);
    // Runs with the lock held on every way out (Reply relocks before an
    // exception leaves runSentMessages), so the receiver sees it in order.
    struct StopWaiting {
        SentMessage& message;
        ~StopWaiting() { message.sender = nullptr; }
    } stopWaiting{*sent};
    while (!sent->done) {
        if (!mine.sent.empty()) {
            runSentMessages(s, lock, mine);
            continue;
        }
        mine.cv.wait(lock);
    }
    return sent->result;
}

bool peekMessage(Message* out, WindowHandle window, uint32_t first, uint32_t last,
                 uint32_t flags)
{
    if (!out) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    State& s = state();
    Lock lock(s.mutex);
    if (window && !findWindowOrFail(s, window))
        return false;
    Queue& queue = ensureQueue(s);
    runSentMessages(s, lock, queue);
    queue.seen = queue.changes;
    return takeMessage(queue, out, window, first, last, (flags & kPmRemove) != 0);
}

int32_t getMessage(Message* out, WindowHandle window, uint32_t first, uint32_t last)
{
    if (!out) {
        setLastError(kErrorInvalidParameter);
        return -1;
    }
    State& s = state();
    Lock lock(s.mutex);
    if (window && !findWindowOrFail(s, window))
        return -1;
    Queue& queue = ensureQueue(s);
    for (;;) {
        runSentMessages(s, lock, queue);
        queue.seen = queue.changes;
        if (takeMessage(queue, out, window, first, last, true))
            return out->message == kWmQuit ? 0 : 1;
        queue.cv.wait(lock, [&] { return queue.changes != queue.seen; });
    }
}

void waitMessage()
{
    State& s = state();
    Lock lock(s.mutex);
    Queue& queue = ensureQueue(s);
    for (;;) {
        runSentMessages(s, lock, queue);
        if (queue.changes != queue.seen) {
            queue.seen = queue.changes;
            return;
        }
        queue.cv.wait(lock);
    }
}

uint32_t queueStatus()
{
    State& s = state();
    const Lock lock(s.mutex);
    const Queue* const queue = t_thread.queue;
    if (!queue)
        return 0;
    uint32_t status = 0;
    if (!queue->posted.empty() || queue->quit)
        status |= kQsPostMessage;
    if (!queue->sent.empty())
        status |= kQsSendMessage;
    return status;
}

LResult dispatchMessage(const Message& message)
{
    if (!message.window)
        return 0;
    State& s = state();
    Lock lock(s.mutex);
    const Window* const window = findWindowOrFail(s, message.window);
    if (!window)
        return 0;
    if (!ownedByCaller(*window)) {
        setLastError(kErrorAccessDenied);
        return 0;
    }
    const WindowProc procedure = window->procedure;
    lock.unlock();
    return procedure(message.window, message.message, message.wParam, message.lParam);
}

uint32_t registerWindowMessage(std::u16string_view name)
{
    if (name.empty()) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    State& s = state();
    const Lock lock(s.mutex);
    return atomFor(s, name);
}

uint32_t currentThreadId() { return static_cast<uint32_t>(gettid()); }

uint32_t windowThreadId(WindowHandle handle)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Window* const window = findWindowOrFail(s, handle);
    return window ? window->queue->threadId : 0;
}

}  // namespace krs::platform
