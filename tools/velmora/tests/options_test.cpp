// The renderer's option parser and pixel conversion, in process. Error
// messages and exit status are checked on the real binary (cli_test.sh).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_io.h"
#include "options.h"

namespace velmora_tool {
namespace {

ParseResult Parse(std::vector<const char*> args, Options* o, std::string* error = nullptr) {
  args.insert(args.begin(), "velmora");
  std::string ignored;
  return ParseOptions((int)args.size(), args.data(), o, error ? error : &ignored);
}

TEST(Options, DefaultsReachSketchAsDocumented) {
  Options o;
  ASSERT_EQ(Parse({"in.png", "out.png"}, &o), kParseOk);
  uint32_t px = 0;
  const velmora::SketchArgs a = MakeSketchArgs(o, &px, 451, 300);
  const double got[] = {a.width,     a.height,  a.dotSize, a.jitter,  a.spacing,
                        a.colorJitter, a.blendMode, a.backColor, a.shading, a.ambient,
                        a.diffuse,   a.specular, a.shininess, a.seed};
  const double want[] = {451, 300, 8, 30, 70, 10, 1, 0xFFFFFF, 1, 50, 50, 20, 10, 1};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(a.centerSampling, 1);
  EXPECT_EQ(a.pixels, &px);
  EXPECT_EQ(o.inputs, std::vector<std::string>{"in.png"});
  EXPECT_EQ(o.output, "out.png");
  EXPECT_TRUE(o.outDir.empty());
}

// Every option, written as "--name value" and as "--name=value".
TEST(Options, EachOptionSetsItsField) {
  struct Case {
    std::vector<const char*> args;
    std::function<bool(const Options&)> holds;
  };
  const Case cases[] = {
      {{"--dot-size", "1000"}, [](const Options& o) { return o.dotSize == 1000; }},
      {{"--jitter", "0.5"}, [](const Options& o) { return o.jitter == 0.5; }},
      {{"--spacing", "50"}, [](const Options& o) { return o.spacing == 50; }},
      {{"--color-jitter", "255"}, [](const Options& o) { return o.colorJitter == 255; }},
      {{"--blend", "over-source"}, [](const Options& o) { return o.blendMode == 3; }},
      {{"--blend", "transparent"}, [](const Options& o) { return o.blendMode == 0; }},
      {{"--background", "#A0b1C2"}, [](const Options& o) { return o.backColor == 0xA0B1C2; }},
      {{"--background", "0x10"}, [](const Options& o) { return o.backColor == 0x10; }},
      {{"--background", "16777215"}, [](const Options& o) { return o.backColor == 0xFFFFFF; }},
      {{"--ambient", "1e2"}, [](const Options& o) { return o.ambient == 100; }},
      {{"--diffuse", "0"}, [](const Options& o) { return o.diffuse == 0; }},
      {{"--specular", "99.5"}, [](const Options& o) { return o.specular == 99.5; }},
      {{"--shininess", "1000"}, [](const Options& o) { return o.shininess == 1000; }},
      {{"--seed", "-2147483648"}, [](const Options& o) { return o.seed == INT32_MIN; }},
      {{"--threads", "1024"}, [](const Options& o) { return o.threads == 1024; }},
      {{"--quality", "1"}, [](const Options& o) { return o.quality == 1; }},
      {{"--format", "jpeg"}, [](const Options& o) { return o.format == "jpg"; }},
  };
  for (const Case& c : cases) {
    const std::string joined = std::string(c.args[0]) + "=" + c.args[1];
    for (int form = 0; form < 2; ++form) {
      std::vector<const char*> args = {"in.png", "out.png"};
      if (form == 0) args.insert(args.end(), c.args.begin(), c.args.end());
      else args.push_back(joined.c_str());
      Options o;
      std::string error;
      ASSERT_EQ(Parse(args, &o, &error), kParseOk) << joined << ": " << error;
      EXPECT_TRUE(c.holds(o)) << joined;
    }
  }
}

TEST(Options, FlagsLastOneWins) {
  Options o;
  ASSERT_EQ(Parse({"a.png", "--no-shading", "b.png", "--point-sampling", "--force"}, &o), kParseOk);
  EXPECT_FALSE(o.shading);
  EXPECT_FALSE(o.centerSampling);
  EXPECT_TRUE(o.force);
  ASSERT_EQ(Parse({"a.png", "b.png", "--no-shading", "--shading", "--point-sampling",
                   "--center-sampling", "--seed", "4", "--seed", "5"}, &o), kParseOk);
  EXPECT_TRUE(o.shading);
  EXPECT_TRUE(o.centerSampling);
  EXPECT_EQ(o.seed, 5);
}

TEST(Options, BatchAndFileNamesAfterDoubleDash) {
  Options o;
  ASSERT_EQ(Parse({"f1.png", "f2.png", "-o", "out", "f3.png"}, &o), kParseOk);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"f1.png", "f2.png", "f3.png"}));
  EXPECT_EQ(o.outDir, "out");
  ASSERT_EQ(Parse({"--output-dir=out", "--", "-odd.png", "--help"}, &o), kParseOk);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"-odd.png", "--help"}));
  ASSERT_EQ(Parse({"--", "-in.png", "OUT.JPEG"}, &o), kParseOk);
  EXPECT_EQ(o.output, "OUT.JPEG");
  EXPECT_EQ(Parse({"in.png", "--help", "--bogus"}, &o), kParseHelp);
  EXPECT_EQ(Parse({"--version"}, &o), kParseVersion);
}

TEST(Options, HelpListsEveryOptionWithItsDefault) {
  const std::string help = HelpText();
  for (const char* line :
       {"--dot-size N", "[8]", "--jitter N", "0..400 [30]", "--spacing N", "50..100 [70]",
        "--color-jitter N", "--blend MODE", "[over-color]", "--background COLOR", "[#ffffff]",
        "--shading", "--no-shading", "--ambient N", "--diffuse N", "--specular N",
        "--shininess N", "--seed N", "--center-sampling", "--point-sampling", "--threads N",
        "1..1024", "--quality N", "--format FMT", "--force", "-o, --output-dir DIR", "--version"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
}

// RGBA bytes as decoders hand them over become the host's 0xAARRGGBB words.
TEST(ImageIo, RgbaAndWordsConvertExactly) {
  const uint8_t rgba[8] = {0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x80, 0x01};
  uint32_t words[2];
  RgbaToWords(rgba, 2, words);
  EXPECT_EQ(words[0], 0x44112233u);
  EXPECT_EQ(words[1], 0x01FF0080u);
  std::vector<uint8_t> bytes(256 * 4), back(256 * 4);
  for (int i = 0; i < 256 * 4; ++i) bytes[i] = (uint8_t)(i * 7 + i / 4);
  std::vector<uint32_t> w(256);
  RgbaToWords(bytes.data(), 256, w.data());
  WordsToRgba(w.data(), 256, back.data());
  EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace velmora_tool
