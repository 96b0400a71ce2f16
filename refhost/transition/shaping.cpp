// Gradient shaping on 16-bit brightness levels; see shaping.h.
#include "transition/shaping.h"

#include <algorithm>
#include <cmath>

#include "transition/text.h"

namespace transition {
namespace {

// Halves round up, so 99.5 becomes 100. Both ends are handled before the cast, because converting
// a double outside uint16_t's range is undefined.
uint16_t RoundLevel(double level) {
  if (!(level > 0.0)) return 0;  // also NaN
  if (level >= double(kFullLevel)) return kFullLevel;
  return uint16_t(std::floor(level + 0.5));
}

std::optional<double> Number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Spaces at either end are dropped, so "0.1, 0.9" reads the same as "0.1,0.9". Only the space
  // character is trimmed, not tabs.
  return ParseNumber(text);
}

// The source pixels, and their weights, that make one frame pixel along one axis.
struct Tap {
  // A pixel of the gradient, kept within 0 to source_length - 1. The weights of one frame pixel
  // add up to 1 apart from rounding, so resampling keeps the overall brightness.
  int32_t index;
  double weight;
};
using AxisTaps = std::vector<std::vector<Tap>>;

// Along one axis: the gradient's source_length pixels placed at offset (frame pixels) and scaled
// by scale (frame pixels per gradient pixel), sampled at each of frame_length pixels.
AxisTaps Taps(int32_t frame_length, int32_t source_length, double scale, double offset) {
  AxisTaps taps(static_cast<size_t>(frame_length));
  const int32_t last = source_length - 1;
  for (int32_t i = 0; i < frame_length; ++i) {
    std::vector<Tap>& out = taps[size_t(i)];
    if (scale > 1.0) {
      // Enlarging: linear between the centres around the frame pixel's centre.
      const double u = std::clamp((double(i) + 0.5 - offset) / scale - 0.5, 0.0, double(last));
      // Doubling 2 pixels to 4, frame pixel 1 gives u = 1.5 / 2 - 0.5 = 0.25: three quarters of
      // pixel 0 and one quarter of pixel 1. Frame pixel 0 would give -0.25 and is clamped to 0,
      // the edge pixel alone.
      const double base = std::floor(u);
      const auto j = int32_t(base);
      const double t = u - base;
      out.push_back({j, 1.0 - t});
      // No second tap is added on an exact centre or at the last pixel, so the index never passes
      // the end.
      if (t > 0.0 && j < last) out.push_back({j + 1, t});
      continue;
    }
    // Shrinking or the same size: the average over the source interval the pixel covers, the
    // parts beyond either end taken by the edge pixels.
    const double a = (double(i) - offset) / scale;
    // Shrinking 3 pixels to 2, the scale is 2/3 and frame pixel 0 covers 0 to 1.5: pixel 0 gets 1
    // / 1.5 = 2/3 and pixel 1 gets 0.5 / 1.5 = 1/3.
    const double b = (double(i) + 1.0 - offset) / scale;
    const double span = b - a;
    // The lengths of the interval left of the gradient and right of it. With 4 pixels at scale 1
    // and offset 1, frame pixel 0 covers -1 to 0, so before equals the whole span and pixel 0 gets
    // weight 1.
    const double before = std::clamp(std::min(b, 0.0) - a, 0.0, span);
    const double after = std::clamp(b - std::max(a, double(source_length)), 0.0, span);
    if (before > 0.0) out.push_back({0, before / span});
    // The range is clipped to the gradient. For a frame pixel wholly outside it the loop does not
    // run, and the edge tap carries all the weight.
    const auto first = int32_t(std::max(0.0, std::floor(a)));
    const auto end = int32_t(std::min(double(source_length), std::ceil(b)));
    for (int32_t j = first; j < end; ++j) {
      const double covered = std::min(b, double(j) + 1.0) - std::max(a, double(j));
      if (covered > 0.0) out.push_back({j, covered / span});
    }
    if (after > 0.0) out.push_back({last, after / span});
  }
  return taps;
}

// The separable resampling, in the order that keeps the intermediate picture smaller.
LevelImage Resample(const LevelImage& source, int32_t width, int32_t height, const AxisTaps& x_taps,
                    const AxisTaps& y_taps) {
  LevelImage out = LevelImage::Make(width, height);
  // Compares the sizes of the two possible intermediates. From 4000x1000 to 1000x1000, rows first
  // needs 1000 * 1000 values and columns first 1000 * 4000. The products are taken in 64 bits
  // because they can exceed 32.
  const bool rows_first =
      int64_t(source.height) * int64_t(width) <= int64_t(height) * int64_t(source.width);
  if (rows_first) {
    // The intermediate stays in double and is as tall as the source but as wide as the frame.
    // Rounding happens once, in the second pass, so errors do not add up.
    std::vector<double> rows(size_t(source.height) * size_t(width));
    for (int32_t y = 0; y < source.height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        double sum = 0.0;
        for (const Tap& tap : x_taps[size_t(x)]) sum += tap.weight * source.At(tap.index, y);
        rows[size_t(y) * size_t(width) + size_t(x)] = sum;
      }
    }
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        double sum = 0.0;
        for (const Tap& tap : y_taps[size_t(y)]) {
          sum += tap.weight * rows[size_t(tap.index) * size_t(width) + size_t(x)];
        }
        out.At(x, y) = RoundLevel(sum);
      }
    }
  } else {
    // The same work with the axes swapped: the intermediate is as tall as the frame and as wide as
    // the source, so its index uses source.width.
    std::vector<double> columns(size_t(height) * size_t(source.width));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < source.width; ++x) {
        double sum = 0.0;
        for (const Tap& tap : y_taps[size_t(y)]) sum += tap.weight * source.At(x, tap.index);
        columns[size_t(y) * size_t(source.width) + size_t(x)] = sum;
      }
    }
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        double sum = 0.0;
        for (const Tap& tap : x_taps[size_t(x)]) {
          sum += tap.weight * columns[size_t(y) * size_t(source.width) + size_t(tap.index)];
        }
        out.At(x, y) = RoundLevel(sum);
      }
    }
  }
  return out;
}

}  // namespace

