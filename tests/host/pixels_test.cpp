// The area sampler and the resampling copy against values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host/host_pixels.h"
#include "host/host_thread_pool.h"
#include "world_test_support.h"

namespace {

using namespace hosttest;
using refhost::detail::AreaSample16;
using refhost::detail::AreaSample8;
using refhost::detail::CopyWorld;

constexpr PF_Fixed Fx(double pixels) {
  return static_cast<PF_Fixed>(pixels * 65536.0);
}

PF_SampPB Block(PF_EffectWorld* src, PF_Fixed rx = 0, PF_Fixed ry = 0) {
  PF_SampPB block{};
  block.src = src;
  block.x_radius = rx;
  block.y_radius = ry;
  return block;
}

uint8_t SampleRed(World8& world, PF_Fixed x, PF_Fixed y, PF_Fixed rx = 0, PF_Fixed ry = 0) {
  const PF_SampPB block = Block(&world.world, rx, ry);
  PF_Pixel out{};
  EXPECT_EQ(AreaSample8(x, y, &block, &out), PF_Err_NONE);
  return out.red;
}

TEST(AreaSample, BilinearAtZeroRadii) {
  World8 row(4, 1);
  FillRow(row, 0, {0, 255, 200, 10});
  struct Case {
    double x;
    uint8_t red;
  };
  // Integer positions are pixel centres; halves round up.
  for (const Case c : {Case{0, 0}, Case{1, 255}, Case{3, 10}, Case{0.5, 128}, Case{0.25, 64},
                       Case{1.75, 214}, Case{2.5, 105}}) {
    EXPECT_EQ(SampleRed(row, Fx(c.x), 0), c.red) << "x = " << c.x;
  }

  World8 square(2, 2);
  square.at(0, 0) = Grey8(0);
  square.at(1, 0) = Grey8(100);
  square.at(0, 1) = Grey8(200);
  square.at(1, 1) = Grey8(255);
  EXPECT_EQ(SampleRed(square, Fx(0.5), Fx(0.5)), 139);    // 138.75
  EXPECT_EQ(SampleRed(square, Fx(0.25), Fx(0.75)), 167);  // 0.25 * 25 + 0.75 * 213.75
  EXPECT_EQ(SampleRed(square, 1, 0), 0);                  // 1/65536 of a pixel along
}

TEST(AreaSample, BoxAverageWeighsPartialPixels) {
  World8 row(4, 1);
  FillRow(row, 0, {0, 100, 200, 255});
  // Box [0.5, 2.0]: all of pixel 1, half of pixel 2: (100 + 0.5 * 200) / 1.5.
  EXPECT_EQ(SampleRed(row, Fx(1.25), 0, Fx(0.75)), 133);
  // Box [0.5, 2.5]: pixels 1 and 2 whole.
  EXPECT_EQ(SampleRed(row, Fx(1.5), 0, Fx(1.0)), 150);
  // A zero y radius on one row interpolates; a y radius covers only edge copies of the row.
  EXPECT_EQ(SampleRed(row, Fx(1.25), 0, Fx(0.75), Fx(3.0)), 133);
  // Negative radii count as their size.
  EXPECT_EQ(SampleRed(row, Fx(1.25), 0, -Fx(0.75)), 133);

  World8 grid(3, 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) grid.at(x, y) = Grey8(uint8_t(10 * (3 * y + x)));
  }
  // The whole 3 x 3 block around the centre: the mean of 0..80.
  EXPECT_EQ(SampleRed(grid, Fx(1), Fx(1), Fx(1.5), Fx(1.5)), 40);
  // The box of radius 0.5 around (1, 1) is exactly pixel (1, 1).
  EXPECT_EQ(SampleRed(grid, Fx(1), Fx(1), Fx(0.5), Fx(0.5)), 40);
  // Box [0.5, 1.5] x [0, 1] around (1, 0.5): half of pixel (1,0) = 10 and half of (1,1) = 40.
  EXPECT_EQ(SampleRed(grid, Fx(1), Fx(0.5), Fx(0.5), Fx(0.5)), 25);
  // Zero x radius, y box: interpolate x at 0.5 between columns 0 and 1 over rows 0..1 half each.
  EXPECT_EQ(SampleRed(grid, Fx(0.5), Fx(0.5), 0, Fx(0.5)), 20);  // (5 + 35) / 2
}

