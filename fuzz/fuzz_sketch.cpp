// libFuzzer target: drives Velmora.Sketch through the Lua binding, in an
// embedded Lua 5.1 state, with arbitrary arguments.
//
// Input layout (bytes read in order; a missing byte reads as 0):
//   count       bit 7 clear: 15 + (bit 0) arguments; set: (value % 18)
//   image kind  % 6: 0 light userdata into a guarded buffer, 1 full userdata
//               of exactly the image size, 2 full userdata with guard bytes
//               behind the image, 3 undersized full userdata, 4 null light
//               userdata, 5 another Lua type (next byte picks it)
//   arguments 2..17, each a tag byte and its payload (ReadArgument)
//   the rest    pixel content, repeated over the image (test picture if none)
//
// Every call must return without error and leave the guard bytes and the
// interpreter intact. A call the binding must refuse returns no value and
// leaves the image untouched. A call that runs (at 1 thread) is repeated
// from the same pixels at 1 and at 4 threads and must give the same bytes,
// which the straightforward rendering of tests/reference must give too.
// VELMORA_FUZZ_TRACE=1 prints how each input was read.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "parallel_rows.h"
#include "reference_sketch.h"
#include "sketch_params.h"
#include "test_image.h"
#include "velmora.h"

extern "C" int luaopen_Velmora(lua_State* L);

