// The host services reached from a command: the basic suite and its counting, the world suite,
// the iterate suites on the thread pool, progress and the parameter callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/host_services.h"
#include "host/host_thread_pool.h"
#include "world_test_support.h"

namespace {

using namespace hosttest;
using refhost::detail::CommandContext;
using refhost::detail::CurrentCommandScope;
using refhost::detail::SuiteCounters;
using refhost::detail::ThreadPool;

// A refusal is only an EXPECT failure, so the test runs on and gets null back, which callers that
// use the table check with ASSERT_NE. The cast is unchecked: `Suite` must be the type that belongs
// to the name and version. Each acquisition is counted, so callers release with the same name and
// version.
template <typename Suite>
const Suite* Acquire(const SPBasicSuite& basic, const char* name, int32_t version) {
  const void* table = nullptr;
  EXPECT_EQ(basic.AcquireSuite(name, version, &table), 0) << name;
  return static_cast<const Suite*>(table);
}

// Pixels to 16.16 fixed point, cutting off what lies below 1/65536: Fx(6.5) is 425984. The values
// used here are exact in binary, so nothing is lost.
constexpr PF_Fixed Fx(double pixels) {
  return static_cast<PF_Fixed>(pixels * 65536.0);
}

// ---- Basic suite -------------------------------------------------------------------------------

TEST(BasicSuite, SuppliesTheThreeSuitesAndNothingElse) {
  SuiteCounters counters;
  CommandContext context;
  context.counters = &counters;
  // The basic suite's functions take no context argument. This scope is what ties the calls below
  // to `context`, and so to `counters`.
  CurrentCommandScope scope(&context);
  const SPBasicSuite& basic = context.basic_suite;
  struct Case {
    const char* name;
    int32_t version;
    bool known;
  };
  // Names match exactly, letter case and trailing space included: "PF iterate16 Suite" is known
  // with its small i and refused with a capital one. The version must be equal too, so World Suite
  // 1 and 3 are both refused, not served by version 2.
  for (const Case c :
       {Case{"PF World Suite", 2, true}, Case{"PF Iterate8 Suite", 1, true},
        Case{"PF iterate16 Suite", 1, true}, Case{"PF World Suite", 1, false},
        Case{"PF World Suite", 3, false}, Case{"PF Iterate16 Suite", 1, false},
        Case{"PF World Suite ", 2, false}, Case{"", 0, false}, Case{nullptr, 2, false}}) {
    const void* table = reinterpret_cast<const void*>(&counters);  // must be overwritten
    const SPErr err = basic.AcquireSuite(c.name, c.version, &table);
    if (c.known) {
      EXPECT_EQ(err, 0);
      EXPECT_NE(table, nullptr);
      EXPECT_EQ(basic.ReleaseSuite(c.name, c.version), 0);
    } else {
      EXPECT_NE(err, 0) << (c.name ? c.name : "(null)") << " " << c.version;
      EXPECT_EQ(table, nullptr);
      // Releasing an unknown suite must fail without being counted, or the balance check at the
      // end would find an entry for it.
      EXPECT_NE(basic.ReleaseSuite(c.name, c.version), 0);
    }
  }
  // With nowhere to put the table the request has to fail, and must not count as an acquisition,
  // since no release follows it.
  EXPECT_NE(basic.AcquireSuite("PF World Suite", 2, nullptr), 0);
  EXPECT_TRUE(counters.Imbalance().empty());
}

TEST(BasicSuite, CountsAcquisitionsPerCommandModule) {
  SuiteCounters counters;
  CommandContext context;
  context.counters = &counters;
  const SPBasicSuite& basic = context.basic_suite;
  // Other tests in this process acquire suites without opening a scope, so the process-wide counts
  // need not be empty here. They are compared with this snapshot instead.
  const auto unattributed_before = refhost::detail::UnattributedSuiteCounters().Imbalance();
  {
    CurrentCommandScope scope(&context);
    Acquire<PF_WorldSuiteV2>(basic, "PF World Suite", 2);
    Acquire<PF_WorldSuiteV2>(basic, "PF World Suite", 2);
    Acquire<PF_Iterate8SuiteV1>(basic, "PF Iterate8 Suite", 1);
    EXPECT_EQ(basic.ReleaseSuite("PF World Suite", 2), 0);
    // The release reports an error yet is still counted, which is why this suite shows up below
    // with -1.
    EXPECT_NE(basic.ReleaseSuite("PF iterate16 Suite", 1), 0);  // never acquired
  }
  // Acquisitions less releases, keyed by name and version. World Suite: 2 - 1 = 1, Iterate8: 1 - 0
  // = 1, iterate16: 0 - 1 = -1. A suite that comes out even has no entry, as the empty maps in the
  // other tests show.
  const auto imbalance = counters.Imbalance();
  EXPECT_EQ(imbalance.size(), 3u);
  EXPECT_EQ(imbalance.at({"PF World Suite", 2}), 1);
  EXPECT_EQ(imbalance.at({"PF Iterate8 Suite", 1}), 1);
  EXPECT_EQ(imbalance.at({"PF iterate16 Suite", 1}), -1);
  // Nothing was counted process-wide.
  EXPECT_EQ(refhost::detail::UnattributedSuiteCounters().Imbalance(), unattributed_before);
}

TEST(BasicSuite, ConcurrentCountingStaysBalanced) {
  // The one object all eight threads share. Each suite is acquired and released 8 * 2000 = 16000
  // times, so a single lost update would leave an entry in the final balance.
  SuiteCounters counters;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&counters] {
      // Each thread has a context and a scope of its own, as separate commands running at once
      // would, and only the counters behind them are common.
      CommandContext context;
      context.counters = &counters;
      CurrentCommandScope scope(&context);
      for (int i = 0; i < 2000; ++i) {
        const void* table = nullptr;
        context.basic_suite.AcquireSuite("PF World Suite", 2, &table);
        context.basic_suite.AcquireSuite("PF Iterate8 Suite", 1, &table);
        context.basic_suite.ReleaseSuite("PF World Suite", 2);
        context.basic_suite.ReleaseSuite("PF Iterate8 Suite", 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(counters.Imbalance().empty());
}

// ---- World suite -------------------------------------------------------------------------------

TEST(WorldSuite, MakesDisposesAndDescribesWorlds) {
  CommandContext context;
  const auto* suite = Acquire<PF_WorldSuiteV2>(context.basic_suite, "PF World Suite", 2);
  ASSERT_NE(suite, nullptr);
  PF_EffectRef ref = context.in_data.effect_ref;

  PF_EffectWorld w8{};
  PF_EffectWorld w16{};
  ASSERT_EQ(suite->PF_NewWorld(ref, 5, 3, 1, FORMAT_CODE_8BIT, &w8), PF_Err_NONE);
  ASSERT_EQ(suite->PF_NewWorld(ref, 5, 3, 1, FORMAT_CODE_16BIT, &w16), PF_Err_NONE);
  EXPECT_EQ(w8.width, 5);
  EXPECT_EQ(w8.height, 3);
  // Rows are packed: 5 pixels of 4 bytes make 20 and, in the 16-bit world, 5 of 8 bytes make 40.
  // The memory checks below rely on this, comparing 3 rows as one run of 60 or 120 bytes.
  EXPECT_EQ(w8.rowbytes, 20);
  EXPECT_EQ(w8.world_flags & PF_WorldFlag_DEEP, 0);
  EXPECT_EQ(w16.rowbytes, 40);
  EXPECT_NE(w16.world_flags & PF_WorldFlag_DEEP, 0);
  const std::vector<uint8_t> zeros(120, 0);
  EXPECT_EQ(std::memcmp(w8.data, zeros.data(), 60), 0);
  EXPECT_EQ(std::memcmp(w16.data, zeros.data(), 120), 0);
  PF_PixelFormat format = 0;
  ASSERT_EQ(suite->PF_GetPixelFormat(&w8, &format), PF_Err_NONE);
  EXPECT_EQ(format, FORMAT_CODE_8BIT);
  ASSERT_EQ(suite->PF_GetPixelFormat(&w16, &format), PF_Err_NONE);
  EXPECT_EQ(format, FORMAT_CODE_16BIT);

  // Not cleared: a fixed pattern, the same on every run.
  PF_EffectWorld raw{};
  ASSERT_EQ(suite->PF_NewWorld(ref, 2, 1, 0, FORMAT_CODE_8BIT, &raw), PF_Err_NONE);
  EXPECT_EQ(static_cast<uint8_t*>(raw.data)[0], 0xA5);

  EXPECT_EQ(suite->PF_DisposeWorld(ref, &w8), PF_Err_NONE);
  // Disposal clears the caller's data pointer, and a second disposal of the same struct is refused
  // with an error.
  EXPECT_EQ(w8.data, nullptr);
  EXPECT_EQ(suite->PF_DisposeWorld(ref, &w8), PF_Err_BAD_WORLD);  // twice
  EXPECT_EQ(suite->PF_DisposeWorld(ref, &w16), PF_Err_NONE);

  // A world can be disposed of only through the context that made it. The refusal leaves `raw`
  // alive, to be collected as a leak below.
  CommandContext other;
  EXPECT_EQ(suite->PF_DisposeWorld(other.in_data.effect_ref, &raw), PF_Err_BAD_WORLD);
  // This world's memory belongs to the test, not to the suite, so the suite must refuse it and
  // leave it alone.
  World8 foreign(2, 2);
  EXPECT_EQ(suite->PF_DisposeWorld(ref, &foreign.world), PF_Err_BAD_WORLD);
  EXPECT_EQ(context.ReleaseLeakedWorlds(), 1u);  // `raw`
  EXPECT_EQ(context.basic_suite.ReleaseSuite("PF World Suite", 2), 0);
}

TEST(WorldSuite, DisposedMemoryIsReusedAndPreparedAgain) {
  // Declared before the context, which keeps a pointer to it, so that the pool is destroyed last.
  refhost::detail::PixelMemoryPool pool;
  CommandContext context;
  context.memory = &pool;
  const auto* suite = Acquire<PF_WorldSuiteV2>(context.basic_suite, "PF World Suite", 2);
  ASSERT_NE(suite, nullptr);
  PF_EffectRef ref = context.in_data.effect_ref;

  PF_EffectWorld first{};
  ASSERT_EQ(suite->PF_NewWorld(ref, 5, 3, 1, FORMAT_CODE_8BIT, &first), PF_Err_NONE);
  // Marks the pixels with a value that is neither the cleared 0 nor the uncleared 0xA5, so that
  // leftovers would show after reuse.
  std::memset(first.data, 0x3C, 60);
  const void* memory = first.data;
  ASSERT_EQ(suite->PF_DisposeWorld(ref, &first), PF_Err_NONE);
  EXPECT_EQ(pool.pooled_bytes(), 60u);

  // The same memory, with the fill of an uncleared world and then cleared: never the old pixels.
  PF_EffectWorld uncleared{};
  // Another shape with the same byte count, 3 * 5 * 4 = 60, so the block fits: the pool goes by
  // bytes, not by width and height. Byte 59 is the last one, which shows that the fill reaches the
  // end.
  ASSERT_EQ(suite->PF_NewWorld(ref, 3, 5, 0, FORMAT_CODE_8BIT, &uncleared), PF_Err_NONE);
  EXPECT_EQ(uncleared.data, memory);
  EXPECT_EQ(static_cast<uint8_t*>(uncleared.data)[59], 0xA5);
  ASSERT_EQ(suite->PF_DisposeWorld(ref, &uncleared), PF_Err_NONE);
  PF_EffectWorld cleared{};
  ASSERT_EQ(suite->PF_NewWorld(ref, 15, 1, 1, FORMAT_CODE_8BIT, &cleared), PF_Err_NONE);
  EXPECT_EQ(cleared.data, memory);
  EXPECT_EQ(std::memcmp(cleared.data, std::vector<uint8_t>(60, 0).data(), 60), 0);
  // A block in use is not counted as pooled, so the figure is back to 0 until the world is given
  // up.
  EXPECT_EQ(pool.pooled_bytes(), 0u);

  // A world the effect leaves behind gives its memory back too.
  EXPECT_EQ(context.ReleaseLeakedWorlds(), 1u);
  EXPECT_EQ(pool.pooled_bytes(), 60u);
  context.basic_suite.ReleaseSuite("PF World Suite", 2);
}

TEST(PixelMemoryPool, KeepsTheNewestBlocksWithinItsBudget) {
  refhost::detail::PixelMemoryPool pool(100);
  std::unique_ptr<uint8_t[]> a = pool.Take(40);
  std::unique_ptr<uint8_t[]> b = pool.Take(40);
  std::unique_ptr<uint8_t[]> c = pool.Take(50);
  // The addresses are noted now because the moves into the pool leave `b` and `c` empty.
  const uint8_t* const b_memory = b.get();
  const uint8_t* const c_memory = c.get();
  pool.Give(std::move(a), 40);
  pool.Give(std::move(b), 40);
  EXPECT_EQ(pool.pooled_bytes(), 80u);
  // 80 + 50 = 130 would exceed the budget of 100. Dropping the 40 bytes of `a` is enough and
  // leaves 40 + 50 = 90.
  pool.Give(std::move(c), 50);  // the oldest, a, makes room
  EXPECT_EQ(pool.pooled_bytes(), 90u);
  // Only the address is compared. The block itself is freed at the end of the statement, because
  // the temporary owner is not kept.
  EXPECT_EQ(pool.Take(40).get(), b_memory);
  EXPECT_EQ(pool.Take(50).get(), c_memory);
  EXPECT_EQ(pool.pooled_bytes(), 0u);
  // One byte over the whole budget: such a block is not kept, even though the pool is empty and
  // has nothing to drop.
  pool.Give(std::unique_ptr<uint8_t[]>(new uint8_t[101]), 101);  // larger than the budget
  EXPECT_EQ(pool.pooled_bytes(), 0u);
}

TEST(WorldSuite, RefusesBadRequests) {
  CommandContext context;
  const auto* suite = Acquire<PF_WorldSuiteV2>(context.basic_suite, "PF World Suite", 2);
  ASSERT_NE(suite, nullptr);
  PF_EffectRef ref = context.in_data.effect_ref;
  PF_EffectWorld world{};
  // An unset format and an unknown one are refused alike; there is no default depth.
  EXPECT_EQ(suite->PF_NewWorld(ref, 2, 2, 1, FORMAT_CODE_UNSET, &world), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(ref, 2, 2, 1, 0x12345678u, &world), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(ref, 0, 2, 1, FORMAT_CODE_8BIT, &world), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(ref, 2, -1, 1, FORMAT_CODE_8BIT, &world), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(ref, 2, 2, 1, FORMAT_CODE_8BIT, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(nullptr, 2, 2, 1, FORMAT_CODE_8BIT, &world),
            PF_Err_BAD_CALLBACK_PARAM);
  // Beyond INT32_MAX bytes: refused before any memory is taken.
  EXPECT_EQ(suite->PF_NewWorld(ref, 16384, 16384, 1, FORMAT_CODE_16BIT, &world),
            PF_Err_OUT_OF_MEMORY);
  // Here a single row is already too long, 4 * INT32_MAX bytes. The size has to be worked out in
  // more than 32 bits, or it would wrap to a small number and pass.
  EXPECT_EQ(suite->PF_NewWorld(ref, INT32_MAX, 1, 1, FORMAT_CODE_8BIT, &world),
            PF_Err_OUT_OF_MEMORY);
  // None of the refused requests may leave a world registered with the context.
  EXPECT_EQ(context.ReleaseLeakedWorlds(), 0u);
  context.basic_suite.ReleaseSuite("PF World Suite", 2);
}

// ---- Iterate -----------------------------------------------------------------------------------

struct Visits {
  // Turns a position into an index, y * width + x. It must be the width of the world iterated
  // over, or counts land on the wrong pixels.
  int32_t width = 0;
  // Atomic because the pixel function runs on several threads at once, and a pixel visited twice
  // must show as 2 and not be lost in a race.
  std::vector<std::atomic<int>> count;
  std::atomic<int> fail_at{-1};  // pixel index that returns fail_code
  PF_Err fail_code = 0;
  std::atomic<int> fail_at_2{-1};
  PF_Err fail_code_2 = 0;
  // When set, every call also area-samples this world at its pixel, as an effect that displaces
  // does, which has the iterate walk in strips.
  PF_InData* sampling_in_data = nullptr;
  PF_EffectWorld* sampled = nullptr;
  // The vector is made at its final size and never grows, since atomics can be neither copied nor
  // moved.
  Visits(int32_t w, int32_t h) : width(w), count(size_t(w) * size_t(h)) {}
};

// Counts the call before anything can fail, so a failing pixel counts as visited too. Alpha and
// red are carried over from the input while green and blue record the position, which lets a test
// tell whether the right input met the right output.
PF_Err CountPixel(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out) {
  auto* visits = static_cast<Visits*>(refcon);
  const int index = y * visits->width + x;
  visits->count[size_t(index)].fetch_add(1);
  if (visits->sampling_in_data != nullptr) {
    PF_SampPB block{};
    block.src = visits->sampled;
    PF_Pixel sample{};
    // The radii stay zero and the sample is thrown away: what matters is that the call is made.
    // Its position is in 16.16, hence the factor 65536.
    const PF_Err err = visits->sampling_in_data->utils->area_sample(
        visits->sampling_in_data->effect_ref, x * 65536, y * 65536, &block, &sample);
    if (err != PF_Err_NONE) return err;
  }
  *out = *in;
  // Cut to 8 bits, so the position is exact only below 256. The test that compares these channels
  // keeps to 37 x 203 for that reason.
  out->green = static_cast<uint8_t>(x);
  out->blue = static_cast<uint8_t>(y);
  // The two failures carry different codes, so the result of the iterate tells which pixel it came
  // from.
  if (index == visits->fail_at.load()) return visits->fail_code;
  if (index == visits->fail_at_2.load()) return visits->fail_code_2;
  return PF_Err_NONE;
}

PF_Err CountPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out) {
  auto* visits = static_cast<Visits*>(refcon);
  visits->count[size_t(y * visits->width + x)].fetch_add(1);
  *out = *in;
  out->green = static_cast<uint16_t>(x * 100);
  return PF_Err_NONE;
}

// Runs each test once per thread count, with both iterate suites acquired on a context that is set
// to render and has its own pool. The destructor releases what the constructor acquired.
class IterateTest : public ::testing::TestWithParam<int> {
 protected:
  IterateTest() {
    context.command = PF_Cmd_RENDER;
    context.pool = &pool;
    context.threads = GetParam();
    iterate8 = Acquire<PF_Iterate8SuiteV1>(context.basic_suite, "PF Iterate8 Suite", 1);
    iterate16 = Acquire<PF_Iterate16SuiteV1>(context.basic_suite, "PF iterate16 Suite", 1);
  }
  ~IterateTest() override {
    context.basic_suite.ReleaseSuite("PF Iterate8 Suite", 1);
    context.basic_suite.ReleaseSuite("PF iterate16 Suite", 1);
  }
  // Must stay ahead of `context`, which points to it: members are destroyed in reverse order, so
  // the pool outlives the context.
  ThreadPool pool;
  CommandContext context;
  const PF_Iterate8SuiteV1* iterate8 = nullptr;
  const PF_Iterate16SuiteV1* iterate16 = nullptr;
};

TEST_P(IterateTest, VisitsEveryPixelOnceAndReportsProgress) {
  const int32_t w = 37, h = 203;
  // Source and output have different padding after their rows, so stepping through one with the
  // row length of the other would give wrong pixels.
  World8 src(w, h, 3);
  World8 dst(w, h, 1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) src.at(x, y) = PF_Pixel{9, uint8_t(x + y), 0, 0};
  }
  std::vector<std::pair<int64_t, int64_t>> reports;
  bool off_thread = false;
  const std::thread::id self = std::this_thread::get_id();
  // The hook fills `reports` without a lock, which is right only because it runs on the calling
  // thread; `off_thread` checks just that.
  context.progress = [&](int64_t done, int64_t total) {
    if (std::this_thread::get_id() != self) off_thread = true;
    reports.emplace_back(done, total);
    return true;
  };
  Visits visits(w, h);
  // 10 and 110 are the progress range, not rows. The 203 rows are mapped onto it, so the first
  // report is (10, 110) and the last (110, 110).
  ASSERT_EQ(iterate8->iterate(&context.in_data, 10, 110, &src.world, nullptr, &visits, &CountPixel,
                              &dst.world),
            PF_Err_NONE);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      ASSERT_EQ(visits.count[size_t(y * w + x)].load(), 1) << x << "," << y;
      ASSERT_TRUE(dst.at(x, y) == (PF_Pixel{9, uint8_t(x + y), uint8_t(x), uint8_t(y)}));
    }
  }
  EXPECT_FALSE(off_thread);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), std::make_pair(int64_t{10}, int64_t{110}));
  EXPECT_EQ(reports.back(), std::make_pair(int64_t{110}, int64_t{110}));
  // Progress may repeat a value but never goes back, whatever order the threads finish their rows
  // in.
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].first, reports[i].first);
}

