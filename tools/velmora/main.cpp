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
#include <functional>
#include <map>
#include <new>
#include <queue>
#include <string>
#include <utility>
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

std::string InputName(const Job& job) {
  return job.input == "-" ? "standard input" : job.input;
}

// Checks every job before any is run: each output writable, no output the
// same file as an input or as another job's output (unless --force), no
// two jobs reading standard input, and standard output never an input's
// file (written in place, the input would be lost whatever --force says).
// Standard input and output are known by what the shell opened on them, so
// `velmora - x.png < x.png` is seen as the self-replacement it is. With
// --force the jobs are put in an order that reads every input before
// another job replaces it (otherwise the order given). Identities are
// looked up in maps, so a batch of many thousand frames plans quickly.
bool PlanJobs(std::vector<Job>* jobsInOut, bool force) {
  const std::vector<Job>& jobs = *jobsInOut;
  const size_t n = jobs.size();
  bool ok = true;
  PathIdentity stdinId, stdoutId;
  const bool haveStdin = IdentifyFd(STDIN_FILENO, &stdinId);
  const bool haveStdout = IdentifyFd(STDOUT_FILENO, &stdoutId);
  std::vector<PathIdentity> inputs(n), outputs(n);
  std::vector<bool> haveInput(n), haveOutput(n);
  std::map<PathIdentity, std::vector<size_t>> readers;  // input -> jobs reading it
  size_t stdinReaders = 0;
  for (size_t i = 0; i < n; ++i) {
    if (jobs[i].input == "-") {
      inputs[i] = stdinId;
      haveInput[i] = haveStdin;
    } else {
      haveInput[i] = IdentifyPath(jobs[i].input, &inputs[i]) && inputs[i].exists;
    }
    if (!haveInput[i]) continue;
    readers[inputs[i]].push_back(i);
    // A pipe or terminal gives its bytes once; a regular file reopens.
    if (jobs[i].input == "-" || (haveStdin && !stdinId.regular && inputs[i] == stdinId))
      ++stdinReaders;
  }
  if (stdinReaders > 1) {
    Say("-", "standard input can be read only once");
    ok = false;
  }
  std::map<PathIdentity, size_t> firstWriter;  // output -> first job writing it
  for (size_t i = 0; i < n; ++i) {
    const Job& job = jobs[i];
    if (job.output == "-") {
      if (!haveStdout || !stdoutId.regular) continue;
      const auto r = readers.find(stdoutId);
      if (r != readers.end()) {
        Say("standard output", "is the input " + InputName(jobs[r->second.front()]) +
                                   ", which writing would destroy (--force does not apply)");
        ok = false;
      }
      continue;
    }
    std::string error;
    if (!CheckOutputPath(job.output, &error)) {
      Say(job.output, error);
      ok = false;
      continue;
    }
    haveOutput[i] = IdentifyPath(job.output, &outputs[i]);
    if (!haveOutput[i]) continue;
    const auto w = firstWriter.emplace(outputs[i], i);
    if (force) continue;
    // The first job the output collides with, as an input or an earlier
    // output; an input first where both are the same job.
    const auto r = readers.find(outputs[i]);
    const size_t reader = r == readers.end() ? n : r->second.front();
    const size_t writer = w.second ? n : w.first->second;
    if (reader <= writer && reader < n) {
      Say(job.output, reader == i ? "is the input file (--force overwrites it)"
                                  : "is the input " + InputName(jobs[reader]) +
                                        " of another job (--force overwrites it)");
      ok = false;
    } else if (writer < n) {
      Say(job.output, "is also the output of " + InputName(jobs[writer]) +
                          " (--force overwrites it)");
      ok = false;
    }
  }
  if (!ok || !force) return ok;

  // --force: a job that replaces another job's input runs after it.
  std::vector<std::vector<size_t>> after(n);  // job -> jobs that must wait for it
  std::vector<size_t> waits(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (!haveOutput[i] || !outputs[i].exists) continue;
    const auto r = readers.find(outputs[i]);
    if (r == readers.end()) continue;
    for (size_t j : r->second) {
      if (j == i) continue;
      after[j].push_back(i);
      ++waits[i];
    }
  }
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
  for (size_t i = 0; i < n; ++i)
    if (waits[i] == 0) ready.push(i);
  std::vector<Job> ordered;
  ordered.reserve(n);
  while (!ready.empty()) {
    const size_t j = ready.top();
    ready.pop();
    ordered.push_back(jobs[j]);
    for (size_t i : after[j])
      if (--waits[i] == 0) ready.push(i);
  }
  if (ordered.size() < n) {
    for (size_t i = 0; i < n; ++i)
      if (waits[i] > 0)
        Say(jobs[i].output, "jobs replace each other's inputs in a circle: no order reads "
                            "every input before it is replaced");
    return false;
  }
  *jobsInOut = std::move(ordered);
  return true;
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

// Status lines (a render's timings, the batch summary, the frame rate)
// follow the common tools: shown on a terminal, silent in scripts and pipes
// unless --verbose; --quiet silences them, and the progress bar, anywhere.
// Errors are always said.
bool Verbose(const Options& opt) {
  return opt.verbosityGiven ? opt.verbose : isatty(STDERR_FILENO) == 1;
}

// --raw: BGRA frames in, painted frames out, one Sketch call per frame with
// the same arguments, so the dots stay put from frame to frame. Planned as a
// batch of one: the output may not be the input (a temporary file replaces
// it only at the end, so --force may), and standard output never the input.
int RunRaw(const Options& opt) {
  std::vector<Job> jobs = {{opt.inputs[0], opt.output, 0}};
  if (!PlanJobs(&jobs, opt.force)) return kExitBadInput;
  const std::string in = InputName(jobs[0]);
  const std::string outName = opt.output == "-" ? "standard output" : opt.output;
  const double megapixels = (double)opt.rawWidth * opt.rawHeight / 1e6;
  if (megapixels > opt.maxMegapixels) {
    char buf[160];
    snprintf(buf, sizeof buf, "--raw %dx%d: frames of %.1f megapixels, over the limit of %g "
             "(--max-megapixels)", opt.rawWidth, opt.rawHeight, megapixels, opt.maxMegapixels);
    fprintf(stderr, "velmora: %s\n", buf);
    return kExitBadInput;
  }
  const int fd = opt.inputs[0] == "-" ? STDIN_FILENO : open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Say(in, strerror(errno));
    return kExitBadInput;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd != STDIN_FILENO) close(fd);
    }
  } closer{fd};
  const size_t frameBytes = (size_t)opt.rawWidth * (size_t)opt.rawHeight * 4;
  Pixels frame;
  try {
    frame.resize(frameBytes / 4);
  } catch (const std::bad_alloc&) {
    Say(in, "out of memory for a frame of " + std::to_string(opt.rawWidth) + "x" +
                std::to_string(opt.rawHeight));
    return kExitFailed;
  }
  std::string error;
  Output out;
  if (!out.Open(opt.output, &error)) {
    Say(opt.output, error);
    return kExitFailed;
  }
  const auto start = Clock::now();
  size_t frames = 0;
  for (;;) {
    const size_t got = ReadFull(fd, reinterpret_cast<uint8_t*>(frame.data()), frameBytes, &error);
    if (!error.empty()) {
      Say(in, error);
      return kExitFailed;
    }
    if (got == 0) break;
    if (got < frameBytes) {
      Say(in, "the stream ends inside frame " + std::to_string(frames + 1) + " (" +
                  std::to_string(got) + " of " + std::to_string(frameBytes) + " bytes)");
      return kExitBadInput;
    }
    velmora::SketchArgs args = MakeSketchArgs(opt, frame.data(), opt.rawWidth, opt.rawHeight);
    if (velmora::SketchImage(&args, nullptr) != velmora::kSketchDone) {
      Say(in, "out of memory while rendering frame " + std::to_string(frames + 1));
      return kExitFailed;
    }
    if (!out.Write(frame.data(), frameBytes, &error)) {
      Say(outName, error);
      return kExitFailed;
    }
    ++frames;
  }
  // An empty stream is most likely a failed producer upstream: an empty
  // output with status 0 would hide that.
  if (frames == 0) {
    Say(in, "no frames: the input is empty");
    return kExitBadInput;
  }
  if (!out.Commit(&error)) {
    Say(outName, error);
    return kExitFailed;
  }
  const double ms = Ms(start, Clock::now());
  if (Verbose(opt))
    fprintf(stderr, "velmora: %zu frames of %dx%d, %.1f frames per second\n", frames,
            opt.rawWidth, opt.rawHeight, ms > 0 ? (double)frames * 1000 / ms : 0.0);
  return kExitOk;
}

