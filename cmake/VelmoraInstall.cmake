# Install rule for the Lua module.
#
# VELMORA_LUA_CMOD_DIR set: Velmora.so goes there (a relative folder is taken
# under the install prefix). This is what the LuaRocks build passes.
#
# VELMORA_LUA_CMOD_DIR empty: the folder is chosen when installing, from the
# prefix in force then (so `cmake --install build --prefix DIR` counts too):
#   - the default prefix: Lua 5.1's own C module folder, as its pkg-config
#     file names it (INSTALL_CMOD), so plain `require "Velmora"` finds it;
#   - any other prefix: <prefix>/lib/lua/5.1, the layout Lua trees use.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR NOT DEFINED VELMORA_DEFAULT_PREFIX)
  # Remembered on the first configure, before any -DCMAKE_INSTALL_PREFIX
  # given later could hide what the default was.
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(_velmora_default_prefix "${CMAKE_INSTALL_PREFIX}")
  elseif(WIN32)
    set(_velmora_default_prefix "")
  else()
    set(_velmora_default_prefix "/usr/local")
  endif()
  set(VELMORA_DEFAULT_PREFIX "${_velmora_default_prefix}" CACHE INTERNAL
    "The platform's default install prefix")
endif()

if(VELMORA_LUA_CMOD_DIR)
  install(TARGETS Velmora LIBRARY DESTINATION "${VELMORA_LUA_CMOD_DIR}")
else()
  set(VELMORA_SYSTEM_CMOD_DIR "")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(VELMORA_SYSTEM_CMOD_DIR lua5.1 INSTALL_CMOD)
  endif()
  if(NOT VELMORA_SYSTEM_CMOD_DIR)
    # No Lua 5.1 pkg-config file: every prefix gets the tree layout.
    set(VELMORA_SYSTEM_CMOD_DIR "${VELMORA_DEFAULT_PREFIX}/lib/lua/5.1")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"${VELMORA_DEFAULT_PREFIX}\")
      set(_velmora_cmod_dir \"${VELMORA_SYSTEM_CMOD_DIR}\")
    else()
      set(_velmora_cmod_dir \"\${CMAKE_INSTALL_PREFIX}/lib/lua/5.1\")
    endif()
    file(INSTALL DESTINATION \"\${_velmora_cmod_dir}\" TYPE MODULE
      FILES \"$<TARGET_FILE:Velmora>\")
  ")
endif()
