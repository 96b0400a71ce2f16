/*
 * Builds a ResolutionScale from three ratios per table row, placed in a zeroed PF_InData, and
 * compares its factors, their inverses and the factors times 65536 with the row's numbers.
 */
#include "render/resolution_scale.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

struct ScaleCase {
  const char* label;
  PF_RationalScale down_x, down_y, aspect;
  double scale_x, scale_y, inv_scale_x, inv_scale_y;
};

class ResolutionScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ResolutionScaleTest, FactorsFollowDownsampleAndAspect) {
  const ScaleCase& c = GetParam();
  PF_InData in_data{};
  in_data.downsample_x = c.down_x;
  in_data.downsample_y = c.down_y;
  in_data.pixel_aspect_ratio = c.aspect;
  const ResolutionScale scale(&in_data);
  // Exact comparison works because the expected factors are powers of two, which a double holds
  // without rounding.
  EXPECT_EQ(scale.scale_x, c.scale_x);
  EXPECT_EQ(scale.scale_y, c.scale_y);
  EXPECT_EQ(scale.inv_scale_x, c.inv_scale_x);
  EXPECT_EQ(scale.inv_scale_y, c.inv_scale_y);
  // The scaled factor must keep fractions: a denominator of 2^31 expects 2^-31 * 65536 = 2^-15,
  // which an integer would lose.
  EXPECT_EQ(scale.scale_x_fixed, c.scale_x * 65536.0);
  EXPECT_EQ(scale.scale_y_fixed, c.scale_y * 65536.0);
}

// Aspect divides the horizontal factor alone: 1/4 with aspect 1/2 gives 0.5 across, while the
// vertical stays 0.25. An unusable ratio falls back by itself, so a good one beside it still
// counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionScaleTest,
    ::testing::Values(
        ScaleCase{"full", {1, 1}, {1, 1}, {1, 1}, 1.0, 1.0, 1.0, 1.0},
        ScaleCase{"half", {1, 2}, {1, 2}, {1, 1}, 0.5, 0.5, 2.0, 2.0},
        ScaleCase{"aspect_2_1", {1, 1}, {1, 1}, {2, 1}, 0.5, 1.0, 2.0, 1.0},
        ScaleCase{"aspect_only_horizontal", {1, 4}, {1, 4}, {1, 2}, 0.5, 0.25, 2.0, 4.0},
        // A denominator of 2^31 is positive, not INT32_MIN.
        ScaleCase{"unsigned_denominator", {1, 2147483648u}, {1, 1}, {1, 1}, 1.0 / 2147483648.0,
                  1.0, 2147483648.0, 1.0},
        // Ratios with no meaning as a scale are read as 1/1.
        ScaleCase{"zero_denominator", {1, 0}, {1, 1}, {1, 1}, 1.0, 1.0, 1.0, 1.0},
        ScaleCase{"zero_numerator", {0, 2}, {0, 1}, {1, 1}, 1.0, 1.0, 1.0, 1.0},
        ScaleCase{"negative_numerator", {-1, 2}, {1, 2}, {-2, 1}, 1.0, 0.5, 1.0, 2.0},
        ScaleCase{"zero_aspect", {1, 2}, {1, 2}, {0, 0}, 0.5, 0.5, 2.0, 2.0}),
    [](const ::testing::TestParamInfo<ScaleCase>& p) { return p.param.label; });

}  // namespace
}  // namespace lumivane
