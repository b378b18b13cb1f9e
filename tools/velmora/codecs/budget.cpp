// The pixel budget every decoder goes through before decoding, and the
// small helpers the codecs share.
#include <stdio.h>

#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "codecs/codec.h"

namespace velmora_tool {

DecodeResult Allocate(long long width, long long height, double maxMegapixels, Image* image,
                      std::string* error) {
  if (width < 1 || height < 1) {
    *error = "no picture size in the header (truncated or corrupt)";
    return DecodeResult::kRefused;
  }
  const double mp = (double)width * (double)height / 1e6;
  if (mp > maxMegapixels || width > 1000000 || height > 1000000) {
    char buf[160];
    snprintf(buf, sizeof buf, "%lldx%lld is %.1f megapixels, over the limit of %g (--max-megapixels)",
             width, height, mp, maxMegapixels);
    *error = buf;
    return DecodeResult::kRefused;
  }
  try {
    image->words.resize((size_t)width * (size_t)height);  // each decoder writes every pixel
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the picture";
    return DecodeResult::kOutOfMemory;
  }
  image->width = (int)width;
  image->height = (int)height;
  return DecodeResult::kOk;
}

bool Opaque(const Image& image) {
  for (uint32_t w : image.words)
    if ((w >> 24) != 0xFF) return false;
  return true;
}

void RunOnThreads(size_t n, const std::function<void()>& work) {
  // An exception on any thread (memory running out mid-picture) is carried
  // to the caller once every thread has stopped: escaping a thread, or
  // leaving one unjoined, would end the process.
  std::mutex lock;
  std::exception_ptr first;
  auto guarded = [&]() {
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(n > 0 ? n - 1 : 0);
    for (size_t i = 1; i < n; ++i) pool.emplace_back(guarded);
  } catch (const std::exception&) {
    // No thread or no memory for one: fewer threads is still correct.
  }
  guarded();
  for (std::thread& t : pool) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace velmora_tool
