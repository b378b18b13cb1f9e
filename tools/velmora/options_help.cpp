// The option table as text: --help, --options-json and the option table of
// docs/cli.md, and the pieces of a row's text the parser's messages use.
#include <stdio.h>

#include "codecs/codec.h"
#include "options.h"

namespace velmora_tool {

// %.15g drops trailing zeros and the point of whole values: 0.5 gives "0.5", 1000 gives "1000".
std::string NumberText(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Only min is checked: a kInt row starting at kInt32Min reads "a whole number (32-bit)". Any other
// row reads like "a number from 0 to 1".
std::string RangeText(const OptionRow& d) {
  if (d.kind == Kind::kInt && d.min == kInt32Min) return "a whole number (32-bit)";
  return std::string(d.kind == Kind::kInt ? "a whole number" : "a number") + " from " +
         NumberText(d.min) + " to " + NumberText(d.max);
}

// last goes only before the final name. With choices a, b, c and last " or " the result is "a, b
// or c". One choice gives its bare name, none gives "".
std::string ChoiceList(const OptionRow& d, const char* last, const char* sep) {
  std::string t;
  for (size_t i = 0; i < d.choiceCount; ++i) {
    if (i) t += i + 1 == d.choiceCount ? last : sep;
    t += d.choices[i].name;
  }
  return t;
}

namespace {

// A colour is a double holding a 24-bit RGB value. It is cast and printed as six lower-case hex
// digits, so 255 gives "#0000ff".
std::string ColorText(double v) {
  char buf[16];
  snprintf(buf, sizeof buf, "#%06x", (unsigned)v);
  return buf;
}

// Only the quote and the backslash are escaped. Every other character is copied as it is.
std::string JsonString(const std::string& s) {
  std::string t = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') t += '\\';
    t += c;
  }
  return t + "\"";
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kInt: return "int";
    case Kind::kNumber: return "number";
    case Kind::kChoice: return "choice";
    case Kind::kColor: return "color";
    case Kind::kFlag: return "flag";
    case Kind::kText: return "text";
  }
  return "";
}

// The default as --help and docs/cli.md show it; empty when there is none.
std::string DefaultText(const OptionRow& d) {
  switch (d.kind) {
    case Kind::kInt:
    case Kind::kNumber: return NumberText(d.def);
    case Kind::kColor: return ColorText(d.def);
    // An off flag gets an empty default, so HelpRight adds no bracket for it.
    case Kind::kFlag: return d.def != 0 ? "on" : "";
    case Kind::kChoice:
      // The default is found by comparing each choice's value with def cast to int. If none
      // matches, the default shown is empty.
      for (size_t i = 0; i < d.choiceCount; ++i)
        if (d.choices[i].value == (int)d.def) return d.choices[i].name;
      return "";
    case Kind::kText: return "";
  }
  return "";
}

std::string Placeholder(const OptionRow& d) {
  switch (d.kind) {
    case Kind::kInt:
    case Kind::kNumber: return " N";
    case Kind::kColor: return " COLOR";
    // Two rows get their own word, picked by the member they write to: the format choice (FMT) and
    // the --raw text (WxH).
    case Kind::kChoice: return d.intField == &Options::format ? " FMT" : " MODE";
    case Kind::kText: return d.textField == &Options::raw ? " WxH" : " DIR";
    case Kind::kFlag: return "";
  }
  return "";
}

// The right column is the help text, then for a choice its names joined by " | ", then a range
// like "; 3..1000" for numbers, then the default in brackets. The 32-bit seed row says "any 32-bit
// integer" instead of its bounds.
std::string HelpRight(const OptionRow& d) {
  std::string right = d.help;
  if (d.kind == Kind::kChoice) right += ": " + ChoiceList(d, " | ", " | ");
  if (d.kind == Kind::kInt || d.kind == Kind::kNumber)
    right += d.min == kInt32Min ? "; any 32-bit integer"
                                : "; " + NumberText(d.min) + ".." + NumberText(d.max);
  const std::string def = DefaultText(d);
  if (!def.empty()) right += " [" + def + "]";
  return right;
}

}  // namespace