TEST_P(IterateTest, SixteenBitsAnAreaAndASmallerSource) {
  const int32_t w = 9, h = 40;
  World16 src(5, 20);  // smaller than dst: "in" is a zero pixel beyond it
  for (PF_Pixel16& p : src.pixels) p = Grey16(1000);
  World16 dst(w, h);
  Visits visits(w, h);
  // Right and bottom are exclusive: columns 2 to 7 and rows 3 to 29 are called, 6 * 27 = 162
  // pixels.
  const PF_Rect area{2, 3, 8, 30};
  ASSERT_EQ(iterate16->iterate(&context.in_data, 0, h, &src.world, &area, &visits, &CountPixel16,
                               &dst.world),
            PF_Err_NONE);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 3 && y < 30;
      ASSERT_EQ(visits.count[size_t(y * w + x)].load(), inside ? 1 : 0) << x << "," << y;
      if (!inside) continue;
      // Inside the source, up to (4, 19), the grey comes through. From column 5 or row 20 on, the
      // input is all zero, alpha included. Green is the pixel function's own x * 100 in both
      // cases.
      const uint16_t grey = x < 5 && y < 20 ? 1000 : 0;
      const uint16_t alpha = x < 5 && y < 20 ? 32768 : 0;
      ASSERT_TRUE(dst.at(x, y) == (PF_Pixel16{alpha, grey, uint16_t(x * 100), grey}));
    }
  }
}

