// The renderer's option parser and pixel conversion, in process. Error
// messages and exit status are checked on the real binary (cli_test.sh).
#include <gtest/gtest.h>

#include <string.h>
#include <turbojpeg.h>

#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "image_io.h"
#include "options.h"
#include "velmora.h"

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

// Every declared option, set through the parser to a value other than its
// default, reaches its own field and nothing else; an effect option also
// reaches its Sketch argument.
TEST(Options, EveryDeclaredOptionReachesItsField) {
  const Options defaults;
  for (const OptionRow& d : OptionTable()) {
    std::vector<std::string> args = {"in.png", "out.png"};
    double want = 0;  // the value the field must hold afterwards
    switch (d.kind) {
      case Kind::kInt:
      case Kind::kNumber:
        want = d.def != d.max ? d.max : d.min;
        args.push_back("--" + std::string(d.name) + "=" + std::to_string(want));
        break;
      case Kind::kColor:
        want = 0x123456;
        args.insert(args.end(), {"--" + std::string(d.name), "#123456"});
        break;
      case Kind::kChoice:
        for (size_t i = 0; i < d.choiceCount; ++i)
          if (d.choices[i].value != (int)d.def) want = d.choices[i].value;
        for (size_t i = 0; i < d.choiceCount; ++i)
          if (d.choices[i].value == (int)want)
            args.insert(args.end(), {"--" + std::string(d.name), d.choices[i].name});
        break;
      case Kind::kFlag:
        want = d.def != 0 ? 0 : 1;
        args.push_back("--" + std::string(want != 0 ? d.name : d.negation));
        break;
      case Kind::kText:
        args = d.textField == &Options::raw ? std::vector<std::string>{"--raw", "3x2", "-", "-"}
                                            : std::vector<std::string>{"in.png", "--" + std::string(d.name), "dir"};
        break;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    Options o;
    std::string error;
    ASSERT_EQ(Parse(argv, &o, &error), kParseOk) << d.name << ": " << error;
    // Each field read through every row: only this row's field moved.
    for (const OptionRow& e : OptionTable()) {
      const bool self = &e == &d;
      if (e.kind == Kind::kText)
        EXPECT_EQ((o.*e.textField).empty(), !self) << d.name << " " << e.name;
      else
        EXPECT_EQ(OptionValue(o, e), self ? want : OptionValue(defaults, e)) << d.name << " " << e.name;
    }
    if (d.sketchName) {
      uint32_t px = 0;
      const velmora::SketchArgs a = MakeSketchArgs(o, &px, 1, 1);
      const double got = d.sketchNumber ? a.*d.sketchNumber : a.*d.sketchInt;
      EXPECT_EQ(got, want) << d.name;
      EXPECT_NE(std::string(OptionsJson()).find("\"sketch\":\"" + std::string(d.sketchName) + "\""),
                std::string::npos) << d.name;
    }
    EXPECT_NE(HelpText().find("--" + std::string(d.name)), std::string::npos) << d.name;
  }
  Options o;
  std::string error;
  EXPECT_EQ(Parse({"in.png", "out.png", "--dot-sizes", "9"}, &o, &error), kParseError);
  EXPECT_EQ(error, "unknown option '--dot-sizes' (see velmora --help)");
}

TEST(Options, FlagsLastOneWins) {
  Options o;
  ASSERT_EQ(Parse({"a.png", "--no-shading", "b.png", "--point-sampling", "--force"}, &o), kParseOk);
  EXPECT_FALSE(o.sketch.shading);
  EXPECT_FALSE(o.sketch.centerSampling);
  EXPECT_TRUE(o.force);
  ASSERT_EQ(Parse({"a.png", "b.png", "--no-shading", "--shading", "--point-sampling",
                   "--center-sampling", "--seed", "4", "--seed", "5"}, &o), kParseOk);
  EXPECT_TRUE(o.sketch.shading);
  EXPECT_TRUE(o.sketch.centerSampling);
  EXPECT_EQ(o.sketch.seed, 5);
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

// A refused choice's message names every choice of the table (cli_test.sh
// matches only its stable part, so a new mode or format edits no test).
TEST(Options, RefusedChoiceNamesEveryChoice) {
  for (const OptionRow& d : OptionTable()) {
    if (d.kind != Kind::kChoice) continue;
    Options o;
    std::string error;
    const std::string arg = "--" + std::string(d.name) + "=-1";
    ASSERT_EQ(Parse({"in.png", "out.png", arg.c_str()}, &o, &error), kParseError) << arg;
    EXPECT_EQ(error.rfind(arg.substr(0, arg.size() - 3) + ": expected ", 0), 0u) << error;
    for (size_t i = 0; i < d.choiceCount; ++i)
      EXPECT_NE(error.find(d.choices[i].name), std::string::npos) << error;
    EXPECT_NE(error.find(" or " + std::string(d.choices[d.choiceCount - 1].name) + " (got '-1')"),
              std::string::npos) << error;
  }
}

// The renderer's manual holds the option table as this table renders it.
TEST(Options, ManualTableIsTheOptionTable) {
  std::ifstream readme(VELMORA_CLI_MANUAL);
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(OptionsMarkdown()), std::string::npos)
      << "docs/cli.md must hold this table:\n" << OptionsMarkdown();
}

// The manual's format table is the codec records' own rendering, and each
// record's names reach --format and the output name's format.
TEST(Options, ManualFormatTableIsTheCodecTable) {
  std::ifstream readme(VELMORA_CLI_MANUAL);
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(FormatsMarkdown()), std::string::npos)
      << "docs/cli.md must hold this table:\n" << FormatsMarkdown();
  for (const Codec* c : Codecs()) {
    for (const char* ext : c->extensions) {
      if (!ext) continue;
      EXPECT_EQ(FormatFromName(std::string("a.") + ext), c->encode ? c->format : -1) << ext;
      if (!c->encode) continue;
      Options o;
      std::string error;
      const char* argv[] = {"velmora", "in.png", "-", "--format", ext};
      ASSERT_EQ(ParseOptions(5, argv, &o, &error), kParseOk) << ext << ": " << error;
      EXPECT_EQ(o.format, c->format) << ext;
    }
    if (c->encode) {
      EXPECT_STREQ(FormatExtension(c->format), c->extensions[0]);
    }
    if (c->decode) {
      EXPECT_NE(HelpText().find(c->name), std::string::npos) << c->name;
    }
  }
}

