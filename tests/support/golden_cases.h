// Reads the table of pinned renders: one argument set per line, with the
// hash of the rendered test image. Shared by the core tests and benchmarks.
//
// Line format (whitespace separated, '#' starts a comment line):
//   name width height imageSeed dotSize jitter spacing colorJitter blendMode
//   backColor shading ambient diffuse specular shininess seed center hash
// Numbers are decimal; nan, inf and -inf are allowed; hash is 16 hex digits.
#ifndef VELMORA_GOLDEN_CASES_H
#define VELMORA_GOLDEN_CASES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "sketch_args.h"
#include "velmora.h"

struct GoldenCase {
  std::string name;
  uint32_t imageSeed;
  velmora::SketchArgs args;  // pixels left null
  uint64_t hash;
  std::string line;          // the text before the hash
};

// One line of the table (the hash may be missing: it is then 0). False for
// a comment, a blank line or too few numbers.
static inline bool ParseGoldenLine(const char* buf, GoldenCase* out) {
  if (buf[0] == '#' || buf[0] == '\n') return false;
  char name[128], h[32];
  double v[16];
  unsigned seed;
  const int got = sscanf(buf,
      "%127s %lf %lf %u %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %31s", name,
      &v[0], &v[1], &seed, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
      &v[11], &v[12], &v[13], &v[14], h);
  if (got < 17) return false;
  GoldenCase& c = *out;
  c.name = name;
  c.imageSeed = seed;
  // imageSeed stands between height and dotSize in the line.
  c.args = SketchArgsFromNumbers(v);
  c.hash = got == 18 ? strtoull(h, nullptr, 16) : 0;
  std::string line(buf);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (got == 18) line = line.substr(0, line.rfind(h));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  c.line = line;
  return true;
}

static inline std::vector<GoldenCase> ReadGoldenCases(const char* path) {
  std::vector<GoldenCase> cases;
  FILE* f = fopen(path, "r");
  if (!f) return cases;
  char buf[1024];
  GoldenCase c;
  while (fgets(buf, sizeof buf, f))
    if (ParseGoldenLine(buf, &c)) cases.push_back(c);
  fclose(f);
  return cases;
}

namespace golden_detail {
inline void Number(std::string*, void*) {}
inline void Number(std::string* t, double v) {
  char buf[32];
  snprintf(buf, sizeof buf, " %.17g", v);
  *t += buf;
}
inline void Number(std::string* t, int v) { Number(t, (double)v); }
}  // namespace golden_detail

// An argument set as a line of the table without name and hash (width
// height imageSeed dotSize ... center), every double to its last bit: what
// a failing test prints, and what velmora-explain reads back.
static inline std::string GoldenArgsText(const velmora::SketchArgs& a, uint32_t imageSeed) {
  std::string t;
#define VELMORA_GOLDEN_NUMBER(kind, name, note)                         \
  golden_detail::Number(&t, a.name);                                    \
  if (std::string(#name) == "height") t += " " + std::to_string(imageSeed);
  VELMORA_SKETCH_ARGS(VELMORA_GOLDEN_NUMBER)
#undef VELMORA_GOLDEN_NUMBER
  return t.substr(1);
}

#endif
