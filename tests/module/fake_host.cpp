/*
 * Simulates an effect plug-in host in memory, so a test can run an effect and inspect how it used
 * the host. Constructing a FakeHost makes it current on its thread and fills the callback and
 * suite tables with HostCallbacks functions, which reach the host through a thread-local pointer
 * because their C signatures carry no object. Those functions append to one call log, where
 * scheduled faults are matched by position or by kind, and note misuse as violations. A test sets
 * up worlds, parameters and faults, calls Seal, runs the effect, then reads Problems for
 * unbalanced resources and Trespasses for writes outside the output pixels.
 */
#include "fake_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace lumivane::testing {
namespace {

// The constructor saves the previous pointer and the destructor puts it back, so hosts may nest on
// a thread but must be destroyed in reverse order of creation. A callback made on a thread without
// its own host throws from Current.
thread_local FakeHost* current_host = nullptr;

FakeHost& Current() {
  if (current_host == nullptr) throw std::logic_error("no FakeHost on this thread");
  return *current_host;
}

// An unknown format is printed as at least eight hex digits, so 1 becomes 0x00000001; longer text
// is cut to fit the buffer.
std::string FormatName(int64_t format) {
  if (format == FORMAT_CODE_8BIT) return "8-bit";
  if (format == FORMAT_CODE_16BIT) return "16-bit";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(format));
  return text;
}

bool IsDeep(const PF_EffectWorld& world) {
  return (world.world_flags & PF_WorldFlag_DEEP) != 0;
}

// Four channels of two bytes each in a deep world, of one byte each otherwise.
int32_t PixelSize(const PF_EffectWorld& world) {
  return IsDeep(world) ? 8 : 4;
}

// Widening to ptrdiff_t before multiplying keeps large worlds from overflowing 32 bits.
// Coordinates are not checked. In an 8-bit world with 28 bytes per row, pixel (3, 2) lies at 2 *
// 28 + 3 * 4 = 68 bytes from data.
char* PixelAddress(const PF_EffectWorld& world, int32_t x, int32_t y) {
  return static_cast<char*>(world.data) + std::ptrdiff_t{y} * world.rowbytes +
         std::ptrdiff_t{x} * PixelSize(world);
}

// What a to d mean depends on the kind: for NewWorld they are width, height, format and clear, for
// CheckoutParam the index and the three time values. Describe must read them in the same order.
HostCall MakeCall(CallKind kind, std::string name = "", std::string target = "", int64_t a = 0,
                  int64_t b = 0, int64_t c = 0, int64_t d = 0) {
  HostCall call;
  call.kind = kind;
  call.name = std::move(name);
  call.target = std::move(target);
  call.a = a;
  call.b = b;
  call.c = c;
  call.d = d;
  return call;
}

// The constructor gives these indices the layer type and the rest the slider type, and
// CheckoutParam fills in a world only for these.
constexpr int32_t kLayerIndices[] = {0, 2, 3};

bool IsLayerIndex(int32_t index) {
  for (const int32_t i : kLayerIndices) {
    if (i == index) return true;
  }
  return false;
}

}  // namespace

// Tells which faults a call is able to express. Sqrt and Pow return a double and so have no error
// code, and a null result needs a call that hands out a pointer or pixel data. Begin drops a
// scheduled fault that is refused here.
bool CanFail(CallKind call, FaultKind fault) {
  switch (fault) {
    case FaultKind::kNone:
      return false;
    case FaultKind::kErrorCode:
      return call != CallKind::kSqrt && call != CallKind::kPow;
    case FaultKind::kNullResult:
      return call == CallKind::kAcquireSuite || call == CallKind::kNewWorld ||
             call == CallKind::kCheckoutParam;
    case FaultKind::kThrowBadAlloc:
    case FaultKind::kThrowCode:
    case FaultKind::kThrowOther:
      return true;
  }
  return false;
}

// Gives one line per call for tests to compare, such as "NewWorld scratch1 4x3 16-bit clear".
// Results, faults and some arguments, such as the progress values of the iterate calls, are left
// out, so calls that differ only there read the same.
std::string Describe(const HostCall& call) {
  const std::string n = std::to_string(call.a);
  switch (call.kind) {
    case CallKind::kAcquireSuite:
      return "AcquireSuite " + call.name + " " + n;
    case CallKind::kReleaseSuite:
      return "ReleaseSuite " + call.name + " " + n;
    case CallKind::kNewWorld:
      return "NewWorld " + call.name + " " + n + "x" + std::to_string(call.b) + " " +
             FormatName(call.c) + (call.d != 0 ? " clear" : "");
    case CallKind::kDisposeWorld:
      return "DisposeWorld " + call.name;
    case CallKind::kGetPixelFormat:
      return "GetPixelFormat " + call.name;
    case CallKind::kAddParam:
      // Prints the id taken from the definition, not the index passed to the call, which is in a.
      return "AddParam " + std::to_string(call.b);
    case CallKind::kCheckoutParam:
      return "CheckoutParam " + n;
    case CallKind::kCheckinParam:
      return "CheckinParam " + n;
    case CallKind::kProgress:
      return "Progress " + n + "/" + std::to_string(call.b);
    case CallKind::kCopy:
      return "Copy " + call.name + " -> " + call.target;
    case CallKind::kIterate8:
      return "Iterate8 " + call.name + " -> " + call.target;
    case CallKind::kIterate16:
      return "Iterate16 " + call.name + " -> " + call.target;
    case CallKind::kAreaSample:
      return "AreaSample " + call.name;
    case CallKind::kAreaSample16:
      return "AreaSample16 " + call.name;
    case CallKind::kSqrt:
      return "Sqrt";
    case CallKind::kPow:
      return "Pow";
    case CallKind::kSprintf:
      return "Sprintf";
    case CallKind::kRegister:
      return "Register";
  }
  return "?";
}

