# 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu): the
# 32-bit kernels with the Windows DLL's code generation (SSE2 doubles,
# eight vector registers), run natively where the processor and kernel
# execute 32-bit code:
#   cmake -S . -B build/i686 --toolchain cmake/i686-linux.cmake -DCMAKE_EXE_LINKER_FLAGS=-static
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELMORA_LINUX_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
