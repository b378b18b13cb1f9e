# 32-bit Windows (x86), the platform of most Windows hosts:
#   cmake -S . -B build/win32 --toolchain cmake/mingw-i686.cmake
set(VELMORA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
