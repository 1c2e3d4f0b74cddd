# Cross build of the Windows DLL with MinGW-w64 (Debian's g++-mingw-w64-i686).
# The -posix compilers: only they have std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Vector moves never assume an aligned address. A 32-bit Windows program's
# stack is aligned to 4 bytes only, and 64-bit Windows compilers do not
# realign it beyond 16 for AVX spills, so an aligned move of a spilled
# vector (or of a host's buffer) may fault. Debian's MinGW-w64 GCC already
# emits unaligned moves everywhere (a patch of its own): there this changes
# no instruction of the DLLs. For a compiler without that patch the
# assembler turns every aligned move into its unaligned form, which costs
# nothing on an aligned address. (-mstackrealign would realign the stack of
# every function and still leave a host's unaligned buffers to fault.)
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# Where the compiler's runtime DLLs lie; they are shipped beside our modules.
set(KRS_MINGW_RUNTIME_DIRS /usr/lib/gcc/i686-w64-mingw32/12-posix /usr/i686-w64-mingw32/lib)
set(KRS_MINGW_RUNTIME_DLLS libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
# Test programs and build steps that run a Windows program go through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