// What a command that renders nothing prints (help, version, the option
// table, a parse error); its exit status.
int Answer(ParseResult result, const std::string& error) {
  if (result == kParseError) {
    fprintf(stderr, "velmora: %s\n", Printable(error).c_str());
    return kExitBadInput;
  }
  if (result == kParseHelp) fputs(HelpText().c_str(), stdout);
  else if (result == kParseVersion) printf("velmora %s\n", VELMORA_VERSION);
  else fputs(OptionsJson().c_str(), stdout);
  return fflush(stdout) == 0 && !ferror(stdout) ? kExitOk : kExitFailed;
}

// The jobs of a single or batch run, planned; false, after saying why, when
// the run must not start.
bool MakeJobs(const Options& opt, std::vector<Job>* jobs) {
  if (opt.outDir.empty()) {
    const int format = opt.output == "-" || opt.formatGiven ? opt.format
                                                             : FormatFromName(opt.output);
    jobs->push_back({opt.inputs[0], opt.output, format});
    return PlanJobs(jobs, opt.force);
  }
  struct stat st;
  const bool exists = stat(opt.outDir.c_str(), &st) == 0;
  if (!exists || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "velmora: -o %s: %s\n", Printable(opt.outDir).c_str(),
            exists ? "is a file, not a folder" : "no such folder");
    return false;
  }
  for (const std::string& in : opt.inputs) {
    if (in == "-") {
      fprintf(stderr, "velmora: '-' needs the INPUT OUTPUT form, not -o DIR\n");
      return false;
    }
    jobs->push_back({in, BatchOutput(opt.outDir, in, FormatExtension(opt.format)), opt.format});
  }
  return PlanJobs(jobs, opt.force);
}

