// EXIF orientation: read from an EXIF block (libexif) and applied to a
// decoded picture so that it comes out upright.
#include <libexif/exif-data.h>

#include "codecs/codec.h"

namespace velmora_tool {

// A block without the "Exif\0\0" head gets one prepended, so both forms reach libexif in the same
// shape.
int ExifOrientation(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  if (!HasPrefix(data, size, "Exif\0\0", 6)) {
    block.assign((const uint8_t*)"Exif\0\0", (const uint8_t*)"Exif\0\0" + 6);
  }
  block.insert(block.end(), data, data + size);
  // A block longer than 0xFFFFFF bytes is not parsed and counts as having no orientation.
  if (block.size() > 0xFFFFFFu) return 1;
  ExifData* ed = exif_data_new_from_data(block.data(), (unsigned)block.size());
  if (!ed) return 1;
  int orientation = 1;
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Only a SHORT entry holding at least two bytes is read, in the block's own byte order; any
  // other entry leaves 1.
  if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    orientation = exif_get_short(e->data, exif_data_get_byte_order(ed));
  exif_data_unref(ed);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Orientations 5 to 8 swap the sides: a 4x3 picture with orientation 6 comes out 3x4.
void ApplyOrientation(int orientation, Image* image) {
  if (orientation <= 1 || orientation > 8) return;
  const int w = image->width, h = image->height;
  const bool swap = orientation >= 5;
  const int ow = swap ? h : w, oh = swap ? w : h;
  Pixels out((size_t)ow * oh);
  const uint32_t* in = image->words.data();
  for (int y = 0; y < oh; ++y) {
    uint32_t* row = out.data() + (size_t)y * ow;
    for (int x = 0; x < ow; ++x) {
      int sx, sy;  // the stored pixel shown at (x, y)
      switch (orientation) {
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // For orientation 6 with w=4, h=3, output row 0 reads stored (0,2), (0,1), (0,0): the left
        // column bottom-up, a clockwise quarter turn.
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        default: sx = w - 1 - y, sy = x; break;  // 8
      }
      row[x] = in[(size_t)sy * w + sx];
    }
  }
  image->words.swap(out);
  image->width = ow;
  image->height = oh;
}

}  // namespace velmora_tool
