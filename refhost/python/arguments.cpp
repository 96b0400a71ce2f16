// Python arguments as the library's request; see arguments.h.
#include "arguments.h"

#include <algorithm>
#include <variant>

#include "pictures.h"

namespace lumivane_python {
namespace {

using transition::Layer;

// The limit in int64_t, the type in which WholeNumber compares, so the range accepted here follows
// the library's constant.
constexpr int64_t kMaxThreads = transition::kMaxThreads;
constexpr int64_t kMaxAspectTerm = transition::kMaxPixelAspectTerm;

// Gives the class name alone, such as "int" or "ndarray", for the end of a refusal message.
std::string TypeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// NumPy's bool type is no subclass of Python's bool, so it is refused here too.
bool Flag(py::handle value, const std::string& name) {
  // Only True and False: a truthy string or number here is more likely a slip than a wish.
  if (!py::isinstance<py::bool_>(value)) {
    Refuse(name + " takes True or False, not a " + TypeName(value));
  }
  return value.cast<bool>();
}

// The kind decides which other member counts: picture for kPicture, generator for kGenerated,
// neither for the rest. Strings are dealt with before PictureFromArray, so that function sees only
// values that are neither None nor a string.
OwnedLayer ParseLayer(py::handle value, const std::string& name, bool generators) {
  OwnedLayer layer;
  // The kind keeps its initial kDeclaredDefault, so Python's None and the string "none" give
  // different layers.
  if (value.is_none()) return layer;
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    // Tested before generators are considered, so "none" in any letter case works for reveal as
    // well as gradient.
    if (transition::Lower(text) == "none") {
      layer.kind = Layer::Kind::kNone;
      return layer;
    }
    if (!generators) Refuse(name + " takes a picture, None or \"none\", not \"" + text + "\"");
    auto parsed = transition::ParseGradientGenerator(text);
    // The parser returns either a generator or the text of its complaint. Refuse throws, so the
    // std::get below is reached only when a generator is there.
    if (const auto* problem = std::get_if<std::string>(&parsed)) Refuse(name + ": " + *problem);
    layer.kind = Layer::Kind::kGenerated;
    layer.generator = std::get<transition::GradientGenerator>(parsed);
    return layer;
  }
  layer.kind = Layer::Kind::kPicture;
  layer.picture = PictureFromArray(value, name);
  return layer;
}

transition::GradientFit ParseFit(py::handle value) {
  // Text refuses anything but a string, and lowering it first lets "Fill" pass as "fill".
  const auto fit = transition::ParseGradientFit(transition::Lower(Text(value, "fit")));
  if (!fit) Refuse("fit takes \"stretch\", \"fit\", \"fill\" or \"tile\"");
  return *fit;
}

// (black, white) or (black, white, gamma), fractions of full brightness.
std::optional<transition::GradientLevels> ParseLevels(py::handle value) {
  if (value.is_none()) return std::nullopt;
  const char* usage = "levels takes (black, white) or (black, white, gamma)";
  // Checked by type because a string is a sequence as well: "ab" would otherwise pass as two
  // terms.
  if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value)) Refuse(usage);
  const py::sequence terms = py::reinterpret_borrow<py::sequence>(value);
  if (terms.size() != 2 && terms.size() != 3) Refuse(usage);
  transition::GradientLevels levels;
  levels.black = *OptionalNumber(terms[0], "levels' black");
  levels.white = *OptionalNumber(terms[1], "levels' white");
  // With two terms, gamma keeps the value that GradientLevels starts with.
  if (terms.size() == 3) levels.gamma = *OptionalNumber(terms[2], "levels' gamma");
  // An empty string means that the levels are accepted; any other text is the reason for the
  // refusal.
  if (const std::string problem = transition::CheckGradientLevels(levels); !problem.empty()) {
    Refuse("levels: " + problem);
  }
  return levels;
}

transition::Quality ParseQuality(py::handle value) {
  const std::string quality = transition::Lower(Text(value, "quality"));
  if (quality == "high") return transition::Quality::kHigh;
  if (quality == "standard") return transition::Quality::kStandard;
  // Refuse never returns, which is why the function can end without a return statement.
  Refuse("quality takes \"high\" or \"standard\"");
}

// The downsampling factor: 1 to 4, or full, half, third, quarter.
int ParseResolution(py::handle value) {
  // A number is the factor itself, so 3 gives 3. The range check comes before the narrowing to
  // int, and a string goes to the library's parser as it was typed.
  if (!py::isinstance<py::str>(value)) return int(WholeNumber(value, "resolution", 1, 4));
  const std::optional<int> downsample = transition::ParseResolution(value.cast<std::string>());
  if (!downsample) {
    Refuse("resolution takes 1 to 4 or \"full\", \"half\", \"third\" or \"quarter\"");
  }
  return *downsample;
}

std::optional<int> ParseDepth(py::handle value) {
  if (value.is_none()) return std::nullopt;
  const int64_t depth = WholeNumber(value, "depth", 8, 16);
  // The range check alone would let 9 to 15 through: 12 passes WholeNumber and is refused here.
  if (depth != 8 && depth != 16) Refuse("depth takes 8, 16 or None (the own layer's)");
  return int(depth);
}

// (numerator, denominator), whole numbers as the tool's --pixel-aspect takes them.
PF_RationalScale ParsePixelAspect(py::handle value) {
  // The limit is written out in this text, so it must be changed together with kMaxAspectTerm.
  const char* usage =
      "pixel_aspect takes (numerator, denominator), whole numbers from 1 to 1000000";
  if (!py::isinstance<py::tuple>(value) || py::len(value) != 2) Refuse(usage);
  const py::tuple terms = py::reinterpret_borrow<py::tuple>(value);
  const int64_t num = WholeNumber(terms[0], "pixel_aspect's numerator", 1, kMaxAspectTerm);
  const int64_t den = WholeNumber(terms[1], "pixel_aspect's denominator", 1, kMaxAspectTerm);
  // Both terms lie between 1 and kMaxAspectTerm by now, so neither the scale nor its inverse
  // divides by zero.
  return {int32_t(num), uint32_t(den)};
}