TEST_P(IterateTest, StopsWhenTheProgressHookSaysSo) {
  const int32_t w = 16, h = 4096;
  World8 dst(w, h);
  int calls = 0;
  context.progress = [&](int64_t, int64_t) { return ++calls < 2; };  // stop at the first update
  Visits visits(w, h);
  // There is no source world here, yet CountPixel reads `*in`, so the iterate has to hand it a
  // valid pixel even then.
  EXPECT_EQ(
      iterate8->iterate(&context.in_data, 0, h, nullptr, nullptr, &visits, &CountPixel, &dst.world),
      PF_Err_USER_STOPPED);
  int visited = 0;
  for (const auto& count : visits.count) visited += count.load();
  // On one thread the stop comes after the first row and the first chunk of rows after it; with
  // helpers, how far they got before the stop is up to the scheduler.
  if (GetParam() == 1) {
    // 16 * (1 + 4096 / 8) = 8208 of the 65536 pixels: the first row, then a chunk of 512 rows,
    // after which the hook's second call says stop.
    EXPECT_EQ(visited, w * (1 + h / 8));
  }
  EXPECT_EQ(calls, 2);
  // Once stopped, stays stopped: progress and further iterates answer at once.
  EXPECT_EQ(context.in_data.inter.progress(context.in_data.effect_ref, 1, 2), PF_Err_USER_STOPPED);
  EXPECT_EQ(
      iterate8->iterate(&context.in_data, 0, h, nullptr, nullptr, &visits, &CountPixel, &dst.world),
      PF_Err_USER_STOPPED);
  // The hook is not asked again after it has said stop; the answer is remembered in the context.
  EXPECT_EQ(calls, 2);
}

