// A layer as the command line chooses it, as the transition library takes it.
#ifndef LUMIVANE_REFHOST_TOOL_LAYER_CHOICE_H
#define LUMIVANE_REFHOST_TOOL_LAYER_CHOICE_H

#include <optional>

#include "options.h"
#include "transition/transition.h"

namespace lumivane_tool {

// The choice as a library layer. A file's picture is read into storage, which must outlive the
// layer; a generated layer takes generator. Throws transition::Error for a file that cannot be
// read.
transition::Layer ToLayer(const LayerChoice& choice,
                          const std::optional<GradientGenerator>& generator,
                          std::optional<imaging::RgbaImage>& storage);

// The command line's sliders as the library takes them.
std::vector<transition::SliderSetting> ToSliderSettings(const std::vector<SliderSetting>& sliders);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_LAYER_CHOICE_H
