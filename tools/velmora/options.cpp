#include "options.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace velmora_tool {
namespace {

enum ValueKind { kWhole, kReal, kColor, kBlend, kFormat, kFlagOn, kFlagOff };

// One long option: where its value goes, what it accepts and how --help
// shows it. Ranges are the renderer's own sanity limits; the Lua module
// accepts any number.
struct OptionDef {
  const char* name;
  ValueKind kind;
  double lo, hi;
  const char* help;
};

const OptionDef kOptions[] = {
    {"dot-size", kWhole, 3, 1000, "dot diameter in pixels"},
    {"jitter", kReal, 0, 400, "how far dots stray from the grid, percent of the pitch"},
    {"spacing", kReal, 50, 100, "distance between dot centres, percent of the dot size"},
    {"color-jitter", kWhole, 0, 255, "random colour offset per dot, in levels"},
    {"blend", kBlend, 0, 0, "over-color | over-source | transparent"},
    {"background", kColor, 0, 0xFFFFFF, "paper colour, #rrggbb or a number 0..0xffffff"},
    {"shading", kFlagOn, 0, 0, "shade dots as spheres with a highlight"},
    {"no-shading", kFlagOff, 0, 0, "flat dots"},
    {"ambient", kReal, 0, 1000, "light everywhere on a shaded dot, percent"},
    {"diffuse", kReal, 0, 1000, "light growing towards the dot centre, percent"},
    {"specular", kReal, 0, 1000, "highlight strength, percent"},
    {"shininess", kReal, 0, 1000, "highlight exponent (higher = smaller glint)"},
    {"seed", kWhole, -2147483648.0, 2147483647.0, "random seed"},
    {"center-sampling", kFlagOn, 0, 0, "dot colour from its grid cell's centre"},
    {"point-sampling", kFlagOff, 0, 0, "dot colour from the dot's own position"},
    {"threads", kWhole, 1, 1024, "worker threads (default: one per core)"},
    {"quality", kWhole, 1, 100, "JPEG quality"},
    {"format", kFormat, 0, 0, "png | jpg: output format for -o DIR"},
    {"force", kFlagOn, 0, 0, "allow OUTPUT to overwrite INPUT"},
};

const OptionDef* FindOption(const std::string& name) {
  for (const OptionDef& d : kOptions)
    if (name == d.name) return &d;
  return nullptr;
}

std::string Number(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string DefaultText(const std::string& name) {
  const Options o;
  if (name == "dot-size") return Number(o.dotSize);
  if (name == "jitter") return Number(o.jitter);
  if (name == "spacing") return Number(o.spacing);
  if (name == "color-jitter") return Number(o.colorJitter);
  if (name == "blend") return "over-color";
  if (name == "background") {
    char buf[16];
    snprintf(buf, sizeof buf, "#%06x", o.backColor);
    return buf;
  }
  if (name == "shading") return o.shading ? "on" : "";
  if (name == "center-sampling") return o.centerSampling ? "on" : "";
  if (name == "ambient") return Number(o.ambient);
  if (name == "diffuse") return Number(o.diffuse);
  if (name == "specular") return Number(o.specular);
  if (name == "shininess") return Number(o.shininess);
  if (name == "seed") return Number(o.seed);
  if (name == "quality") return Number(o.quality);
  if (name == "format") return o.format;
  return "";
}

// Strict number: the whole text must be a finite decimal or 0x-hex number.
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty() || isspace((unsigned char)text[0])) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v;
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    if (!isxdigit((unsigned char)digits[2])) return false;
    const unsigned long long u = strtoull(digits + 2, &end, 16);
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

std::string RangeText(const OptionDef& d) {
  if (d.kind == kWhole && d.lo == -2147483648.0) return "a whole number (32-bit)";
  return std::string(d.kind == kWhole ? "a whole number" : "a number") + " from " +
         Number(d.lo) + " to " + Number(d.hi);
}

// Stores one option's value. Returns false with *error set when the value
// does not fit the option.
bool Apply(const OptionDef& d, const std::string& value, Options* o, std::string* error) {
  const std::string name = d.name;
  const std::string got = " (got '" + value + "')";
  switch (d.kind) {
    case kFlagOn:
    case kFlagOff: {
      const bool on = d.kind == kFlagOn;
      if (name == "shading" || name == "no-shading") o->shading = on;
      else if (name == "center-sampling" || name == "point-sampling") o->centerSampling = on;
      else if (name == "force") o->force = true;
      return true;
    }
    case kBlend:
      if (value == "over-color") o->blendMode = kBlendOverColor;
      else if (value == "over-source") o->blendMode = kBlendOverSource;
      else if (value == "transparent") o->blendMode = kBlendTransparent;
      else {
        *error = "--blend: expected over-color, over-source or transparent" + got;
        return false;
      }
      return true;
    case kFormat:
      if (value == "png") o->format = "png";
      else if (value == "jpg" || value == "jpeg") o->format = "jpg";
      else {
        *error = "--format: expected png or jpg" + got;
        return false;
      }
      return true;
    case kColor:
      if (!ParseColor(value, &o->backColor)) {
        *error = "--" + name + ": expected #rrggbb or a number from 0 to 0xffffff" + got;
        return false;
      }
      return true;
    case kWhole:
    case kReal: {
      double v;
      if (!ParseNumber(value, &v) || (d.kind == kWhole && v != floor(v)) || v < d.lo ||
          v > d.hi) {
        *error = "--" + name + ": expected " + RangeText(d) + got;
        return false;
      }
      if (name == "dot-size") o->dotSize = (int)v;
      else if (name == "jitter") o->jitter = v;
      else if (name == "spacing") o->spacing = v;
      else if (name == "color-jitter") o->colorJitter = (int)v;
      else if (name == "ambient") o->ambient = v;
      else if (name == "diffuse") o->diffuse = v;
      else if (name == "specular") o->specular = v;
      else if (name == "shininess") o->shininess = v;
      else if (name == "seed") o->seed = (int)v;
      else if (name == "threads") o->threads = (int)v;
      else if (name == "quality") o->quality = (int)v;
      return true;
    }
  }
  return true;
}

bool HasSuffix(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower((unsigned char)s[s.size() - n + i]) != suffix[i]) return false;
  return true;
}

}  // namespace

