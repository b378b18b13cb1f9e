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

// libtiff reports through process-wide handlers; the last error of the
// current call is kept for the one-line reason, and the first warning: a
// warning is where libtiff dropped something (a tag it could not read, a
// damaged strip it decoded anyway), so a file that caused one is refused.
thread_local char g_tiffMessage[200];
thread_local char g_tiffWarning[200];

void TiffError(const char*, const char* format, va_list args) {
  vsnprintf(g_tiffMessage, sizeof g_tiffMessage, format, args);
}
void TiffWarning(const char*, const char* format, va_list args) {
  char message[200];
  vsnprintf(message, sizeof message, format, args);
  // Private tags of other programs are common and harmless.
  if (strncmp(message, "Unknown field with tag", 22) == 0) return;
  if (!g_tiffWarning[0]) snprintf(g_tiffWarning, sizeof g_tiffWarning, "%s", message);
}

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
// Reading, the file is already in memory: libtiff takes its strips and
// tiles from it in place.
int TiffMap(thandle_t h, tdata_t* base, toff_t* size) {
  TiffStream* s = static_cast<TiffStream*>(h);
  if (s->out) return 0;
  *base = (tdata_t)s->data;
  *size = s->size;
  return 1;
}
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* TiffOpen(TiffStream* s, const char* mode) {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(TiffWarning);
  g_tiffMessage[0] = 0;
  g_tiffWarning[0] = 0;
  return TIFFClientOpen("image", mode, s, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                        TiffMap, TiffUnmap);
}

// What the directory says about the pixels' layout.
struct TiffLayout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  bool tiled = false;
  uint32_t blockWidth = 0, blockHeight = 0;  // a tile, or a strip (the width by its rows)
};

TiffLayout LayoutOf(TIFF* tif) {
  TiffLayout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extra);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;
  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.blockWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.blockHeight);
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    l.blockWidth = l.width;
    l.blockHeight = std::min(rows, l.height);
  }
  return l;
}

// The colour samples of a layout the direct reader takes (RGB or grey, 8 or
// 16 bits, unsigned, at most one alpha among the extra samples; strips or
// tiles, interleaved or in planes); 0 for any other.
int DirectColours(const TiffLayout& l) {
  const int colours = l.photometric == PHOTOMETRIC_RGB ? 3
                      : l.photometric == PHOTOMETRIC_MINISBLACK ||
                              l.photometric == PHOTOMETRIC_MINISWHITE
                          ? 1
                          : 0;
  if (!colours || (l.bits != 8 && l.bits != 16) || l.format != SAMPLEFORMAT_UINT ||
      l.samples != colours + l.extraCount || l.blockWidth == 0 || l.blockHeight == 0)
    return 0;
  return colours;
}

// Reads a layout DirectColours takes, block row by block row, each value
// rounded to 8 bits once. Alpha is read as stored: straight alpha as it
// is, premultiplied (associated) alpha divided out from the full-depth
// values. The pixels come out as stored, before the orientation.
bool ReadDirect(TIFF* tif, const TiffLayout& l, int colours, Image* image) {
  const int alpha = l.extraCount > 0 && (l.extra[0] == EXTRASAMPLE_ASSOCALPHA ||
                                         l.extra[0] == EXTRASAMPLE_UNASSALPHA)
                        ? colours
                        : -1;
  const bool associated = alpha >= 0 && l.extra[0] == EXTRASAMPLE_ASSOCALPHA;
  const size_t spp = l.samples, bytes = l.bits / 8;
  const bool planes = l.planar == PLANARCONFIG_SEPARATE && spp > 1;
  const size_t inBlock = planes ? 1 : spp;  // samples per pixel in one block
  const tmsize_t blockSize = l.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const size_t rowBytes = (size_t)l.blockWidth * inBlock * bytes;
  if (blockSize <= 0 || rowBytes == 0) return false;
  std::vector<uint8_t> block((size_t)blockSize);
  std::vector<uint16_t> band((size_t)l.width * l.blockHeight * spp);
  const uint64_t top = l.bits == 16 ? 65535 : 255;
  for (uint32_t y0 = 0; y0 < l.height; y0 += l.blockHeight) {
    const uint32_t rows = std::min(l.blockHeight, l.height - y0);
    for (size_t plane = 0; plane < (planes ? spp : 1); ++plane) {
      for (uint32_t x0 = 0; x0 < l.width; x0 += l.blockWidth) {
        const uint32_t cols = std::min(l.blockWidth, l.width - x0);
        const tmsize_t got =
            l.tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, (uint16_t)plane),
                                          block.data(), blockSize)
                    : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, (uint16_t)plane),
                                           block.data(), blockSize);
        if (got < 0) return false;
        if ((size_t)got < (rows - 1) * rowBytes + (size_t)cols * inBlock * bytes) {
          snprintf(g_tiffMessage, sizeof g_tiffMessage, "%s at row %u holds too few bytes",
                   l.tiled ? "tile" : "strip", y0);
          return false;
        }
        for (uint32_t r = 0; r < rows; ++r) {
          const uint8_t* from = block.data() + r * rowBytes;
          uint16_t* to = band.data() + ((size_t)r * l.width + x0) * spp + (planes ? plane : 0);
          for (uint32_t c = 0; c < cols; ++c, to += spp)
            for (size_t s = 0; s < inBlock; ++s, from += bytes)
              if (bytes == 2) memcpy(&to[s], from, 2);
              else to[s] = *from;
        }
      }
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const uint16_t* px = band.data() + (size_t)r * l.width * spp;
      uint32_t* out = image->words.data() + (size_t)(y0 + r) * l.width;
      for (uint32_t x = 0; x < l.width; ++x, px += spp) {
        const uint64_t a = alpha >= 0 ? px[alpha] : top;
        uint32_t word = (uint32_t)((a * 255 + top / 2) / top) << 24;
        for (int c = 0; c < 3; ++c) {
          uint64_t v = px[colours == 3 ? c : 0];
          if (l.photometric == PHOTOMETRIC_MINISWHITE) v = top - v;
          uint64_t v8;
          if (associated && a < top)
            v8 = a == 0 ? 0 : std::min<uint64_t>(255, (v * 510 + a) / (2 * a));
          else
            v8 = (v * 255 + top / 2) / top;
          word |= (uint32_t)v8 << (16 - 8 * c);
        }
        out[x] = word;
      }
    }
  }
  return true;
}

