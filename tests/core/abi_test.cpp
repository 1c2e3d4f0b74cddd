#include <krs/krs.h>
#include <krs/plugins/audio_output.h>
#include <krs/plugins/buffer_output.h>
#include <krs/plugins/sound_file_writer.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace krs {
namespace {

// Where the compiler put a virtual function: a pointer to a virtual member
// function holds 1 + the function's byte offset in the vtable (the Itanium
// C++ ABI, which GCC and clang follow on both systems). -1 for a function
// that is not virtual.
template <class C, class F>
std::ptrdiff_t vtableIndex(F C::*member)
{
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof member == sizeof(Representation));
    Representation r{};
    std::memcpy(&r, &member, sizeof r);
    if ((r.pointer & 1) == 0)
        return -1;
    return static_cast<std::ptrdiff_t>((r.pointer - 1) / sizeof(void*));
}

struct Slot {
    const char* interface;
    const char* operation;
    std::ptrdiff_t index;  // as the compiler laid it out
    int slot;              // as the table numbers it
    int destructor;        // the table's destructor slot for this interface
};

#define KRS_SLOT(I, F, N, D) Slot{#I, #F, vtableIndex(&I::F), N, D}

// Every operation of every interface of the SDK, by the slot its table gives
// it. Interfaces that add no operation (CTarnEffecter, CTarnStdPin,
// CTarnStreamRenderer, CTarnStreamManager, CTarnRendererSettings,
// CTarnEnumObjects) have nothing of their own to place.
const Slot kSlots[] = {
    // CTarnBase (base.h)
    KRS_SLOT(CTarnBase, AddRef, 0, 4),
    KRS_SLOT(CTarnBase, Release, 1, 4),
    KRS_SLOT(CTarnBase, QueryInterface, 2, 4),
    KRS_SLOT(CTarnBase, GetClassId, 3, 4),
    // CTarnAttribute (base.h)
    KRS_SLOT(CTarnAttribute, SetAttribute, 5, 4),
    KRS_SLOT(CTarnAttribute, GetAttribute, 6, 4),
    // CBaseSync (base.h)
    KRS_SLOT(CBaseSync, Lock, 0, 2),
    KRS_SLOT(CBaseSync, Unlock, 1, 2),
    // CTarnGEQControl (effect.h)
    KRS_SLOT(CTarnGEQControl, SetGains, 5, 4),
    KRS_SLOT(CTarnGEQControl, GetGains, 6, 4),
    KRS_SLOT(CTarnGEQControl, SetEnable, 7, 4),
    KRS_SLOT(CTarnGEQControl, GetEnable, 8, 4),
    KRS_SLOT(CTarnGEQControl, SetMasterGain, 9, 4),
    KRS_SLOT(CTarnGEQControl, GetMasterGain, 10, 4),
    // CTarnEnum (enum.h)
    KRS_SLOT(CTarnEnum, GetCount, 5, 4),
    KRS_SLOT(CTarnEnum, Rewind, 6, 4),
    KRS_SLOT(CTarnEnum, Next, 7, 4),
    KRS_SLOT(CTarnEnum, SetFilter, 8, 4),
    // CTarnObjectParams (enum.h)
    KRS_SLOT(CTarnObjectParams, GetMerit, 0, 10),
    KRS_SLOT(CTarnObjectParams, GetObjectClass, 1, 10),
    KRS_SLOT(CTarnObjectParams, GetObjectCategory, 2, 10),
    KRS_SLOT(CTarnObjectParams, CallClassFunction1, 3, 10),
    KRS_SLOT(CTarnObjectParams, CallClassFunction2, 4, 10),
    KRS_SLOT(CTarnObjectParams, GetDisplayName, 5, 10),
    KRS_SLOT(CTarnObjectParams, GetSecondText, 6, 10),
    KRS_SLOT(CTarnObjectParams, GetExtensions, 7, 10),
    KRS_SLOT(CTarnObjectParams, GetFourthText, 8, 10),
    KRS_SLOT(CTarnObjectParams, GetRecordValue, 9, 10),
    // CTarnFile (file.h)
    KRS_SLOT(CTarnFile, Open, 5, 4),
    KRS_SLOT(CTarnFile, Close, 6, 4),
    KRS_SLOT(CTarnFile, Read, 7, 4),
    KRS_SLOT(CTarnFile, Write, 8, 4),
    KRS_SLOT(CTarnFile, Seek, 9, 4),
    KRS_SLOT(CTarnFile, GetPosition, 10, 4),
    KRS_SLOT(CTarnFile, GetSize, 11, 4),
    KRS_SLOT(CTarnFile, Truncate, 12, 4),
    KRS_SLOT(CTarnFile, Exists, 13, 4),
    KRS_SLOT(CTarnFile, IsOpen, 14, 4),
    KRS_SLOT(CTarnFile, IsWritable, 15, 4),
    KRS_SLOT(CTarnFile, GetFileName, 16, 4),
    KRS_SLOT(CTarnFile, SetFileName, 17, 4),
    // CTarnRiffFile (file.h)
    KRS_SLOT(CTarnRiffFile, CreateChunkById, 18, 4),
    KRS_SLOT(CTarnRiffFile, CreateChunk, 19, 4),
    KRS_SLOT(CTarnRiffFile, DescendById, 20, 4),
    KRS_SLOT(CTarnRiffFile, Descend, 21, 4),
    KRS_SLOT(CTarnRiffFile, Ascend, 22, 4),
    KRS_SLOT(CTarnRiffFile, GetCurrentChunk, 23, 4),
    KRS_SLOT(CTarnRiffFile, GetIoInfo, 24, 4),
    KRS_SLOT(CTarnRiffFile, SetIoInfo, 25, 4),
    KRS_SLOT(CTarnRiffFile, GetChunkDepth, 26, 4),
    // CTarnWaveFileReader (file.h)
    KRS_SLOT(CTarnWaveFileReader, ParseFile, 18, 4),
    KRS_SLOT(CTarnWaveFileReader, Reset, 19, 4),
    KRS_SLOT(CTarnWaveFileReader, GetFile, 20, 4),
    KRS_SLOT(CTarnWaveFileReader, SaveTags, 21, 4),
    KRS_SLOT(CTarnWaveFileReader, Reserved1, 22, 4),
    KRS_SLOT(CTarnWaveFileReader, Reserved2, 23, 4),
    KRS_SLOT(CTarnWaveFileReader, GetFormType, 24, 4),
    KRS_SLOT(CTarnWaveFileReader, GetFormat, 25, 4),
    KRS_SLOT(CTarnWaveFileReader, StripId3Tag, 26, 4),
    // CTarnFunctions (functions.h)
    KRS_SLOT(CTarnFunctions, GetVersion, 5, 4),
    KRS_SLOT(CTarnFunctions, CreateReader, 6, 4),
    KRS_SLOT(CTarnFunctions, CreateRenderer, 7, 4),
    KRS_SLOT(CTarnFunctions, CreateInfoEditor, 8, 4),
    KRS_SLOT(CTarnFunctions, GetGenreManager, 9, 4),
    KRS_SLOT(CTarnFunctions, CreateRegProfile, 10, 4),
    KRS_SLOT(CTarnFunctions, GetErrorText, 11, 4),
    KRS_SLOT(CTarnFunctions, GetLanguageId, 12, 4),
    KRS_SLOT(CTarnFunctions, GetLanguageModulePath, 13, 4),
    KRS_SLOT(CTarnFunctions, SetAppInfo, 14, 4),
    KRS_SLOT(CTarnFunctions, GetAppInfo, 15, 4),
    KRS_SLOT(CTarnFunctions, CreateReaderEx, 16, 4),
    KRS_SLOT(CTarnFunctions, CreateInfoEditorEx, 17, 4),
    KRS_SLOT(CTarnFunctions, Reserved18, 18, 4),
    KRS_SLOT(CTarnFunctions, Reserved19, 19, 4),
    KRS_SLOT(CTarnFunctions, Reserved20, 20, 4),
    KRS_SLOT(CTarnFunctions, Reserved21, 21, 4),
    KRS_SLOT(CTarnFunctions, Reserved22, 22, 4),
    KRS_SLOT(CTarnFunctions, Reserved23, 23, 4),
    KRS_SLOT(CTarnFunctions, Reserved24, 24, 4),
    // CTarnGenreManager (genre.h)
    KRS_SLOT(CTarnGenreManager, LoadDefaultGenres, 0, 8),
    KRS_SLOT(CTarnGenreManager, LoadGenreFile, 1, 8),
    KRS_SLOT(CTarnGenreManager, Reserved2, 2, 8),
    KRS_SLOT(CTarnGenreManager, GetGenreName, 3, 8),
    KRS_SLOT(CTarnGenreManager, SetGenreName, 4, 8),
    KRS_SLOT(CTarnGenreManager, GetGenreLimit, 5, 8),
    KRS_SLOT(CTarnGenreManager, FindGenreCode, 6, 8),
    KRS_SLOT(CTarnGenreManager, Reserved7, 7, 8),
    // CTarnID3TAG (id3.h)
    KRS_SLOT(CTarnID3TAG, ParseTag, 7, 4),
    KRS_SLOT(CTarnID3TAG, BuildTag, 8, 4),
    KRS_SLOT(CTarnID3TAG, IsModified, 9, 4),
    KRS_SLOT(CTarnID3TAG, CompareTag, 10, 4),
    KRS_SLOT(CTarnID3TAG, Clear, 11, 4),
    // CTarnID3TAGFileReader (id3reader.h)
    KRS_SLOT(CTarnID3TAGFileReader, ParseFile, 18, 4),
    KRS_SLOT(CTarnID3TAGFileReader, Reset, 19, 4),
    KRS_SLOT(CTarnID3TAGFileReader, GetFile, 20, 4),
    KRS_SLOT(CTarnID3TAGFileReader, SaveTags, 21, 4),
    KRS_SLOT(CTarnID3TAGFileReader, Reserved1, 22, 4),
    KRS_SLOT(CTarnID3TAGFileReader, Reserved2, 23, 4),
    KRS_SLOT(CTarnID3TAGFileReader, StripId3Tag, 24, 4),
    // CTarnListInfo (listinfo.h)
    KRS_SLOT(CTarnListInfo, FindChunk, 7, 4),
    KRS_SLOT(CTarnListInfo, GetChunkCount, 8, 4),
    KRS_SLOT(CTarnListInfo, AddChunk, 9, 4),
    KRS_SLOT(CTarnListInfo, SetChunk, 10, 4),
    KRS_SLOT(CTarnListInfo, GetChunk, 11, 4),
    KRS_SLOT(CTarnListInfo, RemoveChunk, 12, 4),
    KRS_SLOT(CTarnListInfo, SetEditable, 13, 4),
    KRS_SLOT(CTarnListInfo, IsEditable, 14, 4),
    KRS_SLOT(CTarnListInfo, IsModified, 15, 4),
    KRS_SLOT(CTarnListInfo, Clear, 16, 4),
    KRS_SLOT(CTarnListInfo, SetModified, 17, 4),
    // CTarnManager (manager.h)
    KRS_SLOT(CTarnManager, Reserved5, 5, 4),
    KRS_SLOT(CTarnManager, Open, 6, 4),
    KRS_SLOT(CTarnManager, OpenFile, 7, 4),
    KRS_SLOT(CTarnManager, Reserved8, 8, 4),
    KRS_SLOT(CTarnManager, Reserved9, 9, 4),
    KRS_SLOT(CTarnManager, Close, 10, 4),
    KRS_SLOT(CTarnManager, FindObject, 11, 4),
    KRS_SLOT(CTarnManager, AddObject, 12, 4),
    KRS_SLOT(CTarnManager, GetObjectCount, 13, 4),
    KRS_SLOT(CTarnManager, GetObject, 14, 4),
    KRS_SLOT(CTarnManager, GetPosition, 15, 4),
    KRS_SLOT(CTarnManager, SetPositionNow, 16, 4),
    KRS_SLOT(CTarnManager, GetDuration, 17, 4),
    KRS_SLOT(CTarnManager, Play, 18, 4),
    KRS_SLOT(CTarnManager, Pause, 19, 4),
    KRS_SLOT(CTarnManager, Stop, 20, 4),
    KRS_SLOT(CTarnManager, Seek, 21, 4),
    KRS_SLOT(CTarnManager, SetVolume, 22, 4),
    KRS_SLOT(CTarnManager, GetVolume, 23, 4),
    KRS_SLOT(CTarnManager, Reserved24, 24, 4),
    KRS_SLOT(CTarnManager, Reserved25, 25, 4),
    KRS_SLOT(CTarnManager, SetEqualizerGains, 26, 4),
    KRS_SLOT(CTarnManager, SetEqualizerBypass, 27, 4),
    KRS_SLOT(CTarnManager, SetEqualizerMasterGain, 28, 4),
    KRS_SLOT(CTarnManager, ProbeOutput, 29, 4),
    KRS_SLOT(CTarnManager, ProbeOutput2, 30, 4),
    KRS_SLOT(CTarnManager, GetTypeVBR, 31, 4),
    KRS_SLOT(CTarnManager, GetState, 32, 4),
    KRS_SLOT(CTarnManager, SetNotifyWindow, 33, 4),
    KRS_SLOT(CTarnManager, GetSourceInfo, 34, 4),
    KRS_SLOT(CTarnManager, GetSettings, 35, 4),
    // CTarnManagerAdvanced (manager.h)
    KRS_SLOT(CTarnManagerAdvanced, AddObject, 5, 4),
    KRS_SLOT(CTarnManagerAdvanced, FindObject, 6, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetObjectCount, 7, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetObject, 8, 4),
    KRS_SLOT(CTarnManagerAdvanced, RemoveObject, 9, 4),
    KRS_SLOT(CTarnManagerAdvanced, RemoveObjectAt, 10, 4),
    KRS_SLOT(CTarnManagerAdvanced, CreateObject, 11, 4),
    KRS_SLOT(CTarnManagerAdvanced, CreateReader, 12, 4),
    KRS_SLOT(CTarnManagerAdvanced, CreateRenderer, 13, 4),
    KRS_SLOT(CTarnManagerAdvanced, ConnectStreams, 14, 4),
    KRS_SLOT(CTarnManagerAdvanced, Activate, 15, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetControl, 16, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetReader, 17, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetRenderer, 18, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetVolumeControl, 19, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetOutputProbe, 20, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetEqualizerControl, 21, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetEffect, 22, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetControl, 23, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetReader, 24, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetRenderer, 25, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetVolumeControl, 26, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetOutputProbe, 27, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetEqualizerControl, 28, 4),
    KRS_SLOT(CTarnManagerAdvanced, GetEffect, 29, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetEffectClass, 30, 4),
    KRS_SLOT(CTarnManagerAdvanced, SetDmoClass, 31, 4),
    // CTarnStreamLock (manager.h)
    KRS_SLOT(CTarnStreamLock, LockStream, 5, 4),
    KRS_SLOT(CTarnStreamLock, UnlockStream, 6, 4),
    KRS_SLOT(CTarnStreamLock, GetLockState, 7, 4),
    // CTarnNRHumControl (noise.h)
    KRS_SLOT(CTarnNRHumControl, SetLevel, 5, 4),
    KRS_SLOT(CTarnNRHumControl, GetLevel, 6, 4),
    KRS_SLOT(CTarnNRHumControl, SetEnable, 7, 4),
    KRS_SLOT(CTarnNRHumControl, GetEnable, 8, 4),
    KRS_SLOT(CTarnNRHumControl, SetHumFrequency, 9, 4),
    KRS_SLOT(CTarnNRHumControl, DetectHumFrequency, 10, 4),
    KRS_SLOT(CTarnNRHumControl, SetAutoDetect, 11, 4),
    // CTarnNRHissControl (noise.h)
    KRS_SLOT(CTarnNRHissControl, SetLevel, 5, 4),
    KRS_SLOT(CTarnNRHissControl, GetLevel, 6, 4),
    KRS_SLOT(CTarnNRHissControl, SetEnable, 7, 4),
    KRS_SLOT(CTarnNRHissControl, GetEnable, 8, 4),
    // CTarnNRCrackleControl (noise.h)
    KRS_SLOT(CTarnNRCrackleControl, SetLevel, 5, 4),
    KRS_SLOT(CTarnNRCrackleControl, GetLevel, 6, 4),
    KRS_SLOT(CTarnNRCrackleControl, SetEnable, 7, 4),
    KRS_SLOT(CTarnNRCrackleControl, GetEnable, 8, 4),
    KRS_SLOT(CTarnNRCrackleControl, GetRepairedClickCount, 9, 4),
    KRS_SLOT(CTarnNRCrackleControl, SetMethod, 10, 4),
    KRS_SLOT(CTarnNRCrackleControl, GetMethod, 11, 4),
    // CTarnPictureItem (picture.h)
    KRS_SLOT(CTarnPictureItem, GetMimeType, 5, 4),
    KRS_SLOT(CTarnPictureItem, GetPictureType, 6, 4),
    KRS_SLOT(CTarnPictureItem, GetDescription, 7, 4),
    KRS_SLOT(CTarnPictureItem, GetDataSize, 8, 4),
    KRS_SLOT(CTarnPictureItem, GetData, 9, 4),
    // CTarnEditablePictureItem (picture.h)
    KRS_SLOT(CTarnEditablePictureItem, CloneItem, 10, 4),
    KRS_SLOT(CTarnEditablePictureItem, IsEqualItem, 11, 4),
    KRS_SLOT(CTarnEditablePictureItem, SetMimeType, 12, 4),
    KRS_SLOT(CTarnEditablePictureItem, SetPictureType, 13, 4),
    KRS_SLOT(CTarnEditablePictureItem, SetDescription, 14, 4),
    KRS_SLOT(CTarnEditablePictureItem, SetData, 15, 4),
    KRS_SLOT(CTarnEditablePictureItem, IsModified, 16, 4),
    KRS_SLOT(CTarnEditablePictureItem, SetModified, 17, 4),
    // CTarnPictureBag (picture.h)
    KRS_SLOT(CTarnPictureBag, GetItemCount, 5, 4),
    KRS_SLOT(CTarnPictureBag, GetItem, 6, 4),
    KRS_SLOT(CTarnPictureBag, InsertItem, 7, 4),
    KRS_SLOT(CTarnPictureBag, ReplaceItem, 8, 4),
    KRS_SLOT(CTarnPictureBag, RemoveItem, 9, 4),
    KRS_SLOT(CTarnPictureBag, IsEqualBag, 10, 4),
    KRS_SLOT(CTarnPictureBag, CopyFrom, 11, 4),
    KRS_SLOT(CTarnPictureBag, CreateItem, 12, 4),
    KRS_SLOT(CTarnPictureBag, CloneItem, 13, 4),
    KRS_SLOT(CTarnPictureBag, CreateItemFromRecord, 14, 4),
    KRS_SLOT(CTarnPictureBag, IsModified, 15, 4),
    KRS_SLOT(CTarnPictureBag, SetModified, 16, 4),
    // CTarnStreamReader (plugin.h)
    KRS_SLOT(CTarnStreamReader, OpenName, 29, 4),
    // CTarnStreamWriter (plugin.h)
    KRS_SLOT(CTarnStreamWriter, OpenName, 29, 4),
    // CTarnDmoWrapper (plugin.h)
    KRS_SLOT(CTarnDmoWrapper, SetDmoClass, 29, 4),
    // CTarnInfoEditor (plugin.h)
    KRS_SLOT(CTarnInfoEditor, EditorSlot5, 5, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot6, 6, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot7, 7, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot8, 8, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot9, 9, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot10, 10, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot11, 11, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot12, 12, 4),
    KRS_SLOT(CTarnInfoEditor, EditorSlot13, 13, 4),
    KRS_SLOT(CTarnInfoEditor, OpenName, 14, 4),
    // CTarnInstallReaderOpenCallback (plugin.h)
    KRS_SLOT(CTarnInstallReaderOpenCallback, InstallReaderOpenCallback, 5, 4),
    KRS_SLOT(CTarnInstallReaderOpenCallback, RemoveReaderOpenCallback, 6, 4),
    // CTarnRendererControl (plugin.h)
    KRS_SLOT(CTarnRendererControl, Play, 5, 4),
    KRS_SLOT(CTarnRendererControl, Stop, 6, 4),
    KRS_SLOT(CTarnRendererControl, Pause, 7, 4),
    KRS_SLOT(CTarnRendererControl, Close, 8, 4),
    KRS_SLOT(CTarnRendererControl, Abort, 9, 4),
    KRS_SLOT(CTarnRendererControl, GetState, 10, 4),
    KRS_SLOT(CTarnRendererControl, SetPosition, 11, 4),
    KRS_SLOT(CTarnRendererControl, GetPosition, 12, 4),
    // CTarnOutputProbe (plugin.h)
    KRS_SLOT(CTarnOutputProbe, Probe, 5, 4),
    KRS_SLOT(CTarnOutputProbe, Probe2, 6, 4),
    // CTarnVolumeControl (plugin.h)
    KRS_SLOT(CTarnVolumeControl, SetVolume, 5, 4),
    KRS_SLOT(CTarnVolumeControl, GetVolume, 6, 4),
    // CTarnProfile (profile.h)
    KRS_SLOT(CTarnProfile, SetSection, 5, 4),
    KRS_SLOT(CTarnProfile, ResetSection, 6, 4),
    KRS_SLOT(CTarnProfile, WriteString, 7, 4),
    KRS_SLOT(CTarnProfile, WriteInt, 8, 4),
    KRS_SLOT(CTarnProfile, WriteBinary, 9, 4),
    KRS_SLOT(CTarnProfile, GetString, 10, 4),
    KRS_SLOT(CTarnProfile, GetInt, 11, 4),
    KRS_SLOT(CTarnProfile, GetBinary, 12, 4),
    KRS_SLOT(CTarnProfile, SetBaseKey, 13, 4),
    // CTarnChannelAssignInputSetting (settings.h)
    KRS_SLOT(CTarnChannelAssignInputSetting, SetAssignment, 5, 4),
    KRS_SLOT(CTarnChannelAssignInputSetting, GetAssignment, 6, 4),
    KRS_SLOT(CTarnChannelAssignInputSetting, ShowDialog, 7, 4),
    KRS_SLOT(CTarnChannelAssignInputSetting, ExchangeDialogData, 8, 4),
    // CTarnChannelAssignOutputSetting (settings.h)
    KRS_SLOT(CTarnChannelAssignOutputSetting, SetAssignment, 5, 4),
    KRS_SLOT(CTarnChannelAssignOutputSetting, GetAssignment, 6, 4),
    KRS_SLOT(CTarnChannelAssignOutputSetting, ShowDialog, 7, 4),
    KRS_SLOT(CTarnChannelAssignOutputSetting, ExchangeDialogData, 8, 4),
    // CTarnSourceInfo (sourceinfo.h)
    KRS_SLOT(CTarnSourceInfo, HasTitle, 5, 4),
    KRS_SLOT(CTarnSourceInfo, GetSourceType, 6, 4),
    KRS_SLOT(CTarnSourceInfo, SetTitle, 7, 4),
    KRS_SLOT(CTarnSourceInfo, SetArtist, 8, 4),
    KRS_SLOT(CTarnSourceInfo, SetAlbum, 9, 4),
    KRS_SLOT(CTarnSourceInfo, SetYear, 10, 4),
    KRS_SLOT(CTarnSourceInfo, SetComment, 11, 4),
    KRS_SLOT(CTarnSourceInfo, SetGenreCode, 12, 4),
    KRS_SLOT(CTarnSourceInfo, GetTitle, 13, 4),
    KRS_SLOT(CTarnSourceInfo, GetTitleBuffer, 14, 4),
    KRS_SLOT(CTarnSourceInfo, GetArtist, 15, 4),
    KRS_SLOT(CTarnSourceInfo, GetArtistBuffer, 16, 4),
    KRS_SLOT(CTarnSourceInfo, GetAlbum, 17, 4),
    KRS_SLOT(CTarnSourceInfo, GetAlbumBuffer, 18, 4),
    KRS_SLOT(CTarnSourceInfo, GetYear, 19, 4),
    KRS_SLOT(CTarnSourceInfo, GetComment, 20, 4),
    KRS_SLOT(CTarnSourceInfo, GetCommentBuffer, 21, 4),
    KRS_SLOT(CTarnSourceInfo, GetTrackNumber, 22, 4),
    KRS_SLOT(CTarnSourceInfo, GetGenreCode, 23, 4),
    KRS_SLOT(CTarnSourceInfo, GetTitleLimit, 24, 4),
    KRS_SLOT(CTarnSourceInfo, GetArtistLimit, 25, 4),
    KRS_SLOT(CTarnSourceInfo, GetAlbumLimit, 26, 4),
    KRS_SLOT(CTarnSourceInfo, GetCommentLimit, 27, 4),
    KRS_SLOT(CTarnSourceInfo, GetMpegVersion, 28, 4),
    KRS_SLOT(CTarnSourceInfo, GetMpegLayer, 29, 4),
    KRS_SLOT(CTarnSourceInfo, GetBitrate, 30, 4),
    KRS_SLOT(CTarnSourceInfo, GetSamplerate, 31, 4),
    KRS_SLOT(CTarnSourceInfo, GetBitPerSample, 32, 4),
    KRS_SLOT(CTarnSourceInfo, GetChannels, 33, 4),
    KRS_SLOT(CTarnSourceInfo, GetMpegChannelMode, 34, 4),
    KRS_SLOT(CTarnSourceInfo, GetProtection, 35, 4),
    KRS_SLOT(CTarnSourceInfo, GetMpegPrivate, 36, 4),
    KRS_SLOT(CTarnSourceInfo, GetCopyright, 37, 4),
    KRS_SLOT(CTarnSourceInfo, GetMpegOriginal, 38, 4),
    KRS_SLOT(CTarnSourceInfo, GetTypeVBR, 39, 4),
    KRS_SLOT(CTarnSourceInfo, GetDuration, 40, 4),
    KRS_SLOT(CTarnSourceInfo, GetFileSize, 41, 4),
    KRS_SLOT(CTarnSourceInfo, GetFormatType, 42, 4),
    KRS_SLOT(CTarnSourceInfo, GetFormatTypeBuffer, 43, 4),
    KRS_SLOT(CTarnSourceInfo, GetFormatName, 44, 4),
    KRS_SLOT(CTarnSourceInfo, GetFormatNameBuffer, 45, 4),
    KRS_SLOT(CTarnSourceInfo, Reserved2, 46, 4),
    KRS_SLOT(CTarnSourceInfo, Attach, 47, 4),
    // CTarnPacket (stream.h)
    KRS_SLOT(CTarnPacket, GetMediaType, 5, 4),
    KRS_SLOT(CTarnPacket, Allocate, 6, 4),
    KRS_SLOT(CTarnPacket, Clone, 7, 4),
    KRS_SLOT(CTarnPacket, GetCapacity, 8, 4),
    KRS_SLOT(CTarnPacket, GetLength, 9, 4),
    KRS_SLOT(CTarnPacket, SetLength, 10, 4),
    KRS_SLOT(CTarnPacket, GetFreeLength, 11, 4),
    KRS_SLOT(CTarnPacket, SetTimeStamp, 12, 4),
    KRS_SLOT(CTarnPacket, GetTimeStamp, 13, 4),
    KRS_SLOT(CTarnPacket, GetBuffer, 14, 4),
    // CTarnPacket2 (stream.h)
    KRS_SLOT(CTarnPacket2, SetFlags, 15, 4),
    KRS_SLOT(CTarnPacket2, GetFlags, 16, 4),
    KRS_SLOT(CTarnPacket2, SetUserValue, 17, 4),
    KRS_SLOT(CTarnPacket2, GetUserValue, 18, 4),
    KRS_SLOT(CTarnPacket2, AttachBuffer, 19, 4),
    KRS_SLOT(CTarnPacket2, Resize, 20, 4),
    // CTarnStream (stream.h)
    KRS_SLOT(CTarnStream, SetManager, 5, 4),
    KRS_SLOT(CTarnStream, GetInputPinCount, 6, 4),
    KRS_SLOT(CTarnStream, GetInputPin, 7, 4),
    KRS_SLOT(CTarnStream, GetOutputPinCount, 8, 4),
    KRS_SLOT(CTarnStream, GetOutputPin, 9, 4),
    KRS_SLOT(CTarnStream, GetMediaType, 10, 4),
    KRS_SLOT(CTarnStream, GetStreamInfo, 11, 4),
    KRS_SLOT(CTarnStream, OnPinConnected, 12, 4),
    KRS_SLOT(CTarnStream, OnReconnect, 13, 4),
    KRS_SLOT(CTarnStream, ProposeMediaTypes, 14, 4),
    KRS_SLOT(CTarnStream, GetOfferedMediaTypes, 15, 4),
    KRS_SLOT(CTarnStream, GetChosenMediaType, 16, 4),
    KRS_SLOT(CTarnStream, RelayValue, 17, 4),
    KRS_SLOT(CTarnStream, CompleteConnection, 18, 4),
    KRS_SLOT(CTarnStream, CancelConnection, 19, 4),
    KRS_SLOT(CTarnStream, GetDuration, 20, 4),
    KRS_SLOT(CTarnStream, GetPosition, 21, 4),
    KRS_SLOT(CTarnStream, SetPosition, 22, 4),
    KRS_SLOT(CTarnStream, SetState, 23, 4),
    KRS_SLOT(CTarnStream, GetState, 24, 4),
    KRS_SLOT(CTarnStream, RelayRequest, 25, 4),
    KRS_SLOT(CTarnStream, Deliver, 26, 4),
    KRS_SLOT(CTarnStream, Spare, 27, 4),
    KRS_SLOT(CTarnStream, OnPinDisconnected, 28, 4),
    // CTarnPin (stream.h)
    KRS_SLOT(CTarnPin, GetDirection, 5, 4),
    KRS_SLOT(CTarnPin, GetMediaType, 6, 4),
    KRS_SLOT(CTarnPin, GetStreamInfo, 7, 4),
    KRS_SLOT(CTarnPin, Connect, 8, 4),
    KRS_SLOT(CTarnPin, Reconnect, 9, 4),
    KRS_SLOT(CTarnPin, ProposeMediaTypes, 10, 4),
    KRS_SLOT(CTarnPin, GetOfferedMediaTypes, 11, 4),
    KRS_SLOT(CTarnPin, GetChosenMediaType, 12, 4),
    KRS_SLOT(CTarnPin, RelayValue, 13, 4),
    KRS_SLOT(CTarnPin, CompleteConnection, 14, 4),
    KRS_SLOT(CTarnPin, CancelConnection, 15, 4),
    KRS_SLOT(CTarnPin, Disconnect, 16, 4),
    KRS_SLOT(CTarnPin, GetDuration, 17, 4),
    KRS_SLOT(CTarnPin, GetPosition, 18, 4),
    KRS_SLOT(CTarnPin, SetPosition, 19, 4),
    KRS_SLOT(CTarnPin, SetState, 20, 4),
    KRS_SLOT(CTarnPin, RelayRequest, 21, 4),
    KRS_SLOT(CTarnPin, Deliver, 22, 4),
    KRS_SLOT(CTarnPin, GetPeer, 23, 4),
    KRS_SLOT(CTarnPin, GetOwner, 24, 4),
    KRS_SLOT(CTarnPin, SetOwner, 25, 4),
    KRS_SLOT(CTarnPin, SetDirection, 26, 4),
    // CTarnBaseStreamCallback (stream.h)
    KRS_SLOT(CTarnBaseStreamCallback, BeginNegotiation, 0, 4),
    KRS_SLOT(CTarnBaseStreamCallback, EndNegotiation, 1, 4),
    KRS_SLOT(CTarnBaseStreamCallback, ChooseMediaType, 2, 4),
    KRS_SLOT(CTarnBaseStreamCallback, TranslateMediaTypes, 3, 4),
    // CTarnBaseStream (stream.h)
    KRS_SLOT(CTarnBaseStream, GetManager, 29, 4),
    KRS_SLOT(CTarnBaseStream, SetOwner, 30, 4),
    KRS_SLOT(CTarnBaseStream, AddPin, 31, 4),
    KRS_SLOT(CTarnBaseStream, InsertPin, 32, 4),
    KRS_SLOT(CTarnBaseStream, RemovePin, 33, 4),
    KRS_SLOT(CTarnBaseStream, GetPairedPin, 34, 4),
    // CTarnBaseStream2 (stream.h)
    KRS_SLOT(CTarnBaseStream2, SetOfferedMediaType, 35, 4),
    KRS_SLOT(CTarnBaseStream2, SetCallback, 36, 4),
    // CTarnSystem (system.h)
    KRS_SLOT(CTarnSystem, RegisterClass, 0, 12),
    KRS_SLOT(CTarnSystem, UnregisterClass, 1, 12),
    KRS_SLOT(CTarnSystem, CreateObject, 2, 12),
    KRS_SLOT(CTarnSystem, GetClassCount, 3, 12),
    KRS_SLOT(CTarnSystem, FindClass, 4, 12),
    KRS_SLOT(CTarnSystem, GetClass, 5, 12),
    KRS_SLOT(CTarnSystem, GetVersion, 6, 12),
    KRS_SLOT(CTarnSystem, SetWindow, 7, 12),
    KRS_SLOT(CTarnSystem, GetWindow, 8, 12),
    KRS_SLOT(CTarnSystem, SetSystemString, 9, 12),
    KRS_SLOT(CTarnSystem, GetSystemString, 10, 12),
    KRS_SLOT(CTarnSystem, GetProfile, 11, 12),
    // CTarnCommandDispatcher (worker.h)
    KRS_SLOT(CTarnCommandDispatcher, Dispatch, 0, 1),
    // CTarnWorker (worker.h)
    KRS_SLOT(CTarnWorker, Start, 5, 4),
    KRS_SLOT(CTarnWorker, Stop, 6, 4),
    KRS_SLOT(CTarnWorker, Suspend, 7, 4),
    KRS_SLOT(CTarnWorker, Resume, 8, 4),
    KRS_SLOT(CTarnWorker, SetPriority, 9, 4),
    KRS_SLOT(CTarnWorker, IsRunning, 10, 4),
    KRS_SLOT(CTarnWorker, SetTimeout, 11, 4),
    KRS_SLOT(CTarnWorker, GetTimeout, 12, 4),
    KRS_SLOT(CTarnWorker, SetDispatcher, 13, 4),
    KRS_SLOT(CTarnWorker, AddWindowTarget, 14, 4),
    KRS_SLOT(CTarnWorker, AddEventTarget, 15, 4),
    KRS_SLOT(CTarnWorker, AddWorkerTarget, 16, 4),
    KRS_SLOT(CTarnWorker, RemoveWindowTarget, 17, 4),
    KRS_SLOT(CTarnWorker, RemoveEventTarget, 18, 4),
    KRS_SLOT(CTarnWorker, RemoveWorkerTarget, 19, 4),
    KRS_SLOT(CTarnWorker, PostCommand, 20, 4),
    KRS_SLOT(CTarnWorker, SendCommand, 21, 4),
    KRS_SLOT(CTarnWorker, SetEventMessage, 22, 4),
    KRS_SLOT(CTarnWorker, RemoveEventMessage, 23, 4),
    // CTarnWorker2 (worker.h)
    KRS_SLOT(CTarnWorker2, Reserved24, 24, 4),
    KRS_SLOT(CTarnWorker2, Reserved25, 25, 4),
    // CTarnAudioOutputSettings (audio_output.h)
    KRS_SLOT(CTarnAudioOutputSettings, SetDeviceName, 5, 4),
    KRS_SLOT(CTarnAudioOutputSettings, GetDeviceName, 6, 4),
    // CTarnBufferOutputReader (buffer_output.h)
    KRS_SLOT(CTarnBufferOutputReader, GetFormat, 5, 4),
    KRS_SLOT(CTarnBufferOutputReader, Read, 6, 4),
    KRS_SLOT(CTarnBufferOutputReader, GetAvailable, 7, 4),
    KRS_SLOT(CTarnBufferOutputReader, IsFinished, 8, 4),
    KRS_SLOT(CTarnBufferOutputReader, SetCapacity, 9, 4),
    // CTarnEncoderSettings (sound_file_writer.h)
    KRS_SLOT(CTarnEncoderSettings, SetQuality, 5, 4),
    KRS_SLOT(CTarnEncoderSettings, GetQuality, 6, 4),
};

