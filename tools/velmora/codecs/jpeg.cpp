#include "image_io.h"

#include <libexif/exif-data.h>
#include <png.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <new>

#include "options.h"

// The codecs hand over B, G, R, A bytes; on a little-endian machine those
// are exactly the core's 0xAARRGGBB words.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "BGRA bytes are read as words");

namespace velmora_tool {
namespace {

uint8_t* Bytes(Image* image) { return reinterpret_cast<uint8_t*>(image->words.data()); }
const uint8_t* Bytes(const Image& image) {
  return reinterpret_cast<const uint8_t*>(image.words.data());
}

bool HasPrefix(const uint8_t* data, size_t size, const char* magic, size_t n,
               size_t at = 0) {
  return size >= at + n && memcmp(data + at, magic, n) == 0;
}

// Reserves the pixels of a width x height picture after the budget check;
// every decoder calls this from the header, before decoding.
bool Allocate(long long width, long long height, double maxMegapixels, Image* image,
              std::string* error) {
  if (width < 1 || height < 1) {
    *error = "no picture size in the header (truncated or corrupt)";
    return false;
  }
  const double mp = (double)width * (double)height / 1e6;
  if (mp > maxMegapixels || width > 1000000 || height > 1000000) {
    char buf[160];
    snprintf(buf, sizeof buf, "%lldx%lld is %.1f megapixels, over the limit of %g (--max-megapixels)",
             width, height, mp, maxMegapixels);
    *error = buf;
    return false;
  }
  try {
    image->words.resize((size_t)width * (size_t)height);  // each decoder writes every pixel
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the picture";
    return false;
  }
  image->width = (int)width;
  image->height = (int)height;
  return true;
}

// Runs work on n threads at once, this one included; fewer when threads
// cannot be made (work must then take what the missing ones would have).
void RunOnThreads(size_t n, const std::function<void()>& work) {
  std::vector<std::thread> pool;
  try {
    for (size_t i = 1; i < n; ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads is still correct.
  }
  work();
  for (std::thread& t : pool) t.join();
}

// EXIF orientation from an EXIF block (with or without the "Exif\0\0" head);
// 1 when there is none or it is out of range.
int ExifOrientation(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  if (!HasPrefix(data, size, "Exif\0\0", 6)) {
    block.assign((const uint8_t*)"Exif\0\0", (const uint8_t*)"Exif\0\0" + 6);
  }
  block.insert(block.end(), data, data + size);
  if (block.size() > 0xFFFFFFu) return 1;
  ExifData* ed = exif_data_new_from_data(block.data(), (unsigned)block.size());
  if (!ed) return 1;
  int orientation = 1;
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    orientation = exif_get_short(e->data, exif_data_get_byte_order(ed));
  exif_data_unref(ed);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// ---------------------------------------------------------------- PNG

struct PngContext {
  jmp_buf jump;
  char message[200];
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::vector<uint8_t>* out;
  bool opaque;  // encoding: write RGB without the alpha byte
};

void PngError(png_structp png, png_const_charp message) {
  PngContext* c = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(c->message, sizeof c->message, "%s", message);
  longjmp(c->jump, 1);
}
void PngWarning(png_structp, png_const_charp) {}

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

bool DecodePng(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
               std::string* error) {
  PngContext c;
  c.message[0] = 0;
  c.data = data;
  c.size = size;
  c.pos = 0;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(c.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = std::string("corrupt PNG: ") + c.message;
    return false;
  }
  png_set_read_fn(png, &c, PngRead);
  // Profiles are carried, not interpreted: an odd sRGB one is kept as is.
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_read_info(png, info);
  png_uint_32 w, h;
  int depth, type, interlace;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  // Deflate never packs more than 1032 bytes into one: a header asking for
  // more rows than the file can hold is a lie, refused before allocating.
  const double rowBytes = 1.0 + (double)w * png_get_channels(png, info) * depth / 8;
  if ((double)h * rowBytes > 1032.0 * (double)size) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "truncated PNG: the header's size cannot fit in the file";
    return false;
  }
  if (!Allocate(w, h, maxMegapixels, image, error)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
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
  return true;
}

bool Opaque(const Image& image) {
  for (uint32_t w : image.words)
    if ((w >> 24) != 0xFF) return false;
  return true;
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
  auto work = [&]() {
    std::vector<uint8_t> filtered;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED) != Z_OK) {
      failed = true;
      return;
    }
    for (size_t b; (b = next++) < bands && !failed;) {
      const size_t y0 = b * bandRows, y1 = std::min((size_t)image.height, y0 + bandRows);
      filtered.resize((y1 - y0) * rowBytes);
      uint8_t* f = filtered.data();
      for (size_t y = y0; y < y1; ++y) {
        const uint32_t* px = image.words.data() + y * (size_t)image.width;
        // Filter 1 (Sub): each byte minus the same byte of the pixel before.
        *f++ = level == 0 ? 0 : 1;
        uint32_t prev = 0;
        for (int x = 0; x < image.width; ++x) {
          const uint32_t p = px[x], d = level == 0 ? 0 : prev;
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
      deflateReset(&z);
      z.next_in = filtered.data();
      z.avail_in = (uInt)filtered.size();
      z.next_out = out[b].data();
      z.avail_out = (uInt)out[b].size();
      const int rc = deflate(&z, b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc != (b + 1 == bands ? Z_STREAM_END : Z_OK) || z.avail_in != 0) failed = true;
      out[b].resize(out[b].size() - z.avail_out);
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

bool EncodePng(const Image& image, int level, int threads, std::vector<uint8_t>* out,
               std::string* error) {
  PngContext c;
  c.message[0] = 0;
  c.out = out;
  c.opaque = Opaque(image);
  std::vector<uint8_t> stream;
  if (!DeflateRows(image, c.opaque, level, threads, &stream)) {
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

// ---------------------------------------------------------------- JPEG

// What the JPEG markers before the image data say.
struct JpegMarkers {
  int orientation = 1;
  bool adobe = false;  // Adobe APP14: CMYK is stored inverted
  std::vector<uint8_t> icc;
};

unsigned Be16(const uint8_t* p) { return (unsigned)p[0] << 8 | p[1]; }

JpegMarkers ScanJpegMarkers(const uint8_t* data, size_t size) {
  JpegMarkers m;
  std::vector<std::vector<uint8_t>> iccParts;
  size_t pos = 2;
  while (pos + 4 <= size && data[pos] == 0xFF) {
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // image data or the end
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const size_t length = Be16(data + pos + 2);
    if (length < 2 || pos + 2 + length > size) break;
    const uint8_t* seg = data + pos + 4;
    const size_t n = length - 2;
    if (marker == 0xE1 && HasPrefix(seg, n, "Exif\0\0", 6) && m.orientation == 1) {
      m.orientation = ExifOrientation(seg, n);
    } else if (marker == 0xE2 && HasPrefix(seg, n, "ICC_PROFILE\0", 12) && n > 14) {
      const unsigned seq = seg[12], count = seg[13];
      if (count > 0 && seq >= 1 && seq <= count) {
        if (iccParts.size() != count) iccParts.assign(count, {});
        iccParts[seq - 1].assign(seg + 14, seg + n);
      }
    } else if (marker == 0xEE && HasPrefix(seg, n, "Adobe", 5)) {
      m.adobe = true;
    }
    pos += 2 + length;
  }
  // A profile with a part missing is dropped whole.
  for (const auto& part : iccParts)
    if (part.empty()) return m;
  for (const auto& part : iccParts) m.icc.insert(m.icc.end(), part.begin(), part.end());
  return m;
}

std::string TjMessage(tjhandle tj) {
  std::string s = tjGetErrorStr2(tj);
  return s;
}

// A progressive stream may hold any number of scans, each one a pass over
// the whole picture: past this many it is refused as a denial of service.
constexpr int kMaxJpegScans = 500;

// libjpeg reports errors by calling back; these end the decode with a
// longjmp and the formatted message. Once the header is read, a warning
// (corrupt data, premature end) is an error too: the picture would come out
// partly grey.
struct JpegErrors {
  jpeg_error_mgr mgr;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  bool warningsFail;
  char message[JMSG_LENGTH_MAX];
};

JpegErrors* ErrorsOf(j_common_ptr info) {
  return reinterpret_cast<JpegErrors*>(info->err);  // mgr is the first member
}

void JpegFail(j_common_ptr info) {
  JpegErrors* e = ErrorsOf(info);
  (*info->err->format_message)(info, e->message);
  longjmp(e->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  if (level < 0 && ErrorsOf(info)->warningsFail) JpegFail(info);
}

void JpegProgress(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
    JpegErrors* e = ErrorsOf(info);
    snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJpegScans);
    longjmp(e->jump, 1);
  }
}

// What the header says, for planning the decode.
struct JpegHeader {
  int width = 0, height = 0;  // 0 for a stream without a picture
  bool cmyk = false;
  bool oneScan = false;  // rows can be decoded a strip at a time
  int bandRows = 8;      // pixel rows decoded together (an iMCU row)
};

// One libjpeg decoder over the whole stream. With pixels null it reads only
// the header into *header; otherwise it decodes rows [y0, y1) into pixels
// (BGRA, or CMYK for a CMYK stream), each row of the picture at its place.
// The rows above y0 are skipped: their data is still entropy-decoded (it
// has no other way to find where row y0 starts) but not transformed or
// converted. The strip that ends the picture also reads the stream to its
// end, as a whole decode does. Returns false with the message on error.
bool RunJpegDecoder(const uint8_t* data, size_t size, JpegHeader* header, int y0, int y1,
                    uint8_t* pixels, std::string* message) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = JpegFail;
  errors.mgr.emit_message = JpegMessage;
  errors.progress.progress_monitor = JpegProgress;
  // The header pass lets a stream cut inside its header through as one
  // without a picture (refused by the size check); decoding, it is strict.
  errors.warningsFail = pixels != nullptr;
  errors.message[0] = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    *message = errors.message;
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &errors.progress;
  jpeg_mem_src(&info, data, (unsigned long)size);
  if (jpeg_read_header(&info, FALSE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    *message = "no picture in the stream";
    return !pixels;  // the header pass reports it as a size of 0
  }
  if (!pixels) {
    header->width = (int)info.image_width;
    header->height = (int)info.image_height;
    header->cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    header->oneScan = !jpeg_has_multiple_scans(&info);
    header->bandRows = info.max_v_samp_factor * DCTSIZE;
    jpeg_destroy_decompress(&info);
    return true;
  }
  info.out_color_space = header->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  if (y0 > 0) jpeg_skip_scanlines(&info, (JDIMENSION)y0);
  const size_t stride = (size_t)header->width * 4;
  JSAMPROW rows[16];
  while ((int)info.output_scanline < y1) {
    const int first = (int)info.output_scanline;
    const int n = std::min(16, y1 - first);
    for (int i = 0; i < n; ++i) rows[i] = pixels + (size_t)(first + i) * stride;
    jpeg_read_scanlines(&info, rows, (JDIMENSION)n);
  }
  if (y1 == header->height) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Decodes a JPEG on up to `threads` threads, in horizontal strips of whole
// iMCU rows. Every strip's decoder starts at the top of the stream (see
// RunJpegDecoder), so the work left on one thread is the entropy decoding
// of the whole picture, about half a single decode. Rows come out the same
// bytes as from one decoder; libjpeg keeps the rows around a skip that
// smooth upsampling needs. A progressive stream is decoded whole before its
// first row, so it stays on one thread.
bool DecodeJpeg(const uint8_t* data, size_t size, double maxMegapixels, int threads,
                Image* image, std::string* error) {
  if (size > 0xFFFFFFFFul) {
    *error = "JPEG larger than 4 GB";
    return false;
  }
  JpegHeader header;
  std::string message;
  if (!RunJpegDecoder(data, size, &header, 0, 0, nullptr, &message)) {
    *error = "corrupt JPEG: " + message;
    return false;
  }
  if (!Allocate(header.width, header.height, maxMegapixels, image, error)) return false;
  const int bands = (header.height + header.bandRows - 1) / header.bandRows;
  const int strips = header.oneScan ? std::max(1, std::min(threads, bands)) : 1;
  // Strip k holds the bands from bands * k / strips on.
  auto top = [&](int k) {
    return std::min(header.height, (int)((long long)bands * k / strips) * header.bandRows);
  };
  std::vector<std::string> messages((size_t)strips);
  std::vector<char> ok((size_t)strips, 0);
  std::atomic<int> next(0);
  RunOnThreads((size_t)strips, [&]() {
    for (int k; (k = next++) < strips;)
      ok[k] = RunJpegDecoder(data, size, &header, top(k), top(k + 1), Bytes(image), &messages[k]);
  });
  // Every strip decodes the stream from its start, so the first strip that
  // failed met the stream's first fault, whatever the strip count.
  for (int k = 0; k < strips; ++k) {
    if (!ok[k]) {
      *error = "corrupt JPEG: " + messages[k];
      return false;
    }
  }
  const JpegMarkers markers = ScanJpegMarkers(data, size);
  if (header.cmyk) {
    // Ink to light; Adobe files store the inks inverted (255 = no ink).
    for (uint32_t& px : image->words) {
      uint32_t c = px & 0xFF, m = (px >> 8) & 0xFF, y = (px >> 16) & 0xFF, k = px >> 24;
      if (!markers.adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
      px = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  image->icc = markers.icc;
  ApplyOrientation(markers.orientation, image);
  return true;
}

// Where a baseline JPEG's segments are: the end of its JFIF APP0 (right
// after SOI when it has none), its SOF0 and SOS segments, and its
// entropy-coded data after the SOS; 0 when not found.
struct JpegLayout {
  size_t afterApp0 = 2, sof = 0, sos = 0, data = 0;
};
JpegLayout Layout(const uint8_t* j, size_t size) {
  JpegLayout l;
  for (size_t pos = 2; pos + 4 <= size && j[pos] == 0xFF;) {
    const size_t length = Be16(j + pos + 2);
    if (j[pos + 1] == 0xE0 && pos == 2) l.afterApp0 = pos + 2 + length;
    if (j[pos + 1] == 0xC0) l.sof = pos;
    if (j[pos + 1] == 0xDA) {
      l.sos = pos;
      l.data = pos + 2 + length;
      break;
    }
    pos += 2 + length;
  }
  if (l.data + 2 > size) l.data = 0;  // no room for the data and EOI
  return l;
}

// Rows of pixels mixed over the background by their alpha, as JPEG has
// none. Returns false, leaving *flat alone, when every pixel is opaque (an
// opaque pixel would come out unchanged).
bool FlattenRows(const uint32_t* pixels, size_t n, uint32_t backColor,
                 std::vector<uint32_t>* flat) {
  size_t i = 0;
  while (i < n && (pixels[i] >> 24) == 0xFF) ++i;
  if (i == n) return false;
  flat->resize(n);
  const uint32_t bg[3] = {backColor & 0xFF, (backColor >> 8) & 0xFF, (backColor >> 16) & 0xFF};
  for (i = 0; i < n; ++i) {
    const uint32_t p = pixels[i], a = p >> 24;
    uint32_t q = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (p >> (8 * c)) & 0xFF;
      q |= ((v * a + bg[c] * (255 - a) + 127) / 255) << (8 * c);
    }
    (*flat)[i] = q;
  }
  return true;
}

struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjFree>;

// MCU rows (of 16 pixel rows at 4:2:0) in one strip of the JPEG encoder:
// small enough that the strips of a photo share out evenly over the
// threads, large enough that a restart marker every strip costs nothing.
constexpr size_t kJpegStripMcuRows = 4;

// Encodes a picture as one 4:2:0 JPEG, alpha flattened onto backColor, the
// ICC profile in APP2 segments after the JFIF APP0. A tall picture is cut
// into strips of whole MCU rows, each compressed on its own thread as a
// separate JPEG with the same standard tables; their entropy-coded data are
// joined with restart markers under the first strip's header (its height
// made the picture's, a DRI segment giving the strip length in MCUs). Each
// restart starts afresh exactly as a new picture does, and 4:2:0
// downsampling never looks across a 16-row edge, so the result decodes to
// the same pixels as a single encoding. The strip height is fixed, not
// derived from the thread count, so the bytes are the same on any machine.
bool EncodeJpeg(const Image& image, int quality, uint32_t backColor, int threads,
                std::vector<uint8_t>* out, std::string* error) {
  const int width = image.width, height = image.height;
  const size_t mcusPerRow = ((size_t)width + 15) / 16;
  const size_t mcuRowsPerStrip = std::min(kJpegStripMcuRows, 65535 / mcusPerRow);  // DRI is 16-bit
  const int stripRows = (int)(16 * std::max<size_t>(1, mcuRowsPerStrip));
  const size_t strips = mcuRowsPerStrip == 0 ? 1 : ((size_t)height + stripRows - 1) / stripRows;
  std::vector<TjBuffer> parts(strips);
  std::vector<size_t> sizes(strips);
  std::atomic<size_t> next(0);
  std::atomic<bool> failed(false);
  std::string firstError;
  std::mutex errorLock;
  auto work = [&]() {
    tjhandle tj = tjInitCompress();
    if (!tj) {
      failed = true;
      return;
    }
    std::vector<uint32_t> flat;
    for (size_t k; (k = next++) < strips && !failed;) {
      const int y0 = (int)k * stripRows;
      const int rows = strips == 1 ? height : std::min(stripRows, height - y0);
      const uint32_t* pixels = image.words.data() + (size_t)y0 * width;
      if (FlattenRows(pixels, (size_t)rows * width, backColor, &flat)) pixels = flat.data();
      unsigned char* buf = nullptr;
      unsigned long size = 0;
      const int rc = tjCompress2(tj, reinterpret_cast<const unsigned char*>(pixels), width, 0, rows,
                                 TJPF_BGRX, &buf, &size, TJSAMP_420, quality, 0);
      parts[k].reset(buf);
      sizes[k] = size;
      if (rc != 0) {
        std::lock_guard<std::mutex> hold(errorLock);
        if (!failed) firstError = TjMessage(tj);
        failed = true;
      }
    }
    tjDestroy(tj);
  };
  RunOnThreads(std::min(strips, (size_t)std::max(1, threads)), work);
  if (failed) {
    *error = "JPEG encoder: " + (firstError.empty() ? std::string("out of memory") : firstError);
    return false;
  }

  // One pass into the output: the first strip's header with the profile
  // after its APP0, the height patched and a DRI segment before its SOS,
  // then each strip's data ended by RST0..RST7 in turn, and one EOI.
  std::vector<size_t> dataAt(strips);
  const JpegLayout first = Layout(parts[0].get(), sizes[0]);
  const size_t chunk = 65519;  // profile bytes in one APP2 segment
  const size_t iccParts = (image.icc.size() + chunk - 1) / chunk;
  size_t total = first.data + image.icc.size() + 16 * iccParts + 6 + 2;
  for (size_t k = 0; k < strips; ++k) {
    dataAt[k] = k == 0 ? first.data : Layout(parts[k].get(), sizes[k]).data;
    if (!first.sof || !dataAt[k]) {
      *error = "JPEG encoder: unexpected stream layout";
      return false;
    }
    total += sizes[k] - dataAt[k];
  }
  const uint8_t* head = parts[0].get();
  out->clear();
  out->reserve(total);
  out->insert(out->end(), head, head + first.afterApp0);
  for (size_t i = 0; i < iccParts && iccParts <= 255; ++i) {
    const size_t n = std::min(chunk, image.icc.size() - i * chunk);
    const size_t length = n + 16;
    const uint8_t segment[4] = {0xFF, 0xE2, (uint8_t)(length >> 8), (uint8_t)length};
    out->insert(out->end(), segment, segment + 4);
    out->insert(out->end(), (const uint8_t*)"ICC_PROFILE", (const uint8_t*)"ICC_PROFILE" + 12);
    out->push_back((uint8_t)(i + 1));
    out->push_back((uint8_t)iccParts);
    out->insert(out->end(), image.icc.begin() + (long)(i * chunk),
                image.icc.begin() + (long)(i * chunk + n));
  }
  const size_t sofAt = out->size() + (first.sof - first.afterApp0);
  out->insert(out->end(), head + first.afterApp0, head + first.sos);
  (*out)[sofAt + 5] = (uint8_t)(height >> 8);
  (*out)[sofAt + 6] = (uint8_t)height;
  if (strips > 1) {
    const size_t interval = mcusPerRow * mcuRowsPerStrip;
    out->insert(out->end(), {0xFF, 0xDD, 0, 4, (uint8_t)(interval >> 8), (uint8_t)interval});
  }
  out->insert(out->end(), head + first.sos, head + first.data);
  for (size_t k = 0; k < strips; ++k) {
    const uint8_t* part = parts[k].get();
    out->insert(out->end(), part + dataAt[k], part + sizes[k] - 2);  // without its EOI
    if (k + 1 < strips) out->insert(out->end(), {0xFF, (uint8_t)(0xD0 + k % 8)});
  }
  out->insert(out->end(), {0xFF, 0xD9});
  return true;
}

// ---------------------------------------------------------------- WebP

bool DecodeWebp(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
                std::string* error) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) {
    *error = "corrupt WebP header";
    return false;
  }
  if (f.has_animation) {
    *error = "animated WebP is not supported";
    return false;
  }
  if (!Allocate(f.width, f.height, maxMegapixels, image, error)) return false;
  if (!WebPDecodeBGRAInto(data, size, Bytes(image), image->words.size() * 4, image->width * 4)) {
    *error = "corrupt or truncated WebP";
    return false;
  }
  int orientation = 1;
  WebPData whole = {data, size};
  if (WebPDemuxer* demux = WebPDemux(&whole)) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
      image->icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
      orientation = ExifOrientation(it.chunk.bytes, it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
  }
  ApplyOrientation(orientation, image);
  return true;
}

bool EncodeWebp(const Image& image, int quality, std::vector<uint8_t>* out, std::string* error) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    *error = "WebP holds at most 16383 pixels a side";
    return false;
  }
  uint8_t* encoded = nullptr;
  const size_t n = WebPEncodeBGRA(Bytes(image), image.width, image.height, image.width * 4,
                                  (float)quality, &encoded);
  if (n == 0) {
    *error = "WebP encoder failed";
    return false;
  }
  if (image.icc.empty()) {
    out->assign(encoded, encoded + n);
    WebPFree(encoded);
    return true;
  }
  WebPMux* mux = WebPMuxNew();
  const WebPData bitstream = {encoded, n}, icc = {image.icc.data(), image.icc.size()};
  WebPData assembled = {nullptr, 0};
  const bool ok = mux && WebPMuxSetImage(mux, &bitstream, 0) == WEBP_MUX_OK &&
                  WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK &&
                  WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (ok) out->assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  WebPFree(encoded);
  if (!ok) *error = "WebP encoder could not attach the ICC profile";
  return ok;
}

// ---------------------------------------------------------------- TIFF

// libtiff reports through process-wide handlers; the last message of the
// current call is kept for the one-line reason.
thread_local char g_tiffMessage[200];

void TiffError(const char*, const char* format, va_list args) {
  vsnprintf(g_tiffMessage, sizeof g_tiffMessage, format, args);
}
void TiffWarning(const char*, const char*, va_list) {}

struct TiffStream {
  const uint8_t* data;
  size_t size;
  std::vector<uint8_t>* out;
  size_t pos;
};

tsize_t TiffRead(thandle_t h, tdata_t to, tsize_t n) {
  TiffStream* s = static_cast<TiffStream*>(h);
  const size_t size = s->out ? s->out->size() : s->size;
  const uint8_t* data = s->out ? s->out->data() : s->data;
  if (n < 0 || s->pos >= size) return 0;
  const size_t k = std::min((size_t)n, size - s->pos);
  memcpy(to, data + s->pos, k);
  s->pos += k;
  return (tsize_t)k;
}
tsize_t TiffWrite(thandle_t h, tdata_t from, tsize_t n) {
  TiffStream* s = static_cast<TiffStream*>(h);
  if (!s->out || n < 0) return -1;
  try {
    if (s->out->size() < s->pos + (size_t)n) s->out->resize(s->pos + (size_t)n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  memcpy(s->out->data() + s->pos, from, (size_t)n);
  s->pos += (size_t)n;
  return n;
}
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  TiffStream* s = static_cast<TiffStream*>(h);
  const size_t size = s->out ? s->out->size() : s->size;
  const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : size;
  s->pos = base + (size_t)offset;
  return s->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) {
  TiffStream* s = static_cast<TiffStream*>(h);
  return s->out ? s->out->size() : s->size;
}
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* TiffOpen(TiffStream* s, const char* mode) {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(TiffWarning);
  g_tiffMessage[0] = 0;
  return TIFFClientOpen("image", mode, s, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                        TiffMap, TiffUnmap);
}

// Keeps the profile and closes.
bool CloseTiff(TIFF* tif, Image* image) {
  uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc)
    image->icc.assign((const uint8_t*)icc, (const uint8_t*)icc + iccLength);
  TIFFClose(tif);
  return true;
}

// 8-bit RGB or RGBA with straight alpha in strips, the common case and the
// renderer's own output, read row by row without libtiff's premultiplying
// RGBA reader. Returns false, untouched, for any other layout; true when it
// read (g_tiffMessage then says whether a row failed).
bool ReadPlainTiff(TIFF* tif, Image* image) {
  uint16_t bits = 0, channels = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB ||
      bits != 8 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif) ||
      orientation != ORIENTATION_TOPLEFT || !(channels == 3 || channels == 4) ||
      (channels == 4 && !(extraCount == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA)))
    return false;
  const tmsize_t lineSize = TIFFScanlineSize(tif);
  if (lineSize != (tmsize_t)image->width * channels) return false;
  std::vector<uint8_t> row((size_t)lineSize);
  for (int y = 0; y < image->height; ++y) {
    if (TIFFReadScanline(tif, row.data(), (uint32_t)y, 0) != 1) {
      if (!g_tiffMessage[0]) snprintf(g_tiffMessage, sizeof g_tiffMessage, "row %d unreadable", y);
      return true;
    }
    uint32_t* out = image->words.data() + (size_t)y * image->width;
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = &row[(size_t)x * channels];
      out[x] = (uint32_t)(channels == 4 ? p[3] : 0xFF) << 24 | (uint32_t)p[0] << 16 |
               (uint32_t)p[1] << 8 | p[2];
    }
  }
  return true;
}

bool DecodeTiff(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
                std::string* error) {
  TiffStream s = {data, size, nullptr, 0};
  TIFF* tif = TiffOpen(&s, "rm");
  if (!tif) {
    *error = std::string("corrupt TIFF: ") + g_tiffMessage;
    return false;
  }
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (!Allocate(w, h, maxMegapixels, image, error)) {
    TIFFClose(tif);
    return false;
  }
  if (ReadPlainTiff(tif, image)) {
    if (!g_tiffMessage[0]) return CloseTiff(tif, image);
    *error = std::string("corrupt TIFF: ") + g_tiffMessage;
    TIFFClose(tif);
    return false;
  }
  if (!TIFFReadRGBAImageOriented(tif, w, h, image->words.data(), ORIENTATION_TOPLEFT, 1)) {
    *error = std::string("corrupt TIFF: ") + g_tiffMessage;
    TIFFClose(tif);
    return false;
  }
  CloseTiff(tif, image);
  // libtiff gives 0xAABBGGRR with alpha premultiplied.
  for (uint32_t& p : image->words) {
    const uint32_t a = p >> 24;
    uint32_t r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    if (a != 0xFF && a != 0) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    p = a << 24 | r << 16 | g << 8 | b;
  }
  return true;
}

bool EncodeTiff(const Image& image, int level, std::vector<uint8_t>* out, std::string* error) {
  TiffStream s = {nullptr, 0, out, 0};
  TIFF* tif = TiffOpen(&s, "w");
  if (!tif) {
    *error = std::string("TIFF encoder: ") + g_tiffMessage;
    return false;
  }
  const bool opaque = Opaque(image);
  const uint16_t channels = opaque ? 3 : 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (!opaque) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level == 0 ? 1 : level);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!image.icc.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, (uint32_t)image.icc.size(), image.icc.data());
  std::vector<uint8_t> row((size_t)image.width * channels);
  bool ok = true;
  for (int y = 0; y < image.height && ok; ++y) {
    const uint32_t* src = image.words.data() + (size_t)y * image.width;
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = &row[(size_t)x * channels];
      p[0] = (uint8_t)(src[x] >> 16);
      p[1] = (uint8_t)(src[x] >> 8);
      p[2] = (uint8_t)src[x];
      if (!opaque) p[3] = (uint8_t)(src[x] >> 24);
    }
    ok = TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0) == 1;
  }
  ok = TIFFWriteDirectory(tif) == 1 && ok;
  TIFFClose(tif);
  if (!ok) *error = std::string("TIFF encoder: ") + g_tiffMessage;
  return ok;
}

}  // namespace

