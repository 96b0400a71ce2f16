// The render context's suite cache, the parameter and world guards, and the pixel-format query.
#include "host/render_context.h"

#include <string>
#include <vector>

#include "host_test.h"
#include "params/parameters.h"

namespace lumivane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the suite cache, the parameter and world guards and the output format query against a
// fake host, and compares the calls it recorded. A render context is built over the host, and the
// guards get its address, so it is declared before them and outlives them. Where release calls
// matter, the objects live in an inner block, so their destructors have run before the comparison.
// Faults are scheduled before the call they hit, counted from 0. The fixture's teardown checks the
// ledger of its own host; tests that loop over fresh hosts check Problems() themselves.
constexpr PF_Err kHostCode = 7001;
// As Describe prints it, name then version: the trailing 2 is the version, which RemoveSuite takes
// as a separate argument.
const std::string kWorldSuite = "PF World Suite 2";

// Reads host.output() now, so the scene has to be made first or the context has no output.
// Building the context makes no host call, and the format starts unset so that the first query has
// to ask.
RenderContext ContextFor(FakeHost& host) {
  return {host.in_data(),
          host.out_data(),
          host.params(),
          host.output(),
          SuiteCache(host.basic_suite()),
          FORMAT_CODE_UNSET,
          false};
}

// The code a call raises, or 0 when it raises nothing.
template <typename Body>
PF_Err Raised(Body&& body) {
  // Only a PF_Err is caught. An exception of another type passes through and fails the test, so a
  // std::bad_alloc is not mistaken for a code.
  try {
    body();
  } catch (const PF_Err code) {
    return code;
  }
  return PF_Err_NONE;
}

class GuardsTest : public HostTest {
 protected:
  // Making the scene is not a recorded call, so the call list is still empty when a test body
  // starts.
  void SetUp() override { host.MakeScene(4, 3, false); }
};

TEST_F(GuardsTest, SuiteCacheAcquiresEachSuiteOnceAndReleasesItByNameAtItsEnd) {
  {
    SuiteCache cache(host.basic_suite());
    const void* first = cache.GetSuite(SuiteId::WORLD);
    EXPECT_NE(first, nullptr);
    // The same pointer alone would not prove caching, since the host could hand it out twice; the
    // call list below, with one acquisition of this suite, does.
    EXPECT_EQ(cache.GetSuite(SuiteId::WORLD), first);
    EXPECT_NE(cache.GetSuite(SuiteId::ITERATE16), nullptr);
    EXPECT_THAT(host.Described(),
                ElementsAre("AcquireSuite " + kWorldSuite, "AcquireSuite PF iterate16 Suite 1"));
  }
  EXPECT_THAT(host.Described(),
              ElementsAre("AcquireSuite " + kWorldSuite, "AcquireSuite PF iterate16 Suite 1",
                          "ReleaseSuite " + kWorldSuite, "ReleaseSuite PF iterate16 Suite 1"));
}

TEST_F(GuardsTest, UnusedSuiteCacheReleasesNothing) {
  { SuiteCache cache(host.basic_suite()); }
  // Looks at the raw calls and not only at the ledger, so an acquire and release pair that
  // balances would fail too.
  EXPECT_THAT(host.calls(), IsEmpty());
}

