// JPEG through libjpeg-turbo: its libjpeg API decodes (in strips on
// several threads), TurboJPEG encodes (in strips joined by restart
// markers). The markers before the image data give the EXIF orientation,
// the ICC profile and Adobe's inverted inks.
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "codecs/codec.h"

namespace velmora_tool {
namespace {

// What the JPEG markers before the image data say.
struct JpegMarkers {
  int orientation = 1;
  bool adobe = false;  // Adobe APP14: CMYK is stored inverted
  std::vector<uint8_t> icc;
  std::string damage;  // why the profile's segments do not make a whole one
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
      if (count == 0 || seq < 1 || seq > count ||
          (!iccParts.empty() && iccParts.size() != count)) {
        m.damage = "ICC profile segments disagree on their count";
      } else {
        if (iccParts.empty()) iccParts.assign(count, {});
        iccParts[seq - 1].assign(seg + 14, seg + n);
      }
    } else if (marker == 0xEE && HasPrefix(seg, n, "Adobe", 5)) {
      m.adobe = true;
    }
    pos += 2 + length;
  }
  // A profile with a part missing is damage, not a profile to drop quietly.
  for (size_t i = 0; i < iccParts.size(); ++i) {
    if (iccParts[i].empty() && m.damage.empty())
      m.damage = "ICC profile segment " + std::to_string(i + 1) + " of " +
                 std::to_string(iccParts.size()) + " missing";
  }
  if (!m.damage.empty()) return m;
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
DecodeResult DecodeJpeg(const DecodeRequest& in, Image* image, std::string* error) {
  const uint8_t* data = in.data;
  const size_t size = in.size;
  if (size > 0xFFFFFFFFul) {
    *error = "JPEG larger than 4 GB";
    return DecodeResult::kRefused;
  }
  JpegHeader header;
  std::string message;
  if (!RunJpegDecoder(data, size, &header, 0, 0, nullptr, &message)) {
    *error = "corrupt JPEG: " + message;
    return DecodeResult::kRefused;
  }
  const DecodeResult allocated =
      Allocate(header.width, header.height, in.maxMegapixels, image, error);
  if (allocated != DecodeResult::kOk) return allocated;
  const int bands = (header.height + header.bandRows - 1) / header.bandRows;
  const int strips = header.oneScan ? std::max(1, std::min(in.threads, bands)) : 1;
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
      return DecodeResult::kRefused;
    }
  }
  const JpegMarkers markers = ScanJpegMarkers(data, size);
  if (!markers.damage.empty()) {
    *error = "damaged JPEG: " + markers.damage;
    return DecodeResult::kRefused;
  }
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
  return DecodeResult::kOk;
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

// A JPEG header holds 16-bit sizes, but libjpeg (and so most readers)
// refuses anything over 65,500 a side: such a file would not open.
constexpr int kJpegMaxSide = 65500;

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
bool EncodeJpeg(const Image& image, const EncodeSettings& s, std::vector<uint8_t>* out,
                std::string* error) {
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
      if (FlattenRows(pixels, (size_t)rows * width, s.backColor, &flat)) pixels = flat.data();
      unsigned char* buf = nullptr;
      unsigned long size = 0;
      const int rc = tjCompress2(tj, reinterpret_cast<const unsigned char*>(pixels), width, 0, rows,
                                 TJPF_BGRX, &buf, &size, TJSAMP_420, s.quality, 0);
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
  RunOnThreads(std::min(strips, (size_t)std::max(1, s.threads)), work);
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

bool Sniff(const uint8_t* data, size_t size) { return HasPrefix(data, size, "\xFF\xD8\xFF", 3); }

}  // namespace

extern const Codec kJpegCodec = {
    "JPEG", "jpg", {"jpg", "jpeg"}, kFormatJpeg, kJpegMaxSide, "libjpeg-turbo",
    "4:2:0 at --quality, alpha flattened onto --background; reads grey, CMYK; "
    "EXIF orientation, ICC profile",
    Sniff, DecodeJpeg, EncodeJpeg, nullptr};

}  // namespace velmora_tool
