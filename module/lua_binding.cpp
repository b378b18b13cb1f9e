// The Lua 5.1 binding: reads the sixteen arguments of Velmora.Sketch and
// hands them to the core. Works with any Lua 5.1 API (PUC Lua, LuaJIT).
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "velmora.h"

#if defined(_WIN32)
#include <windows.h>
#define VELMORA_EXPORT extern "C" __declspec(dllexport)
#else
#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// LuaJIT's type tag for FFI cdata; PUC Lua never returns it.
const int kTypeCdata = 10;

// The image argument must be memory the script owns: a full userdata at
// least as large as the image, a light userdata or an FFI cdata. Anything
// else addresses nothing (nil, numbers, ...) or the interpreter's own
// objects (tables, functions, threads, strings).
bool ImageArgumentUsable(lua_State* L, const void* pixels, int64_t bytes) {
  if (bytes == 0) return true;
  if (!pixels) return false;
  switch (lua_type(L, 1)) {
    case LUA_TUSERDATA:
      return (int64_t)lua_objlen(L, 1) >= bytes;
    case LUA_TLIGHTUSERDATA:
    case kTypeCdata:
      return true;
    default:
      return false;
  }
}

// Velmora.Sketch(pixels, width, height, dotSize, jitter, spacing,
//   colorJitter, blendMode, backColor, shading, ambient, diffuse, specular,
//   shininess, seed, centerSampling)
// One result (the last argument passed) when the image was rewritten, none
// when it was refused or memory ran out. Never raises an error.
int Sketch(lua_State* L) {
  velmora::SketchArgs a;
  a.pixels = const_cast<void*>(lua_topointer(L, 1));
  a.width = lua_tonumber(L, 2);
  a.height = lua_tonumber(L, 3);
  a.dotSize = lua_tonumber(L, 4);
  a.jitter = lua_tonumber(L, 5);
  a.spacing = lua_tonumber(L, 6);
  a.colorJitter = lua_tonumber(L, 7);
  a.blendMode = lua_tonumber(L, 8);
  a.backColor = lua_tonumber(L, 9);
  a.shading = lua_tonumber(L, 10);
  a.ambient = lua_tonumber(L, 11);
  a.diffuse = lua_tonumber(L, 12);
  a.specular = lua_tonumber(L, 13);
  a.shininess = lua_tonumber(L, 14);
  a.seed = lua_tonumber(L, 15);
  a.centerSampling = lua_toboolean(L, 16);

  const int64_t bytes = velmora::SketchImageBytes(&a);
  if (bytes < 0 || !ImageArgumentUsable(L, a.pixels, bytes)) return 0;
  if (velmora::SketchImage(&a, nullptr) != velmora::kSketchDone) return 0;
  // The result is the caller's last argument, left on the stack. With no
  // arguments at all there is none, so give nil rather than a frame slot.
  if (lua_gettop(L) == 0) lua_pushnil(L);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"Sketch", Sketch},
    {nullptr, nullptr},
};

#if defined(_WIN32)
// A host closing its Lua state unloads the module while the threading
// runtime's idle workers may still sit in its code: pin it for the life of
// the process.
void PinModule() {
  HMODULE self;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinModule), &self);
}
#else
// Linux links the module with -z nodelete for the same reason.
void PinModule() {}
#endif

}  // namespace

VELMORA_EXPORT int luaopen_Velmora(lua_State* L) {
  PinModule();
  luaL_register(L, "Velmora", kFunctions);
  return 1;
}
