// A scriptable stand-in for the compositing host, for the module's tests. It implements every
// host callback and suite the effect uses, records each call in order, can make any single call
// fail, and keeps a ledger of what the effect took (suites, checkouts, worlds) so a test can
// check that all of it came back exactly once.
//
// A fault sweep runs a command once to record its calls, then once more per recorded call k on a
// fresh host with FailCall(k, fault) for each fault kind that CanFail allows, checking Problems()
// every time.
//
// The host's callbacks without an effect_ref (the basic suite, the math and the formatter) reach
// the host through a per-thread pointer to the most recently constructed FakeHost, so one host at
// a time per thread. iterate runs the pixel function on the calling thread.
#ifndef LUMIVANE_TESTS_MODULE_FAKE_HOST_H
#define LUMIVANE_TESTS_MODULE_FAKE_HOST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/host_api.h"

namespace lumivane::testing {

enum class CallKind {
  kAcquireSuite,
  kReleaseSuite,
  kNewWorld,
  kDisposeWorld,
  kGetPixelFormat,
  kAddParam,
  kCheckoutParam,
  kCheckinParam,
  kProgress,
  kCopy,
  kIterate8,
  kIterate16,
  kAreaSample,
  kAreaSample16,
  kSqrt,
  kPow,
  kSprintf,
  kRegister,
};

enum class FaultKind {
  kNone,
  kErrorCode,      // the call returns Fault::code and does nothing else (sprintf: -1)
  kNullResult,     // succeeds but hands back nothing: a null suite, a world or layer without data
  kThrowBadAlloc,  // throws std::bad_alloc before doing anything
  kThrowCode,      // throws Fault::code as a PF_Err
  kThrowOther,     // throws std::runtime_error
};

struct Fault {
  FaultKind kind = FaultKind::kErrorCode;
  PF_Err code = PF_Err_HOST_FAILED;
};

// Whether a fault of this kind means anything for a call of this kind. Calls without an error
// result (sqrt, pow) can only throw; only calls that hand back a suite, a world or a layer can
// give a null result.
bool CanFail(CallKind call, FaultKind fault);

// One host call. What a, b, c and d hold depends on the kind:
//   AcquireSuite, ReleaseSuite: name = suite name, a = version
//   NewWorld: name = the new world's name, a = width, b = height, c = format, d = clear flag
//   DisposeWorld, GetPixelFormat: name = world
//   AddParam: a = index passed, b = uu.id of the definition
//   CheckoutParam: a = index, b = time, c = time step, d = time scale
//   CheckinParam: a = index of the checkout it ends
//   Progress: a = done, b = total
//   Copy: name = src, target = dst
//   Iterate8, Iterate16: name = src, target = dst, a = progress base, b = progress final
//   AreaSample, AreaSample16: name = samp.src, a = x, b = y, samp = the block as passed
//   Sqrt, Pow: real = the arguments
//   Sprintf: name = format, target = the text written
//   Register: name = effect name, target = support address, a = kind, b = major, c = minor,
//             d = reserved info; the whole call is also kept in registrations()
struct HostCall {
  CallKind kind{};
  std::string name;
  std::string target;
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
  int64_t d = 0;
  double real[2] = {0.0, 0.0};
  PF_SampPB samp{};
  PF_Err result = PF_Err_NONE;
  FaultKind fault = FaultKind::kNone;  // the fault applied to this call
  PF_Err fault_code = PF_Err_NONE;
};

// "Copy input -> output", "AcquireSuite PF World Suite 2", "CheckinParam 2", ...
std::string Describe(const HostCall& call);

// A world the host knows. Scratch worlds are made by PF_NewWorld and named scratch1, scratch2,
// ... in order; the others are made by the test. A disposed world keeps its pixels, so a test can
// look at a scratch world after the render.
//
// bytes holds a guard zone of kGuardBytes, the rows, and another guard zone; the guard zones and
// each row's padding are filled with kGuardFill, so a write outside the pixels shows.
struct FakeWorld {
  static constexpr std::size_t kGuardBytes = 64;
  static constexpr uint8_t kGuardFill = 0xC5;

  std::string name;
  PF_EffectWorld world{};  // what the host hands out; host_ref points back to this record
  PF_EffectWorld made{};   // the same as made, for checks that must not trust world
  std::vector<uint8_t> bytes;
  PF_PixelFormat format = FORMAT_CODE_8BIT;
  bool scratch = false;
  bool live = true;
};

struct Registration {
  PF_HostPtr host_ptr = nullptr;
  std::string name, match_name, category, entry_point;
  int32_t kind = 0, api_major = 0, api_minor = 0, reserved_info = 0;
  std::string support_url;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The blocks to hand to MainEntry. Sliders start at their defaults, the downsample and aspect
  // ratios at 1/1, quality standard, times 0/1/30.
  PF_InData* in_data() { return &in_data_; }
  PF_OutData* out_data() { return &out_data_; }
  PF_ParamDef** params() { return param_ptrs_; }
  PF_EffectWorld* output() { return output_ == nullptr ? nullptr : &output_->world; }
  PF_UtilTable* utils() { return &utils_; }
  SPBasicSuite* basic_suite() { return &basic_suite_; }

