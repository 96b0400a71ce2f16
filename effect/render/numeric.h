// Conversions that stay defined for every input. The render truncates toward zero wherever it
// turns a floating-point value into an integer; for values inside the signed 32-bit range these
// give exactly that, and outside it they saturate instead of reaching undefined behaviour.
#ifndef LUMIVANE_RENDER_NUMERIC_H
#define LUMIVANE_RENDER_NUMERIC_H

#include <cstdint>
#include <limits>

namespace lumivane {

// trunc(v) as a signed 32-bit integer; NaN gives 0, values beyond the range the nearest end.
constexpr int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

constexpr int32_t TruncToInt32(float v) { return TruncToInt32(static_cast<double>(v)); }

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_NUMERIC_H