namespace {

// Largest image the target renders (64 x 64 pixels); larger sizes only
// reach the binding's refusals.
const int64_t kMaxImageBytes = 64 * 64 * 4;
// Empty images still build their lattice; one far beyond any image the
// target renders only costs time and memory, so such inputs are skipped.
const int32_t kMaxCells = 1 << 20;
const size_t kGuardBytes = 64;
const uint8_t kGuardByte = 0xA5;

const double kSpecials[] = {
    NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 0.5, -0.5, 0.999999, 1, -1, 2, 3, 3.5, 12,
    49.5, 50, 99.999, 100, 101, 255, 256, 1e9, 2147483647.0, 2147483648.0, -2147483648.0,
    -2147483649.0, 4294967296.0, 9007199254740992.0, 1e300, -1e300, 1.7976931348623157e308,
    4.9e-324, 1e-300, 16777215, 16777216, -16777216, 64, 65, -4,
};
const int kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

struct Reader {
  const uint8_t* data;
  size_t size, pos;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  double Double() {
    uint8_t b[8];
    for (uint8_t& v : b) v = Byte();
    double d;
    memcpy(&d, b, 8);
    return d;
  }
};

lua_State* gL = nullptr;
int gDummy;  // address for light userdata passed as a number

int Noop(lua_State*) { return 0; }

// Sizes run from -4 to 64; half of the byte values give -4..11, which
// keeps most images tiny and the runs fast.
double SizeFromByte(uint8_t v) { return (double)((v & 0x80) ? v % 69 : v % 16) - 4; }

double ReadNumber(Reader* r, bool size) {
  const uint8_t how = r->Byte() % 4, v = r->Byte();
  switch (how) {
    case 0:  // a small signed integer
      return size ? SizeFromByte(v) : (double)(int8_t)v;
    case 1:
      return kSpecials[v % kSpecialCount];
    case 2:  // fractional
      return size ? SizeFromByte(v) + (r->Byte() % 16) / 16.0 : (int8_t)v / 16.0;
    default:
      return size ? SizeFromByte(v) : r->Double();
  }
}

// Pushes one argument: mostly numbers, also numeric and other strings,
// nil, booleans, tables, functions and userdata.
void ReadArgument(Reader* r, bool size) {
  const uint8_t tag = r->Byte() % 12;
  char text[64];
  switch (tag) {
    case 0: case 1: case 2: case 3: case 4:
      lua_pushnumber(gL, ReadNumber(r, size));
      break;
    case 5:  // a number as text, as lua_tonumber converts it
      snprintf(text, sizeof text, (r->Byte() & 1) ? " %.17g " : "%.3f", ReadNumber(r, size));
      lua_pushstring(gL, text);
      break;
    case 6: {
      static const char* kWords[] = {"", "abc", "0x10", "1e400", "nan", "-inf", "12px", " "};
      lua_pushstring(gL, kWords[r->Byte() % 8]);
      break;
    }
    case 7:
      lua_pushnil(gL);
      break;
    case 8:
      lua_pushboolean(gL, r->Byte() & 1);
      break;
    case 9:
      lua_newtable(gL);
      break;
    case 10:
      lua_pushlightuserdata(gL, (r->Byte() & 1) ? &gDummy : nullptr);
      break;
    default:
      if (r->Byte() & 1)
        lua_pushcfunction(gL, Noop);
      else
        lua_newuserdata(gL, 8);
      break;
  }
}

void Fail(const char* what) {
  fprintf(stderr, "contract violated: %s\n", what);
  abort();
}

// Small fuzz images are spread over the threads too.
void SetThreads(int n) {
  velmora::SetThreadCount(n);
  velmora::SetWorkPerThread(1);
}

// One argument as the binding reads it from stack slot `at`; slots past
// the call's last argument are absent, which read as 0 and false.
void ReadBackArg(int, int, void** image) { *image = nullptr; }
void ReadBackArg(int at, int last, double* number) {
  *number = at <= last ? lua_tonumber(gL, at) : 0;
}
void ReadBackArg(int at, int last, int* flag) { *flag = at <= last && lua_toboolean(gL, at); }

// The arguments of a call with the count values at base+1.. as the binding
// reads them.
velmora::SketchArgs ReadBack(int base, int count) {
  velmora::SketchArgs a;
  int at = base;
#define VELMORA_READ_BACK(kind, name, note) ReadBackArg(++at, base + count, &a.name);
  VELMORA_SKETCH_ARGS(VELMORA_READ_BACK)
#undef VELMORA_READ_BACK
  return a;
}

// Calls Sketch with the count arguments at base+1..; returns the result
// count after checking that the call raised nothing and that a result is
// the last argument.
int Call(int base, int count) {
  lua_getglobal(gL, "Velmora");
  lua_getfield(gL, -1, "Sketch");
  lua_remove(gL, -2);
  for (int i = 1; i <= count; ++i) lua_pushvalue(gL, base + i);
  const int top = lua_gettop(gL) - count - 1;
  if (lua_pcall(gL, count, LUA_MULTRET, 0) != 0) Fail("Sketch raised an error");
  const int results = lua_gettop(gL) - top;
  if (results > 1) Fail("more than one result");
  if (results == 1) {
    // NaN is not equal to itself, so compare numbers by their bits.
    bool same;
    if (count == 0) {
      same = lua_isnil(gL, -1);
    } else if (lua_type(gL, -1) == LUA_TNUMBER && lua_type(gL, base + count) == LUA_TNUMBER) {
      const double x = lua_tonumber(gL, -1), y = lua_tonumber(gL, base + count);
      same = memcmp(&x, &y, sizeof x) == 0;
    } else {
      same = lua_rawequal(gL, -1, base + count);
    }
    if (!same) Fail("the result is not the last argument");
  }
  lua_settop(gL, top);
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The images are tiny: idle workers should sleep at once rather than
  // spin against the renders of other fuzzing processes.
  setenv("KMP_BLOCKTIME", "0", 0);
  SetThreads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r = {data, size, 0};
  const uint8_t countByte = r.Byte();
  const int count = (countByte & 0x80) ? countByte % 18 : 15 + (countByte & 1);
  int kind = r.Byte() % 6;
  const uint8_t kindDetail = r.Byte();

  // A fresh state per input, so every allocation of the input is freed by
  // its end and a leak shows at once.
  gL = luaL_newstate();
  if (!gL) return 0;
  lua_pushcfunction(gL, luaopen_Velmora);
  lua_call(gL, 0, 0);

  // Arguments 2..17 first, so the image can be sized from them.
  const int base = 0;
  lua_pushnil(gL);  // slot for the image
  for (int i = 2; i <= 17; ++i) ReadArgument(&r, i <= 3);
  const velmora::SketchArgs a = ReadBack(base, count);
  velmora::SketchParams params;
  const bool valid = velmora::MakeSketchParams(&a, &params);
  if (valid && params.cellCount > kMaxCells) {
    lua_close(gL);
    return 0;
  }
  const int64_t bytes = valid ? (int64_t)params.width * params.height * 4 : -1;
  if (bytes > kMaxImageBytes && kind <= 2) kind = 3;
  if (count == 0) kind = 5;  // no image argument at all: reads as none

  // The image: guard bytes, pixels, guard bytes. Full userdata hold only
  // the pixels (and trailing guard for kind 2); light userdata point into
  // the middle of the heap block.
  const size_t imageBytes = bytes > 0 && bytes <= kMaxImageBytes ? (size_t)bytes : 0;
  std::vector<uint8_t> original(imageBytes);
  if (r.pos < r.size) {
    for (size_t i = 0; i < imageBytes; ++i) original[i] = data[r.pos + i % (r.size - r.pos)];
  } else if (imageBytes) {
    MakeTestImage((uint32_t*)original.data(), params.width, params.height, kindDetail);
  }
  std::vector<uint8_t> block(kGuardBytes + imageBytes + kGuardBytes, kGuardByte);
  uint8_t* pixels = nullptr;  // where the image bytes live
  size_t trailing = 0;        // guard bytes right after them
  switch (kind) {
    case 0:
      pixels = block.data() + kGuardBytes;
      trailing = kGuardBytes;
      lua_pushlightuserdata(gL, pixels);
      break;
    case 1:
    case 2: {
      trailing = kind == 2 ? kGuardBytes : 0;
      pixels = (uint8_t*)lua_newuserdata(gL, imageBytes + trailing);
      memset(pixels + imageBytes, kGuardByte, trailing);
      break;
    }
    case 3: {
      // Refused unless the image is empty: at least one byte short.
      const size_t have = imageBytes ? kindDetail % imageBytes : kindDetail % 16;
      pixels = (uint8_t*)lua_newuserdata(gL, have);
      memset(pixels, kGuardByte, have);
      trailing = have;  // all of it must stay as it is
      break;
    }
    case 4:
      lua_pushlightuserdata(gL, nullptr);
      break;
    default:
      switch (kindDetail % 6) {
        case 0: lua_pushnil(gL); break;
        case 1: lua_pushnumber(gL, 4096); break;
        case 2: lua_pushstring(gL, "pixels pixels pixels pixels"); break;
        case 3: lua_pushboolean(gL, 1); break;
        case 4: lua_newtable(gL); break;
        default: lua_pushcfunction(gL, Noop); break;
      }
      break;
  }
  lua_replace(gL, base + 1);
  const bool holdsImage = kind <= 2;
  if (holdsImage && imageBytes) memcpy(pixels, original.data(), imageBytes);

  // Expected outcome: the call runs when the size is valid and either the
  // image is empty or the argument holds it.
  const bool runs = valid && (bytes == 0 || holdsImage);
  if (getenv("VELMORA_FUZZ_TRACE"))
    fprintf(stderr, "count %d kind %d width %g height %g dotSize %g bytes %lld -> %s\n", count,
            kind, a.width, a.height, a.dotSize, (long long)bytes, runs ? "runs" : "refused");
  const int results = Call(base, count);
  if (results != (runs ? 1 : 0)) Fail(runs ? "a valid call was refused" : "a bad call ran");

  // Nothing outside the image may change; a refused call changes nothing.
  const uint8_t* guardEnd = kind == 3 ? pixels : pixels ? pixels + imageBytes : nullptr;
  for (size_t i = 0; guardEnd && i < trailing; ++i)
    if (guardEnd[i] != kGuardByte) Fail("a byte after the image changed");
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (block[i] != kGuardByte || block[kGuardBytes + imageBytes + i] != kGuardByte)
      Fail("a guard byte of the light userdata block changed");
  if (!runs && holdsImage && imageBytes && memcmp(pixels, original.data(), imageBytes) != 0)
    Fail("a refused call wrote the image");

  // Same bytes again, and at one thread.
  if (runs && holdsImage && imageBytes > 0) {
    const std::vector<uint8_t> first(pixels, pixels + imageBytes);
    for (int threads : {1, 4}) {
      memcpy(pixels, original.data(), imageBytes);
      SetThreads(threads);
      const int again = Call(base, count);
      SetThreads(1);
      if (again != 1) Fail("a repeated call was refused");
      if (memcmp(pixels, first.data(), imageBytes) != 0)
        Fail(threads == 1 ? "the same call gave other bytes" : "four threads gave other bytes");
    }
    // And the reference must agree.
    velmora::SketchArgs ref = a;
    std::vector<uint8_t> expected = original;
    ref.pixels = expected.data();
    if (velmora::ReferenceSketch(&ref) != velmora::kSketchDone) Fail("the reference refused");
    if (memcmp(expected.data(), first.data(), imageBytes) != 0)
      Fail("the render differs from the reference rendering");
  }
  lua_close(gL);
  return 0;
}
