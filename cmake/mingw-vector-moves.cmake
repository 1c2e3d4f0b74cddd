# Shared by the MinGW-w64 toolchain files.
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