  // A world of the given size, 16 bits per channel when deep, with row padding so that rowbytes
  // is never the packed row size.
  FakeWorld& MakeWorld(const std::string& name, int32_t width, int32_t height, bool deep);
  // Input, reveal and gradient layers and an output, all of this size and depth, with distinct
  // pixels: the input and reveal layers a pattern each, the gradient black.
  void MakeScene(int32_t width, int32_t height, bool deep);
  void SetInput(FakeWorld& world);
  void SetOutput(FakeWorld* world);
  // The layer a layer parameter's checkout hands out; null for no layer.
  void SetLayer(int32_t index, FakeWorld* world);
  void SetSlider(int32_t index, PF_Fixed value);
  FakeWorld* FindWorld(const std::string& name);
  FakeWorld& World(const std::string& name);  // fails the test when there is no such world

  // Makes the suite unknown to the host.
  void RemoveSuite(const std::string& name, int32_t version);
  // Makes call number k (0-based, counted over every recorded call) fail.
  void FailCall(std::size_t k, Fault fault);
  // Makes the n-th call (0-based) of this kind fail.
  void FailNth(CallKind kind, int n, Fault fault);

  // Called from iterate before the first pixel, with the refcon the effect passed.
  std::function<void(void* refcon)> on_iterate;

  const std::vector<HostCall>& calls() const { return calls_; }
  std::vector<std::string> Described() const;
  // The descriptions of the calls after the call with index k.
  std::vector<std::string> DescribedAfter(std::size_t k) const;
  // Index of the n-th call of this kind, or calls().size() when there is none.
  std::size_t IndexOf(CallKind kind, int n = 0) const;
  std::size_t CountOf(CallKind kind) const;
  const std::vector<PF_ParamDef>& declared_params() const { return declared_; }
  const std::vector<Registration>& registrations() const { return registrations_; }

  // Everything the effect took and did not give back, and everything it gave back that it did
  // not hold (a second release, a disposal of a world the host did not make for it). Empty when
  // the ledger balances.
  std::vector<std::string> Problems() const;

  // Takes a copy of what the effect may read but not write: every world the test made, the
  // parameter definitions and in_data. Call it just before the command.
  void Seal();
  // Every write outside the output's pixels: a guard zone or row padding of any world changed,
  // the output's descriptor changed, and, after Seal, a layer world, a parameter definition or
  // in_data changed. Empty when the effect kept to its own memory.
  std::vector<std::string> Trespasses() const;

  // The registration callback for PluginDataEntryFunction2; pass host_ptr() along with it.
  static PF_RegisterCallback register_callback();
  PF_HostPtr host_ptr() { return reinterpret_cast<PF_HostPtr>(this); }

  // Pixel access for any world with rows at data + y * rowbytes.
  static PF_Pixel Pixel8(const PF_EffectWorld& world, int32_t x, int32_t y);
  static PF_Pixel16 Pixel16(const PF_EffectWorld& world, int32_t x, int32_t y);
  static float MapValue(const PF_EffectWorld& world, int32_t x, int32_t y);
  static void SetPixel8(PF_EffectWorld& world, int32_t x, int32_t y, PF_Pixel pixel);
  static void SetPixel16(PF_EffectWorld& world, int32_t x, int32_t y, PF_Pixel16 pixel);
  // True when both worlds have the same size and depth and equal pixels.
  static bool SamePixels(const PF_EffectWorld& a, const PF_EffectWorld& b);

 private:
  friend struct HostCallbacks;

  // Throws when the fault is one of the throwing kinds.
  static void ThrowIfAsked(const Fault& fault);
  FakeWorld* WorldOf(const PF_EffectWorld* world);
  std::string NameOf(const PF_EffectWorld* world);
  FakeWorld& NewWorld(const std::string& name, int32_t width, int32_t height, bool deep);

  PF_InData in_data_{};
  PF_OutData out_data_{};
  PF_UtilTable utils_{};
  SPBasicSuite basic_suite_{};
  PF_WorldSuiteV2 world_suite_{};
  PF_Iterate8SuiteV1 iterate8_suite_{};
  PF_Iterate16SuiteV1 iterate16_suite_{};
  PF_ParamDef param_defs_[6]{};
  PF_ParamDef* param_ptrs_[6]{};
  FakeWorld* layers_[6]{};
  FakeWorld* output_ = nullptr;
  std::deque<FakeWorld> worlds_;  // stable addresses
  int scratch_count_ = 0;
  std::map<std::pair<std::string, int32_t>, const void*> suites_;

  std::vector<HostCall> calls_;
  std::map<std::size_t, Fault> faults_by_index_;
  std::map<std::pair<CallKind, int>, Fault> faults_by_kind_;
  std::map<CallKind, int> counts_;

  std::map<std::pair<std::string, int32_t>, int> suites_held_;
  std::map<const PF_ParamDef*, int32_t> checkouts_held_;
  std::vector<std::string> violations_;
  std::vector<PF_ParamDef> declared_;
  std::vector<Registration> registrations_;
  // What Seal copied: the bytes of the first sealed_worlds_ worlds, param_defs_ and in_data_.
  std::size_t sealed_worlds_ = 0;
  std::vector<std::vector<uint8_t>> sealed_bytes_;
  std::vector<uint8_t> sealed_params_;
  std::vector<uint8_t> sealed_in_data_;
  FakeHost* previous_ = nullptr;
};

}  // namespace lumivane::testing

#endif  // LUMIVANE_TESTS_MODULE_FAKE_HOST_H
