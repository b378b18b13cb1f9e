// The option table of the velmora renderer and the parser of its command
// line; the texts made from the table are in options_help.cpp.
#include "options.h"

#include "codecs/codec.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

namespace velmora_tool {
namespace {

using velmora::SketchArgs;

// The blend modes as velmora.h defines them; backColor matters under those
// that do not keep the source.
const Choice kBlendChoices[] = {
#define VELMORA_BLEND_CHOICE(id, number, name, keepsSource) \
  {name, velmora::id, keepsSource ? nullptr : "backColor"},
    VELMORA_BLEND_MODES(VELMORA_BLEND_CHOICE)
#undef VELMORA_BLEND_CHOICE
};
// --format's choices: one per codec that writes (any of its extensions is
// accepted too).
const std::vector<Choice>& FormatChoices() {
  // The list is built once, on the first call, and never changed afterwards. Rows made by the
  // vector overload of Pick keep a pointer to its data, and that pointer stays valid because the
  // vector is static. Each entry takes its name from the codec's key and its value from the
  // codec's format.
  static const std::vector<Choice> choices = [] {
    std::vector<Choice> v;
    for (const Codec* c : Codecs())
      if (c->encode) v.push_back({c->key, c->format, nullptr});
    return v;
  }();
  return choices;
}

// Value-initialising with {} leaves every member pointer in the row null. Store and OptionValue
// depend on this, because they treat a null pointer as meaning the value is not kept there.
OptionRow Row(const char* name, Kind kind, double min, double max, double def, const char* help) {
  OptionRow r{};
  r.name = name;
  r.kind = kind;
  r.min = min;
  r.max = max;
  r.def = def;
  r.help = help;
  return r;
}
OptionRow Int(const char* name, int Options::*f, double min, double max, double def,
              const char* help) {
  OptionRow r = Row(name, Kind::kInt, min, max, def, help);
  r.intField = f;
  return r;
}
OptionRow Number(const char* name, double Options::*f, double min, double max, double def,
                 const char* help) {
  OptionRow r = Row(name, Kind::kNumber, min, max, def, help);
  r.numberField = f;
  return r;
}
// N is taken from the array's own type, so choiceCount always matches the array that is passed in.
template <size_t N>
OptionRow Pick(const char* name, int Options::*f, const Choice (&choices)[N], int def,
               const char* help) {
  OptionRow r = Row(name, Kind::kChoice, 0, 0, def, help);
  r.intField = f;
  r.choices = choices;
  r.choiceCount = N;
  return r;
}
// Only choices.data() is kept in the row, so the vector must outlive the table. FormatChoices
// meets this by returning a function-local static.
OptionRow Pick(const char* name, int Options::*f, const std::vector<Choice>& choices, int def,
               const char* help) {
  OptionRow r = Row(name, Kind::kChoice, 0, 0, def, help);
  r.intField = f;
  r.choices = choices.data();
  r.choiceCount = choices.size();
  return r;
}
OptionRow Flag(const char* name, const char* negation, bool Options::*f, bool def,
               const char* help) {
  // A flag's default is stored as 1 or 0 in the double def. The Options constructor turns it back
  // into a bool through Store's v != 0.
  OptionRow r = Row(name, Kind::kFlag, 0, 1, def ? 1 : 0, help);
  r.negation = negation;
  r.flagField = f;
  return r;
}
// Text rows get no default, and the Options constructor skips them, so their strings start out
// empty.
OptionRow Text(const char* name, char shortName, std::string Options::*f, const char* help) {
  OptionRow r = Row(name, Kind::kText, 0, 0, 0, help);
  r.shortName = shortName;
  r.textField = f;
  return r;
}
// Whether two member pointers name the same argument (never, when their
// types differ).
template <typename A, typename B>
bool SameArg(A SketchArgs::*a, B SketchArgs::*b) {
  // if constexpr discards the comparison when the member types differ. Without it, comparing
  // pointers to members of different types would not compile.
  if constexpr (std::is_same<A, B>::value) return a == b;
  else return false;
}

// The name of the Sketch argument a field holds, from the one list.
template <typename T>
const char* ArgName(T SketchArgs::*field) {
// The macro expands to one if statement per argument in VELMORA_SKETCH_ARGS, so the first matching
// member gives its own name as text. A pointer that matches none of them, null included, falls
// through to nullptr.
#define VELMORA_ARG_NAME(kind, name, note) \
  if (SameArg(&SketchArgs::name, field)) return #name;
  VELMORA_SKETCH_ARGS(VELMORA_ARG_NAME)
#undef VELMORA_ARG_NAME
  return nullptr;
}

// An option row whose value is the Sketch argument `arg`: the row given,
// with its Options member moved to the argument.
OptionRow ToSketch(OptionRow r, double SketchArgs::*arg) {
  // These Options pointers are cleared, so a sketch row has no Options member that Store,
  // OptionValue or the comparisons in Apply could reach. The row keeps only its sketch member.
  r.intField = nullptr;
  r.numberField = nullptr;
  r.flagField = nullptr;
  r.sketchName = ArgName(arg);
  r.sketchNumber = arg;
  return r;
}
OptionRow ToSketch(OptionRow r, int SketchArgs::*arg) {
  // The row goes through the double overload with a null pointer first. That clears the same
  // fields and leaves sketchNumber null, so Store and OptionValue fall through to sketchInt. The
  // null lookup yields no name, and the next line replaces it.
  r = ToSketch(r, static_cast<double SketchArgs::*>(nullptr));
  r.sketchName = ArgName(arg);
  r.sketchInt = arg;
  return r;
}

// Ranges are the renderer's own sanity limits; the Lua module accepts any
// number.
std::vector<OptionRow> BuildTable() {
  using O = Options;
  using S = SketchArgs;
  // The colour row is made with Row directly because no helper makes kColor rows. Its 0..0xFFFFFF
  // bounds match the ones ParseColor enforces.
  OptionRow color = Row("background", Kind::kColor, 0, 0xFFFFFF, 0xFFFFFF,
                        "paper colour, #rrggbb or a number 0..0xffffff; JPEG output is "
                        "flattened onto it");
  // Sketch rows pass nullptr as their field and get their destination from ToSketch. The other
  // rows write straight into members of Options.
  return {
      ToSketch(Int("dot-size", nullptr, 3, 1000, 8, "dot diameter in pixels"), &S::dotSize),
      ToSketch(Number("jitter", nullptr, 0, 400, 30,
                      "how far dots stray from the grid, percent of the pitch"),
               &S::jitter),
      ToSketch(Number("spacing", nullptr, 50, 100, 70,
                      "distance between dot centres, percent of the dot size"),
               &S::spacing),
      ToSketch(Int("color-jitter", nullptr, 0, 255, 10, "random colour offset per dot, in levels"),
               &S::colorJitter),
      ToSketch(Pick("blend", nullptr, kBlendChoices, velmora::kBlendOverColor,
                    "what shows between the dots"),
               &S::blendMode),
      ToSketch(color, &S::backColor),
      ToSketch(Flag("shading", "no-shading", nullptr, true,
                    "shade dots as spheres with a highlight"),
               &S::shading),
      ToSketch(Number("ambient", nullptr, 0, 1000, 50, "light everywhere on a shaded dot, percent"),
               &S::ambient),
      ToSketch(Number("diffuse", nullptr, 0, 1000, 50,
                      "light growing towards the dot centre, percent"),
               &S::diffuse),
      ToSketch(Number("specular", nullptr, 0, 1000, 20, "highlight strength, percent"),
               &S::specular),
      ToSketch(Number("shininess", nullptr, 0, 1000, 10,
                      "highlight exponent (higher = smaller glint)"),
               &S::shininess),
      ToSketch(Int("seed", nullptr, kInt32Min, kInt32Max, 1, "random seed"), &S::seed),
      ToSketch(Flag("center-sampling", "point-sampling", nullptr, true,
                    "dot colour from its grid cell's centre (off: from the dot's own position)"),
               &S::centerSampling),
      Int("threads", &O::threads, 0, 1024, 0, "worker threads, 0 = one per core"),
      Int("quality", &O::quality, 1, 100, 90, "JPEG and WebP quality"),
      Int("png-compression", &O::pngCompression, 0, 9, 2,
          "PNG zlib level: 0 stores, 9 is smallest and slowest"),
      Number("max-megapixels", &O::maxMegapixels, 0.001, 2000, 250,
             "refuse pictures larger than this, before decoding"),
      Pick("format", &O::format, FormatChoices(), kFormatPng,
           "output format (otherwise OUTPUT's name gives it; needed for -o DIR and '-')"),
      Flag("force", nullptr, &O::force, false,
           "allow an output to replace an input or another job's output"),
      Flag("verbose", "quiet", &O::verbose, false,
           "status lines (timings, summary) on stderr; default: only on a terminal"),
      Text("output-dir", 'o', &O::outDir, "write every INPUT into DIR (which must exist)"),
      Text("raw", 0, &O::raw,
           "WIDTHxHEIGHT: paint a stream of BGRA frames from INPUT to OUTPUT"),
  };
}

// Strict number: the whole text must be a finite decimal or 0x-hex number.
bool ParseNumber(const std::string& text, double* out) {
  // Leading whitespace is rejected here because strtod would skip it silently. Trailing text is
  // caught later through *end.
  if (text.empty() || isspace((unsigned char)text[0])) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v;
  // The sign is handled by hand so that the 0x test sees the digits that follow it. For example,
  // "-0x10" parses 10 as hex to 16 and then negates it to -16.
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    // This rejects a bare "0x" and a second sign such as "0x-5". strtoull would accept either of
    // them.
    if (!isxdigit((unsigned char)digits[2])) return false;
    const unsigned long long u = strtoull(digits + 2, &end, 16);
    // For hex, errno catches only overflow past unsigned long long. For decimal, overflow to
    // infinity, and the texts "inf" and "nan", are rejected by isfinite below.
    if (errno) return false;
    v = (double)u;
    if (*s == '-') v = -v;
  } else {
    v = strtod(s, &end);
  }
  if (*end != '\0' || !isfinite(v)) return false;
  *out = v;
  return true;
}

// After '#' there must be exactly six hex digits, so "#ff8000" gives 0xFF8000. Any other text must
// be a whole number in range, so "255" and "0xff" both give 255.
bool ParseColor(const std::string& text, int* out) {
  if (!text.empty() && text[0] == '#') {
    if (text.size() != 7) return false;
    for (size_t i = 1; i < 7; ++i)
      if (!isxdigit((unsigned char)text[i])) return false;
    *out = (int)strtol(text.c_str() + 1, nullptr, 16);
    return true;
  }
  double v;
  if (!ParseNumber(text, &v) || v != floor(v) || v < 0 || v > 0xFFFFFF) return false;
  *out = (int)v;
  return true;
}

// The split is at the first 'x', so "640x480" gives 640 by 480. A 0x-hex width cannot be written,
// because "0x10x20" splits into "0" and "10x20" and fails.
bool ParseSize(const std::string& text, int* w, int* h) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  double a, b;
  if (!ParseNumber(text.substr(0, x), &a) || !ParseNumber(text.substr(x + 1), &b)) return false;
  if (a != floor(a) || b != floor(b) || a < 1 || b < 1 || a > 65535 || b > 65535) return false;
  *w = (int)a;
  *h = (int)b;
  return true;
}

