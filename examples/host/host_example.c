/* A host embedding Lua 5.1, as a paint program would: it owns
 * a 32-bit BGRA image, hands it to a user script as a light userdata and
 * saves whatever the script left in it.
 *
 *   host_example SCRIPT OUT.pam [MODULE_DIR]
 *
 * The script sees three globals: image (the pixel address), width and
 * height. MODULE_DIR, when given, is searched for Velmora first. */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#define MODULE_PATTERN "/?.dll;"
#else
#define MODULE_PATTERN "/?.so;"
#endif

enum { kWidth = 480, kHeight = 320 };

/* Something to paint: colour ramps with an opaque alpha, as a photo would
 * arrive. Pixels are the words 0xAARRGGBB, rows top to bottom. */
static void FillImage(uint32_t* pixels, int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t r = (uint32_t)(255 * x / (width - 1));
      const uint32_t g = (uint32_t)(255 * y / (height - 1));
      const uint32_t b = (uint32_t)(255 - (r + g) / 2);
      pixels[(size_t)y * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

/* PAM with alpha: the header, then R, G, B, A per pixel. */
static int WritePam(const char* path, const uint32_t* pixels, int width, int height) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
          width, height);
  for (size_t i = 0; i < (size_t)width * height; ++i) {
    const uint32_t p = pixels[i];
    const unsigned char rgba[4] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8),
                                   (unsigned char)p, (unsigned char)(p >> 24)};
    fwrite(rgba, 1, 4, f);
  }
  return fclose(f) == 0;
}

/* package.cpath = MODULE_DIR .. "/?.so;" .. package.cpath */
static void PrependModuleDir(lua_State* L, const char* dir) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  lua_pushfstring(L, "%s" MODULE_PATTERN "%s", dir, lua_tostring(L, -1));
  lua_setfield(L, -3, "cpath");
  lua_pop(L, 2);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: host_example SCRIPT OUT.pam [MODULE_DIR]\n");
    return 2;
  }
  uint32_t* pixels = malloc((size_t)kWidth * kHeight * sizeof *pixels);
  if (!pixels) return 1;
  FillImage(pixels, kWidth, kHeight);

  lua_State* L = luaL_newstate();
  if (!L) return 1;
  luaL_openlibs(L);
  if (argc == 4) PrependModuleDir(L, argv[3]);

  /* The image stays the host's: the script gets its address, not a copy.
   * It must stay valid for as long as the script may use it. */
  lua_pushlightuserdata(L, pixels);
  lua_setglobal(L, "image");
  lua_pushinteger(L, kWidth);
  lua_setglobal(L, "width");
  lua_pushinteger(L, kHeight);
  lua_setglobal(L, "height");

  int status = 0;
  if (luaL_dofile(L, argv[1])) {
    fprintf(stderr, "script failed: %s\n", lua_tostring(L, -1));
    status = 1;
  }
  lua_close(L);
  if (status == 0 && !WritePam(argv[2], pixels, kWidth, kHeight)) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    status = 1;
  }
  if (status == 0) printf("wrote %s\n", argv[2]);
  free(pixels);
  return status;
}
