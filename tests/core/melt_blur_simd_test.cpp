// The vector blur paths against the scalar reference: every output bit-identical, on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ci_skip.h"
#include "render/melt_blur.h"
#include "test_global_memory.h"

namespace lumivane {
namespace {

constexpr uint32_t kPaddingBits = 0x7fc0beefu;  // a NaN the blur never produces

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A float map in a PF_EffectWorld whose rows carry padding that must never be written.
struct PaddedMap {
  int32_t width;
  int32_t height;
  int32_t stride;  // floats per row
  std::vector<float> values;
  PF_EffectWorld world{};

  PaddedMap(int32_t w, int32_t h, int32_t padding)
      : width(w),
        height(h),
        stride(w + padding),
        values(std::size_t(stride) * std::size_t(h), FromBits(kPaddingBits)) {
    world.width = w;
    world.height = h;
    world.rowbytes = stride * 4;
    world.data = values.data();
  }
  PaddedMap(const PaddedMap& other)
      : width(other.width),
        height(other.height),
        stride(other.stride),
        values(other.values),
        world(other.world) {
    world.data = values.data();
  }
  PaddedMap& operator=(const PaddedMap&) = delete;

  float& at(int32_t x, int32_t y) {
    return values[std::size_t(y) * std::size_t(stride) + std::size_t(x)];
  }

  bool SameBits(const PaddedMap& other) const {
    return values.size() == other.values.size() &&
           std::memcmp(values.data(), other.values.data(), values.size() * sizeof(float)) == 0;
  }
  bool PaddingIntact() const {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = width; x < stride; ++x) {
        uint32_t bits;
        std::memcpy(&bits, &values[std::size_t(y) * std::size_t(stride) + std::size_t(x)], 4);
        if (bits != kPaddingBits) return false;
      }
    }
    return true;
  }
  // The first entry whose bits differ, for the failure message.
  std::string FirstDifference(const PaddedMap& other) const {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < stride; ++x) {
        const std::size_t i = std::size_t(y) * std::size_t(stride) + std::size_t(x);
        if (std::memcmp(&values[i], &other.values[i], sizeof(float)) != 0) {
          return "at (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): " + std::to_string(values[i]) + " vs " + std::to_string(other.values[i]);
        }
      }
    }
    return "none";
  }
};

enum class Content {
  kNoise,         // every value independent in [0, 1]
  kRuns,          // long runs along rows and columns of 0, -0, 1 and random values
  kStraightEdge,  // exact 0 and 1 on either side of a straight line
  kRepeatedRow,   // one row of runs and noise repeated down the map, broken in some columns
};

const char* ContentName(Content content) {
  switch (content) {
    case Content::kNoise:
      return "noise";
    case Content::kRuns:
      return "runs";
    case Content::kStraightEdge:
      return "edge";
    case Content::kRepeatedRow:
      return "repeated row";
  }
  return "?";
}

PaddedMap MakeMap(Content content, int32_t width, int32_t height, uint32_t seed) {
  PaddedMap map(width, height, 3);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  switch (content) {
    case Content::kNoise:
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) map.at(x, y) = unit(random);
      }
      break;
    case Content::kRuns: {
      const float choices[] = {0.0f, -0.0f, 1.0f};
      std::uniform_int_distribution<int32_t> run_length(1, 400);
      std::uniform_int_distribution<int32_t> pick(0, 3);
      for (int32_t y = 0; y < height; ++y) {
        // Most rows repeat the one above, so columns have long runs as well.
        if (y > 0 && unit(random) < 0.9f) {
          for (int32_t x = 0; x < width; ++x) map.at(x, y) = map.at(x, y - 1);
          continue;
        }
        for (int32_t x = 0; x < width;) {
          const int32_t choice = pick(random);
          const float value = choice < 3 ? choices[choice] : unit(random);
          for (int32_t end = std::min(width, x + run_length(random)); x < end; ++x) {
            map.at(x, y) = value;
          }
        }
      }
      break;
    }
    case Content::kStraightEdge: {
      // A line through the map at an angle chosen by the seed: vertical, horizontal or slanted.
      const double angles[] = {0.0, 1.5707963267948966, 0.6};
      const double angle = angles[seed % 3];
      const double cx = width * 0.37;
      const double cy = height * 0.61;
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const double side = std::cos(angle) * (x - cx) + std::sin(angle) * (y - cy);
          map.at(x, y) = side >= 0.0 ? 1.0f : 0.0f;
        }
      }
      break;
    }
    case Content::kRepeatedRow: {
      const float choices[] = {0.0f, -0.0f, 1.0f, 0.25f};
      std::uniform_int_distribution<int32_t> run_length(1, 90);
      std::uniform_int_distribution<int32_t> pick(0, 4);
      for (int32_t x = 0; x < width;) {
        const int32_t choice = pick(random);
        for (int32_t end = std::min(width, x + run_length(random)); x < end; ++x) {
          map.at(x, 0) = choice < 4 ? choices[choice] : unit(random);
        }
      }
      for (int32_t y = 1; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) map.at(x, y) = map.at(x, 0);
      }
      // Odd seeds break the repetition in one row (the last, the second or one half way), in
      // the columns from 300 on only, so some bands of the columns pass repeat and others do not.
      if (seed % 2 == 1 && width > 1 && height > 1) {
        const int32_t y = seed % 4 == 1 ? height - 1 : seed % 8 == 3 ? 1 : height / 2;
        for (int32_t x = std::min(300, width - 1); x < width; ++x) map.at(x, y) = unit(random);
      }
      break;
    }
  }
  return map;
}

