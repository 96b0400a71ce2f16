// The melt-map blur: a separable smoothstep-falloff convolution, rows then columns, clamped to the
// edges, computed in single precision in a fixed summation order.
#ifndef LUMIVANE_RENDER_MELT_BLUR_H
#define LUMIVANE_RENDER_MELT_BLUR_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

namespace lumivane {

// Blurs the map world in place: rows with the horizontal radius, then columns with the vertical
// one (both in map pixels, each limited to 1000). Returns true when either pass did nothing
// (radius of zero or less, or scratch memory not available).
// These take the fastest path the processor runs (kBest).
bool BlurMeltMap(double horizontal_radius, double vertical_radius, PF_EffectWorld* map);
bool BlurMapRows(double radius, PF_EffectWorld* map);
bool BlurMapColumns(double radius, PF_EffectWorld* map);

// The ways a pass can run. All give bit-identical maps: kScalar is the reference, one
// ClampedTap per output; kSse2, kAvx2 and kAvx512 blur four, eight or sixteen rows (transposed)
// or columns side by side, one per vector lane, adding the same products in the same order, and
// fill runs of outputs whose windows hold one value from one computed sum. kBest is the widest
// the processor runs (kScalar off x86-64).
enum class BlurPath { kScalar, kSse2, kAvx2, kAvx512, kBest };

// Whether this build and processor run the path itself; a path that is not available is
// replaced by the best available one below it. kScalar and kBest are always available.
bool BlurPathAvailable(BlurPath path);

// The passes above on a chosen path, with the same contract on every path: a radius of zero,
// less or NaN does nothing and takes no memory; scratch comes from GlobalAlloc(GMEM_ZEROINIT)
// (kernel and tails of 4 n + 8 bytes each, then a line buffer sized for the path) and goes back
// through GlobalFree; a failed allocation leaves the pass undone. The vector paths need rowbytes
// to be a multiple of 4 and rows that do not overlap; other maps take the scalar path.
bool BlurMeltMapUsing(BlurPath path, double horizontal_radius, double vertical_radius,
                      PF_EffectWorld* map);

// Where a map's values come from when the blur builds the map itself: build(context, first,
// count, rows, rowbytes) writes every entry of map rows first .. first + count - 1, row k of them
// at rows + k × rowbytes bytes, from those rows' sources alone.
struct MapRowSource {
  void* context;
  void (*build)(void* context, int32_t first_row, int32_t row_count, float* rows,
                std::ptrdiff_t rowbytes);
};

// Builds every row of the map from the source and blurs it: the same bits, scratch and result as
// building the whole map and then calling BlurMeltMap(Using). The vector rows pass builds each
// group of rows just before it blurs them, while they are in the cache, instead of the map being
// written whole and read back. Every other way (a horizontal radius that is not positive, the
// scalar path, a rows pass without its scratch) builds the whole map at once and goes on as
// BlurMeltMap does.
bool BuildAndBlurMeltMap(const MapRowSource& source, double horizontal_radius,
                         double vertical_radius, PF_EffectWorld* map);
bool BuildAndBlurMeltMapUsing(BlurPath path, const MapRowSource& source, double horizontal_radius,
                              double vertical_radius, PF_EffectWorld* map);
bool BlurMapRowsUsing(BlurPath path, double radius, PF_EffectWorld* map);
bool BlurMapColumnsUsing(BlurPath path, double radius, PF_EffectWorld* map);

// Fills kernel[0..n+1] (centre weight, then the weight at distance i) and tails[1..n+1] (tails[k]
// is the sum of kernel[k..n+1]) for radius r with n = floor(r) + 1 taps on each side.
void BuildFalloffKernel(float* kernel, float* tails, float radius, int32_t n);

// The blurred value at entry j of a line of count entries: centre, then the left taps nearest
// outward, then the right taps nearest outward; the first tap on an edge entry carries the tail.
float ClampedTap(int32_t j, int32_t count, const float* line, const float* kernel,
                 const float* tails, int32_t n);

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_MELT_BLUR_H
