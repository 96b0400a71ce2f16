// Small helpers shared by the picture generators and the contact sheet.
#ifndef LUMIVANE_REFHOST_IMAGING_PIXEL_MATH_H
#define LUMIVANE_REFHOST_IMAGING_PIXEL_MATH_H

#include <cmath>
#include <cstdint>

namespace imaging::detail {

inline double Clamp01(double v) {
  if (!(v > 0.0)) return 0.0;  // also NaN
  return v < 1.0 ? v : 1.0;
}

// A fraction 0..1 as a sample of the given depth, rounded to the nearest step.
inline uint16_t Quantize(double fraction, int bits) {
  const double max_value = bits == 16 ? 65535.0 : 255.0;
  // The sum lies in [0.5, 65535.5], where truncation is floor: no call to floor per sample.
  return uint16_t(int32_t(Clamp01(fraction) * max_value + 0.5));
}

inline double Mix(double a, double b, double t) {
  return a + (b - a) * t;
}

inline double SmoothStep(double edge0, double edge1, double v) {
  const double t = Clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3.0 - 2.0 * t);
}

struct Colour {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

inline Colour Mix(const Colour& a, const Colour& b, double t) {
  return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)};
}

}  // namespace imaging::detail

#endif  // LUMIVANE_REFHOST_IMAGING_PIXEL_MATH_H
