// MainEntry: the command table, About, Global Setup, the render context it builds, and the one
// exception handler around every command.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.h"
#include "lumivane_build_texts.h"
#include "params/parameters.h"
#include "render/melt_pass.h"

namespace lumivane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives MainEntry through a fake host that records calls and can be told to fail a chosen one.
// Tests prepare a scene or message, send a command, then check the returned code, the output
// structures and the recorded calls. Most use the fixture's shared host, while loops that inject
// faults or vary the quality build a fresh FakeHost per round so that no call count or setting
// carries over.
class EntryTest : public HostTest {};

TEST_F(EntryTest, UnansweredCommandsSucceedAndTouchNothing) {
  host.MakeScene(2, 2, false);
  for (const PF_Cmd cmd : {-1, 2, 3, 5, 10, 12, 100, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(cmd);
    PF_OutData before;
    // A nonzero fill makes stray writes visible, including a write of zero that a cleared
    // structure would hide.
    std::memset(&before, 0xA5, sizeof before);
    *host.out_data() = before;
    EXPECT_EQ(Send(cmd), PF_Err_NONE);
    EXPECT_EQ(0, std::memcmp(host.out_data(), &before, sizeof before));
  }
  EXPECT_THAT(host.calls(), IsEmpty());
}

// ---- About -------------------------------------------------------------------------------------

const std::string kAboutText = std::string("Torvyn Effects HD 1.9.1\r") +
                               "Lumivane, v1.11  (Win x64)\r" + LUMIVANE_NOTICE_LINE + "\r\r" +
                               "Melts layer into a second layer.";

TEST_F(EntryTest, AboutWithoutEarlierMessageIsFiveLines) {
  EXPECT_EQ(Send(PF_Cmd_ABOUT), PF_Err_NONE);
  const std::string text = host.out_data()->return_msg;
  // The expected text is cut too, as the message holds at most 255 characters.
  EXPECT_EQ(text, kAboutText.substr(0, 255));
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\r', start);
    // For the last line end is npos; the oversized count is clamped by substr, which returns the
    // rest. Two returns in a row produce an empty entry, the fourth line expected below.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_THAT(lines, ElementsAre("Torvyn Effects HD 1.9.1", "Lumivane, v1.11  (Win x64)",
                                 LUMIVANE_NOTICE_LINE, "", "Melts layer into a second layer."));
  // The fake records each format string as the call's name: one call composes the text and a
  // second copies it with a bare "%s".
  ASSERT_EQ(host.calls().size(), 2u);
  EXPECT_EQ(host.calls()[0].name, "%s\r%s, v%d.%d  (%s)\r%s%s");
  EXPECT_EQ(host.calls()[1].name, "%s");
}