TEST_P(IterateTest, ResultIsTheFirstFailingPixelInRasterOrder) {
  // The first failure in raster order (code 7) against a later one (code 9) that some threads, or
  // the strips of columns a wide world is called in, come to first: in a narrow world a later row;
  // in one of three strips (the pixels sample, so the iterate walks in strips), an earlier row of
  // the first strip, below the first failure, which lies in the last strip; and the same rows
  // called whole.
  struct Case {
    int32_t w, h;
    int32_t fail_at, fail_at_2;  // row * w + column
    bool sampling;
  };
  // In the second case the indices are 14200 and 26005, so code 7 comes first in raster order. A
  // walk by strips nevertheless reaches column 5 of row 20 long before column 1200 of row 10, and
  // must not settle for the 9 it meets there.
  const Case cases[] = {{8, 600, 420 * 8 + 3, 500 * 8 + 1, false},
                        {1300, 400, 10 * 1300 + 1200, 20 * 1300 + 5, true},
                        {1300, 400, 10 * 1300 + 1200, 20 * 1300 + 5, false}};
  // As large as the largest case, so every sampled position lies inside it.
  World8 sampled(1300, 400);
  for (const Case& c : cases) {
    World8 dst(c.w, c.h);
    Visits visits(c.w, c.h);
    if (c.sampling) {
      visits.sampling_in_data = &context.in_data;
      visits.sampled = &sampled.world;
    }
    visits.fail_at = c.fail_at;
    visits.fail_code = 7;
    visits.fail_at_2 = c.fail_at_2;
    visits.fail_code_2 = 9;
    EXPECT_EQ(iterate8->iterate(&context.in_data, 0, c.h, nullptr, nullptr, &visits, &CountPixel,
                                &dst.world),
              7)
        << c.w << " x " << c.h;
    // Everything up to the failing pixel must have been called exactly once: none skipped because
    // a later failure was found early, and none called again to find the first one. Pixels after
    // it are not checked, as how many were called depends on the threads.
    for (int i = 0; i <= c.fail_at; ++i) {
      ASSERT_EQ(visits.count[size_t(i)].load(), 1) << c.w << " x " << c.h << ", pixel " << i;
    }
  }
}