class BlurPathTest : public ::testing::TestWithParam<BlurPath> {
 protected:
  void SetUp() override {
    // CI machines must have AVX2; AVX-512 is only on some, and its path is tested where it is.
    if (!BlurPathAvailable(GetParam())) {
      if (GetParam() == BlurPath::kAvx512) GTEST_SKIP() << "the processor lacks AVX-512";
      LUMIVANE_SKIP_UNLESS_CI("the processor lacks this path");
    }
    testmem::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(testmem::LiveAllocations(), 0) << "scratch memory not given back";
    EXPECT_TRUE(testmem::AllZeroInit());
  }
};

struct Size {
  int32_t width;
  int32_t height;
};

// Each pass on its own, so a difference names the pass; the columns pass then starts from the
// same row-blurred map on both sides.
TEST_P(BlurPathTest, BitIdenticalToTheScalarPath) {
  // 34, 35 and 36 rows: the columns pass at radius 15 (n = 16) on a map one row shorter than, as
  // long as and one row longer than the strip that stands for a column of one value.
  const Size sizes[] = {{1, 1},    {1, 45},   {45, 1},   {2, 3},     {5, 4},
                        {17, 9},   {50, 23},  {131, 67}, {300, 210}, {613, 40},
                        {40, 613}, {613, 34}, {613, 35}, {613, 36}};
  const double radii[] = {0.5, 1.0, 1.75, 3.0, 7.3, 20.0, 63.5, 200.0, 1000.0};
  const Content contents[] = {Content::kNoise, Content::kRuns, Content::kStraightEdge,
                              Content::kRepeatedRow, Content::kRepeatedRow};
  uint32_t seed = 1;
  for (const Size size : sizes) {
    for (const double radius : radii) {
      for (const Content content : contents) {
        ++seed;
        const PaddedMap original = MakeMap(content, size.width, size.height, seed);
        PaddedMap reference = original;
        PaddedMap vector = original;
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " radius "
                                          << radius << " " << ContentName(content));
        ASSERT_FALSE(BlurMapRowsUsing(BlurPath::kScalar, radius, &reference.world));
        ASSERT_FALSE(BlurMapRowsUsing(GetParam(), radius, &vector.world));
        ASSERT_TRUE(vector.SameBits(reference))
            << "rows pass " << vector.FirstDifference(reference);

        ASSERT_FALSE(BlurMapColumnsUsing(BlurPath::kScalar, radius * 0.75, &reference.world));
        ASSERT_FALSE(BlurMapColumnsUsing(GetParam(), radius * 0.75, &vector.world));
        ASSERT_TRUE(vector.SameBits(reference))
            << "columns pass " << vector.FirstDifference(reference);
        ASSERT_TRUE(vector.PaddingIntact());
      }
    }
  }
}