#undef KRS_SLOT

// On Windows each slot's entry is its number, which is what a host or
// plug-in built with Microsoft's compiler calls; elsewhere the two entries
// of the destructor move the slots after it by one.
TEST(SlotTable, EveryOperationIsInTheEntryItsTableGivesIt)
{
    for (const Slot& s : kSlots) {
        const int shift = s.slot > s.destructor ? kDestructorEntries - 1 : 0;
        EXPECT_EQ(s.index, s.slot + shift) << s.interface << "::" << s.operation;
    }
}

// What holds the destructor slot on Windows: the entry a host calls with its
// delete.
template <class I>
std::ptrdiff_t destructorEntry()
{
    if constexpr (requires { &I::DestroySelf; })
        return vtableIndex(&I::DestroySelf);
    else
        return -1;
}

TEST(SlotTable, TheDestructorIsOneEntryOnWindows)
{
    if (kDestructorEntries != 1)
        GTEST_SKIP() << "the platform's C++ ABI gives the destructor two entries here";
    const std::pair<const char*, std::ptrdiff_t> roots[] = {
        {"CTarnBase", destructorEntry<CTarnBase>() - 4},
        {"CTarnSystem", destructorEntry<CTarnSystem>() - 12},
        {"CTarnObjectParams", destructorEntry<CTarnObjectParams>() - 10},
        {"CTarnGenreManager", destructorEntry<CTarnGenreManager>() - 8},
        {"CBaseSync", destructorEntry<CBaseSync>() - 2},
        {"CTarnBaseStreamCallback", destructorEntry<CTarnBaseStreamCallback>() - 4},
        {"CTarnCommandDispatcher", destructorEntry<CTarnCommandDispatcher>() - 1},
    };
    for (const auto& [name, offBy] : roots)
        EXPECT_EQ(offBy, 0) << name;
}

