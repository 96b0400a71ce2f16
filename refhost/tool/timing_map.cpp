// The timing map and the `timing` command; see timing_map.h.
#include "timing_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "host/host_pixels.h"
#include "layer_choice.h"
#include "output_check.h"
#include "render_command.h"
#include "tool_support.h"

namespace lumivane_tool {

// The sum is at most 765, which a float holds exactly, so nothing is rounded here.
double Brightness8(uint32_t sum) {
  return double(float(sum));
}

// The product must be rounded to float before it is widened: a sum of up to 18 bits times this
// factor can need more bits than a float has, and a double product could then fall on the other
// side of the threshold. A sum of 98304 (three channels at 32768) gives exactly 765.
double Brightness16(uint32_t sum) {
  return double(float(sum) * 0.007781982421875f);
}

// Estimates the answer by solving the rule for c, then corrects it by testing the rule itself. For
// brightness 255 the estimate is (765 - 255) * 8566 = 4368660, about 66.7 %, where the threshold
// is exactly 255.
int32_t RevealCompletion(double brightness) {
  auto revealed = [brightness](int32_t c) { return 765.0 - double(c) / 8566.0 <= brightness; };
  // Full brightness and above stop here. The result is 1 and not 0, because at 0 the effect does
  // not apply the threshold at all.
  if (revealed(1)) return 1;
  // Written as a negated comparison so that a NaN also ends here instead of reaching the
  // conversion to an integer below.
  if (!(brightness > 0.0)) return kCompletionAllRevealed;
  // Near the exact answer, then onto it by the rule itself, as the effect evaluates it.
  const double estimate = std::ceil((765.0 - brightness) * 8566.0);
  // Clamped while still a double, so the conversion to int32_t stays in range.
  auto c = int32_t(std::clamp(estimate, 1.0, double(kCompletionAllRevealed)));
  while (c > 1 && revealed(c - 1)) --c;
  while (c < kCompletionAllRevealed && !revealed(c)) ++c;
  // The first loop leaves c only where c - 1 is not yet revealed, and the second climbs if
  // rounding put the estimate too low. The upper bound is itself a valid answer: the threshold
  // there is 0, and brightness is positive by now.
  return c;
}

// Works out the completion once for each possible channel sum and then looks pixels up, so the
// search in RevealCompletion does not run per pixel.
TimingMap ComputeTimingMap(const refhost::HostImage& gradient) {
  const bool deep = gradient.depth == refhost::Depth::k16;
  // One entry for each sum three channels can give, 766 or 196606, so no pixel can index past the
  // end. The 16-bit table runs to 65535 per channel, beyond the 32768 that counts as white, and
  // those brighter sums simply map to 1.
  std::vector<int32_t> by_sum(deep ? 3 * 65535 + 1 : 3 * 255 + 1);
  for (size_t sum = 0; sum < by_sum.size(); ++sum) {
    by_sum[sum] = RevealCompletion(deep ? Brightness16(uint32_t(sum)) : Brightness8(uint32_t(sum)));
  }
  TimingMap map;
  map.width = gradient.width;
  map.height = gradient.height;
  // Both sides are widened before multiplying, so the pixel count is not computed in 32 bits.
  map.completion.resize(size_t(gradient.width) * size_t(gradient.height));
  for (int32_t y = 0; y < gradient.height; ++y) {
    for (int32_t x = 0; x < gradient.width; ++x) {
      uint32_t sum = 0;
      if (deep) {
        // Alpha plays no part in the sum; a transparent pixel counts by its colour alone.
        const PF_Pixel16& p = gradient.Row16(y)[x];
        sum = uint32_t(p.red) + p.green + p.blue;
      } else {
        const PF_Pixel& p = gradient.Row8(y)[x];
        sum = uint32_t(p.red) + p.green + p.blue;
      }
      map.completion[size_t(y) * size_t(gradient.width) + size_t(x)] = by_sum[sum];
    }
  }
  return map;
}

namespace {

// Wraps an image for the host's copy function without copying pixels. The world borrows the
// image's buffer, so the image must outlive it and must not be resized meanwhile.
PF_EffectWorld View(const refhost::HostImage& image) {
  PF_EffectWorld world{};
  world.world_flags = image.depth == refhost::Depth::k16 ? PF_WorldFlag_DEEP : 0;
  world.rowbytes = image.row_bytes();
  world.width = image.width;
  world.height = image.height;
  // HostCopy also passes its destination through here. Writing through the pointer is allowed
  // there because that image is not itself const.
  world.data = const_cast<uint8_t*>(image.pixels.data());  // a source is only read
  return world;
}

// The host's resampling copy of the whole picture into one of another size.
refhost::HostImage HostCopy(const refhost::HostImage& source, int32_t width, int32_t height) {
  // Equal sizes skip the resampling, so the pixels come back exactly as they were.
  if (source.width == width && source.height == height) return source;
  refhost::HostImage copy = refhost::HostImage::Make(width, height, source.depth);
  // Both views are temporaries, but the second points into copy's own buffer, so the result lands
  // directly in copy.
  const PF_Err err = refhost::detail::CopyWorld(View(source), View(copy));
  if (err != PF_Err_NONE) {
    throw ToolError("cannot resample the gradient: " + refhost::DescribeError(err), kExitFailure);
  }
  return copy;
}

}  // namespace

// The two copies are kept apart on purpose: resampling to the layer's reduced size and then to the
// frame's need not give the same pixels as one direct copy, and a changed pixel changes its
// completion.
refhost::HostImage GradientAsTheEffectReadsIt(const refhost::HostImage& layer, int32_t frame_width,
                                              int32_t frame_height, PF_RationalScale downsample) {
  const refhost::HostImage world =
      HostCopy(layer, refhost::DownsampledLength(layer.width, downsample),
               refhost::DownsampledLength(layer.height, downsample));
  return HostCopy(world, refhost::DownsampledLength(frame_width, downsample),
                  refhost::DownsampledLength(frame_height, downsample));
}

// ---- The revealed area ------------------------------------------------------------------------

RevealCurve::RevealCurve(const TimingMap& map) : sorted_(map.completion) {
  // The order is what the other methods rely on: FractionAt searches it by halves, CompletionFor
  // indexes it by rank, and LargestDeparture walks runs of equal values.
  std::sort(sorted_.begin(), sorted_.end());
}

// Counts the values not above completion. With sorted values 1, 100, 100, 500, a completion of 100
// gives 3 / 4 = 0.75, since upper_bound steps past both equal entries.
double RevealCurve::FractionAt(int32_t completion) const {
  if (sorted_.empty()) return 0.0;
  if (completion <= 0) return 0.0;  // the effect shows its own layer
  if (completion >= kCompletionAllRevealed) return 1.0;
  const auto revealed = std::upper_bound(sorted_.begin(), sorted_.end(), completion);
  return double(revealed - sorted_.begin()) / double(sorted_.size());
}

// Turns the share into a number of pixels, rounded up, and returns the value of the last pixel
// needed. With 1, 100, 100, 500, a share of 0.5 needs 2 pixels, so index 1 gives 100.
int32_t RevealCurve::CompletionFor(double fraction) const {
  if (sorted_.empty()) return 0;
  const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * double(sorted_.size()));
  // At least one pixel is asked for, so a share of 0 gives the first reveal instead of an index
  // below zero.
  const auto index = size_t(std::clamp(wanted, 1.0, double(sorted_.size()))) - 1;
  return sorted_[index];
}

