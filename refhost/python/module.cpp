// The Python module lumivane: the transition library's effect, frames and sequences for NumPy
// pictures. A thin layer: each function parses its arguments (arguments.h, pictures.h), calls
// the library with the GIL released (frames.h) and converts the result.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "frames.h"
#include "pictures.h"
#include "transition/transition.h"

namespace lumivane_python {
namespace {

namespace fs = std::filesystem;

// The exception classes live as long as the process; the translator reaches them from any call.
PyObject* g_error = nullptr;
// Set for request errors, which include every call of Refuse. AddErrors fills this pointer and its
// neighbours before it registers the translator that reads them.
PyObject* g_request_error = nullptr;
PyObject* g_failure_error = nullptr;

// The module beside this extension, found when it was imported: the library finds it from the
// file that holds its code, which is this extension, and a later change of folder cannot move it.
fs::path& ImportedDefault() {
  // Handed out by reference so that the module's initialisation can store the path. Until then it
  // is empty.
  static fs::path path;
  return path;
}

// LUMIVANE_MODULE when set, else the module beside the extension (or one folder up).
fs::path DefaultModule() {
  // Read on each call, so a change of the variable after import counts for the next Effect(). A
  // variable set to nothing is treated as unset.
  const char* chosen = std::getenv("LUMIVANE_MODULE");
  if (chosen != nullptr && *chosen != '\0') return fs::path(chosen);
  return ImportedDefault();
}

// A loaded effect, shared with the sequences that use it.
struct PyEffect {
  // Each Sequence holds its own copy of this pointer, so the effect outlives the Python Effect
  // object when a sequence is still in use.
  SharedEffect effect;
};

PyEffect LoadEffect(const std::optional<fs::path>& module) {
  const fs::path file = module ? *module : DefaultModule();
  // The path is settled before the GIL is given up, and what follows touches no Python object. The
  // destructor takes the GIL back even when loading throws, so the error is translated with the
  // GIL held.
  py::gil_scoped_release unlocked;  // loading runs the module's setup
  return {std::make_shared<const transition::Effect>(file)};
}

// A declared parameter as Python shows it; slider values in the units the module shows them in.
struct Param {
  int32_t index = 0;
  std::string name;
  std::string kind;  // "slider" or "layer"
  // Left empty for a layer, which Python sees as None.
  std::optional<double> valid_min, valid_max, slider_min, slider_max;
  // Being a Python object, this ties every copy and destruction of a Param to a thread that holds
  // the GIL.
  py::object default_value;  // a number, or for a layer "own layer" or "none"
  std::optional<int> precision;
  std::optional<bool> percent;
};

// PF_Fixed counts in steps of 1/65536: 32768 gives 0.5 and 6553600 gives 100. A double holds each
// such value exactly.
double Shown(PF_Fixed value) {
  return double(value) / 65536.0;
}

Param Describe(const refhost::ParamInfo& info) {
  Param param;
  param.index = info.index;
  param.name = info.name;
  // Every type other than the fixed slider is described as a layer, and the slider fields stay
  // empty.
  if (info.type != PF_Param_FIX_SLIDER) {
    param.kind = "layer";
    param.default_value =
        py::str(info.layer_default == PF_LayerDefault_MYSELF ? "own layer" : "none");
    return param;
  }
  const PF_FixedSliderDef& slider = info.slider;
  param.kind = "slider";
  param.valid_min = Shown(slider.valid_min);
  param.valid_max = Shown(slider.valid_max);
  param.slider_min = Shown(slider.slider_min);
  param.slider_max = Shown(slider.slider_max);
  param.default_value = py::float_(Shown(slider.dephault));
  param.precision = slider.precision;
  // Tests one bit, since display_flags can carry others beside it.
  param.percent = (slider.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
  return param;
}

// Builds a new list each time the property is read, in the effect's own order, so changing the
// list in Python leaves the effect as it was.
py::list Params(const PyEffect& self) {
  py::list params;
  for (const refhost::ParamInfo& info : self.effect->params()) params.append(Describe(info));
  return params;
}

// A slider with index 2, named "Amount", valid from 0 to 100 and 50 by default, reads
// <lumivane.Param 2 "Amount" slider 0.0 to 100.0, default 50.0>. The numbers go through Python's
// float so that they look as they do in Python.
std::string ParamRepr(const Param& param) {
  std::string text =
      "<lumivane.Param " + std::to_string(param.index) + " \"" + param.name + "\" " + param.kind;
  if (param.kind == "slider") {
    // Describe fills both limits whenever the kind is "slider", so they can be read here without a
    // test.
    text += " " + std::string(py::str(py::float_(*param.valid_min))) + " to " +
            std::string(py::str(py::float_(*param.valid_max)));
  }
  return text + ", default " + std::string(py::str(param.default_value)) + ">";
}

py::array Render(const PyEffect& self, py::handle own, py::handle reveal, py::handle gradient,
                 py::handle completion, const py::kwargs& options) {
  // Copies the pictures and options while the GIL is held. RenderFrame then gives up the GIL, and
  // other threads may change the caller's arrays without affecting this frame.
  const OwnedRequest request = ParseRequest(own, reveal, gradient, options);
  return RenderFrame(self.effect, request, OptionalNumber(completion, "completion"));
}

std::unique_ptr<Sequence> MakeSequence(const PyEffect& self, py::handle own, py::handle reveal,
                                       py::handle gradient, py::handle frames, py::handle start,
                                       py::handle end, py::handle easing, py::handle hold,
                                       const py::kwargs& options) {
  // The count comes first because ParseEasing checks the hold against it. Both checks run before
  // the pictures are copied, so a bad number is refused without that work.
  const int64_t count = FrameCount(frames);
  const transition::Easing eased = ParseEasing(easing, hold, count);
  const OwnedRequest request = ParseRequest(own, reveal, gradient, options);
  // The request ends with this function; the sequence can outlive it because its scene has
  // pictures of its own. Python takes ownership of the returned object.
  return std::make_unique<Sequence>(self.effect, request, count, OptionalNumber(start, "start"),
                                    OptionalNumber(end, "end"), eased);
}

py::array ReadPng(const fs::path& file) {
  // Declared outside the block so that it is still there when the GIL is back, which building the
  // array requires.
  imaging::RgbaImage picture;
  {
    py::gil_scoped_release unlocked;
    picture = transition::ReadPicture(file);
  }
  return ArrayFromPicture(picture);
}

void WritePng(const fs::path& file, py::handle array, bool overwrite) {
  // The array is copied before the GIL is released, so a thread that changes it during the write
  // does not alter the file.
  const imaging::RgbaImage picture = PictureFromArray(array, "picture");
  py::gil_scoped_release unlocked;
  transition::WritePicture(file, picture, overwrite);
}

py::array MakeGradient(const std::string& generator, int32_t width, int32_t height, int bits) {
  auto parsed = transition::ParseGradientGenerator(generator);
  // The parser's complaint becomes a RequestError under the argument's name. Past this line the
  // variant holds a generator.
  if (const auto* problem = std::get_if<std::string>(&parsed)) Refuse("generator: " + *problem);
  if (bits != 8 && bits != 16) Refuse("bits takes 8 or 16");
  return ArrayFromPicture(transition::MakeGradient(std::get<transition::GradientGenerator>(parsed),
                                                   width, height, bits));
}

// lumivane.Error for every failure; RequestError (also a ValueError) when the caller's values
// are wrong, FailureError (also a RuntimeError) when the work failed.
void AddErrors(py::module_& module) {
  // Made first, since the two classes below need it as a base.
  g_error =
      PyErr_NewExceptionWithDoc("lumivane.Error", "Every error of lumivane.", nullptr, nullptr);
  // With two bases, a caller can catch the error as lumivane.Error or as a plain ValueError.
  const py::tuple request_bases = py::make_tuple(py::handle(g_error), py::handle(PyExc_ValueError));
  g_request_error = PyErr_NewExceptionWithDoc(
      "lumivane.RequestError", "The caller's values are wrong: an array, an option, a slider.",
      request_bases.ptr(), nullptr);
  const py::tuple failure_bases =
      py::make_tuple(py::handle(g_error), py::handle(PyExc_RuntimeError));
  g_failure_error = PyErr_NewExceptionWithDoc("lumivane.FailureError",
                                              "The work failed: the module, a file, the render.",
                                              failure_bases.ptr(), nullptr);
  if (g_error == nullptr || g_request_error == nullptr || g_failure_error == nullptr) {
    throw py::error_already_set();
  }
  // The module takes references of its own. The global pointers keep theirs, so they stay valid
  // even if Python code deletes or replaces these attributes.
  module.attr("Error") = py::handle(g_error);
  module.attr("RequestError") = py::handle(g_request_error);
  module.attr("FailureError") = py::handle(g_failure_error);
  // pybind11 takes a plain function here, so the lambda captures nothing and reads the classes
  // from the globals. An exception that no handler below matches leaves the lambda, and pybind11
  // tries its other translators: a std::bad_alloc still becomes MemoryError. Python exceptions,
  // such as KeyboardInterrupt from a signal check, do not come through these handlers.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // Rethrowing a null pointer is undefined, hence the test.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const transition::Error& error) {
      // Every kind other than kRequest counts as a failure.
      const bool request = error.kind() == transition::Error::Kind::kRequest;
      PyErr_SetString(request ? g_request_error : g_failure_error, error.what());
    } catch (const imaging::ImageError& error) {
      PyErr_SetString(g_failure_error, error.what());
    } catch (const refhost::HostError& error) {
      PyErr_SetString(g_failure_error, error.what());
    }
  });
}