// How one job ended: its exit status and, when it failed, the file and why.
struct JobResult {
  int status;
  std::string file;
  std::string why;
};

// The buffers and settings every job of a run shares.
struct JobContext {
  const Options& opt;
  EncodeSettings base;
  size_t maxFileBytes;
  FirstBytesCheck sniff;
  bool sayEach;  // a line per written file
  Image image;
  std::vector<uint8_t> bytes;
};

// Reads, decodes, renders, encodes and writes one job. Memory can run out
// anywhere in it: the job then fails with status 1 and its memory is given
// back for the next one.
JobResult RunJob(const Job& job, JobContext* c, double* megapixels) {
  const std::string inName = InputName(job);
  const std::string outName = job.output == "-" ? "standard output" : job.output;
  std::string error;
  const char* stage = "reading";
  try {
    const auto t0 = Clock::now();
    if (!ReadWhole(job.input, c->maxFileBytes, c->sniff, &c->bytes, &error))
      return {kExitBadInput, inName, error};
    stage = "decoding";
    const DecodeResult decoded = DecodeImage(c->bytes.data(), c->bytes.size(),
                                             c->opt.maxMegapixels, &c->image, &error,
                                             c->base.threads);
    if (decoded != DecodeResult::kOk)
      return {decoded == DecodeResult::kOutOfMemory ? kExitFailed : kExitBadInput, inName, error};
    if (!c->image.note.empty()) Say(inName, c->image.note);
    if (!FitsFormat(job.format, c->image.width, c->image.height, &error))
      return {kExitBadInput, outName, error};
    const auto t1 = Clock::now();
    stage = "rendering";
    velmora::SketchArgs args =
        MakeSketchArgs(c->opt, c->image.words.data(), c->image.width, c->image.height);
    if (velmora::SketchImage(&args, nullptr) != velmora::kSketchDone)
      return {kExitFailed, inName, "out of memory while rendering"};
    const auto t2 = Clock::now();
    stage = "encoding";
    EncodeSettings settings = c->base;
    settings.format = job.format;
    if (!EncodeImage(c->image, settings, &c->bytes, &error)) return {kExitFailed, outName, error};
    stage = "writing";
    if (!WriteAll(job.output, c->bytes, &error)) return {kExitFailed, outName, error};
    const auto t3 = Clock::now();
    *megapixels = (double)c->image.width * c->image.height / 1e6;
    if (c->sayEach)
      fprintf(stderr,
              "velmora: wrote %s (%dx%d; thread limit %d; read %.0f ms, render %.0f ms, "
              "write %.0f ms)\n",
              Printable(outName).c_str(), c->image.width, c->image.height, c->base.threads,
              Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));
    return {kExitOk, "", ""};
  } catch (const std::bad_alloc&) {
    c->image = Image();
    std::vector<uint8_t>().swap(c->bytes);
    return {kExitFailed, inName, std::string("out of memory while ") + stage};
  }
}

