// pow as 2^(y log2 x): the logarithm from the atanh series of the mantissa, the power of two from
// a Taylor series of e^u on [-ln2/2, ln2/2] and an exact scaling. A small integer y takes a
// shorter road: the mantissa raised by squaring in double-double arithmetic, its binary exponent
// counted apart. Only +, -, *, / on doubles (compiled with -ffp-contract=off, so nothing is fused)
// and integer operations on the bits.
#include "ansi_math.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace refhost {
namespace {

constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp0;
constexpr uint64_t kMantissaMask = (uint64_t{1} << 52) - 1;
// Integer exponents up to this size are raised by squaring: at most 20 products.
constexpr int64_t kLargestSquaringExponent = 1024;

// 2^n for n in [-1022, 1023], exactly.
double PowerOfTwo(int n) {
  return std::bit_cast<double>(uint64_t(n + 1023) << 52);
}

// For a finite y.
bool IsInteger(double y) {
  if (!(std::fabs(y) < 0x1p52)) return true;  // no double this large has a fraction
  return double(int64_t(y)) == y;
}
bool IsOddInteger(double y) {
  if (!(std::fabs(y) < 0x1p53)) return false;  // every double from 2^53 on is even
  const auto i = int64_t(y);
  return double(i) == y && (i & 1) != 0;
}

// Sums and products of two doubles kept exactly as a rounded part and its error (Knuth's TwoSum,
// Dekker's product with Veltkamp's split: no fused multiply-add needed).
struct DoubleDouble {
  double hi, lo;
};

DoubleDouble TwoSum(double a, double b) {
  const double sum = a + b;
  const double b_part = sum - a;
  return {sum, (a - (sum - b_part)) + (b - b_part)};
}

// For |a| >= |b| (or a == 0).
constexpr DoubleDouble FastTwoSum(double a, double b) {
  const double sum = a + b;
  return {sum, b - (sum - a)};
}

// Veltkamp's split of v into a high part of 26 bits and the rest, both exact for |v| < 2^995.
DoubleDouble Split(double v) {
  const double c = 134217729.0 * v;  // 2^27 + 1
  const double high = c - (c - v);
  return {high, v - high};
}

// v as a high part of 26 bits, its mantissa cut by a mask, and the rest of 27 bits, both exact:
// cheaper than Veltkamp's split. Only the rest's square (54 bits) is then rounded in a product,
// by less than 2^-103 of v^2.
constexpr DoubleDouble TruncatingSplit(double v) {
  constexpr uint64_t kHigh26 = ~((uint64_t{1} << 27) - 1);
  const double high = std::bit_cast<double>(std::bit_cast<uint64_t>(v) & kHigh26);
  return {high, v - high};
}

// Exact for |a|, |b| below 2^995 (the split must not overflow).
DoubleDouble TwoProduct(double a, double b) {
  const double product = a * b;
  const DoubleDouble sa = Split(a);
  const DoubleDouble sb = Split(b);
  const double error = ((sa.hi * sb.hi - product) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
  return {product, error};
}

// (hi + lo)^2 and (hi + lo) * m, where hi + lo approximates m^k for an m in [sqrt(1/2), sqrt(2)]:
// hi is the plain product, lo its rounding error (Dekker's) plus the first-order term of lo,
// rounded. Neither is renormalised, which keeps the chain of dependent operations short: over at
// most ten squarings |lo| stays below about 2^-42 |hi|, and the terms left out (lo^2, the
// roundings of lo) stay below about 2^-80 of the result. |hi| stays within 2^-513 .. 2^513, so no
// split overflows and no error term underflows.
constexpr DoubleDouble Square(DoubleDouble v) {
  const double product = v.hi * v.hi;
  const DoubleDouble h = TruncatingSplit(v.hi);
  const double error = ((h.hi * h.hi - product) + 2.0 * h.hi * h.lo) + h.lo * h.lo;
  return {product, error + 2.0 * v.hi * v.lo};
}
DoubleDouble MultiplyBy(DoubleDouble v, double m, DoubleDouble m_halves) {
  const double product = v.hi * m;
  const DoubleDouble h = TruncatingSplit(v.hi);  // 26 and 27 bits by 26 and 26: all exact
  const double error = ((h.hi * m_halves.hi - product) + h.hi * m_halves.lo + h.lo * m_halves.hi) +
                       h.lo * m_halves.lo;
  return {product, error + v.lo * m};
}

// 1 / (hi + lo) to about 2^-100 relative: the quotient of the high parts and the remainder's.
DoubleDouble Reciprocal(DoubleDouble v) {
  const double q = 1.0 / v.hi;
  const DoubleDouble qv = TwoProduct(q, v.hi);
  const double remainder = ((1.0 - qv.hi) - qv.lo) - q * v.lo;  // 1 - q (hi + lo)
  return {q, remainder * q};
}

// (hi + lo) * 2^exponent rounded to a double, for a positive normal hi: infinity above the
// range, zero below half the smallest subnormal.
double ScaledToDouble(DoubleDouble v, int64_t exponent) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // hi + lo rounded, then its mantissa in [1, 2) and the rest of lo, both scaled alike (exact).
  const DoubleDouble r = FastTwoSum(v.hi, v.lo);
  const int shift = int((std::bit_cast<uint64_t>(r.hi) >> 52) & 0x7FF) - 1023;
  const double hi = r.hi * PowerOfTwo(-shift);
  const double lo = r.lo * PowerOfTwo(-shift);
  exponent += shift;
  if (exponent > 1023) return kInfinity;
  if (exponent < -1076) return 0.0;
  const int e = int(exponent);
  if (e >= -1022) return hi * PowerOfTwo(e);  // exact: hi is hi + lo rounded
  // Into the subnormals hi is rounded a second time, to fewer bits. Where hi lies exactly halfway
  // between two subnormals, that rounding goes to even, but hi + lo lies on lo's side.
  const double scaled = hi * PowerOfTwo(e + 64);  // exact: 2^64 times the value
  const double rounded = scaled * 0x1p-64;
  const double excess = scaled - rounded * 0x1p64;  // exact, within half a subnormal step
  constexpr double kHalfStep = 0x1p-1011;           // half of 2^-1074, times 2^64
  if (excess == kHalfStep && lo > 0.0) return rounded + 0x1p-1074;
  if (excess == -kHalfStep && lo < 0.0) return rounded - 0x1p-1074;
  return rounded;
}

// |x|^n for a finite non-zero x and 2 <= |n| <= kLargestSquaringExponent: the mantissa raised
// by squaring from the top bit down in double-double arithmetic, the binary exponent times n
// counted apart. Correctly rounded but within about 2^-80 of a halfway point, and never off by
// more than a unit in the last place.
double PowerBySquaring(double x, int64_t n) {
  int64_t exponent = 0;
  double ax = std::fabs(x);
  if (ax < 0x1p-1022) {  // subnormal: make it normal, exactly
    ax *= 0x1p54;
    exponent = -54;
  }
  const uint64_t bits = std::bit_cast<uint64_t>(ax);
  double m = std::bit_cast<double>((bits & kMantissaMask) | (uint64_t{1023} << 52));  // [1, 2)
  exponent += int64_t((bits >> 52) & 0x7FF) - 1023;
  if (m > kSqrt2) {
    m *= 0.5;  // now m is in (sqrt(1/2), sqrt(2)]
    ++exponent;
  }
  const uint64_t magnitude = uint64_t(n < 0 ? -n : n);
  const DoubleDouble m_halves = Split(m);
  DoubleDouble power{m, 0.0};
  // The bits above the lowest set one, then squarings alone (all seven of 128).
  const int trailing_zeros = std::countr_zero(magnitude);
  for (int bit = int(std::bit_width(magnitude)) - 2; bit >= trailing_zeros; --bit) {
    power = Square(power);
    if (((magnitude >> bit) & 1) != 0) power = MultiplyBy(power, m, m_halves);
  }
  for (int i = 0; i < trailing_zeros; ++i) power = Square(power);
  if (n < 0) power = Reciprocal(power);
  // m^n lies within 2^(|n| / 2 + 1) of 1: where the scaling cannot leave the normal range, one
  // rounding and an exact product.
  const int64_t scale = exponent * n;
  const int64_t reach = int64_t(magnitude / 2) + 2;
  if (scale >= reach - 1022 && scale <= 1023 - reach) {
    return (power.hi + power.lo) * PowerOfTwo(int(scale));
  }
  return ScaledToDouble(power, scale);
}

// x^128, the effect's highlight, from a table. The mantissa m in [1, 2) lies within 2^-12 of the
// centre c of the interval of its top eleven bits, and m^128 = c^128 (1 + t)^128 with t = (m - c)
// / c, |t| <= 2^-12. m - c is exact, and so t has one rounding of the reciprocal and one of the
// product. (1 + t)^128 - 1 is its binomial series up to t^8: the terms left out stay below
// 2^-63.
constexpr int kPow128IndexBits = 11;
constexpr int kBitsBelowIndex = 52 - kPow128IndexBits;
struct Pow128Entry {
  double power;           // c^128, rounded
  double power_rest;      // c^128 - power, rounded
  double inverse_centre;  // 1 / c, rounded
};
using Pow128Table = std::array<Pow128Entry, size_t{1} << kPow128IndexBits>;

// c^128 to about 2^-80 by squaring in double-double arithmetic (Square keeps c^k within 2^128).
constexpr Pow128Table MakePow128Table() {
  Pow128Table table{};
  constexpr double kEntries = double(size_t{1} << kPow128IndexBits);
  for (size_t i = 0; i < table.size(); ++i) {
    const double centre = 1.0 + (double(i) + 0.5) / kEntries;  // exact
    DoubleDouble power{centre, 0.0};
    for (int squaring = 0; squaring < 7; ++squaring) power = Square(power);
    const DoubleDouble rounded = FastTwoSum(power.hi, power.lo);
    table[i] = {rounded.hi, rounded.lo, 1.0 / centre};
  }
  return table;
}
constexpr Pow128Table kPow128Table = MakePow128Table();

// The binomial coefficients C(128, k), all exact doubles.
constexpr double kChoose128[] = {1.0,          128.0,         8128.0,
                                 341376.0,     10668000.0,    264566400.0,
                                 5423611200.0, 94525795200.0, 1429702652400.0};

// |x|^128 where it lies in the normal range with room to spare (|x| in [2^-7, 2^7)); false for
// any other x, which the squaring road takes. Within a unit in the last place of the correctly
// rounded result: before its last rounding the result lies within 2^-55 of the exact one.
bool TryPower128(double x, double& result) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const auto exponent = int32_t((bits >> 52) & 0x7FF) - 1023;  // NaN and infinity: 1024
  if (exponent < -7 || exponent > 6) return false;
  const uint64_t fraction = bits & kMantissaMask;
  const Pow128Entry& entry = kPow128Table[fraction >> kBitsBelowIndex];
  // m - c: the fraction's bits below the index less the half of their interval, in 2^-52.
  constexpr int64_t kHalfInterval = int64_t{1} << (kBitsBelowIndex - 1);
  constexpr uint64_t kBelowIndex = (uint64_t{1} << kBitsBelowIndex) - 1;
  const double offset = double(int64_t(fraction & kBelowIndex) - kHalfInterval) * 0x1p-52;
  const double t = offset * entry.inverse_centre;
  // u = (1 + t)^128 - 1 = 128 t + t^2 (C(128, 2) + C(128, 3) t + ...), the tail in pairs.
  const double t2 = t * t;
  const double t4 = t2 * t2;
  const double low = (kChoose128[2] + kChoose128[3] * t) + t2 * (kChoose128[4] + kChoose128[5] * t);
  const double high = (kChoose128[6] + kChoose128[7] * t) + t2 * kChoose128[8];
  const double u = kChoose128[1] * t + t2 * (low + t4 * high);
  const double power = entry.power + (entry.power * u + entry.power_rest);
  result = power * PowerOfTwo(exponent * 128);  // exact: within [2^-896, 2^896)
  return true;
}

