// Easing curves for sequences; see easing.h.
#include "transition/easing.h"

#include <algorithm>
#include <cmath>

namespace transition {

// The match is by EasingName and exact, case included. A new kind has to be added to this list as
// well as to EasingName, or its name would not parse.
std::optional<EasingKind> ParseEasingKind(std::string_view text) {
  for (EasingKind kind : {EasingKind::kLinear, EasingKind::kIn, EasingKind::kOut,
                          EasingKind::kInOut, EasingKind::kHoldStart, EasingKind::kHoldEnd}) {
    if (text == EasingName(kind)) return kind;
  }
  return std::nullopt;
}

std::string_view EasingName(EasingKind kind) {
  switch (kind) {
    case EasingKind::kIn:
      return "in";
    case EasingKind::kOut:
      return "out";
    case EasingKind::kInOut:
      return "in-out";
    case EasingKind::kHoldStart:
      return "hold-start";
    case EasingKind::kHoldEnd:
      return "hold-end";
    case EasingKind::kLinear:
      break;
  }
  return "linear";
}

bool IsHold(EasingKind kind) {
  return kind == EasingKind::kHoldStart || kind == EasingKind::kHoldEnd;
}

// 101 frames have 100 steps, so an unset hold is 25; 4 frames have 3 steps and 3 / 4 rounds down
// to no hold. A hold that was set comes back unclamped; EasedFraction does the clamping.
int64_t HoldSteps(const Easing& easing, int64_t count) {
  if (!IsHold(easing.kind) || count < 2) return 0;
  return easing.hold.value_or((count - 1) / 4);
}

bool HoldLeavesAStep(const Easing& easing, int64_t count) {
  return !easing.hold || *easing.hold == 0 || *easing.hold < count - 1;
}

double EasedFraction(const Easing& easing, int64_t number, int64_t count) {
  if (count <= 1) return 0.0;
  const int64_t steps = count - 1;
  // A frame number below 1 or above count takes the value of the nearer end.
  const int64_t step = std::clamp<int64_t>(number - 1, 0, steps);
  const double t = double(step) / double(steps);
  switch (easing.kind) {
    case EasingKind::kLinear:
      return t;
    case EasingKind::kIn:
      return t * t * t;
    case EasingKind::kOut: {
      const double u = 1.0 - t;
      return 1.0 - u * u * u;
    }
    case EasingKind::kInOut: {
      // The two cubics meet at the middle: at t = 0.5, u is 1 and the second gives 1 - 1 / 2 =
      // 0.5.
      if (t < 0.5) return 4.0 * t * t * t;
      const double u = 2.0 - 2.0 * t;
      return 1.0 - u * u * u / 2.0;
    }
    case EasingKind::kHoldStart:
    case EasingKind::kHoldEnd:
      break;
  }
  // A hold: still for `hold` steps at one end, linear over the remaining `moving` steps.
  const int64_t hold = std::clamp<int64_t>(HoldSteps(easing, count), 0, steps - 1);
  // The hold is at most steps - 1, so moving is at least 1 and the division below is defined. With
  // 100 steps and a hold of 25, step 50 gives 25 / 75 for hold-start and 50 / 75 for hold-end.
  const int64_t moving = steps - hold;
  const int64_t moved = easing.kind == EasingKind::kHoldStart ? std::max<int64_t>(step - hold, 0)
                                                              : std::min(step, moving);
  return double(moved) / double(moving);
}

int32_t EasedValue(int32_t first, int32_t last, int64_t number, int64_t count,
                   const Easing& easing) {
  const double t = EasedFraction(easing, number, count);
  // The difference is taken in double because last - first can overflow int32_t.
  return int32_t(std::llround(double(first) + (double(last) - double(first)) * t));
}

}  // namespace transition
