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

// The reference, before and after its rounding to a double.
#if LUMIVANE_TEST_QUADMATH
using Precise = __float128;
Precise PreciseReference(double x, double n) {
  return powq(Precise(x), Precise(n));
}
#else
static_assert(std::numeric_limits<long double>::digits >= 64, "x87 precision is needed");
using Precise = long double;
Precise PreciseReference(double x, double n) {
  return std::pow(Precise(x), Precise(n));
}
#endif
double Reference(double x, double n) {
  return static_cast<double>(PreciseReference(x, n));
}

// How far a normal result lies from the exact power, in units of its last place.
double UnitsFromExact(double got, double x, double n) {
  const Precise exact = PreciseReference(x, n);
  const double unit = std::nextafter(std::fabs(got), kInf) - std::fabs(got);
  return static_cast<double>((Precise(got) - exact) / Precise(unit));
}

// How often the result may differ from the reference's rounding. The squaring road: only within
// about 2^-98 of a halfway point for powq; for long double, also where its own rounding lands on
// one. The table road of x^128 lies within a quarter of a unit before its rounding, so it rounds
// otherwise wherever the exact power lies that near a halfway point: about one in a hundred.
constexpr int64_t kSquaringRoundedOtherwisePerMillion = LUMIVANE_TEST_QUADMATH ? 1 : 1000;
constexpr int64_t kTableRoundedOtherwisePerMillion = 20000;

// The table road of x^128 takes |x| in [2^-7, 2^7).
bool OnTheTableRoad(double x, double n) {
  return n == 128.0 && std::fabs(x) >= 0x1p-7 && std::fabs(x) < 0x1p7;
}

TEST(DeterministicPow, IntegerExponentsWithinAUnitOfTheRoundedResult) {
  // Bases spread so that x^n runs from below the subnormals to beyond overflow, half of them
  // negative (odd exponents then give negative results), plus the effect's use, h^128 on (0, 1].
  // The exponents up to the squaring bound of 1024, the effect's 128 and its neighbours among them.
  const double exponents[] = {2,   3,   4,   5,    7,    16,   63,    64,   127,
                              128, 129, 255, 513,  1000, 1023, 1024,  -1,   -2,
                              -3,  -7,  -64, -127, -128, -129, -1023, -1024};
  std::mt19937_64 random(20260601);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Road {
    int64_t samples = 0;
    int64_t rounded_otherwise = 0;
  };
  Road squaring, table;
  const auto check = [&](double x, double n) {
    const double got = DeterministicPow(x, n);
    const double want = Reference(x, n);
    Road& road = OnTheTableRoad(x, n) ? table : squaring;
    ++road.samples;
    if (got != want || std::signbit(got) != std::signbit(want)) ++road.rounded_otherwise;
    ASSERT_LE(std::llabs(OrderedBits(got) - OrderedBits(want)), 1)
        << "pow(" << std::hexfloat << x << ", " << n << ") = " << got << ", reference " << want;
  };
  for (const double n : exponents) {
    for (int i = 0; i < 40000; ++i) {
      const double target = -1090.0 + unit(random) * 2130.0;  // log2 of the result
      const double x = std::exp2(target / n);
      ASSERT_NO_FATAL_FAILURE(check(i % 2 == 1 ? -x : x, n));
    }
  }
  for (int i = 0; i < 200000; ++i) ASSERT_NO_FATAL_FAILURE(check(1.0 - unit(random), 128.0));
  ASSERT_GT(table.samples, 200000);
  EXPECT_LE(squaring.rounded_otherwise * 1000000,
            kSquaringRoundedOtherwisePerMillion * squaring.samples)
      << squaring.rounded_otherwise << " of " << squaring.samples
      << " squarings differ from the rounded reference";
  EXPECT_LE(table.rounded_otherwise * 1000000, kTableRoundedOtherwisePerMillion * table.samples)
      << table.rounded_otherwise << " of " << table.samples
      << " powers from the table differ from the rounded reference";
}

// The table road's accuracy itself, which a wrong entry or a lost term would break long before
// the result left its unit. Its analysis bounds the error before the last rounding by 2^-55, a
// quarter of a unit, and the rounding adds half a unit; sampled, the error stays within 0.55
// units, and the test holds it to 0.6, which the series without its last term (0.66) already
// breaks. Every interval of the table is visited, at its ends and centre too.
TEST(DeterministicPow, ThePowerOf128FromTheTableLiesWellWithinAUnitOfTheExactPower) {
  std::mt19937_64 random(20261225);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double worst = 0.0;
  double worst_x = 0.0;
  const auto check = [&](double x) {
    ASSERT_TRUE(OnTheTableRoad(x, 128.0)) << std::hexfloat << x;
    const double error = std::fabs(UnitsFromExact(DeterministicPow(x, 128.0), x, 128.0));
    if (error > worst) {
      worst = error;
      worst_x = x;
    }
  };
  constexpr int kIntervals = 2048;  // of the mantissa's top eleven bits
  for (int binade = -7; binade <= 6; ++binade) {
    const double low = std::ldexp(1.0, binade);
    for (int i = 0; i < kIntervals; ++i) {
      const double start = low * (1.0 + double(i) / kIntervals);
      const double width = low / kIntervals;
      ASSERT_NO_FATAL_FAILURE(check(start));
      ASSERT_NO_FATAL_FAILURE(check(start + width * 0.5));
      ASSERT_NO_FATAL_FAILURE(check(std::nextafter(start + width, 0.0)));
      ASSERT_NO_FATAL_FAILURE(check(-(start + width * unit(random))));
    }
  }
  for (int i = 0; i < 100000; ++i) ASSERT_NO_FATAL_FAILURE(check(1.0 - unit(random) * 0.99));
  EXPECT_LE(worst, 0.6) << "at " << std::hexfloat << worst_x;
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