// 1/ln 2 to twice a double's precision.
constexpr DoubleDouble kInvLn2 = {0x1.71547652b82fep0, 0x1.777d0ffda0d24p-56};

// log2(x) * y, as a double-double, for a finite x > 0 and |y| < 2^64. The logarithm carries
// about 60 bits, so the error stays near a unit in the last place of the result even for the
// largest |log2(x) * y| that does not overflow.
DoubleDouble ScaledLog2(double x, double y) {
  int scale = 0;
  if (x < 0x1p-1022) {  // subnormal: make it normal, exactly
    x *= 0x1p54;
    scale = -54;
  }
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  int k = int((bits >> 52) & 0x7FF) - 1023 + scale;
  double m = std::bit_cast<double>((bits & kMantissaMask) | (uint64_t{1023} << 52));  // [1, 2)
  if (m > kSqrt2) {
    m *= 0.5;  // now m is in (sqrt(1/2), sqrt(2)]
    ++k;
  }
  // ln(m) = 2 atanh(s) = 2s + 2s^3/3 + 2s^5/5 + ..., s = f / (2 + f), f = m - 1 (exact).
  // s is carried with its division error; the tail, about 1 % of 2s, needs only a double.
  const double f = m - 1.0;
  const DoubleDouble d = FastTwoSum(2.0, f);
  const double s = f / d.hi;
  const DoubleDouble sd = TwoProduct(s, d.hi);
  const double s_lo = (((f - sd.hi) - sd.lo) - s * d.lo) / d.hi;
  const double z = s * s;
  // |s| <= 0.172: the terms up to s^25 leave less than 1e-20.
  double q = 2.0 / 25.0;
  for (int i = 23; i >= 3; i -= 2) q = q * z + 2.0 / double(i);
  // The tail's change with s, 2 s^2 per unit of s, takes in the division error too.
  const DoubleDouble ln_m = FastTwoSum(2.0 * s, (2.0 * s_lo + 2.0 * z * s_lo) + s * z * q);

  // log2(m) = ln(m) / ln 2, then log2(x) * y = k y + log2(m) y.
  const DoubleDouble l = TwoProduct(ln_m.hi, kInvLn2.hi);
  const DoubleDouble log2_m =
      FastTwoSum(l.hi, l.lo + (ln_m.hi * kInvLn2.lo + ln_m.lo * kInvLn2.hi));
  const DoubleDouble ky = TwoProduct(double(k), y);
  const DoubleDouble ly = TwoProduct(log2_m.hi, y);
  const DoubleDouble sum = TwoSum(ky.hi, ly.hi);
  return FastTwoSum(sum.hi, sum.lo + (ky.lo + ly.lo + log2_m.lo * y));
}