// Between steps the share stays flat while the even wipe rises steadily, so the gap can only peak
// at the two edges of a step; testing those replaces a scan of every completion.
double RevealCurve::LargestDeparture(int32_t* at) const {
  double largest = 0.0;
  int32_t where = 0;
  auto check = [&](int32_t completion, double revealed) {
    // The strict comparison keeps the lowest completion among equal gaps.
    const double gap = std::fabs(revealed - double(completion) / double(kCompletionAllRevealed));
    if (gap > largest) largest = gap, where = completion;
  };
  // Zero for an empty map, but the loop then does not run, so nothing is divided by it and both
  // results stay 0.
  const auto total = double(sorted_.size());
  // The share is a step function: compare it just before and at each step.
  for (size_t i = 0; i < sorted_.size();) {
    size_t end = i;
    while (end < sorted_.size() && sorted_[end] == sorted_[i]) ++end;
    // Just before the step, only the i smaller values are revealed. For an all-black picture this
    // is the peak: share 0 at 6552989, where an even wipe is almost complete.
    check(sorted_[i] - 1, double(i) / total);
    // At the step the whole run of equal values is revealed together, hence end and not i + 1.
    check(sorted_[i], double(end) / total);
    i = end;
  }
  if (at != nullptr) *at = where;
  return largest;
}