// The whole blur, where rows that repeat the first are blurred once for both passes: maps whose
// rows all repeat, or stop repeating at some row or in some columns, as short as the columns
// pass's shortcut allows and shorter, against the scalar path.
TEST_P(BlurPathTest, RepeatedRowsMatchTheScalarPath) {
  const Size sizes[] = {{1, 1}, {7, 2}, {613, 5}, {613, 43}, {613, 44}, {613, 45}, {300, 210}};
  const double radii[][2] = {{20.0, 20.0}, {0.0, 20.0}, {20.0, 0.0}, {0.5, 1.0}, {200.0, 3.5}};
  uint32_t seed = 0;
  for (const Size size : sizes) {
    for (const auto& radius : radii) {
      for (int variant = 0; variant < 5; ++variant) {
        ++seed;
        // Every row repeating; the repetition broken at the last row, the second, half way; a
        // vertical straight edge.
        const Content content = variant == 4 ? Content::kStraightEdge : Content::kRepeatedRow;
        const uint32_t seeds[] = {8 * seed, 8 * seed + 1, 8 * seed + 3, 8 * seed + 7, 3 * seed};
        const uint32_t map_seed = seeds[variant];
        const PaddedMap original = MakeMap(content, size.width, size.height, map_seed);
        PaddedMap reference = original;
        PaddedMap vector = original;
        SCOPED_TRACE(::testing::Message()
                     << size.width << "x" << size.height << " radii " << radius[0] << ", "
                     << radius[1] << " " << ContentName(content) << " seed " << map_seed);
        BlurMeltMapUsing(BlurPath::kScalar, radius[0], radius[1], &reference.world);
        BlurMeltMapUsing(GetParam(), radius[0], radius[1], &vector.world);
        ASSERT_TRUE(vector.SameBits(reference)) << vector.FirstDifference(reference);
        ASSERT_TRUE(vector.PaddingIntact());
      }
    }
  }
}

// A bottom-up map: data points at the last row in memory and rowbytes is negative.
TEST_P(BlurPathTest, BottomUpMapMatchesTheScalarPath) {
  for (const auto& [content, radius] :
       {std::pair{Content::kRuns, 1.5}, std::pair{Content::kRuns, 20.0},
        std::pair{Content::kRepeatedRow, 1.5}, std::pair{Content::kRepeatedRow, 15.0}}) {
    const PaddedMap original = MakeMap(content, 70, 41, 9);
    PaddedMap reference = original;
    PaddedMap vector = original;
    for (PaddedMap* map : {&reference, &vector}) {
      map->world.data =
          map->values.data() + std::size_t(map->height - 1) * std::size_t(map->stride);
      map->world.rowbytes = -map->stride * 4;
    }
    ASSERT_FALSE(BlurMeltMapUsing(BlurPath::kScalar, radius, radius, &reference.world));
    ASSERT_FALSE(BlurMeltMapUsing(GetParam(), radius, radius, &vector.world));
    EXPECT_TRUE(vector.SameBits(reference))
        << ContentName(content) << " radius " << radius << " " << vector.FirstDifference(reference);
    EXPECT_TRUE(vector.PaddingIntact());
  }
}

// Signed zeros: a window of -0 sums to -0 and one of +0 to +0, in runs long enough to be
// filled or skipped, and lanes whose walk ended early must keep a -0 sum.
TEST_P(BlurPathTest, KeepsTheSignOfZeroSums) {
  PaddedMap map(300, 200, 2);
  for (int32_t y = 0; y < 200; ++y) {
    for (int32_t x = 0; x < 300; ++x) {
      const bool negative = ((x / 70) + (y / 50)) % 2 == 0;
      map.at(x, y) = negative ? -0.0f : 0.0f;
    }
  }
  map.at(150, 100) = -1.0f;
  for (const double radius : {0.5, 4.0, 30.0, 1000.0}) {
    PaddedMap reference = map;
    PaddedMap vector = map;
    ASSERT_FALSE(BlurMeltMapUsing(BlurPath::kScalar, radius, radius, &reference.world));
    ASSERT_FALSE(BlurMeltMapUsing(GetParam(), radius, radius, &vector.world));
    EXPECT_TRUE(vector.SameBits(reference))
        << "radius " << radius << " " << vector.FirstDifference(reference);
  }
}

// The pass's contract holds on every path: nothing done and no memory for radii that are not
// positive; kernel and tails of 4 n + 8 bytes; a failed allocation leaves the map unchanged and
// gives back what was taken.
TEST_P(BlurPathTest, KeepsThePassContract) {
  PaddedMap map = MakeMap(Content::kNoise, 37, 21, 5);
  const PaddedMap before = map;
  for (const double radius : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(BlurMapRowsUsing(GetParam(), radius, &map.world));
    EXPECT_TRUE(BlurMapColumnsUsing(GetParam(), radius, &map.world));
  }
  EXPECT_TRUE(testmem::RequestedSizes().empty());
  EXPECT_TRUE(map.SameBits(before));

  for (const bool rows : {true, false}) {
    testmem::Reset();
    EXPECT_FALSE(rows ? BlurMapRowsUsing(GetParam(), 2000.0, &map.world)
                      : BlurMapColumnsUsing(GetParam(), 2000.0, &map.world));
    ASSERT_EQ(testmem::RequestedSizes().size(), 3u);
    EXPECT_EQ(testmem::RequestedSizes()[0], 4012u);
    EXPECT_EQ(testmem::RequestedSizes()[1], 4012u);

    for (int failing = 0; failing < 3; ++failing) {
      testmem::Reset();
      testmem::FailAllocation(failing);
      const PaddedMap unchanged = map;
      EXPECT_TRUE(rows ? BlurMapRowsUsing(GetParam(), 3.5, &map.world)
                       : BlurMapColumnsUsing(GetParam(), 3.5, &map.world));
      EXPECT_TRUE(map.SameBits(unchanged)) << "allocation " << failing;
      EXPECT_EQ(testmem::RequestedSizes().size(), std::size_t(failing) + 1);
      EXPECT_EQ(testmem::LiveAllocations(), 0);
    }
  }
}