TEST(AreaSample, ClampsPositionsAndExtendsEdges) {
  World8 row(3, 1);
  FillRow(row, 0, {10, 20, 30});
  EXPECT_EQ(SampleRed(row, Fx(-5), Fx(-5)), 10);
  EXPECT_EQ(SampleRed(row, Fx(2.5), Fx(7)), 30);
  // Box [-1, 1] at the left edge: pixel 0 stands for [-1, 0.5] (1.5), pixel 1 for [0.5, 1].
  EXPECT_EQ(SampleRed(row, 0, 0, Fx(1.0)), 13);  // (1.5 * 10 + 0.5 * 20) / 2 = 12.5
  // Extreme inputs: positions clamp, and a box of any size stays finite and in range.
  EXPECT_EQ(SampleRed(row, INT_MIN, INT_MIN), 10);
  EXPECT_EQ(SampleRed(row, INT_MAX, INT_MAX), 30);
  EXPECT_EQ(SampleRed(row, INT_MIN, INT_MAX, INT_MAX, INT_MAX), 20);
  EXPECT_EQ(SampleRed(row, INT_MAX, INT_MIN, INT_MIN, INT_MIN), 20);
  EXPECT_EQ(SampleRed(row, INT_MAX, 0, INT_MIN, 0), 20);

  World8 one(1, 1);
  one.at(0, 0) = PF_Pixel{1, 2, 3, 4};
  const PF_SampPB block = Block(&one.world, INT_MAX, 5);
  PF_Pixel out{};
  ASSERT_EQ(AreaSample8(INT_MIN, INT_MAX, &block, &out), PF_Err_NONE);
  EXPECT_TRUE(out == (PF_Pixel{1, 2, 3, 4}));
}

TEST(AreaSample, SixteenBitsAndAllChannels) {
  World16 row(2, 1);
  row.at(0, 0) = PF_Pixel16{0, 0, 32768, 100};
  row.at(1, 0) = PF_Pixel16{32768, 32768, 0, 301};
  const PF_SampPB block = Block(&row.world);
  PF_Pixel16 out{};
  ASSERT_EQ(AreaSample16(Fx(0.5), 0, &block, &out), PF_Err_NONE);
  EXPECT_TRUE(out == (PF_Pixel16{16384, 16384, 16384, 201}));  // 200.5 rounds up
  ASSERT_EQ(AreaSample16(Fx(0.75), 0, &block, &out), PF_Err_NONE);
  EXPECT_TRUE(out == (PF_Pixel16{24576, 24576, 8192, 251}));  // 250.75
}

