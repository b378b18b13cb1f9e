// vtest: a test-only Lua module that makes and inspects pixel buffers, so
// the Lua tests can drive Velmora.Sketch as a host would.
//
//   vtest.buffer(words)             zeroed full userdata of 32-bit words
//   vtest.image(w, h, seed)         full userdata holding MakeTestImage
//   vtest.light(ud [, offsetWords]) light userdata pointing into ud
//   vtest.null()                    a light userdata holding NULL
//   vtest.get(ud, i) / set(ud, i, v) one word by zero-based index
//   vtest.fill(ud, v [, first, count]) set a run of words
//   vtest.copy(ud)                  a new userdata with the same bytes
//   vtest.hash(ud [, first, count]) FNV-1a 64 of words, as 16 hex digits
//   vtest.words(ud)                 size in words
//   vtest.swap(ud)                  bytes 0 and 2 of every word exchanged
//                                   (BGRA <-> RGBA), in place
//   vtest.load(s) / vtest.dump(ud)  a new userdata holding string s's
//                                   bytes; ud's bytes as a string
#define VELMORA_LUA_FUNCTIONS(X)                                                    \
  X(lua_objlen) X(lua_touserdata) X(lua_newuserdata) X(lua_pushlightuserdata)       \
  X(lua_pushnumber) X(lua_pushstring) X(luaL_checktype) X(luaL_checknumber)         \
  X(luaL_checkinteger) X(luaL_optnumber) X(luaL_optinteger) X(luaL_argerror)        \
  X(luaL_register) X(luaL_checklstring) X(lua_pushlstring)
#include "lua_api.h"

#include <stdio.h>
#include <string.h>

#include "test_image.h"

// In Velmora's namespace only to see the Windows API table (lua_api.h).
namespace velmora {
namespace {

uint32_t* Words(lua_State* L, int idx, size_t* count) {
  luaL_checktype(L, idx, LUA_TUSERDATA);
  *count = lua_objlen(L, idx) / 4;
  return static_cast<uint32_t*>(lua_touserdata(L, idx));
}

size_t CheckIndex(lua_State* L, int idx, size_t count) {
  const lua_Number v = luaL_checknumber(L, idx);
  if (!(v >= 0) || v >= (lua_Number)count) luaL_argerror(L, idx, "index out of range");
  return (size_t)v;
}

uint32_t* NewWords(lua_State* L, size_t count) {
  void* p = lua_newuserdata(L, count * 4);
  memset(p, 0, count * 4);
  return static_cast<uint32_t*>(p);
}

int Buffer(lua_State* L) {
  NewWords(L, (size_t)luaL_checkinteger(L, 1));
  return 1;
}

int Image(lua_State* L) {
  const int w = (int)luaL_checkinteger(L, 1), h = (int)luaL_checkinteger(L, 2);
  const uint32_t seed = (uint32_t)luaL_optnumber(L, 3, 1);
  luaL_argcheck(L, w >= 0 && h >= 0, 1, "negative size");
  MakeTestImage(NewWords(L, (size_t)w * (size_t)h), w, h, seed);
  return 1;
}

int Light(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  const size_t off = (size_t)luaL_optinteger(L, 2, 0);
  luaL_argcheck(L, off <= count, 2, "offset out of range");
  lua_pushlightuserdata(L, p + off);
  return 1;
}

int Null(lua_State* L) {
  lua_pushlightuserdata(L, nullptr);
  return 1;
}

int Get(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  lua_pushnumber(L, p[CheckIndex(L, 2, count)]);
  return 1;
}

int Set(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  p[CheckIndex(L, 2, count)] = (uint32_t)(long long)luaL_checknumber(L, 3);
  return 0;
}

int Fill(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  const uint32_t v = (uint32_t)(long long)luaL_checknumber(L, 2);
  const size_t first = (size_t)luaL_optinteger(L, 3, 0);
  const size_t n = (size_t)luaL_optinteger(L, 4, (lua_Integer)(count - (first < count ? first : count)));
  luaL_argcheck(L, first <= count && n <= count - first, 4, "range out of buffer");
  for (size_t i = 0; i < n; ++i) p[first + i] = v;
  return 0;
}

int Copy(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  memcpy(NewWords(L, count), p, count * 4);
  return 1;
}

int Hash(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  const size_t first = (size_t)luaL_optinteger(L, 2, 0);
  const size_t n = (size_t)luaL_optinteger(L, 3, (lua_Integer)(count - (first < count ? first : count)));
  luaL_argcheck(L, first <= count && n <= count - first, 3, "range out of buffer");
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)HashPixels(p + first, n));
  lua_pushstring(L, hex);
  return 1;
}

int WordCount(lua_State* L) {
  size_t count;
  Words(L, 1, &count);
  lua_pushnumber(L, (lua_Number)count);
  return 1;
}

int Swap(lua_State* L) {
  size_t count;
  uint32_t* p = Words(L, 1, &count);
  for (size_t i = 0; i < count; ++i)
    p[i] = (p[i] & 0xFF00FF00u) | ((p[i] >> 16) & 0xFFu) | ((p[i] & 0xFFu) << 16);
  return 0;
}

int Load(lua_State* L) {
  size_t n;
  const char* s = luaL_checklstring(L, 1, &n);
  memcpy(lua_newuserdata(L, n), s, n);
  return 1;
}

int Dump(lua_State* L) {
  luaL_checktype(L, 1, LUA_TUSERDATA);
  lua_pushlstring(L, static_cast<const char*>(lua_touserdata(L, 1)), lua_objlen(L, 1));
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"buffer", Buffer}, {"image", Image}, {"light", Light}, {"get", Get},
    {"set", Set},       {"fill", Fill},   {"copy", Copy},   {"hash", Hash},
    {"words", WordCount}, {"null", Null},  {"swap", Swap},  {"load", Load},
    {"dump", Dump},     {nullptr, nullptr},
};

}  // namespace

#if defined(_WIN32)
#define VTEST_EXPORT extern "C" __declspec(dllexport)
#else
#define VTEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

int Open(lua_State* L) {
  luaL_register(L, "vtest", kFunctions);
  return 1;
}

}  // namespace velmora

VTEST_EXPORT __attribute__((noinline)) int luaopen_vtest(lua_State* L) {
#if defined(_WIN32)
  // The Lua doing this require, as Velmora.dll binds (module/lua_api.h).
  if (!velmora::BindLua(__builtin_return_address(0))) return 0;
#endif
  return velmora::Open(L);
}
