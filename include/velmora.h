// Velmora: repaints a 32-bit image in place as a field of round dots.
//
// The whole public API of the effect core, as used by the Lua binding and
// the command-line renderer:
//
//   SketchArgs        the sixteen arguments of one call, as raw numbers
//   SketchAllocator   optional memory hooks (tests make allocations fail)
//   SketchImage()     normalise the arguments, run the passes, free
//   PixelOrder        the byte order of the image's pixels (BGRA or RGBA)
//   SketchImageRegion()  the same call's bytes for one rectangle only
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

// The sixteen arguments of Sketch, in call order, declared once: every
// place that reads, passes or prints them positionally (the Lua binding,
// the WebAssembly entry, the tests and fuzzer) expands this list.
//   X(kind, name, note): kind Image is the pixel buffer, Number a double as
//   a Lua host hands it over (lua_tonumber), Flag an int read as a truth
//   value (lua_toboolean).
#define VELMORA_SKETCH_ARGS(X)                                                      \
  X(Image, pixels, "width*height words 0xAARRGGBB, rewritten in place")             \
  X(Number, width, "image width in pixels; fractions truncate")                     \
  X(Number, height, "image height in pixels")                                       \
  X(Number, dotSize, "dot diameter in pixels, at least 3")                          \
  X(Number, jitter, "point displacement, percent of the pitch")                     \
  X(Number, spacing, "dot pitch, percent of dotSize, 50..100")                      \
  X(Number, colorJitter, "random per-dot colour offset, in levels")                 \
  X(Number, blendMode, "BlendMode below; any other value is transparency")          \
  X(Number, backColor, "0xRRGGBB")                                                  \
  X(Number, shading, "1 shades dots as spheres")                                    \
  X(Number, ambient, "percent")                                                     \
  X(Number, diffuse, "percent")                                                     \
  X(Number, specular, "percent")                                                    \
  X(Number, shininess, "highlight exponent")                                        \
  X(Number, seed, "random seed")                                                    \
  X(Flag, centerSampling, "non-zero: colour from the cell centre")

// The C type of each kind of argument.
#define VELMORA_ARG_TYPE_Image void*
#define VELMORA_ARG_TYPE_Number double
#define VELMORA_ARG_TYPE_Flag int

struct SketchArgs {
#define VELMORA_ARG_FIELD(kind, name, note) VELMORA_ARG_TYPE_##kind name;
  VELMORA_SKETCH_ARGS(VELMORA_ARG_FIELD)
#undef VELMORA_ARG_FIELD
};

#define VELMORA_ARG_COUNT_ONE(kind, name, note) +1
// 16: the image, fourteen numbers and the sampling flag.
constexpr int kSketchArgCount = 0 VELMORA_SKETCH_ARGS(VELMORA_ARG_COUNT_ONE);
#undef VELMORA_ARG_COUNT_ONE

// How the dots are written into the image (SketchArgs::blendMode), each
// mode once: X(enumerator, number, name, keepsSource). name is the
// renderer's --blend word for it. keepsSource: where no dot covers a pixel
// the mode leaves it as it is and never reads backColor; otherwise backColor
// shows there. The call truncates blendMode to an integer; a number that
// is not a mode's is transparency. Numbers below 0 will never be given a
// meaning: they stay transparency (tests use -1 for "not a mode").
#define VELMORA_BLEND_MODES(X)                                                    \
  /* dots over backColor, alpha kept */                                          \
  X(kBlendOverColor, 1, "over-color", false)                                     \
  /* dots over the source pixel, alpha kept */                                   \
  X(kBlendOverSource, 3, "over-source", true)                                    \
  /* dot colour unmixed (backColor between the dots), alpha = source alpha *     \
     coverage */                                                                 \
  X(kBlendTransparent, 0, "transparent", false)

enum BlendMode : int32_t {
#define VELMORA_BLEND_ENUMERATOR(id, number, name, keepsSource) id = number,
  VELMORA_BLEND_MODES(VELMORA_BLEND_ENUMERATOR)
#undef VELMORA_BLEND_ENUMERATOR
};

constexpr bool BlendKeepsSource(BlendMode mode) {
#define VELMORA_BLEND_KEEPS(id, number, name, keepsSource) \
  if (mode == id) return keepsSource;
  VELMORA_BLEND_MODES(VELMORA_BLEND_KEEPS)
#undef VELMORA_BLEND_KEEPS
  return false;
}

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

// A rectangle of the image: columns x .. x + width - 1 of rows y ..
// y + height - 1.
struct SketchRegion {
  int32_t x, y, width, height;
};

// The bytes SketchImage would write into one rectangle of the image, and
// only those: out receives region->width * region->height words, row after
// row, each equal to the same pixel of SketchImage's result for args. The
// image (args->pixels) is the whole source picture and is only read: dots
// near the rectangle take their colours from pixels outside it. out must
// not overlap it. The lattice is the whole image's; only the part of it
// the rectangle's pixels look at is computed, so the cost follows the
// rectangle. Returns kSketchFailed, out untouched, where SketchImage
// would fail or the rectangle does not lie inside the image. order is the
// byte order of both the image and out.
SketchResult SketchImageRegion(const SketchArgs* args, const SketchRegion* region, void* out,
                               const SketchAllocator* allocator,
                               PixelOrder order = kPixelsBGRA);

// Byte size of the image SketchImage would touch for these arguments: 0 for
// an empty image, -1 when the size is invalid (the call would fail).
int64_t SketchImageBytes(const SketchArgs* args);

// Threads a call may use at most, for the whole process: count is capped at
// the machine's processors; below 1 restores the default (the processors, or
// OMP_NUM_THREADS when it is set). A call uses fewer when its image is small.
void SetThreadCount(int count);
int ThreadCount();

// Starts the threads calls will use, in the background, so that a host's
// first call finds them ready, and has one of them touch the work memory of
// a call of up to about 1080p (2 MB, kept for the calls); the Lua module's
// opener calls it. Costs the caller one thread creation; repeating it does
// nothing.
void StartThreads();

}  // namespace velmora

#endif
