// Command-line options of the velmora renderer. Every option is one row of
// OptionTable(): its name, kind, range, default, help text and the field
// its value goes to. The parser, --help, --options-json, the defaults of
// Options and the Sketch arguments all read that table (options.cpp holds
// the table and the parser, options_help.cpp the texts). No I/O here.
#ifndef VELMORA_TOOL_OPTIONS_H
#define VELMORA_TOOL_OPTIONS_H

#include <stddef.h>

#include <string>
#include <vector>

#include "image_io.h"
#include "velmora.h"

namespace velmora_tool {

struct Options {
  Options();  // every field at its table default

  // The effect's arguments, at their option defaults (pixels and size are
  // the picture's, filled in by MakeSketchArgs).
  velmora::SketchArgs sketch;

  // Run settings.
  int threads;         // 0: one per core
  int quality;         // JPEG and WebP quality
  int pngCompression;  // zlib level
  double maxMegapixels;
  int format;          // OutFormat for -o DIR and for '-'
  bool formatGiven;    // --format appeared on the command line
  bool force;
  bool verbose;         // --verbose / --quiet: status lines on standard error
  bool verbosityGiven;  // either appeared; otherwise a terminal decides
  std::string outDir;  // -o DIR: batch mode
  std::string raw;     // --raw WIDTHxHEIGHT, as written
  int rawWidth = 0, rawHeight = 0;

  std::vector<std::string> inputs;
  std::string output;  // single mode
};

enum class Kind { kInt, kNumber, kChoice, kColor, kFlag, kText };

struct Choice {
  const char* name;
  int value;
  // The Sketch argument this choice makes matter, or null: the playground
  // (through --options-json) greys that argument's control under the others.
  const char* uses;
};

// One option. Its value lives in exactly one place: a run setting in one
// of the Options members by kind (kInt, kChoice, kColor -> intField;
// kNumber -> numberField; kFlag -> flagField; kText -> textField), an
// effect parameter in Options::sketch (sketchNumber, or sketchInt for the
// one int argument). sketchName, the Sketch argument's name, comes from the
// argument list in velmora.h, never written by hand.
struct OptionRow {
  const char* name;
  char shortName;        // 0: none
  const char* negation;  // kFlag: the option that turns it off
  Kind kind;
  double min, max, def;  // def also for kFlag (0/1) and kColor
  const Choice* choices;
  size_t choiceCount;
  const char* help;
  int Options::*intField;
  double Options::*numberField;
  bool Options::*flagField;
  std::string Options::*textField;
  const char* sketchName;
  double velmora::SketchArgs::*sketchNumber;
  int velmora::SketchArgs::*sketchInt;
};

const std::vector<OptionRow>& OptionTable();

// The range of a kInt row that takes any 32-bit integer (the seed); the
// texts say so instead of naming the bounds.
constexpr double kInt32Min = -2147483648.0, kInt32Max = 2147483647.0;

// Pieces of a row's text (options_help.cpp) that the parser's messages
// share with --help and docs/cli.md: a number as written ("0.5"), a row's
// range ("a whole number from 3 to 1000") and its choices ("a, b or c").
std::string NumberText(double v);
std::string RangeText(const OptionRow& row);
std::string ChoiceList(const OptionRow& row, const char* last, const char* sep = ", ");

enum ParseResult {
  kParseOk,
  kParseHelp,         // --help: print HelpText() and exit 0
  kParseVersion,      // --version
  kParseOptionsJson,  // --options-json: print OptionsJson()
  kParseError,        // *error holds a one-line message (without "velmora: ")
};

// Parses argv[1..argc-1]. On kParseError, *error names the option or value.
ParseResult ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// The --help text: usage, every option with its default and range.
std::string HelpText();

// The option table as a JSON array, one object per option.
std::string OptionsJson();

// The option table of docs/cli.md (Markdown), from the same rows.
std::string OptionsMarkdown();

// An option's current value as a number (flags 0/1, choices their value;
// 0 for text).
double OptionValue(const Options& options, const OptionRow& row);

// The effect arguments for Sketch on the given pixels.
velmora::SketchArgs MakeSketchArgs(const Options& options, void* pixels, int width, int height);

}  // namespace velmora_tool

#endif
