#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora_tool {
namespace {

// The temporary file being written, for the signal handler.
char g_tempPath[4096];
volatile sig_atomic_t g_tempActive = 0;

void OnSignal(int sig) {
  if (g_tempActive) unlink(g_tempPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string t = text;
  for (char& c : t)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  return t;
}

bool ReadWhole(const std::string& path, size_t maxBytes, const FirstBytesCheck& check,
               std::vector<uint8_t>* data, std::string* error) {
  data->clear();
  const bool isStdin = path == "-";
  const int fd = isStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) memset(&st, 0, sizeof st);
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) close(fd);
    }
  } closer{fd, !isStdin};
  if (S_ISDIR(st.st_mode)) {
    *error = "is a folder, not an image";
    return false;
  }
  // Small reads until the first bytes are checked: a device or a stream
  // that is no picture is refused after one of them. Running out of memory
  // throws to the caller, which ends the job.
  constexpr size_t kFirstRead = 4096;
  bool checked = false;
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, checked ? sizeof buf : kFirstRead - data->size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read: ") + strerror(errno);
      return false;
    }
    if (data->size() + (size_t)n > maxBytes) {
      *error = "larger than any picture within --max-megapixels";
      return false;
    }
    data->insert(data->end(), buf, buf + n);
    if (!checked && (n == 0 || data->size() >= check.want || data->size() == kFirstRead)) {
      checked = true;
      if (!check.accept(data->data(), data->size(), error)) return false;
      if (S_ISREG(st.st_mode) && (uint64_t)st.st_size > maxBytes) {
        *error = "larger than any picture within --max-megapixels";
        return false;
      }
      if (S_ISREG(st.st_mode) && st.st_size > 0) data->reserve((size_t)st.st_size);
    }
    if (n == 0) return true;
  }
}

namespace {
void FromStat(const struct stat& st, PathIdentity* id) {
  id->exists = true;
  id->regular = S_ISREG(st.st_mode);
  id->dev = st.st_dev;
  id->ino = st.st_ino;
}
}  // namespace

bool IdentifyPath(const std::string& path, PathIdentity* id) {
  struct stat st;
  *id = PathIdentity();
  if (stat(path.c_str(), &st) == 0) {
    FromStat(st, id);
    return true;
  }
  if (stat(FolderOf(path).c_str(), &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->name = NameOf(path);
  return true;
}

bool IdentifyFd(int fd, PathIdentity* id) {
  struct stat st;
  *id = PathIdentity();
  if (fstat(fd, &st) != 0) return false;
  FromStat(st, id);
  return true;
}

bool CheckOutputPath(const std::string& path, std::string* error) {
  const std::string folder = FolderOf(path);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    *error = "folder '" + folder + "' does not exist";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "'" + folder + "' is not a folder";
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write into folder '" + folder + "'";
    return false;
  }
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "output is not a regular file";
      return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
      *error = "output is not writable";
      return false;
    }
  }
  return true;
}

Output::~Output() { Abort(); }

bool Output::Open(const std::string& path, std::string* error) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    fd_ = STDOUT_FILENO;
    return true;
  }
  // A short name in the output's own folder, so the rename is atomic and a
  // 255-byte output name still leaves room.
  std::string temp = FolderOf(path) + "/.vm-XXXXXX";
  if (temp.size() >= sizeof g_tempPath) {
    *error = "path too long";
    return false;
  }
  memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
  fd_ = mkostemp(g_tempPath, O_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot create a file here: ") + strerror(errno);
    return false;
  }
  g_tempActive = 1;
  // mkstemp makes the file private: give it the replaced file's owner,
  // group and bits, or the usual bits for a new file. The owner and group
  // go only where the system allows (root; a group the user is in); the
  // set-ID and sticky bits never go: a renderer must not mint set-user-ID
  // files, least of all for another user.
  struct stat st;
  mode_t mode;
  if (stat(path.c_str(), &st) == 0) {
    if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, (uid_t)-1, st.st_gid) != 0) {
      // Not permitted: the new file is the user's, as any replacement would be.
    }
    mode = st.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
  return true;
}

bool Output::Write(const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot write: ") + strerror(n < 0 ? errno : EIO);
      return false;
    }
    p += n;
    size -= (size_t)n;
  }
  return true;
}

bool Output::Commit(std::string* error) {
  if (toStdout_) {
    fd_ = -1;
    return true;
  }
  // Data on disk before the rename makes it visible.
  if (fsync(fd_) != 0) {
    *error = std::string("cannot write: ") + strerror(errno);
    Abort();
    return false;
  }
  const int rc = close(fd_);
  fd_ = -1;
  if (rc != 0 || rename(g_tempPath, path_.c_str()) != 0) {
    *error = std::string("cannot write: ") + strerror(errno);
    unlink(g_tempPath);
    g_tempActive = 0;
    return false;
  }
  g_tempActive = 0;
  return true;
}

void Output::Abort() {
  if (fd_ < 0 || toStdout_) return;
  close(fd_);
  fd_ = -1;
  unlink(g_tempPath);
  g_tempActive = 0;
}

void InstallSignalHandling() {
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace velmora_tool
