// lumivane_ansi_math_check check|digest: the host's pow (refhost::DeterministicPow).
//
// check:  the special cases of C's pow bit for bit (signed zeros, infinities, NaN), exact powers of
//         two, and, where the C library's pow is correctly rounded (glibc, not MinGW-w64), the
//         relative error against it on pseudo-random arguments and on the effect's own use,
//         pow(h, 128) for h in (0, 1]. Exit status 1 on a failure.
// digest: a hash of the result bits over the same arguments. The native and the Windows build
//         must print the same line; a different one means renders can differ between them.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "host/ansi_math.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  double x, y, expected;
};

// Expected results are exact: compared by their bits (so -0 is not +0), NaN by being a NaN.
const Case kExactCases[] = {
    {kNaN, 0.0, 1.0},          {kNaN, -0.0, 1.0},       {1.0, kNaN, 1.0},
    {1.0, kInf, 1.0},          {-1.0, kInf, 1.0},       {-1.0, -kInf, 1.0},
    {kNaN, 2.5, kNaN},         {2.5, kNaN, kNaN},       {0.5, kInf, 0.0},
    {0.5, -kInf, kInf},        {2.0, kInf, kInf},       {2.0, -kInf, 0.0},
    {-0.5, kInf, 0.0},         {-2.0, -kInf, 0.0},      {0.0, 3.0, 0.0},
    {-0.0, 3.0, -0.0},         {-0.0, 2.5, 0.0},        {-0.0, 4.0, 0.0},
    {0.0, -3.0, kInf},         {-0.0, -3.0, -kInf},     {-0.0, -2.5, kInf},
    {-0.0, -4.0, kInf},        {kInf, 0.5, kInf},       {kInf, -0.5, 0.0},
    {-kInf, 3.0, -kInf},       {-kInf, 4.0, kInf},      {-kInf, -3.0, -0.0},
    {-kInf, -4.0, 0.0},        {-kInf, 2.5, kInf},      {-2.0, 0.5, kNaN},
    {-2.0, 3.0, -8.0},         {-2.0, 4.0, 16.0},       {-2.0, -3.0, -0.125},
    {2.0, 10.0, 1024.0},       {0.5, -3.0, 8.0},        {4.0, 0.5, 2.0},
    {2.0, -1074.0, 0x1p-1074}, {2.0, 1023.0, 0x1p1023}, {0x1p-1074, 0.5, 0x1p-537},
    {2.0, 1024.0, kInf},       {2.0, -1075.5, 0.0},     {10.0, 400.0, kInf},
    {10.0, -400.0, 0.0},       {-10.0, 401.0, -kInf},   {-10.0, -401.0, -0.0},
    {3.0, 1.0, 3.0},           {3.0, 2.0, 9.0},         {3.0, -1.0, 1.0 / 3.0},
    {0x1p60, 0x1p60, kInf},    {-3.0, 0x1p60, kInf},
};

// Arguments for the error and digest sweeps, from a fixed linear congruential sequence.
struct Arguments {
  std::vector<double> x, y;
};

Arguments SweepArguments() {
  Arguments a;
  uint64_t state = 0x243F6A8885A308D3u;
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return double(state >> 11) * 0x1p-53;  // [0, 1)
  };
  for (int i = 0; i < 200000; ++i) {  // the effect: a highlight h^128
    a.x.push_back(1.0 - next());
    a.y.push_back(128.0);
  }
  for (int i = 0; i < 200000; ++i) {  // x over 2^-40 .. 2^40, y in [-24, 24]
    const int exponent = int(next() * 80.0) - 40;
    a.x.push_back((1.0 + next()) * std::bit_cast<double>(uint64_t(exponent + 1023) << 52));
    a.y.push_back(next() * 48.0 - 24.0);
  }
  for (int i = 0; i < 50000; ++i) {  // results near overflow and into the subnormals
    a.x.push_back(1.0 + next());
    a.y.push_back((next() < 0.5 ? -1.0 : 1.0) * (1000.0 + next() * 1100.0));
  }
  for (int i = 0; i < 50000; ++i) {  // negative bases, integer exponents
    a.x.push_back(-(0.5 + next() * 2.0));
    a.y.push_back(double(int(next() * 60.0) - 30));
  }
  return a;
}

bool SameBits(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

int Check() {
  int failures = 0;
  for (const Case& c : kExactCases) {
    const double got = refhost::DeterministicPow(c.x, c.y);
    if (!SameBits(got, c.expected)) {
      std::printf("FAIL pow(%a, %a) = %a, expected %a\n", c.x, c.y, got, c.expected);
      ++failures;
    }
  }
#ifdef _WIN32
  // MinGW-w64's pow is off by tens of units in the last place: no reference. The digest
  // comparison shows this build computes the native build's bits.
  std::printf("%s; the error sweep runs in the native build\n",
              failures == 0 ? "special cases pass" : "special cases fail");
  return failures == 0 ? 0 : 1;
#endif
  // Against the C library; results below the normal range are compared in absolute terms.
  const Arguments a = SweepArguments();
  double worst = 0.0;
  size_t worst_index = 0;
  for (size_t i = 0; i < a.x.size(); ++i) {
    const double got = refhost::DeterministicPow(a.x[i], a.y[i]);
    const double reference = std::pow(a.x[i], a.y[i]);
    if (std::isinf(reference) || std::isinf(got)) {
      // Only a result at the edge of the range may overflow in one and not in the other.
      const double finite = std::isinf(got) ? reference : got;
      if (!SameBits(got, reference) && !(std::fabs(finite) > 0x1.fffffffffp1023)) {
        std::printf("FAIL pow(%a, %a) = %a, the C library gives %a\n", a.x[i], a.y[i], got,
                    reference);
        ++failures;
      }
      continue;
    }
    const double scale = std::max(std::fabs(reference), 0x1p-1022);
    const double error = std::fabs(got - reference) / scale;
    if (error > worst) {
      worst = error;
      worst_index = i;
    }
  }
  // About 45 units in the last place: a few times what the sweep reaches, and seven orders of
  // magnitude below a float's last place, so converting to float almost never sees it.
  constexpr double kTolerance = 1e-14;
  std::printf("largest relative error against the C library: %.3g at pow(%a, %a)\n", worst,
              a.x[worst_index], a.y[worst_index]);
  if (worst > kTolerance) {
    std::printf("FAIL the error is above %.3g\n", kTolerance);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

int Digest() {
  const Arguments a = SweepArguments();
  uint64_t hash = 0xCBF29CE484222325u;
  const auto mix = [&](double v) { hash = (hash ^ std::bit_cast<uint64_t>(v)) * 0x100000001B3u; };
  for (const Case& c : kExactCases) mix(refhost::DeterministicPow(c.x, c.y));
  for (size_t i = 0; i < a.x.size(); ++i) mix(refhost::DeterministicPow(a.x[i], a.y[i]));
  std::printf("pow digest %016" PRIx64 " over %zu results\n", hash,
              a.x.size() + std::size(kExactCases));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "check") == 0) return Check();
  if (argc == 2 && std::strcmp(argv[1], "digest") == 0) return Digest();
  std::fprintf(stderr, "usage: lumivane_ansi_math_check check|digest\n");
  return 2;
}
