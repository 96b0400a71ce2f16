// One Render command's host inputs and the scoped guards through which a render takes host
// resources: suites, layer checkouts and scratch worlds. Every resource taken through these is
// given back when its guard ends, on every path out of the render, exceptions included.
//
// All of this lives in the stack frame of one Render command and is used only by its thread.
// None of these types has a base class or a virtual operation, and none can be copied: each
// owes the host exactly one release.
#ifndef LUMIVANE_HOST_RENDER_CONTEXT_H
#define LUMIVANE_HOST_RENDER_CONTEXT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

namespace lumivane {

// The suites a SuiteCache has a slot for.
enum class SuiteId : std::size_t { WORLD, ITERATE8, ITERATE16 };

struct SuiteEntry {
  const char* name;
  int32_t version;
};

inline constexpr std::size_t SUITE_COUNT = 3;

// Indexed by SuiteId. The same name at another version would be another entry.
inline constexpr std::array<SuiteEntry, SUITE_COUNT> SUITE_TABLE = {{
    {PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION},
    {PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION},
    {PF_ITERATE16_SUITE_NAME, PF_ITERATE16_SUITE_VERSION},
}};

constexpr const SuiteEntry& SuiteEntryOf(SuiteId id) {
  return SUITE_TABLE[static_cast<std::size_t>(id)];
}

// Acquires each suite at most once, on first use, and releases every acquired suite by its name
// and version when it ends. A suite that cannot be had raises PF_Err_BAD_CALLBACK_PARAM, thrown
// as a PF_Err.
class SuiteCache {
 public:
  // Raises PF_Err_BAD_CALLBACK_PARAM when basic_suite is null.
  explicit SuiteCache(SPBasicSuite* basic_suite);
  ~SuiteCache();
  SuiteCache(const SuiteCache&) = delete;
  SuiteCache& operator=(const SuiteCache&) = delete;

  // The suite's function table; never null.
  const void* GetSuite(SuiteId id);

  template <typename Suite>
  const Suite* GetSuiteAs(SuiteId id) {
    return static_cast<const Suite*>(GetSuite(id));
  }

 private:
  SPBasicSuite* basic_suite_;
  std::array<const void*, SUITE_COUNT> slots_;
};

// One Render command's inputs. MainEntry fills every field; afterwards only output_format and the
// slots of suites change. The four host pointers are borrowed for the whole command.
struct RenderContext {
  PF_InData* in_data;
  PF_OutData* out_data;
  PF_ParamDef** params;
  PF_EffectWorld* output;
  SuiteCache suites;
  PF_PixelFormat output_format;  // FORMAT_CODE_UNSET until QueryOutputPixelFormat learns it
  bool high_quality;             // quality == PF_Quality_HI
};

// A checkout of one parameter at the render's time. Ending the guard checks in what is still
// checked out.
class ParamCheckout {
 public:
  ParamCheckout(RenderContext* context, int32_t index);
  ~ParamCheckout();
  ParamCheckout(const ParamCheckout&) = delete;
  ParamCheckout& operator=(const ParamCheckout&) = delete;

  // Checks in first when already checked out; a failing check-in is returned and nothing is
  // checked out again.
  PF_Err Checkout();
  // Returns 0 without a host call when nothing is checked out.
  PF_Err Checkin();
  // The checked-out layer's world, or null when nothing is checked out or the layer has no
  // pixels. Valid until the next Checkout, Checkin or the guard's end.
  PF_EffectWorld* LayerWorld();

 private:
  void Forget();

  bool checked_out_ = false;
  RenderContext* context_;
  PF_ParamDef def_{};
  int32_t index_;
  int32_t time_;
  int32_t time_step_;
  uint32_t time_scale_;
};

// A temporary world made through the world suite. Ending the guard disposes of it.
class ScratchWorld {
 public:
  explicit ScratchWorld(RenderContext* context);
  ~ScratchWorld();
  ScratchWorld(const ScratchWorld&) = delete;
  ScratchWorld& operator=(const ScratchWorld&) = delete;

  // Disposes of a held world first; a failing disposal is returned and no world is made. Raises
  // PF_Err_BAD_CALLBACK_PARAM when the world suite cannot be had.
  PF_Err Allocate(int32_t width, int32_t height, PF_PixelFormat format, bool clear);
  // Returns 0 without a host call when no world is held.
  PF_Err Dispose();
  // The held world, or null when none is held or it has no pixels. Valid until the next
  // Allocate, Dispose or the guard's end.
  PF_EffectWorld* World();

 private:
  void Forget();

  bool allocated_ = false;
  RenderContext* context_;
  PF_EffectWorld world_{};
};

// The output world's pixel-format code, asked of the host once per render and kept in the
// context. Without a world suite it falls back to the output's depth; with a null output it is
// FORMAT_CODE_UNSET. Raises nothing of its own; an exception thrown by a host call passes through
// after the suite it took has been released.
PF_PixelFormat QueryOutputPixelFormat(RenderContext* context);

}  // namespace lumivane

#endif  // LUMIVANE_HOST_RENDER_CONTEXT_H
