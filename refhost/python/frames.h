// Frames for Python: one frame, and a sequence that renders a frame each time it is advanced.
// The GIL is released while a frame renders, so Python threads render at once.
#ifndef LUMIVANE_REFHOST_PYTHON_FRAMES_H
#define LUMIVANE_REFHOST_PYTHON_FRAMES_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "arguments.h"
#include "transition/transition.h"

namespace lumivane_python {

namespace py = pybind11;

using SharedEffect = std::shared_ptr<const transition::Effect>;

// One frame; completion in percent, None for the scene's setting or the declared default.
py::array RenderFrame(const SharedEffect& effect, const OwnedRequest& request,
                      std::optional<double> completion);

// "Completion" from start to end (percent; None: the slider's valid ends) over frame_count
// frames by an easing, as the tool's render -n does: frame n has time n - 1. Iterating gives each
// frame as a new array. Several threads may advance one sequence: each gets a frame of its own.
class Sequence {
 public:
  Sequence(SharedEffect effect, const OwnedRequest& request, int64_t frame_count,
           std::optional<double> start, std::optional<double> end,
           const transition::Easing& easing);

  int64_t size() const { return ramp_.frame_count(); }
  // "Completion" in percent of frame number (1 to size()).
  double CompletionAt(int64_t number) const;
  // The next frame; StopIteration after the last.
  py::array Next();

 private:
  SharedEffect effect_;  // the scene and the ramp borrow it
  std::unique_ptr<const transition::Scene> scene_;
  transition::CompletionRamp ramp_;
  int64_t next_ = 1;  // changed with the GIL held only
};

// The frames argument: 1 to 1000000, as the tool's -n.
int64_t FrameCount(py::handle frames);

// The easing by name ("linear", "in", "out", "in-out", "hold-start", "hold-end") and its hold in
// frame steps (None: a quarter of the sequence's), checked against the sequence's length.
transition::Easing ParseEasing(py::handle name, py::handle hold, int64_t frame_count);

}  // namespace lumivane_python

#endif  // LUMIVANE_REFHOST_PYTHON_FRAMES_H