// 2^(t.hi + t.lo) for a finite t.
double Exp2(DoubleDouble t) {
  if (t.hi >= 1025.0) return std::numeric_limits<double>::infinity();
  if (t.hi <= -1080.0) return 0.0;  // below half the smallest subnormal
  // t.hi - n is exact: both are multiples of t.hi's last place and |t.hi - n| <= 1/2.
  const int n = int(t.hi >= 0.0 ? t.hi + 0.5 : t.hi - 0.5);
  const double u = ((t.hi - double(n)) + t.lo) * kLn2;  // |u| <= 0.347
  // e^u = sum u^i / i!, i = 0..15: the first term left out is below 3e-20.
  constexpr int kTerms = 15;
  double inverse_factorials[kTerms + 1];
  inverse_factorials[0] = 1.0;
  for (int i = 1; i <= kTerms; ++i) inverse_factorials[i] = inverse_factorials[i - 1] / double(i);
  double e = inverse_factorials[kTerms];
  for (int i = kTerms - 1; i >= 0; --i) e = e * u + inverse_factorials[i];
  // Scaling by powers of two is exact, except for the one rounding into the subnormals.
  if (n > 1023) return e * PowerOfTwo(n - 2) * 4.0;
  if (n < -1022) return e * PowerOfTwo(n + 64) * 0x1p-64;
  return e * PowerOfTwo(n);
}

}  // namespace

