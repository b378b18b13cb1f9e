# 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu):
#   cmake -S . -B build/aarch64 --toolchain cmake/aarch64-linux.cmake
# scripts/ci-aarch64.sh builds the core, the module and the in-process tests
# with it and runs the tests under qemu-aarch64-static: a processor without
# x86 vector units, with the scalar kernel alone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The module only needs Lua's headers, the same on every platform.
if(NOT LUA_INCLUDE_DIR AND EXISTS /usr/include/lua5.1/lua.h)
  set(LUA_INCLUDE_DIR /usr/include/lua5.1 CACHE PATH "Lua 5.1 headers")
endif()
