// Pixel conversions between file images and host worlds; see conversions.h for the mapping.
#include "transition/conversions.h"

#include <cstddef>
#include <functional>

namespace transition {
namespace {

// A file sample of the world's depth from a world sample.
uint16_t FileSample(uint8_t world_sample) {
  // Only the type widens here: 200 stays 200, so the low byte that PackWorldRow writes holds the
  // whole 8-bit sample.
  return world_sample;
}
uint16_t FileSample(uint16_t world_sample) {
  return WorldToFile16(world_sample);
}

// The unnamed pointer only selects the overload by pixel type, so templates can ask for a row of
// Pixel. Callers pass a typed null, which is never read. The type must match the world's depth.
const PF_Pixel* WorldRow(const refhost::HostImage& world, int32_t y, const PF_Pixel*) {
  return world.Row8(y);
}
const PF_Pixel16* WorldRow(const refhost::HostImage& world, int32_t y, const PF_Pixel16*) {
  return world.Row16(y);
}

bool FullAlpha(const PF_Pixel& p) {
  return p.alpha == 255;
}
bool FullAlpha(const PF_Pixel16& p) {
  return p.alpha >= kWorld16Max;  // written as 65535
}

// Writes world row y as file samples from out on, and returns the end: red, green, blue and,
// for kChannels 4, alpha; 16-bit samples big-endian (a PNG file) or little-endian (the video
// encoder's pipe).
template <typename Pixel, size_t kChannels, bool kBigEndian>
uint8_t* PackWorldRow(const refhost::HostImage& world, int32_t y, uint8_t* out) {
  const Pixel* in = WorldRow(world, y, static_cast<const Pixel*>(nullptr));
  for (int32_t x = 0; x < world.width; ++x) {
    const Pixel& p = in[x];
    // Samples are put in file order with alpha last, so a three-channel row drops alpha simply by
    // stopping the loop early.
    const uint16_t samples[4] = {FileSample(p.red), FileSample(p.green), FileSample(p.blue),
                                 FileSample(p.alpha)};
    for (size_t c = 0; c < kChannels; ++c) {
      // For a 16-bit pixel exactly one of the two high-byte writes is compiled in, before or after
      // the low byte: 0x1234 goes out as 12 34 big-endian or 34 12 little-endian. For an 8-bit
      // pixel neither is, and each sample takes one byte.
      if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16) && kBigEndian) {
        *out++ = uint8_t(samples[c] >> 8);
      }
      *out++ = uint8_t(samples[c] & 0xFF);
      if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16) && !kBigEndian) {
        *out++ = uint8_t(samples[c] >> 8);
      }
    }
  }
  return out;
}

// Fills a PNG row from world row y.
template <typename Pixel, size_t kChannels>
std::function<void(int32_t, uint8_t*)> WorldRowPacker(const refhost::HostImage& world) {
  // The world is captured by reference, so it must outlive the returned function. EncodeWorldPng
  // meets this by encoding before it returns.
  return [&world](int32_t y, uint8_t* out) {
    PackWorldRow<Pixel, kChannels, /*kBigEndian=*/true>(world, y, out);
  };
}

template <typename Pixel>
std::vector<uint8_t> EncodeWorldPng(const refhost::HostImage& world,
                                    imaging::PngCompression compression) {
  bool opaque = true;
  // The scan ends after the first row that holds a pixel without full alpha; a world with no
  // pixels counts as opaque.
  for (int32_t y = 0; y < world.height && opaque; ++y) {
    const Pixel* row = WorldRow(world, y, static_cast<const Pixel*>(nullptr));
    for (int32_t x = 0; x < world.width; ++x) opaque &= FullAlpha(row[x]);
  }
  imaging::PngRows rows{
      world.width, world.height, sizeof(Pixel) == sizeof(PF_Pixel) ? 8 : 16, opaque, {}};
  // The packer must agree with the opaque flag given to rows: three samples a pixel when opaque,
  // four otherwise.
  rows.fill = opaque ? WorldRowPacker<Pixel, 3>(world) : WorldRowPacker<Pixel, 4>(world);
  return imaging::EncodePng(rows, compression);
}

template <typename Pixel>
std::vector<uint8_t> PackWorldForVideo(const refhost::HostImage& world) {
  constexpr size_t kSampleBytes = sizeof(Pixel) == sizeof(PF_Pixel16) ? 2 : 1;
  // Widening to size_t before multiplying keeps large frames from overflowing int32_t. The size is
  // exactly what the loop below writes, with no row padding: 1920x1080 at 16 bits takes 1920 *
  // 1080 * 4 * 2 = 16588800 bytes.
  std::vector<uint8_t> bytes(size_t(world.width) * size_t(world.height) * 4 * kSampleBytes);
  uint8_t* out = bytes.data();
  for (int32_t y = 0; y < world.height; ++y) {
    out = PackWorldRow<Pixel, 4, /*kBigEndian=*/false>(world, y, out);
  }
  return bytes;
}

