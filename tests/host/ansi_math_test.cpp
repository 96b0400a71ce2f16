// The host's pow on integer exponents, against a reference of higher precision: libquadmath's
// powq where the compiler has it (113-bit mantissa), else long double (x87's 64 bits, whose own
// double rounding can miss the correctly rounded double by a unit). Either reaches far beyond a
// double's range, so nothing overflows in it. The special cases of C's pow and the other
// exponents are checked by tests/windows/ansi_math_check.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "host/ansi_math.h"

#if LUMIVANE_TEST_QUADMATH
#include <quadmath.h>
#endif

namespace {

using refhost::DeterministicPow;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Doubles in order as integers, so that neighbours differ by one across zero, the subnormals and
// infinity alike.
int64_t OrderedBits(double v) {
  const auto bits = std::bit_cast<int64_t>(v);
  return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
}

// The reference, rounded to a double.
double Reference(double x, double n) {
#if LUMIVANE_TEST_QUADMATH
  return static_cast<double>(powq(static_cast<__float128>(x), static_cast<__float128>(n)));
#else
  static_assert(std::numeric_limits<long double>::digits >= 64, "x87 precision is needed");
  return static_cast<double>(std::pow(static_cast<long double>(x), static_cast<long double>(n)));
#endif
}

// How often the result may differ from the reference's rounding: only within about 2^-98 of a
// halfway point for powq; for long double, also where its own rounding lands on one.
constexpr int64_t kRoundedOtherwisePerMillion = LUMIVANE_TEST_QUADMATH ? 1 : 1000;

TEST(DeterministicPow, IntegerExponentsWithinAUnitOfTheRoundedResult) {
  // Bases spread so that x^n runs from below the subnormals to beyond overflow, half of them
  // negative (odd exponents then give negative results), plus the effect's use, h^128 on (0, 1].
  // The exponents up to the squaring bound of 1024, the effect's 128 and its neighbours among them.
  const double exponents[] = {2,   3,   4,   5,    7,    16,   63,    64,   127,
                              128, 129, 255, 513,  1000, 1023, 1024,  -1,   -2,
                              -3,  -7,  -64, -127, -128, -129, -1023, -1024};
  std::mt19937_64 random(20260601);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int64_t samples = 0;
  int64_t rounded_otherwise = 0;
  for (const double n : exponents) {
    for (int i = 0; i < 40000; ++i) {
      const double target = -1090.0 + unit(random) * 2130.0;  // log2 of the result
      double x = std::exp2(target / n);
      if (i % 2 == 1) x = -x;
      const double got = DeterministicPow(x, n);
      const double want = Reference(x, n);
      ++samples;
      if (got != want || std::signbit(got) != std::signbit(want)) ++rounded_otherwise;
      ASSERT_LE(std::llabs(OrderedBits(got) - OrderedBits(want)), 1)
          << "pow(" << std::hexfloat << x << ", " << n << ") = " << got << ", reference " << want;
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const double h = 1.0 - unit(random);
    ASSERT_LE(
        std::llabs(OrderedBits(DeterministicPow(h, 128.0)) - OrderedBits(Reference(h, 128.0))), 1)
        << std::hexfloat << h;
  }
  EXPECT_LE(rounded_otherwise * 1000000, kRoundedOtherwisePerMillion * samples)
      << rounded_otherwise << " of " << samples << " differ from the rounded reference";
}

TEST(DeterministicPow, IntegerExponentsExactWhereTheResultIs) {
  struct Case {
    double x, y, expected;
  };
  const Case cases[] = {
      {-2.0, 3.0, -8.0},
      {3.0, 33.0, 5559060566555523.0},   // 3^33 < 2^53
      {3.0, 34.0, 16677181699666568.0},  // 3^34 lies halfway between two doubles: to even
      {-0.5, -3.0, -8.0},
      {0.5, 1074.0, 0x1p-1074},  // the smallest subnormal
      {0.5, 1075.0, 0.0},        // exactly halfway to it: to even
      {-0.5, 1075.0, -0.0},
      {2.0, 1023.0, 0x1p1023},
      {2.0, 1024.0, kInf},
      {-2.0, 1025.0, -kInf},
      {0x1p-1074, -1.0, kInf},  // through the shortcut for -1, as the C library does
      {0x1p-1074, 2.0, 0.0},
      {0x1p-1060, -2.0, kInf},
      {0x1p-537, -4.0, kInf},  // 2^2148 overflows
      {0x1p-3, -341.0, 0x1p1023},
  };
  for (const Case& c : cases) {
    const double got = DeterministicPow(c.x, c.y);
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.expected))
        << "pow(" << std::hexfloat << c.x << ", " << c.y << ") = " << got;
  }
}

}  // namespace
