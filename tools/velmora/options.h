// Command-line options of the velmora renderer: one record holding every
// effect parameter (with the documented defaults) and the run settings, and
// the parser that fills it. The parser does no I/O; the caller prints.
#ifndef VELMORA_TOOL_OPTIONS_H
#define VELMORA_TOOL_OPTIONS_H

#include <string>
#include <vector>

#include "velmora.h"

namespace velmora_tool {

// Blend modes as the core numbers them (any value but 1 and 3 is
// transparency).
enum BlendMode { kBlendTransparent = 0, kBlendOverColor = 1, kBlendOverSource = 3 };

struct Options {
  // Effect parameters, named after Sketch's arguments.
  int dotSize = 8;
  double jitter = 30;
  double spacing = 70;
  int colorJitter = 10;
  int blendMode = kBlendOverColor;
  int backColor = 0xFFFFFF;
  bool shading = true;
  double ambient = 50;
  double diffuse = 50;
  double specular = 20;
  double shininess = 10;
  int seed = 1;
  bool centerSampling = true;

  // Run settings.
  int threads = 0;             // 0: one per core
  int quality = 90;            // JPEG quality
  std::string format = "png";  // batch output format: png or jpg
  std::string outDir;          // -o DIR: batch mode
  bool force = false;          // allow OUTPUT to be INPUT
  std::vector<std::string> inputs;
  std::string output;          // single mode
};

enum ParseResult {
  kParseOk,
  kParseHelp,     // --help: print HelpText() and exit 0
  kParseVersion,  // --version
  kParseError,    // *error holds a one-line message (without "velmora: ")
};

// Parses argv[1..argc-1]. On kParseError, *error names the option or value.
ParseResult ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// The --help text: usage, every option with its default and range.
std::string HelpText();

// The effect arguments for Sketch on the given pixels.
velmora::SketchArgs MakeSketchArgs(const Options& options, void* pixels, int width, int height);

}  // namespace velmora_tool

#endif