TEST(Options, HelpListsEveryOptionWithItsDefault) {
  const std::string help = HelpText();
  for (const char* line :
       {"--dot-size N", "[8]", "--jitter N", "0..400 [30]", "--spacing N", "50..100 [70]",
        "--color-jitter N", "--blend MODE", "[over-color]", "--background COLOR", "[#ffffff]",
        "--shading", "--no-shading", "--ambient N", "--diffuse N", "--specular N",
        "--shininess N", "--seed N", "--center-sampling", "--point-sampling", "--threads N",
        "0..1024 [0]", "--quality N", "--format FMT", "--force", "-o, --output-dir DIR", "--version"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
}

// A minimal RGB display profile that libpng's checks accept: a header and
// an empty tag table, padded to 300 bytes with noise (libpng skips an iCCP
// chunk that deflate squeezes below 92 bytes).
std::vector<uint8_t> TestProfile() {
  std::vector<uint8_t> p(300, 0);
  for (size_t i = 132; i < p.size(); ++i) p[i] = (uint8_t)((i * 2654435761u) >> 13);
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = (uint8_t)(v >> (24 - 8 * i));
  };
  be32(0, 300);
  be32(8, 0x02100000);
  memcpy(&p[12], "mntrRGB XYZ ", 12);
  memcpy(&p[36], "acsp", 4);
  be32(68, 0x0000F6D6);
  be32(72, 0x00010000);
  be32(76, 0x0000D32D);
  return p;
}

// Orientation 1..8 on a 3x2 picture numbered 0..5 row by row: how it
// shows upright.
TEST(ImageIo, OrientationsTurnUpright) {
  const char* want[9] = {"", "012345", "210543", "543210", "345012",
                         "031425", "304152", "524130", "251403"};
  for (int n = 1; n <= 8; ++n) {
    Image image;
    image.width = 3;
    image.height = 2;
    image.words = {0, 1, 2, 3, 4, 5};
    ApplyOrientation(n, &image);
    std::string got;
    for (uint32_t w : image.words) got += (char)('0' + w);
    EXPECT_EQ(got, want[n]) << n;
    EXPECT_EQ(image.width, n >= 5 ? 2 : 3) << n;
  }
}

// Each format through its encoder and back: lossless ones give the same
// words, alpha where it was, and every one carries the ICC profile.
TEST(ImageIo, EveryFormatRoundTripsWithItsProfile) {
  Image in;
  in.width = 37;
  in.height = 23;
  for (int i = 0; i < in.width * in.height; ++i)
    in.words.push_back((uint32_t)(i * 2654435761u) | (i % 3 ? 0xFF000000u : 0));
  in.icc = TestProfile();
  for (int format : {kFormatPng, kFormatTiff, kFormatJpeg, kFormatWebp}) {
    const EncodeSettings s = {format, 90, 2, 0x102030, 1};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeImage(in, s, &bytes, &error)) << format << ": " << error;
    Image out;
    ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), 250, &out, &error), DecodeResult::kOk)
        << format << ": " << error;
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(out.height, in.height);
    EXPECT_EQ(out.icc, in.icc) << format;
    if (format == kFormatPng || format == kFormatTiff) {
      EXPECT_EQ(out.words, in.words) << format;
    } else {
      EXPECT_EQ(out.words[0] >> 24, format == kFormatJpeg ? 0xFFu : 0u) << format;
    }
  }
}

