/*
 * Checks the blur of a float map against exact results, a direct convolution and a record of the
 * memory it asks for. Some tests build a kernel with its tails and hand both to ClampedTap for
 * single entries; the others fill a map and run the rows pass, the columns pass or both over it in
 * place. A pass answers false when it has run and true when it left the map as it was. The
 * allocation record is global, so the fixture resets it before each test and checks afterwards
 * that nothing is still held.
 */
#include "render/melt_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "test_global_memory.h"

namespace lumivane {
namespace {

// A float map in a PF_EffectWorld, with optional padding at the end of every row.
struct MapBuffer {
  int32_t width;
  int32_t height;
  int32_t stride;  // floats per row
  std::vector<float> values;
  PF_EffectWorld world{};

  // stride is declared before values, so it is already set when values is sized from it. world
  // points into values, so that vector must not be resized while the world is in use, and a copied
  // MapBuffer would still point at the original's floats.
  MapBuffer(int32_t w, int32_t h, int32_t padding = 0, float fill = 0.0f)
      : width(w), height(h), stride(w + padding), values(size_t(stride) * size_t(h), fill) {
    world.width = w;
    world.height = h;
    // Bytes, padding included: 13 floats and 3 of padding give 64.
    world.rowbytes = stride * 4;
    world.data = values.data();
  }
  float& at(int32_t x, int32_t y) { return values[size_t(y) * size_t(stride) + size_t(x)]; }
  std::vector<float> Row(int32_t y) const {
    return {values.begin() + y * stride, values.begin() + y * stride + width};
  }
};

class BlurTest : public ::testing::Test {
 protected:
  void SetUp() override { testmem::Reset(); }
  void TearDown() override {
    EXPECT_EQ(testmem::LiveAllocations(), 0) << "scratch memory not given back";
    EXPECT_TRUE(testmem::AllZeroInit());
  }
};

// n is how far the kernel reaches to each side; callers pass floor(radius) + 1. The fill of -1
// exposes any kernel entry the builder leaves unwritten, including the zeros expected at the end.
std::vector<float> Kernel(float radius, int32_t n, std::vector<float>* tails) {
  std::vector<float> kernel(size_t(n) + 2, -1.0f);
  tails->assign(size_t(n) + 2, 0.0f);
  BuildFalloffKernel(kernel.data(), tails->data(), radius, n);
  return kernel;
}

TEST_F(BlurTest, KernelsAndTailsForWholeAndFractionalRadii) {
  std::vector<float> tails;
  // The centre weight counts once and the others twice: 0.5 + 2 * 0.25 = 1. From index 1 on, a
  // tail is the sum of the weights from there outward, so radius 3 gives tails[1] = 0.2109375 +
  // 0.125 + 0.0390625 = 0.375.
  EXPECT_EQ(Kernel(1.0f, 2, &tails), (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f}));
  EXPECT_EQ(tails, (std::vector<float>{0.0f, 0.25f, 0.0f, 0.0f}));

  EXPECT_EQ(Kernel(3.0f, 4, &tails),
            (std::vector<float>{0.25f, 0.2109375f, 0.125f, 0.0390625f, 0.0f, 0.0f}));
  EXPECT_EQ(tails, (std::vector<float>{0.0f, 0.375f, 0.1640625f, 0.0390625f, 0.0f, 0.0f}));