// ---- Drawing ----------------------------------------------------------------------------------

Rgb8 TimingColour(int32_t completion) {
  // Six evenly spaced stops make five segments of 20 % each.
  static constexpr std::array<std::array<double, 3>, 6> kStops = {{
      {255, 244, 160},  // first revealed
      {250, 190, 60},
      {232, 110, 50},
      {190, 50, 100},
      {110, 40, 140},
      {25, 25, 80},  // last
  }};
  const double t = std::clamp(double(completion) / double(kCompletionFull), 0.0, 1.0);
  const double position = t * double(kStops.size() - 1);
  // Capped at the last segment, so 100 % becomes segment 4 with a blend of 1 and does not read
  // past the final stop. At 50 % the position is 2.5, halfway between stops 2 and 3, which gives
  // 211, 80, 75.
  const auto lower = std::min(size_t(position), kStops.size() - 2);
  const double blend = position - double(lower);
  auto channel = [&](size_t c) {
    const double v = kStops[lower][c] + (kStops[lower + 1][c] - kStops[lower][c]) * blend;
    return uint8_t(std::floor(v + 0.5));
  };
  return {channel(0), channel(1), channel(2)};
}

namespace {

// A 5 x 7 bitmap font: one byte a row, the five low bits from left to right.
struct Glyph {
  char character;
  // Top row first; bit 4 is the leftmost column.
  std::array<uint8_t, 7> rows;
};

// Text looks characters up here. There are no small letters and no space, so labels must use
// capitals, and a space comes out as an empty cell.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};

constexpr int kTextScale = 2;
// Five columns of glyph and one blank column between characters, 12 pixels after scaling.
constexpr int32_t kAdvance = 6 * kTextScale;
constexpr int32_t kTextHeight = 7 * kTextScale;

constexpr Rgb8 kBackground{30, 30, 34};
constexpr Rgb8 kText{225, 225, 225};
constexpr Rgb8 kAxis{150, 150, 150};
constexpr Rgb8 kReference{90, 90, 96};
constexpr Rgb8 kCurve{255, 255, 255};

// An 8-bit picture with clipped drawing. All drawing goes through Set, so shapes may run over the
// edge without harm.
class Canvas {
 public:
  Canvas(int32_t width, int32_t height) : image_(imaging::RgbaImage::Make(width, height, 8)) {
    Fill(0, 0, width, height, kBackground);
  }
  imaging::RgbaImage& image() { return image_; }

  void Set(int32_t x, int32_t y, Rgb8 colour) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    uint16_t* p = image_.At(x, y);
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    // Filling the background in the constructor therefore makes the whole picture opaque.
    p[3] = 255;
  }
  void Fill(int32_t x, int32_t y, int32_t width, int32_t height, Rgb8 colour) {
    for (int32_t j = y; j < y + height; ++j) {
      for (int32_t i = x; i < x + width; ++i) Set(i, j, colour);
    }
  }
  static int32_t TextWidth(std::string_view text) {
    // The blank column after the last character is not counted: "100%" is 4 * 12 - 2 = 46 pixels
    // wide.
    return text.empty() ? 0 : int32_t(text.size()) * kAdvance - kTextScale;
  }
  void Text(int32_t x, int32_t y, std::string_view text, Rgb8 colour) {
    for (char c : text) {
      for (const Glyph& glyph : kGlyphs) {
        if (glyph.character != c) continue;
        for (int32_t row = 0; row < 7; ++row) {
          for (int32_t column = 0; column < 5; ++column) {
            if (((glyph.rows[size_t(row)] >> (4 - column)) & 1) == 0) continue;
            Fill(x + column * kTextScale, y + row * kTextScale, kTextScale, kTextScale, colour);
          }
        }
      }
      // Advances whether or not a glyph was found, so an unknown character leaves a gap and the
      // rest of the text keeps its place.
      x += kAdvance;
    }
  }
  void CentredText(int32_t centre_x, int32_t y, std::string_view text, Rgb8 colour) {
    Text(centre_x - TextWidth(text) / 2, y, text, colour);
  }

