// The frei0r plug-in's parameters: the table a host lists, the values an instance holds, and how
// frei0r's numbers (doubles from 0 to 1) become the effect's sliders.
//
// Sliders: 0 is the slider's displayed minimum and 1 its displayed maximum, as the module declares
// them ("Completion" 0 to 100 %, "Softness" 5 to 20, "Displacement Amount" 0 to 50), so an
// editor's 0..1 control spans the range a user of the compositing host drags through. A host that
// passes numbers beyond 0..1 (MLT does) continues the same line, clamped to the slider's valid
// range (up to 100 and 500). NaN leaves a parameter as it was.
#ifndef LUMIVANE_REFHOST_FREI0R_PLUGIN_PARAMS_H
#define LUMIVANE_REFHOST_FREI0R_PLUGIN_PARAMS_H

#include <optional>
#include <span>
#include <string>

#include "host/reference_host.h"

// Both forms are built from these sources: 2 inputs (the gradient from a parameter) or 3 (the
// third input is the gradient).
#ifndef LUMIVANE_FREI0R_INPUTS
#define LUMIVANE_FREI0R_INPUTS 2
#endif

namespace lumivane_frei0r {

inline constexpr int kInputs = LUMIVANE_FREI0R_INPUTS;
static_assert(kInputs == 2 || kInputs == 3, "the plug-in mixes 2 or 3 inputs");

enum class ParamId {
  kCompletion,
  kSoftness,
  kDisplacement,
  kHighQuality,
  kGradient,  // 2 inputs only
  kInvert,
  kFit,  // 2 inputs only: a third input always has the frame's size
  kEqualize,
  kLevels,
};

// f0r_param_info's fields; type is one of frei0r's F0R_PARAM_* numbers.
struct ParamEntry {
  ParamId id;
  const char* name;
  int type;
  const char* explanation;
};

// This form's parameters, in frei0r's index order.
std::span<const ParamEntry> Params();
// The parameter at a frei0r index, or null for an index out of range.
const ParamEntry* FindParam(int index);

// What an instance's parameters hold, as the host set them.
struct Settings {
  double completion = 0.0;
  std::optional<double> softness;  // unset: the module's declared default
  std::optional<double> displacement;
  bool high_quality = true;
  std::string gradient = "linear:0";  // a generator or a PNG file
  bool invert = false;
  std::string fit = "stretch";
  bool equalize = false;
  std::string levels;  // empty: no levels
};

// The module's slider declarations that the parameters map onto.
struct Sliders {
  const refhost::ParamInfo* completion = nullptr;
  const refhost::ParamInfo* softness = nullptr;
  const refhost::ParamInfo* displacement = nullptr;
};

// value points at what frei0r passes for the parameter's type (a double, or a char* for a
// string). Ignored for an unknown index.
void SetParam(Settings& settings, int index, const void* value);
// Writes the value (a double, or a char* into settings' own storage); an unset slider reads as
// the module's default on the 0..1 scale, or 0.5 without a module.
void GetParam(Settings& settings, const Sliders& sliders, int index, void* value);

// The fraction on the slider's displayed range, as a fixed-point value within its valid range.
PF_Fixed SliderFromFraction(const refhost::ParamInfo& slider, double fraction);
// The inverse for a value in the displayed range (what a host reads back as the default).
double FractionOfSlider(const refhost::ParamInfo& slider, PF_Fixed value);

}  // namespace lumivane_frei0r

#endif  // LUMIVANE_REFHOST_FREI0R_PLUGIN_PARAMS_H
