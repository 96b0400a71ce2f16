#include "render/resolution_scale.h"

namespace lumivane {
namespace {

// A ratio usable as a scale: a positive numerator and a non-zero denominator. Anything else
// would make a factor zero, negative, infinite or NaN, and is read as 1/1.
PF_RationalScale UsableRatio(PF_RationalScale ratio) {
  if (ratio.num <= 0 || ratio.den == 0) return PF_RationalScale{1, 1};
  return ratio;
}

}  // namespace

ResolutionScale::ResolutionScale(const PF_InData* in_data) {
  const PF_RationalScale aspect = UsableRatio(in_data->pixel_aspect_ratio);
  const PF_RationalScale down_x = UsableRatio(in_data->downsample_x);
  const PF_RationalScale down_y = UsableRatio(in_data->downsample_y);

  // Numerators are signed, denominators unsigned, so a denominator of 2^31 or more stays positive.
  const double inverse_aspect = static_cast<double>(aspect.den) / static_cast<double>(aspect.num);
  scale_x = static_cast<double>(down_x.num) * inverse_aspect / static_cast<double>(down_x.den);
  scale_x_fixed = scale_x * 65536.0;
  scale_y = static_cast<double>(down_y.num) / static_cast<double>(down_y.den);
  inv_scale_x = 1.0 / scale_x;
  scale_y_fixed = scale_y * 65536.0;
  inv_scale_y = 1.0 / scale_y;
}

}  // namespace lumivane