 private:
  imaging::RgbaImage image_;
};

std::string Percent(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, value);
  return text;
}

constexpr int32_t kMargin = 16;
constexpr int32_t kSmallMap = 256;  // maps smaller than this on their longer side are enlarged
constexpr int32_t kBarWidth = 320;
constexpr int32_t kBarHeight = 24;
constexpr int32_t kPlotWidth = 200;
constexpr int32_t kPlotHeight = 120;
constexpr int32_t kPlotLabelWidth = 52;
constexpr int32_t kBlockGap = 56;
constexpr int32_t kCaptionHeight = 24;
constexpr int32_t kPanelWidth = kBarWidth + kBlockGap + kPlotLabelWidth + kPlotWidth;
// The tallest column sets this: caption, plot, axis labels and axis title add up to 188 pixels.
// The legend's three lines end at 140, so changing either block means checking both.
constexpr int32_t kPanelHeight = kCaptionHeight + kPlotHeight + 8 + kTextHeight + 8 + kTextHeight;

}  // namespace

// Lays out the map on top and the panel below, fixing every size before the canvas is made. The
// map must have at least one pixel, because the zoom divides by its longer side.
TimingPicture DrawTimingPicture(const TimingMap& map) {
  TimingPicture picture;
  const int32_t longer = std::max(map.width, map.height);
  // Rounds up so that the longer side reaches at least 256 where the cap allows: 100 pixels give
  // 355 / 100 = 3, hence 300. The cap of 64 holds back tiny maps, so a single pixel becomes 64 and
  // not 256.
  picture.zoom = std::clamp((kSmallMap + longer - 1) / longer, 1, 64);
  // A map too large for a picture with its margins and panel is drawn at every shrink-th pixel.
  const auto fits = [&](int32_t shrink) {
    // Computed in 64 bits because the area, w * h, is compared too and could overflow 32.
    const int64_t w =
        std::max<int64_t>((map.width + shrink - 1) / shrink, kPanelWidth) + 2 * kMargin;
    const int64_t h = (map.height + shrink - 1) / shrink + 3 * kMargin + kPanelHeight;
    return w <= imaging::kMaxDimension && h <= imaging::kMaxDimension &&
           w * h <= imaging::kMaxPixels;
  };
  while (picture.zoom == 1 && !fits(picture.shrink)) ++picture.shrink;
  // Rounded up so the last partial step is still shown. A width of 1001 with shrink 2 gives 501
  // columns, and the last one samples pixel 1000, still inside the map.
  const int32_t shown_width = (map.width + picture.shrink - 1) / picture.shrink;
  const int32_t shown_height = (map.height + picture.shrink - 1) / picture.shrink;
  const int32_t map_width = shown_width * picture.zoom;
  const int32_t map_height = shown_height * picture.zoom;
  const int32_t width = std::max(map_width, kPanelWidth) + 2 * kMargin;
  const int32_t panel_y = kMargin + map_height + kMargin;
  Canvas canvas(width, panel_y + kPanelHeight + kMargin);
  picture.map_x = (width - map_width) / 2;
  picture.map_y = kMargin;

  for (int32_t y = 0; y < shown_height; ++y) {
    for (int32_t x = 0; x < shown_width; ++x) {
      // At least one of zoom and shrink is 1, since shrink only grows while zoom is 1, so this one
      // expression serves both enlarged and thinned maps.
      canvas.Fill(picture.map_x + x * picture.zoom, picture.map_y + y * picture.zoom, picture.zoom,
                  picture.zoom, TimingColour(map.At(x * picture.shrink, y * picture.shrink)));
    }
  }

  // The legend: the colours along "Completion", with the percentages under ticks.
  const int32_t left = (width - kPanelWidth) / 2;
  canvas.Text(left, panel_y, "COMPLETION AT REVEAL", kText);
  const int32_t bar_y = panel_y + kCaptionHeight;
  for (int32_t i = 0; i < kBarWidth; ++i) {
    // Divided by the width less one, so the last column shows exactly 100 %. The ticks below use
    // the same scale and line up with the colours.
    const double t = double(i) / double(kBarWidth - 1);
    canvas.Fill(left + i, bar_y, 1, kBarHeight,
                TimingColour(int32_t(std::lround(t * double(kCompletionFull)))));
  }
  for (int quarter = 0; quarter <= 4; ++quarter) {
    const int32_t x = left + int32_t(std::lround(quarter / 4.0 * double(kBarWidth - 1)));
    canvas.Fill(x - 1, bar_y + kBarHeight, 2, 6, kAxis);
    const std::string label = Percent(quarter * 25.0, 0);
    // Keeps the end labels within half a margin of the bar. Centred, "100%" would start at left +
    // 296; the limit moves it to left + 282.
    const int32_t label_x = std::clamp(x - Canvas::TextWidth(label) / 2, left - kMargin / 2,
                                       left + kBarWidth + kMargin / 2 - Canvas::TextWidth(label));
    canvas.Text(label_x, bar_y + kBarHeight + 10, label, kText);
  }
  const RevealCurve curve(map);
  int32_t line_y = bar_y + kBarHeight + 10 + kTextHeight + 14;
  for (int quarter = 1; quarter <= 3; ++quarter) {
    const double share = quarter / 4.0;
    const std::string line = Percent(share * 100.0, 0) + " REVEALED AT " +
                             Percent(curve.CompletionFor(share) / 65536.0, 1);
    canvas.Text(left, line_y, line, kText);
    line_y += kTextHeight + 6;
  }

  // The plot: revealed area against "Completion", with an even wipe's diagonal.
  const int32_t plot_x = left + kBarWidth + kBlockGap + kPlotLabelWidth;
  const int32_t plot_y = panel_y + kCaptionHeight;
  canvas.Text(plot_x, panel_y, "AREA REVEALED", kText);
  for (int32_t i = 0; i < kPlotWidth; ++i) {
    // Rows count downwards in the picture, so heights in the plot are subtracted from its bottom
    // row here and for the curve.
    const int32_t j = int32_t(std::lround(double(i) * (kPlotHeight - 1) / (kPlotWidth - 1)));
    canvas.Set(plot_x + i, plot_y + kPlotHeight - 1 - j, kReference);
  }
  // Negative means there is no earlier column, so the first one draws a single point.
  int32_t previous = -1;
  for (int32_t i = 0; i < kPlotWidth; ++i) {
    const auto completion =
        int32_t(std::lround(double(i) / double(kPlotWidth - 1) * double(kCompletionFull)));
    const auto j = int32_t(std::lround(curve.FractionAt(completion) * double(kPlotHeight - 1)));
    const int32_t from = previous < 0 ? j : previous;
    // Fills every row between the previous height and this one, which keeps the line unbroken
    // where a large area is revealed at once. Being drawn after the diagonal, the curve covers it
    // where they meet.
    for (int32_t k = std::min(from, j); k <= std::max(from, j); ++k) {
      canvas.Set(plot_x + i, plot_y + kPlotHeight - 1 - k, kCurve);
    }
    previous = j;
  }
  // The axes lie just outside the plot, left of column 0 and below the bottom row, so they hide no
  // part of the curve.
  canvas.Fill(plot_x - 2, plot_y, 2, kPlotHeight + 2, kAxis);  // the axes
  canvas.Fill(plot_x - 2, plot_y + kPlotHeight, kPlotWidth + 2, 2, kAxis);
  const int32_t label_right = plot_x - 8;
  canvas.Text(label_right - Canvas::TextWidth("100%"), plot_y, "100%", kText);
  canvas.Text(label_right - Canvas::TextWidth("0"), plot_y + kPlotHeight - kTextHeight, "0", kText);
  const int32_t x_labels_y = plot_y + kPlotHeight + 8;
  canvas.Text(plot_x, x_labels_y, "0", kText);
  canvas.CentredText(plot_x + kPlotWidth / 2, x_labels_y, "50%", kText);
  canvas.Text(plot_x + kPlotWidth - Canvas::TextWidth("100%"), x_labels_y, "100%", kText);
  canvas.CentredText(plot_x + kPlotWidth / 2, x_labels_y + kTextHeight + 8, "COMPLETION", kText);

  // The canvas gives up its picture here and must not be drawn on afterwards.
  picture.image = std::move(canvas.image());
  return picture;
}

