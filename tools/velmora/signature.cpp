/*
 * Sorts an input by its first bytes. SniffFormat matches the fixed leading bytes of the four
 * formats that are read (PNG, JPEG, WebP, TIFF) and returns at the first match. For anything else
 * it returns kNone and writes a one-line reason to *why that names what was found and what to do
 * instead. ISO media files (an ftyp box at offset 4) go through IsoMediaReason, which looks for a
 * picture brand before calling the file a video. Every comparison goes through HasAt, so a short
 * input simply fails to match.
 */
#include "signature.h"

#include <string.h>

namespace velmora_tool {
namespace {

// True only when bytes at..at+n lie inside size and equal magic. n is passed explicitly, so magic
// strings with embedded zero bytes such as "II*\0" are compared in full.
bool HasAt(const uint8_t* data, size_t size, size_t at, const char* magic, size_t n) {
  return size >= at + n && memcmp(data + at, magic, n) == 0;
}

const char kVideoAdvice[] =
    " is not read: decode it to BGRA frames with ffmpeg and paint them with --raw "
    "(see velmora --help)";

// An ISO media file (it starts with an ftyp box): HEIF and AVIF pictures,
// or a video. Its brands say which; the first is at 8, the compatible ones
// from 16 to the box's end.
std::string IsoMediaReason(const uint8_t* data, size_t size) {
  static const char* const kPictureBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                               "mif1", "mif2", "msf1", "avif", "avis"};
  // The box size is a big-endian 32-bit value at offset 0. SniffFormat has already matched "ftyp"
  // at 4, so bytes 0..7 exist. A size below 16 or past the bytes at hand means the scan runs to
  // size.
  size_t end = (size_t)data[0] << 24 | (size_t)data[1] << 16 | (size_t)data[2] << 8 | data[3];
  if (end < 16 || end > size) end = size;
  // Bytes 12..15 (the minor version) are skipped: with end 24 the brands checked are at 8, 16 and
  // 20.
  for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
    for (const char* brand : kPictureBrands)
      if (memcmp(data + at, brand, 4) == 0)
        return "HEIF and AVIF are not read (convert to JPEG or PNG first)";
  return std::string("video (MP4, QuickTime)") + kVideoAdvice;
}

}  // namespace

InputFormat SniffFormat(const uint8_t* data, size_t size, std::string* why) {
  if (size == 0) {
    *why = "empty file";
    return InputFormat::kNone;
  }
  // TIFF is matched in both byte orders, as classic (42, '*') or BigTIFF (43, '+').
  if (HasAt(data, size, 0, "\x89PNG\r\n\x1a\n", 8)) return InputFormat::kPng;
  if (HasAt(data, size, 0, "\xFF\xD8\xFF", 3)) return InputFormat::kJpeg;
  // AVI also starts with RIFF, so WebP needs "WEBP" at 8. A RIFF file with "AVI " there falls
  // through to the video reason.
  if (HasAt(data, size, 0, "RIFF", 4) && HasAt(data, size, 8, "WEBP", 4))
    return InputFormat::kWebp;
  if (HasAt(data, size, 0, "II*\0", 4) || HasAt(data, size, 0, "MM\0*", 4) ||
      HasAt(data, size, 0, "II+\0", 4) || HasAt(data, size, 0, "MM\0+", 4))
    return InputFormat::kTiff;
  // *why is written only on the paths that return kNone, never for an accepted format.
  if (HasAt(data, size, 0, "GIF8", 4)) {
    *why = "GIF is not read (convert it to PNG first)";
  } else if (HasAt(data, size, 4, "ftyp", 4)) {
    *why = IsoMediaReason(data, size);
  } else if (HasAt(data, size, 4, "moov", 4) || HasAt(data, size, 4, "mdat", 4) ||
             HasAt(data, size, 4, "wide", 4)) {
    *why = std::string("video (QuickTime)") + kVideoAdvice;
  } else if (HasAt(data, size, 0, "\x1A\x45\xDF\xA3", 4)) {
    *why = std::string("video (Matroska, WebM)") + kVideoAdvice;
  } else if (HasAt(data, size, 0, "RIFF", 4) && HasAt(data, size, 8, "AVI ", 4)) {
    *why = std::string("video (AVI)") + kVideoAdvice;
  } else if (HasAt(data, size, 0, "BM", 2)) {
    *why = "BMP is not read (convert it to PNG first)";
  } else {
    *why = "not a PNG, JPEG, WebP or TIFF image";
  }
  return InputFormat::kNone;
}

}  // namespace velmora_tool
