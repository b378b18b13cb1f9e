# 64-bit Windows (x64):
#   cmake -S . -B build/win64 --toolchain cmake/mingw-x86_64.cmake
set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
