// The two built-in pictures: a landscape at dusk and a pattern of coloured discs. Both are drawn
// from formulas in picture-relative coordinates, so any size gives the same scene, with edges
// softened over about one pixel.
#include <cmath>

#include "imaging/imaging.h"
#include "imaging/pixel_math.h"

namespace imaging {
namespace {

using detail::Clamp01;
using detail::Colour;
using detail::Mix;
using detail::SmoothStep;

void Store(RgbaImage& image, int32_t x, int32_t y, const Colour& colour) {
  uint16_t* pixel = image.At(x, y);
  pixel[0] = detail::Quantize(colour.r, image.bits);
  pixel[1] = detail::Quantize(colour.g, image.bits);
  pixel[2] = detail::Quantize(colour.b, image.bits);
  pixel[3] = image.max_value();
}

// Coverage of a region whose signed distance (negative inside) is given in pixels.
double Coverage(double signed_distance_pixels) {
  // Gives 0.5 exactly on the edge, 1 from half a pixel inside and 0 from half a pixel outside,
  // which makes the soft edge one pixel wide.
  return Clamp01(0.5 - signed_distance_pixels);
}

// Hue counts in turns and wraps, so 1.2 equals 0.2. A hue of 0.5 at full saturation and value
// gives h = 3 and f = 0, hence case 3 with p = 0 and q = 1: cyan.
Colour FromHsv(double hue, double saturation, double value) {
  const double h = (hue - std::floor(hue)) * 6.0;
  const double sector = std::floor(h);
  const double f = h - sector;
  const double p = value * (1.0 - saturation);
  const double q = value * (1.0 - saturation * f);
  const double t = value * (1.0 - saturation * (1.0 - f));
  // A tiny negative hue can round up to a full turn, making the sector 6; the remainder brings it
  // back to red.
  switch (int(sector) % 6) {
    case 0:
      return {value, t, p};
    case 1:
      return {q, value, p};
    case 2:
      return {p, value, t};
    case 3:
      return {p, q, value};
    case 4:
      return {t, p, value};
    default:
      return {value, p, q};
  }
}

// Ridge heights (fractions of the picture's height from the top) at horizontal position u.
double FarRidge(double u) {
  // Smaller values are higher in the picture, so subtracting a positive sine raises a peak.
  return 0.50 - 0.07 * std::sin(u * 6.1 + 1.3) - 0.035 * std::sin(u * 15.7 + 0.4) -
         0.012 * std::sin(u * 41.0 + 2.2);
}
double NearRidge(double u) {
  // The sines add up to at most 0.093, so this ridge stays above 0.693 and never dips below the
  // water line at 0.70.
  return 0.60 - 0.06 * std::sin(u * 3.7 + 2.4) - 0.025 * std::sin(u * 11.3 + 1.0) -
         0.008 * std::sin(u * 37.0 + 0.3);
}
double ShoreRidge(double u) {
  // Stays between 0.775 and 0.945: below the water line, so some lake shows at every u, and above
  // the picture's bottom, so the shore's shading has room to run.
  return 0.86 - 0.07 * std::sin(u * 2.3 + 0.2) - 0.015 * std::sin(u * 9.1 + 1.7);
}

}  // namespace

// Paints each pixel from back to front: sky, far hills, near hills, water, shore. Each layer
// covers everything below its own edge, so the order decides what is seen. Ridges use u, a
// fraction of the width, and stretch with the picture; the sun uses X, in picture heights, and
// stays round.
RgbaImage DemoPictureFrom(int32_t width, int32_t height, int bits) {
  RgbaImage image = RgbaImage::Make(width, height, bits);
  const double h = height;
  const double aspect = double(width) / h;
  const double pixel = 1.0 / h;  // one pixel in picture-height units
  constexpr double kWaterLine = 0.70;
  const Colour zenith{0.08, 0.11, 0.36};
  const Colour horizon{1.00, 0.58, 0.32};
  const Colour sun{1.00, 0.93, 0.70};
  const Colour far_hills{0.52, 0.36, 0.56};
  const Colour near_hills{0.27, 0.18, 0.38};
  const Colour shore_top{0.10, 0.30, 0.20};
  const Colour shore_bottom{0.03, 0.12, 0.08};
  const double sun_x = 0.68 * aspect;
  const double sun_y = 0.42;
  const double sun_radius = 0.075;

  auto sky = [&](double X, double v) {
    Colour c = Mix(zenith, horizon, std::pow(Clamp01(v / kWaterLine), 1.6));
    const double d = std::hypot(X - sun_x, v - sun_y);
    // The glow is 0.45 at the sun's rim and falls by a factor of e for each 0.10 of picture height
    // beyond it.
    const double glow = 0.45 * std::exp(-(d - sun_radius) / 0.10);
    c = {c.r + glow * 1.0, c.g + glow * 0.62, c.b + glow * 0.30};
    return Mix(c, sun, Coverage((d - sun_radius) / pixel));
  };
  for (int32_t y = 0; y < height; ++y) {
    const double v = (y + 0.5) / h;
    for (int32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / double(width);
      const double X = u * aspect;
      Colour c = sky(X, v);
      // Ridge minus v is negative below the ridge, which Coverage takes as inside; dividing by
      // pixel turns picture heights into pixels.
      c = Mix(c, Mix(far_hills, horizon, 0.25), Coverage((FarRidge(u) - v) / pixel));
      c = Mix(c, near_hills, Coverage((NearRidge(u) - v) / pixel));
      // Starts one pixel early because the softened water edge already reaches half a pixel above
      // the line.
      if (v > kWaterLine - pixel) {
        // The lake mirrors the sky, darker and with a rippled glitter under the sun.
        const double mirrored = 2.0 * kWaterLine - v;
        // At v = 0.80 this samples the sky at 0.60. Only the sky is mirrored, not the hills.
        Colour water = sky(X, mirrored);
        // Runs from 0 to 1 in thin horizontal stripes, which the inner sine bends along X.
        const double ripple = 0.5 + 0.5 * std::sin(v * 900.0 + std::sin(X * 40.0) * 2.0);
        const double glitter = std::exp(-std::fabs(X - sun_x) / 0.05) * ripple * 0.35;
        water = {water.r * 0.55 + glitter, water.g * 0.55 + glitter * 0.8,
                 water.b * 0.65 + glitter * 0.5};
        c = Mix(c, water, Coverage((kWaterLine - v) / pixel));
      }
      const double shore = ShoreRidge(u);
      c = Mix(c, Mix(shore_top, shore_bottom, SmoothStep(shore, 1.0, v)),
              Coverage((shore - v) / pixel));
      Store(image, x, y, c);
    }
  }
  return image;
}

RgbaImage DemoPictureTo(int32_t width, int32_t height, int bits) {
  RgbaImage image = RgbaImage::Make(width, height, bits);
  const double h = height;
  const double aspect = double(width) / h;
  const double pixel = 1.0 / h;
  constexpr int kRows = 4;
  const double cell = 1.0 / kRows;
  for (int32_t y = 0; y < height; ++y) {
    const double v = (y + 0.5) / h;
    for (int32_t x = 0; x < width; ++x) {
      // Both axes are in picture heights, so discs stay round and a wider picture shows more of
      // them.
      const double X = (x + 0.5) / h;
      // Background: soft diagonal bands of slowly turning hue.
      const double band = 0.5 + 0.5 * std::sin((X + v) * 18.0);
      Colour c = FromHsv(0.62 + 0.25 * (X / aspect) - 0.1 * v, 0.55, 0.22 + 0.10 * band);
      // Staggered discs, each ring a different hue.
      const double row = std::floor(v / cell);
      // Odd rows move left by half a cell. For X = 0.20 and v = 0.30 the row is 1, the shift 0.125
      // and the column 1, so the disc's centre is at 0.25, 0.375.
      const double shift = std::fmod(row, 2.0) == 0.0 ? 0.0 : 0.5 * cell;
      const double column = std::floor((X + shift) / cell);
      const double cx = (column + 0.5) * cell - shift;
      const double cy = (row + 0.5) * cell;
      const double d = std::hypot(X - cx, v - cy);
      const double hue = 0.07 * column + 0.19 * row;
      // A radius of 0.40 cells keeps the disc within its own cell, so no neighbour needs testing.
      // The three discs go from largest to smallest; in another order the larger would hide the
      // smaller.
      c = Mix(c, FromHsv(hue, 0.85, 0.95), Coverage((d - 0.40 * cell) / pixel));
      c = Mix(c, FromHsv(hue + 0.5, 0.70, 0.90), Coverage((d - 0.27 * cell) / pixel));
      c = Mix(c, FromHsv(hue + 0.15, 0.35, 1.00), Coverage((d - 0.12 * cell) / pixel));
      Store(image, x, y, c);
    }
  }
  return image;
}

}  // namespace imaging
