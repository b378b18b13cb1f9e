// WebP through libwebp, with its demux part reading the ICC profile and
// EXIF and its mux part attaching the profile on output.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "codecs/codec.h"

namespace velmora_tool {
namespace {

// Header features are read first, so corrupt or animated input is refused before Allocate reserves
// any pixels. The BGRA byte order that libwebp writes is how 0xAARRGGBB words lie in memory on a
// little-endian machine.
DecodeResult DecodeWebp(const DecodeRequest& in, Image* image, std::string* error) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(in.data, in.size, &f) != VP8_STATUS_OK) {
    *error = "corrupt WebP header";
    return DecodeResult::kRefused;
  }
  if (f.has_animation) {
    *error = "animated WebP is not supported";
    return DecodeResult::kRefused;
  }
  const DecodeResult allocated = Allocate(f.width, f.height, in.maxMegapixels, image, error);
  if (allocated != DecodeResult::kOk) return allocated;
  // The buffer size is given in bytes and the row stride is four bytes a pixel. For example, a
  // 100x50 picture has a 400-byte stride.
  if (!WebPDecodeBGRAInto(in.data, in.size, Bytes(image), image->words.size() * 4,
                          image->width * 4)) {
    *error = "corrupt or truncated WebP";
    return DecodeResult::kRefused;
  }
  // Metadata is optional. Without an EXIF chunk, or when the demuxer cannot parse the file,
  // orientation stays 1 and the decode still succeeds.
  int orientation = 1;
  WebPData whole = {in.data, in.size};
  if (WebPDemuxer* demux = WebPDemux(&whole)) {
    WebPChunkIterator it;
    // Chunk numbers start at 1, so this asks for the first ICCP chunk. The profile is copied out
    // before the iterator is released.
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
  // Orientation is applied only once all pixels are decoded.
  ApplyOrientation(orientation, image);
  return DecodeResult::kOk;
}

// The buffer libwebp returns must be released with WebPFree on every path, including after the mux
// has used it.
bool EncodeWebp(const Image& image, const EncodeSettings& s, std::vector<uint8_t>* out,
                std::string* error) {
  uint8_t* encoded = nullptr;
  const size_t n = WebPEncodeBGRA(Bytes(image), image.width, image.height, image.width * 4,
                                  (float)s.quality, &encoded);
  if (n == 0) {
    *error = "WebP encoder failed";
    return false;
  }
  // Without a profile, the bare bitstream is the whole output.
  if (image.icc.empty()) {
    out->assign(encoded, encoded + n);
    WebPFree(encoded);
    return true;
  }
  WebPMux* mux = WebPMuxNew();
  const WebPData bitstream = {encoded, n}, icc = {image.icc.data(), image.icc.size()};
  WebPData assembled = {nullptr, 0};
  // A copy_data of 0 makes the mux refer to encoded instead of copying it. That is why the encoded
  // buffer is freed only after the mux is deleted.
  const bool ok = mux && WebPMuxSetImage(mux, &bitstream, 0) == WEBP_MUX_OK &&
                  WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK &&
                  WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (ok) out->assign(assembled.bytes, assembled.bytes + assembled.size);
  // assembled starts as {nullptr, 0}, so it holds only what WebPMuxAssemble produced.
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  WebPFree(encoded);
  if (!ok) *error = "WebP encoder could not attach the ICC profile";
  return ok;
}

// Bytes 4 to 7 hold the RIFF size, so the WebP tag is looked for at byte 8.
bool Sniff(const uint8_t* data, size_t size) {
  return HasPrefix(data, size, "RIFF", 4) && HasPrefix(data, size, "WEBP", 4, 8);
}

}  // namespace

extern const Codec kWebpCodec = {
    "WebP", "webp", {"webp"}, kFormatWebp, WEBP_MAX_DIMENSION, "libwebp",
    "lossy at --quality, alpha kept; EXIF orientation, ICC profile; not animated",
    Sniff, DecodeWebp, EncodeWebp, nullptr};

}  // namespace velmora_tool