std::string HelpText() {
  // The format names come from ReadFormatsText, OutputNamesText and FormatExtension rather than
  // being written here.
  std::string t =
      "usage: velmora INPUT OUTPUT [options]\n"
      "       velmora INPUT... -o DIR [options]\n"
      "       velmora --raw WIDTHxHEIGHT INPUT OUTPUT [options]\n"
      "\n"
      "Repaints an image as a field of round dots. INPUT is " + ReadFormatsText() + ";\n"
      "OUTPUT's format follows its name (" + OutputNamesText("/", ", ") + "). With\n"
      "-o DIR every INPUT is rendered in order to DIR/NAME." + FormatExtension(kFormatPng) +
      " (or --format). '-' as\n"
      "INPUT reads standard input, as OUTPUT writes standard output (--format).\n"
      "Photos are turned upright by their EXIF orientation; an ICC profile is\n"
      "carried to the output; alpha is kept except in JPEG.\n"
      "\n"
      "options (default in brackets):\n";
  for (const OptionRow& d : OptionTable()) {
    std::string left = d.shortName ? std::string("  -") + d.shortName + ", --" + d.name
                                   : std::string("  --") + d.name;
    if (d.negation) left += ", --" + std::string(d.negation);
    left += Placeholder(d);
    // The left column is padded to 26 characters so the help texts line up. A longer left part
    // gets two spaces instead and pushes its help text out of line.
    if (left.size() < 26) left.resize(26, ' ');
    else left += "  ";
    t += left + HelpRight(d) + "\n";
  }
  t +=
      "  -h, --help              this text\n"
      "  --version               print the version\n"
      "  --options-json          print the options as JSON\n"
      "\n"
      "Values go as --name VALUE or --name=VALUE. No output may be an input or\n"
      "another job's output unless --force; every output is planned before the\n"
      "first render. Errors always go to standard error; status lines (timings,\n"
      "the batch summary, frames per second) only on a terminal or with --verbose.\n"
      "A video: paint its frames as raw BGRA, e.g.\n"
      "  ffmpeg -i clip.mp4 -f rawvideo -pix_fmt bgra - | velmora --raw 1920x1080 - - |\n"
      "    ffmpeg -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i - out.mp4\n"
      "Exit status: 0 done, 1 a render or write failed (out of memory included),\n"
      "2 bad option or input.\n";
  return t;
}

std::string OptionsJson() {
  std::string t = "[\n";
  // first keeps commas between objects only, so the array has no trailing comma.
  bool first = true;
  for (const OptionRow& d : OptionTable()) {
    if (!first) t += ",\n";
    first = false;
    t += "{\"name\":" + JsonString(d.name);
    // A row without a Sketch argument gets a JSON null, not an empty string.
    t += ",\"sketch\":" + (d.sketchName ? JsonString(d.sketchName) : std::string("null"));
    t += ",\"kind\":" + JsonString(KindName(d.kind));
    switch (d.kind) {
      case Kind::kInt:
      case Kind::kNumber:
        t += ",\"min\":" + NumberText(d.min) + ",\"max\":" + NumberText(d.max) +
             ",\"default\":" + NumberText(d.def);
        break;
      case Kind::kColor:
        t += ",\"min\":" + NumberText(d.min) + ",\"max\":" + NumberText(d.max) +
             ",\"default\":" + JsonString(ColorText(d.def));
        break;
      case Kind::kFlag:
        t += std::string(",\"default\":") + (d.def != 0 ? "true" : "false");
        if (d.negation) t += ",\"negation\":" + JsonString(d.negation);
        break;
      case Kind::kChoice:
        // Only the format row also lists, under "reads", every codec that has a decoder.
        if (d.intField == &Options::format) {
          // The formats read as well: the playground names them.
          t += ",\"reads\":[";
          bool any = false;
          for (const Codec* c : Codecs())
            if (c->decode) t += (any ? "," : "") + JsonString(c->name), any = true;
          t += "]";
        }
        // The default is written as the choice's name, not its number; each choice carries both,
        // plus "uses" when it has one.
        t += ",\"default\":" + JsonString(DefaultText(d)) + ",\"choices\":[";
        for (size_t i = 0; i < d.choiceCount; ++i)
          t += (i ? "," : "") + std::string("{\"name\":") + JsonString(d.choices[i].name) +
               ",\"value\":" + NumberText(d.choices[i].value) +
               (d.choices[i].uses ? ",\"uses\":" + JsonString(d.choices[i].uses) : "") + "}";
        t += "]";
        break;
      case Kind::kText:
        // Text rows have no default, so null is written rather than "".
        t += ",\"default\":null";
        break;
    }
    t += ",\"help\":" + JsonString(d.help) + "}";
  }
  return t + "\n]\n";
}

std::string OptionsMarkdown() {
  std::string t =
      "| option | Sketch argument | meaning | range | default |\n| --- | --- | --- | --- | --- |\n";
  for (const OptionRow& d : OptionTable()) {
    std::string name = "`--" + std::string(d.name) + Placeholder(d) + "`";
    if (d.shortName) name = "`-" + std::string(1, d.shortName) + "`, " + name;
    if (d.negation) name += ", `--" + std::string(d.negation) + "`";
    std::string range;
    // Number rows show "lo..hi", or "32-bit" for the seed. Choice rows that feed a Sketch argument
    // show each name with its value, as "name (value)". Other choice rows show bare names joined
    // with ", ", and colours show the full hex range.
    if (d.kind == Kind::kInt || d.kind == Kind::kNumber)
      range = d.min == kInt32Min ? "32-bit" : NumberText(d.min) + ".." + NumberText(d.max);
    else if (d.kind == Kind::kChoice && d.sketchName)
      for (size_t i = 0; i < d.choiceCount; ++i)
        range += (i ? ", " : "") + std::string(d.choices[i].name) + " (" +
                 NumberText(d.choices[i].value) + ")";
    else if (d.kind == Kind::kChoice) range = ChoiceList(d, ", ");
    else if (d.kind == Kind::kColor) range = "#000000..#ffffff";
    // A row without a Sketch argument leaves that cell empty.
    const std::string sketch = d.sketchName ? d.sketchName : "";
    t += "| " + name + " | " + sketch + " | " + d.help + " | " + range + " | " + DefaultText(d) +
         " |\n";
  }
  return t;
}

}  // namespace velmora_tool
