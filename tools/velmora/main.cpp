// velmora: renders image files with the dot effect from the command line.
//
//   velmora INPUT OUTPUT [options]              one file ('-': stdin/stdout)
//   velmora INPUT... -o DIR [options]           several, in order, into DIR
//   velmora --raw WxH INPUT OUTPUT [options]    a stream of BGRA frames
//
// Every output of a run is planned and checked before the first render.
// Each picture is decoded to 0xAARRGGBB words, handed to SketchImage exactly
// as a host would pass its buffer, encoded, and written through a temporary
// file that replaces the output only when complete.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "files.h"
#include "image_io.h"
#include "options.h"
#include "velmora.h"

using namespace velmora_tool;

namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitBadInput = 2 };

// The renderer's one say over threading; 0 keeps the core's default.
void UseThreads(int threads) {
  if (threads > 0) velmora::SetThreadCount(threads);
}

struct Job {
  std::string input;
  std::string output;
  int format;
};

// DIR/NAME.EXT for input .../NAME.anything.
std::string BatchOutput(const std::string& dir, const std::string& input, const char* ext) {
  const size_t slash = input.find_last_of('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return (dir.back() == '/' ? dir : dir + "/") + name + "." + ext;
}

void Say(const std::string& file, const std::string& why) {
  fprintf(stderr, "velmora: %s: %s\n", Printable(file).c_str(), Printable(why).c_str());
}

class Progress {
 public:
  Progress(size_t total, bool show) : total_(total), show_(show) {}
  void Draw(size_t done, const std::string& name) {
    if (!show_) return;
    const size_t width = 30;
    std::string bar(width * done / total_, '#');
    bar.resize(width, '.');
    fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), done, total_,
            Printable(name).c_str());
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

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Checks every job before any is run: each output writable, no output the
// same file as an input or as another job's output (unless --force).
bool PlanJobs(const std::vector<Job>& jobs, bool force) {
  bool ok = true;
  std::vector<PathIdentity> inputs(jobs.size()), outputs(jobs.size());
  std::vector<bool> haveInput(jobs.size()), haveOutput(jobs.size());
  int stdinUses = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].input == "-") ++stdinUses;
    else haveInput[i] = IdentifyPath(jobs[i].input, &inputs[i]) && inputs[i].exists;
  }
  if (stdinUses > 1) {
    Say("-", "standard input can be read only once");
    ok = false;
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    if (job.output == "-") continue;
    std::string error;
    if (!CheckOutputPath(job.output, &error)) {
      Say(job.output, error);
      ok = false;
      continue;
    }
    haveOutput[i] = IdentifyPath(job.output, &outputs[i]);
    if (!haveOutput[i] || force) continue;
    for (size_t j = 0; j < jobs.size(); ++j) {
      if (haveInput[j] && outputs[i] == inputs[j]) {
        Say(job.output, j == i ? "is the input file (--force overwrites it)"
                               : "is the input " + jobs[j].input +
                                     " of another job (--force overwrites it)");
        ok = false;
        break;
      }
      if (j < i && haveOutput[j] && outputs[i] == outputs[j]) {
        Say(job.output, "is also the output of " + jobs[j].input + " (--force overwrites it)");
        ok = false;
        break;
      }
    }
  }
  return ok;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  Output out;
  return out.Open(path, error) && out.Write(bytes.data(), bytes.size(), error) &&
         out.Commit(error);
}

// Reads until size bytes or the end; returns the bytes read.
size_t ReadFull(int fd, uint8_t* to, size_t size, std::string* error) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, to + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read: ") + strerror(errno);
      break;
    }
    if (n == 0) break;
    got += (size_t)n;
  }
  return got;
}

