/* A stream object written in C with a vtable laid out by the slot tables:
 * slots 0 to 4 of the base interface, the stream operations 5 to 28 and a
 * reader's OpenName in 29. Like the library's own plug-ins it embeds the
 * library's base stream ("TNBSTM2 ") and hands it every stream operation
 * it does not make its own; what a stream makes its own (its media type,
 * Deliver, OpenName, the identifiers it answers) is its role's. A second
 * interface, CTarnAttribute, is answered when the role has attributes. */
#ifndef KRS_C_STREAM_H
#define KRS_C_STREAM_H

#include "krs_c.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

typedef struct CStream CStream;

typedef struct {
    const char* classId;
    const char* const* answers; /* identifiers answered with the stream, null-terminated */
    int offersType;             /* answers GetMediaType itself */
    int32_t (*deliver)(CStream* self, void* pin, void* packet);
    int32_t (*openName)(CStream* self, const wchar_t* name);
    int32_t (*getAttribute)(CStream* self, const wchar_t* name, uint32_t type, void* data,
                            uint32_t* byteSize);
    void (*destroyed)(CStream* self);
} CStreamRole;

struct CStream {
    void** vtable;     /* the stream, first */
    void** attributes; /* CTarnAttribute of the same object */
    volatile LONG refs;
    void* base;
    const CStreamRole* role;
    KrsWaveFormat format;
    KrsMediaType type;
    void* user;
};

#define CSTREAM_OF_ATTRIBUTES(a) ((CStream*)((char*)(a) - offsetof(CStream, attributes)))

static void* cstream_destroy(CStream* s, unsigned flags)
{
    if (s->base)
        KRS_SLOT(s->base, kRelease, uint32_t)(s->base);
    s->base = NULL;
    if (s->role->destroyed)
        s->role->destroyed(s);
    if (flags & 1)
        free(s);
    return s;
}

static uint32_t KRS_THISCALL cs_AddRef(CStream* s) { return (uint32_t)InterlockedIncrement(&s->refs); }
static uint32_t KRS_THISCALL cs_Release(CStream* s)
{
    const LONG left = InterlockedDecrement(&s->refs);
    if (left == 0)
        cstream_destroy(s, 1);
    return (uint32_t)left;
}
static int32_t KRS_THISCALL cs_QueryInterface(CStream* s, uint32_t first, uint32_t second, void** out)
{
    void* found = NULL;
    if (krs_same_id(first, second, s->role->classId) || krs_same_id(first, second, "TNSTRM  "))
        found = s;
    for (const char* const* id = s->role->answers; !found && id && *id; ++id)
        if (krs_same_id(first, second, *id))
            found = s;
    if (!found && s->role->getAttribute && krs_same_id(first, second, "TNATTR  "))
        found = &s->attributes;
    if (!found)
        return KRS_NO_INTERFACE;
    cs_AddRef(s);
    *out = found;
    return KRS_OK;
}
static uint64_t KRS_THISCALL cs_GetClassId(CStream* s) { return krs_id64(s->role->classId); }
static void* KRS_THISCALL cs_Destroy(CStream* s, unsigned flags) { return cstream_destroy(s, flags); }

#define CS_FORWARD(name, slot, result, params, types, args) \
    static result KRS_THISCALL name params { return KRS_SLOT(s->base, slot, result types)(s->base args); }
#define CS_FORWARD_VOID(name, slot, params, types, args) \
    static void KRS_THISCALL name params { KRS_SLOT(s->base, slot, void types)(s->base args); }

/* KRS_SLOT takes the argument types after the result; these wrappers keep
 * the table below one line per slot. */
#define T0
#define T1(a) , a
#define T2(a, b) , a, b
#define T3(a, b, c) , a, b, c
#define T5(a, b, c, d, e) , a, b, c, d, e

