-- sketch_bench's parameter sets for the Lua benchmarks: dotSize ..
-- centerSampling, in argument order (bench/sketch_bench.cpp).
return {
  plain = {12, 30, 70, 20, 1, 0xFFFFFF, 0, 50, 50, 20, 10, 1, false},
  shaded = {12, 30, 70, 20, 3, 0xFFFFFF, 1, 50, 50, 20, 10, 1, true},
  bigdots = {40, 50, 60, 10, 0, 0, 1, 40, 60, 30, 20, 5, false},
}
