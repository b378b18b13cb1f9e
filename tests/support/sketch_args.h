// Sketch's arguments as the tests, benchmarks and fuzzer write them: filled
// from numbers in call order and printed with their names, both expanded
// from the one argument list in velmora.h.
#ifndef VELMORA_SKETCH_ARGS_TEXT_H
#define VELMORA_SKETCH_ARGS_TEXT_H

#include <stdio.h>

#include <string>

#include "velmora.h"

namespace sketch_args_detail {
inline void Set(void** image, const double*, int*) { *image = nullptr; }
inline void Set(double* number, const double* v, int* i) { *number = v[(*i)++]; }
inline void Set(int* flag, const double* v, int* i) { *flag = v[(*i)++] != 0; }

inline void Append(std::string*, const char*, void*) {}
inline void Append(std::string* t, const char* name, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s%s=%.17g", t->empty() ? "" : " ", name, v);
  *t += buf;
}
inline void Append(std::string* t, const char* name, int v) { Append(t, name, (double)v); }
}  // namespace sketch_args_detail

// Every argument after the image from numbers[0..kSketchArgCount-2], in call
// order (width, height, dotSize, ..., centerSampling); pixels null.
inline velmora::SketchArgs SketchArgsFromNumbers(const double* numbers) {
  velmora::SketchArgs a;
  int i = 0;
#define VELMORA_ARG_FROM_NUMBER(kind, name, note) sketch_args_detail::Set(&a.name, numbers, &i);
  VELMORA_SKETCH_ARGS(VELMORA_ARG_FROM_NUMBER)
#undef VELMORA_ARG_FROM_NUMBER
  return a;
}

// "width=... height=... dotSize=..." with every number exact, to paste into
// a test or the golden table.
inline std::string DescribeSketchArgs(const velmora::SketchArgs& a) {
  std::string t;
#define VELMORA_DESCRIBE_ARG(kind, name, note) sketch_args_detail::Append(&t, #name, a.name);
  VELMORA_SKETCH_ARGS(VELMORA_DESCRIBE_ARG)
#undef VELMORA_DESCRIBE_ARG
  return t;
}

#endif
