# Shared part of the Linux cross toolchains (Debian's g++-TRIPLE). The
# including file sets VELMORA_LINUX_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMORA_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_LINUX_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The module only needs Lua's headers, the same on every platform.
if(NOT LUA_INCLUDE_DIR AND EXISTS /usr/include/lua5.1/lua.h)
  set(LUA_INCLUDE_DIR /usr/include/lua5.1 CACHE PATH "Lua 5.1 headers")
endif()