// Sets a non-text option's value wherever the row keeps it.
void Store(const OptionRow& d, double v, Options* o) {
  // The checks run in the same order as in OptionValue. The int casts truncate, but Apply passes
  // only whole values to int destinations: kInt rows are checked with floor, and choice and colour
  // values are ints already.
  if (d.sketchNumber) o->sketch.*d.sketchNumber = v;
  else if (d.sketchInt) o->sketch.*d.sketchInt = (int)v;
  else if (d.numberField) o->*d.numberField = v;
  else if (d.flagField) o->*d.flagField = v != 0;
  else if (d.intField) o->*d.intField = (int)v;
}

// Stores one option's value. Returns false with *error set when the value
// does not fit the option.
bool Apply(const OptionRow& d, bool on, const std::string& value, Options* o,
           std::string* error) {
  const std::string name = d.name;
  const std::string got = " (got '" + value + "')";
  switch (d.kind) {
    case Kind::kFlag:
      Store(d, on ? 1 : 0, o);
      // verbosityGiven records that --verbose or --quiet was given, so a caller can tell an
      // explicit choice from the default.
      if (d.flagField == &Options::verbose) o->verbosityGiven = true;
      return true;
    case Kind::kChoice:
      // For --format, the value is first looked up through CodecForKey. Only if that fails is it
      // matched against the table's choice names.
      if (d.intField == &Options::format) {
        if (const Codec* c = CodecForKey(value)) {
          o->format = c->format;
          o->formatGiven = true;
          return true;
        }
      }
      for (size_t i = 0; i < d.choiceCount; ++i) {
        if (value == d.choices[i].name) {
          Store(d, d.choices[i].value, o);
          return true;
        }
      }
      *error = "--" + name + ": expected " + ChoiceList(d, " or ") + got;
      return false;
    case Kind::kColor: {
      int color;
      if (!ParseColor(value, &color)) {
        *error = "--" + name + ": expected #rrggbb or a number from 0 to 0xffffff" + got;
        return false;
      }
      Store(d, color, o);
      return true;
    }
    // An empty value is refused even when it comes as "--output-dir=".
    case Kind::kText:
      if (value.empty()) {
        *error = "--" + name + " needs a value";
        return false;
      }
      // For --raw, the size is parsed straight into rawWidth and rawHeight, and the text is stored
      // only if the parse succeeds.
      if (d.textField == &Options::raw && !ParseSize(value, &o->rawWidth, &o->rawHeight)) {
        *error = "--raw: expected WIDTHxHEIGHT, each from 1 to 65535" + got;
        return false;
      }
      o->*d.textField = value;
      return true;
    case Kind::kInt:
    case Kind::kNumber: {
      double v;
      // Both bounds are inclusive, so --quality=100 passes and --quality=0 fails against min 1.
      // Int options also reject fractions such as 2.5.
      if (!ParseNumber(value, &v) || (d.kind == Kind::kInt && v != floor(v)) || v < d.min ||
          v > d.max) {
        *error = "--" + name + ": expected " + RangeText(d) + got;
        return false;
      }
      Store(d, v, o);
      return true;
    }
  }
  return true;
}

