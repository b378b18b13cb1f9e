// libFuzzer target: the renderer's decoders (format sniffing, libpng,
// libjpeg in strips on three threads with the JPEG marker scan, libwebp,
// libtiff, the EXIF orientation) on arbitrary bytes, under the sanitizers. A picture that
// decodes is also turned and encoded to PNG and JPEG.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image_io.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora_tool::DecodeResult;
  velmora_tool::Image image;
  std::string error;
  if (velmora_tool::DecodeImage(data, size, 4, &image, &error, 3) != DecodeResult::kOk) return 0;
  if (image.words.size() != (size_t)image.width * (size_t)image.height) __builtin_trap();
  std::vector<uint8_t> out;
  for (int format : {velmora_tool::kFormatPng, velmora_tool::kFormatJpeg})
    velmora_tool::EncodeImage(image, {format, 80, 1, 0xFFFFFF, 2}, &out, &error);
  return 0;
}
