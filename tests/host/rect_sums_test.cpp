// The vector loops of the area sampler's plain sums against the pixel-by-pixel loop: the same
// sums for every rectangle, band and small box shape, never a pixel outside the rectangle (the
// padding beyond each row holds values that would show), and no lane that overflows on the largest
// sums.
#include "host/rect_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "world_test_support.h"

namespace {

using hosttest::TestWorld;
using refhost::detail::AddBandSums;
using refhost::detail::AddBandSumsPlain;
using refhost::detail::AddRectSums;
using refhost::detail::AddRectSumsPlain;
using refhost::detail::BandSums;
using refhost::detail::kSmallBoxSide;
using refhost::detail::PixelRect;
using refhost::detail::RowSetSums;
using refhost::detail::SmallBoxSums;
using refhost::detail::SumSmallBox;
using refhost::detail::SumSmallBoxPlain;

template <typename Pixel>
constexpr uint32_t kFull = sizeof(Pixel) == 8 ? 32768u : 255u;

// Noise inside the world, full values in the padding after each row.
template <typename Pixel>
void Fill(TestWorld<Pixel>& world, uint32_t seed) {
  using Channel = decltype(Pixel{}.red);
  std::mt19937 random(seed);
  const auto value = [&] { return Channel(random() % (kFull<Pixel> + 1)); };
  for (int32_t y = 0; y < world.world.height; ++y) {
    for (int32_t x = 0; x < world.stride; ++x) {
      world.at(x, y) = x < world.world.width ? Pixel{value(), value(), value(), value()}
                                             : Pixel{Channel(kFull<Pixel>), Channel(kFull<Pixel>),
                                                     Channel(kFull<Pixel>), Channel(kFull<Pixel>)};
    }
  }
}

template <typename Pixel>
void ExpectSameSumsForEveryShape() {
  constexpr int32_t kWidth = 150;
  constexpr int32_t kHeight = 7;
  TestWorld<Pixel> world(kWidth, kHeight, 5);
  Fill(world, sizeof(Pixel));
  // Every width up to beyond the narrow loops' limit, at the first and last column, and bands of
  // one row, a few and all rows, ending at the world's last pixel.
  for (int32_t width = 1; width <= 70; ++width) {
    for (const int32_t x0 : {0, 1, 3, kWidth - width}) {
      for (const auto& [y0, y1] : {std::pair{0, 0}, std::pair{2, 4}, std::pair{0, kHeight - 1}}) {
        const PixelRect rect{x0, x0 + width - 1, y0, y1};
        uint64_t fast[4] = {1, 2, 3, 4}, plain[4] = {1, 2, 3, 4};  // sums are added on
        AddRectSums<Pixel>(world.world, rect, fast);
        AddRectSumsPlain<Pixel>(world.world, rect, plain);
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(fast[c], plain[c]) << "rect of " << width << " from " << x0 << ", rows " << y0
                                       << ".." << y1 << ", channel " << c;
        }
        BandSums band_fast, band_plain;
        AddBandSums<Pixel>(world.world, rect, band_fast);
        AddBandSumsPlain<Pixel>(world.world, rect, band_plain);
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(band_fast.first[c], band_plain.first[c]) << "band of " << width;
          ASSERT_EQ(band_fast.between[c], band_plain.between[c]) << "band of " << width;
          ASSERT_EQ(band_fast.last[c], band_plain.last[c]) << "band of " << width;
        }
      }
    }
  }
  uint64_t empty[4] = {};
  AddRectSums<Pixel>(world.world, PixelRect{5, 4, 0, 0}, empty);
  AddRectSums<Pixel>(world.world, PixelRect{0, 3, 1, 0}, empty);
  EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0u);
}

TEST(RectSums, VectorLoopsEqualThePlainLoopForEveryShape) {
  ExpectSameSumsForEveryShape<PF_Pixel>();
  ExpectSameSumsForEveryShape<PF_Pixel16>();
}

void ExpectSameRowSetSums(const RowSetSums& fast, const RowSetSums& plain,
                          const testing::Message& where) {
  for (int c = 0; c < 4; ++c) {
    ASSERT_EQ(fast.rows[c], plain.rows[c]) << where << ", whole rows, channel " << c;
    ASSERT_EQ(fast.first[c], plain.first[c]) << where << ", first column, channel " << c;
    ASSERT_EQ(fast.last[c], plain.last[c]) << where << ", last column, channel " << c;
  }
}

