#include "pass_drivers.h"

#include "dot_color.h"
#include "parallel_rows.h"
#include "random_tables.h"

namespace velmora {

// Parallel over lattice rows, as the product's driver runs them: each
// chunk of rows gives the bytes it gives on its own.
void FillRandomTables(const SketchParams* params, uint32_t* jitterBits, uint64_t* tintBits) {
  ParallelRows(LatticeRows(params), [&](int32_t first, int32_t last) {
    FillRandomRows(params, first, last, jitterBits, tintBits);
  });
}

void PlaceLatticePoints(const SketchParams* params, const uint32_t* jitterBits, double* pointX,
                        double* pointY, int32_t* samplePixel) {
  ParallelRows(LatticeRows(params), [&](int32_t first, int32_t last) {
    PlaceLatticeRows(params, first, last, jitterBits, pointX, pointY, samplePixel);
  });
}

void FillDotColors(const SketchParams* params, const Lattice* lattice, const uint32_t* pixels,
                   int32_t* dotColor) {
  ParallelRows(LatticeRows(params), [&](int32_t first, int32_t last) {
    FillDotColorRows(params, lattice, pixels, first, last, dotColor);
  });
}

}  // namespace velmora