CS_FORWARD_VOID(cs_SetManager, kStreamSetManager, (CStream* s, void* m), T1(void*), T1(m))
CS_FORWARD(cs_GetInputPinCount, kStreamGetInputPinCount, int32_t, (CStream* s), T0, T0)
CS_FORWARD(cs_GetInputPin, kStreamGetInputPin, void*, (CStream* s, int32_t i), T1(int32_t), T1(i))
CS_FORWARD(cs_GetOutputPinCount, kStreamGetOutputPinCount, int32_t, (CStream* s), T0, T0)
CS_FORWARD(cs_GetOutputPin, kStreamGetOutputPin, void*, (CStream* s, int32_t i), T1(int32_t), T1(i))
CS_FORWARD(cs_GetStreamInfo, kStreamGetStreamInfo, const void*, (CStream* s, void* p), T1(void*), T1(p))
CS_FORWARD(cs_OnPinConnected, kStreamOnPinConnected, int32_t, (CStream* s, void* p), T1(void*), T1(p))
CS_FORWARD(cs_OnReconnect, kStreamOnReconnect, int32_t, (CStream* s, void* p), T1(void*), T1(p))
CS_FORWARD(cs_ProposeMediaTypes, kStreamProposeMediaTypes, int32_t,
           (CStream* s, void* p, const KrsMediaType* t, int32_t n),
           T3(void*, const KrsMediaType*, int32_t), T3(p, t, n))
CS_FORWARD(cs_GetOfferedMediaTypes, kStreamGetOfferedMediaTypes, int32_t,
           (CStream* s, void* p, const KrsMediaType** t, int32_t* n),
           T3(void*, const KrsMediaType**, int32_t*), T3(p, t, n))
CS_FORWARD(cs_GetChosenMediaType, kStreamGetChosenMediaType, int32_t,
           (CStream* s, void* p, int32_t* i), T2(void*, int32_t*), T2(p, i))
CS_FORWARD(cs_RelayValue, kStreamRelayValue, int32_t, (CStream* s, void* p, uint32_t v),
           T2(void*, uint32_t), T2(p, v))
CS_FORWARD(cs_CompleteConnection, kStreamCompleteConnection, int32_t, (CStream* s, void* p), T1(void*), T1(p))
CS_FORWARD(cs_CancelConnection, kStreamCancelConnection, int32_t, (CStream* s, void* p), T1(void*), T1(p))
CS_FORWARD(cs_GetDuration, kStreamGetDuration, int32_t, (CStream* s, void* p, KrsLength* r),
           T2(void*, KrsLength*), T2(p, r))
CS_FORWARD(cs_GetPosition, kStreamGetPosition, int32_t, (CStream* s, void* p, KrsLength* r),
           T2(void*, KrsLength*), T2(p, r))
CS_FORWARD(cs_SetPosition, kStreamSetPosition, int32_t, (CStream* s, void* p, KrsLength* r),
           T2(void*, KrsLength*), T2(p, r))
CS_FORWARD(cs_SetState, kStreamSetState, int32_t, (CStream* s, void* p, uint32_t v),
           T2(void*, uint32_t), T2(p, v))
CS_FORWARD(cs_GetState, kStreamGetState, uint32_t, (CStream* s, void* p), T1(void*), T1(p))
CS_FORWARD(cs_RelayRequest, kStreamRelayRequest, int32_t,
           (CStream* s, void* p, uint32_t a, uint32_t b, uint32_t c, uint32_t d),
           T5(void*, uint32_t, uint32_t, uint32_t, uint32_t), T5(p, a, b, c, d))

static const void* KRS_THISCALL cs_GetMediaType(CStream* s, void* p)
{
    if (s->role->offersType)
        return &s->type;
    return KRS_SLOT(s->base, kStreamGetMediaType, const void*, void*)(s->base, p);
}
static int32_t KRS_THISCALL cs_Deliver(CStream* s, void* p, void* packet)
{
    if (s->role->deliver)
        return s->role->deliver(s, p, packet);
    return KRS_SLOT(s->base, kStreamDeliver, int32_t, void*, void*)(s->base, p, packet);
}
static void KRS_THISCALL cs_Spare(CStream* s, uintptr_t a) { (void)s; (void)a; }
/* Reached while the base stream itself goes away: it is not touched. */
static void KRS_THISCALL cs_OnPinDisconnected(CStream* s, void* p) { (void)s; (void)p; }
static int32_t KRS_THISCALL cs_OpenName(CStream* s, const wchar_t* name)
{
    return s->role->openName ? s->role->openName(s, name) : KRS_FAIL;
}

