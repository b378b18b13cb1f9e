// PNG through libpng and zlib. Decoding reads every chunk up to IEND with
// its CRC checked; encoding deflates the rows on several threads itself and
// hands libpng ready-made IDAT chunks.
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "codecs/codec.h"

namespace velmora_tool {
namespace {

struct PngContext {
  jmp_buf jump;
  char message[200];
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::vector<uint8_t>* out;
  bool opaque;        // encoding: write RGB without the alpha byte
  bool warningsFail;  // decoding: a warning means something was dropped
};

void PngError(png_structp png, png_const_charp message) {
  PngContext* c = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(c->message, sizeof c->message, "%s", message);
  longjmp(c->jump, 1);
}
// libpng warns where it drops something (a damaged ancillary chunk, an
// invalid profile): reading, that is a damaged file, refused as one.
void PngWarning(png_structp png, png_const_charp message) {
  PngContext* c = static_cast<PngContext*>(png_get_error_ptr(png));
  if (c->warningsFail) PngError(png, message);
}

void PngRead(png_structp png, png_bytep to, size_t n) {
  PngContext* c = static_cast<PngContext*>(png_get_io_ptr(png));
  if (c->size - c->pos < n) png_error(png, "the file ends early");
  memcpy(to, c->data + c->pos, n);
  c->pos += n;
}

void PngWrite(png_structp png, png_bytep from, size_t n) {
  PngContext* c = static_cast<PngContext*>(png_get_io_ptr(png));
  try {
    c->out->insert(c->out->end(), from, from + n);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}
void PngFlush(png_structp) {}

DecodeResult DecodePng(const DecodeRequest& in, Image* image, std::string* error) {
  PngContext c;
  c.message[0] = 0;
  c.data = in.data;
  c.size = in.size;
  c.pos = 0;
  c.out = nullptr;
  c.opaque = false;
  c.warningsFail = true;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "out of memory";
    return DecodeResult::kOutOfMemory;
  }
  if (setjmp(c.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = std::string("corrupt PNG: ") + c.message;
    return DecodeResult::kRefused;
  }
  png_set_read_fn(png, &c, PngRead);
  // A CRC error in any chunk refuses the file: an ancillary one holds the
  // profile or the orientation, which must be intact or not used at all.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  // Profiles are carried, not interpreted: an odd sRGB one is kept as is.
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_read_info(png, info);
  png_uint_32 w, h;
  int depth, type, interlace;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  // Deflate never packs more than 1032 bytes into one: a header asking for
  // more rows than the file can hold is a lie, refused before allocating.
  const double rowBytes = 1.0 + (double)w * png_get_channels(png, info) * depth / 8;
  if ((double)h * rowBytes > 1032.0 * (double)in.size) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "truncated PNG: the header's size cannot fit in the file";
    return DecodeResult::kRefused;
  }
  const DecodeResult allocated = Allocate(w, h, in.maxMegapixels, image, error);
  if (allocated != DecodeResult::kOk) {
    png_destroy_read_struct(&png, &info, nullptr);
    return allocated;
  }
  png_set_expand(png);       // palette, low-bit grey, tRNS to alpha
  png_set_scale_16(png);     // 16-bit to 8, rounded, at the very end
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = Bytes(image) + (size_t)y * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, info);  // checks the chunks after the pixels up to IEND
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 length;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length))
    image->icc.assign(profile, profile + length);
  png_bytep exif;
  png_uint_32 exifLength;
  int orientation = 1;
  if (png_get_eXIf_1(png, info, &exifLength, &exif)) orientation = ExifOrientation(exif, exifLength);
  png_destroy_read_struct(&png, &info, nullptr);
  ApplyOrientation(orientation, image);
  return DecodeResult::kOk;
}
// What each --png-compression level does, chosen so that a higher level is
// never larger on photographs (measured on rendered photos: zlib's lazy
// matching, levels 4..9, comes out larger than its greedy level 3 on the
// dots' fine texture, so every level here stays greedy and spends its
// extra time on better row filters and longer match searches instead).
struct PngLevel {
  int filter;  // PNG row filter: 0 none, 1 Sub, 4 Paeth, 5 the best of all five per row
  int zlib;    // zlib level
  int memLevel;
  int tune[4];  // deflateTune's good, lazy, nice, chain; zeros keep zlib's own
};
constexpr PngLevel kPngLevels[10] = {
    {0, 0, 8, {0, 0, 0, 0}},           // 0: stored
    {1, 1, 8, {0, 0, 0, 0}},           // 1..3: Sub, the cheapest filter
    {1, 2, 8, {0, 0, 0, 0}},           //       (2, the default)
    {1, 3, 8, {0, 0, 0, 0}},
    {4, 1, 8, {0, 0, 0, 0}},           // 4..6: Paeth
    {4, 2, 8, {0, 0, 0, 0}},
    {4, 3, 8, {0, 0, 0, 0}},
    {5, 3, 8, {0, 0, 0, 0}},           // 7..9: the best filter for each row
    {5, 3, 8, {8, 16, 64, 128}},       //       with longer searches
    {5, 3, 9, {32, 258, 258, 4096}},
};

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row y's bytes (R, G, B, and A unless opaque) filtered with `filter` (5:
// whichever of the five has the least sum of absolute signed bytes, the
// usual heuristic) into f, its filter byte first.
void FilterRow(const Image& image, size_t y, bool opaque, int filter, std::vector<uint8_t>* cur,
               std::vector<uint8_t>* prev, std::vector<uint8_t>* trial, uint8_t* f) {
  const size_t bpp = opaque ? 3 : 4, n = (size_t)image.width * bpp;
  auto bytesOf = [&](size_t row, std::vector<uint8_t>* to) {
    to->resize(n);
    const uint32_t* px = image.words.data() + row * (size_t)image.width;
    uint8_t* b = to->data();
    for (int x = 0; x < image.width; ++x) {
      *b++ = (uint8_t)(px[x] >> 16);
      *b++ = (uint8_t)(px[x] >> 8);
      *b++ = (uint8_t)px[x];
      if (!opaque) *b++ = (uint8_t)(px[x] >> 24);
    }
  };
  bytesOf(y, cur);
  if (y > 0) bytesOf(y - 1, prev);
  else prev->assign(n, 0);
  const uint8_t* r = cur->data();
  const uint8_t* u = prev->data();
  auto apply = [&](int t, uint8_t* to) {
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? r[i - bpp] : 0, b = u[i], c = i >= bpp ? u[i - bpp] : 0;
      const int p = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) >> 1 : Paeth(a, b, c);
      to[i] = (uint8_t)(r[i] - p);
    }
  };
  int best = filter;
  if (filter == 5) {
    trial->resize(n);
    long least = -1;
    for (int t = 0; t < 5; ++t) {
      apply(t, trial->data());
      long sum = 0;
      for (uint8_t v : *trial) sum += abs((int)(int8_t)v);
      if (least < 0 || sum < least) least = sum, best = t;
    }
  }
  f[0] = (uint8_t)best;
  apply(best, f + 1);
}

