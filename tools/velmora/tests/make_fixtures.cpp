// make_fixtures DIR: writes the small pictures the renderer's file tests
// use, each made directly with libpng or TurboJPEG so that it holds exactly
// the feature or fault under test:
//   upright.png          40x30 noise, the reference picture
//   orient-N.png         upright stored turned, with EXIF orientation N (1..8)
//   orient-6.jpg         the same as a JPEG (only its shape is compared)
//   deep.png / deep8.png 16-bit ramp and its correctly rounded 8-bit twin
//   palette.png / palette-rgba.png  palette + tRNS and its RGBA twin
//   cmyk.jpg             an Adobe CMYK JPEG
//   icc.png / icc.jpg    with an ICC profile
//   bad-crc.png          one byte of the IDAT CRC changed
//   liar.png             IHDR claims 8000x8000
//   liar.jpg             SOF claims 60000x60000
//   bomb.png             20000x20000 1-bit, all zero: a small file, 400 MP
//   escape.png           a chunk name with an ESC byte
//   no-orient.png/.jpg   EXIF without an orientation tag (upright as stored)
//   exif-crc.png, iccp-crc.png  orientation 6 / a profile, chunk CRC broken
//   icc-gap.jpg          an ICC profile in three APP2 segments, the second gone
//   cmyk-icc.jpg, gray-icc.png  a profile of another colour space than RGB
//   tall.png, tall-ok.png, wide.png  16x70000, 16x65500, 16384x16
//   t-*.tif              the upright picture in TIFF layouts libtiff writes:
//                        strips, tiles, planes, 16 bits, orientations 1..8,
//                        big-endian and BigTIFF headers (t-header-*.tif)
//   rgba16.tif / rgba.png  16-bit straight alpha in tiles and its 8-bit twin
//   pal*.tif / pal.png   palette TIFF in strips, tiles, turned; its RGB twin
//   pages.tif            two pages, the first the upright picture
//   jpeg-strip-bad.tif   a JPEG-compressed TIFF with one strip's data zeroed
//   assoc16.tif / assoc.png  premultiplied 16-bit alpha in planes; its straight twin
//   photo.jpg / photo-6.jpg  6000x4000 flat grey, the second with EXIF
//                        orientation 6: a camera's size for memory limits
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "image_io.h"

namespace {

using velmora_tool::ApplyOrientation;
using velmora_tool::Image;

std::string g_dir;

void Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen((g_dir + "/" + name).c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "make_fixtures: cannot write %s\n", name.c_str());
    exit(1);
  }
}

