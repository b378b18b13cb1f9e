// The input's ICC profile on its way to the output. The effect works on the
// stored RGB values, so an RGB profile still describes the output exactly
// and is carried unchanged. A grey or CMYK profile cannot describe RGB
// pixels (and CMYK is turned to RGB by its inks alone, in no profile's
// space), so it is left out with a note rather than written where every
// reader would apply it wrongly. A profile whose header is broken is
// refused: it would otherwise be copied into the output as it is.
#include "codecs/codec.h"

namespace velmora_tool {

bool CheckProfile(Image* image, std::string* error) {
  std::vector<uint8_t>& p = image->icc;
  if (p.empty()) return true;
  const size_t declared = p.size() >= 4 ? (size_t)p[0] << 24 | (size_t)p[1] << 16 |
                                              (size_t)p[2] << 8 | p[3]
                                        : 0;
  if (p.size() < 132 || declared != p.size() || !HasPrefix(p.data(), p.size(), "acsp", 4, 36)) {
    *error = "damaged ICC profile (its header does not match its size)";
    return false;
  }
  const bool rgb = HasPrefix(p.data(), p.size(), "RGB ", 4, 16);
  const bool describesPixels = !HasPrefix(p.data(), p.size(), "link", 4, 12) &&
                               !HasPrefix(p.data(), p.size(), "abst", 4, 12) &&
                               !HasPrefix(p.data(), p.size(), "nmcl", 4, 12);
  if (rgb && describesPixels) return true;
  std::string space(p.begin() + 16, p.begin() + 20);
  for (char& c : space)
    if (c < 0x21 || c > 0x7E) c = ' ';
  while (!space.empty() && space.back() == ' ') space.pop_back();
  image->note = "left out its " + (rgb ? std::string("device link") : space) +
                " colour profile, which does not describe the RGB output";
  p.clear();
  return true;
}

}  // namespace velmora_tool
