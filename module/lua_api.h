// The Lua 5.1 C API as a module sees it. Before including, define
// VELMORA_LUA_FUNCTIONS(X) to list every API function the file calls
// (those behind lua.h's macros included: lua_pop is lua_settop).
//
// Linux: the host process's own functions, by normal dynamic linking.
//
// Windows: hosts provide the API as lua51.dll, lua5.1.dll or from their own
// executable, so the module imports none of it. Each listed name is instead
// a function pointer in namespace velmora, filled by BindLua from a module
// of the process that exports the whole list; code inside namespace velmora
// calls it unqualified, as it would the function. The module never loads a
// DLL itself, so no file planted beside the host can become its Lua.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>

namespace velmora {

#define VELMORA_LUA_POINTER(name) inline decltype(&::name) name = nullptr;
VELMORA_LUA_FUNCTIONS(VELMORA_LUA_POINTER)
#undef VELMORA_LUA_POINTER

// The module the pointers come from.
inline HMODULE boundLua = nullptr;

// Takes every listed function from m, or changes nothing when one is
// missing. Rebinding to the same module writes nothing, so other threads
// may be calling through the pointers meanwhile.
inline bool BindLuaModule(HMODULE m) {
  if (!m) return false;
  if (m == boundLua) return true;
#define VELMORA_LUA_HAS(name) \
  if (!GetProcAddress(m, #name)) return false;
  VELMORA_LUA_FUNCTIONS(VELMORA_LUA_HAS)
#undef VELMORA_LUA_HAS
#define VELMORA_LUA_TAKE(name) \
  name = reinterpret_cast<decltype(name)>(reinterpret_cast<void (*)()>(GetProcAddress(m, #name)));
  VELMORA_LUA_FUNCTIONS(VELMORA_LUA_TAKE)
#undef VELMORA_LUA_TAKE
  boundLua = m;
  return true;
}

// Binds to the Lua whose code made the call at caller (the opener's return
// address: the Lua core doing the require); else keeps the Lua bound
// before; else binds to the first module already loaded that exports the
// API: lua51.dll, lua5.1.dll, lua.dll, the executable, then every module of
// the process. False when none does.
inline bool BindLua(const void* caller) {
  HMODULE m = nullptr;
  if (caller &&
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(caller), &m) &&
      BindLuaModule(m))
    return true;
  if (boundLua) return true;
  const wchar_t* const known[] = {L"lua51.dll", L"lua5.1.dll", L"lua.dll", nullptr /* the exe */};
  for (const wchar_t* name : known)
    if (BindLuaModule(GetModuleHandleW(name))) return true;
  HMODULE all[1024];
  DWORD size = 0;
  if (!K32EnumProcessModules(GetCurrentProcess(), all, sizeof all, &size)) return false;
  for (DWORD i = 0; i < size / sizeof all[0] && i < 1024; ++i)
    if (BindLuaModule(all[i])) return true;
  return false;
}

}  // namespace velmora
#endif