// An object with two interfaces that counts its destructions.
class TwoFaced final : public Implements<CTarnAttribute, CTarnBaseStreamCallback> {
public:
    explicit TwoFaced(int* destroyed) : m_destroyed(destroyed) {}
    ~TwoFaced() override { ++*m_destroyed; }

    uint32_t AddRef() noexcept override { return 1; }
    uint32_t Release() noexcept override { return 1; }
    int32_t QueryInterface(uint32_t, uint32_t, void**) noexcept override { return kNoInterface; }
    uint64_t GetClassId() noexcept override { return kBlankId.value(); }
    int32_t SetAttribute(const char16_t*, uint32_t, const void*, uint32_t) noexcept override { return kFail; }
    int32_t GetAttribute(const char16_t*, uint32_t, void*, uint32_t*) noexcept override { return kFail; }
    void BeginNegotiation(uint32_t) noexcept override {}
    void EndNegotiation(int32_t) noexcept override {}
    int32_t ChooseMediaType(const MediaType*, int32_t*) noexcept override { return kOk; }
    int32_t TranslateMediaTypes(const MediaType*, int32_t, const MediaType**, int32_t*) noexcept override
    {
        return kOk;
    }

private:
    int* m_destroyed;
};

// destroy() ends the whole object through either interface, also through
// the second one, whose pointer is not the object's.
TEST(Destroy, EndsTheWholeObjectThroughAnyInterfaceOnce)
{
    int destroyed = 0;
    destroy(static_cast<CTarnAttribute*>(new TwoFaced(&destroyed)));
    EXPECT_EQ(destroyed, 1);
    auto* object = new TwoFaced(&destroyed);
    CTarnBaseStreamCallback* second = object;
    ASSERT_NE(static_cast<void*>(second), static_cast<void*>(object));
    destroy(second);
    EXPECT_EQ(destroyed, 2);
    destroy(static_cast<CTarnBaseStreamCallback*>(nullptr));
    EXPECT_EQ(destroyed, 2);
}

