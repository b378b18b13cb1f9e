// What an input's first bytes say it is. The renderer looks at them before
// reading the rest, so a file or stream that is not a picture it reads (a
// device, a video, a text) is refused after a few kilobytes, not after
// filling memory.
#ifndef VELMORA_TOOL_SIGNATURE_H
#define VELMORA_TOOL_SIGNATURE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace velmora_tool {

enum class InputFormat { kNone, kPng, kJpeg, kWebp, kTiff };

// Enough bytes to tell every format below apart (and to find an ISO media
// file's brands); fewer only when the whole input is shorter.
constexpr size_t kSignatureBytes = 64;

// The format the first bytes of an input announce. kNone with a one-line
// reason in *why for anything else: an empty input, a format that is not
// read (with what to do instead) or bytes that are no picture at all.
InputFormat SniffFormat(const uint8_t* data, size_t size, std::string* why);

}  // namespace velmora_tool

#endif
