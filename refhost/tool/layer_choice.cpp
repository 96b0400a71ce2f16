// Command-line layers and sliders for the library; see layer_choice.h.
#include "layer_choice.h"

namespace lumivane_tool {

// Translates the command line's layers and sliders into the transition library's types. ToLayer
// reads a file into the caller's storage and returns a layer over it, or maps the other kinds
// directly. ToSliderSettings copies each slider in order, duplicates included, without checking
// names or values.
transition::Layer ToLayer(const LayerChoice& choice,
                          const std::optional<GradientGenerator>& generator,
                          std::optional<imaging::RgbaImage>& storage) {
  switch (choice.kind) {
    case LayerChoice::Kind::kNone:
      return transition::Layer::None();
    case LayerChoice::Kind::kFile:
      storage = transition::ReadPicture(choice.file);
      return transition::Layer::Picture(*storage);
    case LayerChoice::Kind::kGenerated:
      if (generator) return transition::Layer::Generated(*generator);
      break;
    case LayerChoice::Kind::kDeclaredDefault:
      break;
  }
  // Reached for the declared default, and also for a generated layer when no generator is given.
  return transition::Layer::Default();
}

std::vector<transition::SliderSetting> ToSliderSettings(const std::vector<SliderSetting>& sliders) {
  std::vector<transition::SliderSetting> settings;
  settings.reserve(sliders.size());
  for (const SliderSetting& slider : sliders) {
    settings.push_back({slider.name, slider.value, slider.given_as});
  }
  return settings;
}

}  // namespace lumivane_tool