// The host's side of every callback and suite function. Each records its call first, then applies
// a scheduled fault, then does its work.
struct HostCallbacks {
  // The constructor sets effect_ref to the host's own address. A different value is noted, but the
  // call goes on with the current host, so the rest of the run is still recorded.
  static FakeHost& HostOf(PF_EffectRef ref) {
    FakeHost& host = Current();
    if (ref != host.in_data_.effect_ref) host.violations_.push_back("a foreign effect_ref");
    return host;
  }

  // Hands back an index rather than a reference, because a pixel function may call the host again
  // during an iterate, and the growing log could then move its entries.
  static std::size_t Begin(FakeHost& host, HostCall call) {
    // The count before this call is its zero-based position within its kind. Calls that fail are
    // counted too.
    const int n = host.counts_[call.kind]++;
    const std::size_t index = host.calls_.size();
    Fault fault{FaultKind::kNone, 0};
    // A fault set for the position in the whole log wins over one set for the nth call of a kind.
    // The second is not looked up even if the first then turns out not to apply.
    if (auto it = host.faults_by_index_.find(index); it != host.faults_by_index_.end()) {
      fault = it->second;
    } else if (auto kt = host.faults_by_kind_.find({call.kind, n});
               kt != host.faults_by_kind_.end()) {
      fault = kt->second;
    }
    // A fault the call cannot express leaves the record without one, so the log shows only faults
    // that took effect.
    if (CanFail(call.kind, fault.kind)) {
      call.fault = fault.kind;
      call.fault_code = fault.code;
    }
    host.calls_.push_back(std::move(call));
    return index;
  }

  // Reads the fault from the record, after CanFail has filtered it, rather than from the schedule.
  static Fault FaultAt(FakeHost& host, std::size_t index) {
    const HostCall& call = host.calls_[index];
    return Fault{call.fault, call.fault_code};
  }

  // A call that throws never gets here, so its record keeps the result it was created with.
  static PF_Err Finish(FakeHost& host, std::size_t index, PF_Err result) {
    host.calls_[index].result = result;
    return result;
  }

  // Starts a call: records it and throws or returns its error code when it is to fail that way.
  // Returns true when the call should go on with its work.
  static bool Start(FakeHost& host, HostCall call, std::size_t& index, PF_Err& result,
                    Fault& fault) {
    index = Begin(host, std::move(call));
    fault = FaultAt(host, index);
    FakeHost::ThrowIfAsked(fault);
    if (fault.kind == FaultKind::kErrorCode) {
      result = Finish(host, index, fault.code);
      return false;
    }
    // A null-result fault also gets this far, since only the caller knows which of its outputs to
    // clear. Such callers look at fault again after Start.
    return true;
  }