// JPEG is encoded in strips on threads, each strip flattening its own
// alpha: the bytes do not depend on the thread count, and the joined stream
// (ten strips here, two with some alpha) decodes to the same pixels as one
// TurboJPEG encoding of the whole picture flattened onto the background.
TEST(ImageIo, JpegStripsDecodeLikeOneEncoding) {
  Image in;
  in.width = 200;  // 13 MCUs a row, 4 MCU rows (64 pixel rows) a strip
  in.height = 600;
  for (int i = 0; i < in.width * in.height; ++i)
    in.words.push_back(0xFF000000u | (uint32_t)(((i % 200) * 3 + (i / 200)) * 0x010203u));
  for (int y = 100; y < 140; ++y) in.words[(size_t)y * in.width + 7] &= 0x80FFFFFFu;
  const uint32_t back = 0x336699;
  std::vector<uint8_t> one, many;
  std::string error;
  ASSERT_TRUE(EncodeImage(in, {kFormatJpeg, 90, 2, back, 1}, &one, &error)) << error;
  ASSERT_TRUE(EncodeImage(in, {kFormatJpeg, 90, 2, back, 5}, &many, &error)) << error;
  EXPECT_EQ(one, many);
  Image joined;
  ASSERT_EQ(DecodeImage(many.data(), many.size(), 250, &joined, &error), DecodeResult::kOk)
      << error;

  // The same picture flattened and encoded in one piece.
  std::vector<uint32_t> flat(in.words.begin(), in.words.end());
  for (uint32_t& p : flat) {
    const uint32_t a = p >> 24;
    uint32_t q = 0xFF000000u;
    for (int c = 0; c < 24; c += 8)
      q |= ((((p >> c) & 0xFF) * a + ((back >> c) & 0xFF) * (255 - a) + 127) / 255) << c;
    p = q;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, reinterpret_cast<const unsigned char*>(flat.data()), in.width, 0,
                        in.height, TJPF_BGRX, &buf, &size, TJSAMP_420, 90, 0), 0);
  Image whole;
  ASSERT_EQ(DecodeImage(buf, size, 250, &whole, &error), DecodeResult::kOk) << error;
  tjFree(buf);
  tjDestroy(tj);
  EXPECT_EQ(joined.words, whole.words);
}

// JPEG is decoded in strips on threads, each strip's decoder skipping the
// rows above it: the pixels are those of one TurboJPEG decode of the whole
// picture, for every subsampling (4:2:0 and 4:2:2 upsample smoothly across
// strip edges), odd sizes, more threads than strips, and a stream with
// restart markers (the renderer's own output).
TEST(ImageIo, JpegStripsDecodeLikeOneDecoder) {
  struct Case {
    int width, height, subsampling;
  };
  const Case cases[] = {{37, 123, TJSAMP_420}, {101, 67, TJSAMP_422}, {64, 81, TJSAMP_440},
                        {45, 77, TJSAMP_444}, {90, 50, TJSAMP_411}, {33, 41, TJSAMP_GRAY},
                        {5, 3, TJSAMP_420}};
  tjhandle tj = tjInitCompress();
  tjhandle tjd = tjInitDecompress();
  for (const Case& c : cases) {
    std::vector<uint32_t> pixels;
    for (int i = 0; i < c.width * c.height; ++i)
      pixels.push_back(0xFF000000u | (uint32_t)i * 2654435761u >> 8);  // noise: no smooth rows
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, reinterpret_cast<const unsigned char*>(pixels.data()), c.width, 0,
                          c.height, TJPF_BGRX, &buf, &size, c.subsampling, 90, 0), 0);
    std::vector<uint8_t> jpeg(buf, buf + size);
    tjFree(buf);
    std::vector<uint32_t> want((size_t)c.width * c.height);
    ASSERT_EQ(tjDecompress2(tjd, jpeg.data(), size, reinterpret_cast<unsigned char*>(want.data()),
                            c.width, 0, c.height, TJPF_BGRA, 0), 0);
    for (int threads : {1, 2, 3, 7, 40}) {
      Image got;
      std::string error;
      ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), 250, &got, &error, threads),
                DecodeResult::kOk)
          << error;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got.words.begin(), got.words.end()))
          << c.width << "x" << c.height << " subsampling " << c.subsampling << ", " << threads
          << " threads";
    }
  }
  tjDestroy(tj);
  tjDestroy(tjd);

  // The renderer's JPEG: strips joined by restart markers.
  Image in;
  in.width = 301;
  in.height = 555;
  for (int i = 0; i < in.width * in.height; ++i)
    in.words.push_back(0xFF000000u | (uint32_t)i * 2246822519u >> 8);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(EncodeImage(in, {kFormatJpeg, 90, 2, 0, 4}, &bytes, &error)) << error;
  Image one, many;
  ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), 250, &one, &error, 1), DecodeResult::kOk)
      << error;
  ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), 250, &many, &error, 6), DecodeResult::kOk)
      << error;
  EXPECT_EQ(one.words, many.words);
}

