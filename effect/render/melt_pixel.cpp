#include "render/melt_pixel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "render/melt_geometry.h"
#include "render/melt_pass.h"

namespace lumivane {
namespace {

// What the 8- and 16-bit pixel functions differ in.
struct Pixel8Traits {
  using Pixel = PF_Pixel;
  using Channel = uint8_t;
  static constexpr double kMapScale = 255.0;
  static constexpr int32_t kFull = 255;
  static bool AboveFull(Channel, Channel, Channel) { return false; }
  static PF_Err Sample(const PF_InData* in_data, PF_Fixed x, PF_Fixed y, const PF_SampPB* block,
                       Pixel* dst) {
    return in_data->utils->area_sample(in_data->effect_ref, x, y, block, dst);
  }
};

struct Pixel16Traits {
  using Pixel = PF_Pixel16;
  using Channel = uint16_t;
  static constexpr double kMapScale = 32768.0;
  static constexpr int32_t kFull = 32768;
  static bool AboveFull(Channel red, Channel green, Channel blue) {
    return red > kFull || green > kFull || blue > kFull;
  }
  static PF_Err Sample(const PF_InData* in_data, PF_Fixed x, PF_Fixed y, const PF_SampPB* block,
                       Pixel* dst) {
    return in_data->utils->area_sample16(in_data->effect_ref, x, y, block, dst);
  }
};

constexpr double kSurfaceHeight = 0.07;
constexpr double kSurfaceHeightSquared = kSurfaceHeight * kSurfaceHeight;  // 0.004900000000000001
constexpr double kNormalGuard = 1e-5;
constexpr double kSpecularExponent = 128.0;
constexpr double kSmallestPeriod = 1.0;
constexpr float kHighlightLimit = 1.0f;

float LoadFloat(const char* address) {
  float value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

// A pixel on the soft edge, where the map lies strictly between the two layers: the slope, the
// displaced samples of both layers, their blend and the highlight. Kept out of line, so that the
// far more common pixels off the edge, which only copy one layer, take a short call without
// this one's registers and stack frame.
template <class Traits>
[[gnu::noinline]] PF_Err MeltEdgePixel(const MeltPassRecord& pass, int32_t x, int32_t y,
                                       const char* map_entry, typename Traits::Pixel* out) {
  using Pixel = typename Traits::Pixel;
  using Channel = typename Traits::Channel;
  const float map_value = LoadFloat(map_entry);
  const double v = map_value;

  const std::ptrdiff_t row_distance =
      std::ptrdiff_t(pass.map_stride) * std::ptrdiff_t(sizeof(float));
  const double left = x == 0 ? v : static_cast<double>(LoadFloat(map_entry - sizeof(float)));
  const double up = y == 0 ? v : static_cast<double>(LoadFloat(map_entry - row_distance));

  // Slope per full-resolution unit, and the surface normal (gx, gy, 0.07) scaled to about unit
  // length.
  const double gx = (left - v) * pass.scale_x;
  const double gy = (up - v) * pass.scale_y;
  const PF_AnsiTable& ansi = pass.in_data->utils->ansi;
  const double s = ansi.sqrt((gy * gy + gx * gx) + kSurfaceHeightSquared);
  const double d = 1.0 / (s + kNormalGuard);
  const double nx = gx * d;
  const double ny = gy * d;
  const double nz = d * kSurfaceHeight;

  // The view-axis component of the light mirrored about the normal.
  const double t2 = nz + nz;
  const double h =
      ((ny * t2) * pass.light[1] + (nx * t2) * pass.light[0]) + (t2 * nz - 1.0) * pass.light[2];

  const double dx = nx * pass.displacement;
  const double dy = ny * pass.displacement;

  // The per-pixel radii go into copies; the record is shared by every thread of the pass.
  PF_SampPB input_samp = pass.input_samp;
  PF_SampPB reveal_samp = pass.reveal_samp;

  double rx = 0.0;
  double ry = 0.0;
  double px = pass.max_x;
  double py = pass.max_y;
  if (pass.high_quality) {
    const SamplingBox box = HighQualityBox(dx, dy, pass.scale_x_fixed, pass.scale_y_fixed);
    const double period_x = pass.max_x - (box.rx + box.rx);
    const double period_y = pass.max_y - (box.ry + box.ry);
    // A layer too small for the box is sampled as in standard quality, without a box.
    if (period_x >= kSmallestPeriod && period_y >= kSmallestPeriod) {
      for (PF_SampPB* block : {&input_samp, &reveal_samp}) {
        block->x_radius = box.x_radius;
        block->y_radius = box.y_radius;
        block->area = box.area;
      }
      rx = box.rx;
      ry = box.ry;
      px = period_x;
      py = period_y;
    }
  }

  const PF_Fixed sample_x = TiledPosition(dx + static_cast<double>(x) * pass.inv_scale_x, px, rx,
                                          pass.max_x, pass.scale_x_fixed);
  const PF_Fixed sample_y = TiledPosition(dy + static_cast<double>(y) * pass.inv_scale_y, py, ry,
                                          pass.max_y, pass.scale_y_fixed);

  const PF_Err e1 = Traits::Sample(pass.in_data, sample_x, sample_y, &input_samp, out);
  Pixel revealed{};
  const PF_Err e2 = Traits::Sample(pass.in_data, sample_x, sample_y, &reveal_samp, &revealed);

  // All four channels blended from the samples first, then stored together. The map lies
  // strictly between 0 and 1 here, and the highlight's weight in (0, 1].
  Pixel blended = BlendPixel(*out, revealed, map_value);
  const double specular =
      HighlightMayShow(h, Traits::AboveFull(blended.red, blended.green, blended.blue))
          ? ansi.pow(h, kSpecularExponent)
          : 0.0;
  const float sf = static_cast<float>(specular);
  if (sf > 0.0f) {
    // Alpha blends to itself, unchanged.
    constexpr auto kFull = static_cast<Channel>(Traits::kFull);
    blended = BlendPixel(blended, Pixel{blended.alpha, kFull, kFull, kFull},
                         std::min(kHighlightLimit, sf));
  }
  *out = blended;
  return e1 | e2;
}

template <class Traits>
PF_Err MeltPixel(void* refcon, int32_t x, int32_t y, typename Traits::Pixel* in,
                 typename Traits::Pixel* out) {
  using Pixel = typename Traits::Pixel;
  const MeltPassRecord& pass = *static_cast<const MeltPassRecord*>(refcon);

  if (x < 0 || y < 0 || x >= pass.map_width || y >= pass.map_height) {
    *out = *in;
    return PF_Err_NONE;
  }
  const PF_EffectWorld& map = *pass.map_world;
  const char* const map_entry = static_cast<const char*>(map.data) +
                                std::ptrdiff_t(y) * map.rowbytes +
                                std::ptrdiff_t(x) * std::ptrdiff_t(sizeof(float));
  const double v = LoadFloat(map_entry);

  // k = trunc(v * map scale), saturated, lies below 1 exactly when the product does (a NaN among
  // them), and reaches full exactly when the product does: two comparisons decide the case
  // without the conversion.
  const double scaled = v * Traits::kMapScale;
  if (!(scaled >= 1.0)) {
    *out = *in;
    return PF_Err_NONE;
  }
  if (scaled >= double(Traits::kFull)) {
    const PF_EffectWorld& reveal = *pass.reveal_samp.src;
    std::memcpy(out,
                static_cast<const char*>(reveal.data) + std::ptrdiff_t(y) * reveal.rowbytes +
                    std::ptrdiff_t(x) * std::ptrdiff_t(sizeof(Pixel)),
                sizeof(Pixel));
    return PF_Err_NONE;
  }
  return MeltEdgePixel<Traits>(pass, x, y, map_entry, out);
}

}  // namespace

PF_Err MeltPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out) {
  return MeltPixel<Pixel8Traits>(refcon, x, y, in, out);
}

PF_Err MeltPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out) {
  return MeltPixel<Pixel16Traits>(refcon, x, y, in, out);
}

}  // namespace lumivane