  static SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
    FakeHost& host = Current();
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, MakeCall(CallKind::kAcquireSuite, name, "", version), index, result, fault)) {
      return result;
    }
    if (suite == nullptr) {
      host.violations_.push_back("AcquireSuite without an out-pointer");
      return Finish(host, index, PF_Err_BAD_CALLBACK_PARAM);
    }
    // An unknown name or version is refused before a null result is applied, so a removed suite
    // reports PF_Err_NO_SUITE even with that fault scheduled.
    const auto it = host.suites_.find({name, version});
    if (it == host.suites_.end()) return Finish(host, index, PF_Err_NO_SUITE);
    // Reports success with a null pointer. The suite is not counted as held, so no release is
    // expected for it.
    if (fault.kind == FaultKind::kNullResult) {
      *suite = nullptr;
      return Finish(host, index, PF_Err_NONE);
    }
    *suite = it->second;
    ++host.suites_held_[{name, version}];
    return Finish(host, index, PF_Err_NONE);
  }

  static SPErr ReleaseSuite(const char* name, int32_t version) {
    FakeHost& host = Current();
    // Begin is used instead of Start, which would throw or return before the held count goes down.
    // Problems would then blame the effect for a suite it did release.
    const std::size_t index = Begin(host, MakeCall(CallKind::kReleaseSuite, name, "", version));
    // The suite is given back whatever the call then reports.
    int& held = host.suites_held_[{name, version}];
    // The lookup above creates a zero entry for a suite that was never acquired, so that case
    // lands here as well. The count never drops below zero.
    if (held == 0) {
      host.violations_.push_back("ReleaseSuite " + std::string(name) + " " +
                                 std::to_string(version) + " without an acquisition");
    } else {
      --held;
    }
    const Fault fault = FaultAt(host, index);
    FakeHost::ThrowIfAsked(fault);
    return Finish(host, index, fault.kind == FaultKind::kErrorCode ? fault.code : PF_Err_NONE);
  }

  static PF_Err NewWorld(PF_EffectRef ref, int32_t width, int32_t height, PF_Boolean clear,
                         PF_PixelFormat format, PF_EffectWorld* world) {
    FakeHost& host = HostOf(ref);
    // The name is chosen before the outcome is known, and the counter moves only on success. If
    // the first attempt fails and the second works, both are recorded as scratch1.
    const std::string name = "scratch" + std::to_string(host.scratch_count_ + 1);
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, MakeCall(CallKind::kNewWorld, name, "", width, height, format, clear), index,
               result, fault)) {
      return result;
    }
    // Start has already logged the call, so a refused size or format still shows up in the record.
    if (world == nullptr || width <= 0 || height <= 0 ||
        (format != FORMAT_CODE_8BIT && format != FORMAT_CODE_16BIT)) {
      return Finish(host, index, PF_Err_BAD_WORLD);
    }
    FakeWorld& made = host.NewWorld(name, width, height, format == FORMAT_CODE_16BIT);
    ++host.scratch_count_;
    // Marks the world as one that DisposeWorld accepts and that Problems expects to be disposed.
    made.scratch = true;
    // Uncleared pixels are garbage, as a host's would be: 0x7F7F7F7F is a huge float.
    if (clear == 0) {
      // Covers the pixels only. The row padding must keep the guard fill, or Trespasses would
      // report it as overwritten.
      const auto row =
          static_cast<std::size_t>(width) * static_cast<std::size_t>(PixelSize(made.made));
      for (int32_t y = 0; y < height; ++y) std::memset(PixelAddress(made.made, 0, y), 0x7F, row);
    }
    // Clears the address in the descriptor handed out while made keeps the real one. The world
    // still exists and must be disposed, although the effect sees success with no pixels.
    if (fault.kind == FaultKind::kNullResult) made.world.data = nullptr;
    *world = made.world;
    return Finish(host, index, PF_Err_NONE);
  }

  static PF_Err DisposeWorld(PF_EffectRef ref, PF_EffectWorld* world) {
    FakeHost& host = HostOf(ref);
    const std::size_t index = Begin(host, MakeCall(CallKind::kDisposeWorld, host.NameOf(world)));
    // Disposal only clears the live flag. The entry and its bytes stay in worlds_, so a second
    // disposal can be reported by name and the guard zones can still be checked afterwards.
    FakeWorld* known = host.WorldOf(world);
    if (known == nullptr) {
      host.violations_.push_back("DisposeWorld of a world the host did not make");
    } else if (!known->scratch) {
      host.violations_.push_back("DisposeWorld of the host's world " + known->name);
    } else if (!known->live) {
      host.violations_.push_back("DisposeWorld of " + known->name + " a second time");
    } else {
      known->live = false;
    }
    // The fault comes after the world has been marked, so a disposal that reports an error or
    // throws still counts as done. Misuse noted above does not change the returned code.
    const Fault fault = FaultAt(host, index);
    FakeHost::ThrowIfAsked(fault);
    return Finish(host, index, fault.kind == FaultKind::kErrorCode ? fault.code : PF_Err_NONE);
  }

  static PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    FakeHost& host = Current();
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, MakeCall(CallKind::kGetPixelFormat, host.NameOf(world)), index, result,
               fault)) {
      return result;
    }
    // The answer comes from the host's own entry, found through host_ref, not from the flags in
    // the caller's descriptor.
    const FakeWorld* known = host.WorldOf(world);
    if (known == nullptr || format == nullptr) return Finish(host, index, PF_Err_BAD_WORLD);
    *format = known->format;
    return Finish(host, index, PF_Err_NONE);
  }

  static PF_Err AddParam(PF_EffectRef ref, int32_t param_index, PF_ParamDef* def) {
    FakeHost& host = HostOf(ref);
    std::size_t index;
    PF_Err result;
    Fault fault;
    // A null definition is logged with id 0 and then refused.
    if (!Start(host, MakeCall(CallKind::kAddParam, "", "", param_index, def ? def->uu.id : 0),
               index, result, fault)) {
      return result;
    }
    if (def == nullptr) return Finish(host, index, PF_Err_BAD_CALLBACK_PARAM);
    // Stores a copy in call order. The index argument is logged but does not decide the position.
    host.declared_.push_back(*def);
    return Finish(host, index, PF_Err_NONE);
  }

  static PF_Err CheckoutParam(PF_EffectRef ref, int32_t param_index, int32_t time,
                              int32_t time_step, uint32_t time_scale, PF_ParamDef* def) {
    FakeHost& host = HostOf(ref);
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host,
               MakeCall(CallKind::kCheckoutParam, "", "", param_index, time, time_step, time_scale),
               index, result, fault)) {
      return result;
    }
    // Six is the number of parameters set up in the constructor, so valid indices run from 0 to 5.
    if (param_index < 0 || param_index >= 6) return Finish(host, index, PF_Err_BAD_INDEX);
    if (def == nullptr) return Finish(host, index, PF_Err_BAD_CALLBACK_PARAM);
    // Checkouts are tracked by the address of the caller's definition, so the same object must be
    // passed to CheckinParam. Reusing one that is still held is noted, and its entry is then
    // replaced by the new index.
    if (host.checkouts_held_.count(def) != 0) {
      host.violations_.push_back("CheckoutParam into a definition still checked out");
    }
    *def = host.param_defs_[param_index];
    if (IsLayerIndex(param_index)) {
      // Layer worlds come from layers_, not from param_defs_. A layer that was never set, or set
      // to null, gives an empty descriptor and still succeeds. The requested time has no
      // influence.
      const FakeWorld* layer = host.layers_[param_index];
      def->u.ld.world = layer != nullptr ? layer->world : PF_EffectWorld{};
      // Only the caller's copy loses its data pointer; its width and height stay.
      if (fault.kind == FaultKind::kNullResult) def->u.ld.world.data = nullptr;
    }
    // Counted as held even after a null result, so the effect must check in a layer that came back
    // without pixels.
    host.checkouts_held_[def] = param_index;
    return Finish(host, index, PF_Err_NONE);
  }

  static PF_Err CheckinParam(PF_EffectRef ref, PF_ParamDef* def) {
    FakeHost& host = HostOf(ref);
    // The index is looked up before logging because the record needs it; -1 stands for a
    // definition that is not checked out. Removing the entry first also means that a check-in
    // which then fails still counts.
    int32_t param_index = -1;
    if (auto it = host.checkouts_held_.find(def); it != host.checkouts_held_.end()) {
      param_index = it->second;
      host.checkouts_held_.erase(it);
    } else {
      host.violations_.push_back("CheckinParam of a definition that is not checked out");
    }
    const std::size_t index = Begin(host, MakeCall(CallKind::kCheckinParam, "", "", param_index));
    const Fault fault = FaultAt(host, index);
    FakeHost::ThrowIfAsked(fault);
    return Finish(host, index, fault.kind == FaultKind::kErrorCode ? fault.code : PF_Err_NONE);
  }

  // The values are only logged. A nonzero answer, as when a user cancels, has to be scheduled as
  // an error-code fault.
  static PF_Err Progress(PF_EffectRef ref, int32_t done, int32_t total) {
    FakeHost& host = HostOf(ref);
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, MakeCall(CallKind::kProgress, "", "", done, total), index, result, fault)) {
      return result;
    }
    return Finish(host, index, PF_Err_NONE);
  }

  // Nearest-neighbour: every dst pixel takes the src pixel at the same relative position.
  static PF_Err Copy(PF_EffectRef ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                     const PF_Rect* src_rect, const PF_Rect* dst_rect) {
    FakeHost& host = HostOf(ref);
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, MakeCall(CallKind::kCopy, host.NameOf(src), host.NameOf(dst)), index, result,
               fault)) {
      return result;
    }
    // Only whole-world copies are supported, so a rectangle on either side is refused.
    if (src_rect != nullptr || dst_rect != nullptr) {
      return Finish(host, index, PF_Err_BAD_CALLBACK_PARAM);
    }
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr ||
        IsDeep(*src) != IsDeep(*dst) || src->width <= 0 || src->height <= 0) {
      return Finish(host, index, PF_Err_BAD_WORLD);
    }
    const int32_t size = PixelSize(*dst);
    for (int32_t y = 0; y < dst->height; ++y) {
      // Multiplying in 64 bits before dividing avoids overflow and keeps the result below the
      // source size. From 4 rows to 8, row 5 reads 5 * 4 / 8 = 2; from 8 to 4, row 3 reads 6. An
      // empty dst never reaches a division.
      const auto sy = static_cast<int32_t>(int64_t{y} * src->height / dst->height);
      for (int32_t x = 0; x < dst->width; ++x) {
        const auto sx = static_cast<int32_t>(int64_t{x} * src->width / dst->width);
        std::memcpy(PixelAddress(*dst, x, y), PixelAddress(*src, sx, sy),
                    static_cast<std::size_t>(size));
      }
    }
    return Finish(host, index, PF_Err_NONE);
  }

  // Serves both depths. Pixels are visited row by row on the calling thread, and the size of dst
  // sets the range. The base and final_progress values are logged but cause no progress calls.
  template <typename Pixel, typename PixelFunction>
  static PF_Err Iterate(CallKind kind, bool deep, PF_InData* in_data, int32_t base,
                        int32_t final_progress, PF_EffectWorld* src, const PF_Rect* area,
                        void* refcon, PixelFunction pix_fn, PF_EffectWorld* dst) {
    FakeHost& host = Current();
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, {kind, host.NameOf(src), host.NameOf(dst), base, final_progress}, index,
               result, fault)) {
      return result;
    }
    if (in_data != &host.in_data_) host.violations_.push_back("iterate with a foreign in_data");
    if (area != nullptr || pix_fn == nullptr) {
      return Finish(host, index, PF_Err_BAD_CALLBACK_PARAM);
    }
    // Both worlds must have the depth that belongs to the suite, because their pixels are
    // reinterpreted as Pixel below.
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr ||
        IsDeep(*dst) != deep || IsDeep(*src) != deep) {
      return Finish(host, index, PF_Err_BAD_WORLD);
    }
    // Lets a test look at refcon once per call, after the arguments have been accepted and before
    // the first pixel.
    if (host.on_iterate) host.on_iterate(refcon);
    for (int32_t y = 0; y < dst->height; ++y) {
      for (int32_t x = 0; x < dst->width; ++x) {
        // Created anew for each pixel, so a function that writes to its input cannot change the
        // zero seen by the next one.
        Pixel outside{};  // where dst reaches beyond src, in is a zero pixel
        Pixel* in = x < src->width && y < src->height
                        ? reinterpret_cast<Pixel*>(PixelAddress(*src, x, y))
                        : &outside;
        Pixel* out = reinterpret_cast<Pixel*>(PixelAddress(*dst, x, y));
        // The first error ends the loop and becomes the result of the call. Pixels written before
        // it stay written.
        if (const PF_Err err = pix_fn(refcon, x, y, in, out); err != PF_Err_NONE) {
          return Finish(host, index, err);
        }
      }
    }
    return Finish(host, index, PF_Err_NONE);
  }

  static PF_Err Iterate8(PF_InData* in_data, int32_t base, int32_t final_progress,
                         PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                         PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst) {
    return Iterate<PF_Pixel>(CallKind::kIterate8, false, in_data, base, final_progress, src, area,
                             refcon, pix_fn, dst);
  }

  static PF_Err Iterate16(PF_InData* in_data, int32_t base, int32_t final_progress,
                          PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                          PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst) {
    return Iterate<PF_Pixel16>(CallKind::kIterate16, true, in_data, base, final_progress, src, area,
                               refcon, pix_fn, dst);
  }

  // The pixel nearest below and left of the position, clamped to the world; radii are recorded
  // but not used.
  template <typename Pixel>
  static PF_Err Sample(CallKind kind, bool deep, PF_EffectRef ref, PF_Fixed x, PF_Fixed y,
                       const PF_SampPB* params, Pixel* dst) {
    FakeHost& host = HostOf(ref);
    HostCall call = MakeCall(kind, params != nullptr ? host.NameOf(params->src) : "?", "", x, y);
    // The parameters are copied into the record before Start, so a call that is made to fail still
    // shows what was asked for.
    if (params != nullptr) call.samp = *params;
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, std::move(call), index, result, fault)) return result;
    // The size check also protects std::clamp below, which needs its upper bound to be no less
    // than its lower one.
    if (params == nullptr || dst == nullptr || params->src == nullptr ||
        params->src->data == nullptr || IsDeep(*params->src) != deep || params->src->width <= 0 ||
        params->src->height <= 0) {
      return Finish(host, index, PF_Err_BAD_WORLD);
    }
    const PF_EffectWorld& src = *params->src;
    // Positions are 16.16 fixed point, and the shift drops the fraction: 2.5 is 0x28000 and gives
    // 2, while -0.5 gives -1 and is clamped to 0. In a world 3 pixels wide, 5.0 is clamped to 2.
    const int32_t sx = std::clamp(x >> 16, 0, src.width - 1);
    const int32_t sy = std::clamp(y >> 16, 0, src.height - 1);
    std::memcpy(dst, PixelAddress(src, sx, sy), sizeof(Pixel));
    return Finish(host, index, PF_Err_NONE);
  }

  static PF_Err AreaSample(PF_EffectRef ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                           PF_Pixel* dst) {
    return Sample(CallKind::kAreaSample, false, ref, x, y, params, dst);
  }

  static PF_Err AreaSample16(PF_EffectRef ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                             PF_Pixel16* dst) {
    return Sample(CallKind::kAreaSample16, true, ref, x, y, params, dst);
  }

  // There is no error code to return, so Start is not used. CanFail lets only the throwing faults
  // through for this call and for Pow.
  static double Sqrt(double x) {
    FakeHost& host = Current();
    HostCall call = MakeCall(CallKind::kSqrt);
    call.real[0] = x;
    const std::size_t index = Begin(host, std::move(call));
    FakeHost::ThrowIfAsked(FaultAt(host, index));
    return std::sqrt(x);
  }

  static double Pow(double x, double y) {
    FakeHost& host = Current();
    HostCall call = MakeCall(CallKind::kPow);
    call.real[0] = x;
    call.real[1] = y;
    const std::size_t index = Begin(host, std::move(call));
    FakeHost::ThrowIfAsked(FaultAt(host, index));
    return std::pow(x, y);
  }

  // The log keeps the format as name and the finished text as target. A scheduled error code is
  // seen by the caller only as -1, with the buffer untouched.
  static int Sprintf(char* buffer, const char* format, ...) {
    FakeHost& host = Current();
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host, MakeCall(CallKind::kSprintf, format), index, result, fault)) return -1;
    va_list args;
    va_start(args, format);
    const int written = std::vsprintf(buffer, format, args);
    va_end(args);
    host.calls_[index].target = buffer;
    Finish(host, index, PF_Err_NONE);
    return written;
  }

  static PF_Err Register(PF_HostPtr host_ptr, const char* name, const char* match_name,
                         const char* category, const char* entry_point_name, int32_t kind,
                         int32_t api_version_major, int32_t api_version_minor,
                         int32_t reserved_info, const char* support_url) {
    FakeHost& host = Current();
    if (host_ptr != host.host_ptr()) host.violations_.push_back("a foreign host pointer");
    // Stored before Start, so the registration data can be read even when the call is made to fail
    // or throw.
    host.registrations_.push_back({host_ptr, name, match_name, category, entry_point_name, kind,
                                   api_version_major, api_version_minor, reserved_info,
                                   support_url});
    std::size_t index;
    PF_Err result;
    Fault fault;
    if (!Start(host,
               MakeCall(CallKind::kRegister, name, support_url, kind, api_version_major,
                        api_version_minor, reserved_info),
               index, result, fault)) {
      return result;
    }
    return Finish(host, index, PF_Err_NONE);
  }
};