// ---- lumivane timing --------------------------------------------------------------------------

int RunTiming(const Options& options) {
  const RenderOptions& render = options.render;
  // Saving a preset can be the whole job: without an output the command ends here, otherwise it
  // goes on to draw the map.
  if (render.save_preset) {
    SaveCheckedPreset(options);
    if (render.output.empty()) return kExitOk;
  }
  // The output is checked before any picture is read, so a refused path costs no work.
  RefuseCollidingOutputs(RenderFiles(render));
  CheckOutput(render.output, render.overwrite);

  std::optional<imaging::RgbaImage> input;
  if (!render.input.empty()) input = transition::ReadPicture(render.input);
  // An explicit depth wins, then a 16-bit input, and 8 bits is the fallback. The choice affects
  // the result, since the two depths compute brightness differently.
  const refhost::Depth depth =
      render.depth ? (*render.depth == 16 ? refhost::Depth::k16 : refhost::Depth::k8)
      : input && input->bits == 16 ? refhost::Depth::k16
                                   : refhost::Depth::k8;
  // Without -i the gradient file sets the frame's size (CheckTimingOptions sees to the rest).
  std::optional<imaging::RgbaImage> file_picture;
  const transition::Layer gradient =
      ToLayer(render.gradient, render.gradient_generator, file_picture);
  // Without an input the picture pointer is null and the size 0 x 0; the frame then takes its size
  // from the picture returned here.
  const imaging::RgbaImage picture =
      transition::GradientPicture(gradient, input ? &*input : nullptr, input ? input->width : 0,
                                  input ? input->height : 0, depth, render.shaping.active());
  const int32_t frame_width = input ? input->width : picture.width;
  const int32_t frame_height = input ? input->height : picture.height;
  const refhost::HostImage layer =
      transition::GradientWorld(picture, frame_width, frame_height, render.shaping, depth);
  // The factor becomes the scale 1 / n, so 2 stands for half size. The map is then computed, and
  // its size reported, at the reduced frame size.
  const PF_RationalScale downsample{1, uint32_t(render.downsample)};
  const TimingMap map =
      ComputeTimingMap(GradientAsTheEffectReadsIt(layer, frame_width, frame_height, downsample));
  transition::WritePicture(render.output, DrawTimingPicture(map).image, render.overwrite);

  // Quiet drops only the printed summary; the picture has already been written by now.
  if (!render.quiet) {
    const RevealCurve curve(map);
    int32_t at = 0;
    const double departure = curve.LargestDeparture(&at);
    std::printf("timing map: %s (%d x %d pixels, %d bits per channel)\n", render.output.c_str(),
                map.width, map.height, int(depth));
    std::printf(
        "area revealed: 25 %% at Completion %.1f %%, 50 %% at %.1f %%, 75 %% at %.1f %%, "
        "all by %.2f %%\n",
        curve.CompletionFor(0.25) / 65536.0, curve.CompletionFor(0.5) / 65536.0,
        curve.CompletionFor(0.75) / 65536.0, curve.CompletionFor(1.0) / 65536.0);
    std::printf("largest departure from an even wipe: %.1f %% of the area, at Completion %.1f %%\n",
                departure * 100.0, at / 65536.0);
  }
  return kExitOk;
}

}  // namespace lumivane_tool