  const std::vector<float> half = Kernel(0.5f, 1, &tails);
  EXPECT_FLOAT_EQ(half[0], 0.65853655f);
  EXPECT_FLOAT_EQ(half[1], 0.17073171f);
  EXPECT_EQ(half[2], 0.0f);
  EXPECT_EQ(tails[1], half[1]);
}

struct LineCase {
  double radius;
  std::vector<float> in;
  std::vector<float> out;
};

// The same line blurred as a row and as a column gives the same exact values.
TEST_F(BlurTest, PublishedLinesAlongRowsAndColumns) {
  // These weights are binary fractions, so the results can be compared exactly. In the last case
  // entry 3 gets 0.25 + 0.2109375 + 0.125 from the line and tails[3] = 0.0390625 for the taps past
  // the end, 0.625 in all.
  const LineCase cases[] = {
      {1.0, {0, 1, 0, 0, 0, 0}, {0.25f, 0.5f, 0.25f, 0, 0, 0}},
      {1.0, {0, 0, 0, 1, 1, 1}, {0, 0, 0.25f, 0.75f, 1, 1}},
      {3.0,
       {0, 0, 0, 1, 1, 1},
       {0.0390625f, 0.1640625f, 0.375f, 0.625f, 0.8359375f, 0.9609375f}},
  };
  for (const LineCase& c : cases) {
    const int32_t count = static_cast<int32_t>(c.in.size());
    MapBuffer row(count, 1, 3);
    MapBuffer column(1, count, 2);
    for (int32_t i = 0; i < count; ++i) row.at(i, 0) = column.at(0, i) = c.in[size_t(i)];
    EXPECT_FALSE(BlurMapRows(c.radius, &row.world));
    EXPECT_FALSE(BlurMapColumns(c.radius, &column.world));
    EXPECT_EQ(row.Row(0), c.out) << "radius " << c.radius;
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(column.at(0, i), c.out[size_t(i)]);
  }
}

TEST_F(BlurTest, OneEntryLineKeepsItsValueUpToRounding) {
  std::vector<float> tails;
  const std::vector<float> kernel = Kernel(7.25f, 8, &tails);
  const float line[1] = {0.6f};
  // One tail stands for each side of the lone entry. The additions keep this order and grouping
  // because the next check is for exact equality, and another order could round differently.
  const float expected = (line[0] * kernel[0] + tails[1] * line[0]) + tails[1] * line[0];
  EXPECT_EQ(ClampedTap(0, 1, line, kernel.data(), tails.data(), 8), expected);
  EXPECT_NEAR(expected, 0.6f, 1e-6f);
}

TEST_F(BlurTest, ConstantMapStaysConstantAtItsEdges) {
  MapBuffer map(9, 7, 1, 1.0f);
  EXPECT_FALSE(BlurMeltMap(2.5, 4.0, &map.world));
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 9; ++x) EXPECT_NEAR(map.at(x, y), 1.0f, 1e-6f);
  }
}