void Append(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

struct PngSpec {
  int width, height, depth, colorType;
  const std::vector<uint8_t>* rows;  // packed rows as libpng wants them
  std::vector<png_color> palette;
  std::vector<uint8_t> trns;
  std::vector<uint8_t> exif;
  std::vector<uint8_t> icc;
};

std::vector<uint8_t> WritePng(const PngSpec& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) exit(1);
  png_set_write_fn(png, &out, Append, nullptr);
  png_set_IHDR(png, info, (png_uint_32)s.width, (png_uint_32)s.height, s.depth, s.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), (int)s.palette.size());
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), (int)s.trns.size(), nullptr);
  if (!s.exif.empty()) png_set_eXIf_1(png, info, (png_uint_32)s.exif.size(), (png_bytep)s.exif.data());
  if (!s.icc.empty())
    png_set_iCCP(png, info, "test", 0, s.icc.data(), (png_uint_32)s.icc.size());
  png_write_info(png, info);
  const size_t stride = s.rows->size() / (size_t)s.height;
  for (int y = 0; y < s.height; ++y)
    png_write_row(png, const_cast<png_bytep>(s.rows->data() + (size_t)y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// RGBA rows of a words picture.
std::vector<uint8_t> RgbaRows(const Image& im) {
  std::vector<uint8_t> rows;
  for (uint32_t w : im.words)
    rows.insert(rows.end(), {(uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w, (uint8_t)(w >> 24)});
  return rows;
}

std::vector<uint8_t> RgbaPng(const Image& im, std::vector<uint8_t> exif = {},
                             std::vector<uint8_t> icc = {}) {
  const std::vector<uint8_t> rows = RgbaRows(im);
  PngSpec s{im.width, im.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, &rows, {}, {}, exif, icc};
  return WritePng(s);
}

// A big-endian EXIF block holding only the orientation.
std::vector<uint8_t> ExifOrientation(int n) {
  return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
          0, (uint8_t)n, 0, 0, 0, 0, 0, 0};
}

// A small RGB display profile libpng accepts.
std::vector<uint8_t> Profile() {
  std::vector<uint8_t> p(400, 0);
  for (size_t i = 132; i < p.size(); ++i) p[i] = (uint8_t)((i * 2654435761u) >> 13);
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = (uint8_t)(v >> (24 - 8 * i));
  };
  be32(0, 400);
  be32(8, 0x02100000);
  memcpy(&p[12], "mntrRGB XYZ ", 12);
  memcpy(&p[36], "acsp", 4);
  be32(64, 0);
  be32(68, 0x0000F6D6);
  be32(72, 0x00010000);
  be32(76, 0x0000D32D);
  be32(128, 0);
  return p;
}

std::vector<uint8_t> Jpeg(const Image& im, int pixelFormat, const std::vector<uint8_t>& pixels,
                          int subsampling) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, pixels.data(), im.width, 0, im.height, pixelFormat, &buf, &size,
                  subsampling, 95, 0) != 0)
    exit(1);
  std::vector<uint8_t> out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// Inserts a marker segment right after SOI.
void InsertSegment(std::vector<uint8_t>* jpeg, uint8_t marker, const std::vector<uint8_t>& body) {
  const size_t n = body.size() + 2;
  std::vector<uint8_t> seg = {0xFF, marker, (uint8_t)(n >> 8), (uint8_t)n};
  seg.insert(seg.end(), body.begin(), body.end());
  jpeg->insert(jpeg->begin() + 2, seg.begin(), seg.end());
}

// Rewrites a PNG chunk's CRC after its data was changed.
void FixCrc(std::vector<uint8_t>* png, size_t typeAt, size_t length) {
  const uLong crc = crc32(0, png->data() + typeAt, (uInt)(length + 4));
  for (int i = 0; i < 4; ++i) (*png)[typeAt + 4 + length + i] = (uint8_t)(crc >> (24 - 8 * i));
}

// Where bytes s[0..n) first occur in v; aborts when they do not.
size_t Find(const std::vector<uint8_t>& v, const char* s, size_t n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
  const size_t at = (size_t)(std::search(v.begin(), v.end(), p, p + n) - v.begin());
  if (at + n > v.size()) exit(1);
  return at;
}

// A TIFF of `samples` (interleaved, spp per pixel, as wide as bits),
// written in strips of 7 rows or in 16x16 tiles, interleaved or in planes.
struct TiffSpec {
  int width, height, bits, spp, photometric;
  bool tiles, planes;
  int orientation;
  int extra;  // EXTRASAMPLE_* for the last sample, -1 for none
  std::vector<uint16_t> samples;
  std::vector<uint16_t> colormap;  // 3 x 256 for a palette
  int pages;
  int compression = COMPRESSION_ADOBE_DEFLATE;
};

