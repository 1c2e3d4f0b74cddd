# The same cross build for 64-bit Windows. Builds only: the slot tables
# describe the 32-bit DLL, and the tests run on the i686 build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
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
set(KRS_MINGW_RUNTIME_DIRS /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
set(KRS_MINGW_RUNTIME_DLLS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