TEST_P(IterateTest, RefusesWorldsOfTheOtherDepthAndBadArguments) {
  World8 w8(4, 4);
  World16 w16(4, 4);
  Visits visits(4, 4);
  // The pixel size differs between the depths, 4 bytes against 8, so a world of the wrong depth
  // has to be refused before a pixel is touched, whether it is the output or the source.
  EXPECT_EQ(
      iterate8->iterate(&context.in_data, 0, 4, nullptr, nullptr, &visits, &CountPixel, &w16.world),
      PF_Err_BAD_WORLD);
  EXPECT_EQ(iterate8->iterate(&context.in_data, 0, 4, &w16.world, nullptr, &visits, &CountPixel,
                              &w8.world),
            PF_Err_BAD_WORLD);
  EXPECT_EQ(iterate16->iterate(&context.in_data, 0, 4, nullptr, nullptr, &visits, &CountPixel16,
                               &w8.world),
            PF_Err_BAD_WORLD);
  EXPECT_EQ(
      iterate8->iterate(&context.in_data, 0, 4, nullptr, nullptr, &visits, nullptr, &w8.world),
      PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iterate8->iterate(nullptr, 0, 4, nullptr, nullptr, &visits, &CountPixel, &w8.world),
            PF_Err_BAD_CALLBACK_PARAM);
  // Left 3 lies beyond right 1. This is an error, not an empty area that succeeds without calls.
  const PF_Rect inverted{3, 0, 1, 4};
  EXPECT_EQ(iterate8->iterate(&context.in_data, 0, 4, nullptr, &inverted, &visits, &CountPixel,
                              &w8.world),
            PF_Err_BAD_CALLBACK_PARAM);
  // Every refusal above came before the first call of the pixel function.
  for (const auto& count : visits.count) EXPECT_EQ(count.load(), 0);
}

