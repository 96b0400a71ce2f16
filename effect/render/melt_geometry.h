// The per-pixel melt function's arithmetic, kept apart so each step can be checked exactly on its
// own: the mirrored tiling of a displaced position, the high-quality sampling box, and the
// single-precision channel blend.
#ifndef LUMIVANE_RENDER_MELT_GEOMETRY_H
#define LUMIVANE_RENDER_MELT_GEOMETRY_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMIVANE_MELT_BLEND_SSE2 1
#endif

#include "host/host_api.h"
#include "render/numeric.h"

namespace lumivane {

// Folds a displaced position (full-resolution units) back and forth across [0, period],
// mirrored at each end, moves it on by the box radius, and returns it as a PF_Fixed world
// position. A period of zero or less (a layer at most one full-resolution unit across) leaves no
// room to fold, and the position is the layer's first pixel.
inline PF_Fixed TiledPosition(double displaced, double period, double radius, double max_position,
                              double scale_fixed) {
  if (!(period > 0.0)) return 0;
  // Within the first period the fold count is 0 without the division: below the period, the
  // quotient rounds to at most 1 - 2^-53 (the period less an ulp over the period), so it
  // truncates to 0, and displaced - 0 × period is displaced itself.
  if (displaced >= 0.0 && displaced < period)
    return TruncToInt32((displaced + radius) * scale_fixed);
  const double quotient = displaced / period;
  if (!(std::fabs(quotient) < 2147483647.0)) {
    // So many periods away that the count of folds leaves the 32-bit range: fold by the
    // remainder over a pair of periods instead, which mirrors the same way.
    double m = std::fmod(displaced, period + period);
    if (m < 0.0) m = m + (period + period);
    const double r = m < period ? m + radius : max_position - ((m - period) + radius);
    return TruncToInt32(r * scale_fixed);
  }
  int64_t q = TruncToInt32(quotient);
  double r = displaced - static_cast<double>(q) * period;
  if (r < 0.0) {
    r = r + period;
    q = q - 1;
  }
  r = r + radius;
  if ((q & 1) != 0) r = max_position - r;  // odd q, negative ones included
  return TruncToInt32(r * scale_fixed);
}

// The high-quality sampling box for a displacement (dx, dy) in full-resolution units.
struct SamplingBox {
  double rx;  // box radii in full-resolution units, at most 64
  double ry;
  PF_Fixed x_radius;  // in PF_Fixed world pixels, half a pixel added
  PF_Fixed y_radius;
  PF_Fixed area;  // the whole box, 2 x_radius by 2 y_radius, its two lowest bits 0
};

inline SamplingBox HighQualityBox(double dx, double dy, double scale_x_fixed,
                                  double scale_y_fixed) {
  constexpr double kRadiusLimit = 64.0;
  constexpr double kRadiusPerDisplacement = 0.25;
  constexpr double kHalfPixelFixed = 32768.0;
  SamplingBox box;
  box.rx = std::min(kRadiusLimit, std::fabs(dx) * kRadiusPerDisplacement);
  box.ry = std::min(kRadiusLimit, std::fabs(dy) * kRadiusPerDisplacement);
  box.x_radius = TruncToInt32(box.rx * scale_x_fixed + kHalfPixelFixed);
  box.y_radius = TruncToInt32(box.ry * scale_y_fixed + kHalfPixelFixed);
  // The product is exact in 64 bits and the shift comes before the factor 4. A box too large for
  // the 32-bit field gets the largest multiple of 4 that fits.
  const int64_t area =
      ((static_cast<int64_t>(box.x_radius) * static_cast<int64_t>(box.y_radius)) >> 16) * 4;
  box.area = static_cast<PF_Fixed>(std::clamp<int64_t>(area, 0, 0x7FFFFFFC));
  return box;
}

// Whether the highlight of a reflection term h (its weight h^128, from the host's power, which is
// within a unit in the last place) can move a colour channel. A term of 0 or less, or NaN, has
// none. Below 0.9 the weight is under 1.4e-6, so a channel c at or below full is pulled by
// (full - c) × weight < 0.05 even at 16 bits, which the blend's truncation takes away; only a
// 16-bit channel above full, pulled down by as much, can then move. The power is asked for only
// where this is true.
inline bool HighlightMayShow(double h, bool channel_above_full) {
  constexpr double kFaintestVisibleTerm = 0.9;
  return h > 0.0 && (h >= kFaintestVisibleTerm || channel_above_full);
}

// trunc(float(to - from) * weight + float(from)), the product and the sum each rounded to single
// precision: a channel blend, or the highlight's pull towards full.
template <class Channel>
Channel BlendChannel(int32_t from, int32_t to, float weight) {
  const float product = static_cast<float>(to - from) * weight;
  const float sum = product + static_cast<float>(from);
  return static_cast<Channel>(TruncToInt32(sum));
}

// BlendChannel on a pixel's four channels at once, each from `from`'s channel to `to`'s by one
// weight in [0, 1]. The plain form is the reference; the vector one gives the same channels:
// integer channels convert to single precision exactly, the vector product and sum round as the
// scalar ones do, and their sum lies between the two channels, where truncation needs none of
// TruncToInt32's guards.
template <class Pixel>
Pixel BlendPixelPlain(const Pixel& from, const Pixel& to, float weight) {
  using Channel = decltype(from.alpha);
  return Pixel{BlendChannel<Channel>(from.alpha, to.alpha, weight),
               BlendChannel<Channel>(from.red, to.red, weight),
               BlendChannel<Channel>(from.green, to.green, weight),
               BlendChannel<Channel>(from.blue, to.blue, weight)};
}

#if LUMIVANE_MELT_BLEND_SSE2
// A pixel's channels in 32-bit lanes (alpha, red, green, blue, as in memory) and back.
inline __m128i PixelLanes(const PF_Pixel& pixel) {
  int32_t bytes;
  std::memcpy(&bytes, &pixel, sizeof bytes);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
}
inline __m128i PixelLanes(const PF_Pixel16& pixel) {
  return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pixel)),
                            _mm_setzero_si128());
}
template <class Pixel>
Pixel FromLanes(__m128i lanes) {
  using Channel = decltype(Pixel{}.alpha);
  alignas(16) int32_t channels[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(channels), lanes);
  return Pixel{Channel(channels[0]), Channel(channels[1]), Channel(channels[2]),
               Channel(channels[3])};
}
#endif

template <class Pixel>
Pixel BlendPixel(const Pixel& from, const Pixel& to, float weight) {
#if LUMIVANE_MELT_BLEND_SSE2
  const __m128i start = PixelLanes(from);
  const __m128 product =
      _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(PixelLanes(to), start)), _mm_set1_ps(weight));
  return FromLanes<Pixel>(_mm_cvttps_epi32(_mm_add_ps(product, _mm_cvtepi32_ps(start))));
#else
  return BlendPixelPlain(from, to, weight);
#endif
}

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_MELT_GEOMETRY_H
