// Grey gradient pictures for the gradient layer: linear, radial and smooth value noise. Each
// uses the whole range from black to white, so "Completion" from 0 to 100 % covers the whole
// transition.
#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/imaging.h"
#include "imaging/pixel_math.h"

namespace imaging {
namespace {

using detail::Quantize;

void SetGrey(RgbaImage& image, int32_t x, int32_t y, uint16_t value) {
  uint16_t* pixel = image.At(x, y);
  pixel[0] = value;
  pixel[1] = value;
  pixel[2] = value;
  pixel[3] = image.max_value();
}

// cos and sin of an angle in degrees, exact at multiples of 90 degrees.
void Direction(double angle_degrees, double* cosine, double* sine) {
  const double turns = std::fmod(angle_degrees, 360.0);
  const double reduced = turns < 0.0 ? turns + 360.0 : turns;
  if (reduced == 0.0 || reduced == 360.0) {
    *cosine = 1.0, *sine = 0.0;
  } else if (reduced == 90.0) {
    *cosine = 0.0, *sine = 1.0;
  } else if (reduced == 180.0) {
    *cosine = -1.0, *sine = 0.0;
  } else if (reduced == 270.0) {
    *cosine = 0.0, *sine = -1.0;
  } else {
    const double radians = reduced * (3.14159265358979323846 / 180.0);
    *cosine = std::cos(radians);
    *sine = std::sin(radians);
  }
}

// SplitMix64's finaliser: a well-mixed 64-bit hash in plain integer arithmetic, the same on
// every platform.
uint64_t MixBits(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The noise value 0..1 at a lattice point.
double LatticeValue(int64_t ix, int64_t iy, uint64_t seed, uint64_t octave) {
  uint64_t h = MixBits(seed + 0x9E3779B97F4A7C15ull * (octave + 1));
  h = MixBits(h ^ uint64_t(ix));
  h = MixBits(h ^ (uint64_t(iy) * 0xD6E8FEB86659FD93ull));
  return double(h >> 11) * (1.0 / 9007199254740992.0);  // 53 bits
}

// Bilinear value noise with smooth (cubic) weights at one lattice spacing.
double ValueNoise(double x, double y, double spacing, uint64_t seed, uint64_t octave) {
  const double gx = x / spacing;
  const double gy = y / spacing;
  const double fx = std::floor(gx);
  const double fy = std::floor(gy);
  const auto ix = int64_t(fx);  // |gx| stays below 2^20 for the sizes accepted
  const auto iy = int64_t(fy);
  const double tx = gx - fx;
  const double ty = gy - fy;
  const double sx = tx * tx * (3.0 - 2.0 * tx);
  const double sy = ty * ty * (3.0 - 2.0 * ty);
  const double top =
      detail::Mix(LatticeValue(ix, iy, seed, octave), LatticeValue(ix + 1, iy, seed, octave), sx);
  const double bottom = detail::Mix(LatticeValue(ix, iy + 1, seed, octave),
                                    LatticeValue(ix + 1, iy + 1, seed, octave), sx);
  return detail::Mix(top, bottom, sy);
}

}  // namespace

RgbaImage LinearGradient(int32_t width, int32_t height, double angle_degrees, int bits) {
  if (!std::isfinite(angle_degrees)) throw ImageError("the gradient angle must be a number");
  RgbaImage image = RgbaImage::Make(width, height, bits);
  // The sweep runs along the angle (0 degrees: left to right, 90: bottom to top); the first
  // pixel centres it meets are white and the last ones black.
  double cosine = 0.0;
  double sine = 0.0;
  Direction(angle_degrees, &cosine, &sine);
  auto position = [&](double px, double py) { return px * cosine - py * sine; };
  const double last_x = width - 1.0;
  const double last_y = height - 1.0;
  const double corners[4] = {position(0, 0), position(last_x, 0), position(0, last_y),
                             position(last_x, last_y)};
  const double first = *std::min_element(corners, corners + 4);
  const double last = *std::max_element(corners, corners + 4);
  const double span = last - first;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double t = span > 0.0 ? (position(x, y) - first) / span : 0.0;
      SetGrey(image, x, y, Quantize(1.0 - t, bits));
    }
  }
  return image;
}

RgbaImage RadialGradient(int32_t width, int32_t height, double centre_x, double centre_y,
                         int bits) {
  if (!std::isfinite(centre_x) || !std::isfinite(centre_y) || std::fabs(centre_x) > 1e6 ||
      std::fabs(centre_y) > 1e6) {
    throw ImageError("the radial gradient's centre must be a fraction of the picture's size");
  }
  RgbaImage image = RgbaImage::Make(width, height, bits);
  // White at the centre, black at the farthest pixel centre.
  const double cx = centre_x * (width - 1.0);
  const double cy = centre_y * (height - 1.0);
  auto distance = [&](double px, double py) { return std::hypot(px - cx, py - cy); };
  const double farthest =
      std::max({distance(0, 0), distance(width - 1.0, 0), distance(0, height - 1.0),
                distance(width - 1.0, height - 1.0)});
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double t = farthest > 0.0 ? distance(x, y) / farthest : 0.0;
      SetGrey(image, x, y, Quantize(1.0 - t, bits));
    }
  }
  return image;
}

RgbaImage NoiseGradient(int32_t width, int32_t height, double feature_size, uint64_t seed,
                        int bits) {
  if (!(feature_size >= 1.0 && feature_size <= 100000.0)) {
    throw ImageError("the noise feature size must be between 1 and 100000 pixels");
  }
  RgbaImage image = RgbaImage::Make(width, height, bits);
  // Three octaves, then stretched to the full range.
  constexpr int kOctaves = 3;
  std::vector<double> values(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      double sum = 0.0;
      double weight = 1.0;
      double spacing = feature_size;
      for (int octave = 0; octave < kOctaves; ++octave) {
        sum += weight * ValueNoise(x + 0.5, y + 0.5, spacing, seed, uint64_t(octave));
        weight *= 0.5;
        spacing *= 0.5;
      }
      values[size_t(y) * size_t(width) + size_t(x)] = sum;
    }
  }
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double lowest = *low;
  const double range = *high - *low;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double v = values[size_t(y) * size_t(width) + size_t(x)];
      SetGrey(image, x, y, Quantize(range > 0.0 ? (v - lowest) / range : 1.0, bits));
    }
  }
  return image;
}

}  // namespace imaging