// The tables hold addresses of this object's own members, and current_host holds the object's
// address, so a host has to stay where it was built.
FakeHost::FakeHost() : previous_(current_host) {
  current_host = this;

  in_data_.inter = {&HostCallbacks::AddParam, &HostCallbacks::CheckoutParam,
                    &HostCallbacks::CheckinParam, &HostCallbacks::Progress};
  utils_.copy = &HostCallbacks::Copy;
  utils_.area_sample = &HostCallbacks::AreaSample;
  utils_.area_sample16 = &HostCallbacks::AreaSample16;
  utils_.ansi = {&HostCallbacks::Sqrt, &HostCallbacks::Pow, &HostCallbacks::Sprintf};
  in_data_.utils = &utils_;
  // Serves as an identity that HostOf compares with what the effect passes back.
  in_data_.effect_ref = reinterpret_cast<PF_EffectRef>(this);
  in_data_.quality = PF_Quality_STANDARD;
  in_data_.current_time = 0;
  in_data_.time_step = 1;
  in_data_.time_scale = 30;
  in_data_.downsample_x = {1, 1};
  in_data_.downsample_y = {1, 1};
  in_data_.pixel_aspect_ratio = {1, 1};
  in_data_.pica_basicP = &basic_suite_;
  // Must agree with the loop below and with the range check in CheckoutParam.
  in_data_.num_params = 6;

  basic_suite_ = {&HostCallbacks::AcquireSuite, &HostCallbacks::ReleaseSuite};
  world_suite_ = {&HostCallbacks::NewWorld, &HostCallbacks::DisposeWorld,
                  &HostCallbacks::GetPixelFormat};
  iterate8_suite_.iterate = &HostCallbacks::Iterate8;
  iterate16_suite_.iterate = &HostCallbacks::Iterate16;
  // Name and version together form the key, so a known name with another version is not found.
  suites_[{PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION}] = &world_suite_;
  suites_[{PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION}] = &iterate8_suite_;
  suites_[{PF_ITERATE16_SUITE_NAME, PF_ITERATE16_SUITE_VERSION}] = &iterate16_suite_;

  for (int i = 0; i < 6; ++i) {
    param_ptrs_[i] = &param_defs_[i];
    param_defs_[i].uu.id = i;
    param_defs_[i].param_type = IsLayerIndex(i) ? PF_Param_LAYER : PF_Param_FIX_SLIDER;
  }
  param_defs_[1].u.fd.value = 0;
  // Slider values are 16.16 fixed point, so this is 10.0 and the next one is 25.0.
  param_defs_[4].u.fd.value = 10 << 16;
  param_defs_[5].u.fd.value = 25 << 16;
}