// An effect's pixel function that area-samples `sampled` with a box of the given radii around
// its own position (moved off the pixel centres), as the effect does for large displacements.
struct SampleRecord {
  PF_InData* in_data;
  PF_EffectWorld* sampled;
  // In 16.16, to each side of the centre.
  PF_Fixed x_radius, y_radius;
};

// The position is moved by about 0.19 pixels right and 0.01 up, so the box edges cut through
// pixels and the weights of its borders matter. The record is only read, so all threads can share
// it.
PF_Err SamplePixel(void* refcon, int32_t x, int32_t y, PF_Pixel* /*in*/, PF_Pixel* out) {
  const auto* record = static_cast<const SampleRecord*>(refcon);
  PF_SampPB block{};
  block.x_radius = record->x_radius;
  block.y_radius = record->y_radius;
  block.src = record->sampled;
  return record->in_data->utils->area_sample(record->in_data->effect_ref, x * 65536 + 12345,
                                             y * 65536 - 777, &block, out);
}

// What SamplePixel gives at (x, y), summed directly from the world as it is now.
PF_Pixel DirectSample(const SampleRecord& record, int32_t x, int32_t y) {
  PF_SampPB block{};
  block.x_radius = record.x_radius;
  block.y_radius = record.y_radius;
  block.src = record.sampled;
  PF_Pixel out{};
  // No effect_ref is passed, so this call has no way to a context and its tables. The offsets must
  // stay the same as in SamplePixel, or the two sample different places.
  EXPECT_EQ(refhost::detail::AreaSample8(x * 65536 + 12345, y * 65536 - 777, &block, &out),
            PF_Err_NONE);
  return out;
}

// A fixed sequence that relies on unsigned arithmetic wrapping at 2^32: the same seed gives the
// same pixels on every run and platform.
void FillNoise(World8& world, uint32_t seed) {
  uint32_t state = seed;
  for (PF_Pixel& p : world.pixels) {
    state = state * 1664525u + 1013904223u;
    p = PF_Pixel{uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), uint8_t(state)};
  }
}