std::optional<GradientFit> ParseGradientFit(std::string_view text) {
  // Names are compared exactly, case included. A new fit must be listed here as well as in
  // GradientFitName.
  for (GradientFit fit :
       {GradientFit::kStretch, GradientFit::kFit, GradientFit::kFill, GradientFit::kTile}) {
    if (text == GradientFitName(fit)) return fit;
  }
  return std::nullopt;
}

std::string_view GradientFitName(GradientFit fit) {
  switch (fit) {
    case GradientFit::kFit:
      return "fit";
    case GradientFit::kFill:
      return "fill";
    case GradientFit::kTile:
      return "tile";
    case GradientFit::kStretch:
      break;
  }
  return "stretch";
}

std::variant<GradientLevels, std::string> ParseGradientLevels(std::string_view text) {
  std::vector<std::optional<double>> numbers;
  // Starting comma at 0 only lets the loop begin. It may collect a fourth number so that "0,1,1,5"
  // is seen as too long and refused; the limit then stops it from reading the rest.
  for (size_t comma = 0; comma != text.npos && numbers.size() <= 3;) {
    comma = text.find(',');
    numbers.push_back(Number(text.substr(0, comma)));
    if (comma != text.npos) text.remove_prefix(comma + 1);
  }
  const bool well_formed =
      numbers.size() >= 2 && numbers.size() <= 3 &&
      std::all_of(numbers.begin(), numbers.end(),
                  [](const std::optional<double>& n) { return n.has_value(); });
  if (!well_formed) {
    return std::string(
        "--gradient-levels takes BLACK,WHITE[,GAMMA] as fractions of full brightness and a "
        "gamma, as in --gradient-levels 0.1,0.9,1.2");
  }
  // Without a third number gamma is 1, which ApplyLevels treats as no curve.
  GradientLevels levels{*numbers[0], *numbers[1], numbers.size() == 3 ? *numbers[2] : 1.0};
  std::string problem = CheckGradientLevels(levels);
  if (!problem.empty()) return "--gradient-levels: " + problem;
  return levels;
}