void AddSliders(transition::RenderOptions& options, py::handle sliders) {
  if (sliders.is_none()) return;
  if (!py::isinstance<py::dict>(sliders)) {
    Refuse("sliders takes a dict of values by slider name, not a " + TypeName(sliders));
  }
  for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(sliders)) {
    const std::string name = Text(key, "a key of sliders");
    // Kept with the setting as the caller's own spelling: the key "Amount" is reported as
    // sliders["Amount"].
    const std::string given_as = "sliders[\"" + name + "\"]";
    options.sliders.push_back({name, *OptionalNumber(value, given_as), given_as});
  }
}

// A keyword that is no option names a slider: displacement_amount for "Displacement Amount".
transition::SliderSetting KeywordSlider(const std::string& keyword, py::handle value) {
  // displacement_amount=5 becomes the name "displacement amount" with the value 5 and the label
  // "keyword displacement_amount". Letter case stays as typed.
  std::string name = keyword;
  std::replace(name.begin(), name.end(), '_', ' ');
  const std::string given_as = "keyword " + keyword;
  return {name, *OptionalNumber(value, given_as), given_as};
}

// Called once for each keyword, in call order. Settings from the sliders dict and from single
// keywords are appended to the same list, so they keep their order relative to each other, and a
// slider given twice stays in it twice.
void ApplyOption(OwnedRequest& request, const std::string& key, py::handle value) {
  transition::RenderOptions& options = request.options;
  if (key == "sliders") {
    AddSliders(options, value);
  } else if (key == "invert") {
    request.shaping.invert = Flag(value, key);
  } else if (key == "equalize") {
    request.shaping.equalize = Flag(value, key);
  } else if (key == "fit") {
    request.shaping.fit = ParseFit(value);
  } else if (key == "levels") {
    request.shaping.levels = ParseLevels(value);
  } else if (key == "quality") {
    options.quality = ParseQuality(value);
  } else if (key == "resolution") {
    options.downsample = ParseResolution(value);
  } else if (key == "depth") {
    options.depth = ParseDepth(value);
  } else if (key == "threads") {
    options.threads = int(WholeNumber(value, key, 0, kMaxThreads));
  } else if (key == "pixel_aspect") {
    options.pixel_aspect = ParsePixelAspect(value);
  } else {
    // A misspelt option also ends up here: qualty=1 becomes a slider named "qualty". A new option
    // therefore needs a branch above, or it will be taken for a slider.
    options.sliders.push_back(KeywordSlider(key, value));
  }
}

}  // namespace

void Refuse(const std::string& message) {
  throw transition::Error(transition::Error::Kind::kRequest, message);
}

std::optional<double> OptionalNumber(py::handle value, const std::string& name) {
  if (value.is_none()) return std::nullopt;
  // bool is a subclass of int and would pass the number check, so it has to be ruled out by name.
  if (PyBool_Check(value.ptr()) || !PyNumber_Check(value.ptr())) {
    Refuse(name + " takes a number, not a " + TypeName(value));
  }
  const double number = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a valid result and the error return, so only a pending Python exception tells
  // them apart. That exception goes on to the caller unchanged.
  if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return number;
}

int64_t WholeNumber(py::handle value, const std::string& name, int64_t low, int64_t high) {
  const std::string usage =
      name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  // Only types with __index__ pass: int and NumPy's integers do, while a float is refused even
  // when it is 2.0.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    Refuse(usage + ", not a " + TypeName(value));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  // A value beyond 64 bits, such as 2**70, sets overflow without raising an exception, so it gets
  // the same range message as a value that is merely too large.
  if (overflow != 0 || number < low || number > high) Refuse(usage);
  return number;
}

std::string Text(py::handle value, const std::string& name) {
  if (!py::isinstance<py::str>(value)) Refuse(name + " takes a string, not a " + TypeName(value));
  return value.cast<std::string>();
}

Layer OwnedLayer::View() const {
  switch (kind) {
    case Layer::Kind::kNone:
      return Layer::None();
    case Layer::Kind::kPicture:
      return Layer::Picture(picture);
    case Layer::Kind::kGenerated:
      return Layer::Generated(generator);
    case Layer::Kind::kDeclaredDefault:
      break;
  }
  // Reached for kDeclaredDefault only; the other kinds return inside the switch.
  return Layer::Default();
}

transition::SceneRequest OwnedRequest::View() const {
  transition::SceneRequest request;
  // A pointer into this object: the request must neither move nor end while the view is in use.
  // ParseRequest returns its result before a view is taken, so returning it by value is fine.
  request.input = &own;
  request.reveal = reveal.View();
  request.gradient = gradient.View();
  request.shaping = shaping;
  request.options = options;
  return request;
}

OwnedRequest ParseRequest(py::handle own, py::handle reveal, py::handle gradient,
                          const py::dict& options) {
  OwnedRequest request;
  request.own = PictureFromArray(own, "own");
  // The last argument permits generator strings, so "noise:64,7" is refused for reveal and parsed
  // for gradient.
  request.reveal = ParseLayer(reveal, "reveal", false);
  request.gradient = ParseLayer(gradient, "gradient", true);
  for (const auto& [key, value] : options) ApplyOption(request, key.cast<std::string>(), value);
  return request;
}

}  // namespace lumivane_python
