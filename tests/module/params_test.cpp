// The five parameter declarations, as the host receives them.
#include "params/parameters.h"

#include <cstring>
#include <string>

#include "host_test.h"

namespace lumivane::testing {
namespace {

// Gives whole units as 16.16 fixed point, so Fix(25) is 25 x 65536 = 1638400. The product is
// computed in 32 bits, so 32767 is the largest unit that fits; 32768 would overflow.
constexpr PF_Fixed Fix(int32_t units) {
  return units * 65536;
}

// A declaration as the host should see it: every field not named is zero.
PF_ParamDef Expected(int32_t id, int32_t type, const char* name) {
  PF_ParamDef def;
  // Clears the whole union and any padding as well as the named fields. ExpectDeclared compares
  // the slider record byte by byte, so a stray byte here would count as a difference.
  std::memset(&def, 0, sizeof def);
  def.uu.id = id;
  def.param_type = type;
  // Copies at most one byte less than the array holds, so the last byte stays zero from the memset
  // and a long name is cut but still terminated. strncpy fills the rest of its range with zeros,
  // which the comparison of the whole name array relies on.
  std::strncpy(def.name, name, sizeof def.name - 1);
  return def;
}

PF_ParamDef Slider(int32_t id, const char* name, PF_Fixed valid_min, PF_Fixed valid_max,
                   PF_Fixed slider_min, PF_Fixed slider_max, PF_Fixed dephault, int16_t precision,
                   int16_t display_flags) {
  PF_ParamDef def = Expected(id, PF_Param_FIX_SLIDER, name);
  def.u.fd.valid_min = valid_min;
  def.u.fd.valid_max = valid_max;
  def.u.fd.slider_min = slider_min;
  def.u.fd.slider_max = slider_max;
  def.u.fd.dephault = dephault;
  def.u.fd.value = dephault;
  def.u.fd.precision = precision;
  def.u.fd.display_flags = display_flags;
  return def;
}

PF_ParamDef Layer(int32_t id, const char* name) {
  PF_ParamDef def = Expected(id, PF_Param_LAYER, name);
  def.u.ld.dephault = PF_LayerDefault_MYSELF;
  return def;
}

void ExpectDeclared(const PF_ParamDef& got, const PF_ParamDef& want) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(got.uu.id, want.uu.id);
  EXPECT_EQ(got.param_type, want.param_type);
  EXPECT_EQ(0, std::memcmp(got.name, want.name, sizeof got.name)) << "all 32 name bytes";
  EXPECT_EQ(got.ui_flags, 0);
  EXPECT_EQ(got.ui_width, 0);
  EXPECT_EQ(got.ui_height, 0);
  EXPECT_EQ(got.flags, 0);
  // The expected type, not the received one, picks the union member to read, so a wrong type from
  // the plug-in is reported above and does not change which checks run.
  if (want.param_type == PF_Param_FIX_SLIDER) {
    const PF_FixedSliderDef& g = got.u.fd;
    const PF_FixedSliderDef& w = want.u.fd;
    EXPECT_EQ(g.valid_min, w.valid_min);
    EXPECT_EQ(g.valid_max, w.valid_max);
    EXPECT_EQ(g.slider_min, w.slider_min);
    EXPECT_EQ(g.slider_max, w.slider_max);
    EXPECT_EQ(g.dephault, w.dephault);
    EXPECT_EQ(g.value, w.value);
    EXPECT_EQ(g.precision, w.precision);
    EXPECT_EQ(g.display_flags, w.display_flags);
    // The record is reused: the layer declarations before left bytes where the texts lie.
    EXPECT_EQ(0, std::memcmp(&g, &w, sizeof g)) << "value texts and every other byte zero";
  } else {
    EXPECT_EQ(got.u.ld.dephault, PF_LayerDefault_MYSELF);
    const PF_EffectWorld zero{};
    EXPECT_EQ(0, std::memcmp(&got.u.ld.world, &zero, sizeof zero)) << "no world set";
  }
}

using ParamsTest = HostTest;

TEST_F(ParamsTest, DeclaresFiveParametersInOrderWithEveryField) {
  const PF_ParamDef expected[] = {
      Slider(1, "Completion", Fix(0), Fix(100), Fix(0), Fix(100), Fix(0), 1,
             PF_ValueDisplayFlag_PERCENT),
      Layer(2, "Layer to Reveal"),
      Layer(3, "Gradient Layer"),
      Slider(4, "Softness", Fix(5), Fix(100), Fix(5), Fix(20), Fix(10), 2, 0),
      // slider_min 0, not the 5 that Softness left in the record.
      Slider(5, "Displacement Amount", Fix(0), Fix(500), Fix(0), Fix(50), Fix(25), 1, 0),
  };
  EXPECT_EQ(expected[4].u.fd.valid_max, 0x01F40000);

  // 99 is a marker: a successful setup must overwrite it with 6, the five declared parameters plus
  // the input layer, which the host counts too.
  host.out_data()->num_params = 99;
  EXPECT_EQ(Send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
  EXPECT_EQ(host.out_data()->num_params, 6);
  // Ends the test on a wrong count, because the loop below indexes five entries.
  ASSERT_EQ(host.declared_params().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) ExpectDeclared(host.declared_params()[i], expected[i]);
  for (const HostCall& call : host.calls()) EXPECT_EQ(call.a, -1) << "appended";
}

TEST_F(ParamsTest, FirstFailingDeclarationEndsTheSetup) {
  // Each declaration fails in turn on a host of its own. With failing = 2, two declarations are
  // kept, three calls are made and the third one's code comes back. num_params keeps its 99, so
  // the count is written only after the last declaration succeeds.
  for (int failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE(failing);
    FakeHost fresh;
    fresh.FailNth(CallKind::kAddParam, failing, {FaultKind::kErrorCode, 7001});
    fresh.out_data()->num_params = 99;
    EXPECT_EQ(MainEntry(PF_Cmd_PARAMS_SETUP, fresh.in_data(), fresh.out_data(), nullptr, nullptr,
                        nullptr),
              7001);
    EXPECT_EQ(fresh.declared_params().size(), static_cast<std::size_t>(failing));
    EXPECT_EQ(fresh.CountOf(CallKind::kAddParam), static_cast<std::size_t>(failing + 1));
    EXPECT_EQ(fresh.out_data()->num_params, 99);
  }
}

}  // namespace
}  // namespace lumivane::testing