void WriteTiffPage(TIFF* tif, const TiffSpec& s) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)s.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  if (s.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (s.extra >= 0) {
    const uint16_t extra = (uint16_t)s.extra;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!s.colormap.empty())
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + 256,
                 s.colormap.data() + 512);
  const int bw = s.tiles ? 16 : s.width, bh = s.tiles || s.compression == COMPRESSION_JPEG ? 16 : 7;
  if (s.tiles) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bh);
  }
  const int planes = s.planes ? s.spp : 1, inBlock = s.planes ? 1 : s.spp, bytes = s.bits / 8;
  for (int p = 0; p < planes; ++p)
    for (int y0 = 0; y0 < s.height; y0 += bh)
      for (int x0 = 0; x0 < s.width; x0 += bw) {
        const int rows = s.tiles ? bh : std::min(bh, s.height - y0);
        std::vector<uint8_t> block((size_t)bw * rows * inBlock * bytes, 0);
        for (int r = 0; r < rows && y0 + r < s.height; ++r)
          for (int c = 0; c < bw && x0 + c < s.width; ++c)
            for (int k = 0; k < inBlock; ++k) {
              const uint16_t v = s.samples[((size_t)(y0 + r) * s.width + x0 + c) * s.spp +
                                           (s.planes ? p : k)];
              uint8_t* to = &block[(((size_t)r * bw + c) * inBlock + k) * bytes];
              if (bytes == 2) memcpy(to, &v, 2);
              else *to = (uint8_t)v;
            }
        const tmsize_t n = (tmsize_t)block.size();
        const int rc = s.tiles ? (int)TIFFWriteEncodedTile(
                                     tif, TIFFComputeTile(tif, x0, y0, 0, (uint16_t)p), block.data(), n)
                               : (int)TIFFWriteEncodedStrip(
                                     tif, TIFFComputeStrip(tif, y0, (uint16_t)p), block.data(), n);
        if (rc < 0) exit(1);
      }
}

// mode: libtiff's open mode, "w" (classic, this machine's byte order), "wb"
// (big-endian), "w8" (BigTIFF).
void SaveTiff(const std::string& name, const TiffSpec& s, const char* mode = "w") {
  TIFF* tif = TIFFOpen((g_dir + "/" + name).c_str(), mode);
  if (!tif) exit(1);
  for (int page = 0; page < s.pages; ++page) {
    WriteTiffPage(tif, s);
    if (!TIFFWriteDirectory(tif)) exit(1);
  }
  TIFFClose(tif);
}

