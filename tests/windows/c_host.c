/* A host in plain C. It loads KRSSTRMU.DLL with LoadLibraryW, starts it
 * through its cdecl entry points, creates objects by class identifier and
 * calls their slots by the numbers of the slot tables through thiscall
 * function pointers, as a host built with another compiler from those
 * tables alone would. It runs a packet's arithmetic, a PCM converter
 * between a source and a sink stream written here in C, the registry
 * profile, the genre manager, floating-point slots, both ways an object
 * ends (Release to zero, and the destructor slot with flag 1), and a reader
 * plug-in written in C that the library picks, creates, opens and releases.
 *
 *   c_host C_READER.DLL
 *
 * Prints one line per failed check and "c host: N checks passed" when all
 * passed; the exit status is the number of failed checks. */
#include "c_stream.h"

#include <stdio.h>
#include <wchar.h>

static int g_checks;
static int g_failed;

#define CHECK(condition)                                                       \
    do {                                                                       \
        ++g_checks;                                                            \
        if (!(condition)) {                                                    \
            ++g_failed;                                                        \
            printf("c host: FAILED at line %d: %s\n", __LINE__, #condition); \
        }                                                                      \
    } while (0)

#define ADDREF(o) KRS_SLOT(o, kAddRef, uint32_t)(o)
#define RELEASE(o) KRS_SLOT(o, kRelease, uint32_t)(o)
#define CLASS_ID(o) KRS_SLOT(o, kGetClassId, uint64_t)(o)

static void* create(void* system, const char* classId)
{
    void* out = NULL;
    if (KRS_SLOT(system, kSysCreateObject, int32_t, uint32_t, uint32_t, void**)(system, KRS_ID(classId),
                                                                                &out) < 0)
        return NULL;
    return out;
}

static void* query(void* object, const char* iid)
{
    void* out = NULL;
    if (KRS_SLOT(object, kQueryInterface, int32_t, uint32_t, uint32_t, void**)(object, KRS_ID(iid), &out) < 0)
        return NULL;
    return out;
}

static int64_t lengthIn(void* packet, int slot, uint32_t unit)
{
    KrsLength record = {unit, -1};
    KRS_SLOT(packet, slot, int32_t, KrsLength*)(packet, &record);
    return record.value;
}

/* ---- a packet's arithmetic ---------------------------------------------- */

static void packetArithmetic(void* system)
{
    void* packet = create(system, "TNPACA  ");
    CHECK(packet != NULL);
    if (!packet)
        return;
    CHECK(CLASS_ID(packet) == krs_id64("TNPACA  "));
    KrsWaveFormat format = {1, 2, 44100, 176400, 4, 16, 0};
    KrsMediaType type = {1, 1, 1, 0, sizeof format, &format};
    const KrsLength capacity = {1, 100}; /* 100 ms: 4410 frames */
    CHECK(KRS_SLOT(packet, kPacketAllocate, int32_t, const KrsMediaType*, const KrsLength*)(packet, &type,
                                                                                          &capacity) == 0);
    CHECK(lengthIn(packet, kPacketGetCapacity, 4) == 4410 * 4);
    CHECK(lengthIn(packet, kPacketGetCapacity, 3) == 4410);
    const KrsLength length = {3, 1000};
    CHECK(KRS_SLOT(packet, kPacketSetLength, int32_t, const KrsLength*)(packet, &length) == 0);
    CHECK(lengthIn(packet, kPacketGetLength, 4) == 4000);
    CHECK(lengthIn(packet, kPacketGetFreeLength, 3) == 3410);
    const KrsLength stamp = {3, 22050};
    KRS_SLOT(packet, kPacketSetTimeStamp, int32_t, const KrsLength*)(packet, &stamp);
    KrsLength asTime = {1, 0};
    CHECK(KRS_SLOT(packet, kPacketGetTimeStamp, int32_t, KrsLength*)(packet, &asTime) == 0);
    CHECK(asTime.value == 500);
    CHECK(KRS_SLOT(packet, kPacketSetFlags, uint32_t, uint32_t)(packet, 0x80000001u) == 0x80000001u);
    CHECK(KRS_SLOT(packet, kPacketGetFlags, uint32_t)(packet) == 0x80000001u);
    const KrsMediaType* held = KRS_SLOT(packet, kPacketGetMediaType, const KrsMediaType*)(packet);
    CHECK(held && held->format && held->format->nSamplesPerSec == 44100 && held != &type);

    uint8_t* bytes = KRS_SLOT(packet, kPacketGetBuffer, uint8_t*)(packet);
    CHECK(bytes != NULL);
    for (int i = 0; bytes && i < 4000; ++i)
        bytes[i] = (uint8_t)(i * 7);
    void* copy = NULL;
    CHECK(KRS_SLOT(packet, kPacketClone, int32_t, void**)(packet, &copy) == 0 && copy);
    if (copy) {
        const uint8_t* copied = KRS_SLOT(copy, kPacketGetBuffer, uint8_t*)(copy);
        CHECK(lengthIn(copy, kPacketGetLength, 4) == 4000 && memcmp(copied, bytes, 4000) == 0);
        CHECK(RELEASE(copy) == 0);
    }

    /* Both interfaces are the one object with one count. */
    void* second = query(packet, "TNPACK2 ");
    CHECK(second == packet);
    CHECK(ADDREF(packet) == 3);
    CHECK(RELEASE(packet) == 2);
    CHECK(RELEASE(second) == 1);
    CHECK(RELEASE(packet) == 0);
}

/* ---- an attribute object of our own, to watch the library hold it ------- */

typedef struct {
    void** vtable;
    LONG refs;
} Probe;

static uint32_t KRS_THISCALL probeAddRef(Probe* p) { return (uint32_t)InterlockedIncrement(&p->refs); }
static uint32_t KRS_THISCALL probeRelease(Probe* p) { return (uint32_t)InterlockedDecrement(&p->refs); }
static int32_t KRS_THISCALL probeQuery(Probe* p, uint32_t first, uint32_t second, void** out)
{
    if (!krs_same_id(first, second, "TNATTR  ") && !krs_same_id(first, second, "TXPROBE "))
        return KRS_NO_INTERFACE;
    probeAddRef(p);
    *out = p;
    return KRS_OK;
}
static uint64_t KRS_THISCALL probeClassId(Probe* p) { (void)p; return krs_id64("TXPROBE "); }
static void* KRS_THISCALL probeDestroy(Probe* p, unsigned flags) { (void)flags; return p; }
static int32_t KRS_THISCALL probeSet(Probe* p, const wchar_t* n, uint32_t t, const void* d, uint32_t b)
{
    (void)p, (void)n, (void)t, (void)d, (void)b;
    return KRS_FAIL;
}
static int32_t KRS_THISCALL probeGet(Probe* p, const wchar_t* name, uint32_t type, void* data, uint32_t* size)
{
    (void)p;
    if (type == 1 && wcscmp(name, L"Year") == 0) {
        *(int32_t*)data = 1987;
        return KRS_OK;
    }
    if (type == 1 && wcscmp(name, L"GenreCode") == 0) {
        *(int32_t*)data = 17;
        return KRS_OK;
    }
    if (type == 0 && wcscmp(name, L"TitleName") == 0) {
        static const wchar_t title[] = L"Probe title";
        if (*size == 0) {
            *size = sizeof title;
            return KRS_OK;
        }
        memcpy(data, title, *size < sizeof title ? *size : sizeof title);
        return KRS_OK;
    }
    return KRS_FAIL;
}
static void* const g_probeSlots[7] = {probeAddRef, probeRelease, probeQuery, probeClassId,
                                       probeDestroy, probeSet, probeGet};

/* A source information object holds what it is attached to; its
 * destructor, reached by either way of ending it, lets go. */
static void sourceInfoEnds(void* system)
{
    Probe probe = {(void**)g_probeSlots, 1};
    void* info = create(system, "TNSINF  ");
    CHECK(info != NULL);
    if (!info)
        return;
    KRS_SLOT(info, kInfoAttach, void, void*)(info, &probe);
    CHECK(probe.refs == 3); /* the reader and its attribute interface */
    CHECK(KRS_SLOT(info, kInfoGetYear, int32_t)(info) == 1987);
    CHECK(KRS_SLOT(info, kInfoGetGenreCode, int32_t)(info) == 17);
    wchar_t title[32] = {0};
    CHECK(KRS_SLOT(info, kInfoGetTitleBuffer, int32_t, wchar_t*, int32_t)(info, title, 32) == 11);
    CHECK(wcscmp(title, L"Probe title") == 0);
    /* The destructor slot with bit 0: the object ends and frees itself. */
    void* self = KRS_SLOT(info, kDestructor, void*, unsigned)(info, 1);
    CHECK(self == info);
    CHECK(probe.refs == 1);

    info = create(system, "TNSINF  ");
    CHECK(info != NULL);
    if (!info)
        return;
    KRS_SLOT(info, kInfoAttach, void, void*)(info, &probe);
    CHECK(probe.refs == 3);
    CHECK(RELEASE(info) == 0);
    CHECK(probe.refs == 1);
}

/* ---- a converter between a C source and a C sink ------------------------ */

enum { kFrames = 64 };
static uint8_t g_received[kFrames * 6];
static int64_t g_receivedFrames;
static uint16_t g_receivedBits;
static int g_streamsEnded;

static int32_t sinkDeliver(CStream* self, void* pin, void* packet)
{
    (void)self, (void)pin;
    const KrsMediaType* type = KRS_SLOT(packet, kPacketGetMediaType, const KrsMediaType*)(packet);
    g_receivedBits = type && type->format ? type->format->wBitsPerSample : 0;
    const int64_t frames = lengthIn(packet, kPacketGetLength, 3);
    const int64_t bytes = lengthIn(packet, kPacketGetLength, 4);
    if (bytes > 0 && (size_t)bytes <= sizeof g_received - (size_t)g_receivedFrames * 6) {
        memcpy(g_received + g_receivedFrames * 6, KRS_SLOT(packet, kPacketGetBuffer, void*)(packet),
               (size_t)bytes);
        g_receivedFrames += frames;
    }
    return KRS_OK;
}
static void streamEnded(CStream* self) { (void)self; ++g_streamsEnded; }

static const CStreamRole g_sourceRole = {"TXCSRC  ", NULL, 1, NULL, NULL, NULL, streamEnded};
static const CStreamRole g_sinkRole = {"TXCSINK ", NULL, 0, sinkDeliver, NULL, NULL, streamEnded};

static void* pinOf(void* stream, int output)
{
    return KRS_SLOT(stream, output ? kStreamGetOutputPin : kStreamGetInputPin, void*, int32_t)(stream, 0);
}

static int32_t relayState(void* pin, void* owner, uint32_t state)
{
    return KRS_SLOT(pin, kPinSetState, int32_t, void*, uint32_t)(pin, owner, state);
}

static void converterChain(void* system)
{
    const KrsWaveFormat in = {1, 2, 8000, 32000, 4, 16, 0};
    KrsWaveFormat out = {1, 2, 8000, 48000, 6, 24, 0};
    CStream* source = cstream_new(system, &g_sourceRole, &in, 0, 1);
    CStream* sink = cstream_new(system, &g_sinkRole, NULL, 1, 0);
    void* converter = create(system, "TNPCMC  ");
    CHECK(source && sink && converter);
    if (!source || !sink || !converter)
        return;
    CHECK(CLASS_ID(converter) == krs_id64("TNPCMC  "));
    void* attributes = query(converter, "TNATTR  ");
    CHECK(attributes != NULL);
    CHECK(KRS_SLOT(attributes, kSetAttribute, int32_t, const wchar_t*, uint32_t, const void*, uint32_t)(
              attributes, L"SetDstFormat", 3, &out, sizeof out) == 0);
    RELEASE(attributes);

    void* sourceOut = pinOf(source, 1);
    void* converterIn = pinOf(converter, 0);
    void* converterOut = pinOf(converter, 1);
    void* sinkIn = pinOf(sink, 0);
    CHECK(sourceOut && converterIn && converterOut && sinkIn);
    /* As the manager connects a chain: the far end first. */
    CHECK(KRS_SLOT(converterOut, kPinConnect, int32_t, void*)(converterOut, sinkIn) == 0);
    CHECK(KRS_SLOT(sourceOut, kPinConnect, int32_t, void*)(sourceOut, converterIn) == 0);
    void* peer = KRS_SLOT(sourceOut, kPinGetPeer, void*)(sourceOut);
    CHECK(peer == converterIn);
    if (peer)
        RELEASE(peer);
    CHECK(relayState(sourceOut, source, 1) == 0);

    void* packet = create(system, "TNPACA  ");
    const KrsLength frames = {3, kFrames};
    CHECK(packet && KRS_SLOT(packet, kPacketAllocate, int32_t, const KrsMediaType*, const KrsLength*)(
                        packet, &source->type, &frames) == 0);
    int16_t* samples = packet ? KRS_SLOT(packet, kPacketGetBuffer, int16_t*)(packet) : NULL;
    for (int i = 0; samples && i < kFrames; ++i) {
        samples[2 * i] = (int16_t)(i * 500 - 16000);
        samples[2 * i + 1] = (int16_t)(-i * 3);
    }
    KRS_SLOT(packet, kPacketSetLength, int32_t, const KrsLength*)(packet, &frames);
    CHECK(KRS_SLOT(sourceOut, kPinDeliver, int32_t, void*, void*)(sourceOut, source, packet) == 0);

    /* 16 bits to 24 is exact: each sample times 256, little-endian. */
    CHECK(g_receivedBits == 24);
    CHECK(g_receivedFrames == kFrames);
    int exact = g_receivedFrames == kFrames;
    for (int i = 0; exact && i < kFrames * 2; ++i) {
        const uint8_t* b = g_received + 3 * i;
        const int32_t value = (int32_t)((uint32_t)b[0] << 8 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 24) >> 8;
        exact = value == samples[i] * 256;
    }
    CHECK(exact);

    CHECK(relayState(sourceOut, source, 0) == 0);
    KRS_SLOT(sourceOut, kPinDisconnect, void)(sourceOut);
    KRS_SLOT(converterIn, kPinDisconnect, void)(converterIn);
    KRS_SLOT(converterOut, kPinDisconnect, void)(converterOut);
    KRS_SLOT(sinkIn, kPinDisconnect, void)(sinkIn);
    RELEASE(sourceOut);
    RELEASE(converterIn);
    RELEASE(converterOut);
    RELEASE(sinkIn);
    CHECK(RELEASE(packet) == 0);
    CHECK(RELEASE(converter) == 0);
    CHECK(RELEASE(source) == 0);
    CHECK(RELEASE(sink) == 0);
    CHECK(g_streamsEnded == 2);
}

/* ---- floating point through thiscall ------------------------------------ */

static void equalizerGain(void* system)
{
    void* equalizer = create(system, "TNGEQ   ");
    void* control = equalizer ? query(equalizer, "T GECTL ") : NULL;
    CHECK(control != NULL);
    if (!control)
        return;
    CHECK(KRS_SLOT(control, kGeqSetMasterGain, int32_t, double)(control, -6.5) == 0);
    CHECK(KRS_SLOT(control, kGeqGetMasterGain, float)(control) == -6.5f);
    RELEASE(control);
    CHECK(RELEASE(equalizer) == 0);
}

/* ---- the registry profile ------------------------------------------------ */

static void registryProfile(KrsCreateRegProfileW createProfile)
{
    wchar_t key[64];
    swprintf(key, 64, L"Software\\KrsCHost%lu", (unsigned long)GetCurrentProcessId());
    void* profile = NULL;
    CHECK(createProfile(key, &profile) == 0 && profile);
    if (!profile)
        return;
    CHECK(CLASS_ID(profile) == krs_id64("        "));
    CHECK(KRS_SLOT(profile, kProfileSetSection, int32_t, const wchar_t*, uint32_t)(profile, L"Check", 0) == 0);
    CHECK(KRS_SLOT(profile, kProfileWriteString, int32_t, const wchar_t*, const wchar_t*)(profile, L"Name",
                                                                                        L"value") == 1);
    wchar_t text[32] = {0};
    CHECK(KRS_SLOT(profile, kProfileGetString, uint32_t, const wchar_t*, const wchar_t*, wchar_t*, uint32_t)(
              profile, L"Name", L"", text, 32) == 5);
    CHECK(wcscmp(text, L"value") == 0);
    CHECK(KRS_SLOT(profile, kProfileWriteInt, int32_t, const wchar_t*, uint32_t)(profile, L"Number", 42) == 1);
    CHECK(KRS_SLOT(profile, kProfileGetInt, uint32_t, const wchar_t*, uint32_t)(profile, L"Number", 7) == 42);
    CHECK(KRS_SLOT(profile, kProfileGetInt, uint32_t, const wchar_t*, uint32_t)(profile, L"Missing", 7) == 7);
    const uint8_t blob[3] = {1, 2, 3};
    CHECK(KRS_SLOT(profile, kProfileWriteBinary, int32_t, const wchar_t*, const void*, uint32_t)(
              profile, L"Blob", blob, 3) == 1);
    uint8_t back[8] = {0};
    uint32_t size = sizeof back;
    CHECK(KRS_SLOT(profile, kProfileGetBinary, uint32_t, const wchar_t*, void*, uint32_t*)(profile, L"Blob",
                                                                                         back, &size) == 3);
    CHECK(size == 3 && memcmp(back, blob, 3) == 0);
    /* A null name and text delete the key: the section, then the base key. */
    CHECK(KRS_SLOT(profile, kProfileWriteString, int32_t, const wchar_t*, const wchar_t*)(profile, NULL, NULL) == 1);
    KRS_SLOT(profile, kProfileResetSection, void)(profile);
    KRS_SLOT(profile, kProfileSetSection, int32_t, const wchar_t*, uint32_t)(profile, L"", 0);
    CHECK(KRS_SLOT(profile, kProfileWriteString, int32_t, const wchar_t*, const wchar_t*)(profile, NULL, NULL) == 1);
    KRS_SLOT(profile, kProfileResetSection, void)(profile);
    CHECK(RELEASE(profile) == 0);
}

/* ---- the genre manager --------------------------------------------------- */

static void genres(void* manager)
{
    CHECK(manager != NULL);
    if (!manager)
        return;
    wchar_t name[32] = {0};
    CHECK(KRS_SLOT(manager, kGenreGetName, wchar_t*, int32_t, wchar_t*, uint32_t)(manager, 17, name, 32) == name);
    CHECK(wcscmp(name, L"Rock") == 0);
    CHECK(KRS_SLOT(manager, kGenreFindCode, int32_t, const wchar_t*)(manager, L"Rock") == 17);
    CHECK(KRS_SLOT(manager, kGenreGetLimit, int32_t)(manager) == 256);
}

/* ---- a reader plug-in in C ----------------------------------------------- */

static void cReader(void* system, const char* modulePath)
{
    wchar_t path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, modulePath, -1, path, MAX_PATH);
    HMODULE module = LoadLibraryW(path);
    CHECK(module != NULL);
    if (!module)
        return;
    KrsInitializeModuleW start = (KrsInitializeModuleW)(void*)GetProcAddress(module, "KRSInitializeModuleW");
    int32_t (*live)(void) = (int32_t (*)(void))(void*)GetProcAddress(module, "c_reader_live_objects");
    CHECK(start && live);
    if (!start || !live)
        return;
    /* Started by the host: the library takes the load over and releases
     * the module once when it shuts down. */
    CHECK(start(system, module) >= 0);
    CHECK(KRS_SLOT(system, kSysFindClass, const void*, uint32_t, uint32_t)(system, KRS_ID("TXCREAD ")) != NULL);

    wchar_t file[MAX_PATH];
    GetTempPathW(MAX_PATH, file);
    wchar_t name[64];
    swprintf(name, 64, L"krs-c-host-%lu.ctest", (unsigned long)GetCurrentProcessId());
    wcscat(file, name);
    HANDLE handle = CreateFileW(file, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(handle != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, "A title from C", 14, &written, NULL);
    CloseHandle(handle);

    void* functions = create(system, "T FUNC  ");
    CHECK(functions && KRS_SLOT(functions, kFunctionsGetVersion, int32_t)(functions) == 102);
    void* reader = NULL;
    CHECK(functions && KRS_SLOT(functions, kFunctionsCreateReader, int32_t, const wchar_t*, uint32_t, uint32_t,
                                void**)(functions, file, KRS_ID("        "), &reader) == 0);
    CHECK(reader && CLASS_ID(reader) == krs_id64("TXCREAD "));
    CHECK(live() == 1);
    if (reader)
        CHECK(RELEASE(reader) == 0);
    CHECK(live() == 0);

    /* The manager's source information reads the title through the
     * reader's CTarnAttribute. */
    void* manager = create(system, "TNMANG  ");
    void* info = NULL;
    CHECK(manager && KRS_SLOT(manager, kManagerGetSourceInfo, int32_t, const wchar_t*, void**)(manager, file,
                                                                                             &info) == 0);
    CHECK(live() == 1);
    wchar_t title[32] = {0};
    CHECK(info && KRS_SLOT(info, kInfoGetTitleBuffer, int32_t, wchar_t*, int32_t)(info, title, 32) == 14);
    CHECK(wcscmp(title, L"A title from C") == 0);
    if (info)
        CHECK(RELEASE(info) == 0);
    CHECK(live() == 0);
    if (manager)
        CHECK(RELEASE(manager) == 0);
    DeleteFileW(file);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: c_host C_READER.DLL\n");
        return 2;
    }
    HMODULE library = LoadLibraryW(L"KRSSTRMU.DLL");
    CHECK(library != NULL);
    if (!library)
        return 1;
#define ENTRY(type, name) type name = (type)(void*)GetProcAddress(library, #name)
    ENTRY(KrsInitializeW, KRSInitializeW);
    ENTRY(KrsUninitializeW, KRSUninitializeW);
    ENTRY(KrsGetInstanceW, KRSGetInstanceW);
    ENTRY(KrsGetGenreManagerW, KRSGetGenreManagerW);
    ENTRY(KrsCreateRegProfileW, KRSCreateRegProfileW);
#undef ENTRY
    CHECK(KRSInitializeW && KRSUninitializeW && KRSGetInstanceW && KRSGetGenreManagerW && KRSCreateRegProfileW);
    if (g_failed)
        return g_failed;

    /* No module cache: a test leaves no file behind. */
    CHECK(KRSInitializeW(0, NULL, 0, 2, NULL) == 0);
    void* system = KRSGetInstanceW();
    CHECK(system != NULL);
    if (system) {
        CHECK(KRS_SLOT(system, kSysGetVersion, int32_t)(system) == 230);
        CHECK(KRS_SLOT(system, kSysGetClassCount, int32_t)(system) >= 24);
        packetArithmetic(system);
        sourceInfoEnds(system);
        converterChain(system);
        equalizerGain(system);
        registryProfile(KRSCreateRegProfileW);
        genres(KRSGetGenreManagerW());
        cReader(system, argv[1]);
    }
    CHECK(KRSUninitializeW() == 0);
    CHECK(KRSGetInstanceW() == NULL);
    FreeLibrary(library);

    if (g_failed == 0)
        printf("c host: %d checks passed\n", g_checks);
    else
        printf("c host: %d of %d checks failed\n", g_failed, g_checks);
    return g_failed;
}
