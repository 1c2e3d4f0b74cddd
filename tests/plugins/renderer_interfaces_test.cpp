// What the project's renderers answer to QueryInterface, and how the audio
// output copies its device name into a caller's buffer: the tables a host
// relies on, checked for every renderer alike.
#include "plugin_fixture.h"

#include <krs/plugins/audio_output.h>
#include <krs/plugins/sound_file_writer.h>
#include <krs/plugins/wave_writer.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace krs::test {
namespace {

struct RendererCase {
    const char* name;
    Id8 classId;
    std::vector<Id8> primary;  // answered with the stream interface itself
    std::vector<Id8> others;   // answered with another interface of the object
};
void PrintTo(const RendererCase& c, std::ostream* out) { *out << c.name; }

const std::vector<RendererCase>& rendererCases()
{
    static const std::vector<RendererCase> cases = [] {
        std::vector<RendererCase> all = {
            {"BufferOutput", kClassBufferOutput,
             {kIidStream, kIidRenderer, kClassBufferOutput, kIidBase},
             {kIidRendererControl, kIidBufferOutputReader}},
            {"WaveWriter", kClassWaveWriter,
             {kIidStream, kIidWriter, kIidRenderer, kClassWaveWriter, kIidBase},
             {kIidRendererControl, kIidAttribute}},
        };
#ifdef KRS_HAVE_AUDIO_OUTPUT
        all.push_back({"AudioOutput", kClassDefaultOutput,
                       {kIidStream, kIidRenderer, kClassDefaultOutput, kIidBase},
                       {kIidRendererControl, kIidVolumeControl, kIidOutputProbe, kIidRendererSettings}});
#endif
#ifdef KRS_HAVE_FORMAT_PLUGINS
        all.push_back({"SoundFileWriter", kClassSoundFileWriter,
                       {kIidStream, kIidWriter, kIidRenderer, kClassSoundFileWriter, kIidBase},
                       {kIidRendererControl, kIidAttribute, kIidRendererSettings}});
#endif
        return all;
    }();
    return cases;
}

// Every identifier any of them answers, and some none does.
const Id8 kAllIds[] = {kIidStream,         kIidRenderer,        kIidWriter,          kIidBase,
                       kIidRendererControl, kIidVolumeControl,  kIidOutputProbe,     kIidRendererSettings,
                       kIidAttribute,      kIidBufferOutputReader, kIidReader,       kClassDefaultOutput,
                       kClassBufferOutput, kClassWaveWriter,    kClassSoundFileWriter, kBlankId};

class RendererInterfaces : public PluginTest, public testing::WithParamInterface<RendererCase> {
protected:
    RendererInterfaces()
    {
#ifdef KRS_HAVE_FORMAT_PLUGINS
        EXPECT_EQ(startPluginModule(KRSGetInstanceW(), pluginPath("sndfile_writer")), kOk);
#endif
    }
};

TEST_P(RendererInterfaces, AnswerTheirTableAndNothingElse)
{
    const RendererCase& c = GetParam();
    auto* object = create<CTarnBase>(c.classId);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetClassId(), c.classId.value());
    const auto listed = [](const std::vector<Id8>& ids, Id8 id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    for (const Id8 id : kAllIds) {
        SCOPED_TRACE(id.toString());
        void* out = &out;
        const int32_t result = object->QueryInterface(id.first(), id.second(), &out);
        if (!listed(c.primary, id) && !listed(c.others, id)) {
            EXPECT_EQ(result, kNoInterface);
            EXPECT_EQ(out, &out);  // the caller's value stays
            continue;
        }
        ASSERT_EQ(result, kOk);
        auto* answer = static_cast<CTarnBase*>(out);
        if (listed(c.primary, id))
            EXPECT_EQ(answer, object);
        else
            EXPECT_NE(answer, object);
        // Another face of the same object, counted once by the query.
        EXPECT_EQ(answer->GetClassId(), c.classId.value());
        void* back = nullptr;
        ASSERT_EQ(answer->QueryInterface(kIidStream.first(), kIidStream.second(), &back), kOk);
        EXPECT_EQ(back, object);
        EXPECT_EQ(object->Release(), 2u);
        EXPECT_EQ(answer->Release(), 1u);
    }
    EXPECT_EQ(object->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Plugins, RendererInterfaces, testing::ValuesIn(rendererCases()),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef KRS_HAVE_AUDIO_OUTPUT

// At most count - 1 characters and a terminator, nothing past them; the
// name's whole length whatever the buffer.
TEST_F(PluginTest, DeviceNameCopiesWhatTheBufferHolds)
{
    auto* output = create<CTarnStream>(kClassDefaultOutput);
    ASSERT_NE(output, nullptr);
    Owned<CTarnStream> owned(output);
    Owned<CTarnAudioOutputSettings> settings(
        interfaceOf<CTarnAudioOutputSettings>(output, kIidRendererSettings));
    const struct {
        uint32_t count;
        std::u16string text;  // what the buffer holds up to its terminator
    } cases[] = {{1, u""}, {4, u"def"}, {7, u"defaul"}, {8, u"default"}, {12, u"default"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::u16string buffer(16, u'x');
        EXPECT_EQ(settings->GetDeviceName(buffer.data(), c.count), 7u);
        const size_t written = c.text.size() + 1;
        EXPECT_EQ(buffer.substr(0, written), c.text + u'\0');
        EXPECT_EQ(buffer.substr(written), std::u16string(16 - written, u'x'));
    }
    std::u16string untouched(4, u'x');
    EXPECT_EQ(settings->GetDeviceName(untouched.data(), 0), 7u);
    EXPECT_EQ(untouched, u"xxxx");
    EXPECT_EQ(settings->GetDeviceName(nullptr, 8), 7u);
    ASSERT_EQ(settings->SetDeviceName(u"hw:1,0"), kOk);
    EXPECT_EQ(settings->GetDeviceName(nullptr, 0), 6u);
    EXPECT_EQ(settings->SetDeviceName(nullptr), kFail);
    EXPECT_EQ(settings->GetDeviceName(nullptr, 0), 6u);  // a refused name changes nothing
}

// A device named by a number past every device there is, of any length, is
// no device: the probe and the start say so.
TEST_F(PluginTest, DeviceNumberPastEveryDeviceIsNoDevice)
{
    TestFormat format(2, 16, 44100);
    Owned<TestStream> source(TestStream::create("source", 0, 1));
    source->offer(format.type());
    Owned<CTarnStream> output(create<CTarnStream>(kClassDefaultOutput));
    Owned<CTarnAudioOutputSettings> settings(
        interfaceOf<CTarnAudioOutputSettings>(output.get(), kIidRendererSettings));
    ASSERT_EQ(settings->SetDeviceName(u"99999999999999999999999"), kOk);
    Owned<CTarnOutputProbe> probe(interfaceOf<CTarnOutputProbe>(output.get(), kIidOutputProbe));
    EXPECT_LT(probe->Probe(0), 0);
    Owned<CTarnPin> input(output->GetInputPin(0));
    ASSERT_EQ(source->outputPin(0)->Connect(input.get()), kOk);
    Owned<CTarnRendererControl> control(interfaceOf<CTarnRendererControl>(output.get(), kIidRendererControl));
    EXPECT_LT(control->Play(), 0);
    control->Stop();
    source->outputPin(0)->Disconnect();
}

#endif

}  // namespace
}  // namespace krs::test