// The destructor slot as a caller of the tables uses it: with bit 0 clear
// only the destructor runs and the memory stays the caller's.
template <class I>
void* destroySelf(I* object, unsigned flags)
{
    if constexpr (requires { object->DestroySelf(flags); })
        return object->DestroySelf(flags);
    else
        return nullptr;
}

TEST(Destroy, TheSlotFreesOnlyWithBitZero)
{
    if (kDestructorEntries != 1)
        GTEST_SKIP() << "the destructor slot is the platform's own destructor here";
    int destroyed = 0;
    alignas(TwoFaced) unsigned char storage[sizeof(TwoFaced)];
    auto* placed = new (storage) TwoFaced(&destroyed);
    EXPECT_NE(destroySelf(static_cast<CTarnBaseStreamCallback*>(placed), 0), nullptr);
    EXPECT_EQ(destroyed, 1);
    // The storage is still ours: a second object goes into it.
    placed = new (storage) TwoFaced(&destroyed);
    EXPECT_NE(destroySelf(static_cast<CTarnAttribute*>(placed), 0), nullptr);
    EXPECT_EQ(destroyed, 2);
    destroySelf(static_cast<CTarnAttribute*>(new TwoFaced(&destroyed)), 1);
    EXPECT_EQ(destroyed, 3);
}