TEST_P(IterateTest, LargeBoxesSampleThePixelsOfEachIterate) {
  // Boxes of 401 pixels and more (here those of radius 40) come from a table, which the
  // iterate's threads fill in band by band while the others sum directly, and which must follow
  // the pixels: the effect writes the world between the iterates, directly and through a copy.
  constexpr int32_t kWidth = 61;
  constexpr int32_t kHeight = 150;  // ten bands of the table
  World8 sampled(kWidth, kHeight, 2);
  World8 dst(kWidth, kHeight);
  World8 other(kWidth, kHeight);
  FillNoise(sampled, 1);
  FillNoise(other, 2);
  // A box is about twice its radii wide and high: 13 x 8.5 is some 110 pixels, below the table's
  // limit, and 80 x 8.5 is 680, above it. So both ways of summing are compared.
  for (const PF_Fixed radius : {Fx(6.5), Fx(40.0)}) {
    SampleRecord record{&context.in_data, &sampled.world, radius, Fx(4.25)};
    // Round 0 samples the first pixels, round 1 new ones written directly, round 2 those brought
    // in by the copy callback. A table left over from an earlier round would give the old sums.
    for (int round = 0; round < 3; ++round) {
      if (round == 1) FillNoise(sampled, 3);
      if (round == 2) {
        ASSERT_EQ(context.utils.copy(context.in_data.effect_ref, &other.world, &sampled.world,
                                     nullptr, nullptr),
                  PF_Err_NONE);
      }
      ASSERT_EQ(iterate8->iterate(&context.in_data, 0, 1, nullptr, nullptr, &record, &SamplePixel,
                                  &dst.world),
                PF_Err_NONE);
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          // Nothing writes `sampled` between the iterate and this check, so both must agree to the
          // last bit, whichever way each pixel was summed.
          ASSERT_TRUE(dst.at(x, y) == DirectSample(record, x, y))
              << "round " << round << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST_P(IterateTest, TheWorldAnIterateWritesIsSampledAsWritten) {
  // On one thread a pixel function may read what the pixels before it wrote: the output of an
  // iterate is never tabled.
  if (GetParam() != 1) GTEST_SKIP() << "the pixels before are written by other threads";
  World8 dst(40, 30);
  FillNoise(dst, 4);
  World8 expected(40, 30);
  // Taken before the iterate, so both worlds start from the same noise. The sizes are equal, so
  // the vector keeps the storage its world describes.
  expected.pixels = dst.pixels;
  // The sampled world is also the output. Its 40 x 40 boxes would be large enough for a table in
  // any other world.
  SampleRecord record{&context.in_data, &dst.world, Fx(20.0), Fx(20.0)};
  SampleRecord replay{&context.in_data, &expected.world, Fx(20.0), Fx(20.0)};
  ASSERT_EQ(iterate8->iterate(&context.in_data, 0, 1, nullptr, nullptr, &record, &SamplePixel,
                              &dst.world),
            PF_Err_NONE);
  // Has to go in raster order, since each sample reads what the earlier ones wrote. The result is
  // returned by value, so a pixel is written only after its own sample is complete.
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) expected.at(x, y) = DirectSample(replay, x, y);
  }
  EXPECT_EQ(std::memcmp(dst.pixels.data(), expected.pixels.data(), dst.pixels.size() * 4), 0);
}

// One thread, fewer and more helpers, and 0, which stands for all cores and gets a name of its
// own.
INSTANTIATE_TEST_SUITE_P(Threads, IterateTest, ::testing::Values(1, 3, 8, 0),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("AllCores")
                                                   : std::to_string(param.param) + "Threads";
                         });

TEST(SamplingTables, KeptOnlyWhileAnIterateRunsAndDroppedWhenTheWorldIsWritten) {
  refhost::detail::SamplingTables tables;
  World8 sampled(20, 10);
  World8 written(20, 10);
  FillNoise(sampled, 5);
  EXPECT_EQ(tables.Find(sampled.world), nullptr);  // outside any iterate
  // Takes the world being written, which is how the tables know which one not to offer.
  tables.BeginIterate(written.world);
  EXPECT_EQ(tables.Find(written.world), nullptr);  // the iterate's own output
  const refhost::detail::SummedAreaTable* first = tables.Find(sampled.world);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tables.Find(sampled.world), first);  // made once
  // The alpha sum of the last pixel's tile, which that pixel ends.
  const auto last_alpha_sum = [](const refhost::detail::SummedAreaTable& table) {
    // Four sums are held per pixel with alpha first, so the last pixel's alpha is at 20 * 10 * 4 -
    // 4 = 796.
    return table.tile_sums8[size_t(table.width) * size_t(table.height) * 4 - 4];
  };
  const uint16_t sum_before = last_alpha_sum(*first);
  // Flipping all bits changes alpha by 255 - 2 * alpha, an odd number and so never 0. The sum is
  // therefore sure to differ.
  sampled.at(19, 9).alpha ^= 0xFF;
  // The write above went straight to the pixels, so the tables have to be told. The next Find then
  // builds a new table.
  tables.Forget(sampled.world);
  const refhost::detail::SummedAreaTable* second = tables.Find(sampled.world);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(last_alpha_sum(*second), sum_before);
  // Another thread may still be summing from a table when it is forgotten, so its memory has to
  // stay valid and unchanged while the iterate runs.
  EXPECT_EQ(last_alpha_sum(*first), sum_before);  // the forgotten table lives on until the end
  tables.EndIterate(written.world);
  EXPECT_EQ(tables.Find(sampled.world), nullptr);
}

TEST(ThreadPool, ConcurrentLoopsOnOnePoolAllFinish) {
  ThreadPool pool;
  std::vector<std::thread> callers;
  std::atomic<int64_t> total{0};
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        // Lives on this caller's stack and is used by the workers, so ParallelFor must not return
        // before the last range is done.
        std::atomic<int64_t> sum{0};
        pool.ParallelFor(1000, 7, 8, [&](int64_t begin, int64_t end) {
          // Ranges are half open. Together they must cover 0 to 999 once each, for a sum of
          // 499500, although six callers compete for the same workers.
          for (int64_t i = begin; i < end; ++i) sum.fetch_add(i);
        });
        EXPECT_EQ(sum.load(), 999 * 1000 / 2);
        total.fetch_add(1);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // Six callers with 20 rounds each, none left hanging.
  EXPECT_EQ(total.load(), 120);
  EXPECT_LE(pool.WorkerCount(), 7);  // workers are shared, not made per loop
}

// ---- Parameter and progress callbacks ----------------------------------------------------------