// --raw: BGRA frames in, painted frames out, one Sketch call per frame with
// the same arguments, so the dots stay put from frame to frame.
int RunRaw(const Options& opt) {
  const std::string in = opt.inputs[0] == "-" ? "standard input" : opt.inputs[0];
  const int fd = opt.inputs[0] == "-" ? STDIN_FILENO : open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Say(in, strerror(errno));
    return kExitBadInput;
  }
  std::string error;
  if (opt.output != "-" && !CheckOutputPath(opt.output, &error)) {
    Say(opt.output, error);
    return kExitBadInput;
  }
  Output out;
  if (!out.Open(opt.output, &error)) {
    Say(opt.output, error);
    return kExitFailed;
  }
  const size_t frameBytes = (size_t)opt.rawWidth * (size_t)opt.rawHeight * 4;
  std::vector<uint32_t> frame(frameBytes / 4);
  const auto start = Clock::now();
  size_t frames = 0;
  int status = kExitOk;
  for (;;) {
    const size_t got = ReadFull(fd, reinterpret_cast<uint8_t*>(frame.data()), frameBytes, &error);
    if (!error.empty()) {
      Say(in, error);
      status = kExitFailed;
      break;
    }
    if (got == 0) break;
    if (got < frameBytes) {
      Say(in, "the stream ends inside frame " + std::to_string(frames + 1) + " (" +
                  std::to_string(got) + " of " + std::to_string(frameBytes) + " bytes)");
      status = kExitBadInput;
      break;
    }
    velmora::SketchArgs args = MakeSketchArgs(opt, frame.data(), opt.rawWidth, opt.rawHeight);
    if (velmora::SketchImage(&args, nullptr) != velmora::kSketchDone) {
      Say(in, "out of memory while rendering");
      status = kExitFailed;
      break;
    }
    if (!out.Write(frame.data(), frameBytes, &error)) {
      Say(opt.output == "-" ? "standard output" : opt.output, error);
      status = kExitFailed;
      break;
    }
    ++frames;
  }
  if (fd != STDIN_FILENO) close(fd);
  if (status == kExitOk && !out.Commit(&error)) {
    Say(opt.output, error);
    status = kExitFailed;
  }
  if (status != kExitOk) return status;
  const double ms = Ms(start, Clock::now());
  fprintf(stderr, "velmora: %zu frames of %dx%d, %.1f frames per second\n", frames,
          opt.rawWidth, opt.rawHeight, ms > 0 ? (double)frames * 1000 / ms : 0.0);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string error;
  switch (ParseOptions(argc, argv, &opt, &error)) {
    case kParseHelp:
      fputs(HelpText().c_str(), stdout);
      return fflush(stdout) == 0 && !ferror(stdout) ? kExitOk : kExitFailed;
    case kParseVersion:
      printf("velmora %s\n", VELMORA_VERSION);
      return fflush(stdout) == 0 && !ferror(stdout) ? kExitOk : kExitFailed;
    case kParseOptionsJson:
      fputs(OptionsJson().c_str(), stdout);
      return fflush(stdout) == 0 && !ferror(stdout) ? kExitOk : kExitFailed;
    case kParseError:
      fprintf(stderr, "velmora: %s\n", Printable(error).c_str());
      return kExitBadInput;
    case kParseOk:
      break;
  }
  UseThreads(opt.threads);
  InstallSignalHandling();
  if (!opt.raw.empty()) return RunRaw(opt);

  const bool batch = !opt.outDir.empty();
  std::vector<Job> jobs;
  if (batch) {
    struct stat st;
    if (stat(opt.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "velmora: -o %s: no such folder\n", Printable(opt.outDir).c_str());
      return kExitBadInput;
    }
    for (const std::string& in : opt.inputs) {
      if (in == "-") {
        fprintf(stderr, "velmora: '-' needs the INPUT OUTPUT form, not -o DIR\n");
        return kExitBadInput;
      }
      jobs.push_back({in, BatchOutput(opt.outDir, in, FormatExtension(opt.format)), opt.format});
    }
  } else {
    const int format = opt.output == "-" || opt.formatGiven ? opt.format
                                                             : FormatFromName(opt.output);
    jobs.push_back({opt.inputs[0], opt.output, format});
  }
  if (!PlanJobs(jobs, opt.force)) return kExitBadInput;

  Progress progress(jobs.size(), jobs.size() > 1 && isatty(STDERR_FILENO));
  int status = kExitOk;
  auto fail = [&](int code, const std::string& file, const std::string& why) {
    progress.Clear();
    Say(file, why);
    if (code > status) status = code;
  };

  // No picture within the budget takes more than 8 bytes a pixel (16-bit
  // RGBA stored raw), plus room for metadata.
  const size_t maxFileBytes = (size_t)(opt.maxMegapixels * 8e6) + ((size_t)64 << 20);
  size_t done = 0;
  double megapixels = 0, renderedMs = 0;
  Image image;
  std::vector<uint8_t> bytes;
  // The codecs' threads follow the render's: --threads, else OMP_NUM_THREADS
  // or one per processor.
  const int threads = velmora::ThreadCount();
  const EncodeSettings base = {kFormatPng, opt.quality, opt.pngCompression,
                               (uint32_t)opt.sketch.backColor, threads};
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    progress.Draw(i, job.input);
    const auto t0 = Clock::now();
    if (!ReadWhole(job.input, maxFileBytes, &bytes, &error) ||
        !DecodeImage(bytes.data(), bytes.size(), opt.maxMegapixels, &image, &error, base.threads)) {
      fail(kExitBadInput, job.input == "-" ? "standard input" : job.input, error);
      continue;
    }
    if (!image.note.empty()) Say(job.input == "-" ? "standard input" : job.input, image.note);
    if (!FitsFormat(job.format, image.width, image.height, &error)) {
      fail(kExitBadInput, job.output == "-" ? "standard output" : job.output, error);
      continue;
    }
    const auto t1 = Clock::now();
    velmora::SketchArgs args = MakeSketchArgs(opt, image.words.data(), image.width, image.height);
    if (velmora::SketchImage(&args, nullptr) != velmora::kSketchDone) {
      fail(kExitFailed, job.input, "out of memory while rendering");
      continue;
    }
    const auto t2 = Clock::now();
    EncodeSettings settings = base;
    settings.format = job.format;
    if (!EncodeImage(image, settings, &bytes, &error) || !WriteAll(job.output, bytes, &error)) {
      fail(kExitFailed, job.output == "-" ? "standard output" : job.output, error);
      continue;
    }
    const auto t3 = Clock::now();
    ++done;
    megapixels += (double)image.width * image.height / 1e6;
    renderedMs += Ms(t0, t3);
    if (!batch)
      fprintf(stderr,
              "velmora: wrote %s (%dx%d; read %.0f ms, render %.0f ms, write %.0f ms)\n",
              Printable(job.output == "-" ? "standard output" : job.output).c_str(),
              image.width, image.height, Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));
  }
  progress.Clear();
  if (batch)
    fprintf(stderr, "velmora: %zu of %zu files rendered into %s, %.2f s, %.1f ms per megapixel\n",
            done, jobs.size(), Printable(opt.outDir).c_str(), renderedMs / 1000,
            megapixels > 0 ? renderedMs / megapixels : 0.0);
  return status;
}
