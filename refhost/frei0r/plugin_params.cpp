// The plug-in's parameter table and the mapping of frei0r's values; see plugin_params.h.
#include "plugin_params.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "frei0r_api.h"
#include "transition/transition.h"

namespace lumivane_frei0r {
namespace {

// Keeps the table of parameters that frei0r addresses by index and moves values between a host's
// untyped pointers and a Settings object. SetParam and GetParam both resolve the index through
// FindParam and then switch on the entry's id, so positions can differ between the two forms
// without touching either switch. Slider numbers are stored as the host sent them, apart from NaN;
// SliderFromFraction scales and clamps them later. FractionOfSlider goes the other way and
// supplies the reading for a slider that was not set.
constexpr ParamEntry kCompletion = {
    ParamId::kCompletion, "completion", F0R_PARAM_DOUBLE,
    "How far the transition has gone: 0 shows the first input, 1 the second (\"Completion\" "
    "0 to 100 %). Animate it over the transition."};
constexpr ParamEntry kSoftness = {
    ParamId::kSoftness, "softness", F0R_PARAM_DOUBLE,
    "Width of the soft edge: 0 to 1 spans the effect's slider from 5 to 20; values above 1 "
    "go on up to 100."};
constexpr ParamEntry kDisplacement = {
    ParamId::kDisplacement, "displacement", F0R_PARAM_DOUBLE,
    "How strongly the edge bends and lights the picture: 0 to 1 spans the effect's slider from "
    "0 to 50; values above 1 go on up to 500."};
constexpr ParamEntry kHighQuality = {
    ParamId::kHighQuality, "high_quality", F0R_PARAM_BOOL,
    "On: the effect's high-quality render (smoother edge sampling); off: its standard "
    "quality, which is faster."};
constexpr ParamEntry kGradient = {
    ParamId::kGradient, "gradient", F0R_PARAM_STRING,
    "The order of the reveal, brightest first: a built-in generator (linear:ANGLE, "
    "radial:CX,CY or noise:SIZE,SEED) or the path of a PNG file."};
constexpr ParamEntry kInvert = {ParamId::kInvert, "invert", F0R_PARAM_BOOL,
                                "Reverse the gradient: its darkest areas are revealed first."};
constexpr ParamEntry kFit = {
    ParamId::kFit, "fit", F0R_PARAM_STRING,
    "How a gradient picture of another aspect covers the frame: stretch, fit (edges repeated "
    "into the margins), fill (overhang cut off) or tile."};
constexpr ParamEntry kEqualize = {
    ParamId::kEqualize, "equalize", F0R_PARAM_BOOL,
    "Equalize the gradient so that the revealed area grows evenly with completion."};
constexpr ParamEntry kLevels = {
    ParamId::kLevels, "levels", F0R_PARAM_STRING,
    "Gradient levels BLACK,WHITE[,GAMMA] in fractions of full brightness (for example "
    "0.1,0.9,1.4); empty for none."};

#if LUMIVANE_FREI0R_INPUTS == 3
// Position in this array is the frei0r index, so moving an entry changes which parameter a host's
// number reaches. Here kInvert is 4 and kLevels 6; in the other form they are 5 and 8.
constexpr ParamEntry kParams[] = {kCompletion, kSoftness, kDisplacement, kHighQuality,
                                  kInvert,     kEqualize, kLevels};
#else
constexpr ParamEntry kParams[] = {kCompletion, kSoftness, kDisplacement, kHighQuality, kGradient,
                                  kInvert,     kFit,      kEqualize,     kLevels};
#endif

// frei0r's booleans are doubles; a host may send any number.
void SetBool(bool& target, double value) {
  // NaN >= 0.5 is false, so without the test a NaN would switch the flag off. 0.5 itself counts as
  // on, 0.49 and negative numbers as off.
  if (!std::isnan(value)) target = value >= 0.5;
}

void SetDouble(double& target, double value) {
  if (!std::isnan(value)) target = value;
}

void SetOptional(std::optional<double>& target, double value) {
  // One number is enough to engage the optional, even if it equals the default. A NaN sent before
  // that leaves it empty, so reads still follow the module's default.
  if (!std::isnan(value)) target = value;
}

double SliderFraction(const std::optional<double>& set, const refhost::ParamInfo* slider) {
  // The stored number is returned unclamped: a host that set 3.0 reads 3.0 back, whatever the
  // slider's valid range allows.
  if (set) return *set;
  return slider != nullptr ? FractionOfSlider(*slider, slider->slider.dephault) : 0.5;
}

}  // namespace

std::span<const ParamEntry> Params() {
  return kParams;
}

// The pointer refers to the static table, so it stays valid and needs no release.
const ParamEntry* FindParam(int index) {
  if (index < 0 || index >= int(std::size(kParams))) return nullptr;
  return &kParams[index];
}

// The entry's type decides how value is read: as a pointer to a char pointer for strings, as a
// pointer to a double for the rest, booleans included. The null check has to precede both
// dereferences.
void SetParam(Settings& settings, int index, const void* value) {
  const ParamEntry* entry = FindParam(index);
  if (entry == nullptr || value == nullptr) return;
  if (entry->type == F0R_PARAM_STRING) {
    // frei0r passes a char**; the text is copied, as it may not outlive the call.
    const char* const text = *static_cast<const char* const*>(value);
    // A std::string must not be built from a null pointer, so a null text is stored as an empty
    // one.
    std::string copy = text != nullptr ? text : "";
    switch (entry->id) {
      case ParamId::kGradient:
        settings.gradient = std::move(copy);
        break;
      case ParamId::kFit:
        settings.fit = std::move(copy);
        break;
      case ParamId::kLevels:
        settings.levels = std::move(copy);
        break;
      default:
        break;
    }
    return;
  }
  const double number = *static_cast<const double*>(value);
  switch (entry->id) {
    case ParamId::kCompletion:
      SetDouble(settings.completion, number);
      break;
    case ParamId::kSoftness:
      SetOptional(settings.softness, number);
      break;
    case ParamId::kDisplacement:
      SetOptional(settings.displacement, number);
      break;
    case ParamId::kHighQuality:
      SetBool(settings.high_quality, number);
      break;
    case ParamId::kInvert:
      SetBool(settings.invert, number);
      break;
    case ParamId::kEqualize:
      SetBool(settings.equalize, number);
      break;
    default:
      break;
  }
}

// settings is not const because frei0r takes a plain char*, which only the non-const data() gives.
// A string handed out is borrowed: it must not be freed, and the pointer may dangle once that
// string is assigned again or settings is destroyed.
void GetParam(Settings& settings, const Sliders& sliders, int index, void* value) {
  const ParamEntry* entry = FindParam(index);
  if (entry == nullptr || value == nullptr) return;
  // Both views of value are made up front, but each case writes only through the one that fits its
  // parameter's type.
  char** const text = static_cast<char**>(value);
  double* const number = static_cast<double*>(value);
  switch (entry->id) {
    case ParamId::kCompletion:
      *number = settings.completion;
      break;
    case ParamId::kSoftness:
      *number = SliderFraction(settings.softness, sliders.softness);
      break;
    case ParamId::kDisplacement:
      *number = SliderFraction(settings.displacement, sliders.displacement);
      break;
    case ParamId::kHighQuality:
      *number = settings.high_quality ? 1.0 : 0.0;
      break;
    case ParamId::kGradient:
      *text = settings.gradient.data();
      break;
    case ParamId::kInvert:
      *number = settings.invert ? 1.0 : 0.0;
      break;
    case ParamId::kFit:
      *text = settings.fit.data();
      break;
    case ParamId::kEqualize:
      *number = settings.equalize ? 1.0 : 0.0;
      break;
    case ParamId::kLevels:
      *text = settings.levels.data();
      break;
  }
}

PF_Fixed SliderFromFraction(const refhost::ParamInfo& slider, double fraction) {
  const PF_FixedSliderDef& def = slider.slider;
  // Fixed-point numbers have 16 fraction bits, so 327680 becomes 5.0. The slider range sets the
  // scale, the valid range only the limits.
  const double low = def.slider_min / 65536.0;
  const double high = def.slider_max / 65536.0;
  const double valid_low = def.valid_min / 65536.0;
  const double valid_high = def.valid_max / 65536.0;
  // For a displayed range of 5 to 20, a fraction of 0.5 gives 12.5 and 2.0 gives 35; 10.0 gives
  // 155, which a valid maximum of 100 then cuts to 100.
  double value = low + fraction * (high - low);
  // Written so that NaN (infinity times an empty range) lands on the minimum.
  if (!(value >= valid_low)) value = valid_low;
  if (value > valid_high) value = valid_high;
  return transition::Effect::SliderValue(slider, value, "frei0r parameter");
}

double FractionOfSlider(const refhost::ParamInfo& slider, PF_Fixed value) {
  const PF_FixedSliderDef& def = slider.slider;
  // An empty displayed range would make the division below divide by zero.
  if (def.slider_max == def.slider_min) return 0.0;
  // The factor 65536 cancels out, so raw fixed-point values can be used: 12.5 on a range of 5 to
  // 20 gives 7.5 / 15 = 0.5. Converting before subtracting keeps a wide range from overflowing the
  // integer type.
  return (double(value) - double(def.slider_min)) /
         (double(def.slider_max) - double(def.slider_min));
}

}  // namespace lumivane_frei0r
