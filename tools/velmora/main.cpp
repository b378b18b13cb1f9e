// velmora: renders image files with the dot effect from the command line.
//
//   velmora INPUT OUTPUT [options]      one file
//   velmora INPUT... -o DIR [options]   several, in order, into DIR
//
// Each file is decoded to 0xAARRGGBB words, handed to SketchImage exactly as
// a host would pass its buffer, and written back through a temporary file.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "image_io.h"
#include "options.h"
#include "velmora.h"

using namespace velmora_tool;

namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitBadInput = 2 };

struct Job {
  std::string input;
  std::string output;
  FileFormat format;
};

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (tolower((unsigned char)s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

FileFormat FormatOf(const std::string& path) {
  return EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg") ? kJpeg : kPng;
}

// DIR/NAME.EXT for input .../NAME.anything.
std::string BatchOutput(const std::string& dir, const std::string& input, const std::string& ext) {
  const size_t slash = input.find_last_of('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return (dir.back() == '/' ? dir : dir + "/") + name + "." + ext;
}

class Progress {
 public:
  Progress(size_t total, bool show) : total_(total), show_(show) {}
  void Draw(size_t done, const std::string& name) {
    if (!show_) return;
    const int width = 30;
    const int filled = (int)(width * done / total_);
    std::string bar(filled, '#');
    bar.resize(width, '.');
    fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), done, total_, name.c_str());
    fflush(stderr);
  }
  // Clears the bar so a message or the summary starts on a clean line.
  void Clear() {
    if (show_) fprintf(stderr, "\r\033[K");
  }

 private:
  size_t total_;
  bool show_;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string error;
  switch (ParseOptions(argc, argv, &opt, &error)) {
    case kParseHelp:
      fputs(HelpText().c_str(), stdout);
      return kExitOk;
    case kParseVersion:
      printf("velmora %s\n", VELMORA_VERSION);
      return kExitOk;
    case kParseError:
      fprintf(stderr, "velmora: %s\n", error.c_str());
      return kExitBadInput;
    case kParseOk:
      break;
  }
  if (opt.threads > 0) velmora::SetThreadCount(opt.threads);
  InstallInterruptCleanup();

  const bool batch = !opt.outDir.empty();
  std::vector<Job> jobs;
  if (batch) {
    if (!IsFolder(opt.outDir)) {
      fprintf(stderr, "velmora: -o %s: no such folder\n", opt.outDir.c_str());
      return kExitBadInput;
    }
    for (const std::string& in : opt.inputs)
      jobs.push_back({in, BatchOutput(opt.outDir, in, opt.format),
                      opt.format == "jpg" ? kJpeg : kPng});
  } else {
    const std::string folder = FolderOf(opt.output);
    if (!IsFolder(folder)) {
      fprintf(stderr, "velmora: %s: folder '%s' does not exist\n", opt.output.c_str(),
              folder.c_str());
      return kExitBadInput;
    }
    jobs.push_back({opt.inputs[0], opt.output, FormatOf(opt.output)});
  }

  Progress progress(jobs.size(), jobs.size() > 1 && isatty(STDERR_FILENO));
  int status = kExitOk;
  auto fail = [&](int code, const std::string& file, const std::string& why) {
    progress.Clear();
    fprintf(stderr, "velmora: %s: %s\n", file.c_str(), why.c_str());
    if (code > status) status = code;
  };

  const auto start = std::chrono::steady_clock::now();
  std::set<std::string> written;
  size_t done = 0;
  double megapixels = 0;
  Image image;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    progress.Draw(i, job.input);
    if (!written.insert(job.output).second) {
      fail(kExitBadInput, job.input, "its output " + job.output + " was already written by an earlier input");
      continue;
    }
    if (!opt.force && SameFile(job.input, job.output)) {
      fail(kExitBadInput, job.input, "output " + job.output + " is the input file (--force overwrites it)");
      continue;
    }
    if (!LoadImage(job.input, &image, &error)) {
      fail(kExitBadInput, job.input, error);
      continue;
    }
    velmora::SketchArgs args = MakeSketchArgs(opt, image.words.data(), image.width, image.height);
    if (velmora::SketchImage(&args, nullptr) != velmora::kSketchDone) {
      fail(kExitFailed, job.input, "out of memory while rendering");
      continue;
    }
    if (!SaveImage(job.output, image, job.format, opt.quality, (uint32_t)opt.backColor, &error)) {
      fail(kExitFailed, job.output, error);
      continue;
    }
    ++done;
    megapixels += (double)image.width * image.height / 1e6;
  }
  progress.Clear();

  const double seconds = Seconds(start);
  const double msPerMegapixel = megapixels > 0 ? seconds * 1000 / megapixels : 0;
  if (!batch) {
    if (done)
      printf("velmora: wrote %s (%dx%d, %.0f ms, %.1f ms per megapixel)\n", jobs[0].output.c_str(),
             image.width, image.height, seconds * 1000, msPerMegapixel);
  } else {
    printf("velmora: %zu of %zu files rendered into %s, %.2f s, %.1f ms per megapixel\n", done,
           jobs.size(), opt.outDir.c_str(), seconds, msPerMegapixel);
  }
  return status;
}