// Every small box from one pixel to the largest, against the world's left and right edges and
// its top and bottom rows, the last ending at the world's last pixel; in worlds narrower than,
// as wide as and wider than the 8 pixels that narrow boxes are loaded as.
template <typename Pixel>
void ExpectSameSmallBoxSumsForEveryShape() {
  constexpr int32_t kHeight = kSmallBoxSide + 2;
  for (const int32_t world_width : {kSmallBoxSide + 9, 9, 8, 7, 1}) {
    // Rows of the narrow worlds end where their memory does, so that a load beyond a row's last
    // pixel reads outside it (which the sanitizer builds report).
    TestWorld<Pixel> world(world_width, kHeight, world_width > 9 ? 3 : 0);
    Fill(world, 7 + sizeof(Pixel));
    for (int32_t width = 1; width <= std::min(kSmallBoxSide, world_width); ++width) {
      for (int32_t height = 1; height <= kSmallBoxSide; ++height) {
        for (const int32_t x0 : {0, std::min(5, world_width - width), world_width - width}) {
          for (const int32_t y0 : {0, kHeight - height}) {
            const PixelRect rect{x0, x0 + width - 1, y0, y0 + height - 1};
            const SmallBoxSums fast = SumSmallBox<Pixel>(world.world, rect);
            const SmallBoxSums plain = SumSmallBoxPlain<Pixel>(world.world, rect);
            const auto where = [&](const char* rows) {
              return testing::Message()
                     << width << " x " << height << " box at (" << x0 << ", " << y0
                     << ") of a world " << world_width << " wide, " << rows;
            };
            ExpectSameRowSetSums(fast.all, plain.all, where("all rows"));
            ExpectSameRowSetSums(fast.first_row, plain.first_row, where("first row"));
            ExpectSameRowSetSums(fast.last_row, plain.last_row, where("last row"));
          }
        }
      }
    }
  }
}

TEST(RectSums, SmallBoxLoopsEqualThePlainLoopForEveryShape) {
  ExpectSameSmallBoxSumsForEveryShape<PF_Pixel>();
  ExpectSameSmallBoxSumsForEveryShape<PF_Pixel16>();
}

// Full values everywhere, over more pixels than each kind of lane takes before it is widened.
template <typename Pixel>
void ExpectExactFullSums(int32_t width, int32_t height, const PixelRect& rect) {
  using Channel = decltype(Pixel{}.red);
  TestWorld<Pixel> world(width, height);
  const auto full = Channel(kFull<Pixel>);
  for (Pixel& p : world.pixels) p = Pixel{full, full, full, full};
  const uint64_t columns = uint64_t(rect.x1 - rect.x0 + 1);
  const uint64_t rows = uint64_t(rect.y1 - rect.y0 + 1);
  uint64_t sum[4] = {};
  AddRectSums<Pixel>(world.world, rect, sum);
  BandSums band;
  AddBandSums<Pixel>(world.world, rect, band);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(sum[c], columns * rows * kFull<Pixel>) << width << " x " << height;
    EXPECT_EQ(band.first[c], rows * kFull<Pixel>) << width << " x " << height;
    EXPECT_EQ(band.last[c], rows * kFull<Pixel>) << width << " x " << height;
    EXPECT_EQ(band.between[c], (columns - 2) * rows * kFull<Pixel>) << width << " x " << height;
  }
  if (columns > uint64_t{kSmallBoxSide} || rows > uint64_t{kSmallBoxSide}) return;
  const SmallBoxSums box = SumSmallBox<Pixel>(world.world, rect);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(box.all.rows[c], columns * rows * kFull<Pixel>) << width << " x " << height;
    EXPECT_EQ(box.all.first[c], rows * kFull<Pixel>) << width << " x " << height;
    EXPECT_EQ(box.all.last[c], rows * kFull<Pixel>) << width << " x " << height;
    EXPECT_EQ(box.last_row.rows[c], columns * kFull<Pixel>) << width << " x " << height;
  }
}

TEST(RectSums, NoLaneOverflowsOnTheLargestSums) {
  // 8 bits: more than 2^24 pixels in one call; a narrow band of many rows.
  ExpectExactFullSums<PF_Pixel>(4100, 4100, PixelRect{0, 4099, 0, 4099});
  ExpectExactFullSums<PF_Pixel>(70, 3000, PixelRect{2, 67, 0, 2999});
  // 16 bits: a row longer than 2^16 pixels; a narrow band of many rows.
  ExpectExactFullSums<PF_Pixel16>(140000, 2, PixelRect{0, 139999, 0, 1});
  ExpectExactFullSums<PF_Pixel16>(70, 5000, PixelRect{2, 67, 0, 4999});
  // The largest small box, summed in one pass.
  constexpr int32_t kSide = kSmallBoxSide;
  ExpectExactFullSums<PF_Pixel>(kSide, kSide, PixelRect{0, kSide - 1, 0, kSide - 1});
  ExpectExactFullSums<PF_Pixel16>(kSide, kSide, PixelRect{0, kSide - 1, 0, kSide - 1});
}

}  // namespace
