// The WebAssembly entry of the playground: a flat C interface over the
// public API that the page's worker calls through emscripten's cwrap.
// Pixels live in the module's memory; the worker copies them in and out.
// Both calls take the pixels' byte order (rgba 0: words 0xAARRGGBB, stored
// B, G, R, A; 1: canvas bytes R, G, B, A), so the page never swaps bytes.
#include <stdlib.h>

#include "velmora.h"

static velmora::PixelOrder OrderOf(int rgba) {
  return rgba ? velmora::kPixelsRGBA : velmora::kPixelsBGRA;
}

extern "C" {

// A buffer of `words` 32-bit pixels, or null.
void* velmora_alloc(int words) {
  return words > 0 ? malloc((size_t)words * 4) : nullptr;
}

void velmora_free(void* p) { free(p); }

// Velmora.Sketch on a buffer of pixels: 1 when the image was rewritten,
// 0 when the call was refused (the image is then untouched).
int velmora_sketch(void* pixels, double width, double height, double dotSize, double jitter,
                   double spacing, double colorJitter, double blendMode, double backColor,
                   double shading, double ambient, double diffuse, double specular,
                   double shininess, double seed, int centerSampling, int rgba) {
  // Field by field, by name: each parameter is named after its field, so an
  // argument added to or renamed in the list fails to compile here.
  velmora::SketchArgs args;
#define VELMORA_SET_ARG(kind, name, note) args.name = name;
  VELMORA_SKETCH_ARGS(VELMORA_SET_ARG)
#undef VELMORA_SET_ARG
  return velmora::SketchImage(&args, nullptr, OrderOf(rgba)) == velmora::kSketchDone;
}

// The bytes of one rectangle of the call's result (SketchImageRegion):
// `pixels` is the whole source picture, left as it is; out receives
// rw * rh words.
int velmora_sketch_region(void* out, int rx, int ry, int rw, int rh, void* pixels, double width,
                          double height, double dotSize, double jitter, double spacing,
                          double colorJitter, double blendMode, double backColor, double shading,
                          double ambient, double diffuse, double specular, double shininess,
                          double seed, int centerSampling, int rgba) {
  velmora::SketchArgs args;
#define VELMORA_SET_ARG(kind, name, note) args.name = name;
  VELMORA_SKETCH_ARGS(VELMORA_SET_ARG)
#undef VELMORA_SET_ARG
  const velmora::SketchRegion region = {rx, ry, rw, rh};
  return velmora::SketchImageRegion(&args, &region, out, nullptr, OrderOf(rgba)) ==
         velmora::kSketchDone;
}

// Threads a call may use (the page's processors by default).
void velmora_set_threads(int count) { velmora::SetThreadCount(count); }

}  // extern "C"
