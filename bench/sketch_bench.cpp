// Sketch per image at 1920x1080 and 3840x2160 for three parameter sets, at
// one thread and at all threads, beside the unoptimised reference rendering
// and beside a copy of the same image over the same threads. After the runs
// it prints a table: ms per image (and per RGBA image, SketchImage with
// kPixelsRGBA), megapixels per second, the fast core's
// speed-up over the reference, and its time over the plain set's and over
// the copy's, all from this one run.
//
//   build/bench/sketch_bench                  everything
//   build/bench/sketch_bench --benchmark_filter=4K   one size
//   VELMORA_KERNEL=sse2 build/bench/sketch_bench      a narrower pixel kernel
//                                                     (scalar, sse2, avx2, avx512)
//   VELMORA_BENCH_STATIC=1 build/bench/sketch_bench   one equal block of rows
//                                                     per thread
// The small sizes are a host's previews: a call that small runs on one
// thread whatever the thread count, so all threads must not be slower.
//   build/bench/sketch_bench --benchmark_repetitions=3  the table takes the
//                                                     fastest of three
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "parallel_rows.h"
#include "reference_sketch.h"
#include "sketch_args.h"
#include "dot_variants.h"
#include "test_image.h"
#include "velmora.h"

namespace {

struct ParamSet {
  const char* name;
  double v[velmora::kSketchArgCount - 3];  // dotSize .. centerSampling, in argument order
};

const ParamSet kSets[] = {
    {"plain", {12, 30, 70, 20, 1, 0xFFFFFF, 0, 50, 50, 20, 10, 1, 0}},
    {"shaded", {12, 30, 70, 20, 3, 0xFFFFFF, 1, 50, 50, 20, 10, 1, 1}},
    {"bigdots", {40, 50, 60, 10, 0, 0, 1, 40, 60, 30, 20, 5, 0}},
};

struct Size {
  const char* name;
  int w, h;
};
const Size kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160},
                       {"256x256", 256, 256}, {"451x300", 451, 300}};

velmora::SketchArgs MakeArgs(const ParamSet& s, void* pixels, int w, int h) {
  double numbers[velmora::kSketchArgCount - 1] = {(double)w, (double)h};
  for (int i = 0; i + 3 < velmora::kSketchArgCount; ++i) numbers[2 + i] = s.v[i];
  velmora::SketchArgs a = SketchArgsFromNumbers(numbers);
  a.pixels = pixels;
  return a;
}

enum Impl { kFast, kReference, kCopy, kRgba };
const char* kImplNames[] = {"fast", "reference", "copy", "rgba"};

// The frame copied row by row over the threads: the least any threaded
// pass over the image can cost.
void CopyFrame(uint32_t* to, const uint32_t* from, int w, int h) {
  velmora::ParallelRows(h, [&](int32_t first, int32_t last) {
    for (int32_t y = first; y < last; ++y)
      memcpy(to + (size_t)y * w, from + (size_t)y * w, (size_t)w * 4);
  });
}

void Run(benchmark::State& state, const ParamSet* set, const Size* size, Impl impl, int threads) {
  std::vector<uint32_t> source((size_t)size->w * size->h), image;
  MakeTestImage(source.data(), size->w, size->h, 1);
  image = source;
  velmora::SetThreadCount(threads);
  velmora::SketchArgs a = MakeArgs(*set, image.data(), size->w, size->h);
  for (auto _ : state) {
    // The image is repainted in place again and again, as a host repaints
    // its preview; the cost does not depend on the picture's content.
    if (impl == kFast)
      velmora::SketchImage(&a, nullptr);
    else if (impl == kRgba)
      velmora::SketchImage(&a, nullptr, velmora::kPixelsRGBA);
    else if (impl == kReference)
      velmora::ReferenceSketch(&a);
    else
      CopyFrame(image.data(), source.data(), size->w, size->h);
    benchmark::ClobberMemory();
  }
  state.counters["MPix/s"] = benchmark::Counter((double)size->w * size->h * 1e-6 *
                                                    (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

// Collects each run's real time per iteration for the closing table; with
// --benchmark_repetitions=N, the fastest repetition (on a shared machine
// the slower ones measure the other work).
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> msPerImage;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find("/min_time"));
      const double ms = r.GetAdjustedRealTime();
      const auto it = msPerImage.find(name);
      if (it == msPerImage.end() || ms < it->second) msPerImage[name] = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Name(const ParamSet& s, const Size& z, Impl impl, int threads) {
  char buf[128];
  snprintf(buf, sizeof buf, "%s/%s/%s/threads:%d", s.name, z.name, kImplNames[impl], threads);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  printf("pixel kernel: %s\n", velmora::DotVariantName(velmora::ChosenDotVariant()));
  if (getenv("VELMORA_BENCH_STATIC")) {
    velmora::UseStaticRowBlocks(true);
    printf("rows: one block per thread\n");
  }
  const int all = velmora::ThreadCount();
  const int threadCounts[] = {1, all};
  for (const Size& z : kSizes)
    for (const ParamSet& s : kSets)
      for (int t : threadCounts)
        for (Impl impl : {kFast, kRgba, kReference, kCopy})
          benchmark::RegisterBenchmark(Name(s, z, impl, t).c_str(), Run, &s, &z, impl, t)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->MinTime(impl == kReference ? 0.5 : 1.0);
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Beside each fast time: the reference's time over it, and its ratio to
  // the plain set's fast time and to the threaded copy at the same size and
  // thread count; the RGBA entry's time and its difference to the fast one.
  printf("\n| size | set | threads | fast ms | reference ms | copy ms | fast MPix/s | "
         "reference / fast | fast / plain | fast / copy | rgba ms | rgba - fast ms |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const auto get = [&](const ParamSet& s, const Size& z, Impl i, int t) {
    const auto it = reporter.msPerImage.find(Name(s, z, i, t));
    return it == reporter.msPerImage.end() ? 0.0 : it->second;
  };
  for (const Size& z : kSizes)
    for (const ParamSet& s : kSets)
      for (int t : threadCounts) {
        const double fast = get(s, z, kFast, t), ref = get(s, z, kReference, t),
                     copy = get(s, z, kCopy, t), plain = get(kSets[0], z, kFast, t),
                     rgba = get(s, z, kRgba, t);
        if (fast == 0) continue;
        printf("| %s | %s | %d | %.2f | %.1f | %.2f | %.0f | %.1fx | %.2f | %.1f | %.2f | %+.2f |\n",
               z.name, s.name, t, fast, ref, copy, z.w * (double)z.h * 1e-3 / fast,
               ref > 0 ? ref / fast : 0.0, plain > 0 ? fast / plain : 0.0,
               copy > 0 ? fast / copy : 0.0, rgba, rgba > 0 ? rgba - fast : 0.0);
      }
  benchmark::Shutdown();
  return 0;
}
