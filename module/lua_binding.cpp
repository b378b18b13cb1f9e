// The Lua 5.1 binding: reads the sixteen arguments of Velmora.Sketch (and of
// SketchRGBA, its extension for images stored R, G, B, A) and hands them to
// the core. Works with any Lua 5.1 API (PUC Lua, LuaJIT).
#define VELMORA_LUA_FUNCTIONS(X)                                                   \
  X(lua_gettop) X(lua_settop) X(lua_type) X(lua_tonumber) X(lua_toboolean)        \
  X(lua_topointer) X(lua_touserdata) X(lua_objlen) X(lua_pushnil) X(lua_pushvalue) \
  X(lua_setfield) X(lua_pcall) X(luaL_loadstring) X(luaL_register) X(lua_getmetatable) \
  X(lua_rawequal) X(lua_pushstring) X(lua_rawget) X(lua_iscfunction) X(lua_pushcclosure)
#include "lua_api.h"

#include "velmora.h"

#if defined(_WIN32)
#define VELMORA_EXPORT extern "C" __declspec(dllexport)
#else
#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace velmora {
namespace {

// LuaJIT's type tag for FFI cdata; PUC Lua never returns it.
const int kTypeCdata = 10;

// The table keys the image checks look up, kept as upvalues of Sketch and
// SketchRGBA: pushing a new string may raise an out-of-memory error, and a
// call must never raise.
#define VELMORA_LOOKUP_KEYS(X) X(kKeyLoaded, "_LOADED") X(kKeyFile, "FILE*") \
  X(kKeyLove, "love") X(kKeyFfi, "ffi") X(kKeyTypeOf, "typeOf")
enum LookupKey {
  kNoKey,
#define VELMORA_KEY_ENUM(id, text) id,
  VELMORA_LOOKUP_KEYS(VELMORA_KEY_ENUM)
#undef VELMORA_KEY_ENUM
  kKeyCount = kKeyTypeOf
};

// Pushes t[key] for the value at index t, raw: a strict or autoloading
// table's __index must neither run nor raise inside a call. Nil when t is
// not a table.
void PushRawField(lua_State* L, int t, LookupKey key) {
  if (lua_type(L, t) != LUA_TTABLE) return lua_pushnil(L);
  if (t < 0 && t > LUA_REGISTRYINDEX) t += lua_gettop(L) + 1;
  lua_pushvalue(L, lua_upvalueindex(key));
  lua_rawget(L, t);
}

// Given a cdata and package.loaded.ffi: its size and the address it
// designates (a const char * cdata); then whether a C type can point to it,
// which no reference can. No require: opening ffi a second time resets
// LuaJIT's C types under every live cdata, so without package.loaded.ffi
// the image is refused. No global either (not even pcall): the script owns
// the globals.
const char kMeasureCdata[] =
    "local v, ffi = ...\n"
    "return ffi.sizeof(v), ffi.cast('const char *', v)";
const char kPointToCdata[] =
    "local v, ffi = ...\n"
    "return ffi.typeof('$ *', ffi.typeof(v))";

// Runs chunk(cdata at index 1, the value at index ffi) protected; true, with
// its results on the stack, when it returned.
bool RunOnCdata(lua_State* L, const char* chunk, int ffi, int results) {
  if (luaL_loadstring(L, chunk) != 0) return false;
  lua_pushvalue(L, 1);
  lua_pushvalue(L, ffi);
  return lua_pcall(L, 2, results, 0) == 0;
}

// The pixels of the cdata at index 1 when it holds at least bytes bytes: an
// object (array, VLA, struct) at its own address, a reference to one at the
// address it refers to. Pointers (their pointee has no size), scalars and
// whatever the measuring fails on give null. Lua's API gives a cdata's
// address as that of its value, which for a reference is the pointer to
// the object.
void* CdataPixels(lua_State* L, int64_t bytes) {
  const int top = lua_gettop(L);
  void* pixels = nullptr;
  PushRawField(L, LUA_REGISTRYINDEX, kKeyLoaded);
  PushRawField(L, -1, kKeyFfi);
  const int ffi = top + 2;
  if (lua_type(L, ffi) == LUA_TTABLE && RunOnCdata(L, kMeasureCdata, ffi, 2) &&
      lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) >= (lua_Number)bytes &&
      lua_type(L, -1) == kTypeCdata) {
    void* const* self = static_cast<void* const*>(lua_topointer(L, 1));
    void* at = *static_cast<void* const*>(lua_topointer(L, -1));
    if (at == self || (at == *self && !RunOnCdata(L, kPointToCdata, ffi, 1))) pixels = at;
  }
  lua_settop(L, top);
  return pixels;
}

