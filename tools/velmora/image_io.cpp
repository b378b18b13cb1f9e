/*
 * Loads PNG, JPEG, BMP and TGA files through stb into 0xAARRGGBB words, and writes words back as
 * PNG or JPEG. Saving goes through a temporary file next to the output, which is synced and then
 * renamed over it. g_tempPath and g_tempActive are shared between SaveImage and OnInterrupt. Once
 * InstallInterruptCleanup has run, an interrupt during a save removes the half-written file. A
 * single global path holds only one temporary file at a time.
 */
#include "image_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The decoders and encoders come from stb (libstb-dev), compiled here only
// for the formats the renderer promises.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace velmora_tool {

// RGBA bytes become one word with alpha on top. For example, bytes 10, 20, 30, 255 give
// 0xFF0A141E.
void RgbaToWords(const uint8_t* rgba, size_t count, uint32_t* words) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + 4 * i;
    words[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  }
}

void WordsToRgba(const uint32_t* words, size_t count, uint8_t* rgba) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = rgba + 4 * i;
    p[0] = (uint8_t)(words[i] >> 16);
    p[1] = (uint8_t)(words[i] >> 8);
    p[2] = (uint8_t)words[i];
    p[3] = (uint8_t)(words[i] >> 24);
  }
}

// stat runs first so that a folder gets its own message instead of a decoder failure.
bool LoadImage(const std::string& path, Image* image, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "is a folder, not an image";
    return false;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = strerror(errno);
    return false;
  }
  int w = 0, h = 0, channels = 0;
  // Four channels requested: a file without alpha comes back with 255.
  stbi_uc* rgba = stbi_load_from_file(f, &w, &h, &channels, 4);
  fclose(f);
  if (!rgba) {
    *error = std::string("not a readable PNG, JPEG, BMP or TGA image (") + stbi_failure_reason() +
             ")";
    return false;
  }
  // The product is taken in size_t so that width times height cannot overflow int.
  const size_t count = (size_t)w * (size_t)h;
  try {
    image->words.resize(count);
  } catch (const std::bad_alloc&) {
    // The stb buffer is freed before returning on the out-of-memory path too.
    stbi_image_free(rgba);
    *error = "out of memory";
    return false;
  }
  image->width = w;
  image->height = h;
  RgbaToWords(rgba, count, image->words.data());
  stbi_image_free(rgba);
  return true;
}

namespace {

// The temporary file being written, for the interrupt handler.
char g_tempPath[4096];
volatile sig_atomic_t g_tempActive = 0;

// Restoring the default disposition and raising again ends the process with the signal's own
// status.
void OnInterrupt(int sig) {
  if (g_tempActive) unlink(g_tempPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

// stb's write callback cannot report errors, so failed latches the first short fwrite. Later
// writes after that are skipped.
struct Sink {
  FILE* file;
  bool failed;
};

void WriteToSink(void* context, void* data, int size) {
  Sink* s = static_cast<Sink*>(context);
  if (!s->failed && fwrite(data, 1, (size_t)size, s->file) != (size_t)size) s->failed = true;
}

// Every format other than kJpeg is written as PNG.
bool Encode(Sink* sink, const Image& image, FileFormat format, int quality, uint32_t backColor) {
  const size_t count = image.words.size();
  const uint32_t* px = image.words.data();
  if (format == kJpeg) {
    // No alpha in JPEG: mix each pixel over the background by its alpha.
    std::vector<uint8_t> rgb(count * 3);
    const uint32_t bg[3] = {(backColor >> 16) & 0xFF, (backColor >> 8) & 0xFF, backColor & 0xFF};
    for (size_t i = 0; i < count; ++i) {
      const uint32_t a = px[i] >> 24;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = (px[i] >> (16 - 8 * c)) & 0xFF;
        // The +127 rounds to the nearest value. For example, v=200, a=128 and bg=0 give 25727/255
        // = 100. With a=255, v comes back unchanged.
        rgb[3 * i + c] = (uint8_t)((v * a + bg[c] * (255 - a) + 127) / 255);
      }
    }
    return stbi_write_jpg_to_func(WriteToSink, sink, image.width, image.height, 3, rgb.data(),
                                  quality) != 0;
  }
  bool opaque = true;
  // The scan stops at the first pixel that is not fully opaque.
  for (size_t i = 0; i < count && opaque; ++i) opaque = (px[i] >> 24) == 0xFF;
  std::vector<uint8_t> rgba(count * 4);
  WordsToRgba(px, count, rgba.data());
  if (opaque) {
    // Drop the alpha channel in place: smaller files, same picture.
    for (size_t i = 0; i < count; ++i) memmove(&rgba[3 * i], &rgba[4 * i], 3);
  }
  const int n = opaque ? 3 : 4;
  return stbi_write_png_to_func(WriteToSink, sink, image.width, image.height, n, rgba.data(),
                                image.width * n) != 0;
}

}  // namespace

// The temporary file sits beside path so the final rename replaces the output in one step on the
// same file system.
bool SaveImage(const std::string& path, const Image& image, FileFormat format, int quality,
               uint32_t backColor, std::string* error) {
  const std::string temp = path + ".tmp-XXXXXX";
  if (temp.size() >= sizeof g_tempPath) {
    *error = "path too long";
    return false;
  }
  memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
  const int fd = mkstemp(g_tempPath);
  if (fd < 0) {
    *error = std::string("cannot create: ") + strerror(errno);
    return false;
  }
  g_tempActive = 1;
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  Sink sink = {fdopen(fd, "wb"), false};
  bool ok = sink.file != nullptr;
  int err = ok ? 0 : errno;
  if (ok) {
    try {
      // errno is cleared so that a failure that set no errno is reported as EIO.
      errno = 0;
      ok = Encode(&sink, image, format, quality, backColor) && !sink.failed;
      if (!ok) err = errno ? errno : EIO;
    } catch (const std::bad_alloc&) {
      ok = false;
      err = ENOMEM;
    }
    // Data on disk before the rename makes it visible.
    if (ok && (fflush(sink.file) != 0 || fsync(fd) != 0)) {
      ok = false;
      err = errno;
    }
    // fclose also closes fd. Its error counts only when nothing failed earlier, so the first
    // reason is the one reported.
    if (fclose(sink.file) != 0 && ok) {
      ok = false;
      err = errno;
    }
  } else {
    // fdopen failed, so the descriptor is still open on its own and is closed here.
    close(fd);
  }
  if (ok && rename(g_tempPath, path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(g_tempPath);
    *error = std::string("cannot write: ") + strerror(err);
  }
  // The flag is cleared on success and on failure alike.
  g_tempActive = 0;
  return ok;
}

// Two paths match when they share a device and inode, so links to one file compare equal. A
// missing path never matches.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// For example, "a.png" gives ".", "/a.png" gives "/", and "x/y/a.png" gives "x/y".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void InstallInterruptCleanup() {
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
  signal(SIGHUP, OnInterrupt);
}

}  // namespace velmora_tool
