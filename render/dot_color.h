// Dot colour and coverage of one pixel: the rim ramp, the sampled and
// tinted dot colour, the blend where two dots meet, and sphere shading.
#ifndef VELMORA_DOT_COLOR_H
#define VELMORA_DOT_COLOR_H

#include <math.h>
#include <stdint.h>

#include "lattice.h"
#include "nearest_points.h"
#include "pixel.h"
#include "portable_pow.h"

namespace velmora {

struct DotRGB {
  int32_t r, g, b;  // channel fixed point, 0..kChannelMax
};

// Coverage of a pixel at distance dist from its dot's point: full up to one
// pixel inside the rim, then a linear ramp down to 0 at the radius.
static inline double RimCoverage(double radius, double dist) {
  return dist < radius - 1 ? 1.0 : radius - dist;
}

// Tinted channel: level * 2048 plus the field's offset times colorJitter,
// clamped to 0..kChannelMax. 64-bit so huge colorJitter cannot wrap.
static inline int32_t TintChannel(uint32_t level, uint64_t field, int32_t colorJitter) {
  int64_t v = (int64_t)level * kChannelOne + (int64_t)FieldOffset((uint32_t)field) * colorJitter;
  if (v > kChannelMax) v = kChannelMax;
  if (v < 0) v = 0;
  return (int32_t)v;
}

// Pixel index a dot samples: its cell centre's pixel, or the pixel under its
// own point clamped into the image (upper bound before truncation, lower
// bound after; a value below zero truncates to at most 0 either way).
static inline int32_t DotSamplePixel(const SketchParams* p, const int32_t* samplePixel,
                                     const PointRecord* rec) {
  if (p->centerSampling) return samplePixel[rec->cell];
  double fx = rec->x + 0.5;
  if (p->width - 1 < fx) fx = p->width - 1;
  double fy = rec->y + 0.5;
  if (p->height - 1 < fy) fy = p->height - 1;
  const int32_t px = fx > 0 ? TruncToInt32(fx) : 0;
  const int32_t py = fy > 0 ? TruncToInt32(fy) : 0;
  return py * p->width + px;
}

// A dot's colour from its sampled pixel s and its cell's tint bits t.
static inline DotRGB TintedColor(const SketchParams* p, uint32_t s, uint64_t t) {
  DotRGB c;
  c.r = TintChannel(PixelR(s), t & 0xFFF, p->colorJitter);
  c.g = TintChannel(PixelG(s), (t >> 12) & 0xFFF, p->colorJitter);
  c.b = TintChannel(PixelB(s), t >> 24, p->colorJitter);
  return c;
}

// Weight of the nearer dot's colour at a pixel lying between two points:
// 0.5 on their bisector, rising to 1 half a pixel towards the nearer point.
// Returns false, meaning no blend, when the pixel's projection onto the line
// through the points is not between them (or the points coincide: 0/0).
static inline bool BoundaryWeight(double x, double y, const PointRecord* first,
                                  const PointRecord* second, double* weight) {
  const double ex = first->x - second->x;
  const double ey = first->y - second->y;
  const double L = sqrt(ex * ex + ey * ey);
  const double P1 = ((x - first->x) * ex + (y - first->y) * ey) / L;
  const double P2 = (ex * (x - second->x) + ey * (y - second->y)) / L;
  if (!(P1 * P2 <= 0.0)) return false;
  double w = L * 0.5 - fabs(P1) + 0.5;
  if (1.0 < w) w = 1.0;
  *weight = w;
  return true;
}

static inline int32_t MixChannel(int32_t c2, int32_t c1, double w) {
  return TruncToInt32(c2 * (1.0 - w) + c1 * w);
}

// The colour where two dots meet: the second dot's colour mixed in by
// 1 - w across the boundary. Leaves c as it is when there is no blend.
static inline void BoundaryBlend(double x, double y, const PointRecord* first,
                                 const PointRecord* second, const int32_t* secondColor,
                                 DotRGB* c) {
  double w;
  if (!BoundaryWeight(x, y, first, second, &w)) return;
  c->r = MixChannel(secondColor[0], c->r, w);
  c->g = MixChannel(secondColor[1], c->g, w);
  c->b = MixChannel(secondColor[2], c->b, w);
}

// Lit channel: c * light + highlight, capped at kChannelMax. A result that
// is not a number (only from infinite lighting) reads as 0. A channel pushed
// below zero by colour jitter and scaled by a huge light can fall below the
// int32 range; it saturates (the value x86 conversion gives) instead of
// being undefined.
static inline int32_t ShadeChannel(int32_t c, double light, double highlight) {
  const double v = c * light + highlight;
  if (v > kChannelMax) return kChannelMax;
  if (!(v == v)) return 0;
  return TruncToInt32(v);
}

// Sphere shading at distance dist1 from the dot's point: a hemisphere of
// the dot's radius, lit by ambient + diffuse * elevation, plus a highlight
// elevation^shininess * specular.
static inline void ShadeTerms(const SketchParams* p, double radiusSq, double dist1, double* light,
                              double* highlight) {
  const double e = sqrt(radiusSq - dist1 * dist1) / p->radius;
  *light = e * p->diffuse + p->ambient;
  *highlight = PortablePow(e, p->shininess) * p->specular * kChannelMax;
}

// The dot colour's three channels, shaded.
static inline void ShadeDot(const SketchParams* p, double radiusSq, double dist1, DotRGB* c) {
  double light, highlight;
  ShadeTerms(p, radiusSq, dist1, &light, &highlight);
  c->r = ShadeChannel(c->r, light, highlight);
  c->g = ShadeChannel(c->g, light, highlight);
  c->b = ShadeChannel(c->b, light, highlight);
}

// The dot layer at one pixel from its nearest points: returns false for a
// pixel outside its nearest point's dot (it keeps backColor, coverage 0);
// otherwise sets the dot colour 0x00RRGGBB and the 20-bit coverage.
// dotColor holds every cell's colour (FillDotColorRows).
static inline bool ComputeDotPixel(const SketchParams* p, const int32_t* dotColor, double x,
                                   double y, const NearestPoints* n, uint32_t* stroke,
                                   uint32_t* coverage) {
  const double radius = p->radius;
  const double radiusSq = radius * radius;
  if (radiusSq < n->first.distSq) return false;

  const double dist1 = sqrt(n->first.distSq);
  const double cov = RimCoverage(radius, dist1);

  const int32_t* c1 = dotColor + 3 * n->first.cell;
  DotRGB c = {c1[0], c1[1], c1[2]};
  if (n->second.distSq <= radiusSq)
    BoundaryBlend(x, y, &n->first, &n->second, dotColor + 3 * n->second.cell, &c);
  if (p->shading == 1) ShadeDot(p, radiusSq, dist1, &c);

  *coverage = (uint32_t)TruncToInt32(cov * (double)kCoverageFull);
  *stroke = ((uint32_t)(c.r >> kChannelShift) << 16) | ((uint32_t)(c.g >> kChannelShift) << 8) |
            (uint32_t)(c.b >> kChannelShift);
  return true;
}

// Per-cell pass: the cells' dot colours from the untouched source image,
// dotColor[3k .. 3k+2] = DotColor of cell k's point, for lattice rows
// first .. last - 1 (one parallel chunk); the chunk holding row 0 also
// writes the initial records' colour after them. The image must not be
// empty.
void FillDotColorRows(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                      int32_t first, int32_t last, int32_t* dotColor);

}  // namespace velmora

#endif
