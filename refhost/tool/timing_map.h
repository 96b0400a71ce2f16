// The timing map: the "Completion" at which the effect reveals each pixel, derived from the
// gradient as the effect reads it and from the effect's threshold rule, drawn as a colour-coded
// picture with a legend and a plot of the revealed area against "Completion".
//
// The rule: at "Completion" c (a fixed-point value, 6553600 = 100 %) the threshold is
// g = 765 - c / 8566 in double precision, and a pixel of brightness b is revealed once g <= b.
// An 8-bit pixel's brightness is R + G + B; a 16-bit pixel's is float(R + G + B) *
// 0.007781982421875f (255 / 32768) in single precision. At c = 0 the effect shows its own layer
// unchanged, and from c = 6552990 (where g reaches 0) the layer to reveal whole.
#ifndef LUMIVANE_REFHOST_TOOL_TIMING_MAP_H
#define LUMIVANE_REFHOST_TOOL_TIMING_MAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "transition/transition.h"

namespace lumivane_tool {

inline constexpr int32_t kCompletionFull = 6553600;         // 100 %
inline constexpr int32_t kCompletionAllRevealed = 6552990;  // 765 * 8566: the threshold is 0

double Brightness8(uint32_t sum);   // sum = R + G + B of an 8-bit pixel
double Brightness16(uint32_t sum);  // sum = R + G + B of a 16-bit pixel

// The smallest "Completion" at which a pixel of this brightness is revealed, from 1 (full
// brightness) to kCompletionAllRevealed (brightness 0 and below).
int32_t RevealCompletion(double brightness);

// One "Completion" per pixel, rows packed.
struct TimingMap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> completion;
  int32_t At(int32_t x, int32_t y) const {
    return completion[size_t(y) * size_t(width) + size_t(x)];
  }
};

// From the gradient exactly as the effect reads it (at the output's size, in the render's depth).
TimingMap ComputeTimingMap(const refhost::HostImage& gradient);

// The gradient the effect reads at a downsample factor: the host makes the layer's world at the
// downsampled size of its picture, and the effect copies it into an output of the downsampled
// frame size, both with the host's resampling copy.
refhost::HostImage GradientAsTheEffectReadsIt(const refhost::HostImage& layer, int32_t frame_width,
                                              int32_t frame_height, PF_RationalScale downsample);

// The revealed share of the picture as "Completion" rises.
class RevealCurve {
 public:
  explicit RevealCurve(const TimingMap& map);
  double FractionAt(int32_t completion) const;  // 0 to 1
  // The smallest "Completion" at which at least this share (0 to 1] is revealed.
  int32_t CompletionFor(double fraction) const;
  // The largest gap between the revealed share and an even wipe (the share c / 6552990), and the
  // "Completion" where it is.
  double LargestDeparture(int32_t* at = nullptr) const;

 private:
  std::vector<int32_t> sorted_;
};

// A colour for each "Completion": pale yellow for the first revealed, through orange and
// crimson, to deep blue for the last. Red, green, blue, 8 bits each.
struct Rgb8 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb8&) const = default;
};
Rgb8 TimingColour(int32_t completion);

struct TimingPicture {
  imaging::RgbaImage image;  // 8 bits, opaque
  int32_t map_x = 0;         // where the map's top left pixel is
  int32_t map_y = 0;
  int32_t zoom = 1;    // each map pixel is zoom x zoom picture pixels
  int32_t shrink = 1;  // or, for a map too large to draw whole, every shrink-th map pixel is shown
};

// The map (enlarged by a whole factor when small), and below it the legend (a colour bar with
// percentages) and the plot of the revealed area against "Completion" with an even wipe's
// diagonal for reference.
TimingPicture DrawTimingPicture(const TimingMap& map);

// lumivane timing: takes render's options, so a render command line can be previewed by changing
// its command and output.
int RunTiming(const Options& options);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_TIMING_MAP_H