// A fault in the stream is refused whatever the strip count, with the same
// message: each strip's decoder meets the first fault on its way down.
TEST(ImageIo, JpegFaultsRefusedAlikeOnAnyThreads) {
  Image in;
  in.width = 160;
  in.height = 480;
  for (int i = 0; i < in.width * in.height; ++i)
    in.words.push_back(0xFF000000u | (uint32_t)i * 2654435761u >> 8);
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(EncodeImage(in, {kFormatJpeg, 90, 2, 0, 1}, &good, &error)) << error;
  std::vector<uint8_t> cut(good.begin(), good.begin() + (long)good.size() * 2 / 3);
  std::vector<uint8_t> bad = good;
  for (size_t i = bad.size() / 3; i < bad.size() / 3 + 64; ++i) bad[i] = 0x55;
  for (const auto& file : {cut, bad}) {
    std::string first;
    for (int threads : {1, 2, 5, 8}) {
      Image out;
      EXPECT_EQ(DecodeImage(file.data(), file.size(), 250, &out, &error, threads),
                DecodeResult::kRefused)
          << threads;
      EXPECT_EQ(error.rfind("corrupt JPEG: ", 0), 0u) << error;
      if (threads == 1) first = error;
      EXPECT_EQ(error, first) << threads;
    }
  }
}

// PNG data is deflated in bands on threads: the bytes do not depend on the
// thread count, and a picture of several bands decodes back exactly.
TEST(ImageIo, PngBytesDoNotDependOnThreads) {
  Image in;
  in.width = 700;
  in.height = 800;
  for (int i = 0; i < in.width * in.height; ++i)
    in.words.push_back(0xFF000000u | (uint32_t)((i / 7) * 40503u));
  for (int level : {0, 2, 5, 9}) {
    std::vector<uint8_t> one, many;
    std::string error;
    ASSERT_TRUE(EncodeImage(in, {kFormatPng, 90, level, 0, 1}, &one, &error)) << error;
    ASSERT_TRUE(EncodeImage(in, {kFormatPng, 90, level, 0, 7}, &many, &error)) << error;
    EXPECT_EQ(one, many) << level;
    Image out;
    ASSERT_EQ(DecodeImage(many.data(), many.size(), 250, &out, &error), DecodeResult::kOk) << error;
    EXPECT_EQ(out.words, in.words) << level;
  }
}

// --png-compression buys a smaller file at every step on a rendered photo.
TEST(ImageIo, PngLevelsNeverGrowOnAPhoto) {
  std::ifstream file(VELMORA_SAMPLE, std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Image photo;
  std::string error;
  ASSERT_EQ(DecodeImage(png.data(), png.size(), 250, &photo, &error), DecodeResult::kOk) << error;
  Options options;
  velmora::SketchArgs args = MakeSketchArgs(options, photo.words.data(), photo.width, photo.height);
  ASSERT_EQ(velmora::SketchImage(&args, nullptr), velmora::kSketchDone);
  size_t last = SIZE_MAX;
  for (int level = 0; level <= 9; ++level) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeImage(photo, {kFormatPng, 90, level, 0, 2}, &bytes, &error)) << error;
    EXPECT_LT(bytes.size(), last) << "level " << level;
    last = bytes.size();
  }
}

// An Adobe CMYK JPEG stores its inks inverted (255 = no ink): a flat colour
// comes out as the light its inks leave, not as their complement.
TEST(ImageIo, AdobeCmykInksReadAsLight) {
  const int side = 16;
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < side * side; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 180});
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, cmyk.data(), side, 0, side, TJPF_CMYK, &buf, &size, TJSAMP_444, 95, 0), 0);
  const std::vector<uint8_t> jpeg(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  Image out;
  std::string error;
  ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), 250, &out, &error), DecodeResult::kOk) << error;
  const int want[3] = {200 * 180 / 255, 100 * 180 / 255, 50 * 180 / 255};  // 141, 70, 35
  for (uint32_t px : {out.words.front(), out.words[side * side / 2 + 3], out.words.back()}) {
    EXPECT_EQ(px >> 24, 0xFFu);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR((int)((px >> (16 - 8 * c)) & 0xFF), want[c], 3) << std::hex << px;
  }
}

}  // namespace
}  // namespace velmora_tool