struct GuardCase {
    const char* name;
    void (*thrower)();
    int32_t code;
};
const GuardCase kGuardCases[] = {
    {"library code", [] { throwCode(kNoClassForExtension); }, kNoClassForExtension},
    {"out of memory", [] { throw std::bad_alloc(); }, kOutOfMemory},
    {"array too long", [] { throw std::bad_array_new_length(); }, kOutOfMemory},
    {"standard exception", [] { throw std::length_error("too long"); }, kFail},
    {"anything else", [] { throw 42; }, kUnexpected},
};

TEST(Guard, GivesTheCodeOfWhatWasThrown)
{
    for (const GuardCase& c : kGuardCases) {
        EXPECT_EQ(guarded([&] { c.thrower(); }), c.code) << c.name;
        EXPECT_EQ(guarded([&]() -> int32_t {
                      c.thrower();
                      return kOk;
                  }),
                  c.code)
            << c.name;
        // A slot whose result is no code gives its failure value instead.
        EXPECT_EQ(guarded(uint32_t{7}, [&]() -> uint32_t {
                      c.thrower();
                      return 1;
                  }),
                  7u)
            << c.name;
    }
}

TEST(Guard, PassesWhatTheBodyGivesWhenNothingIsThrown)
{
    EXPECT_EQ(guarded([] {}), kOk);
    EXPECT_EQ(guarded([] { return kPlaybackFinished; }), kPlaybackFinished);
    EXPECT_EQ(guarded([] { return kFail; }), kFail);
    EXPECT_EQ(guarded(std::u16string(u"fallback"), [] { return std::u16string(u"made"); }), u"made");
}

}  // namespace
}  // namespace krs
