# 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu): the
# 32-bit kernels with the Windows DLL's code generation (SSE2 doubles,
# eight vector registers), run natively where the processor and kernel
# execute 32-bit code:
#   cmake -S . -B build/i686 --toolchain cmake/i686-linux.cmake -DCMAKE_EXE_LINKER_FLAGS=-static
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The module only needs Lua's headers, the same on every platform.
if(NOT LUA_INCLUDE_DIR AND EXISTS /usr/include/lua5.1/lua.h)
  set(LUA_INCLUDE_DIR /usr/include/lua5.1 CACHE PATH "Lua 5.1 headers")
endif()