TEST_F(GuardsTest, SuiteCacheWithoutBasicSuiteRaises516) {
  EXPECT_EQ(Raised([] { SuiteCache cache(nullptr); }), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(GuardsTest, SuiteTheHostDoesNotSupplyRaises516AndLeavesTheSlotEmpty) {
  for (const FaultKind kind : {FaultKind::kErrorCode, FaultKind::kNullResult}) {
    FakeHost fresh;
    // The host's own code is 7001 while 516 is expected below, which shows that the cache replaces
    // the code and does not pass it on.
    fresh.FailNth(CallKind::kAcquireSuite, 0, {kind, kHostCode});
    {
      SuiteCache cache(fresh.basic_suite());
      EXPECT_EQ(Raised([&] { cache.GetSuite(SuiteId::WORLD); }), PF_Err_BAD_CALLBACK_PARAM);
      // The slot stayed empty, so the next use asks again.
      EXPECT_NE(cache.GetSuite(SuiteId::WORLD), nullptr);
    }
    // Two acquisitions but one release: the failed first one handed back no suite, so nothing is
    // owed for it.
    EXPECT_THAT(fresh.Described(),
                ElementsAre("AcquireSuite " + kWorldSuite, "AcquireSuite " + kWorldSuite,
                            "ReleaseSuite " + kWorldSuite));
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

TEST_F(GuardsTest, QueryAsksTheHostOnceOutsideTheCache) {
  for (const bool deep : {false, true}) {
    FakeHost fresh;
    fresh.MakeScene(2, 2, deep);
    {
      RenderContext context = ContextFor(fresh);
      const PF_PixelFormat expected = deep ? FORMAT_CODE_16BIT : FORMAT_CODE_8BIT;
      EXPECT_EQ(QueryOutputPixelFormat(&context), expected);
      // The second query is answered from context.output_format, so the list below has a single
      // GetPixelFormat.
      EXPECT_EQ(QueryOutputPixelFormat(&context), expected);
      EXPECT_EQ(context.output_format, expected);
      EXPECT_THAT(fresh.Described(),
                  ElementsAre("AcquireSuite " + kWorldSuite, "GetPixelFormat output",
                              "ReleaseSuite " + kWorldSuite));
      // The query left the cache's slot empty: the cache acquires the suite itself.
      context.suites.GetSuite(SuiteId::WORLD);
      // One acquisition is the query's, already released, and one is the cache's. Had the query
      // gone through the cache, the count would have stayed at 1.
      EXPECT_EQ(fresh.CountOf(CallKind::kAcquireSuite), 2u);
    }
    // Checked after the block because the cache gives its suite back only when the context ends.
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

TEST_F(GuardsTest, QueryWithoutOutputIsUnsetAndAsksNothing) {
  RenderContext context = ContextFor(host);
  // Only the context loses its output; the host still has one, so a query that reached the host
  // would show in the calls.
  context.output = nullptr;
  EXPECT_EQ(QueryOutputPixelFormat(&context), FORMAT_CODE_UNSET);
  EXPECT_THAT(host.calls(), IsEmpty());
}

TEST_F(GuardsTest, QueryWithoutWorldSuiteFallsBackToTheOutputDepth) {
  struct Case {
    const char* label;
    bool deep;
    FaultKind fault;  // kNone: the host has no such suite
  };
  for (const Case& c : {Case{"8-bit, no suite", false, FaultKind::kNone},
                        Case{"16-bit, no suite", true, FaultKind::kNone},
                        Case{"16-bit, acquisition fails", true, FaultKind::kErrorCode},
                        Case{"8-bit, null suite", false, FaultKind::kNullResult}}) {
    SCOPED_TRACE(c.label);
    FakeHost fresh;
    fresh.MakeScene(2, 2, c.deep);
    // kNone cannot be scheduled as a failure, so here it selects the other way to lack a suite:
    // the host does not know it at all.
    if (c.fault == FaultKind::kNone) {
      fresh.RemoveSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION);
    } else {
      fresh.FailNth(CallKind::kAcquireSuite, 0, {c.fault, kHostCode});
    }
    {
      RenderContext context = ContextFor(fresh);
      EXPECT_EQ(QueryOutputPixelFormat(&context), c.deep ? FORMAT_CODE_16BIT : FORMAT_CODE_8BIT);
    }
    // No pointer came back, so nothing is released.
    EXPECT_THAT(fresh.Described(), ElementsAre("AcquireSuite " + kWorldSuite));
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

TEST_F(GuardsTest, QueryKeepsWhatAFailingHostLeftInsteadOfTheDepth) {
  // The scene is 8-bit, so falling back to the depth would give FORMAT_CODE_8BIT. The unset result
  // shows that the fallback is for a missing suite, not for a failed format call, and the suite is
  // still released.
  host.FailNth(CallKind::kGetPixelFormat, 0, {FaultKind::kErrorCode, kHostCode});
  RenderContext context = ContextFor(host);
  EXPECT_EQ(QueryOutputPixelFormat(&context), FORMAT_CODE_UNSET);
  EXPECT_THAT(host.Described(), ElementsAre("AcquireSuite " + kWorldSuite, "GetPixelFormat output",
                                            "ReleaseSuite " + kWorldSuite));
}

TEST_F(GuardsTest, CheckoutOfACheckedOutGuardChecksInAndOutAgainAtTheSameTime) {
  // 7, 2 and 24 differ from the host's starting times 0, 1 and 30, so the recorded values can only
  // come from here.
  host.in_data()->current_time = 7;
  host.in_data()->time_step = 2;
  host.in_data()->time_scale = 24;
  RenderContext context = ContextFor(host);
  {
    ParamCheckout checkout(&context, PARAM_REVEAL_LAYER);
    host.in_data()->current_time = 99;  // the guard copied the time at construction
    EXPECT_EQ(checkout.Checkout(), PF_Err_NONE);
    // The guard already holds a checkout, so this call first checks it in and then checks out
    // again. The last check-in in the list below is the destructor's.
    EXPECT_EQ(checkout.Checkout(), PF_Err_NONE);
  }
  EXPECT_THAT(host.Described(), ElementsAre("CheckoutParam 2", "CheckinParam 2", "CheckoutParam 2",
                                            "CheckinParam 2"));
  for (const std::size_t i :
       {host.IndexOf(CallKind::kCheckoutParam, 0), host.IndexOf(CallKind::kCheckoutParam, 1)}) {
    const HostCall& call = host.calls()[i];
    // Both checkouts carry time 7 although in_data says 99 by then.
    EXPECT_EQ(call.b, 7);
    EXPECT_EQ(call.c, 2);
    EXPECT_EQ(call.d, 24);
  }
}

TEST_F(GuardsTest, FailingCheckInIsReturnedAndNothingIsCheckedOutAgain) {
  host.FailNth(CallKind::kCheckinParam, 0, {FaultKind::kErrorCode, kHostCode});
  RenderContext context = ContextFor(host);
  {
    ParamCheckout checkout(&context, PARAM_GRADIENT_LAYER);
    ASSERT_EQ(checkout.Checkout(), PF_Err_NONE);
    // The check-in that precedes the new checkout fails, and its code comes back in place of a
    // second checkout.
    EXPECT_EQ(checkout.Checkout(), kHostCode);
    EXPECT_EQ(checkout.LayerWorld(), nullptr);
  }
  // A single CheckinParam: after the failed one the guard counts itself as empty, and its
  // destructor does not try again.
  EXPECT_THAT(host.Described(), ElementsAre("CheckoutParam 3", "CheckinParam 3"));
}

TEST_F(GuardsTest, CheckInIsMadeOnlyWhileACheckInIsOwed) {
  RenderContext context = ContextFor(host);
  {
    ParamCheckout checkout(&context, PARAM_REVEAL_LAYER);
    EXPECT_EQ(checkout.Checkin(), PF_Err_NONE);
    EXPECT_THAT(host.calls(), IsEmpty());
    ASSERT_EQ(checkout.Checkout(), PF_Err_NONE);
    EXPECT_EQ(checkout.Checkin(), PF_Err_NONE);
    // The checkout was already given back, so this call and the destructor stay silent; a second
    // check-in would upset the host's ledger.
    EXPECT_EQ(checkout.Checkin(), PF_Err_NONE);
  }
  EXPECT_THAT(host.Described(), ElementsAre("CheckoutParam 2", "CheckinParam 2"));
}

TEST_F(GuardsTest, LayerWorldIsShownOnlyForACheckedOutLayerWithPixels) {
  RenderContext context = ContextFor(host);
  ParamCheckout checkout(&context, PARAM_REVEAL_LAYER);
  EXPECT_EQ(checkout.LayerWorld(), nullptr) << "before the checkout";

  host.FailNth(CallKind::kCheckoutParam, 0, {FaultKind::kErrorCode, kHostCode});
  EXPECT_EQ(checkout.Checkout(), kHostCode);
  EXPECT_EQ(checkout.LayerWorld(), nullptr) << "after a failed checkout";

  ASSERT_EQ(checkout.Checkout(), PF_Err_NONE);
  ASSERT_NE(checkout.LayerWorld(), nullptr);
  // host_ref points to the host's record of the world, so this proves which layer was handed out,
  // not just that there was one.
  EXPECT_EQ(checkout.LayerWorld()->host_ref, &host.World("reveal"));

  EXPECT_EQ(checkout.Checkin(), PF_Err_NONE);
  EXPECT_EQ(checkout.LayerWorld(), nullptr) << "after the check-in";

  // Index 2 is the third checkout: the failed one was number 0 and counts like the successful
  // number 1.
  host.FailNth(CallKind::kCheckoutParam, 2, {FaultKind::kNullResult});
  ASSERT_EQ(checkout.Checkout(), PF_Err_NONE);
  EXPECT_EQ(checkout.LayerWorld(), nullptr) << "a layer without pixels";

  host.SetLayer(PARAM_REVEAL_LAYER, nullptr);
  // The checkout without pixels succeeded and is still owed, so this call checks it in before
  // asking for the missing layer.
  ASSERT_EQ(checkout.Checkout(), PF_Err_NONE);
  EXPECT_EQ(checkout.LayerWorld(), nullptr) << "no layer";
}

TEST_F(GuardsTest, TwoScratchWorldsShareOneWorldSuiteAcquisition) {
  {
    // Declared inside the block so that its end is recorded too. Destruction runs backwards:
    // second, first, then the context with its cache, which keeps the suite available for both
    // disposals.
    RenderContext context = ContextFor(host);
    ScratchWorld first(&context);
    ScratchWorld second(&context);
    ASSERT_EQ(first.Allocate(4, 3, FORMAT_CODE_16BIT, false), PF_Err_NONE);
    ASSERT_EQ(second.Allocate(2, 5, FORMAT_CODE_8BIT, true), PF_Err_NONE);
    ASSERT_NE(first.World(), nullptr);
    EXPECT_EQ(first.World()->width, 4);
    EXPECT_NE(first.World()->world_flags & PF_WorldFlag_DEEP, 0);
    EXPECT_EQ(second.World()->height, 5);
  }
  EXPECT_THAT(host.Described(),
              ElementsAre("AcquireSuite " + kWorldSuite, "NewWorld scratch1 4x3 16-bit",
                          "NewWorld scratch2 2x5 8-bit clear", "DisposeWorld scratch2",
                          "DisposeWorld scratch1", "ReleaseSuite " + kWorldSuite));
}

TEST_F(GuardsTest, FailedAllocationHoldsNoWorld) {
  host.FailNth(CallKind::kNewWorld, 0, {FaultKind::kErrorCode, kHostCode});
  RenderContext context = ContextFor(host);
  {
    ScratchWorld world(&context);
    EXPECT_EQ(world.Allocate(4, 3, FORMAT_CODE_8BIT, false), kHostCode);
    EXPECT_EQ(world.World(), nullptr);
    // Disposing an empty guard succeeds without a host call, which the count of 0 below confirms.
    EXPECT_EQ(world.Dispose(), PF_Err_NONE);
  }
  EXPECT_EQ(host.CountOf(CallKind::kDisposeWorld), 0u);
}

TEST_F(GuardsTest, ReallocationWhoseDisposalFailsReturnsThatCodeAndMakesNoWorld) {
  host.FailNth(CallKind::kDisposeWorld, 0, {FaultKind::kErrorCode, kHostCode});
  RenderContext context = ContextFor(host);
  {
    ScratchWorld world(&context);
    ASSERT_EQ(world.Allocate(4, 3, FORMAT_CODE_8BIT, false), PF_Err_NONE);
    // Allocate disposes the held world before making a new one; when that fails it stops with the
    // host's code.
    EXPECT_EQ(world.Allocate(4, 3, FORMAT_CODE_8BIT, false), kHostCode);
    EXPECT_EQ(world.World(), nullptr);
  }
  EXPECT_EQ(host.CountOf(CallKind::kNewWorld), 1u);
  // The destructor does not repeat the failed disposal, so the count stays at 1.
  EXPECT_EQ(host.CountOf(CallKind::kDisposeWorld), 1u);
}

TEST_F(GuardsTest, WorldWithoutPixelsIsHeldAndDisposedButNotShown) {
  host.FailNth(CallKind::kNewWorld, 0, {FaultKind::kNullResult});
  RenderContext context = ContextFor(host);
  {
    ScratchWorld world(&context);
    EXPECT_EQ(world.Allocate(4, 3, FORMAT_CODE_8BIT, false), PF_Err_NONE);
    EXPECT_EQ(world.World(), nullptr);
  }
  // Ownership follows the success of NewWorld, not the presence of pixels: World() shows nothing,
  // yet the destructor disposes.
  EXPECT_EQ(host.CountOf(CallKind::kDisposeWorld), 1u);
}

TEST_F(GuardsTest, AllocationWithoutWorldSuiteRaises516) {
  host.RemoveSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION);
  RenderContext context = ContextFor(host);
  ScratchWorld world(&context);
  // The missing suite is thrown as a code, not returned like a failing NewWorld, so the call needs
  // Raised.
  EXPECT_EQ(Raised([&] { world.Allocate(4, 3, FORMAT_CODE_8BIT, false); }),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(world.World(), nullptr);
}

TEST_F(GuardsTest, GuardsGiveBackWhatTheyHoldWhenAnExceptionPassesThrough) {
  RenderContext context = ContextFor(host);
  EXPECT_EQ(Raised([&] {
              ParamCheckout checkout(&context, PARAM_REVEAL_LAYER);
              ScratchWorld world(&context);
              // A failing ASSERT leaves only this lambda. Raised would then return 0, and the
              // outer comparison would fail as well.
              ASSERT_EQ(checkout.Checkout(), PF_Err_NONE);
              ASSERT_EQ(world.Allocate(4, 3, FORMAT_CODE_8BIT, false), PF_Err_NONE);
              throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
            }),
            PF_Err_BAD_CALLBACK_PARAM);
  // Unwinding destroys the guards in reverse order of declaration, so the world goes before the
  // checkout.
  EXPECT_THAT(host.DescribedAfter(host.IndexOf(CallKind::kNewWorld)),
              ElementsAre("DisposeWorld scratch1", "CheckinParam 2"));
}

}  // namespace
}  // namespace lumivane::testing