TEST_F(EntryTest, AboutAppendsTheEarlierMessageAndCutsAt255) {
  struct Case {
    const char* label;
    std::string earlier;
  };
  // The cases fall below, far past and exactly on the limit. If the About text had 120 characters,
  // the last would add 135 to make 255. The min keeps the unsigned subtraction from wrapping
  // should the About text be longer than that.
  const Case cases[] = {
      {"short", "Earlier note."},
      {"long", std::string(255, 'x')},
      {"just reaching 255", std::string(255 - std::min<std::size_t>(255, kAboutText.size()), 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Seeded again each round, because the previous About replaced the message.
    std::strcpy(host.out_data()->return_msg, c.earlier.c_str());
    EXPECT_EQ(Send(PF_Cmd_ABOUT), PF_Err_NONE);
    const std::string want = (kAboutText + c.earlier).substr(0, 255);
    EXPECT_EQ(std::string(host.out_data()->return_msg), want);
  }
}

TEST_F(EntryTest, AboutReadsAnUnterminatedEarlierMessageOnlyToItsLimit) {
  // Fills the whole field and leaves no terminator, so the length limit alone can end the read.
  std::memset(host.out_data()->return_msg, 'z', sizeof host.out_data()->return_msg);
  EXPECT_EQ(Send(PF_Cmd_ABOUT), PF_Err_NONE);
  EXPECT_EQ(std::string(host.out_data()->return_msg),
            (kAboutText + std::string(255, 'z')).substr(0, 255));
}

TEST_F(EntryTest, AboutSucceedsWhateverTheFormatterReturns) {
  // Round 0 fails the composing call, round 1 the copying call.
  for (int failing = 0; failing < 2; ++failing) {
    FakeHost fresh;
    std::strcpy(fresh.out_data()->return_msg, "kept");
    fresh.FailNth(CallKind::kSprintf, failing, {FaultKind::kErrorCode});
    EXPECT_EQ(MainEntry(PF_Cmd_ABOUT, fresh.in_data(), fresh.out_data(), nullptr, nullptr, nullptr),
              PF_Err_NONE);
    // A first call that wrote nothing leaves an empty text to copy; a failing copy leaves the
    // message as it was.
    EXPECT_STREQ(fresh.out_data()->return_msg, failing == 0 ? "" : "kept");
  }
}

// ---- Global Setup ------------------------------------------------------------------------------

TEST_F(EntryTest, GlobalSetupWritesTheVersionAndAddsItsTwoFlags) {
  struct Case {
    PF_OutFlags flags;
    PF_OutFlags2 flags2;
  };
  // The starting flags are none, unrelated bits, all bits, and the two expected bits already set.
  // For the second case 0x00000001 becomes 0x02000001, showing that bits are added and not
  // assigned.
  for (const Case& c : {Case{0, 0}, Case{0x00000001u, 0x80000000u}, Case{~0u, ~0u},
                        Case{0x02000000u, 0x08000000u}}) {
    host.out_data()->out_flags = c.flags;
    host.out_data()->out_flags2 = c.flags2;
    // An arbitrary marker that shows the command leaves this field alone.
    host.out_data()->num_params = 42;
    EXPECT_EQ(Send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    EXPECT_EQ(host.out_data()->my_version, 0x000D8600u);
    EXPECT_EQ(host.out_data()->out_flags, c.flags | 0x02000000u);
    EXPECT_EQ(host.out_data()->out_flags2, c.flags2 | 0x08000000u);
    EXPECT_EQ(host.out_data()->num_params, 42);
  }
  EXPECT_THAT(host.calls(), IsEmpty());
}

// ---- Render ------------------------------------------------------------------------------------

TEST_F(EntryTest, HighQualityExactlyWhenQualityIsOne) {
  for (const int32_t quality : {0, 1, 2, -1}) {
    SCOPED_TRACE(quality);
    FakeHost fresh;
    fresh.MakeScene(3, 2, false);
    // 3276800 is 50.0 in 16.16 fixed point. With completion at 0 the render is a single copy and
    // the iterate hook would not run.
    fresh.SetSlider(PARAM_COMPLETION, 3276800);
    fresh.in_data()->quality = quality;
    // Starts as the opposite of the expected answer, so the check fails if the hook is never
    // called.
    bool high_quality = !(quality == 1);
    fresh.on_iterate = [&high_quality](void* refcon) {
      high_quality = static_cast<const MeltPassRecord*>(refcon)->high_quality;
    };
    EXPECT_EQ(MainEntry(PF_Cmd_RENDER, fresh.in_data(), fresh.out_data(), fresh.params(),
                        fresh.output(), nullptr),
              PF_Err_NONE);
    EXPECT_EQ(high_quality, quality == 1);
  }
}

TEST_F(EntryTest, RenderWithoutBasicSuiteReturns516AndTouchesNothing) {
  host.MakeScene(3, 2, false);
  host.in_data()->pica_basicP = nullptr;
  // A copy of the bytes taken before the call, to show that the refused render writes no pixels.
  const std::vector<uint8_t> before = host.World("output").bytes;
  EXPECT_EQ(Render(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.World("output").bytes, before);
  EXPECT_THAT(host.calls(), IsEmpty());
}

TEST_F(EntryTest, CommandsWithoutTheirHostBlocksReturn516) {
  host.MakeScene(3, 2, false);
  PF_ParamDef* missing_gradient[6];
  // Copies the pointers alone, so clearing one entry leaves the host's own parameter array
  // complete for the other cases.
  std::memcpy(missing_gradient, host.params(), sizeof missing_gradient);
  missing_gradient[PARAM_GRADIENT_LAYER] = nullptr;
  PF_InData no_utils = *host.in_data();
  no_utils.utils = nullptr;
  struct Case {
    const char* label;
    PF_Cmd cmd;
    PF_InData* in_data;
    PF_OutData* out_data;
    PF_ParamDef** params;
    PF_EffectWorld* output;
  };
  const Case cases[] = {
      {"About without in_data", PF_Cmd_ABOUT, nullptr, host.out_data(), nullptr, nullptr},
      {"About without utils", PF_Cmd_ABOUT, &no_utils, host.out_data(), nullptr, nullptr},
      {"About without out_data", PF_Cmd_ABOUT, host.in_data(), nullptr, nullptr, nullptr},
      {"Global Setup without out_data", PF_Cmd_GLOBAL_SETUP, host.in_data(), nullptr, nullptr,
       nullptr},
      {"Params Setup without in_data", PF_Cmd_PARAMS_SETUP, nullptr, host.out_data(), nullptr,
       nullptr},
      {"Render without in_data", PF_Cmd_RENDER, nullptr, host.out_data(), host.params(),
       host.output()},
      {"Render without params", PF_Cmd_RENDER, host.in_data(), host.out_data(), nullptr,
       host.output()},
      {"Render with a missing parameter", PF_Cmd_RENDER, host.in_data(), host.out_data(),
       missing_gradient, host.output()},
      {"Render without output", PF_Cmd_RENDER, host.in_data(), host.out_data(), host.params(),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Called directly because each row chooses its own null argument.
    EXPECT_EQ(MainEntry(c.cmd, c.in_data, c.out_data, c.params, c.output, nullptr),
              PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_THAT(host.calls(), IsEmpty());
}

// ---- Exceptions --------------------------------------------------------------------------------

TEST_F(EntryTest, ExceptionsFromEveryCommandBecomeCodes) {
  struct Case {
    const char* label;
    PF_Cmd cmd;
    CallKind call;
    FaultKind fault;
    PF_Err code;
  };
  // Three kinds of exception are told apart: bad_alloc becomes the out-of-memory code, a thrown
  // code comes back unchanged, and anything else becomes the bad-parameter code. The returned 77
  // shows that an ordinary error follows the same way out.
  const Case cases[] = {
      {"render, bad_alloc", PF_Cmd_RENDER, CallKind::kCopy, FaultKind::kThrowBadAlloc,
       PF_Err_OUT_OF_MEMORY},
      {"render, thrown code", PF_Cmd_RENDER, CallKind::kCopy, FaultKind::kThrowCode, 77},
      {"render, anything else", PF_Cmd_RENDER, CallKind::kCopy, FaultKind::kThrowOther,
       PF_Err_BAD_CALLBACK_PARAM},
      {"render, returned code", PF_Cmd_RENDER, CallKind::kCopy, FaultKind::kErrorCode, 77},
      {"about, bad_alloc", PF_Cmd_ABOUT, CallKind::kSprintf, FaultKind::kThrowBadAlloc,
       PF_Err_OUT_OF_MEMORY},
      {"params setup, thrown code", PF_Cmd_PARAMS_SETUP, CallKind::kAddParam, FaultKind::kThrowCode,
       77},
      {"params setup, anything else", PF_Cmd_PARAMS_SETUP, CallKind::kAddParam,
       FaultKind::kThrowOther, PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHost fresh;
    fresh.MakeScene(3, 2, false);  // completion 0: the render is one copy
    // Position 0 is the first call of that kind. The 77 matters for the faults that carry a code.
    fresh.FailNth(c.call, 0, {c.fault, 77});
    EXPECT_EQ(MainEntry(c.cmd, fresh.in_data(), fresh.out_data(), fresh.params(), fresh.output(),
                        nullptr),
              c.code);
    // The fake must also have no complaints after the failure, not just the right code.
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

TEST_F(EntryTest, CodeRaisedDeepInARenderIsReturnedWithEverythingGivenBack) {
  // A deep scene, so the render needs the 16-bit iterate suite that is removed below.
  host.MakeScene(4, 3, true);
  host.SetSlider(PARAM_COMPLETION, 3276800);
  // The driver's own cache fails on the iterate suite after both worlds were made.
  host.RemoveSuite(PF_ITERATE16_SUITE_NAME, PF_ITERATE16_SUITE_VERSION);
  EXPECT_EQ(Render(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.CountOf(CallKind::kNewWorld), 2u);
  // Clean-up runs in reverse: the second world, the first world, then the suite that made them,
  // which is needed until both are disposed.
  EXPECT_THAT(host.DescribedAfter(host.IndexOf(CallKind::kAcquireSuite, 2)),
              ElementsAre("DisposeWorld scratch2", "DisposeWorld scratch1",
                          "ReleaseSuite PF World Suite 2"));
}

}  // namespace
}  // namespace lumivane::testing
