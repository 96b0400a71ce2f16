// Python arguments of render() and sequence() as the transition library's request. Everything
// is copied and checked here, with the GIL held, so that the render itself touches no Python
// object. Every refusal is a transition::Error (kRequest) that names the argument.
#ifndef LUMIVANE_REFHOST_PYTHON_ARGUMENTS_H
#define LUMIVANE_REFHOST_PYTHON_ARGUMENTS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "transition/transition.h"

namespace lumivane_python {

namespace py = pybind11;

[[noreturn]] void Refuse(const std::string& message);

// None, or a number (a bool is refused); name names it in messages.
std::optional<double> OptionalNumber(py::handle value, const std::string& name);
// A whole number from low to high.
int64_t WholeNumber(py::handle value, const std::string& name, int64_t low, int64_t high);
std::string Text(py::handle value, const std::string& name);

// A layer argument with its picture owned here.
struct OwnedLayer {
  transition::Layer::Kind kind = transition::Layer::Kind::kDeclaredDefault;
  imaging::RgbaImage picture;
  transition::GradientGenerator generator;

  // Borrows this layer's picture.
  transition::Layer View() const;
};

struct OwnedRequest {
  imaging::RgbaImage own;
  OwnedLayer reveal;
  OwnedLayer gradient;
  transition::GradientShaping shaping;
  transition::RenderOptions options;

  // Borrows this request's pictures; the library's Scene copies them.
  transition::SceneRequest View() const;
};

// own: an array. reveal: an array, None (the declared default) or "none". gradient: the same, or
// a generator ("noise:64,7"). options: sliders (a dict by declared name), invert, fit, equalize,
// levels, quality, resolution, depth, threads, pixel_aspect; any other keyword is a slider whose
// name has spaces for underscores (displacement_amount). Sliders apply in the order given.
OwnedRequest ParseRequest(py::handle own, py::handle reveal, py::handle gradient,
                          const py::dict& options);

}  // namespace lumivane_python

#endif  // LUMIVANE_REFHOST_PYTHON_ARGUMENTS_H
