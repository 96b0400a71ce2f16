// Conversions between image files' pixels and the host's worlds.
//
// 8-bit files and 8-bit worlds hold the same numbers. 16-bit worlds run from 0 to 32768: a
// 16-bit file sample v becomes (v * 32768 + 32767) / 65535 and a world sample w becomes the file
// sample (w * 65535 + 16384) / 32768, both rounded to the nearest; world to file to world is
// exact. An 8-bit file for a 16-bit render is widened to 16 bits first (v * 257). Alpha is
// straight, not premultiplied, and maps on the same scale as the colour channels.
#ifndef LUMIVANE_REFHOST_TRANSITION_CONVERSIONS_H
#define LUMIVANE_REFHOST_TRANSITION_CONVERSIONS_H

#include <cstdint>
#include <vector>

#include "host/reference_host.h"
#include "imaging/imaging.h"

namespace transition {

constexpr uint16_t kWorld16Max = 32768;

constexpr uint16_t FileToWorld16(uint16_t file_sample) {
  return uint16_t((uint32_t(file_sample) * 32768u + 32767u) / 65535u);
}

// World samples above 32768 are not valid; they are written as full.
constexpr uint16_t WorldToFile16(uint16_t world_sample) {
  const uint32_t w = world_sample > kWorld16Max ? kWorld16Max : world_sample;
  return uint16_t((w * 65535u + 16384u) / 32768u);
}

// The file's pixels as a world of the given depth. A 16-bit file for an 8-bit world is
// narrowed to the nearest 8-bit value.
refhost::HostImage ToHostImage(const imaging::RgbaImage& image, refhost::Depth depth);

// A picture's RGBA samples packed as the video decoder gives them: one byte a sample, or, when
// two_bytes, two (the low one first). bits is the picture's depth: an 8-bit sample of a 16-bit
// picture stands for v * 257.
struct PackedSamples {
  const uint8_t* bytes = nullptr;  // width * height * 4 samples
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;
  bool two_bytes = false;
};

// The world ToHostImage gives for that picture, made straight from its packed samples.
refhost::HostImage ToHostImage(const PackedSamples& samples, refhost::Depth depth);

// The world's pixels as a file image of the same depth (8 or 16 bits).
imaging::RgbaImage ToRgbaImage(const refhost::HostImage& world);

// The world as a PNG file of its own depth, byte for byte what EncodePng(ToRgbaImage(world))
// gives, made a row at a time without that picture. Throws imaging::ImageError.
std::vector<uint8_t> EncodePng(const refhost::HostImage& world,
                               imaging::PngCompression compression);

// The world as raw video samples, byte for byte what the video writer sends for
// ToRgbaImage(world): red, green, blue and alpha, one byte each at 8 bits and two (the low one
// first) at 16.
std::vector<uint8_t> PackForVideo(const refhost::HostImage& world);

}  // namespace transition

#endif  // LUMIVANE_REFHOST_TRANSITION_CONVERSIONS_H
