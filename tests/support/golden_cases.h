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

static inline std::vector<GoldenCase> ReadGoldenCases(const char* path) {
  std::vector<GoldenCase> cases;
  FILE* f = fopen(path, "r");
  if (!f) return cases;
  char buf[1024];
  while (fgets(buf, sizeof buf, f)) {
    if (buf[0] == '#' || buf[0] == '\n') continue;
    char name[128], h[32];
    double v[16];
    unsigned seed;
    const int got = sscanf(buf,
        "%127s %lf %lf %u %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %31s", name,
        &v[0], &v[1], &seed, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
        &v[11], &v[12], &v[13], &v[14], h);
    if (got < 17) continue;
    GoldenCase c;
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
    cases.push_back(c);
  }
  fclose(f);
  return cases;
}

#endif