// The image data of a PNG as one zlib stream, deflated in bands of rows on
// several threads. Each band starts a fresh deflate state and ends on a
// byte boundary (a sync flush), so the bands simply follow one another; the
// checksum is combined from the bands'. Band size is fixed, not derived from
// the thread count, so the bytes are the same on every machine.
bool DeflateRows(const Image& image, bool opaque, int level, int threads,
                 std::vector<uint8_t>* stream) {
  const size_t bpp = opaque ? 3 : 4;
  const size_t rowBytes = 1 + (size_t)image.width * bpp;
  const size_t bandRows = std::max<size_t>(1, (size_t)(1 << 20) / rowBytes);
  const size_t bands = ((size_t)image.height + bandRows - 1) / bandRows;
  std::vector<std::vector<uint8_t>> out(bands);
  std::vector<uLong> adler(bands);
  std::vector<size_t> lengths(bands);
  std::atomic<size_t> next(0);
  std::atomic<bool> failed(false);
  const PngLevel& how = kPngLevels[std::min(9, std::max(0, level))];
  auto work = [&]() {
    std::vector<uint8_t> filtered, cur, above, trial;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, how.zlib, Z_DEFLATED, -15, how.memLevel,
                     how.zlib == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED) != Z_OK) {
      failed = true;
      return;
    }
    // Memory running out on a worker thread must not escape it (that would
    // abort the process): the encode fails and says so.
    try {
      for (size_t b; (b = next++) < bands && !failed;) {
        const size_t y0 = b * bandRows, y1 = std::min((size_t)image.height, y0 + bandRows);
        filtered.resize((y1 - y0) * rowBytes);
        uint8_t* f = filtered.data();
        for (size_t y = y0; y < y1 && how.filter > 1; ++y, f += rowBytes)
          FilterRow(image, y, opaque, how.filter, &cur, &above, &trial, f);
        for (size_t y = y0; y < y1 && how.filter <= 1; ++y) {
          const uint32_t* px = image.words.data() + y * (size_t)image.width;
          // Filter 1 (Sub): each byte minus the same byte of the pixel before.
          *f++ = (uint8_t)how.filter;
          uint32_t prev = 0;
          for (int x = 0; x < image.width; ++x) {
            const uint32_t p = px[x], d = how.filter == 0 ? 0 : prev;
            *f++ = (uint8_t)((p >> 16) - (d >> 16));
            *f++ = (uint8_t)((p >> 8) - (d >> 8));
            *f++ = (uint8_t)(p - d);
            if (!opaque) *f++ = (uint8_t)((p >> 24) - (d >> 24));
            prev = p;
          }
        }
        adler[b] = adler32(1, filtered.data(), (uInt)filtered.size());
        lengths[b] = filtered.size();
        try {
          out[b].resize(deflateBound(&z, (uLong)filtered.size()) + 16);
        } catch (const std::bad_alloc&) {
          failed = true;
          break;
        }
        deflateReset(&z);  // which also brings back the level's own search limits
        if (how.tune[3]) deflateTune(&z, how.tune[0], how.tune[1], how.tune[2], how.tune[3]);
        z.next_in = filtered.data();
        z.avail_in = (uInt)filtered.size();
        z.next_out = out[b].data();
        z.avail_out = (uInt)out[b].size();
        const int rc = deflate(&z, b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
        if (rc != (b + 1 == bands ? Z_STREAM_END : Z_OK) || z.avail_in != 0) failed = true;
        out[b].resize(out[b].size() - z.avail_out);
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    deflateEnd(&z);
  };
  RunOnThreads(std::min(bands, (size_t)std::max(1, threads)), work);
  if (failed) return false;
  uLong sum = 1;
  size_t total = 6;
  for (size_t b = 0; b < bands; ++b) {
    sum = adler32_combine(sum, adler[b], (z_off_t)lengths[b]);
    total += out[b].size();
  }
  stream->clear();
  stream->reserve(total);
  stream->push_back(0x78);  // deflate, 32K window
  stream->push_back(0x01);  // header check bits, no dictionary
  for (const auto& band : out) stream->insert(stream->end(), band.begin(), band.end());
  for (int i = 3; i >= 0; --i) stream->push_back((uint8_t)(sum >> (8 * i)));
  return true;
}

bool EncodePng(const Image& image, const EncodeSettings& s, std::vector<uint8_t>* out,
               std::string* error) {
  PngContext c;
  c.message[0] = 0;
  c.out = out;
  c.opaque = Opaque(image);
  c.warningsFail = false;
  std::vector<uint8_t> stream;
  if (!DeflateRows(image, c.opaque, s.pngCompression, s.threads, &stream)) {
    *error = "PNG encoder: out of memory";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(c.jump)) {
    png_destroy_write_struct(&png, &info);
    *error = std::string("PNG encoder: ") + c.message;
    return false;
  }
  png_set_write_fn(png, &c, PngWrite, PngFlush);
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_benign_errors(png, 1);  // a profile libpng rejects is left out, not fatal
  png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8,
               c.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.icc.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, image.icc.data(),
                 (png_uint_32)image.icc.size());
  png_write_info(png, info);
  // The image data goes in as ready-made IDAT chunks of at most 1 MiB;
  // libpng writes the headers, the profile, the CRCs and the end.
  for (size_t at = 0; at < stream.size(); at += (size_t)1 << 20)
    png_write_chunk(png, (png_const_bytep) "IDAT", stream.data() + at,
                    std::min((size_t)1 << 20, stream.size() - at));
  png_write_chunk(png, (png_const_bytep) "IEND", nullptr, 0);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Sniff(const uint8_t* data, size_t size) {
  return HasPrefix(data, size, "\x89PNG\r\n\x1a\n", 8);
}

}  // namespace

extern const Codec kPngCodec = {
    "PNG", "png", {"png"}, kFormatPng, 0x7FFFFFFF, "libpng, zlib",
    "8 and 16 bits (rounded once), palette, grey, alpha kept; EXIF orientation, ICC profile; "
    "--png-compression",
    Sniff, DecodePng, EncodePng, nullptr};

}  // namespace velmora_tool