TEST(AreaSample, RefusesBadBlocksAndWorlds) {
  World8 row8(2, 1);
  World16 row16(2, 1);
  PF_Pixel out8{};
  PF_Pixel16 out16{};
  PF_SampPB block = Block(&row8.world);
  EXPECT_EQ(AreaSample8(0, 0, nullptr, &out8), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(AreaSample8(0, 0, &block, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  block.reserved = 1;
  EXPECT_EQ(AreaSample8(0, 0, &block, &out8), PF_Err_BAD_CALLBACK_PARAM);
  block.reserved = 0;
  EXPECT_EQ(AreaSample16(0, 0, &block, &out16), PF_Err_BAD_WORLD);  // 8-bit world
  block.src = &row16.world;
  EXPECT_EQ(AreaSample8(0, 0, &block, &out8), PF_Err_BAD_WORLD);
  PF_EffectWorld empty{};
  block.src = &empty;
  EXPECT_EQ(AreaSample8(0, 0, &block, &out8), PF_Err_BAD_WORLD);
  block.src = nullptr;
  EXPECT_EQ(AreaSample8(0, 0, &block, &out8), PF_Err_BAD_WORLD);
}

// ---- Exactness, and the summed-area tables ----------------------------------------------------

// The documented box, summed pixel by pixel in 128-bit integers: each pixel's weight is the
// length of its (edge-extended) interval that the box covers, or the linear weight on an axis of
// zero radius; the result is the exact average rounded to nearest, halves up.
__extension__ using Int128 = __int128;

std::vector<Int128> ReferenceWeights(PF_Fixed position, PF_Fixed radius, int32_t count) {
  constexpr int64_t kOne = 65536;
  const int64_t pos = std::clamp<int64_t>(position, 0, int64_t{count - 1} * kOne);
  const int64_t r = std::abs(int64_t{radius});
  std::vector<Int128> weights(size_t(count), 0);
  if (r == 0) {
    weights[size_t(pos / kOne)] += kOne - pos % kOne;
    if (pos % kOne != 0) weights[size_t(pos / kOne) + 1] += pos % kOne;
    return weights;
  }
  constexpr int64_t kFar = int64_t{1} << 40;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t lo = i == 0 ? -kFar : i * kOne - kOne / 2;
    const int64_t hi = i == count - 1 ? kFar : i * kOne + kOne / 2;
    weights[size_t(i)] = std::max<int64_t>(0, std::min(hi, pos + r) - std::max(lo, pos - r));
  }
  return weights;
}

template <typename Pixel>
Pixel ReferenceSample(const TestWorld<Pixel>& world, PF_Fixed x, PF_Fixed y, PF_Fixed rx,
                      PF_Fixed ry) {
  const auto wx = ReferenceWeights(x, rx, world.world.width);
  const auto wy = ReferenceWeights(y, ry, world.world.height);
  Int128 sums[4] = {0, 0, 0, 0};
  Int128 total_x = 0, total_y = 0;
  for (const Int128 w : wx) total_x += w;
  for (const Int128 w : wy) total_y += w;
  for (size_t j = 0; j < wy.size(); ++j) {
    for (size_t i = 0; i < wx.size(); ++i) {
      const Pixel& p = world.pixels[j * size_t(world.stride) + i];
      const Int128 w = wx[i] * wy[j];
      sums[0] += w * p.alpha;
      sums[1] += w * p.red;
      sums[2] += w * p.green;
      sums[3] += w * p.blue;
    }
  }
  const Int128 total = total_x * total_y;
  using Channel = decltype(Pixel{}.red);
  const auto round = [&](Int128 sum) { return Channel((2 * sum + total) / (2 * total)); };
  return Pixel{round(sums[0]), round(sums[1]), round(sums[2]), round(sums[3])};
}

const refhost::detail::SummedAreaTable* GiveTable(void* context, const PF_EffectWorld&) {
  return static_cast<const refhost::detail::SummedAreaTable*>(context);
}

// Mostly noise, with runs of full and zero so that the largest sums occur; padded rows.
template <typename Pixel>
void FillNoisy(TestWorld<Pixel>& world, uint32_t seed) {
  std::mt19937 random(seed);
  const int32_t full = sizeof(Pixel) == 8 ? 32768 : 255;
  for (Pixel& p : world.pixels) {
    const auto value = [&] {
      const uint32_t pick = random() % 8;
      return pick == 0 ? full : pick == 1 ? 0 : int32_t(random() % uint32_t(full + 1));
    };
    using Channel = decltype(p.red);
    p = Pixel{Channel(value()), Channel(value()), Channel(value()), Channel(value())};
  }
}

template <typename Pixel>
Pixel Sampled(const TestWorld<Pixel>& world, PF_Fixed x, PF_Fixed y, PF_Fixed rx, PF_Fixed ry,
              const refhost::detail::SampleTables* tables = nullptr) {
  const PF_SampPB block = Block(const_cast<PF_EffectWorld*>(&world.world), rx, ry);
  Pixel out{};
  PF_Err err;
  if constexpr (sizeof(Pixel) == 8) {
    err = AreaSample16(x, y, &block, &out, tables);
  } else {
    err = AreaSample8(x, y, &block, &out, tables);
  }
  EXPECT_EQ(err, PF_Err_NONE);
  return out;
}

template <typename Pixel>
void ExpectExactSamples(int32_t width, int32_t height, uint32_t seed) {
  TestWorld<Pixel> world(width, height, 3);
  FillNoisy(world, seed);
  const refhost::detail::SummedAreaTable table = refhost::detail::MakeSummedAreaTable(world.world);
  // Tile sums of twice the world's bytes, and 16 bytes for every point of the tile columns and
  // rows: about 2 bytes per pixel.
  const size_t world_bytes = size_t(width) * size_t(height) * sizeof(Pixel);
  EXPECT_EQ(table.bytes, refhost::detail::SummedAreaTableBytes(world.world));
  EXPECT_LE(table.bytes, 2 * world_bytes + 2 * size_t(width) * size_t(height) +
                             17 * size_t(width + height) + 32);
  refhost::detail::SampleTables tables;
  tables.find = &GiveTable;
  tables.context = const_cast<refhost::detail::SummedAreaTable*>(&table);
  tables.min_box_pixels = 1;  // every box from the table

  // Positions inside, on and beyond the edges; radii from none to far beyond the world. A box
  // 19.5 pixels across spans 20 or 21 pixels by its position: the largest box summed in one
  // pass, and the smallest beyond it.
  const std::vector<PF_Fixed> xs = {INT_MIN,
                                    -Fx(3),
                                    0,
                                    1,
                                    Fx(0.5),
                                    Fx(1.3),
                                    Fx(width / 2.0 - 0.7),
                                    Fx(width - 1.5),
                                    Fx(width - 1),
                                    Fx(width + 4),
                                    INT_MAX};
  const std::vector<PF_Fixed> ys = {
      INT_MIN,          0,      Fx(0.25), Fx(2.5), Fx(height / 2.0 + 0.1), Fx(height - 1),
      Fx(height + 0.5), INT_MAX};
  const std::vector<PF_Fixed> radii = {0,        1,        Fx(0.5),  Fx(0.75),   -Fx(1.9), Fx(3.3),
                                       Fx(7.01), Fx(9.75), Fx(20.5), Fx(1000.1), INT_MAX,  INT_MIN};
  for (const PF_Fixed x : xs) {
    for (const PF_Fixed y : ys) {
      for (const PF_Fixed rx : radii) {
        for (const PF_Fixed ry : radii) {
          const Pixel expected = ReferenceSample(world, x, y, rx, ry);
          const Pixel direct = Sampled(world, x, y, rx, ry);
          const Pixel tabled = Sampled(world, x, y, rx, ry, &tables);
          const auto where = [&] {
            return testing::Message() << width << " x " << height << " at (" << x << ", " << y
                                      << ") radii (" << rx << ", " << ry << ")";
          };
          ASSERT_TRUE(direct == expected) << where() << ", summed directly";
          ASSERT_TRUE(tabled == expected) << where() << ", from the table";
        }
      }
    }
  }
}

TEST(AreaSample, ExactAtBothDepthsDirectAndFromTables) {
  // Sizes below, at and off the table's tiles of 16, down to a single pixel.
  const int32_t sizes[][2] = {{1, 1},   {1, 9},   {10, 1},  {8, 8},  {16, 4},
                              {13, 11}, {37, 21}, {32, 16}, {17, 33}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    ExpectExactSamples<PF_Pixel>(size[0], size[1], seed++);
    ExpectExactSamples<PF_Pixel16>(size[0], size[1], seed++);
  }
}

// Boxes whose edges fall just inside, on and just beyond the world's first and last pixels, on
// either axis, small and beyond the size summed in one pass: where a box stops or starts
// standing for the pixels past an edge.
template <typename Pixel>
void ExpectExactAtTheEdges(int32_t width, int32_t height, uint32_t seed) {
  TestWorld<Pixel> world(width, height, 2);
  FillNoisy(world, seed);
  constexpr int64_t kHalf = 32768;
  // Positions that put the box's low edge at the left edge of pixel 0, or its high edge at the
  // right edge of the last pixel, and one unit either side of them.
  const auto edge_positions = [](PF_Fixed r, int32_t count) {
    std::vector<PF_Fixed> at;
    for (int64_t d = -1; d <= 1; ++d) {
      at.push_back(PF_Fixed(r - kHalf + d));
      at.push_back(PF_Fixed(int64_t{count} * 65536 - kHalf - r + d));
    }
    return at;
  };
  const PF_Fixed radii[] = {1, Fx(0.5), Fx(0.5) + 1, Fx(2.25), Fx(9.5), Fx(10), Fx(10.5) - 1};
  for (const PF_Fixed r : radii) {
    for (const PF_Fixed x : edge_positions(r, width)) {
      for (const PF_Fixed y : {Fx(height / 2.0 + 0.3), edge_positions(r, height)[2]}) {
        ASSERT_TRUE(Sampled(world, x, y, r, r) == ReferenceSample(world, x, y, r, r))
            << width << " x " << height << " at (" << x << ", " << y << ") radius " << r;
        ASSERT_TRUE(Sampled(world, y, x, r, r) == ReferenceSample(world, y, x, r, r))
            << width << " x " << height << " at (" << y << ", " << x << ") radius " << r;
      }
    }
  }
}

// A world at full in every channel gives full for every box, the largest sums of each path among
// them: boxes of 20 and 21 pixels, inside and across the edges, from 8 and 16 bits.
template <typename Pixel>
void ExpectFullStaysFull() {
  TestWorld<Pixel> world(45, 43, 1);
  using Channel = decltype(Pixel{}.red);
  const auto full = Channel(sizeof(Pixel) == 8 ? 32768 : 255);
  for (Pixel& p : world.pixels) p = Pixel{full, full, full, full};
  for (const PF_Fixed r : {Fx(0.5), Fx(9.99), Fx(10.0), Fx(10.49), Fx(10.5), Fx(30.0)}) {
    for (const PF_Fixed at : {Fx(21.3), Fx(10.6), Fx(2.0)}) {
      const Pixel sampled = Sampled(world, at, at, r, r);
      ASSERT_TRUE(sampled == (Pixel{full, full, full, full})) << "radius " << r << " at " << at;
    }
  }
}

// Averages exactly halfway between two values round up, whatever the total weight: columns of
// 10 and 11, and boxes centred between two columns that weigh both alike, of many heights. The
// rounded quotient is then a whole number, which a quotient estimated from the divisor's inverse
// may fall just short of.
template <typename Pixel>
void ExpectHalfwayRoundsUp() {
  TestWorld<Pixel> world(24, 30, 1);
  using Channel = decltype(Pixel{}.red);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      const auto v = Channel(10 + x % 2);
      world.pixels[size_t(y) * size_t(world.stride) + size_t(x)] = Pixel{v, v, v, v};
    }
  }
  for (const PF_Fixed rx : {Fx(0.5), Fx(1.5), Fx(4.5)}) {
    for (PF_Fixed ry = 1; ry < Fx(9.0); ry += 4093) {
      const Pixel sampled = Sampled(world, Fx(11.5), Fx(15.0), rx, ry);
      ASSERT_TRUE(sampled == (Pixel{11, 11, 11, 11})) << "radii " << rx << ", " << ry;
    }
  }
}