void ApplyOrientation(int orientation, Image* image) {
  if (orientation <= 1 || orientation > 8) return;
  const int w = image->width, h = image->height;
  const bool swap = orientation >= 5;
  const int ow = swap ? h : w, oh = swap ? w : h;
  Pixels out((size_t)ow * oh);
  const uint32_t* in = image->words.data();
  for (int y = 0; y < oh; ++y) {
    uint32_t* row = out.data() + (size_t)y * ow;
    for (int x = 0; x < ow; ++x) {
      int sx, sy;  // the stored pixel shown at (x, y)
      switch (orientation) {
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        default: sx = w - 1 - y, sy = x; break;  // 8
      }
      row[x] = in[(size_t)sy * w + sx];
    }
  }
  image->words.swap(out);
  image->width = ow;
  image->height = oh;
}

bool DecodeImage(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
                 std::string* error, int threads) {
  image->icc.clear();
  if (size == 0) {
    *error = "empty file";
    return false;
  }
  if (HasPrefix(data, size, "\x89PNG\r\n\x1a\n", 8))
    return DecodePng(data, size, maxMegapixels, image, error);
  if (HasPrefix(data, size, "\xFF\xD8\xFF", 3))
    return DecodeJpeg(data, size, maxMegapixels, threads, image, error);
  if (HasPrefix(data, size, "RIFF", 4) && HasPrefix(data, size, "WEBP", 4, 8))
    return DecodeWebp(data, size, maxMegapixels, image, error);
  if (HasPrefix(data, size, "II*\0", 4) || HasPrefix(data, size, "MM\0*", 4) ||
      HasPrefix(data, size, "II+\0", 4) || HasPrefix(data, size, "MM\0+", 4))
    return DecodeTiff(data, size, maxMegapixels, image, error);
  if (HasPrefix(data, size, "GIF8", 4))
    *error = "GIF is not read (convert it to PNG first)";
  else if (HasPrefix(data, size, "ftyp", 4, 4))
    *error = "HEIF and AVIF are not read (convert to JPEG or PNG first)";
  else if (HasPrefix(data, size, "BM", 2))
    *error = "BMP is not read (convert it to PNG first)";
  else
    *error = "not a PNG, JPEG, WebP or TIFF image";
  return false;
}

bool EncodeImage(const Image& image, const EncodeSettings& s, std::vector<uint8_t>* out,
                 std::string* error) {
  out->clear();
  try {
    switch (s.format) {
      case kFormatJpeg: return EncodeJpeg(image, s.quality, s.backColor, s.threads, out, error);
      case kFormatWebp: return EncodeWebp(image, s.quality, out, error);
      case kFormatTiff: return EncodeTiff(image, s.pngCompression, out, error);
      default: return EncodePng(image, s.pngCompression, s.threads, out, error);
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory while encoding";
    return false;
  }
}

}  // namespace velmora_tool