// The row named by a long or short option, and whether it turns a flag on.
const OptionRow* Find(const std::string& name, char shortName, bool* on) {
  // *on is reset to true for each row and turned false only when a long name matches a row's
  // negation. For example, "no-shading" returns the shading row with *on false. Short names never
  // match negations, and the first matching row wins.
  for (const OptionRow& d : OptionTable()) {
    *on = true;
    if (shortName ? d.shortName == shortName : name == d.name) return &d;
    if (!shortName && d.negation && name == d.negation) {
      *on = false;
      return &d;
    }
  }
  return nullptr;
}

}  // namespace

// The table is built once, on the first call. Its rows point into kBlendChoices and the static
// FormatChoices list, both of which outlive it.
const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> table = BuildTable();
  return table;
}

// sketch() value-initialises the Sketch arguments before each non-text row stores its default. The
// two Given markers are set here because Store never touches them.
Options::Options() : sketch() {
  for (const OptionRow& d : OptionTable())
    if (d.kind != Kind::kText) Store(d, d.def, this);
  formatGiven = false;
  verbosityGiven = false;
}

// This is the read-back counterpart of Store and checks the pointers in the same order. A flag
// reads as 1 or 0, and a row with no numeric destination, such as a text row, reads as 0.
double OptionValue(const Options& o, const OptionRow& d) {
  if (d.sketchNumber) return o.sketch.*d.sketchNumber;
  if (d.sketchInt) return o.sketch.*d.sketchInt;
  if (d.numberField) return o.*d.numberField;
  if (d.flagField) return (o.*d.flagField) ? 1 : 0;
  if (d.intField) return o.*d.intField;
  return 0;
}