// Whether the full userdata at index 1 is an object of a library that keeps
// its own state in it, which a host must never see overwritten: an io file
// handle (the metatable the io library registered as "FILE*", in PUC Lua
// and LuaJIT alike), or, with LOVE loaded, one of its objects (their
// metatables carry its C method typeOf; the userdata holds the engine's
// pointers, never pixels). Any other metatable may be the host's own
// pixel type, so its block is taken as pixels like a bare one.
bool LibraryObject(lua_State* L) {
  const int top = lua_gettop(L);
  bool known = false;
  if (lua_getmetatable(L, 1)) {
    const int meta = top + 1;
    PushRawField(L, LUA_REGISTRYINDEX, kKeyFile);
    known = lua_rawequal(L, meta, -1);
    PushRawField(L, LUA_REGISTRYINDEX, kKeyLoaded);
    PushRawField(L, -1, kKeyLove);
    const bool love = lua_type(L, -1) == LUA_TTABLE;
    PushRawField(L, meta, kKeyTypeOf);
    known = known || (love && lua_iscfunction(L, -1));
  }
  lua_settop(L, top);
  return known;
}

// Where the image argument's pixels are, or null when it is refused. It
// must be memory the script owns: a full userdata or an FFI cdata at least
// as large as the image, or a light userdata (trusted: Lua cannot measure
// it). Anything else addresses nothing (nil, numbers, ...), the
// interpreter's own objects (tables, functions, threads, strings) or a
// library's (LibraryObject).
void* ImagePixels(lua_State* L, int64_t bytes) {
  switch (lua_type(L, 1)) {
    case LUA_TUSERDATA:
      return (int64_t)lua_objlen(L, 1) >= bytes && !LibraryObject(L) ? lua_touserdata(L, 1)
                                                                     : nullptr;
    case LUA_TLIGHTUSERDATA:
      return lua_touserdata(L, 1);
    case kTypeCdata:
      return CdataPixels(L, bytes);
    default:
      return nullptr;
  }
}

// Argument i of the call, read as its kind says (VELMORA_SKETCH_ARGS). The
// image is found later, once its size is known.
void ReadArg(lua_State*, int, void** out) { *out = nullptr; }
void ReadArg(lua_State* L, int i, double* out) { *out = lua_tonumber(L, i); }
void ReadArg(lua_State* L, int i, int* out) { *out = lua_toboolean(L, i); }

SketchArgs ReadArgs(lua_State* L) {
  SketchArgs a;
  int i = 0;
#define VELMORA_READ_ARG(kind, name, note) ReadArg(L, ++i, &a.name);
  VELMORA_SKETCH_ARGS(VELMORA_READ_ARG)
#undef VELMORA_READ_ARG
  return a;
}

// Velmora.Sketch(pixels, width, height, dotSize, jitter, spacing,
//   colorJitter, blendMode, backColor, shading, ambient, diffuse, specular,
//   shininess, seed, centerSampling), and SketchRGBA with the same
//   arguments for pixels stored R, G, B, A.
// One result (the last argument passed) when the image was rewritten, none
// when it was refused or memory ran out. Never raises an error.
int Run(lua_State* L, PixelOrder order) {
  SketchArgs a = ReadArgs(L);

  // An empty image needs no memory: any first argument completes.
  const int64_t bytes = SketchImageBytes(&a);
  if (bytes < 0) return 0;
  if (bytes > 0 && !(a.pixels = ImagePixels(L, bytes))) return 0;
  if (SketchImage(&a, nullptr, order) != kSketchDone) return 0;
  // The result is the caller's last argument, left on the stack. With no
  // arguments at all there is none, so give nil rather than a frame slot.
  if (lua_gettop(L) == 0) lua_pushnil(L);
  return 1;
}

int Sketch(lua_State* L) { return Run(L, kPixelsBGRA); }
int SketchRGBA(lua_State* L) { return Run(L, kPixelsRGBA); }

const luaL_Reg kFunctions[] = {
    {"Sketch", Sketch},
    {"SketchRGBA", SketchRGBA},
};
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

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

int Open(lua_State* L) {
  PinModule();
  StartThreads();
  luaL_register(L, "Velmora", kNoFunctions);
  for (const luaL_Reg& f : kFunctions) {
#define VELMORA_PUSH_KEY(id, text) lua_pushstring(L, text);
    VELMORA_LOOKUP_KEYS(VELMORA_PUSH_KEY)
#undef VELMORA_PUSH_KEY
    lua_pushcclosure(L, f.func, kKeyCount);
    lua_setfield(L, -2, f.name);
  }
  return 1;
}

}  // namespace velmora

#if defined(_WIN32)
// For the DLL's entry point (module/dll_entry.cpp): whether a module already
// loaded exports the Lua API. When none does, the DLL refuses to load, so
// require reports an error instead of the opener running without a Lua.
bool VelmoraFindLua() { return velmora::BindLua(nullptr); }
#endif

// On Windows, first binds to the Lua doing this require (the module holding
// the return address), or keeps the one bound before (at load, the first
// found) when that module lacks the API.
VELMORA_EXPORT __attribute__((noinline)) int luaopen_Velmora(lua_State* L) {
#if defined(_WIN32)
  velmora::BindLua(__builtin_return_address(0));
#endif
  return velmora::Open(L);
}