TEST(AreaSample, HalfwayAveragesRoundUp) {
  ExpectHalfwayRoundsUp<PF_Pixel>();
  ExpectHalfwayRoundsUp<PF_Pixel16>();
}

TEST(AreaSample, AWorldAtFullGivesFullForEveryBox) {
  ExpectFullStaysFull<PF_Pixel>();
  ExpectFullStaysFull<PF_Pixel16>();
}

TEST(AreaSample, ExactWhereABoxMeetsTheWorldsEdges) {
  ExpectExactAtTheEdges<PF_Pixel>(23, 23, 7);
  ExpectExactAtTheEdges<PF_Pixel16>(23, 23, 8);
  ExpectExactAtTheEdges<PF_Pixel>(3, 3, 9);
}

// ---- Copy ------------------------------------------------------------------------------------

std::vector<uint8_t> RedRow(World8& world, int32_t y) {
  std::vector<uint8_t> reds;
  for (int32_t x = 0; x < world.world.width; ++x) reds.push_back(world.at(x, y).red);
  return reds;
}

std::vector<uint8_t> Resized(const std::vector<uint8_t>& values, int32_t width) {
  World8 src(int32_t(values.size()), 1);
  FillRow(src, 0, values);
  World8 dst(width, 1);
  EXPECT_EQ(CopyWorld(src.world, dst.world), PF_Err_NONE);
  return RedRow(dst, 0);
}

