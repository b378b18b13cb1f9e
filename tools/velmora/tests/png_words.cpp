// png_words IMAGE OUT: decodes IMAGE with stb as RGBA and writes its pixels
// as little-endian 0xAARRGGBB words (a 8-byte header: width, height as
// uint32). The Lua cross-check compares these words with the module's own
// render; the conversion here is written independently of the renderer's.
#include <stdint.h>
#include <stdio.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: png_words IMAGE OUT\n");
    return 2;
  }
  int w, h, n;
  unsigned char* rgba = stbi_load(argv[1], &w, &h, &n, 4);
  if (!rgba) {
    fprintf(stderr, "png_words: %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  FILE* f = fopen(argv[2], "wb");
  if (!f) return 1;
  const uint32_t size[2] = {(uint32_t)w, (uint32_t)h};
  fwrite(size, 4, 2, f);  // the test machines are little-endian
  for (long i = 0; i < (long)w * h; ++i) {
    const unsigned char* p = rgba + 4 * i;
    const unsigned char bgra[4] = {p[2], p[1], p[0], p[3]};
    fwrite(bgra, 1, 4, f);
  }
  stbi_image_free(rgba);
  return fclose(f) == 0 ? 0 : 1;
}