FakeHost::~FakeHost() {
  current_host = previous_;
}

// Each buffer is a guard zone, the padded rows and a second guard zone, with data pointing just
// past the first. Since host_ref, layers_ and output_ keep pointers to entries of worlds_, that
// container must not move its elements when it grows.
FakeWorld& FakeHost::NewWorld(const std::string& name, int32_t width, int32_t height, bool deep) {
  FakeWorld& made = worlds_.emplace_back();
  made.name = name;
  made.format = deep ? FORMAT_CODE_16BIT : FORMAT_CODE_8BIT;
  const int32_t pixel_size = deep ? 8 : 4;
  made.world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
  made.world.width = width;
  made.world.height = height;
  // An 8-bit world 4 pixels wide gets 24 bytes per row, 16 for pixels and 8 for padding. An effect
  // that treats rows as tightly packed therefore reads or writes the wrong place.
  made.world.rowbytes = (width + 2) * pixel_size;  // two pixels of row padding
  const std::size_t rows = width > 0 && height > 0 ? static_cast<std::size_t>(made.world.rowbytes) *
                                                         static_cast<std::size_t>(height)
                                                   : 0;
  // The two guard zones exist even for an empty world, whose data pointer is null.
  made.bytes.assign(FakeWorld::kGuardBytes + rows + FakeWorld::kGuardBytes, FakeWorld::kGuardFill);
  made.world.data = rows == 0 ? nullptr : made.bytes.data() + FakeWorld::kGuardBytes;
  // Descriptors are handed out as copies, and this field lets WorldOf trace a copy back to its
  // entry.
  made.world.host_ref = &made;
  // A reference copy that later checks rely on, since the effect may change fields of world.
  made.made = made.world;
  // Pixels start at zero; the row padding keeps the guard fill.
  const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>(pixel_size);
  for (int32_t y = 0; y < height && rows != 0; ++y)
    std::memset(PixelAddress(made.made, 0, y), 0, row);
  return made;
}