// No constructor is bound, so Python code gets these objects from Effect.params, and it can only
// read their fields.
void AddParam(py::module_& module) {
  py::class_<Param>(module, "Param", "A parameter the effect declares.")
      .def_readonly("index", &Param::index)
      .def_readonly("name", &Param::name)
      .def_readonly("kind", &Param::kind)
      .def_readonly("valid_min", &Param::valid_min)
      .def_readonly("valid_max", &Param::valid_max)
      .def_readonly("slider_min", &Param::slider_min)
      .def_readonly("slider_max", &Param::slider_max)
      .def_readonly("default", &Param::default_value)
      .def_readonly("precision", &Param::precision)
      .def_readonly("percent", &Param::percent)
      .def("__repr__", &ParamRepr);
}

// A sequence is its own iterator, so it runs through once: after a loop that stops at frame 3, the
// next loop starts at frame 4. len() stays the total and does not count down.
void AddSequence(py::module_& module) {
  py::class_<Sequence>(module, "Sequence",
                       "The frames of a transition, rendered one at a time as it is iterated.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Sequence::Next)
      .def("__len__", &Sequence::size)
      .def("completion_at", &Sequence::CompletionAt, py::arg("number"),
           "\"Completion\" in percent of frame number (1 to len).");
}

// Keywords named in a signature never reach options. In render(), completion is therefore an
// argument of its own, while sequence() does not name it, so completion=50 there arrives as a
// slider setting. For sequence(), frames has no default and must be given by keyword.
void AddEffect(py::module_& module) {
  py::class_<PyEffect>(module, "Effect", "A loaded effect module.")
      .def(py::init(&LoadEffect), py::arg("module") = py::none(),
           "Loads module, or LUMIVANE_MODULE, or the liblumivane.so beside this extension.")
      .def_property_readonly("module_path",
                             [](const PyEffect& self) { return self.effect->module().file(); })
      .def_property_readonly("deep", [](const PyEffect& self) { return self.effect->deep(); })
      .def_property_readonly("threaded",
                             [](const PyEffect& self) { return self.effect->threaded(); })
      .def_property_readonly("params", &Params)
      .def("render", &Render, py::arg("own"), py::arg("reveal") = py::none(),
           py::arg("gradient") = py::none(), py::kw_only(), py::arg("completion") = py::none(),
           "One frame as a new array; see the module's documentation for the options.")
      .def("sequence", &MakeSequence, py::arg("own"), py::arg("reveal") = py::none(),
           py::arg("gradient") = py::none(), py::kw_only(), py::arg("frames"),
           py::arg("start") = py::none(), py::arg("end") = py::none(), py::arg("easing") = "linear",
           py::arg("hold") = py::none(), "The frames of a transition as an iterator of new arrays.")
      .def("__repr__", [](const PyEffect& self) {
        // Shows the file that was really loaded, which tells apart a default from a path chosen by
        // the environment.
        return "<lumivane.Effect " + self.effect->module().file().string() + ">";
      });
}

}  // namespace
}  // namespace lumivane_python

PYBIND11_MODULE(lumivane, module) {
  using namespace lumivane_python;
  module.doc() = "Lumivane transitions rendered from NumPy pictures (height x width x 4, RGBA).";
  module.attr("__version__") = LUMIVANE_VERSION;
  // Stored before Effect and default_module_path are bound, so neither can see the empty path.
  ImportedDefault() = transition::Effect::DefaultModulePath();
  AddErrors(module);
  AddParam(module);
  // Bound before Effect, so that the signature pybind11 writes for sequence() can name the Python
  // class.
  AddSequence(module);
  AddEffect(module);
  module.def("default_module_path", &DefaultModule,
             "The module that Effect() loads: LUMIVANE_MODULE, or the one beside this extension.");
  module.def("read_png", &ReadPng, py::arg("file"), "A PNG file's picture as a new array.");
  module.def("write_png", &WritePng, py::arg("file"), py::arg("picture"),
             py::arg("overwrite") = false, "Writes a picture through a temporary file.");
  module.def("make_gradient", &MakeGradient, py::arg("generator"), py::arg("width"),
             py::arg("height"), py::arg("bits") = 8,
             "A built-in gradient (\"linear:30\", \"radial:0.5,0.5\", \"noise:64,7\").");
}