// Any other layout libtiff knows (palette, YCbCr, CMYK, Lab, 1 to 4 bits,
// ...) through its RGBA reader, asked for the rows as stored. That reader
// premultiplies alpha; where there is alpha it is divided out again.
bool ReadThroughRgba(TIFF* tif, const TiffLayout& l, Image* image) {
  if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, image->words.data(), l.orientation, 1))
    return false;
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

DecodeResult DecodeTiff(const DecodeRequest& in, Image* image, std::string* error) {
  TiffStream s = {in.data, in.size, nullptr, 0};
  TIFF* tif = TiffOpen(&s, "r");
  if (!tif) {
    *error = std::string("corrupt TIFF: ") + g_tiffMessage;
    return DecodeResult::kRefused;
  }
  const TiffLayout l = LayoutOf(tif);
  const DecodeResult allocated = Allocate(l.width, l.height, in.maxMegapixels, image, error);
  if (allocated != DecodeResult::kOk) {
    TIFFClose(tif);
    return allocated;
  }
  const int colours = DirectColours(l);
  bool read;
  try {
    read = colours ? ReadDirect(tif, l, colours, image) : ReadThroughRgba(tif, l, image);
  } catch (const std::bad_alloc&) {
    TIFFClose(tif);
    throw;  // the caller reports memory running out
  }
  if (!read || g_tiffMessage[0] || g_tiffWarning[0]) {
    *error = !read || g_tiffMessage[0] ? std::string("corrupt TIFF: ") + g_tiffMessage
                                       : std::string("damaged TIFF: ") + g_tiffWarning;
    if (*error == "corrupt TIFF: ") *error += "unreadable pixels";
    TIFFClose(tif);
    return DecodeResult::kRefused;
  }
  uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc)
    image->icc.assign((const uint8_t*)icc, (const uint8_t*)icc + iccLength);
  const bool onePage = TIFFLastDirectory(tif) != 0;
  TIFFClose(tif);
  if (g_tiffWarning[0]) {
    *error = std::string("damaged TIFF: ") + g_tiffWarning;
    return DecodeResult::kRefused;
  }
  // TIFF numbers its orientations as EXIF does.
  ApplyOrientation(l.orientation, image);
  if (!onePage) image->note = "a TIFF of several pages: only the first is rendered";
  return DecodeResult::kOk;
}

bool EncodeTiff(const Image& image, const EncodeSettings& settings, std::vector<uint8_t>* out,
                std::string* error) {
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
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY,
               settings.pngCompression == 0 ? 1 : settings.pngCompression);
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

}  // namespace

extern const Codec kTiffCodec = {
    "TIFF", "tiff", {"tif", "tiff"}, kFormatTiff, 0x7FFFFFFF, "libtiff",
    "any layout libtiff reads, strips or tiles; orientation tag; alpha kept (premultiplied "
    "divided out); ICC profile; the first page (said)",
    Sniff, DecodeTiff, EncodeTiff, nullptr};

}  // namespace velmora_tool
