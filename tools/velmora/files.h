// Files for the velmora renderer: reading a whole input ('-' is standard
// input), writing an output through a short-named temporary file in its
// folder that replaces the output only when complete, the identity of a
// path (device and inode, through links) for planning a batch, and the
// signal dispositions that make a failed write say so instead of killing.
#ifndef VELMORA_TOOL_FILES_H
#define VELMORA_TOOL_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora_tool {

// A one-line, printable form of text for messages: control bytes become '?'.
std::string Printable(const std::string& text);

// Looks at an input's first bytes (at least `want`, fewer only at its end);
// false with *error set refuses the input before the rest is read.
struct FirstBytesCheck {
  size_t want;
  std::function<bool(const uint8_t* data, size_t size, std::string* error)> accept;
};

// Reads the whole of path ('-': standard input) into *data. The first
// bytes go to check.accept after at most 4 KiB were read, so an input it
// refuses costs no more; more than maxBytes is refused (an endless stream
// or device never fills memory, a regular file that large is not read).
bool ReadWhole(const std::string& path, size_t maxBytes, const FirstBytesCheck& check,
               std::vector<uint8_t>* data, std::string* error);

// What a path names, for telling whether two paths are the same file: an
// existing file by device and inode; a file still to be made by its
// folder's device and inode and its name.
struct PathIdentity {
  bool exists = false;
  bool regular = false;  // an existing regular file
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // only when !exists
  bool operator==(const PathIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && name == o.name;
  }
  bool operator<(const PathIdentity& o) const {
    if (exists != o.exists) return exists < o.exists;
    if (dev != o.dev) return dev < o.dev;
    if (ino != o.ino) return ino < o.ino;
    return name < o.name;
  }
};
bool IdentifyPath(const std::string& path, PathIdentity* id);
// The same for an open descriptor (standard input or output, whatever the
// shell redirected onto it); false when fd is not open.
bool IdentifyFd(int fd, PathIdentity* id);

// Checks that path can be written as an output: its folder exists and is
// writable, and an existing path is a regular file the user may write.
bool CheckOutputPath(const std::string& path, std::string* error);

// An output being written. Open() makes the temporary file (or takes
// standard output for '-'); Commit() renames it into place; Abort() (and
// the destructor) removes it. A replaced file's owner, group and
// permission bits go to the new file where the system lets them, its
// set-user-ID, set-group-ID and sticky bits never do.
class Output {
 public:
  ~Output();
  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t size, std::string* error);
  bool Commit(std::string* error);
  void Abort();

 private:
  std::string path_;
  int fd_ = -1;
  bool toStdout_ = false;
};

// SIGXFSZ ignored (an oversized write fails with EFBIG instead of killing
// the process); SIGINT, SIGTERM and SIGHUP remove the temporary file being
// written, except where the signal was already ignored (nohup), which stays.
void InstallSignalHandling();

}  // namespace velmora_tool

#endif