// An empty string means the levels are usable. The tests are written in the positive and negated,
// so NaN fails them too. Black must be strictly below white because ApplyLevels divides by their
// difference.
std::string CheckGradientLevels(const GradientLevels& levels) {
  if (!(levels.black >= 0.0 && levels.white <= 1.0 && levels.black < levels.white)) {
    return "black and white points must satisfy 0 <= black < white <= 1";
  }
  if (!(levels.gamma >= kMinGamma && levels.gamma <= kMaxGamma)) {
    return "gamma must be from 0.1 to 10";
  }
  return {};
}

LevelImage LevelImage::Make(int32_t width, int32_t height) {
  LevelImage image;
  image.width = width;
  image.height = height;
  image.levels.assign(size_t(width) * size_t(height), 0);
  return image;
}

LevelImage BrightnessLevels(const imaging::RgbaImage& image) {
  LevelImage out = LevelImage::Make(image.width, image.height);
  const bool deep = image.bits == 16;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* p = image.At(0, y);
    for (int32_t x = 0; x < image.width; ++x, p += 4) {
      // Brightness is the plain mean of red, green and blue; alpha is left out. At 8 bits the sum
      // for white is 765 and (514 * 765 + 3) / 6 gives 65535; red 1 alone gives 517 / 6 = 86.
      const uint64_t sum = uint64_t(p[0]) + p[1] + p[2];
      // sum * 65535 / 765 = sum * 257 / 3 at 8 bits, sum / 3 at 16, rounded half up.
      out.At(x, y) = uint16_t(deep ? (2 * sum + 3) / 6 : (514 * sum + 3) / 6);
    }
  }
  return out;
}

LevelImage FitToFrame(const LevelImage& gradient, int32_t width, int32_t height, GradientFit fit) {
  // A gradient already at the frame's size is returned unchanged for any fit, so no resampling can
  // alter it.
  if (gradient.width == width && gradient.height == height) return gradient;
  if (fit == GradientFit::kTile) {
    LevelImage out = LevelImage::Make(width, height);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // Tiles start at the top left corner and keep their size. A gradient larger than the frame
        // is cut off at the right and bottom.
        out.At(x, y) = gradient.At(x % gradient.width, y % gradient.height);
      }
    }
    return out;
  }
  double scale_x = double(width) / double(gradient.width);
  double scale_y = double(height) / double(gradient.height);
  if (fit != GradientFit::kStretch) {
    // For a 100x100 gradient in a 200x100 frame the scales are 2 and 1. Fit takes 1 and leaves 50
    // pixels on each side, which Taps fills from the edge pixels; fill takes 2 and loses 50 frame
    // pixels at the top and bottom.
    scale_x = scale_y =
        fit == GradientFit::kFit ? std::min(scale_x, scale_y) : std::max(scale_x, scale_y);
  }
  // Centred on whole frame pixels, so an axis that keeps its scale is not blurred.
  auto offset = [](int32_t frame, int32_t source, double scale) {
    // Source 4 in frame 5 at scale 1 would sit at 0.5 and is moved to 1. The offset is negative
    // when the scaled gradient is larger than the frame.
    return std::floor((double(frame) - double(source) * scale) / 2.0 + 0.5);
  };
  return Resample(gradient, width, height,
                  Taps(width, gradient.width, scale_x, offset(width, gradient.width, scale_x)),
                  Taps(height, gradient.height, scale_y, offset(height, gradient.height, scale_y)));
}

void Invert(LevelImage& gradient) {
  for (uint16_t& level : gradient.levels) level = uint16_t(kFullLevel - level);
}

void ApplyLevels(LevelImage& gradient, const GradientLevels& levels) {
  // One entry for each 16-bit level, so the curve is worked out once per level instead of once per
  // pixel.
  std::vector<uint16_t> table(size_t(kFullLevel) + 1);
  for (size_t level = 0; level < table.size(); ++level) {
    // With black 0.1 and white 0.9, brightness 0.3 becomes 0.2 / 0.8 = 0.25. Anything at or below
    // black becomes 0 and anything at or above white becomes full.
    const double t = std::clamp(
        (double(level) / double(kFullLevel) - levels.black) / (levels.white - levels.black), 0.0,
        1.0);
    // A gamma above 1 lightens the middle: at gamma 2, 0.25 becomes 0.5. The ends 0 and 1 stay
    // put, and gamma 1 skips std::pow to keep t exact.
    const double shaped = levels.gamma == 1.0 ? t : std::pow(t, 1.0 / levels.gamma);
    table[level] = RoundLevel(shaped * double(kFullLevel));
  }
  for (uint16_t& level : gradient.levels) level = table[level];
}