ParseResult ParseOptions(int argc, const char* const* argv, Options* o, std::string* error) {
  *o = Options();
  std::vector<std::string> positional;
  bool optionsDone = false;
  bool haveOutDir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return kParseHelp;
    if (arg == "--version") return kParseVersion;
    if (arg == "-o" || arg.compare(0, 3, "-o=") == 0 || arg == "--output-dir" ||
        arg.compare(0, 13, "--output-dir=") == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        o->outDir = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        o->outDir = argv[++i];
      } else {
        *error = arg + " needs a folder";
        return kParseError;
      }
      if (o->outDir.empty()) {
        *error = arg + " needs a folder";
        return kParseError;
      }
      haveOutDir = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) {
      *error = "unknown option '" + arg + "' (see velmora --help)";
      return kParseError;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionDef* d = FindOption(name);
    if (!d) {
      *error = "unknown option '--" + name + "' (see velmora --help)";
      return kParseError;
    }
    std::string value;
    if (d->kind == kFlagOn || d->kind == kFlagOff) {
      if (eq != std::string::npos) {
        *error = "--" + name + " takes no value";
        return kParseError;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "--" + name + " needs a value";
      return kParseError;
    }
    if (!Apply(*d, value, o, error)) return kParseError;
  }

  if (haveOutDir) {
    if (positional.empty()) {
      *error = "no input files (usage: velmora INPUT... -o DIR)";
      return kParseError;
    }
    o->inputs = positional;
    return kParseOk;
  }
  if (positional.size() != 2) {
    *error = positional.size() < 2
                 ? "expected INPUT OUTPUT, or INPUT... -o DIR (see velmora --help)"
                 : "more than one input needs -o DIR (see velmora --help)";
    return kParseError;
  }
  o->inputs.assign(1, positional[0]);
  o->output = positional[1];
  if (!HasSuffix(o->output, ".png") && !HasSuffix(o->output, ".jpg") &&
      !HasSuffix(o->output, ".jpeg")) {
    *error = o->output + ": output name must end in .png, .jpg or .jpeg";
    return kParseError;
  }
  return kParseOk;
}

std::string HelpText() {
  std::string t =
      "usage: velmora INPUT OUTPUT [options]\n"
      "       velmora INPUT... -o DIR [options]\n"
      "\n"
      "Repaints an image as a field of round dots. INPUT is PNG, JPEG, BMP or TGA;\n"
      "OUTPUT is PNG, or JPEG when its name ends in .jpg or .jpeg. With -o DIR every\n"
      "INPUT is rendered in order to DIR/NAME.png (or .jpg with --format jpg).\n"
      "\n"
      "options (default in brackets):\n";
  for (const OptionDef& d : kOptions) {
    std::string left = std::string("  --") + d.name;
    if (d.kind == kWhole || d.kind == kReal) left += " N";
    else if (d.kind == kColor) left += " COLOR";
    else if (d.kind == kBlend) left += " MODE";
    else if (d.kind == kFormat) left += " FMT";
    std::string right = d.help;
    if (d.kind == kWhole || d.kind == kReal) {
      right += d.lo == -2147483648.0 ? "; any 32-bit integer"
                                      : "; " + Number(d.lo) + ".." + Number(d.hi);
    }
    const std::string def = DefaultText(d.name);
    if (!def.empty()) right += " [" + def + "]";
    if (left.size() < 26) left.resize(26, ' ');
    else left += "  ";
    t += left + right + "\n";
  }
  t +=
      "  -o, --output-dir DIR    write every INPUT into DIR (which must exist)\n"
      "  -h, --help              this text\n"
      "  --version               print the version\n"
      "\n"
      "Values go as --name VALUE or --name=VALUE. JPEG has no alpha: transparent\n"
      "pixels are flattened onto the --background colour.\n"
      "Exit status: 0 done, 1 a render or write failed, 2 bad option or input.\n";
  return t;
}

velmora::SketchArgs MakeSketchArgs(const Options& o, void* pixels, int width, int height) {
  velmora::SketchArgs a;
  a.pixels = pixels;
  a.width = width;
  a.height = height;
  a.dotSize = o.dotSize;
  a.jitter = o.jitter;
  a.spacing = o.spacing;
  a.colorJitter = o.colorJitter;
  a.blendMode = o.blendMode;
  a.backColor = o.backColor;
  a.shading = o.shading ? 1 : 0;
  a.ambient = o.ambient;
  a.diffuse = o.diffuse;
  a.specular = o.specular;
  a.shininess = o.shininess;
  a.seed = o.seed;
  a.centerSampling = o.centerSampling ? 1 : 0;
  return a;
}

}  // namespace velmora_tool
