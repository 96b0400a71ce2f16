// Gradient shaping: what the tool does to a gradient layer before the effect sees it. The effect
// reads only the brightness R + G + B of its gradient, so a gradient is shaped as one brightness
// level per pixel, 16 bits (0..65535), and only at the end becomes a picture of the render's
// depth. The steps run in a fixed order: fit to the frame, invert, equalize, levels.
#ifndef LUMIVANE_REFHOST_TRANSITION_SHAPING_H
#define LUMIVANE_REFHOST_TRANSITION_SHAPING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/reference_host.h"
#include "imaging/imaging.h"

namespace transition {

// How a gradient whose aspect differs from the frame's is laid over the frame.
enum class GradientFit {
  kStretch,  // each axis scaled to the frame's (what the host does with an unshaped layer)
  kFit,      // scaled evenly to lie inside the frame, centred; the margins repeat the edge pixels
  kFill,     // scaled evenly to cover the frame, centred; what overhangs is cut off
  kTile,     // at its own size, repeated from the top left corner
};

// Levels in fractions of full brightness: black and below become 0, white and above full; in
// between the ramp is raised to 1 / gamma, so a gamma above 1 brightens the midtones and they are
// revealed sooner.
struct GradientLevels {
  double black = 0.0;
  double white = 1.0;
  double gamma = 1.0;
  bool operator==(const GradientLevels&) const = default;
};

inline constexpr double kMinGamma = 0.1;
inline constexpr double kMaxGamma = 10.0;

struct GradientShaping {
  bool invert = false;
  std::optional<GradientLevels> levels;
  GradientFit fit = GradientFit::kStretch;
  bool equalize = false;

  // False when the host's own handling of the layer gives the same result: then the gradient is
  // handed over untouched.
  bool active() const { return invert || levels || fit != GradientFit::kStretch || equalize; }
  bool operator==(const GradientShaping&) const = default;
};

std::optional<GradientFit> ParseGradientFit(std::string_view text);  // fit, fill, stretch, tile
std::string_view GradientFitName(GradientFit fit);

// "BLACK,WHITE[,GAMMA]"; the error message names what is wrong.
std::variant<GradientLevels, std::string> ParseGradientLevels(std::string_view text);
// Empty when the levels are usable: 0 <= black < white <= 1, gamma from kMinGamma to kMaxGamma.
std::string CheckGradientLevels(const GradientLevels& levels);

// ---- Brightness levels ------------------------------------------------------------------------

inline constexpr uint16_t kFullLevel = 65535;

// One brightness level per pixel, rows packed: 0 is revealed last, kFullLevel first.
struct LevelImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> levels;

  static LevelImage Make(int32_t width, int32_t height);  // zero-filled; sizes from 1
  uint16_t& At(int32_t x, int32_t y) { return levels[size_t(y) * size_t(width) + size_t(x)]; }
  uint16_t At(int32_t x, int32_t y) const { return levels[size_t(y) * size_t(width) + size_t(x)]; }
};

// (R + G + B) / 3 of each pixel as a fraction of full, on 0..65535 rounded to nearest; alpha
// takes no part, as in the effect.
LevelImage BrightnessLevels(const imaging::RgbaImage& image);

// The gradient laid over a frame of width x height. Shrinking averages the source area a frame
// pixel covers; enlarging interpolates linearly between pixel centres; beyond the gradient's
// edges its edge pixels repeat. A gradient already of the frame's size comes back unchanged.
LevelImage FitToFrame(const LevelImage& gradient, int32_t width, int32_t height, GradientFit fit);

void Invert(LevelImage& gradient);
void ApplyLevels(LevelImage& gradient, const GradientLevels& levels);

// Histogram equalisation against the effect's threshold, which falls evenly with "Completion":
// a pixel's new level is the fraction of the picture that is darker than it, counting the pixels
// of its own level as half darker. Then the revealed area grows in step with "Completion", up to
// the pixels that share one level, which are revealed together.
void Equalize(LevelImage& gradient);

// Every step of the shaping, in order, at the frame's size.
LevelImage ShapeGradient(const imaging::RgbaImage& gradient, int32_t width, int32_t height,
                         const GradientShaping& shaping);

// The levels as a gradient layer of the render's depth, rounded once: each pixel gets the
// brightness sum R + G + B nearest to its level (0..765 at 8 bits, 0..98304 at 16), spread over
// the three channels so that they differ by at most one. The channels' colour plays no part in
// the effect, and the spread gives an 8-bit render 766 brightness steps instead of 256. Alpha is
// full.
refhost::HostImage ToGradientWorld(const LevelImage& gradient, refhost::Depth depth);

}  // namespace transition

#endif  // LUMIVANE_REFHOST_TRANSITION_SHAPING_H
