/* A plug-in module in plain C: one reader class, "TXCREAD ", for files
 * named *.ctest, whose text is the source's title. The library finds it by
 * the extension, creates it through the factory registered here, opens it
 * through slot 29 and asks it for its title through CTarnAttribute, all by
 * the slot numbers of the vtables below. */
#include "c_stream.h"

static void* g_system;
static volatile LONG g_live;

typedef struct {
    wchar_t title[64];
} ReaderData;

static int32_t readerOpen(CStream* self, const wchar_t* name)
{
    ReaderData* data = (ReaderData*)self->user;
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return KRS_FAIL;
    char bytes[63];
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes, sizeof bytes, &got, NULL);
    CloseHandle(file);
    if (!read)
        return KRS_FAIL;
    for (DWORD i = 0; i < got; ++i)
        data->title[i] = (unsigned char)bytes[i];
    data->title[got] = 0;
    return KRS_OK;
}

/* Text answers as every attribute does: a byte size of 0 asks for the size. */
static int32_t readerAttribute(CStream* self, const wchar_t* name, uint32_t type, void* data,
                               uint32_t* byteSize)
{
    const ReaderData* reader = (const ReaderData*)self->user;
    if (!name || !byteSize || wcscmp(name, L"TitleName") != 0 || type != 0)
        return KRS_FAIL;
    const uint32_t needed = (uint32_t)(wcslen(reader->title) + 1) * sizeof(wchar_t);
    if (*byteSize == 0) {
        *byteSize = needed;
        return KRS_OK;
    }
    memcpy(data, reader->title, *byteSize < needed ? *byteSize : needed);
    return KRS_OK;
}

static void readerGone(CStream* self)
{
    free(self->user);
    InterlockedDecrement(&g_live);
}

static const char* const g_readerAnswers[] = {"TNREAD  ", NULL};
static const CStreamRole g_readerRole = {
    "TXCREAD ", g_readerAnswers, 1, NULL, readerOpen, readerAttribute, readerGone,
};

static int32_t createReader(uint32_t first, uint32_t second, void** out)
{
    if (!krs_same_id(first, second, "TXCREAD ") || !out)
        return KRS_FAIL;
    static const KrsWaveFormat format = {1, 1, 8000, 16000, 2, 16, 0};
    ReaderData* data = (ReaderData*)calloc(1, sizeof *data);
    if (!data)
        return KRS_FAIL;
    CStream* reader = cstream_new(g_system, &g_readerRole, &format, 0, 1);
    if (!reader) {
        free(data);
        return KRS_FAIL;
    }
    reader->user = data;
    InterlockedIncrement(&g_live);
    *out = reader;
    return KRS_OK;
}

/* The readers alive now, for the host that checks the library released them. */
__declspec(dllexport) int32_t c_reader_live_objects(void) { return (int32_t)g_live; }

__declspec(dllexport) int32_t KRSInitializeModuleW(void* system, void* module)
{
    g_system = system;
    KrsClassInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    info.merit = 10;
    info.classId[0] = krs_word("TXCR");
    info.classId[1] = krs_word("EAD ");
    info.category[0] = krs_word("TNRE");
    info.category[1] = krs_word("AD  ");
    info.module = module;
    info.factory = createReader;
    info.displayName = L"C reader";
    info.extensions = L"ctest";
    return KRS_SLOT(system, kSysRegisterClass, int32_t, KrsClassInfo*)(system, &info);
}
