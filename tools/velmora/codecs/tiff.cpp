// TIFF through libtiff, in memory through its client callbacks. Written as
// 8-bit RGB or RGBA strips, deflated with the horizontal predictor.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <new>

#include "codecs/codec.h"

namespace velmora_tool {
namespace {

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

bool Sniff(const uint8_t* data, size_t size) {
  return HasPrefix(data, size, "II*\0", 4) || HasPrefix(data, size, "MM\0*", 4) ||
         HasPrefix(data, size, "II+\0", 4) || HasPrefix(data, size, "MM\0+", 4);
}

bool Decode(const DecodeRequest& in, Image* image, std::string* error) {
  return DecodeTiff(in.data, in.size, in.maxMegapixels, image, error);
}

bool Encode(const Image& image, const EncodeSettings& s, std::vector<uint8_t>* out,
            std::string* error) {
  return EncodeTiff(image, s.pngCompression, out, error);
}

}  // namespace

extern const Codec kTiffCodec = {
    "TIFF", "tiff", {"tif", "tiff"}, kFormatTiff, "libtiff",
    "most layouts libtiff reads, first page; alpha kept; ICC profile",
    Sniff, Decode, Encode, nullptr};

}  // namespace velmora_tool