TEST(CopyWorld, SameSizeCopiesRowsWhateverTheRowbytes) {
  World8 src(3, 2, 5);  // padded rows
  World8 dst(3, 2, 1);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) src.at(x, y) = PF_Pixel{uint8_t(x), uint8_t(y), 7, 9};
  }
  dst.at(3, 0) = Grey8(42);  // padding is not written
  ASSERT_EQ(CopyWorld(src.world, dst.world), PF_Err_NONE);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) EXPECT_TRUE(dst.at(x, y) == src.at(x, y));
  }
  EXPECT_EQ(dst.at(3, 0).red, 42);
}

TEST(CopyWorld, ResamplesAlongEachAxis) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(Resized({0, 100, 200, 255}, 2), (V{50, 228}));  // area averages (227.5 rounds up)
  EXPECT_EQ(Resized({30, 60, 90}, 2), (V{40, 80}));         // (2*30 + 60) / 3, (60 + 2*90) / 3
  EXPECT_EQ(Resized({0, 100, 200, 255}, 1), (V{139}));
  EXPECT_EQ(Resized({0, 200}, 4), (V{0, 50, 150, 200}));  // centres at 0, 0.25, 0.75, 1 (clamped)
  EXPECT_EQ(Resized({0, 200}, 3), (V{0, 100, 200}));      // centres at -1/6, 0.5, 7/6
  EXPECT_EQ(Resized({77}, 3), (V{77, 77, 77}));

  // Two dimensions: 2 x 2 to 1 x 1 averages all four; 2 x 1 to 1 x 2 shrinks x, grows y.
  World8 square(2, 2);
  square.at(0, 0) = Grey8(0);
  square.at(1, 0) = Grey8(100);
  square.at(0, 1) = Grey8(200);
  square.at(1, 1) = Grey8(255);
  World8 single(1, 1);
  ASSERT_EQ(CopyWorld(square.world, single.world), PF_Err_NONE);
  EXPECT_EQ(single.at(0, 0).red, 139);
  World8 column(1, 2);
  World8 pair(2, 1);
  FillRow(pair, 0, {0, 100});
  ASSERT_EQ(CopyWorld(pair.world, column.world), PF_Err_NONE);
  EXPECT_EQ(column.at(0, 0).red, 50);
  EXPECT_EQ(column.at(0, 1).red, 50);

  World16 wide(2, 1);
  wide.at(0, 0) = Grey16(0, 0);
  wide.at(1, 0) = Grey16(32768, 32768);
  World16 narrow(1, 1);
  ASSERT_EQ(CopyWorld(wide.world, narrow.world), PF_Err_NONE);
  EXPECT_TRUE(narrow.at(0, 0) == Grey16(16384, 16384));
}

