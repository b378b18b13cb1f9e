// Writes the golden table (tests/golden/cases.txt) as C++ initialisers for
// the emulated test image, which has no files: every double as an exact
// hexadecimal literal, read by the same parser the other tests use.
//   golden_table cases.txt > golden_table.inc
#include <math.h>
#include <stdio.h>

#include "golden_cases.h"

namespace {

void Number(double v) {
  if (isnan(v))
    printf(signbit(v) ? "-__builtin_nan(\"\"), " : "__builtin_nan(\"\"), ");
  else if (isinf(v))
    printf(v < 0 ? "-__builtin_inf(), " : "__builtin_inf(), ");
  else
    printf("%a, ", v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<GoldenCase> cases = ReadGoldenCases(argv[1]);
  if (cases.empty()) return 1;
  printf("// Generated from the golden table by tests/bochs/golden_table.cpp.\n");
  for (const GoldenCase& c : cases) {
    const velmora::SketchArgs& a = c.args;
    printf("{\"%s\", %uu, {", c.name.c_str(), c.imageSeed);
#define TABLE_FIELD(kind, name, note) TABLE_FIELD_##kind(a.name)
#define TABLE_FIELD_Image(v) printf("nullptr, ");
#define TABLE_FIELD_Number(v) Number(v);
#define TABLE_FIELD_Flag(v) printf("%d, ", v);
    VELMORA_SKETCH_ARGS(TABLE_FIELD)
    printf("}, 0x%016llxull},\n", (unsigned long long)c.hash);
  }
  return 0;
}
