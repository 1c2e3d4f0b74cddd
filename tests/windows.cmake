# What only the Windows build tests, run under Wine like the suites.

# The canary: a 32-bit program that must print a fixed line. Without wine32
# such a program exits 0 having printed nothing; the wrapper refuses to run
# then, and this test fails rather than pass unseen.
add_executable(krs_wine_canary platform/win32_canary.cpp)
add_test(NAME Windows.Canary COMMAND krs_wine_canary)
set_tests_properties(Windows.Canary PROPERTIES
    PASS_REGULAR_EXPRESSION "canary: 32-bit Windows program ran.*wine-run: exit 0")

# A host and a reader plug-in in plain C, written from the slot tables alone:
# the host loads KRSSTRMU.DLL itself and calls every object by slot number,
# the library creates, opens and releases the C reader.
add_library(krs_c_reader MODULE windows/c_reader.c)
set_target_properties(krs_c_reader PROPERTIES PREFIX "" OUTPUT_NAME c_reader
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testmodules/c)
add_executable(krs_c_host windows/c_host.c)
add_dependencies(krs_c_host krs_c_reader krsstrmu)
add_test(NAME Windows.CHostAndCReader COMMAND krs_c_host Z:$<TARGET_FILE:krs_c_reader>)
set_tests_properties(Windows.CHostAndCReader PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "c host: [0-9]+ checks passed.*wine-run: exit 0")

# The tool as a user runs it, with the plug-in DLLs found from krs.exe's own
# folder. Each command must print what it did and end with status 0.
set(work ${CMAKE_CURRENT_BINARY_DIR}/krs-work)
file(MAKE_DIRECTORY ${work})
set(fixtures Z:${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
macro(krs_windows_tool_test name pattern)
    add_test(NAME KrsToolWindows.${name} COMMAND krs ${ARGN} WORKING_DIRECTORY ${work})
    set_tests_properties(KrsToolWindows.${name} PROPERTIES TIMEOUT 120
        PASS_REGULAR_EXPRESSION "${pattern}.*wine-run: exit 0")
endmacro()
krs_windows_tool_test(demo "clicks +24 +0" demo --out Z:${work}/demo)
krs_windows_tool_test(info "audio +8000 Hz, 2 channels, 16 bits" info ${fixtures}/pcm16_stereo.wav)
krs_windows_tool_test(convert "48000 Hz" convert ${fixtures}/pcm16_stereo.wav Z:${work}/converted.wav
                      --rate 48000 --bits 24)
krs_windows_tool_test(clean "cleaned .*44100 Hz, 2 channels, 16-bit PCM" clean Z:${work}/demo/demo-input.wav Z:${work}/cleaned.wav
                      --hum auto --crackle 500)
krs_windows_tool_test(tags "title: +Version One" tags ${fixtures}/id3v1.mp3)
set_tests_properties(KrsToolWindows.clean PROPERTIES DEPENDS KrsToolWindows.demo)

# File names outside every ANSI code page, in a folder of the same kind that
# convert makes: each command reaches the file by the name it was given, and
# the tags written in the system's code page read back.
set(name "日本語 é/ノイズ除去 é.wav")
set(cleaned "日本語 é/クリーン é.wav")
krs_windows_tool_test(names-convert "48000 Hz" convert ${fixtures}/pcm16_stereo.wav ${name} --rate 48000)
krs_windows_tool_test(names-clean "cleaned .*48000 Hz, 2 channels, 16-bit PCM" clean ${name} ${cleaned}
                      --hum auto --crackle 500)
krs_windows_tool_test(names-tags-set "" tags ${cleaned} --set title=Café "artist=Zoë K")
krs_windows_tool_test(names-tags "file: +日本語 é.クリーン é.wav.*title: +Café.*artist: +Zoë K" tags ${cleaned})
set_tests_properties(KrsToolWindows.names-clean PROPERTIES DEPENDS KrsToolWindows.names-convert)
set_tests_properties(KrsToolWindows.names-tags-set PROPERTIES DEPENDS KrsToolWindows.names-clean)
set_tests_properties(KrsToolWindows.names-tags PROPERTIES DEPENDS KrsToolWindows.names-tags-set)
