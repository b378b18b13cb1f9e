/*
 * Renders the effect in passes over a shared Work record: MakeSketchParams turns the arguments
 * into SketchParams, Prepare sizes the per-cell and per-pixel arrays, Tables draws each cell's
 * jitter and tint, and Points places each cell's jittered point and its centre sample. Dots then
 * gives every pixel a stroke colour and coverage from its two nearest points, and Composite blends
 * those into p.pixels in place. The order matters: Points reads the jitter Tables wrote, and
 * Composite reads what Dots wrote. ExplainReferencePixel runs the same preparation but only one
 * Pixel call, and writes no image pixel.
 */
#include "reference_sketch.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "parallel_rows.h"
#include "portable_pow.h"
#include "sketch_params.h"

namespace velmora {
namespace {

// Double to int32 toward zero; NaN gives 0, out-of-range values saturate.
int32_t ToInt(double v) {
  // NaN is the only value unequal to itself.
  if (v != v) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int32_t)v;
}

// A candidate point: its cell index, its position and its squared distance to the pixel being
// rendered.
struct Rec {
  int32_t cell;
  double x, y, d;
};

// State shared by every pass; p points at the caller's SketchParams, which must outlive the
// render.
struct Work {
  const SketchParams* p;
  int32_t cols, rows;
  std::vector<double> px, py;
  std::vector<int32_t> sample;
  std::vector<uint32_t> jit;
  std::vector<uint64_t> tint;
  std::vector<uint32_t> stroke, cover;
};

// A linear congruential generator seeded with the seed cubed times 654321; each draw keeps 15
// bits, masked here to 12. Each cell takes five draws in a fixed order, so cell k's tables depend
// on every earlier cell's draws.
void Tables(Work& w) {
  uint32_t s = (uint32_t)w.p->seed;
  uint32_t state = s * s * s * 654321u;
  auto draw = [&]() {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
  };
  for (int32_t k = 0; k < w.p->cellCount; ++k) {
    uint32_t r1 = draw() & 0xFFF, r2 = draw() & 0xFFF;
    uint64_t r3 = draw() & 0xFFF, r4 = draw() & 0xFFF, r5 = draw() & 0xFFF;
    w.jit[k] = (r1 << 12) | r2;
    w.tint[k] = (r5 << 24) | (r3 << 12) | r4;
  }
}

// Rows are independent, so they run in parallel; a cell's centre sits pitch apart from the image
// centre, clamped to the image for the sample index.
void Points(Work& w) {
  const SketchParams& p = *w.p;
  ParallelRows(w.rows, [&](int32_t first, int32_t last) {
  for (int32_t row = first; row < last; ++row) {
    double cy = (row - p.halfRows) * p.pitch + (p.height - 1) * 0.5;
    int32_t iy = ToInt(cy + 0.5);
    if (iy > p.height - 1) iy = p.height - 1;
    if (iy < 0) iy = 0;
    for (int32_t col = 0; col < w.cols; ++col) {
      int32_t k = row * w.cols + col;
      double cx = (col - p.halfCols) * p.pitch + (p.width - 1) * 0.5;
      int32_t ix = ToInt(cx + 0.5);
      if (ix > p.width - 1) ix = p.width - 1;
      if (ix < 0) ix = 0;
      // A 12-bit field minus 2047 lies in -2047..2048; times 2^-11 that is about -1..1, e.g. 4095
      // gives 2048 * 0.00048828125 = 1.0 pitch * jitter.
      int32_t u = (int32_t)(w.jit[k] & 0xFFF) - 2047;
      int32_t v = (int32_t)((w.jit[k] >> 12) & 0xFFF) - 2047;
      w.px[k] = cx + (u * 0.00048828125) * p.pitch * p.jitter;
      w.py[k] = cy + (v * 0.00048828125) * p.pitch * p.jitter;
      w.sample[k] = iy * p.width + ix;
    }
  }
  });
}

// The colour of the dot of one point, channels level * 2048; `trace`,
// when given, receives the record and where its colour came from.
void Colour(const Work& w, const Rec& r, int32_t c[3], ReferencePoint* trace = nullptr) {
  const SketchParams& p = *w.p;
  int32_t s;
  // Centre sampling reuses the clamped index from Points; otherwise the jittered point itself is
  // rounded and clamped.
  if (p.centerSampling) {
    s = w.sample[r.cell];
  } else {
    double fx = r.x + 0.5, fy = r.y + 0.5;
    if (p.width - 1 < fx) fx = p.width - 1;
    if (p.height - 1 < fy) fy = p.height - 1;
    int32_t ix = ToInt(fx), iy = ToInt(fy);
    if (ix < 0) ix = 0;
    if (iy < 0) iy = 0;
    s = iy * p.width + ix;
  }
  const uint32_t src = p.pixels[s];
  const uint64_t t = w.tint[r.cell];
  const uint32_t level[3] = {(src >> 16) & 0xFF, (src >> 8) & 0xFF, src & 0xFF};
  const int64_t field[3] = {(int64_t)(t & 0xFFF), (int64_t)((t >> 12) & 0xFFF), (int64_t)(t >> 24)};
  for (int i = 0; i < 3; ++i) {
    // In 64 bits, so that any colorJitter clamps instead of wrapping.
    int64_t v = (int64_t)level[i] * 2048 + (field[i] - 2047) * p.colorJitter;
    // 522240 is 255 * 2048, the top level.
    if (v > 522240) v = 522240;
    if (v < 0) v = 0;
    c[i] = (int32_t)v;
  }
  if (trace) *trace = {r.cell, r.x, r.y, r.d, false, s, src, t, {c[0], c[1], c[2]}};
}

// One pixel of the dot layer; `t`, when given, receives every step.
void Pixel(Work& w, int32_t x, int32_t y, ReferencePixelTrace* t = nullptr) {
  const SketchParams& p = *w.p;
  const int32_t pix = y * p.width + x;
  w.stroke[pix] = (uint32_t)p.backColor;
  w.cover[pix] = 0;

  // Search the 8 x 8 window.
  const double fx = x, fy = y;
  // Inverts the cell-centre formula of Points, truncating toward zero, to find the cell nearest
  // the pixel.
  const int32_t hc = (int32_t)((fx - (p.width - 1) * 0.5) / p.pitch + p.halfCols);
  const int32_t hr = (int32_t)((fy - (p.height - 1) * 0.5) / p.pitch + p.halfRows);
  const double diag = (double)p.width * p.width + (double)p.height * p.height;
  // Both records start at the squared image diagonal; a point only enters by being nearer than the
  // current second record.
  Rec a = {0, 0.0, 0.0, diag}, b = a;
  bool found = false;
  for (int32_t row = hr - 3; row <= hr + 4; ++row) {
    for (int32_t col = hc - 3; col <= hc + 4; ++col) {
      if (col < 0 || col > 2 * p.halfCols || row < 0 || row > 2 * p.halfRows) continue;
      const int32_t k = row * w.cols + col;
      const double dx = w.px[k] - fx, dy = w.py[k] - fy;
      const double d = dx * dx + dy * dy;
      // a stays the nearest and b the second; a tie with a goes to b, so the earlier cell scanned
      // stays nearest.
      if (d < b.d) {
        found = true;
        Rec r = {k, w.px[k], w.py[k], d};
        if (a.d <= d) {
          b = r;
        } else {
          b = a;
          a = r;
        }
      }
    }
  }
  if (t) {
    *t = {};
    t->x = x;
    t->y = y;
    t->homeCol = hc;
    t->homeRow = hr;
    t->found = found;
    t->radius = p.radius;
    t->dist = sqrt(a.d);
    // The colours of both records, whether or not the pixel uses them.
    int32_t unused[3];
    Colour(w, a, unused, &t->nearest);
    Colour(w, b, unused, &t->second);
    t->nearest.initial = a.d == diag && a.cell == 0 && a.x == 0 && a.y == 0;
    t->second.initial = b.d == diag && b.cell == 0 && b.x == 0 && b.y == 0;
  }
  if (!found) return;

  const double rr = p.radius * p.radius;
  // Outside the radius the pixel keeps the background stroke and zero coverage set above.
  if (rr < a.d) return;
  const double dist = sqrt(a.d);
  // Full coverage up to one unit inside the rim, then falling linearly: radius 10, dist 9.5 gives
  // 0.5.
  const double cov = dist < p.radius - 1 ? 1.0 : p.radius - dist;
  int32_t c[3];
  Colour(w, a, c);
  if (t) {
    t->inside = true;
    t->coverage = cov;
  }
  // Only when the second point is also within reach are the colours mixed; p1 and p2 project the
  // pixel onto the line between the points, and opposite signs mean it lies between them.
  if (b.d <= rr) {
    const double ex = a.x - b.x, ey = a.y - b.y;
    const double len = sqrt(ex * ex + ey * ey);
    const double p1 = ((fx - a.x) * ex + (fy - a.y) * ey) / len;
    const double p2 = (ex * (fx - b.x) + ey * (fy - b.y)) / len;
    if (t) {
      t->length = len;
      t->p1 = p1;
      t->p2 = p2;
    }
    if (p1 * p2 <= 0.0) {
      // With len 10 and the pixel at the midpoint (p1 = -5) the weight is 0.5, an even mix.
      double wt = len * 0.5 - fabs(p1) + 0.5;
      if (1.0 < wt) wt = 1.0;
      int32_t c2[3];
      Colour(w, b, c2);
      for (int i = 0; i < 3; ++i) c[i] = ToInt(c2[i] * (1.0 - wt) + c[i] * wt);
      if (t) {
        t->boundary = true;
        t->weight = wt;
      }
    }
  }
  if (t) memcpy(t->blended, c, sizeof c);
  if (p.shading == 1) {
    // Elevation is 1 at the dot's centre and 0 at its rim.
    const double e = sqrt(rr - dist * dist) / p.radius;
    const double k = e * p.diffuse + p.ambient;
    const double s = PortablePow(e, p.shininess) * p.specular * 522240;
    for (int i = 0; i < 3; ++i) {
      const double v = c[i] * k + s;
      // Lighting beyond any finite value: bright channels cap, 0 * inf is 0.
      c[i] = v > 522240 ? 522240 : (v != v ? 0 : ToInt(v));
    }
    if (t) {
      t->shaded = true;
      t->elevation = e;
      t->lightness = k;
      t->highlight = s;
    }
  }
  if (t) memcpy(t->lit, c, sizeof c);
  // Coverage is stored as a 2^20 fixed-point word, and each level * 2048 shifts back to 0..255.
  w.cover[pix] = (uint32_t)ToInt(cov * 1048576.0);
  w.stroke[pix] = ((uint32_t)(c[0] >> 11) << 16) | ((uint32_t)(c[1] >> 11) << 8) |
                  (uint32_t)(c[2] >> 11);
}

void Dots(Work& w) {
  const int32_t height = w.p->height, width = w.p->width;
  ParallelRows(height, [&](int32_t first, int32_t last) {
  for (int32_t y = first; y < last; ++y)
    for (int32_t x = 0; x < width; ++x) Pixel(w, x, y);
  });
}

// The output pixel from the source pixel and the dot layer's stroke colour
// and coverage word. The blend modes are written out here in their plain
// two-product form, not through the core's templates (render/composite.h):
// only the modes' definitions (VELMORA_BLEND_MODES: numbers, and which
// keep the source) are shared, so a fault in the core's blend shows as a
// difference.
uint32_t CompositeOne(const SketchParams& p, uint32_t src, uint32_t st, uint32_t c) {
  // Coverage and its complement weight stroke and background channels; their sum is 2^20, so the
  // shift by 20 returns a byte.
  const uint32_t ci = 1048576 - c;
  if (p.blendMode == kBlendOverColor || p.blendMode == kBlendOverSource) {
    uint32_t br = (uint32_t)p.backR, bg = (uint32_t)p.backG, bb = (uint32_t)p.backB;
    if (BlendKeepsSource(p.blendMode)) {
      br = (src >> 16) & 0xFF;
      bg = (src >> 8) & 0xFF;
      bb = src & 0xFF;
    }
    const uint32_t r = (c * ((st >> 16) & 0xFF) + ci * br) >> 20;
    const uint32_t g = (c * ((st >> 8) & 0xFF) + ci * bg) >> 20;
    const uint32_t b = (c * (st & 0xFF) + ci * bb) >> 20;
    return (src & 0xFF000000u) | (r << 16) | (g << 8) | b;
  }
  // Other modes keep the stroke colour and scale the source alpha by coverage: alpha 255 with full
  // coverage gives 255 * 16 * 2^20 >> 24 = 255.
  return ((((src >> 24) * 16) * c) >> 24 << 24) | st;
}

void Composite(Work& w) {
  const SketchParams& p = *w.p;
  const int32_t n = p.width * p.height;
  ParallelRows(n, [&](int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i)
    p.pixels[i] = CompositeOne(p, p.pixels[i], w.stroke[i], w.cover[i]);
  });
}

