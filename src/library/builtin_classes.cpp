#include "library/builtin_classes.h"

#include "core/enum_objects.h"
#include "core/functions.h"
#include "effects/geq.h"
#include "effects/noise_effecters.h"
#include "effects/pcm_converter.h"
#include "graph/base_stream.h"
#include "graph/manager.h"
#include "graph/packet.h"
#include "graph/std_pin.h"
#include "graph/worker.h"
#include "media/id3_file_reader.h"
#include "media/id3_tag.h"
#include "media/list_info.h"
#include "media/picture_bag.h"
#include "media/raw_file.h"
#include "media/riff_file.h"
#include "media/source_info.h"
#include "media/wave_file_reader.h"
#include "settings/channel_assign.h"

#include <krs/system.h>

#include <iterator>

namespace krs {

namespace {

int32_t terminateBuiltin() { return 0; }

struct BuiltinClass {
    Id8 classId;
    Id8 category;
    uint32_t merit;
    const char16_t* displayName;
    ClassFactory factory;
};

// The order is part of the behaviour: enumeration and lookups by extension
// walk the table as registered.
const BuiltinClass kBuiltinClasses[] = {
    {Id8("TNMANG  "), Id8("TNMANG  "), 121, u"Tarnwave Manager", createManager},
    {Id8("TNSTPN  "), Id8("TNSTPN  "), 100, u"Tarnwave Standerd Pin", createStdPin},
    {Id8("TNBSTM  "), Id8("TNBSTM  "), 200, u"Tarnwave Base Stream", createBaseStream},
    {Id8("TNBSTM2 "), Id8("TNBSTM2 "), 100, u"Tarnwave Base Stream2", createBaseStream},
    {Id8("TNRAFIL "), Id8("TNFILE  "), 100, u"Tarnwave Raw File", createRawFile},
    {Id8("TNRFFIL "), Id8("TNFILE  "), 100, u"Tarnwave Riff File", createRiffFile},
    {Id8("TNPACA  "), Id8("TNPACK  "), 102, u"Tarnwave Audio Packet", createAudioPacket},
    {Id8("TNPCMC  "), Id8("TNEFCT  "), 200, u"Tarnwave PCM Converter", createPcmConverter},
    {Id8("TNID3   "), Id8("TNBASE  "), 200, u"Tarnwave ID3TAG", createId3Tag},
    {Id8("T WORK  "), Id8("TNBASE  "), 101, u"Tarnwave Worker", createWorker},
    {Id8("TNID3FR "), Id8("TNFILE  "), 200, u"Tarnwave ID3TAG File Reader", createId3FileReader},
    {Id8("TNWAVFR "), Id8("TNFILE  "), 102, u"Tarnwave Wave File Reader", createWaveFileReader},
    {Id8("TNSINF  "), Id8("TNBASE  "), 101, u"Tarnwave SourceInfo", createSourceInfo},
    {Id8("TNLSTIF "), Id8("TNATTR  "), 100, u"Tarnwave ListInfo", createListInfo},
    {Id8("TNGEQ   "), Id8("TNEFCT  "), 200, u"Tarnwave Graphic Equalizer", createGraphicEqualizer},
    {Id8("T ENMOB "), Id8("T ENUM  "), 100, u"Tarnwave Enum Objects", createEnumObjects},
    {Id8("T FUNC  "), Id8("TNBASE  "), 102, u"Tarnwave Functions", createFunctionsObject},
    {Id8("T WORK2 "), Id8("TNBASE  "), 100, u"Tarnwave Worker2", createWorker2},
    {Id8("TNNRHIS "), Id8("TNEFCT  "), 100, u"Tarnwave Noise reduction effector (Hiss noise)",
     createHissReducer},
    {Id8("TNNRHUM "), Id8("TNEFCT  "), 100, u"Tarnwave Noise reduction effector (Hum noise)",
     createHumReducer},
    {Id8("TNNRCKL "), Id8("TNEFCT  "), 100,
     u"Tarnwave Noise reduction effector (Crackle noise)", createCrackleReducer},
    {Id8("T CAIS  "), Id8("TNBASE  "), 220, u"Tarnwave ChannelAssignInputSetting",
     createChannelAssignInputSetting},
    {Id8("T CAOS  "), Id8("TNBASE  "), 220, u"Tarnwave ChannelAssignOutputSetting",
     createChannelAssignOutputSetting},
    {Id8("T PICBAG"), Id8("TNBASE  "), 200, u"Tarnwave Picture Bag Interface", createPictureBag},
};
static_assert(std::size(kBuiltinClasses) == 24);

}  // namespace

void registerBuiltinClasses(CTarnSystem& system)
{
    for (const BuiltinClass& builtin : kBuiltinClasses) {
        KRSClassInfo info{};
        info.size = sizeof(KRSClassInfo);
        info.merit = builtin.merit;
        info.classId = builtin.classId;
        info.category = builtin.category;
        info.factory = builtin.factory;
        info.terminate = terminateBuiltin;
        info.displayName = builtin.displayName;
        info.secondText = u"";
        system.RegisterClass(&info);
    }
}

}  // namespace krs