// A world from file samples (RGBA, `bits` bits) that row(y) gives, indexed from the row's first
// sample: a 16-bit file sample v becomes FileToWorld16(v), or is narrowed to the nearest 8-bit
// value; 8-bit samples widen by 257 for a 16-bit world.
template <typename RowOf>
refhost::HostImage WorldFromSamples(int32_t width, int32_t height, int bits, refhost::Depth depth,
                                    RowOf row_of) {
  refhost::HostImage world = refhost::HostImage::Make(width, height, depth);
  for (int32_t y = 0; y < height; ++y) {
    const auto in = row_of(y);
    if (depth == refhost::Depth::k16) {
      PF_Pixel16* out = world.Row16(y);
      const auto convert = [bits](uint16_t v) {
        // Since 255 * 257 = 65535, widening maps the full 8-bit range onto the full 16-bit one,
        // and 128 becomes 32896. Any bits value other than 16 is treated as 8-bit.
        return FileToWorld16(bits == 16 ? v : uint16_t(v * 257u));
      };
      for (int32_t x = 0; x < width; ++x) {
        const std::ptrdiff_t i = std::ptrdiff_t(x) * 4;
        // PF_Pixel16 starts with alpha while file samples end with it, hence i + 3 first.
        out[x] =
            PF_Pixel16{convert(in[i + 3]), convert(in[i]), convert(in[i + 1]), convert(in[i + 2])};
      }
    } else {
      PF_Pixel* out = world.Row8(y);
      const auto convert = [bits](uint16_t v) {
        // Adding 32767, half the divisor, rounds to nearest: 128 gives 0, 129 gives 1 and 65535
        // gives 255. The largest sum, 16744192, fits in 32 bits.
        return uint8_t(bits == 16 ? (uint32_t(v) * 255u + 32767u) / 65535u : v);
      };
      for (int32_t x = 0; x < width; ++x) {
        const std::ptrdiff_t i = std::ptrdiff_t(x) * 4;
        out[x] =
            PF_Pixel{convert(in[i + 3]), convert(in[i]), convert(in[i + 1]), convert(in[i + 2])};
      }
    }
  }
  return world;
}

// Packed samples read as 16-bit file samples: two bytes, the low one first; or one byte of an
// 8-bit source, widened.
struct LittleEndianSamples {
  const uint8_t* bytes;
  uint16_t operator[](std::ptrdiff_t i) const {
    return uint16_t(bytes[2 * i] | (unsigned(bytes[2 * i + 1]) << 8));
  }
};
struct WidenedSamples {
  const uint8_t* bytes;
  uint16_t operator[](std::ptrdiff_t i) const { return uint16_t(bytes[i] * 257u); }
};

}  // namespace

refhost::HostImage ToHostImage(const imaging::RgbaImage& image, refhost::Depth depth) {
  return WorldFromSamples(image.width, image.height, image.bits, depth,
                          [&image](int32_t y) { return image.At(0, y); });
}

refhost::HostImage ToHostImage(const PackedSamples& samples, refhost::Depth depth) {
  const std::ptrdiff_t row_samples = std::ptrdiff_t(samples.width) * 4;
  const auto row = [&samples, row_samples](int32_t y, std::ptrdiff_t sample_bytes) {
    // Rows are taken as tightly packed, so row y starts y * width * 4 samples in, scaled by the
    // bytes each sample takes.
    return samples.bytes + std::ptrdiff_t(y) * row_samples * sample_bytes;
  };
  if (samples.two_bytes) {
    return WorldFromSamples(samples.width, samples.height, samples.bits, depth,
                            [&](int32_t y) { return LittleEndianSamples{row(y, 2)}; });
  }
  // One-byte samples declared as 16-bit are widened on reading, so 200 is seen as 51400; an 8-bit
  // world narrows that back to 200.
  if (samples.bits == 16) {
    return WorldFromSamples(samples.width, samples.height, 16, depth,
                            [&](int32_t y) { return WidenedSamples{row(y, 1)}; });
  }
  return WorldFromSamples(samples.width, samples.height, 8, depth,
                          [&](int32_t y) { return row(y, 1); });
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
        // 8-bit values are stored unscaled in the image's 16-bit slots; the 8 passed to Make
        // records their range.
        out[0] = p.red;
        out[1] = p.green;
        out[2] = p.blue;
        out[3] = p.alpha;
      }
    }
  }
  return image;
}

std::vector<uint8_t> EncodePng(const refhost::HostImage& world,
                               imaging::PngCompression compression) {
  return world.depth == refhost::Depth::k16 ? EncodeWorldPng<PF_Pixel16>(world, compression)
                                            : EncodeWorldPng<PF_Pixel>(world, compression);
}

std::vector<uint8_t> PackForVideo(const refhost::HostImage& world) {
  // Unlike the PNG path, alpha is packed even when the world is fully opaque, so the frame size
  // depends only on dimensions and depth.
  return world.depth == refhost::Depth::k16 ? PackWorldForVideo<PF_Pixel16>(world)
                                            : PackWorldForVideo<PF_Pixel>(world);
}

}  // namespace transition