// RGB samples of a words picture, 8 bits or widened to 16 (v * 257).
std::vector<uint16_t> RgbSamples(const Image& im, int bits, bool alpha) {
  std::vector<uint16_t> v;
  const uint16_t scale = bits == 16 ? 257 : 1;
  for (uint32_t w : im.words) {
    v.insert(v.end(), {(uint16_t)(((w >> 16) & 0xFF) * scale), (uint16_t)(((w >> 8) & 0xFF) * scale),
                       (uint16_t)((w & 0xFF) * scale)});
    if (alpha) v.push_back((uint16_t)((w >> 24) * scale));
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_fixtures DIR\n");
    return 2;
  }
  g_dir = argv[1];

  Image up;
  up.width = 40;
  up.height = 30;
  uint32_t x = 12345;
  for (int i = 0; i < up.width * up.height; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    up.words.push_back(x | 0xFF000000u);
  }
  const std::vector<uint8_t> upright = RgbaPng(up);
  Save("upright.png", upright);

  // Stored turned so that orientation N shows it upright: 6 and 8 undo
  // each other, every other orientation undoes itself.
  for (int n = 1; n <= 8; ++n) {
    Image stored = up;
    ApplyOrientation(n == 6 ? 8 : n == 8 ? 6 : n, &stored);
    Save("orient-" + std::to_string(n) + ".png", RgbaPng(stored, ExifOrientation(n)));
    if (n == 6) {
      std::vector<uint8_t> bgrx(stored.words.size() * 4);
      memcpy(bgrx.data(), stored.words.data(), bgrx.size());
      std::vector<uint8_t> jpeg = Jpeg(stored, TJPF_BGRX, bgrx, TJSAMP_444);
      std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
      const std::vector<uint8_t> tiff = ExifOrientation(6);
      app1.insert(app1.end(), tiff.begin(), tiff.end());
      InsertSegment(&jpeg, 0xE1, app1);
      Save("orient-6.jpg", jpeg);
    }
  }

  // 16-bit ramp across all levels, and its 8-bit twin rounded once.
  {
    const int w = 256, h = 16;
    std::vector<uint8_t> deep, flat;
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w; ++i)
        for (int c = 0; c < 3; ++c) {
          const unsigned v = (unsigned)((y * w + i) * 16 + c * 5000) % 65536;
          deep.push_back((uint8_t)(v >> 8));
          deep.push_back((uint8_t)v);
          flat.push_back((uint8_t)((v * 255 + 32767) / 65535));
        }
    Save("deep.png", WritePng({w, h, 16, PNG_COLOR_TYPE_RGB, &deep, {}, {}, {}, {}}));
    Save("deep8.png", WritePng({w, h, 8, PNG_COLOR_TYPE_RGB, &flat, {}, {}, {}, {}}));
  }

  // Palette with transparency, and the same picture as RGBA.
  {
    std::vector<png_color> palette;
    std::vector<uint8_t> trns, indices, rgba;
    for (int i = 0; i < 16; ++i) {
      palette.push_back({(png_byte)(i * 16), (png_byte)(255 - i * 9), (png_byte)(i * 5)});
      trns.push_back((uint8_t)(i * 17));
    }
    for (int i = 0; i < 32 * 24; ++i) {
      const int k = (i * 7 + i / 32) % 16;
      indices.push_back((uint8_t)k);
      rgba.insert(rgba.end(), {palette[k].red, palette[k].green, palette[k].blue, trns[k]});
    }
    Save("palette.png",
         WritePng({32, 24, 8, PNG_COLOR_TYPE_PALETTE, &indices, palette, trns, {}, {}}));
    Save("palette-rgba.png", WritePng({32, 24, 8, PNG_COLOR_TYPE_RGB_ALPHA, &rgba, {}, {}, {}, {}}));
  }

  // Adobe CMYK JPEG (TurboJPEG writes the inks inverted with an APP14).
  {
    std::vector<uint8_t> cmyk;
    for (uint32_t w : up.words)
      cmyk.insert(cmyk.end(), {(uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w, 200});
    Save("cmyk.jpg", Jpeg(up, TJPF_CMYK, cmyk, TJSAMP_444));
  }

  // ICC profile in PNG and in JPEG.
  const std::vector<uint8_t> icc = Profile();
  Save("icc.png", RgbaPng(up, {}, icc));
  {
    std::vector<uint8_t> bgrx(up.words.size() * 4);
    memcpy(bgrx.data(), up.words.data(), bgrx.size());
    std::vector<uint8_t> jpeg = Jpeg(up, TJPF_BGRX, bgrx, TJSAMP_420);
    std::vector<uint8_t> app2 = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    app2.insert(app2.end(), icc.begin(), icc.end());
    InsertSegment(&jpeg, 0xE2, app2);
    Save("icc.jpg", jpeg);
    Save("icc.bin", icc);

    // SOF0 claims 60000 x 60000.
    const size_t sof = Find(jpeg, "\xFF\xC0\x00\x11\x08", 5);
    jpeg[sof + 5] = 0xEA, jpeg[sof + 6] = 0x60, jpeg[sof + 7] = 0xEA, jpeg[sof + 8] = 0x60;
    Save("liar.jpg", jpeg);
  }

  // One byte of the image data's CRC changed.
  {
    std::vector<uint8_t> bad = upright;
    const size_t idat = Find(bad, "IDAT", 4);
    const size_t length = (size_t)bad[idat - 2] << 8 | bad[idat - 1];
    bad[idat + 4 + length] ^= 0x55;
    Save("bad-crc.png", bad);
    // IHDR claims 8000 x 8000, with a correct CRC.
    std::vector<uint8_t> liar = upright;
    const size_t ihdr = Find(liar, "IHDR", 4);
    liar[ihdr + 6] = 0x1F, liar[ihdr + 7] = 0x40, liar[ihdr + 10] = 0x1F, liar[ihdr + 11] = 0x40;
    FixCrc(&liar, ihdr, 13);
    Save("liar.png", liar);
    // An ancillary chunk named with an escape byte, valid CRC.
    std::vector<uint8_t> esc(upright.begin(), upright.begin() + 33);
    const uint8_t chunk[] = {0, 0, 0, 1, 'a', 0x1B, '[', '2', 'J'};
    esc.insert(esc.end(), chunk, chunk + sizeof chunk);
    esc.insert(esc.end(), 4, 0);
    FixCrc(&esc, 37, 1);
    esc.insert(esc.end(), upright.begin() + 33, upright.end());
    Save("escape.png", esc);
  }

  // EXIF holding a tag but no orientation: shown as stored.
  {
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x1A, 0, 3, 0, 0,
                                       0, 1, 0, 72, 0, 0, 0, 0, 0, 0};  // XResolution only
    Save("no-orient.png", RgbaPng(up, exif));
    std::vector<uint8_t> bgrx(up.words.size() * 4);
    memcpy(bgrx.data(), up.words.data(), bgrx.size());
    std::vector<uint8_t> jpeg = Jpeg(up, TJPF_BGRX, bgrx, TJSAMP_444);
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    InsertSegment(&jpeg, 0xE1, app1);
    Save("no-orient.jpg", jpeg);
    Save("no-orient-ref.jpg", Jpeg(up, TJPF_BGRX, bgrx, TJSAMP_444));
  }

  // Damaged metadata: one byte of the eXIf / iCCP chunk changed, CRC not.
  {
    Image stored = up;
    ApplyOrientation(8, &stored);
    std::vector<uint8_t> png = RgbaPng(stored, ExifOrientation(6));
    png[Find(png, "eXIf", 4) + 4 + 19] ^= 0x04;  // the orientation's value
    Save("exif-crc.png", png);
    png = RgbaPng(up, {}, icc);
    png[Find(png, "iCCP", 4) + 30] ^= 0x10;
    Save("iccp-crc.png", png);
  }

  // An ICC profile in three APP2 segments with the second missing.
  {
    std::vector<uint8_t> bgrx(up.words.size() * 4);
    memcpy(bgrx.data(), up.words.data(), bgrx.size());
    std::vector<uint8_t> jpeg = Jpeg(up, TJPF_BGRX, bgrx, TJSAMP_420);
    for (int part : {3, 1}) {
      std::vector<uint8_t> app2 = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                   (uint8_t)part, 3};
      app2.insert(app2.end(), icc.begin() + (part - 1) * 130,
                  part == 3 ? icc.end() : icc.begin() + part * 130);
      InsertSegment(&jpeg, 0xE2, app2);
    }
    Save("icc-gap.jpg", jpeg);
  }

  // Profiles of other colour spaces: CMYK on a CMYK JPEG, grey on a grey PNG.
  {
    std::vector<uint8_t> cmykIcc = icc, grayIcc = icc;
    memcpy(&cmykIcc[12], "prtrCMYK", 8);
    memcpy(&grayIcc[12], "mntrGRAY", 8);
    std::vector<uint8_t> cmyk;
    for (uint32_t w : up.words)
      cmyk.insert(cmyk.end(), {(uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w, 200});
    std::vector<uint8_t> jpeg = Jpeg(up, TJPF_CMYK, cmyk, TJSAMP_444);
    std::vector<uint8_t> app2 = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    app2.insert(app2.end(), cmykIcc.begin(), cmykIcc.end());
    InsertSegment(&jpeg, 0xE2, app2);
    Save("cmyk-icc.jpg", jpeg);
    std::vector<uint8_t> grey;
    for (uint32_t w : up.words) grey.push_back((uint8_t)w);
    Save("gray-icc.png", WritePng({up.width, up.height, 8, PNG_COLOR_TYPE_GRAY, &grey, {}, {}, {}, grayIcc}));
  }

  // Pictures too tall for JPEG (and in the band some decoders refuse), just
  // right, and too wide for WebP.
  for (const auto& [name, w, h] : {std::tuple<const char*, int, int>{"tall.png", 16, 70000},
                                   {"tall-band.png", 16, 65501},
                                   {"tall-ok.png", 16, 65500},
                                   {"wide.png", 16384, 16}}) {
    std::vector<uint8_t> rows((size_t)w * h, 0x80);
    Save(name, WritePng({w, h, 8, PNG_COLOR_TYPE_GRAY, &rows, {}, {}, {}, {}}));
  }

  // TIFF layouts, each to render like upright.png.
  {
    const int rgb = PHOTOMETRIC_RGB;
    SaveTiff("t-strips.tif", {40, 30, 8, 3, rgb, false, false, 1, -1, RgbSamples(up, 8, false), {}, 1});
    SaveTiff("t-tiles.tif", {40, 30, 8, 3, rgb, true, false, 1, -1, RgbSamples(up, 8, false), {}, 1});
    SaveTiff("t-tiles-raw.tif", {40, 30, 8, 3, rgb, true, false, 1, -1, RgbSamples(up, 8, false), {}, 1,
                                 COMPRESSION_NONE});
    SaveTiff("t-planes.tif", {40, 30, 8, 3, rgb, false, true, 1, -1, RgbSamples(up, 8, false), {}, 1});
    SaveTiff("t-tile-planes.tif", {40, 30, 8, 3, rgb, true, true, 1, -1, RgbSamples(up, 8, false), {}, 1});
    SaveTiff("t-tiles16.tif", {40, 30, 16, 3, rgb, true, false, 1, -1, RgbSamples(up, 16, false), {}, 1});
    SaveTiff("t-planes16.tif", {40, 30, 16, 3, rgb, false, true, 1, -1, RgbSamples(up, 16, false), {}, 1});
    SaveTiff("pages.tif", {40, 30, 8, 3, rgb, false, false, 1, -1, RgbSamples(up, 8, false), {}, 2});
    // Each file header the sniffer accepts: classic and BigTIFF, either byte order.
    for (const char* mode : {"wb", "w8l", "w8b"})
      SaveTiff(std::string("t-header-") + mode + ".tif",
               {40, 30, 8, 3, rgb, false, false, 1, -1, RgbSamples(up, 8, false), {}, 1}, mode);
    for (int n = 1; n <= 8; ++n) {
      Image stored = up;
      ApplyOrientation(n == 6 ? 8 : n == 8 ? 6 : n, &stored);
      SaveTiff("t-orient-" + std::to_string(n) + ".tif",
               {stored.width, stored.height, 8, 3, rgb, n % 2 == 0, false, n, -1,
                RgbSamples(stored, 8, false), {}, 1});
    }
    // Straight alpha in 16-bit tiles, and its 8-bit PNG twin.
    Image alpha = up;
    for (size_t i = 0; i < alpha.words.size(); ++i)
      alpha.words[i] = (alpha.words[i] & 0xFFFFFF) | (uint32_t)((i * 37) & 0xFF) << 24;
    Save("rgba.png", RgbaPng(alpha));
    SaveTiff("rgba16.tif", {40, 30, 16, 4, rgb, true, false, 1, EXTRASAMPLE_UNASSALPHA,
                            RgbSamples(alpha, 16, true), {}, 1});
    // A JPEG-compressed TIFF whose second strip has its data zeroed: libjpeg
    // decodes it anyway and only warns.
    SaveTiff("jpeg-strip.tif", {40, 30, 8, 3, PHOTOMETRIC_YCBCR, false, false, 1, -1,
                                RgbSamples(up, 8, false), {}, 1, COMPRESSION_JPEG});
    {
      FILE* f = fopen((g_dir + "/jpeg-strip.tif").c_str(), "rb");
      std::vector<uint8_t> tif;
      for (int c; f && (c = fgetc(f)) != EOF;) tif.push_back((uint8_t)c);
      if (f) fclose(f);
      const size_t sos = Find(tif, "\xFF\xDA", 2);
      const size_t second = sos + 2 + (size_t)(std::search(tif.begin() + (long)sos + 2, tif.end(),
                                                           sos + tif.begin(), sos + tif.begin() + 2) -
                                               (tif.begin() + (long)sos + 2));
      if (second + 200 > tif.size()) exit(1);
      std::fill(tif.begin() + (long)second + 20, tif.begin() + (long)second + 200, 0);
      Save("jpeg-strip-bad.tif", tif);
    }
    // Associated (premultiplied) 16-bit alpha from 32 up: dividing it out
    // at full depth gives back the straight 8-bit twin exactly.
    Image straight = up;
    std::vector<uint16_t> assoc;
    for (size_t i = 0; i < straight.words.size(); ++i) {
      const uint32_t a8 = 32 + (uint32_t)((i * 37) % 224), a16 = a8 * 257;
      straight.words[i] = (straight.words[i] & 0xFFFFFF) | a8 << 24;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v16 = ((straight.words[i] >> (16 - 8 * c)) & 0xFF) * 257;
        assoc.push_back((uint16_t)((v16 * a16 + 32767) / 65535));
      }
      assoc.push_back((uint16_t)a16);
    }
    Save("assoc.png", RgbaPng(straight));
    SaveTiff("assoc16.tif", {40, 30, 16, 4, rgb, false, true, 1, EXTRASAMPLE_ASSOCALPHA, assoc, {}, 1});
    // A palette picture: through libtiff's general reader, tiled and turned.
    std::vector<uint16_t> map(768), indices;
    Image pal;
    pal.width = 40;
    pal.height = 30;
    for (int i = 0; i < 256; ++i)
      map[i] = (uint16_t)(i * 257), map[256 + i] = (uint16_t)((255 - i) * 257),
      map[512 + i] = (uint16_t)(((i * 7) & 0xFF) * 257);
    for (int i = 0; i < 40 * 30; ++i) {
      const int k = (i * 13 + i / 40 * 5) & 0xFF;
      indices.push_back((uint16_t)k);
      pal.words.push_back(0xFF000000u | (uint32_t)k << 16 | (uint32_t)(255 - k) << 8 |
                          (uint32_t)((k * 7) & 0xFF));
    }
    Save("pal.png", RgbaPng(pal));
    const int p = PHOTOMETRIC_PALETTE;
    SaveTiff("pal-strips.tif", {40, 30, 8, 1, p, false, false, 1, -1, indices, map, 1});
    SaveTiff("pal-tiles.tif", {40, 30, 8, 1, p, true, false, 1, -1, indices, map, 1});
    Image turned = pal;
    ApplyOrientation(8, &turned);  // stored so that orientation 6 shows it upright
    std::vector<uint16_t> turnedIdx;
    for (uint32_t w : turned.words) turnedIdx.push_back((uint16_t)(w >> 16));
    SaveTiff("pal-orient-6.tif", {30, 40, 8, 1, p, true, false, 6, -1, turnedIdx, map, 1});
  }

  // 400 megapixels of zero bits in about 50 KB.
  {
    const int side = 20000;
    std::vector<uint8_t> rows((size_t)side * (side / 8), 0);
    Save("bomb.png", WritePng({side, side, 1, PNG_COLOR_TYPE_GRAY, &rows, {}, {}, {}, {}}));
  }

  // A camera-sized photo (96 MB of pixels) in about 100 KB, upright and
  // stored turned, for the memory-limit cases.
  {
    Image photo;
    photo.width = 6000;
    photo.height = 4000;
    std::vector<uint8_t> grey((size_t)photo.width * photo.height, 0x80);
    std::vector<uint8_t> jpeg = Jpeg(photo, TJPF_GRAY, grey, TJSAMP_GRAY);
    Save("photo.jpg", jpeg);
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = ExifOrientation(6);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    InsertSegment(&jpeg, 0xE1, app1);
    Save("photo-6.jpg", jpeg);
  }
  return 0;
}
