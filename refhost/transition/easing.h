// Easing of a sequence: how "Completion" moves from its first to its last value over the frames.
// A frame's value depends only on its number and the sequence's length, so rendering a sequence
// in chunks (--frames) gives the same values, bit for bit, as rendering it whole.
#ifndef LUMIVANE_REFHOST_TRANSITION_EASING_H
#define LUMIVANE_REFHOST_TRANSITION_EASING_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace transition {

enum class EasingKind {
  kLinear,
  kIn,         // cubic, starts slowly
  kOut,        // cubic, ends slowly
  kInOut,      // cubic at both ends
  kHoldStart,  // stays at the first value for the hold, then linear
  kHoldEnd,    // linear, then stays at the last value for the hold
};

struct Easing {
  EasingKind kind = EasingKind::kLinear;
  // For the holds: the number of frame steps spent still. Unset: a quarter of the sequence's
  // steps, rounded down.
  std::optional<int64_t> hold;
  bool operator==(const Easing&) const = default;
};

std::optional<EasingKind> ParseEasingKind(std::string_view text);
std::string_view EasingName(EasingKind kind);
bool IsHold(EasingKind kind);

// Whether the easing leaves a frame step to move in over count frames: a hold must be 0 or
// shorter than the count's steps.
bool HoldLeavesAStep(const Easing& easing, int64_t count);

// The hold in frame steps for a sequence of count frames.
int64_t HoldSteps(const Easing& easing, int64_t count);

// The eased fraction, 0 to 1, of frame number (from 1) of count frames: exactly 0 at the first
// frame and 1 at the last. The hold must leave at least one step to move in (or be 0).
double EasedFraction(const Easing& easing, int64_t number, int64_t count);

// The frame's value between first and last, rounded to the nearest fixed-point step.
int32_t EasedValue(int32_t first, int32_t last, int64_t number, int64_t count,
                   const Easing& easing);

}  // namespace transition

#endif  // LUMIVANE_REFHOST_TRANSITION_EASING_H
