// The host's pow for the utility callbacks' ansi table. The C libraries differ here: glibc's pow
// is correctly rounded, MinGW-w64's (x87) is off by tens of units in the last place, so an effect
// rendered on Linux and on Windows would not give the same bits. This one is built only from IEEE
// basic operations (add, subtract, multiply, divide) and integer bit operations, with no fused
// multiply-add, so every platform with IEEE doubles computes the same result.
#ifndef LUMIVANE_REFHOST_ANSI_MATH_H
#define LUMIVANE_REFHOST_ANSI_MATH_H

namespace refhost {

// x raised to y, with the special cases of C's pow (pow(x, 0) = 1 even for a NaN x, pow(1, y) = 1,
// a negative x only with an integer y, signed zeros and infinities for a zero or infinite x).
// Exact for a power of two that fits. The effect's highlights take y = 128: for |x| in
// [2^-7, 2^7) that power comes from a table of 2048 powers and a short series, within a unit in
// the last place of the correctly rounded result and that result in about 99 % of cases. Any
// other integer y with |y| <= 1024 (and 128 for other x) is raised by squaring in double-double
// arithmetic: within a unit of the correctly rounded result, and almost always that result.
// Any other y goes through 2^(y log2 x): within about 2 units in the last place while
// |y log2(x)| is small, about 10 near the ends of the double range; far below a unit in the last
// place of a float.
double DeterministicPow(double x, double y);

}  // namespace refhost

#endif  // LUMIVANE_REFHOST_ANSI_MATH_H