// Spreads the levels by rank: a level moves to the share of pixels darker than it plus half of
// those equal to it. Equal pixels stay equal and the order of levels is kept. A picture of one
// single level becomes 32768.
void Equalize(LevelImage& gradient) {
  std::vector<uint64_t> counts(size_t(kFullLevel) + 1, 0);
  for (uint16_t level : gradient.levels) ++counts[level];
  const auto total = uint64_t(gradient.levels.size());
  // New level = kFullLevel * (darker + same / 2) / total, rounded, in integers:
  // (kFullLevel * (2 * darker + same) + total) / (2 * total), below 2^46 for any picture.
  std::vector<uint16_t> table(counts.size());
  uint64_t darker = 0;
  for (size_t level = 0; level < counts.size(); ++level) {
    const uint64_t same = counts[level];
    // With three pixels at 0 and one at 100, level 0 becomes (65535 * 3 + 4) / 8 = 24576 and level
    // 100 becomes (65535 * 7 + 4) / 8 = 57343.
    table[level] = uint16_t((uint64_t(kFullLevel) * (2 * darker + same) + total) / (2 * total));
    // Added after the entry is made, so darker counts only the levels below the current one.
    darker += same;
  }
  for (uint16_t& level : gradient.levels) level = table[level];
}

LevelImage ShapeGradient(const imaging::RgbaImage& gradient, int32_t width, int32_t height,
                         const GradientShaping& shaping) {
  // Fitting comes first, so equalizing counts the pixels that the frame shows, including repeated
  // tiles and without cropped parts. Levels come last, so the black and white points apply to the
  // inverted and equalized brightness.
  LevelImage levels = FitToFrame(BrightnessLevels(gradient), width, height, shaping.fit);
  if (shaping.invert) Invert(levels);
  if (shaping.equalize) Equalize(levels);
  if (shaping.levels) ApplyLevels(levels, *shaping.levels);
  return levels;
}

refhost::HostImage ToGradientWorld(const LevelImage& gradient, refhost::Depth depth) {
  refhost::HostImage world = refhost::HostImage::Make(gradient.width, gradient.height, depth);
  const bool deep = depth == refhost::Depth::k16;
  for (int32_t y = 0; y < gradient.height; ++y) {
    for (int32_t x = 0; x < gradient.width; ++x) {
      // A pixel carries the level in the sum of its three channels, which gives about three times
      // as many steps as one channel. The full level gives 765 or 98304, exactly 255 or 32768 a
      // channel, so no channel goes over.
      const uint64_t level = gradient.At(x, y);
      // The nearest sum: level * 765 / 65535 = level * 3 / 257, or level * 98304 / 65535.
      const uint64_t sum = deep ? (2 * 98304 * level + kFullLevel) / (2 * uint64_t(kFullLevel))
                                : (6 * level + 257) / 514;
      const uint64_t part = sum / 3;
      // What is left over goes to red, then to green, so the channels differ by at most 1. Level
      // 32768 in a 16-bit world has the sum 49153: red 16385, green and blue 16384.
      const uint64_t rest = sum % 3;
      const auto red = uint16_t(part + (rest >= 1 ? 1 : 0));
      const auto green = uint16_t(part + (rest >= 2 ? 1 : 0));
      const auto blue = uint16_t(part);
      if (deep) {
        // Alpha is the first field of the pixel and is set to full, 32768 here and 255 at 8 bits.
        world.Row16(y)[x] = PF_Pixel16{32768, red, green, blue};
      } else {
        world.Row8(y)[x] = PF_Pixel{255, uint8_t(red), uint8_t(green), uint8_t(blue)};
      }
    }
  }
  return world;
}

}  // namespace transition
