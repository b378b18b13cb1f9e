# Shared part of the Windows cross toolchains (MinGW-w64, Debian's
# g++-mingw-w64-*-posix). The including file sets VELMORA_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix compilers: their threading model carries std::thread. The
# unsuffixed names follow whichever variant was installed last, so they are
# not used.
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${VELMORA_MINGW_TRIPLE}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host supplies the Lua API; the build only needs the headers, and the
# Lua 5.1 API is the same on every platform. Debian's liblua5.1-0-dev copy
# serves unless the caller names another one.
if(NOT LUA_INCLUDE_DIR AND EXISTS /usr/include/lua5.1/lua.h)
  set(LUA_INCLUDE_DIR /usr/include/lua5.1 CACHE PATH "Lua 5.1 headers")
endif()