// Makes a world that belongs to the host: it is not marked as scratch, so the effect must not
// dispose it, and Trespasses compares its pixels once it is sealed.
FakeWorld& FakeHost::MakeWorld(const std::string& name, int32_t width, int32_t height, bool deep) {
  return NewWorld(name, width, height, deep);
}

void FakeHost::MakeScene(int32_t width, int32_t height, bool deep) {
  FakeWorld& input = MakeWorld("input", width, height, deep);
  FakeWorld& reveal = MakeWorld("reveal", width, height, deep);
  FakeWorld& gradient = MakeWorld("gradient", width, height, deep);
  FakeWorld& out = MakeWorld("output", width, height, deep);
  // Full scale is 32768 in deep worlds and 255 in 8-bit ones. The other colours are 8-bit values
  // times 128 when deep, so 30 becomes 3840.
  const int32_t full = deep ? 32768 : 255;
  const int32_t step = deep ? 128 : 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // A brightness ramp from black on the left to full on the right.
      const int32_t level = width > 1 ? full * x / (width - 1) : full;
      const auto u = [](int32_t v) { return static_cast<uint16_t>(v); };
      // Red varies with the column and green with the row, so a misplaced pixel shows. At (3, 2)
      // in 8 bits, input is 13, 22, 30 and reveal is 197, 102, 50. Larger scenes wrap around in
      // the casts.
      const PF_Pixel16 in16{u(full), u((10 + x) * step), u((20 + y) * step), u(30 * step)};
      const PF_Pixel16 rv16{u(full), u((200 - x) * step), u((100 + y) * step), u(50 * step)};
      const PF_Pixel16 gr16{u(full), u(level), u(level), u(level)};
      const PF_Pixel16 zero{};
      if (deep) {
        SetPixel16(input.world, x, y, in16);
        SetPixel16(reveal.world, x, y, rv16);
        SetPixel16(gradient.world, x, y, gr16);
        SetPixel16(out.world, x, y, zero);
      } else {
        // With full at 255 and step at 1 the values are already on the 8-bit scale, so this
        // narrows without rescaling.
        const auto b = [](uint16_t v) { return static_cast<uint8_t>(v); };
        SetPixel8(input.world, x, y, {b(in16.alpha), b(in16.red), b(in16.green), b(in16.blue)});
        SetPixel8(reveal.world, x, y, {b(rv16.alpha), b(rv16.red), b(rv16.green), b(rv16.blue)});
        SetPixel8(gradient.world, x, y, {b(gr16.alpha), b(gr16.red), b(gr16.green), b(gr16.blue)});
        SetPixel8(out.world, x, y, {0, 0, 0, 0});
      }
    }
  }
  SetInput(input);
  SetLayer(2, &reveal);
  SetLayer(3, &gradient);
  SetOutput(&out);
}