TEST(CopyWorld, KeepsAConstantPictureConstantAtEveryEdge) {
  World16 src(7, 5);
  for (PF_Pixel16& p : src.pixels) p = PF_Pixel16{32768, 123, 0, 32768};
  for (auto [w, h] : {std::pair{3, 11}, std::pair{13, 2}, std::pair{1, 1}, std::pair{29, 31}}) {
    World16 dst(w, h);
    ASSERT_EQ(CopyWorld(src.world, dst.world), PF_Err_NONE);
    for (const PF_Pixel16& p : dst.pixels) ASSERT_TRUE(p == (PF_Pixel16{32768, 123, 0, 32768}));
  }
}

TEST(CopyWorld, SameBytesOnOneOrManyThreads) {
  World8 src(37, 23);
  std::mt19937 random(7);
  for (PF_Pixel& p : src.pixels) {
    p = PF_Pixel{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
  }
  refhost::detail::ThreadPool pool;
  for (auto [w, h] : {std::pair{61, 17}, std::pair{5, 90}}) {
    World8 serial(w, h);
    World8 parallel(w, h);
    ASSERT_EQ(CopyWorld(src.world, serial.world), PF_Err_NONE);
    ASSERT_EQ(CopyWorld(src.world, parallel.world, &pool, 8), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(serial.pixels.data(), parallel.pixels.data(),
                          serial.pixels.size() * sizeof(PF_Pixel)),
              0);
  }
}

// A world of a few megabytes is copied in blocks on the pool's threads, with stores past the
// caches: every byte of every row arrives, wherever in a 16-byte line a block or row begins, and
// the padding after the rows is left as it was.
template <typename Pixel>
void ExpectLargeCopyOnThreadsExact(int32_t width, int32_t height, int32_t padding) {
  TestWorld<Pixel> src(width, height, padding);
  std::mt19937 random(uint32_t(width + padding));
  for (Pixel& p : src.pixels) {
    p = Pixel{decltype(p.alpha)(random()), decltype(p.alpha)(random()), decltype(p.alpha)(random()),
              decltype(p.alpha)(random())};
  }
  TestWorld<Pixel> dst(width, height, padding);
  for (Pixel& p : dst.pixels) std::memset(&p, 0xA5, sizeof p);
  refhost::detail::ThreadPool pool;
  ASSERT_EQ(CopyWorld(src.world, dst.world, &pool, 8), PF_Err_NONE);
  Pixel untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_TRUE(dst.at(x, y) == src.at(x, y)) << x << ", " << y;
    }
    for (int32_t x = width; x < width + padding; ++x) ASSERT_TRUE(dst.at(x, y) == untouched);
  }
}

TEST(CopyWorld, LargeWorldsCopyExactlyOnThreads) {
  ExpectLargeCopyOnThreadsExact<PF_Pixel>(1031, 600, 0);  // packed: one span of rows a block
  ExpectLargeCopyOnThreadsExact<PF_Pixel>(1031, 600, 3);
  ExpectLargeCopyOnThreadsExact<PF_Pixel16>(517, 600, 0);
  ExpectLargeCopyOnThreadsExact<PF_Pixel16>(517, 600, 1);
}

TEST(CopyWorld, RefusesMismatchedOrEmptyWorlds) {
  World8 a(2, 2);
  World16 b(2, 2);
  EXPECT_EQ(CopyWorld(a.world, b.world), PF_Err_BAD_WORLD);
  PF_EffectWorld empty = a.world;
  empty.data = nullptr;
  EXPECT_EQ(CopyWorld(empty, a.world), PF_Err_BAD_WORLD);
  PF_EffectWorld short_rows = a.world;
  short_rows.rowbytes = 4;  // less than a row
  EXPECT_EQ(CopyWorld(a.world, short_rows), PF_Err_BAD_WORLD);
}

}  // namespace
