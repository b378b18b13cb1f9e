// The codec record: everything the renderer knows about one file format,
// in one place. A format is its file here plus its row in
// tools/velmora/CMakeLists.txt (name and libraries), which builds the file
// and puts the record in the table (registry.cpp). The format sniffing,
// --format, --help, messages, --options-json (the playground's list) and
// the format table of docs/cli.md (checked by options_test) read that
// table; the prose of README.md and docs/cli.md names the formats by hand.
// Each format's file (png.cpp, jpeg.cpp, webp.cpp, tiff.cpp) defines its
// record and the functions it points to,
// which take the record's own types, and keeps everything else to itself;
// the pieces they share (pixel budget, threads, EXIF orientation, profiles)
// have small files of their own.
#ifndef VELMORA_TOOL_CODECS_CODEC_H
#define VELMORA_TOOL_CODECS_CODEC_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "image_io.h"

// The codecs hand over B, G, R, A bytes; on a little-endian machine those
// are exactly the core's 0xAARRGGBB words.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "BGRA bytes are read as words");

namespace velmora_tool {

struct DecodeRequest {
  const uint8_t* data;
  size_t size;
  double maxMegapixels;  // refuse larger pictures from the header
  int threads;           // a decoder may use up to this many; pixels never depend on it
};

struct Codec {
  const char* name;           // as messages and docs/cli.md say it: "JPEG"
  const char* key;            // --format value, null for a format not written
  const char* extensions[3];  // lower case, the first one written; null-ended
  int format;                 // OutFormat, -1 for a format not written
  int maxSide;                // widest or tallest picture the format holds
  const char* library;        // the Debian library that does the work
  const char* notes;          // what is kept, for the format table
  // True when the first bytes (size may be small) are this format's.
  bool (*sniff)(const uint8_t* data, size_t size);
  // Null for a format recognised only to be refused with `refusal`.
  DecodeResult (*decode)(const DecodeRequest& in, Image* image, std::string* error);
  bool (*encode)(const Image& image, const EncodeSettings& settings, std::vector<uint8_t>* out,
                 std::string* error);
  const char* refusal;  // the message for a format not read
};

// Every record, read formats first in the order messages name them.
const std::vector<const Codec*>& Codecs();

// The record that writes `format` (OutFormat), or that --format VALUE
// names (its key or any of its extensions, any case); null when none.
const Codec* CodecForFormat(int format);
const Codec* CodecForKey(const std::string& value);

// "a, b or c" (last = " or ").
std::string ListText(const std::vector<std::string>& items, const char* last);
// The formats read, for messages: "PNG, JPEG, WebP or TIFF".
std::string ReadFormatsText();
// The output names: ".png, .jpg/.jpeg or .webp" with alternative "/", or
// each extension on its own (".png, .jpg, .jpeg or .webp") with null.
std::string OutputNamesText(const char* alternative, const char* last);

// --- Pieces the codecs share.

// The profile check after every decode (profile.cpp): a profile that is not
// an RGB one is left out with image->note saying so; one with a broken
// header is refused.
bool CheckProfile(Image* image, std::string* error);

inline bool HasPrefix(const uint8_t* data, size_t size, const char* magic, size_t n,
                      size_t at = 0) {
  return size >= at + n && memcmp(data + at, magic, n) == 0;
}

inline uint8_t* Bytes(Image* image) { return reinterpret_cast<uint8_t*>(image->words.data()); }
inline const uint8_t* Bytes(const Image& image) {
  return reinterpret_cast<const uint8_t*>(image.words.data());
}

// True when no pixel has alpha below 255.
bool Opaque(const Image& image);

// The pixel budget (budget.cpp): reserves the pixels of a width x height
// picture after checking it against maxMegapixels; every decoder calls this
// from the header, before decoding, and passes on what it returns.
DecodeResult Allocate(long long width, long long height, double maxMegapixels, Image* image,
                      std::string* error);

// Runs work on n threads at once, this one included; fewer when threads
// cannot be made (work must then take what the missing ones would have).
// The first exception any of them throws (std::bad_alloc) is rethrown here
// after all have stopped.
void RunOnThreads(size_t n, const std::function<void()>& work);

// EXIF orientation (orientation.cpp) from an EXIF block, with or without
// the "Exif\0\0" head: 1 when the block has no orientation tag or it is
// out of range.
int ExifOrientation(const uint8_t* data, size_t size);

}  // namespace velmora_tool

#endif
