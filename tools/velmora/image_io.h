// Image codecs for the velmora renderer, all in memory, one file per format
// under codecs/ behind one codec record (codecs/codec.h). A decoded picture
// is the core's 0xAARRGGBB words, turned upright by its EXIF orientation,
// with its ICC profile kept for the encoder.
#ifndef VELMORA_TOOL_IMAGE_IO_H
#define VELMORA_TOOL_IMAGE_IO_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace velmora_tool {

// Format ids (--format), also the format from a file name: one per codec
// row of tools/velmora/CMakeLists.txt, in its order (kFormatPng, ...); a
// codec that does not write leaves its id unused.
enum OutFormat {
#define VELMORA_CODEC(Name) kFormat##Name,
#include "codecs.inc"
#undef VELMORA_CODEC
};

// Leaves new elements uninitialised: every decoder writes each pixel, and
// a zero fill first would map a big picture's pages on one thread, before
// the decoder's threads could share that work.
template <typename T>
struct Uninitialized : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <typename U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Pixels = std::vector<uint32_t, Uninitialized<uint32_t>>;

struct Image {
  int width = 0;
  int height = 0;
  Pixels words;                 // row after row from the top, 0xAARRGGBB
  std::vector<uint8_t> icc;     // the input's ICC profile, empty when none
  std::string note;             // what of the input's metadata was left out, for stderr
};

// How a decode ended. Memory running out is told apart from a refused
// input because the renderer gives the two different exit statuses.
enum class DecodeResult { kOk, kRefused, kOutOfMemory };

// Decodes a whole file held in memory. Refuses, with kRefused and a
// one-line reason in *error, anything truncated or corrupt, a header larger
// than maxMegapixels (checked before any pixel is decoded) and the formats
// not read. An input without alpha reads as opaque. A JPEG is decoded in
// strips on up to `threads` threads; the pixels never depend on it.
DecodeResult DecodeImage(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
                         std::string* error, int threads = 1);

// Bytes enough to recognise every format from an input's start (the
// longest signature is 12 bytes; the rest is margin).
constexpr size_t kSniffBytes = 64;

// True when an input's first bytes (at least kSniffBytes, fewer only when
// that is all there is) are a format that is read; false with the reason
// otherwise, as DecodeImage would give it. The renderer asks before it
// reads the rest, so a device or a video costs a few kilobytes.
bool IsReadable(const uint8_t* data, size_t size, std::string* why);

struct EncodeSettings {
  int format;          // OutFormat
  int quality;         // JPEG and WebP, 1..100
  int pngCompression;  // zlib level 0..9
  uint32_t backColor;  // 0xRRGGBB, under JPEG's flattened alpha
  int threads;         // PNG and JPEG encoder threads; the bytes never depend on it
};

// False, with the reason, when a width x height picture is larger than
// `format` can hold (JPEG 65,500 a side, WebP 16,383); checked before
// rendering so that such a job is refused like a bad input.
bool FitsFormat(int format, int width, int height, std::string* error);

// Encodes image into *out. PNG, WebP and TIFF keep alpha when any pixel is
// not opaque; JPEG flattens alpha onto backColor. The ICC profile goes with.
bool EncodeImage(const Image& image, const EncodeSettings& settings, std::vector<uint8_t>* out,
                 std::string* error);

// EXIF orientation (1..8) applied to a picture: the result is upright.
// Turning needs a second copy of the pixels; when memory runs out it throws
// std::bad_alloc, which ends the renderer's job with status 1.
void ApplyOrientation(int orientation, Image* image);

// Output format from a file name's extension; -1 when it has none we write.
int FormatFromName(const std::string& name);

// Extension written for a format ("png", "jpg", "webp", "tif").
const char* FormatExtension(int format);

// The format table of docs/cli.md (Markdown), from the codec records.
std::string FormatsMarkdown();

}  // namespace velmora_tool

#endif