static void* const g_streamSlots[30] = {
    cs_AddRef, cs_Release, cs_QueryInterface, cs_GetClassId, cs_Destroy,
    cs_SetManager, cs_GetInputPinCount, cs_GetInputPin, cs_GetOutputPinCount, cs_GetOutputPin,
    cs_GetMediaType, cs_GetStreamInfo, cs_OnPinConnected, cs_OnReconnect, cs_ProposeMediaTypes,
    cs_GetOfferedMediaTypes, cs_GetChosenMediaType, cs_RelayValue, cs_CompleteConnection,
    cs_CancelConnection, cs_GetDuration, cs_GetPosition, cs_SetPosition, cs_SetState, cs_GetState,
    cs_RelayRequest, cs_Deliver, cs_Spare, cs_OnPinDisconnected, cs_OpenName,
};

/* The attribute interface: the first five slots act for the whole object. */
static uint32_t KRS_THISCALL ca_AddRef(void** a) { return cs_AddRef(CSTREAM_OF_ATTRIBUTES(a)); }
static uint32_t KRS_THISCALL ca_Release(void** a) { return cs_Release(CSTREAM_OF_ATTRIBUTES(a)); }
static int32_t KRS_THISCALL ca_QueryInterface(void** a, uint32_t f, uint32_t s, void** out)
{
    return cs_QueryInterface(CSTREAM_OF_ATTRIBUTES(a), f, s, out);
}
static uint64_t KRS_THISCALL ca_GetClassId(void** a) { return cs_GetClassId(CSTREAM_OF_ATTRIBUTES(a)); }
static void* KRS_THISCALL ca_Destroy(void** a, unsigned flags)
{
    return cs_Destroy(CSTREAM_OF_ATTRIBUTES(a), flags);
}
static int32_t KRS_THISCALL ca_SetAttribute(void** a, const wchar_t* n, uint32_t t, const void* d, uint32_t b)
{
    (void)a, (void)n, (void)t, (void)d, (void)b;
    return KRS_FAIL;
}
static int32_t KRS_THISCALL ca_GetAttribute(void** a, const wchar_t* n, uint32_t t, void* d, uint32_t* b)
{
    CStream* s = CSTREAM_OF_ATTRIBUTES(a);
    return s->role->getAttribute(s, n, t, d, b);
}
static void* const g_attributeSlots[7] = {
    ca_AddRef, ca_Release, ca_QueryInterface, ca_GetClassId, ca_Destroy, ca_SetAttribute, ca_GetAttribute,
};

/* A stream with one reference, its base stream made through the system
 * object and owned by it, with the pins given (1 input, 2 output); null
 * when the library gives no base stream. */
static CStream* cstream_new(void* system, const CStreamRole* role, const KrsWaveFormat* format,
                            int inputs, int outputs)
{
    CStream* s = (CStream*)calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->vtable = (void**)g_streamSlots;
    s->attributes = (void**)g_attributeSlots;
    s->refs = 1;
    s->role = role;
    if (format) {
        s->format = *format;
        s->type.majorType = s->type.subtype = s->type.fixedSize = 1;
        s->type.formatSize = sizeof s->format;
        s->type.format = &s->format;
    }
    if (KRS_SLOT(system, kSysCreateObject, int32_t, uint32_t, uint32_t, void**)(
            system, KRS_ID("TNBSTM2 "), &s->base) < 0 || !s->base) {
        free(s);
        return NULL;
    }
    /* The pins take their owner from the stream: the owner comes first. */
    KRS_SLOT(s->base, kBaseStreamSetOwner, void*, void*)(s->base, s);
    for (int i = 0; i < inputs; ++i)
        KRS_SLOT(s->base, kBaseStreamAddPin, int32_t, uint32_t)(s->base, 1);
    for (int i = 0; i < outputs; ++i)
        KRS_SLOT(s->base, kBaseStreamAddPin, int32_t, uint32_t)(s->base, 2);
    if (format && role->offersType)
        KRS_SLOT(s->base, kBaseStreamSetOfferedMediaType, const void*, const void*)(s->base, &s->type);
    return s;
}

#endif
