#pragma once

#include <krs/krs.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace krs::test {

// A counted object for tests: answers its class identifier and the extra
// identifiers it is given with its primary interface, and reports its
// destruction through an optional flag.
template <class Primary>
class CountedObject : public Implements<Primary> {
public:
    explicit CountedObject(Id8 classId, std::vector<Id8> answers = {})
        : m_classId(classId), m_answers(std::move(answers))
    {
    }
    ~CountedObject() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    void reportDestructionTo(bool* flag) { m_destroyed = flag; }
    int32_t refCount() const { return m_refs.load(); }

    uint32_t AddRef() noexcept override { return static_cast<uint32_t>(++m_refs); }
    uint32_t Release() noexcept override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return static_cast<uint32_t>(left);
    }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        void* found = findInterface(Id8::fromWords(first, second));
        if (!found)
            return kNoInterface;
        *out = found;
        AddRef();
        return kOk;
    }
    uint64_t GetClassId() noexcept override { return m_classId.value(); }

protected:
    // Other interfaces of a derived test object are found here.
    virtual void* findInterface(Id8 id)
    {
        if (id == m_classId)
            return static_cast<Primary*>(this);
        for (Id8 answer : m_answers)
            if (answer == id)
                return static_cast<Primary*>(this);
        return nullptr;
    }

private:
    std::atomic<int32_t> m_refs{1};
    Id8 m_classId;
    std::vector<Id8> m_answers;
    bool* m_destroyed = nullptr;
};

// Default answers for every stream operation, so that a test reader, writer
// or renderer overrides only what it needs.
template <class Interface>
class StreamDefaults : public CountedObject<Interface> {
public:
    using CountedObject<Interface>::CountedObject;

    void SetManager(CTarnBase*) noexcept override {}
    int32_t GetInputPinCount() noexcept override { return 0; }
    CTarnPin* GetInputPin(int32_t) noexcept override { return nullptr; }
    int32_t GetOutputPinCount() noexcept override { return 0; }
    CTarnPin* GetOutputPin(int32_t) noexcept override { return nullptr; }
    const MediaType* GetMediaType(CTarnPin*) noexcept override { return &m_mediaType; }
    const StreamInfo* GetStreamInfo(CTarnPin*) noexcept override { return &m_info; }
    int32_t OnPinConnected(CTarnPin*) noexcept override { return kOk; }
    int32_t OnReconnect(CTarnPin*) noexcept override { return kOk; }
    int32_t ProposeMediaTypes(CTarnPin*, const MediaType*, int32_t) noexcept override { return kOk; }
    int32_t GetOfferedMediaTypes(CTarnPin*, const MediaType**, int32_t*) noexcept override { return kOk; }
    int32_t GetChosenMediaType(CTarnPin*, int32_t*) noexcept override { return kOk; }
    int32_t RelayValue(CTarnPin*, uint32_t) noexcept override { return kOk; }
    int32_t CompleteConnection(CTarnPin*) noexcept override { return kOk; }
    int32_t CancelConnection(CTarnPin*) noexcept override { return kOk; }
    int32_t GetDuration(CTarnPin*, LengthRecord* d) noexcept override { return zero(d); }
    int32_t GetPosition(CTarnPin*, LengthRecord* p) noexcept override { return zero(p); }
    int32_t SetPosition(CTarnPin*, LengthRecord*) noexcept override { return kOk; }
    int32_t SetState(CTarnPin*, uint32_t state) noexcept override
    {
        m_state = state;
        return kOk;
    }
    uint32_t GetState(CTarnPin*) noexcept override { return m_state; }
    int32_t RelayRequest(CTarnPin*, uint32_t, uint32_t, uint32_t, uint32_t) noexcept override { return kOk; }
    int32_t Deliver(CTarnPin*, CTarnPacket*) noexcept override { return kOk; }
    void Spare(uintptr_t) noexcept override {}
    void OnPinDisconnected(CTarnPin*) noexcept override {}

protected:
    MediaType m_mediaType{};
    StreamInfo m_info{};
    uint32_t m_state = 0;

private:
    static int32_t zero(LengthRecord* record)
    {
        if (record)
            record->value = 0;
        return kOk;
    }
};

// A reader or writer whose OpenName answers with a chosen result and
// remembers the names it was given.
template <class Interface>
class OpeningStream : public StreamDefaults<Interface> {
public:
    OpeningStream(Id8 classId, std::vector<Id8> answers, int32_t openResult)
        : StreamDefaults<Interface>(classId, std::move(answers)), m_openResult(openResult)
    {
    }
    int32_t OpenName(const char16_t* name) noexcept override
    {
        m_opened.push_back(name ? name : u"");
        return m_openResult;
    }
    const std::vector<std::u16string>& opened() const { return m_opened; }

private:
    int32_t m_openResult;
    std::vector<std::u16string> m_opened;
};
using TestReader = OpeningStream<CTarnStreamReader>;
using TestWriter = OpeningStream<CTarnStreamWriter>;

// Default answers for every file operation, for test stand-ins of file
// objects.
template <class Interface>
class FileDefaults : public CountedObject<Interface> {
public:
    using CountedObject<Interface>::CountedObject;

    void Open(uint32_t) override {}
    void Close() override {}
    uint32_t Read(void*, uint32_t) override { return 0; }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int64_t Seek(int64_t, uint32_t) override { return 0; }
    int64_t GetPosition() override { return 0; }
    int64_t GetSize() noexcept override { return 0; }
    int32_t Truncate() noexcept override { return 0; }
    int32_t Exists() noexcept override { return 1; }
    int32_t IsOpen() noexcept override { return 0; }
    int32_t IsWritable() noexcept override { return 0; }
    uint32_t GetFileName(char16_t*, uint32_t) override { return 0; }
    void SetFileName(const char16_t*) override {}
};

// Classes registered from test code (module field 0). Each class's factory
// runs the creator it was registered with.
class TestClasses {
public:
    using Creator = std::function<CTarnBase*()>;

    // Registers a class with the running system object; returns its result.
    static int32_t add(Id8 classId, Id8 category, const char16_t* extensions, Creator creator,
                       uint32_t merit = 100);
    // Forgets the creators (the system object keeps the records until it ends).
    static void clear();
    // How many objects the factories made, per class.
    static int created(Id8 classId);
};

}  // namespace krs::test
