// Image codecs for the velmora renderer, all in memory: PNG through libpng,
// JPEG through TurboJPEG, WebP through libwebp, TIFF through libtiff. A
// decoded picture is the core's 0xAARRGGBB words, turned upright by its
// EXIF orientation, with its ICC profile kept for the encoder.
#ifndef VELMORA_TOOL_IMAGE_IO_H
#define VELMORA_TOOL_IMAGE_IO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace velmora_tool {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> words;  // row after row from the top, 0xAARRGGBB
  std::vector<uint8_t> icc;     // the input's ICC profile, empty when none
};

// Decodes a whole file held in memory. Refuses, with false and a one-line
// reason in *error, anything truncated or corrupt, a header larger than
// maxMegapixels (checked before any pixel is decoded) and the formats not
// read. An input without alpha reads as opaque.
bool DecodeImage(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
                 std::string* error);

struct EncodeSettings {
  int format;          // OutFormat
  int quality;         // JPEG and WebP, 1..100
  int pngCompression;  // zlib level 0..9
  uint32_t backColor;  // 0xRRGGBB, under JPEG's flattened alpha
  int threads;         // PNG and JPEG encoder threads; the bytes never depend on it
};

// Encodes image into *out. PNG, WebP and TIFF keep alpha when any pixel is
// not opaque; JPEG flattens alpha onto backColor. The ICC profile goes with.
bool EncodeImage(const Image& image, const EncodeSettings& settings, std::vector<uint8_t>* out,
                 std::string* error);

// EXIF orientation (1..8) applied to a picture: the result is upright.
void ApplyOrientation(int orientation, Image* image);

}  // namespace velmora_tool

#endif