// The input is reachable in two ways, by checkout through layers_ and directly through the
// parameter definitions, so both are set. SetLayer changes only layers_. The definition holds a
// copy of the descriptor and does not follow later changes to the world.
void FakeHost::SetInput(FakeWorld& world) {
  layers_[0] = &world;
  param_defs_[0].u.ld.world = world.world;
}

// Names the one host world whose pixels may change without Trespasses reporting it.
void FakeHost::SetOutput(FakeWorld* world) {
  output_ = world;
}

void FakeHost::SetLayer(int32_t index, FakeWorld* world) {
  layers_[index] = world;
}

// Takes 16.16 fixed point, so 50 is passed as 50 << 16. Changing a slider after Seal would be
// reported as a trespass.
void FakeHost::SetSlider(int32_t index, PF_Fixed value) {
  param_defs_[index].u.fd.value = value;
}

// With duplicate names the world created first is returned.
FakeWorld* FakeHost::FindWorld(const std::string& name) {
  for (FakeWorld& world : worlds_) {
    if (world.name == name) return &world;
  }
  return nullptr;
}

FakeWorld& FakeHost::World(const std::string& name) {
  FakeWorld* world = FindWorld(name);
  if (world == nullptr) throw std::logic_error("no world named " + name);
  return *world;
}

// Only later acquisitions are affected. Pointers already handed out keep working, and their
// release still balances because held counts are kept separately.
void FakeHost::RemoveSuite(const std::string& name, int32_t version) {
  suites_.erase({name, version});
}

// Here k is the zero-based position among all calls. Setting the same position again replaces the
// earlier fault.
void FakeHost::FailCall(std::size_t k, Fault fault) {
  faults_by_index_[k] = fault;
}

// Here n is zero-based within the kind, so 1 means the second call of that kind.
void FakeHost::FailNth(CallKind kind, int n, Fault fault) {
  faults_by_kind_[{kind, n}] = fault;
}

void FakeHost::ThrowIfAsked(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::kThrowBadAlloc:
      throw std::bad_alloc();
    case FaultKind::kThrowCode:
      // Thrown as a PF_Err value, so only a handler for that type or a catch-all receives it.
      throw PF_Err{fault.code};
    case FaultKind::kThrowOther:
      throw std::runtime_error("host failure");
    // Error codes and null results are not thrown; the callbacks apply them themselves.
    default:
      return;
  }
}

FakeWorld* FakeHost::WorldOf(const PF_EffectWorld* world) {
  if (world == nullptr || world->host_ref == nullptr) return nullptr;
  // host_ref is compared with known entries and never dereferenced, so a stray value gives null
  // instead of a bad access.
  for (FakeWorld& known : worlds_) {
    if (&known == world->host_ref) return &known;
  }
  return nullptr;
}

std::string FakeHost::NameOf(const PF_EffectWorld* world) {
  if (world == nullptr) return "null";
  const FakeWorld* known = WorldOf(world);
  return known != nullptr ? known->name : "?";
}

std::vector<std::string> FakeHost::Described() const {
  return DescribedAfter(SIZE_MAX);
}

// The call at k itself is left out: with five calls and k = 1, calls 2, 3 and 4 are described.
// SIZE_MAX means from the start.
std::vector<std::string> FakeHost::DescribedAfter(std::size_t k) const {
  std::vector<std::string> out;
  for (std::size_t i = (k == SIZE_MAX ? 0 : k + 1); i < calls_.size(); ++i) {
    out.push_back(Describe(calls_[i]));
  }
  return out;
}

std::size_t FakeHost::IndexOf(CallKind kind, int n) const {
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    // n goes down only when the kind matches. For kinds A, B, A and n = 1, the first A lowers n to
    // 0 and the second returns index 2. If there is no such call, the result is the number of
    // calls, which is not a valid index.
    if (calls_[i].kind == kind && n-- == 0) return i;
  }
  return calls_.size();
}

std::size_t FakeHost::CountOf(CallKind kind) const {
  std::size_t count = 0;
  for (const HostCall& call : calls_) count += call.kind == kind ? 1 : 0;
  return count;
}

// Meant for after the effect has finished, since suites, parameters and scratch worlds still in
// use are reported as leaks.
std::vector<std::string> FakeHost::Problems() const {
  std::vector<std::string> problems = violations_;
  for (const auto& [suite, held] : suites_held_) {
    // Balanced suites leave an entry with a count of zero, which has to be skipped.
    if (held > 0) {
      problems.push_back("suite " + suite.first + " " + std::to_string(suite.second) +
                         " still held " + std::to_string(held) + " time(s)");
    }
  }
  for (const auto& [def, index] : checkouts_held_) {
    problems.push_back("parameter " + std::to_string(index) + " still checked out");
  }
  for (const FakeWorld& world : worlds_) {
    if (world.scratch && world.live) problems.push_back("world " + world.name + " not disposed");
  }
  return problems;
}

