// png_words IMAGE OUT: decodes a PNG with libpng's simplified API as BGRA
// and writes its pixels as little-endian 0xAARRGGBB words (an 8-byte
// header: width, height as uint32). The Lua cross-check compares these
// words with the module's own render; this path shares no code with the
// renderer's decoder.
//   png_words --encode WORDS PNG   the reverse: words file to a PNG.
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

int main(int argc, char** argv) {
  const bool encode = argc == 4 && strcmp(argv[1], "--encode") == 0;
  if (argc != 3 && !encode) {
    fprintf(stderr, "usage: png_words IMAGE OUT | png_words --encode WORDS PNG\n");
    return 2;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (encode) {
    FILE* f = fopen(argv[2], "rb");
    uint32_t size[2];
    if (!f || fread(size, 4, 2, f) != 2) return 1;
    std::vector<uint8_t> px((size_t)size[0] * size[1] * 4);
    if (fread(px.data(), 1, px.size(), f) != px.size()) return 1;
    fclose(f);
    image.width = size[0];
    image.height = size[1];
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, argv[3], 0, px.data(), 0, nullptr) ? 0 : 1;
  }
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    fprintf(stderr, "png_words: %s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
    fprintf(stderr, "png_words: %s: %s\n", argv[1], image.message);
    return 1;
  }
  FILE* f = fopen(argv[2], "wb");
  if (!f) return 1;
  const uint32_t size[2] = {image.width, image.height};
  fwrite(size, 4, 2, f);  // the test machines are little-endian
  fwrite(px.data(), 1, px.size(), f);
  return fclose(f) == 0 ? 0 : 1;
}
