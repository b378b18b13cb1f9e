// Velmora: repaints a 32-bit image in place as a field of round dots.
//
// The whole public API of the effect core, as used by the Lua binding and
// the command-line renderer:
//
//   SketchArgs        the sixteen arguments of one call, as raw numbers
//   SketchAllocator   optional memory hooks (tests make allocations fail)
//   SketchImage()     normalise the arguments, run the passes, free
//   PixelOrder        the byte order of the image's pixels (BGRA or RGBA)
//   SketchImageBytes()the byte size the image buffer must have
//   SetThreadCount()  how many threads a call may use
//
// The core knows nothing of Lua. Numbers arrive as doubles exactly as a Lua
// host would hand them over (lua_tonumber); normalisation, clamping and the
// conversion to integers happen inside, the same for every caller.
#ifndef VELMORA_H
#define VELMORA_H

#include <stddef.h>
#include <stdint.h>

namespace velmora {

struct SketchArgs {
  void* pixels;          // width*height words 0xAARRGGBB, rewritten in place
  double width;
  double height;
  double dotSize;        // dot diameter in pixels, at least 3
  double jitter;         // point displacement, percent of the pitch
  double spacing;        // dot pitch, percent of dotSize, 50..100
  double colorJitter;    // random per-dot colour offset, in levels
  double blendMode;      // BlendMode below; any other value is transparency
  double backColor;      // 0xRRGGBB
  double shading;        // 1 shades dots as spheres
  double ambient;        // percent
  double diffuse;        // percent
  double specular;       // percent
  double shininess;      // highlight exponent
  double seed;
  int centerSampling;    // non-zero: colour from the cell centre
};

// How the dots are written into the image (SketchArgs::blendMode).
enum BlendMode {
  kBlendTransparent = 0,  // dot colour unmixed, alpha = source alpha * coverage;
                          // every value but 1 and 3 means this
  kBlendOverColor = 1,    // dots over backColor, alpha kept
  kBlendOverSource = 3,   // dots over the source pixel, alpha kept
};

// Memory for the per-call work arrays. Every allocation of a call goes
// through alloc; a null return is an allocation failure.
struct SketchAllocator {
  void* (*alloc)(size_t size, void* context);
  void (*release)(void* block, void* context);
  void* context;
};

// How a pixel's bytes are stored. kPixelsBGRA is the words 0xAARRGGBB
// (bytes B, G, R, A), the order every entry takes by default; kPixelsRGBA is
// bytes R, G, B, A (the words 0xAABBGGRR), as game engines and canvases
// store them. An RGBA call gives exactly the bytes of a BGRA call on the
// image with R and B swapped, swapped back: backColor is 0xRRGGBB either way.
enum PixelOrder {
  kPixelsBGRA = 0,
  kPixelsRGBA = 1,
};

enum SketchResult {
  kSketchFailed = 0,     // nothing written, nothing held
  kSketchDone = 1,       // image rewritten
};

// Runs one whole call. allocator may be null (the general heap).
// Returns kSketchFailed when the image or lattice size is negative, cannot
// be represented, or an allocation fails; the image is then untouched.
SketchResult SketchImage(const SketchArgs* args, const SketchAllocator* allocator,
                         PixelOrder order = kPixelsBGRA);

// Byte size of the image SketchImage would touch for these arguments: 0 for
// an empty image, -1 when the size is invalid (the call would fail).
int64_t SketchImageBytes(const SketchArgs* args);

// Threads a call may use at most, for the whole process: count is capped at
// the machine's processors; below 1 restores the default (the processors, or
// OMP_NUM_THREADS when it is set). A call uses fewer when its image is small.
void SetThreadCount(int count);
int ThreadCount();

}  // namespace velmora

#endif