// A map's rows copied from a map made beforehand, as a builder would write them.
struct RowsFrom {
  const PaddedMap* original;
  int64_t rows_built = 0;

  static void Build(void* context, int32_t first_row, int32_t row_count, float* rows,
                    std::ptrdiff_t rowbytes) {
    auto& self = *static_cast<RowsFrom*>(context);
    const PaddedMap& from = *self.original;
    for (int32_t k = 0; k < row_count; ++k) {
      std::memcpy(reinterpret_cast<char*>(rows) + k * rowbytes,
                  from.values.data() + std::size_t(first_row + k) * std::size_t(from.stride),
                  std::size_t(from.width) * sizeof(float));
    }
    self.rows_built += row_count;
  }
};

// Building the map inside the blur gives the bits, the scratch and the result of building it
// first and blurring it after, on every path and whichever allocation fails; the map starts
// as NaNs, so a row left unbuilt shows.
TEST_P(BlurPathTest, BuildingAsItBlursMatchesBuildingFirst) {
  const Size sizes[] = {{1, 1}, {45, 1}, {1, 45}, {17, 9}, {300, 210}, {613, 44}};
  const double radii[][2] = {{20.0, 20.0}, {0.0, 7.0}, {7.0, 0.0}, {1.75, 63.5}, {1000.0, 0.5}};
  const Content contents[] = {Content::kNoise, Content::kStraightEdge, Content::kRepeatedRow,
                              Content::kRepeatedRow};
  uint32_t seed = 40;
  for (const BlurPath path : {BlurPath::kScalar, GetParam()}) {
    for (const Size size : sizes) {
      for (const auto& radius : radii) {
        for (const Content content : contents) {
          ++seed;
          const PaddedMap original = MakeMap(content, size.width, size.height, seed);
          SCOPED_TRACE(::testing::Message()
                       << (path == BlurPath::kScalar ? "scalar " : "vector ") << size.width << "x"
                       << size.height << " radii " << radius[0] << ", " << radius[1] << " "
                       << ContentName(content) << " seed " << seed);
          // Allocation -1 fails none; the others fail that one allocation.
          for (int failing = -1; failing < 6; ++failing) {
            PaddedMap reference = original;
            testmem::Reset();
            testmem::FailAllocation(failing);
            const bool reference_result =
                BlurMeltMapUsing(path, radius[0], radius[1], &reference.world);
            const std::vector<std::size_t> reference_sizes = testmem::RequestedSizes();

            PaddedMap built(size.width, size.height, 3);
            RowsFrom rows{&original};
            testmem::Reset();
            testmem::FailAllocation(failing);
            const bool result = BuildAndBlurMeltMapUsing(
                path, MapRowSource{&rows, &RowsFrom::Build}, radius[0], radius[1], &built.world);
            ASSERT_TRUE(built.SameBits(reference))
                << "allocation " << failing << ": " << built.FirstDifference(reference);
            EXPECT_EQ(result, reference_result) << "allocation " << failing;
            EXPECT_EQ(testmem::RequestedSizes(), reference_sizes) << "allocation " << failing;
            EXPECT_EQ(testmem::LiveAllocations(), 0);
            EXPECT_GE(rows.rows_built, size.height);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlurPathTest,
                         ::testing::Values(BlurPath::kSse2, BlurPath::kAvx2, BlurPath::kAvx512),
                         [](const ::testing::TestParamInfo<BlurPath>& path) {
                           switch (path.param) {
                             case BlurPath::kSse2:
                               return std::string("Sse2");
                             case BlurPath::kAvx2:
                               return std::string("Avx2");
                             case BlurPath::kAvx512:
                               return std::string("Avx512");
                             case BlurPath::kScalar:
                             case BlurPath::kBest:
                               break;
                           }
                           return std::string("Other");
                         });

}  // namespace
}  // namespace lumivane