TEST(Callbacks, CheckoutsAreCountedAndChecked) {
  CommandContext context;
  context.command = PF_Cmd_RENDER;
  World8 layer(3, 2);
  // The two lists run in parallel: entry i of `layer_worlds` is the world of parameter i if that
  // is a layer.
  context.param_values.resize(3);
  context.layer_worlds.resize(3);
  context.param_values[1].param_type = PF_Param_LAYER;
  context.layer_worlds[1] = layer.world;
  context.param_values[2].param_type = PF_Param_FIX_SLIDER;
  context.param_values[2].u.fd.value = 0x12345;
  const PF_InterTable& inter = context.in_data.inter;
  PF_EffectRef ref = context.in_data.effect_ref;

  PF_ParamDef a{}, b{};
  ASSERT_EQ(inter.checkout_param(ref, 1, 0, 1, 30, &a), PF_Err_NONE);
  // The world comes from `layer_worlds`, as the parameter value itself was never given one. The
  // checkout shares the layer's pixels and does not copy them.
  EXPECT_EQ(a.u.ld.world.data, layer.world.data);
  EXPECT_EQ(a.u.ld.world.width, 3);
  ASSERT_EQ(inter.checkout_param(ref, 2, 0, 1, 30, &b), PF_Err_NONE);
  EXPECT_EQ(b.u.fd.value, 0x12345);
  EXPECT_EQ(context.open_checkouts.load(), 2);
  // With three parameters, index 3 is the first one out of range. Refused checkouts are not
  // counted: after two check-ins the third is already one too many.
  EXPECT_EQ(inter.checkout_param(ref, 3, 0, 1, 30, &b), PF_Err_BAD_INDEX);
  EXPECT_EQ(inter.checkout_param(ref, -1, 0, 1, 30, &b), PF_Err_BAD_INDEX);
  EXPECT_EQ(inter.checkin_param(ref, &a), PF_Err_NONE);
  EXPECT_EQ(inter.checkin_param(ref, &b), PF_Err_NONE);
  EXPECT_EQ(inter.checkin_param(ref, &b), PF_Err_BAD_CALLBACK_PARAM);  // more check-ins than outs
  // The refused check-in must not take the count below zero.
  EXPECT_EQ(context.open_checkouts.load(), 0);
  // add_param belongs to Params Setup only.
  EXPECT_EQ(inter.add_param(ref, -1, &a), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(Callbacks, AddParamChecksDeclarations) {
  CommandContext context;
  context.command = PF_Cmd_PARAMS_SETUP;
  const PF_InterTable& inter = context.in_data.inter;
  PF_EffectRef ref = context.in_data.effect_ref;
  PF_ParamDef slider{};
  slider.param_type = PF_Param_FIX_SLIDER;
  std::strcpy(slider.name, "Level");
  // 16.16 values. The minimum keeps its zero from the initialiser, so the valid range is 0 to 100
  // and the default of 5 lies inside it.
  slider.u.fd.valid_max = slider.u.fd.slider_max = 100 << 16;
  slider.u.fd.dephault = slider.u.fd.value = 5 << 16;
  // Index -1 appends the parameter; an explicit position such as 2 is refused.
  EXPECT_EQ(inter.add_param(ref, -1, &slider), PF_Err_NONE);
  EXPECT_EQ(inter.add_param(ref, 2, &slider), PF_Err_BAD_INDEX);
  // Each bad declaration starts as a copy of the accepted slider with one thing changed, so only
  // that can be the cause of the refusal.
  PF_ParamDef bad = slider;
  bad.u.fd.dephault = 101 << 16;  // outside its own range
  EXPECT_EQ(inter.add_param(ref, -1, &bad), PF_Err_BAD_CALLBACK_PARAM);
  bad = slider;
  std::memset(bad.name, 'x', sizeof bad.name);  // no terminator
  EXPECT_EQ(inter.add_param(ref, -1, &bad), PF_Err_BAD_CALLBACK_PARAM);
  bad = slider;
  bad.param_type = 7;
  EXPECT_EQ(inter.add_param(ref, -1, &bad), PF_Err_BAD_CALLBACK_PARAM);
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  layer.u.ld.dephault = 3;
  EXPECT_EQ(inter.add_param(ref, -1, &layer), PF_Err_BAD_CALLBACK_PARAM);
  layer.u.ld.dephault = PF_LayerDefault_NONE;
  EXPECT_EQ(inter.add_param(ref, -1, &layer), PF_Err_NONE);
  // The slider and the second layer. The refused declarations left nothing behind.
  EXPECT_EQ(context.declared.size(), 2u);
}

TEST(Callbacks, AnsiFunctions) {
  CommandContext context;
  const PF_AnsiTable& ansi = context.in_data.utils->ansi;
  EXPECT_EQ(ansi.sqrt(2.25), 1.5);
  EXPECT_EQ(ansi.pow(2.0, 10.0), 1024.0);
  char buffer[64];
  // The result is the length without the terminator: "Name, v1.11" has 11 characters and the
  // carriage return makes 12.
  EXPECT_EQ(ansi.sprintf(buffer, "%s, v%d.%d\r%s", "Name", 1, 11, ""), 12);
  EXPECT_STREQ(buffer, "Name, v1.11\r");
}

TEST(Callbacks, ProgressHookRunsOnlyOnTheCommandThread) {
  CommandContext context;
  int calls = 0;
  context.progress = [&](int64_t done, int64_t total) {
    ++calls;
    EXPECT_EQ(done, 3);
    EXPECT_EQ(total, 8);
    return true;
  };
  const PF_InterTable& inter = context.in_data.inter;
  EXPECT_EQ(inter.progress(context.in_data.effect_ref, 3, 8), PF_Err_NONE);
  // From another thread the call succeeds but leaves the hook alone, so `calls` needs no atomic
  // and stays at 1.
  std::thread([&] {
    EXPECT_EQ(inter.progress(context.in_data.effect_ref, 3, 8), PF_Err_NONE);
  }).join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(inter.progress(nullptr, 3, 8), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