TEST_F(BlurTest, RadiusOfZeroOrLessDoesNothingAndTakesNoMemory) {
  // NaN fails every ordered comparison, so a plain test for radius <= 0 would let it through.
  for (double radius : {0.0, -3.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
    MapBuffer map(4, 3);
    map.at(1, 1) = 1.0f;
    const std::vector<float> before = map.values;
    EXPECT_TRUE(BlurMapRows(radius, &map.world));
    EXPECT_TRUE(BlurMapColumns(radius, &map.world));
    EXPECT_EQ(map.values, before);
  }
  EXPECT_TRUE(testmem::RequestedSizes().empty());
}

TEST_F(BlurTest, RadiusIsLimitedToOneThousand) {
  MapBuffer map(30, 20);
  map.at(3, 3) = 1.0f;
  EXPECT_FALSE(BlurMapRowsUsing(BlurPath::kScalar, 2000.0, &map.world));
  // n = 1001: kernel and tails of 4 n + 8 bytes, and the scalar path's line for the longer side.
  EXPECT_EQ(testmem::RequestedSizes(), (std::vector<std::size_t>{4012, 4012, 4 * 30 + 8}));

  MapBuffer limited(30, 20);
  limited.at(3, 3) = 1.0f;
  EXPECT_FALSE(BlurMapRows(1000.0, &limited.world));
  EXPECT_EQ(map.values, limited.values);
}

TEST_F(BlurTest, FailedAllocationLeavesThePassUndoneAndFreesTheRest) {
  for (int failing = 0; failing < 3; ++failing) {
    // SetUp runs once per test, not per round, so the request list has to be cleared here for the
    // count below to hold.
    testmem::Reset();
    testmem::FailAllocation(failing);
    MapBuffer map(5, 4);
    map.at(2, 2) = 1.0f;
    const std::vector<float> before = map.values;
    EXPECT_TRUE(BlurMapRows(2.0, &map.world));
    EXPECT_EQ(map.values, before);
    // The refused request is recorded too, hence the + 1.
    EXPECT_EQ(testmem::RequestedSizes().size(), size_t(failing) + 1) << "asked on after a failure";
    EXPECT_EQ(testmem::LiveAllocations(), 0);
  }
}

TEST_F(BlurTest, FailedColumnsPassLeavesTheRowsBlurred) {
  MapBuffer both(6, 5);
  MapBuffer rows_only(6, 5);
  both.at(2, 2) = rows_only.at(2, 2) = 1.0f;
  EXPECT_FALSE(BlurMapRows(1.5, &rows_only.world));
  // The rows_only pass has already made requests; resetting restarts the numbering. Requests 0 to
  // 2 then belong to the rows pass and 3 is the columns kernel.
  testmem::Reset();
  testmem::FailAllocation(4);  // the columns pass's tails buffer
  EXPECT_TRUE(BlurMeltMap(1.5, 1.5, &both.world));
  EXPECT_EQ(both.values, rows_only.values);
}

TEST_F(BlurTest, ZeroHorizontalRadiusBlursOnlyTheColumns) {
  MapBuffer melt(6, 5);
  MapBuffer columns(6, 5);
  melt.at(2, 2) = columns.at(2, 2) = 1.0f;
  // True although the columns were blurred: one undone pass is enough for that answer.
  EXPECT_TRUE(BlurMeltMap(0.0, 2.0, &melt.world));
  EXPECT_FALSE(BlurMapColumns(2.0, &columns.world));
  EXPECT_EQ(melt.values, columns.values);
}

// The columns pass walks a padded map by rowbytes and is the rows pass of the transposed map;
// padding is never written.
TEST_F(BlurTest, ColumnsPassIsTheTransposedRowsPass) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  const int32_t w = 13;
  const int32_t h = 9;
  // The padding value lies outside the 0 to 1 range of the random entries, so a stray write or a
  // read into the blur would show.
  MapBuffer map(w, h, 3, -7.0f);
  MapBuffer transposed(h, w);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) map.at(x, y) = transposed.at(y, x) = value(random);
  }
  EXPECT_FALSE(BlurMapColumns(4.5, &map.world));
  EXPECT_FALSE(BlurMapRows(4.5, &transposed.world));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(map.at(x, y), transposed.at(y, x));
    for (int32_t x = w; x < map.stride; ++x) ASSERT_EQ(map.at(x, y), -7.0f) << "padding written";
  }
}

// Against a direct convolution with clamped positions: the tails stand for every tap beyond
// the edge, including kernels far wider than the line.
TEST_F(BlurTest, MatchesClampedConvolution) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int32_t count : {1, 2, 5, 40}) {
    for (float radius : {0.5f, 1.0f, 2.75f, 30.0f}) {
      const int32_t n = static_cast<int32_t>(std::floor(radius)) + 1;
      std::vector<float> tails;
      const std::vector<float> kernel = Kernel(radius, n, &tails);
      std::vector<float> line(static_cast<size_t>(count));
      for (float& v : line) v = value(random);
      for (int32_t j = 0; j < count; ++j) {
        double direct = 0.0;
        // Both ends count: for radius 0.5, n is 1 and kernel[1] is about 0.17, not 0.
        for (int32_t i = -n; i <= n; ++i) {
          // With a count of 1 and radius 30, all 63 taps land on entry 0.
          const int32_t p = std::clamp(j + i, 0, count - 1);
          direct += double(kernel[size_t(std::abs(i))]) * double(line[size_t(p)]);
        }
        EXPECT_NEAR(ClampedTap(j, count, line.data(), kernel.data(), tails.data(), n), direct,
                    1e-5)
            << "count " << count << " radius " << radius << " j " << j;
      }
    }
  }
}

}  // namespace
}  // namespace lumivane
