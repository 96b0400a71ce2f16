// Frames for Python; see frames.h.
#include "frames.h"

#include <functional>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "pictures.h"

namespace lumivane_python {
namespace {

constexpr int64_t kMaxFrames = transition::kMaxFrameCount;

// Checked here so that a value out of range is refused under the keyword the caller used.
std::optional<double> CheckedPercent(const transition::Effect& effect, std::optional<double> value,
                                     const std::string& name) {
  if (value) {
    const refhost::ParamInfo& completion = effect.RequireParam(
        transition::kCompletionName, PF_Param_FIX_SLIDER, "a sequence's " + name);
    transition::Effect::SliderValue(completion, *value, name);
  }
  return value;
}

// Making a scene converts, generates and shapes pictures: work to do without the GIL.
std::unique_ptr<const transition::Scene> MakeScene(const transition::Effect& effect,
                                                   const OwnedRequest& request) {
  py::gil_scoped_release unlocked;
  return std::make_unique<const transition::Scene>(effect, request.View());
}

// A render's progress check: the GIL taken for a moment so that Python's signal handlers run
// (Ctrl-C raises KeyboardInterrupt). A handler's exception stops the render; it is raised once
// the render has returned and the GIL is held again.
struct SignalCheck {
  bool raised = false;
  bool operator()(int64_t, int64_t) {
    py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0) raised = true;
    return !raised;
  }
};

}  // namespace

py::array RenderFrame(const SharedEffect& effect, const OwnedRequest& request,
                      std::optional<double> completion) {
  imaging::RgbaImage picture;
  SignalCheck signals;
  {
    // The request is ours alone: the render reads no Python object.
    py::gil_scoped_release unlocked;
    picture = transition::RenderFrame(*effect, request.View(), completion, std::ref(signals));
  }
  if (signals.raised) throw py::error_already_set();
  return ArrayFromPicture(picture);
}

Sequence::Sequence(SharedEffect effect, const OwnedRequest& request, int64_t frame_count,
                   std::optional<double> start, std::optional<double> end,
                   const transition::Easing& easing)
    : effect_(std::move(effect)),
      scene_(MakeScene(*effect_, request)),
      ramp_(*effect_, frame_count, CheckedPercent(*effect_, start, "start"),
            CheckedPercent(*effect_, end, "end"), easing, "sequence()") {}

double Sequence::CompletionAt(int64_t number) const {
  if (number < 1 || number > size()) {
    Refuse("frame numbers run from 1 to " + std::to_string(size()));
  }
  return double(ramp_.At(number)) / 65536.0;
}

py::array Sequence::Next() {
  if (next_ > size()) throw py::stop_iteration();
  const int64_t number = next_++;  // taken with the GIL held: no two threads get one frame
  transition::Frame frame;
  frame.completion = ramp_.At(number);
  frame.time = transition::SequenceFrameTime(number);
  frame.what = "frame " + std::to_string(number);
  SignalCheck signals;
  frame.progress = std::ref(signals);
  imaging::RgbaImage picture;
  {
    py::gil_scoped_release unlocked;
    picture = scene_->Render(frame);
  }
  if (signals.raised) throw py::error_already_set();
  return ArrayFromPicture(picture);
}

transition::Easing ParseEasing(py::handle name, py::handle hold, int64_t frame_count) {
  transition::Easing easing;
  const auto kind = transition::ParseEasingKind(transition::Lower(Text(name, "easing")));
  if (!kind) {
    Refuse("easing takes \"linear\", \"in\", \"out\", \"in-out\", \"hold-start\" or \"hold-end\"");
  }
  easing.kind = *kind;
  if (hold.is_none()) return easing;
  if (!transition::IsHold(easing.kind)) {
    Refuse("hold goes with the easing \"hold-start\" or \"hold-end\"");
  }
  easing.hold = WholeNumber(hold, "hold", 0, kMaxFrames);
  if (!transition::HoldLeavesAStep(easing, frame_count)) {
    Refuse("hold " + std::to_string(*easing.hold) + " leaves no frame step to move in; " +
           std::to_string(frame_count) + " frames have " + std::to_string(frame_count - 1));
  }
  return easing;
}

int64_t FrameCount(py::handle frames) {
  return WholeNumber(frames, "frames", 1, kMaxFrames);
}

}  // namespace lumivane_python
