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

#include <string>
#include <vector>

namespace velmora_tool {

// A one-line, printable form of text for messages: control bytes become '?'.
std::string Printable(const std::string& text);

// Reads the whole of path ('-': standard input) into *data; more than
// maxBytes is refused (an endless stream or device never fills memory).
bool ReadWhole(const std::string& path, size_t maxBytes, std::vector<uint8_t>* data,
               std::string* error);

// What a path names, for telling whether two paths are the same file: an
// existing file by device and inode; a file still to be made by its
// folder's device and inode and its name.
struct PathIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // only when !exists
  bool operator==(const PathIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && name == o.name;
  }
};
bool IdentifyPath(const std::string& path, PathIdentity* id);

// Checks that path can be written as an output: its folder exists and is
// writable, and an existing path is a regular file the user may write.
bool CheckOutputPath(const std::string& path, std::string* error);

// An output being written. Open() makes the temporary file (or takes
// standard output for '-'); Commit() renames it into place with the
// replaced file's permission bits; Abort() (and the destructor) removes it.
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
