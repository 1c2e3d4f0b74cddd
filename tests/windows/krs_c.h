/* What a C program needs to use KRSSTRMU.DLL or to be one of its plug-ins,
 * written from the slot tables alone, the way a host or plug-in that is not
 * built with the SDK's C++ headers sees the library: records laid out byte
 * for byte, identifiers as two words, and every operation an entry of a
 * vtable, called by its slot number with this in ECX (thiscall). */
#ifndef KRS_C_H
#define KRS_C_H

#include <stddef.h>
#include <stdint.h>

#define KRS_THISCALL __attribute__((thiscall))

/* The vtable entry `slot` of `object`, as a thiscall function of the given
 * result and arguments after `this`. */
#define KRS_SLOT(object, slot, result, ...) \
    ((result(KRS_THISCALL*)(void*, ##__VA_ARGS__))((*(void***)(object))[slot]))

/* An identifier's two words: characters 1 to 4 and 5 to 8, the first of
 * each in the lowest byte. */
static inline uint32_t krs_word(const char* four)
{
    return (uint32_t)(unsigned char)four[0] | (uint32_t)(unsigned char)four[1] << 8 |
           (uint32_t)(unsigned char)four[2] << 16 | (uint32_t)(unsigned char)four[3] << 24;
}
#define KRS_ID(eight) krs_word(eight), krs_word((eight) + 4)
static inline uint64_t krs_id64(const char* eight)
{
    return (uint64_t)krs_word(eight) | (uint64_t)krs_word(eight + 4) << 32;
}
static inline int krs_same_id(uint32_t first, uint32_t second, const char* eight)
{
    return first == krs_word(eight) && second == krs_word(eight + 4);
}

#define KRS_OK 0
#define KRS_NO_INTERFACE ((int32_t)0x80004002)
#define KRS_FAIL ((int32_t)0x80004005)

#pragma pack(push, 1)
typedef struct {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} KrsWaveFormat;
#pragma pack(pop)

typedef struct {
    uint32_t majorType, subtype, fixedSize, attributes, formatSize;
    KrsWaveFormat* format;
} KrsMediaType;

#pragma pack(push, 4)
typedef struct {
    uint32_t unit; /* 1 ms, 3 frames, 4 bytes, 5 hundred nanoseconds */
    int64_t value;
} KrsLength;
#pragma pack(pop)

typedef struct {
    uint32_t size, merit;
    uint32_t classId[2], category[2];
    KrsMediaType* mediaTypes;
    uint32_t mediaTypeCount;
    void* module;
    int32_t (*factory)(uint32_t first, uint32_t second, void** out);
    int32_t (*terminate)(void);
    uint32_t (*classFunction1)(uint32_t);
    uint32_t (*classFunction2)(uint32_t);
    const wchar_t *displayName, *secondText, *extensions, *fourthText;
    uint32_t recordValue;
    uint8_t reserved[64];
} KrsClassInfo;

_Static_assert(sizeof(KrsWaveFormat) == 18, "WAVEFORMATEX");
_Static_assert(sizeof(KrsMediaType) == 24, "media type");
_Static_assert(sizeof(KrsLength) == 12 && offsetof(KrsLength, value) == 4, "length record");
_Static_assert(sizeof(KrsClassInfo) == 136, "class registration record");

/* Slots, by interface. Every counted object begins with these five. */
enum { kAddRef = 0, kRelease = 1, kQueryInterface = 2, kGetClassId = 3, kDestructor = 4 };
enum { kSetAttribute = 5, kGetAttribute = 6 };
enum {
    kSysRegisterClass = 0, kSysCreateObject = 2, kSysGetClassCount = 3, kSysFindClass = 4,
    kSysGetVersion = 6, kSysDestructor = 12
};
enum {
    kPacketGetMediaType = 5, kPacketAllocate = 6, kPacketClone = 7, kPacketGetCapacity = 8,
    kPacketGetLength = 9, kPacketSetLength = 10, kPacketGetFreeLength = 11,
    kPacketSetTimeStamp = 12, kPacketGetTimeStamp = 13, kPacketGetBuffer = 14,
    kPacketSetFlags = 15, kPacketGetFlags = 16, kPacketResize = 20
};
/* CTarnStream: 5 to 28; CTarnBaseStream and CTarnBaseStream2 go on. */
enum {
    kStreamSetManager = 5, kStreamGetInputPinCount, kStreamGetInputPin, kStreamGetOutputPinCount,
    kStreamGetOutputPin, kStreamGetMediaType, kStreamGetStreamInfo, kStreamOnPinConnected,
    kStreamOnReconnect, kStreamProposeMediaTypes, kStreamGetOfferedMediaTypes,
    kStreamGetChosenMediaType, kStreamRelayValue, kStreamCompleteConnection,
    kStreamCancelConnection, kStreamGetDuration, kStreamGetPosition, kStreamSetPosition,
    kStreamSetState, kStreamGetState, kStreamRelayRequest, kStreamDeliver, kStreamSpare,
    kStreamOnPinDisconnected, /* 28 */
    kReaderOpenName = 29,
    kBaseStreamSetOwner = 30, kBaseStreamAddPin = 31, kBaseStreamSetOfferedMediaType = 35
};
enum { kPinConnect = 8, kPinDisconnect = 16, kPinSetState = 20, kPinDeliver = 22, kPinGetPeer = 23 };
enum {
    kProfileSetSection = 5, kProfileResetSection = 6, kProfileWriteString = 7, kProfileWriteInt = 8,
    kProfileWriteBinary = 9, kProfileGetString = 10, kProfileGetInt = 11, kProfileGetBinary = 12,
    kProfileSetBaseKey = 13
};
enum {
    kGenreLoadDefaults = 0, kGenreGetName = 3, kGenreSetName = 4, kGenreGetLimit = 5,
    kGenreFindCode = 6
};
enum { kFunctionsGetVersion = 5, kFunctionsCreateReader = 6 };
enum { kManagerGetSourceInfo = 34 };
enum { kInfoGetTitleBuffer = 14, kInfoGetYear = 19, kInfoGetGenreCode = 23, kInfoAttach = 47 };
enum { kGeqSetMasterGain = 9, kGeqGetMasterGain = 10 };

/* The entry points, cdecl, by their undecorated names. */
typedef int32_t (*KrsInitializeW)(uint32_t, void* profile, uint32_t, uint32_t flags, const void*);
typedef int32_t (*KrsUninitializeW)(void);
typedef void* (*KrsGetInstanceW)(void);
typedef void* (*KrsGetGenreManagerW)(void);
typedef int32_t (*KrsCreateRegProfileW)(const wchar_t* keyPath, void** out);
typedef int32_t (*KrsInitializeModuleW)(void* system, void* module);

#endif
