// Pixel conversions between file images and host worlds; see conversions.h for the mapping.
#include "transition/conversions.h"

namespace transition {

refhost::HostImage ToHostImage(const imaging::RgbaImage& image, refhost::Depth depth) {
  refhost::HostImage world = refhost::HostImage::Make(image.width, image.height, depth);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* in = image.At(0, y);
    if (depth == refhost::Depth::k16) {
      PF_Pixel16* out = world.Row16(y);
      for (int32_t x = 0; x < image.width; ++x, in += 4) {
        auto convert = [&](uint16_t v) {
          return FileToWorld16(image.bits == 16 ? v : uint16_t(v * 257u));
        };
        out[x] = PF_Pixel16{convert(in[3]), convert(in[0]), convert(in[1]), convert(in[2])};
      }
    } else {
      PF_Pixel* out = world.Row8(y);
      for (int32_t x = 0; x < image.width; ++x, in += 4) {
        auto convert = [&](uint16_t v) {
          return uint8_t(image.bits == 16 ? (uint32_t(v) * 255u + 32767u) / 65535u : v);
        };
        out[x] = PF_Pixel{convert(in[3]), convert(in[0]), convert(in[1]), convert(in[2])};
      }
    }
  }
  return world;
}

imaging::RgbaImage ToRgbaImage(const refhost::HostImage& world) {
  const bool deep = world.depth == refhost::Depth::k16;
  imaging::RgbaImage image = imaging::RgbaImage::Make(world.width, world.height, deep ? 16 : 8);
  for (int32_t y = 0; y < world.height; ++y) {
    uint16_t* out = image.At(0, y);
    for (int32_t x = 0; x < world.width; ++x, out += 4) {
      if (deep) {
        const PF_Pixel16& p = world.Row16(y)[x];
        out[0] = WorldToFile16(p.red);
        out[1] = WorldToFile16(p.green);
        out[2] = WorldToFile16(p.blue);
        out[3] = WorldToFile16(p.alpha);
      } else {
        const PF_Pixel& p = world.Row8(y)[x];
        out[0] = p.red;
        out[1] = p.green;
        out[2] = p.blue;
        out[3] = p.alpha;
      }
    }
  }
  return image;
}

}  // namespace transition