double DeterministicPow(double x, double y) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // The effect's case first: a small integer exponent of a finite base other than zero. The C
  // special cases below give nothing else for these; x * x is already correctly rounded.
  if (y == 128.0) {
    double power = 0.0;
    if (TryPower128(x, power)) return power;
  }
  const double ay = std::fabs(y);
  if (ay >= 2.0 && ay <= double(kLargestSquaringExponent) && y != 2.0 && std::isfinite(x) &&
      x != 0.0) {
    const auto n = int64_t(y);  // in range: |y| <= 1024
    if (double(n) == y) {
      const double magnitude = PowerBySquaring(x, n);
      return x < 0.0 && (n & 1) != 0 ? -magnitude : magnitude;
    }
  }
  if (y == 0.0 || x == 1.0) return 1.0;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  // Correctly rounded shortcuts.
  if (y == 1.0) return x;
  if (y == 2.0) return x * x;
  if (y == -1.0) return 1.0 / x;

  const double ax = std::fabs(x);
  if (std::isinf(y)) {
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y > 0.0) ? 0.0 : kInfinity;
  }
  const bool odd = IsOddInteger(y);
  if (x == 0.0) {
    if (y < 0.0) return odd ? std::copysign(kInfinity, x) : kInfinity;
    return odd ? x : 0.0;
  }
  if (std::isinf(x)) {
    const double magnitude = y < 0.0 ? 0.0 : kInfinity;
    return x < 0.0 && odd ? -magnitude : magnitude;
  }
  if (x < 0.0 && !IsInteger(y)) return std::numeric_limits<double>::quiet_NaN();
  // From 2^64 on, |log2(x) y| > 2^11 for every x but 1: the result is out of range. (Such a y is
  // an even integer.)
  if (std::fabs(y) >= 0x1p64) return (ax < 1.0) == (y > 0.0) ? 0.0 : kInfinity;
  const double magnitude = Exp2(ScaledLog2(ax, y));
  return x < 0.0 && odd ? -magnitude : magnitude;
}

}  // namespace refhost
