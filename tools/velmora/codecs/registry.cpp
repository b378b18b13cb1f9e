// The table of codec records and everything that reads it: sniffing a
// file's format, choosing the encoder, the format from a file name, and
// the lists of formats that messages, --help and docs/cli.md show.
#include <ctype.h>

#include <new>

#include "codecs/codec.h"

namespace velmora_tool {

// Each name listed in codecs.inc becomes a declaration of its k<Name>Codec record here. The macro
// is then undefined so Codecs() can expand the same list again as table entries.
#define VELMORA_CODEC(Name) extern const Codec k##Name##Codec;
#include "codecs.inc"
#undef VELMORA_CODEC

namespace {

// Formats recognised only to say what to do with them.
bool SniffGif(const uint8_t* data, size_t size) { return HasPrefix(data, size, "GIF8", 4); }
bool SniffBmp(const uint8_t* data, size_t size) { return HasPrefix(data, size, "BM", 2); }
// An ISO media file whose brand is a still-image one; a video with the
// same box structure is simply not an image.
bool SniffHeif(const uint8_t* data, size_t size) {
  if (!HasPrefix(data, size, "ftyp", 4, 4)) return false;
  // The brand sits at offset 8, right after the ftyp box type at offset 4. Only these still-image
  // brands count.
  for (const char* brand : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"})
    if (HasPrefix(data, size, brand, 4, 8)) return true;
  return false;
}

// Video containers: an ISO media file that is not HEIF (which is sniffed
// first), an old QuickTime file without ftyp, Matroska/WebM, AVI.
bool SniffVideo(const uint8_t* data, size_t size) {
  // Any ftyp file matches here, HEIF included. HEIF files are refused as HEIF only because kHeif
  // comes before kVideo in the table.
  return HasPrefix(data, size, "ftyp", 4, 4) || HasPrefix(data, size, "moov", 4, 4) ||
         HasPrefix(data, size, "mdat", 4, 4) || HasPrefix(data, size, "wide", 4, 4) ||
         HasPrefix(data, size, "\x1A\x45\xDF\xA3", 4) ||
         (HasPrefix(data, size, "RIFF", 4) && HasPrefix(data, size, "AVI ", 4, 8));
}

// Records with no decoder or encoder, format -1 and no side limit exist only so DecoderFor can
// answer with their refusal text and FormatsMarkdown can list them.
const Codec kGif = {"GIF", nullptr, {"gif"}, -1, 0, nullptr, nullptr, SniffGif, nullptr, nullptr,
                    "GIF is not read (convert it to PNG first)"};
const Codec kHeif = {"HEIF/AVIF", nullptr, {"heic", "avif"}, -1, 0, nullptr, nullptr, SniffHeif,
                     nullptr, nullptr, "HEIF and AVIF are not read (convert to JPEG or PNG first)"};
const Codec kBmp = {"BMP", nullptr, {"bmp"}, -1, 0, nullptr, nullptr, SniffBmp, nullptr, nullptr,
                    "BMP is not read (convert it to PNG first)"};
const Codec kVideo = {"video", nullptr, {"mp4", "mov", "webm"}, -1, 0, nullptr, nullptr,
                      SniffVideo, nullptr, nullptr,
                      "video is not read: decode it to BGRA frames with ffmpeg and paint them "
                      "with --raw (see velmora --help)"};

std::string Lower(std::string s) {
  // tolower is given the byte as unsigned char, so bytes above 0x7F are not passed as negative
  // values.
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

}  // namespace

// Built once on first use. Its order is the sniffing order: DecoderFor takes the first record
// whose sniff matches.
const std::vector<const Codec*>& Codecs() {
  static const std::vector<const Codec*> table = {
#define VELMORA_CODEC(Name) &k##Name##Codec,
#include "codecs.inc"
#undef VELMORA_CODEC
      &kGif, &kHeif, &kBmp, &kVideo};
  return table;
}

// Joins the items with ", ", except that last goes before the final one. For example, {"a", "b",
// "c"} with " or " gives "a, b or c"; one item gives "a", and none gives "".
std::string ListText(const std::vector<std::string>& items, const char* last) {
  std::string t;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) t += i + 1 == items.size() ? last : ", ";
    t += items[i];
  }
  return t;
}

std::string ReadFormatsText() {
  std::vector<std::string> names;
  for (const Codec* c : Codecs())
    if (c->decode) names.push_back(c->name);
  return ListText(names, " or ");
}

// With no alternative, every extension is its own item, e.g. ".tif" and ".tiff". With alternative
// "/", one codec's extensions form one item, ".tif/.tiff". Null slots in an extension list are
// skipped.
std::string OutputNamesText(const char* alternative, const char* last) {
  std::vector<std::string> names;
  for (const Codec* c : Codecs()) {
    if (!c->encode) continue;
    std::string t;
    for (const char* ext : c->extensions) {
      if (!ext) continue;
      if (!alternative) names.push_back(std::string(".") + ext);
      else t += (t.empty() ? "." : std::string(alternative) + ".") + ext;
    }
    if (alternative) names.push_back(t);
  }
  return ListText(names, last);
}

// Only records that encode are searched, so a refused format's -1 never matches.
const Codec* CodecForFormat(int format) {
  for (const Codec* c : Codecs())
    if (c->encode && c->format == format) return c;
  return nullptr;
}

// The lookup ignores case and accepts the key or any extension, e.g. "TIF" finds the TIFF record.
const Codec* CodecForKey(const std::string& value) {
  const std::string v = Lower(value);
  for (const Codec* c : Codecs()) {
    if (!c->encode) continue;
    if (v == c->key) return c;
    for (const char* ext : c->extensions)
      if (ext && v == ext) return c;
  }
  return nullptr;
}

int FormatFromName(const std::string& name) {
  // Searching for '/' too means a dot in a directory name is never taken for an extension: for
  // "out.d/image", '/' is found last and -1 is returned.
  const size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return -1;
  const std::string ext = Lower(name.substr(dot + 1));
  for (const Codec* c : Codecs())
    for (const char* e : c->extensions)
      if (c->encode && e && ext == e) return c->format;
  return -1;
}

const char* FormatExtension(int format) {
  const Codec* c = CodecForFormat(format);
  // An unknown format falls back to PNG's first extension, matching EncodeImage's fallback to PNG.
  return (c ? c : &kPngCodec)->extensions[0];
}

std::string FormatsMarkdown() {
  std::string t = "| format | file names | read and written with | largest side | what is kept |\n"
                  "| --- | --- | --- | --- | --- |\n";
  for (const Codec* c : Codecs()) {
    std::string names;
    for (const char* ext : c->extensions)
      if (ext) names += (names.empty() ? "`." : ", `.") + std::string(ext) + "`";
    std::string side;
    // 0x7FFFFFFF marks no limit and refused records carry 0; both leave the column blank.
    if (c->maxSide > 0 && c->maxSide < 0x7FFFFFFF) {
      side = std::to_string(c->maxSide);
      side.insert(side.size() - 3, ",");  // every limit is in the thousands
    }
    if (c->decode)
      t += "| " + std::string(c->name) + " | " + names + " | " + c->library + " | " + side +
           " | " + c->notes + " |\n";
    else
      t += "| " + std::string(c->name) + " | " + names + " | | | refused: " + c->refusal + " |\n";
  }
  return t;
}

namespace {
// The record that decodes what the first bytes announce; null, with the
// reason, for an empty input, a format not read or no image at all.
const Codec* DecoderFor(const uint8_t* data, size_t size, std::string* error) {
  // An empty input is reported before any sniffer runs.
  if (size == 0) {
    *error = "empty file";
    return nullptr;
  }
  for (const Codec* c : Codecs()) {
    if (!c->sniff(data, size)) continue;
    // The first matching record decides, even when it only refuses; later records are not tried.
    if (!c->decode) *error = c->refusal;
    return c->decode ? c : nullptr;
  }
  *error = "not a " + ReadFormatsText() + " image";
  return nullptr;
}
}  // namespace

bool IsReadable(const uint8_t* data, size_t size, std::string* why) {
  return DecoderFor(data, size, why) != nullptr;
}

DecodeResult DecodeImage(const uint8_t* data, size_t size, double maxMegapixels, Image* image,
                         std::string* error, int threads) {
  // The codecs assign a profile only when the file has one, so a reused Image would otherwise keep
  // the previous input's profile and note.
  image->icc.clear();
  image->note.clear();
  const Codec* c = DecoderFor(data, size, error);
  if (!c) return DecodeResult::kRefused;
  const DecodeResult decoded = c->decode({data, size, maxMegapixels, threads}, image, error);
  if (decoded != DecodeResult::kOk) return decoded;
  // After a successful decode, CheckProfile may refuse a profile with a broken header, or drop a
  // non-RGB one and leave a note.
  return CheckProfile(image, error) ? DecodeResult::kOk : DecodeResult::kRefused;
}

bool FitsFormat(int format, int width, int height, std::string* error) {
  const Codec* c = CodecForFormat(format);
  // A format with no encoder is not limited here.
  if (!c || (width <= c->maxSide && height <= c->maxSide)) return true;
  *error = std::to_string(width) + "x" + std::to_string(height) + " does not fit in " + c->name +
           " (at most " + std::to_string(c->maxSide) + " pixels a side)";
  return false;
}

bool EncodeImage(const Image& image, const EncodeSettings& s, std::vector<uint8_t>* out,
                 std::string* error) {
  out->clear();
  const Codec* c = CodecForFormat(s.format);
  // An unknown format is written as PNG.
  if (!c) c = &kPngCodec;
  if (!FitsFormat(c->format, image.width, image.height, error)) return false;
  // Memory running out anywhere inside an encoder ends as a plain failure with a reason rather
  // than an exception.
  try {
    return c->encode(image, s, out, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory while encoding";
    return false;
  }
}

}  // namespace velmora_tool