// The work arrays of a render of p, with the random tables and the points.
void Prepare(const SketchParams& p, Work& w) {
  // Work keeps only a pointer to p, so p must live as long as w.
  w.p = &p;
  w.cols = 2 * p.halfCols + 1;
  w.rows = 2 * p.halfRows + 1;
  w.px.resize(p.cellCount);
  w.py.resize(p.cellCount);
  w.sample.resize(p.cellCount);
  w.jit.resize(p.cellCount);
  w.tint.resize(p.cellCount);
  w.stroke.resize((size_t)p.width * p.height);
  w.cover.resize((size_t)p.width * p.height);
  Tables(w);
  Points(w);
}

}  // namespace

SketchResult ReferenceSketch(const SketchArgs* args) {
  SketchParams p;
  // Rejected sizes leave the image untouched.
  if (!MakeSketchParams(args, &p)) return kSketchFailed;
  Work w;
  Prepare(p, w);
  Dots(w);
  Composite(w);
  return kSketchDone;
}

bool ExplainReferencePixel(const SketchArgs* args, int32_t x, int32_t y,
                           ReferencePixelTrace* trace) {
  SketchParams p;
  if (!MakeSketchParams(args, &p) || x < 0 || y < 0 || x >= p.width || y >= p.height)
    return false;
  Work w;
  Prepare(p, w);
  Pixel(w, x, y, trace);
  const size_t at = (size_t)y * p.width + x;
  trace->stroke = w.stroke[at];
  trace->cover = w.cover[at];
  trace->input = p.pixels[at];
  // The composited value goes only into the trace; the caller's pixels are never written.
  trace->output = CompositeOne(p, p.pixels[at], w.stroke[at], w.cover[at]);
  return true;
}

}  // namespace velmora