namespace {

// For an array such as param_defs_, Block is the array type, so all its elements are captured.
template <typename Block>
std::vector<uint8_t> BytesOf(const Block& block) {
  std::vector<uint8_t> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

bool SameDescriptor(const PF_EffectWorld& a, const PF_EffectWorld& b) {
  return a.data == b.data && a.rowbytes == b.rowbytes && a.width == b.width &&
         a.height == b.height && a.world_flags == b.world_flags && a.host_ref == b.host_ref;
}

}  // namespace

// Has to follow all setup and precede the effect, because later changes to host worlds, parameters
// or in_data count as trespasses. A second call replaces the first snapshot.
void FakeHost::Seal() {
  sealed_worlds_ = worlds_.size();
  sealed_bytes_.clear();
  for (const FakeWorld& world : worlds_) sealed_bytes_.push_back(world.bytes);
  sealed_params_ = BytesOf(param_defs_);
  sealed_in_data_ = BytesOf(in_data_);
}

// Guard zones, row padding and the output descriptor can be checked without Seal. The comparisons
// of pixels, parameters and in_data need its snapshots.
std::vector<std::string> FakeHost::Trespasses() const {
  std::vector<std::string> found;
  std::size_t index = 0;
  for (const FakeWorld& world : worlds_) {
    const std::size_t n = index++;
    const PF_EffectWorld& made = world.made;
    const std::size_t front = FakeWorld::kGuardBytes;
    const std::size_t back = world.bytes.size() - FakeWorld::kGuardBytes;
    const auto guard_intact = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        if (world.bytes[i] != FakeWorld::kGuardFill) return false;
      }
      return true;
    };
    if (!guard_intact(0, front)) found.push_back("the guard zone before " + world.name);
    if (!guard_intact(back, world.bytes.size())) {
      found.push_back("the guard zone after " + world.name);
    }
    const auto row =
        static_cast<std::size_t>(made.width) * static_cast<std::size_t>(PixelSize(made));
    for (int32_t y = 0; y < made.height && made.data != nullptr; ++y) {
      const std::size_t start =
          front + static_cast<std::size_t>(y) * static_cast<std::size_t>(made.rowbytes);
      // Checks the bytes between the last pixel and the next row. For an 8-bit world 4 pixels wide
      // these are bytes 16 to 23 of each row.
      if (!guard_intact(start + row, start + static_cast<std::size_t>(made.rowbytes))) {
        found.push_back("the padding of row " + std::to_string(y) + " of " + world.name);
        // One damaged row is enough; the rest of this world's rows are not listed.
        break;
      }
    }
    const bool is_output = &world == output_;
    if (is_output && !SameDescriptor(world.world, made)) {
      found.push_back("the descriptor of " + world.name);
    }
    // Worlds made after Seal have no snapshot, so the index test must come before sealed_bytes_ is
    // read. The whole buffer is compared, so damage to a guard zone since sealing is reported here
    // as well.
    if (n < sealed_worlds_ && !world.scratch && !is_output && world.bytes != sealed_bytes_[n]) {
      found.push_back("the pixels of " + world.name);
    }
  }
  // An empty snapshot means Seal was not called.
  if (!sealed_params_.empty() && BytesOf(param_defs_) != sealed_params_) {
    found.push_back("the parameter definitions");
  }
  if (!sealed_in_data_.empty() && BytesOf(in_data_) != sealed_in_data_) {
    found.push_back("in_data");
  }
  return found;
}

PF_RegisterCallback FakeHost::register_callback() {
  return &HostCallbacks::Register;
}

// The world must be 8-bit and the position inside it, as neither is checked. Copying the bytes
// avoids any demand on the alignment of data.
PF_Pixel FakeHost::Pixel8(const PF_EffectWorld& world, int32_t x, int32_t y) {
  PF_Pixel pixel;
  std::memcpy(&pixel, PixelAddress(world, x, y), sizeof pixel);
  return pixel;
}

PF_Pixel16 FakeHost::Pixel16(const PF_EffectWorld& world, int32_t x, int32_t y) {
  PF_Pixel16 pixel;
  std::memcpy(&pixel, PixelAddress(world, x, y), sizeof pixel);
  return pixel;
}

// Reads the world as one 4-byte float per pixel whatever its flags say. PixelAddress would step 8
// bytes in a deep world, so the address is worked out here.
float FakeHost::MapValue(const PF_EffectWorld& world, int32_t x, int32_t y) {
  float value;
  std::memcpy(&value,
              static_cast<const char*>(world.data) + std::ptrdiff_t{y} * world.rowbytes +
                  std::ptrdiff_t{x} * 4,
              sizeof value);
  return value;
}

void FakeHost::SetPixel8(PF_EffectWorld& world, int32_t x, int32_t y, PF_Pixel pixel) {
  std::memcpy(PixelAddress(world, x, y), &pixel, sizeof pixel);
}

void FakeHost::SetPixel16(PF_EffectWorld& world, int32_t x, int32_t y, PF_Pixel16 pixel) {
  std::memcpy(PixelAddress(world, x, y), &pixel, sizeof pixel);
}

// Compares row by row so that padding and differing row strides do not matter. Two empty worlds of
// the same size and depth count as equal.
bool FakeHost::SamePixels(const PF_EffectWorld& a, const PF_EffectWorld& b) {
  if (a.width != b.width || a.height != b.height || IsDeep(a) != IsDeep(b)) return false;
  const auto row = static_cast<std::size_t>(a.width * PixelSize(a));
  for (int32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(PixelAddress(a, 0, y), PixelAddress(b, 0, y), row) != 0) return false;
  }
  return true;
}

}  // namespace lumivane::testing
