// Image files for the velmora renderer: decoding PNG, JPEG, BMP and TGA into
// the core's 0xAARRGGBB words, and writing PNG or JPEG through a temporary
// file that is renamed into place, so a failed write never leaves a partial
// or truncated output behind.
#ifndef VELMORA_TOOL_IMAGE_IO_H
#define VELMORA_TOOL_IMAGE_IO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace velmora_tool {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> words;  // row after row from the top, 0xAARRGGBB
};

// RGBA bytes (as decoders give them) to 0xAARRGGBB words and back.
void RgbaToWords(const uint8_t* rgba, size_t count, uint32_t* words);
void WordsToRgba(const uint32_t* words, size_t count, uint8_t* rgba);

// Decodes path. An input without alpha reads as opaque. On failure returns
// false with *error a short reason (the caller adds the file name).
bool LoadImage(const std::string& path, Image* image, std::string* error);

enum FileFormat { kPng, kJpeg };

// Encodes image and replaces path with it atomically. PNG keeps alpha when
// any pixel is not opaque; JPEG flattens alpha onto backColor (0xRRGGBB).
bool SaveImage(const std::string& path, const Image& image, FileFormat format, int quality,
               uint32_t backColor, std::string* error);

// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// The folder part of path ("." when there is none).
std::string FolderOf(const std::string& path);

// True when path is an existing folder.
bool IsFolder(const std::string& path);

// Removes a temporary output still being written when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP).
void InstallInterruptCleanup();

}  // namespace velmora_tool

#endif