// *o is reset first, so nothing from an earlier parse survives. Arguments are handled left to
// right, so an invalid option before --help returns an error, while --help returns before any
// later argument is read.
ParseResult ParseOptions(int argc, const char* const* argv, Options* o, std::string* error) {
  *o = Options();
  std::vector<std::string> positional;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A single "-" and every argument after "--" are positional, so a file named "-x" can be given
    // as "-- -x".
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);  // includes '-', standard input or output
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return kParseHelp;
    if (arg == "--version") return kParseVersion;
    if (arg == "--options-json") return kParseOptionsJson;
    const bool isLong = arg.compare(0, 2, "--") == 0;
    const size_t eq = arg.find('=');
    std::string name;
    bool on = true;
    const OptionRow* d = nullptr;
    if (isLong) {
      // The name runs from just after "--" up to the first '='. For "--seed=5", eq is 6 and the
      // name is the 4 characters "seed".
      name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      d = Find(name, 0, &on);
    } else if (arg.size() == 2 || arg[2] == '=') {
      name = arg.substr(0, 2);
      d = Find("", arg[1], &on);
    }
    const std::string shown = isLong ? "--" + name : arg.substr(0, 2);
    if (!d) {
      *error = "unknown option '" + (isLong ? shown : arg) + "' (see velmora --help)";
      return kParseError;
    }
    std::string value;
    if (d->kind == Kind::kFlag) {
      if (eq != std::string::npos) {
        *error = shown + " takes no value";
        return kParseError;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = shown + " needs a value";
      return kParseError;
    }
    if (!Apply(*d, on, value, o, error)) return kParseError;
  }

  // With -o, every positional argument is an input. --raw is refused with -o, and at least one
  // input is required.
  if (!o->outDir.empty()) {
    if (!o->raw.empty()) {
      *error = "--raw takes INPUT OUTPUT, not -o DIR";
      return kParseError;
    }
    if (positional.empty()) {
      *error = "no input files (usage: velmora INPUT... -o DIR)";
      return kParseError;
    }
    o->inputs = positional;
    return kParseOk;
  }
  // Without -o, there must be exactly two positionals: one input and one output.
  if (positional.size() != 2) {
    *error = positional.size() < 2
                 ? "expected INPUT OUTPUT, or INPUT... -o DIR (see velmora --help)"
                 : "more than one input needs -o DIR (see velmora --help)";
    return kParseError;
  }
  o->inputs.assign(1, positional[0]);
  o->output = positional[1];
  // An output format must come from --format or from the output's name. The check is skipped for
  // raw mode and for "-", and a negative FormatFromName means the name was not recognised.
  if (o->raw.empty() && !o->formatGiven && o->output != "-" && FormatFromName(o->output) < 0) {
    *error = o->output + ": output name must end in " + OutputNamesText(nullptr, " or ");
    return kParseError;
  }
  return kParseOk;
}

// The parsed Sketch settings are copied and the buffer and size are filled in for a single call.
// The caller still owns the pixels.
velmora::SketchArgs MakeSketchArgs(const Options& o, void* pixels, int width, int height) {
  velmora::SketchArgs a = o.sketch;
  a.pixels = pixels;
  a.width = width;
  a.height = height;
  return a;
}

}  // namespace velmora_tool
