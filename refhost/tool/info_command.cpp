// lumivane info: what a module declares, read from its file and from its answers.
#include "info_command.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "tool_support.h"

namespace lumivane_tool {
namespace {

// Prints what an effect module declares, in a fixed order of sections. RunInfo loads the module
// and collects its PiPL data, registration, Global Setup answers, About text and parameters in one
// string stream, which goes to stdout at the end. The small helpers turn raw values into text:
// 16.16 fixed-point numbers, four-character codes, packed versions and flag words. They share no
// state, and FormatFixed builds on FixedToDouble and FormatNumber.
double FixedToDouble(PF_Fixed value) {
  return double(value) / 65536.0;
}

// The precision comes from the module, so it is clamped to 0 to 6 decimals; this also bounds how
// much of the buffer a slider value can take.
std::string FormatNumber(double value, int precision) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(precision, 0, 6), value);
  return text;
}

// The slider supplies the decimals and the percent sign: 3276800 with precision 1 and the percent
// flag becomes "50.0 %".
std::string FormatFixed(PF_Fixed value, const PF_FixedSliderDef& slider) {
  std::string text = FormatNumber(FixedToDouble(value), slider.precision);
  if ((slider.display_flags & PF_ValueDisplayFlag_PERCENT) != 0) text += " %";
  return text;
}

// Reads the code from its highest byte down and shows bytes outside printable ASCII as '?', so
// 0x41424300 gives "ABC?".
std::string FourCharacters(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = char((code >> shift) & 0xFF);
    text.push_back(c >= 32 && c < 127 ? c : '?');
  }
  return text;
}

// The digits are a minimum width with leading zeros; a larger value is printed in full. Eight
// digits, the prefix and the terminator take 11 of the 16 characters.
std::string Hex(uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, value);
  return text;
}

// Unpacks three version numbers, a stage and a build from one word. 0x00090601 reads as version
// 1.2.0, release, build 1. The two-bit mask keeps the index within the four stages. Bits 22 and up
// show only in the hex value.
std::string VersionWord(uint32_t word) {
  static const char* const kStages[] = {"development", "alpha", "beta", "release"};
  std::ostringstream text;
  text << Hex(word) << " (version " << ((word >> 19) & 0x7) << "." << ((word >> 15) & 0xF) << "."
       << ((word >> 11) & 0xF) << ", " << kStages[(word >> 9) & 0x3] << ", build " << (word & 0x1FF)
       << ")";
  return text.str();
}

// Names just the deep colour bit; the others can be read only from the hex value.
std::string OutFlags(uint32_t flags) {
  std::string text = Hex(flags);
  if ((flags & PF_OutFlag_DEEP_COLOR_AWARE) != 0) text += " (deep colour aware)";
  return text;
}

std::string OutFlags2(uint32_t flags) {
  std::string text = Hex(flags);
  if ((flags & PF_OutFlag2_SUPPORTS_THREADED_RENDERING) != 0) text += " (threaded rendering)";
  return text;
}

}  // namespace

int RunInfo(const Options& options) {
  // Must stay alive to the end of the function, as module, pipl and registration below all refer
  // to what it holds.
  const std::unique_ptr<transition::Effect> effect = LoadEffect(options.module);
  refhost::Module* const module = &effect->module();
  const refhost::PiplInfo& pipl = module->pipl();
  const refhost::Registration& registration = module->registration();
  // Collecting the text first means that an exception on the way, for instance from LoadEffect's
  // module while it answers, leaves no half report on stdout.
  std::ostringstream out;
  out << "Module: " << module->file().string() << "\n\n";
  out << "PiPL (read from the file):\n"
      << "  Kind:                " << FourCharacters(pipl.kind)
      << (pipl.kind == PF_Kind_EFFECT ? " (effect)" : "") << "\n"
      << "  Name:                " << pipl.name << "\n"
      << "  Category:            " << pipl.category << "\n"
      << "  Match name:          " << pipl.match_name << "\n"
      << "  Entry point (x64):   " << pipl.entry_point_x64 << "\n"
      << "  Property version:    " << pipl.property_version_major << "."
      << pipl.property_version_minor << "\n"
      << "  API version:         " << pipl.api_version_major << "." << pipl.api_version_minor
      << "\n"
      << "  Effect version:      " << VersionWord(pipl.effect_version) << "\n"
      << "  Info flags:          " << Hex(pipl.info_flags, 4) << "\n"
      << "  Out flags:           " << OutFlags(pipl.out_flags) << "\n"
      << "  Out flags 2:         " << OutFlags2(pipl.out_flags2) << "\n"
      << "  Reserved info:       " << pipl.reserved_info << "\n"
      << "  Support URL:         " << pipl.support_url << "\n\n";
  out << "Registration (reported by the module):\n"
      << "  Name:                " << registration.name << "\n"
      << "  Match name:          " << registration.match_name << "\n"
      << "  Category:            " << registration.category << "\n"
      << "  Entry point:         " << registration.entry_point << "\n"
      << "  Kind:                " << FourCharacters(uint32_t(registration.kind)) << "\n"
      << "  API version:         " << registration.api_version_major << "."
      << registration.api_version_minor << "\n"
      << "  Reserved info:       " << registration.reserved_info << "\n"
      << "  Support URL:         " << registration.support_url << "\n\n";
  out << "Global Setup:\n"
      << "  Version:             " << VersionWord(module->version()) << "\n"
      << "  Out flags:           " << OutFlags(module->out_flags()) << "\n"
      << "  Out flags 2:         " << OutFlags2(module->out_flags2()) << "\n"
      << "  16 bits per channel: " << (module->deep_color_aware() ? "yes" : "no") << "\n"
      << "  Threaded rendering:  " << (module->threaded() ? "yes" : "no") << "\n\n";
  out << "About:\n";
  // Splitting the text into lines lets each get the same indent; an empty text prints just the
  // heading.
  std::istringstream about(module->About());
  for (std::string line; std::getline(about, line);) out << "  " << line << "\n";
  out << "\nParameters:\n";
  for (const refhost::ParamInfo& param : module->params()) {
    out << "  " << param.index << ". \"" << param.name << "\" (id " << param.id << "): ";
    if (param.type == PF_Param_LAYER) {
      // Two values have words of their own; another default is printed as its number.
      out << "layer, default "
          << (param.layer_default == PF_LayerDefault_MYSELF ? "the effect's own layer"
              : param.layer_default == PF_LayerDefault_NONE ? "no layer"
                                                            : std::to_string(param.layer_default))
          << "\n";
    } else if (param.type == PF_Param_FIX_SLIDER) {
      // The valid range and the slider's range are separate fields and may differ, so both are
      // shown, in the slider's own precision.
      const PF_FixedSliderDef& s = param.slider;
      out << "slider, valid " << FormatFixed(s.valid_min, s) << " to "
          << FormatFixed(s.valid_max, s) << ", slider " << FormatFixed(s.slider_min, s) << " to "
          << FormatFixed(s.slider_max, s) << ", default " << FormatFixed(s.dephault, s) << ", "
          << s.precision << " decimal place(s)\n";
    } else {
      out << "type " << param.type << "\n";
    }
  }
  std::cout << out.str() << std::flush;
  return kExitOk;
}

}  // namespace lumivane_tool