// Every planned job in order; the worst status met.
int RunFiles(const Options& opt, const std::vector<Job>& jobs) {
  const bool batch = !opt.outDir.empty();
  const bool verbose = Verbose(opt);
  Progress progress(jobs.size(), jobs.size() > 1 && isatty(STDERR_FILENO) &&
                                     !(opt.verbosityGiven && !opt.verbose));
  // No picture within the budget takes more than 8 bytes a pixel (16-bit
  // RGBA stored raw), plus room for metadata. The first bytes say whether
  // the rest is worth reading. The codecs' threads follow the render's.
  JobContext c = {opt,
                  {kFormatPng, opt.quality, opt.pngCompression, (uint32_t)opt.sketch.backColor,
                   velmora::ThreadCount()},
                  (size_t)(opt.maxMegapixels * 8e6) + ((size_t)64 << 20),
                  {kSniffBytes, IsReadable},
                  !batch && verbose,
                  Image(),
                  {}};
  int status = kExitOk;
  size_t done = 0;
  double megapixels = 0, ms = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    progress.Draw(i, jobs[i].input);
    const auto t0 = Clock::now();
    double jobMegapixels = 0;
    const JobResult r = RunJob(jobs[i], &c, &jobMegapixels);
    if (r.status != kExitOk) {
      progress.Clear();
      Say(r.file, r.why);
      if (r.status > status) status = r.status;
      continue;
    }
    ++done;
    megapixels += jobMegapixels;
    ms += Ms(t0, Clock::now());
  }
  progress.Clear();
  if (batch && verbose)
    fprintf(stderr, "velmora: %zu of %zu files rendered into %s, %.2f s, %.1f ms per megapixel\n",
            done, jobs.size(), Printable(opt.outDir).c_str(), ms / 1000,
            megapixels > 0 ? ms / megapixels : 0.0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string error;
  const ParseResult parsed = ParseOptions(argc, argv, &opt, &error);
  if (parsed != kParseOk) return Answer(parsed, error);
  UseThreads(opt.threads);
  InstallSignalHandling();
  if (!opt.raw.empty()) return RunRaw(opt);
  std::vector<Job> jobs;
  if (!MakeJobs(opt, &jobs)) return kExitBadInput;
  return RunFiles(opt, jobs);
}
