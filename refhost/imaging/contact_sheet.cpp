// A grid of frames in one picture. Each frame is scaled into its cell by area averaging (every
// cell pixel is the coverage-weighted mean of the frame pixels under it) and laid over the
// sheet's background by its alpha.
#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/imaging.h"
#include "imaging/pixel_math.h"

namespace imaging {
namespace {

// The fill in ContactSheet and the blend in DrawCell both read this colour; if they differed,
// transparent parts of a frame would show as a rectangle against the sheet.
constexpr double kBackground[3] = {0.09, 0.09, 0.11};

struct Span {
  int32_t first = 0;  // first source index covered
  int32_t last = 0;   // last source index covered
  double start = 0;   // covered interval in source pixels
  double end = 0;
};

// The source interval under destination pixel i when source_size pixels map onto dest_size.
Span SourceSpan(int32_t i, int32_t dest_size, int32_t source_size) {
  Span span;
  const double ratio = double(source_size) / double(dest_size);
  span.start = i * ratio;
  span.end = (i + 1) * ratio;
  // Rounding outwards keeps partly covered pixels. With 5 source pixels onto 2, the ratio is 2.5:
  // i = 0 covers 0 to 2.5, so indices 0 to 2, and i = 1 covers 2.5 to 5, so indices 2 to 4. Source
  // pixel 2 is shared, half to each.
  span.first = std::clamp(int32_t(std::floor(span.start)), 0, source_size - 1);
  // The end is exclusive, hence the minus one: an end of exactly 5 stops at index 4. Clamping from
  // span.first keeps at least one source pixel, also when enlarging.
  span.last = std::clamp(int32_t(std::ceil(span.end)) - 1, span.first, source_size - 1);
  return span;
}

// The length of source pixel index that lies inside the span, 1 for a fully covered pixel. Outside
// first to last the difference can go negative, so callers loop within those bounds.
double Overlap(const Span& span, int32_t index) {
  return std::min(span.end, index + 1.0) - std::max(span.start, double(index));
}

// The coverage-weighted mean of the frame under one destination pixel, alpha-weighted so that
// transparent pixels lend no colour: straight colour 0..1 in rgb, coverage 0..1 in alpha.
struct Average {
  double rgb[3] = {0, 0, 0};
  double alpha = 0;
};

// Samples are divided by the frame's own maximum, so the result does not depend on its bit depth.
// An opaque red pixel beside a transparent one, equally covered, gives pure red with alpha 0.5,
// not a darkened red.
Average AverageOver(const RgbaImage& frame, const Span& rows, const Span& cols) {
  const double frame_max = frame.max_value();
  double premultiplied[3] = {0, 0, 0};
  double alpha = 0;
  double total = 0;
  for (int32_t sy = rows.first; sy <= rows.last; ++sy) {
    const double wy = Overlap(rows, sy);
    for (int32_t sx = cols.first; sx <= cols.last; ++sx) {
      const double w = wy * Overlap(cols, sx);
      const uint16_t* p = frame.At(sx, sy);
      const double a = p[3] / frame_max;
      for (int c = 0; c < 3; ++c) premultiplied[c] += w * a * (p[c] / frame_max);
      alpha += w * a;
      total += w;
    }
  }
  Average average;
  if (total > 0) average.alpha = alpha / total;
  if (alpha > 0) {
    // Dividing by the summed alpha rather than by total undoes the premultiplication. Where
    // everything is transparent the division is skipped and the colour stays black with alpha 0.
    for (int c = 0; c < 3; ++c) average.rgb[c] = premultiplied[c] / alpha;
  }
  return average;
}

// Spans depend on one axis only, so they are worked out once per column and once per row instead
// of again for each pixel.
std::vector<Span> Spans(int32_t dest_size, int32_t source_size) {
  std::vector<Span> spans(static_cast<size_t>(dest_size));
  for (int32_t i = 0; i < dest_size; ++i) spans[size_t(i)] = SourceSpan(i, dest_size, source_size);
  return spans;
}

// Overwrites the whole cell without reading what the sheet held there. The caller must choose left
// and top so that the cell lies inside the sheet; nothing here clips it.
void DrawCell(const RgbaImage& frame, int32_t cell_width, int32_t cell_height, RgbaImage& sheet,
              int32_t left, int32_t top) {
  const std::vector<Span> columns = Spans(cell_width, frame.width);
  const std::vector<Span> rows = Spans(cell_height, frame.height);
  for (int32_t y = 0; y < cell_height; ++y) {
    for (int32_t x = 0; x < cell_width; ++x) {
      const Average average = AverageOver(frame, rows[size_t(y)], columns[size_t(x)]);
      uint16_t* out = sheet.At(left + x, top + y);
      for (int c = 0; c < 3; ++c) {
        out[c] = detail::Quantize(
            average.rgb[c] * average.alpha + kBackground[c] * (1.0 - average.alpha), sheet.bits);
      }
      out[3] = sheet.max_value();
    }
  }
}

// Keeps the frame's proportions: 1920x1080 in a cell 320 wide gives 180. The product is formed in
// double, so it cannot overflow int32_t, and the lower bound keeps a very wide, flat frame from
// rounding to no rows. frame_width must not be zero.
int32_t CellHeight(int32_t cell_width, int32_t frame_width, int32_t frame_height) {
  const double scaled = std::round(double(cell_width) * frame_height / frame_width);
  return int32_t(std::clamp(scaled, 1.0, double(kMaxDimension)));
}

// A fortieth of the cell width but at least 2 pixels: 320 gives 8, 40 gives 2.
int32_t CellGap(int32_t cell_width) {
  return std::max(2, cell_width / 40);
}

}  // namespace

// Repeats ContactSheet's layout arithmetic for frames of one common size, without needing pixels,
// so the two must change together. Five 1920x1080 frames in 3 columns of 320 make 2 rows with gaps
// of 8: 8 + 3 * 328 = 992 wide and 8 + 2 * 188 = 384 high. columns must be at least 1, since it is
// a divisor.
SheetSize ContactSheetSize(int64_t frame_count, int columns, int32_t cell_width,
                           int32_t frame_width, int32_t frame_height) {
  const int64_t used_columns = std::min<int64_t>(columns, frame_count);
  const int64_t rows = (frame_count + columns - 1) / columns;
  const int64_t gap = CellGap(cell_width);
  return {gap + used_columns * (int64_t(cell_width) + gap),
          gap + rows * (int64_t(CellHeight(cell_width, frame_width, frame_height)) + gap)};
}

bool FitsInAPicture(int64_t width, int64_t height) {
  // The sides are tested first, so two huge positive sides are rejected before their product could
  // overflow.
  return width <= kMaxDimension && height <= kMaxDimension && width * height <= kMaxPixels;
}

RgbaImage ContactSheet(std::span<const RgbaImage> frames, int columns, int32_t cell_width) {
  if (frames.empty()) throw ImageError("a contact sheet needs at least one frame");
  if (columns < 1) throw ImageError("a contact sheet needs at least one column");
  if (cell_width < 1 || cell_width > kMaxDimension) {
    throw ImageError("contact sheet cells must be 1 to " + std::to_string(kMaxDimension) +
                     " pixels wide");
  }
  int bits = 8;
  std::vector<int32_t> cell_heights;
  for (const RgbaImage& frame : frames) {
    // This has to come before CellHeight, which divides by the width, and before AverageOver,
    // which reads four samples for each pixel.
    if (frame.width < 1 || frame.height < 1 ||
        frame.samples.size() != size_t(frame.width) * size_t(frame.height) * 4) {
      throw ImageError("a contact sheet frame is empty or malformed");
    }
    // One 16-bit frame makes the whole sheet 16-bit, so that frame keeps its precision.
    if (frame.bits == 16) bits = 16;
    cell_heights.push_back(CellHeight(cell_width, frame.width, frame.height));
  }
  const int64_t frame_count = int64_t(frames.size());
  // Fewer frames than columns narrow the sheet: 2 frames with 5 columns give a sheet two cells
  // wide.
  const int64_t used_columns = std::min<int64_t>(columns, frame_count);
  const int64_t row_count = (frame_count + columns - 1) / columns;
  const int32_t gap = CellGap(cell_width);

  std::vector<int32_t> row_heights(size_t(row_count), 0);
  for (int64_t i = 0; i < frame_count; ++i) {
    // Frames may differ in shape, so each row is as high as its tallest cell.
    int32_t& row_height = row_heights[size_t(i / columns)];
    row_height = std::max(row_height, cell_heights[size_t(i)]);
  }
  // Summed in 64 bits, because the size is only known to fit int32_t after the check below.
  int64_t sheet_height = gap;
  for (int32_t row_height : row_heights) sheet_height += row_height + gap;
  const int64_t sheet_width = gap + used_columns * (int64_t(cell_width) + gap);
  if (!FitsInAPicture(sheet_width, sheet_height)) {
    throw ImageError("the contact sheet would be " + std::to_string(sheet_width) + "x" +
                     std::to_string(sheet_height) +
                     " pixels, larger than supported; use fewer "
                     "columns or smaller cells");
  }

  RgbaImage sheet = RgbaImage::Make(int32_t(sheet_width), int32_t(sheet_height), bits);
  // This fill is what remains visible in the gaps, in unused places of the last row and above and
  // below cells shorter than their row.
  for (int32_t y = 0; y < sheet.height; ++y) {
    for (int32_t x = 0; x < sheet.width; ++x) {
      uint16_t* p = sheet.At(x, y);
      for (int c = 0; c < 3; ++c) p[c] = detail::Quantize(kBackground[c], bits);
      p[3] = sheet.max_value();
    }
  }
  int32_t top = gap;
  for (int64_t row = 0; row < row_count; ++row) {
    for (int64_t column = 0; column < columns; ++column) {
      const int64_t i = row * columns + column;
      // Ends a partly filled last row, and also the first row when columns exceeds the number of
      // frames.
      if (i >= frame_count) break;
      const int32_t cell_height = cell_heights[size_t(i)];
      const auto left = int32_t(gap + column * (cell_width + gap));
      // A cell 100 high in a row of 181 gets 40 pixels above and 41 below.
      const int32_t centred_top = top + (row_heights[size_t(row)] - cell_height) / 2;
      DrawCell(frames[size_t(i)], cell_width, cell_height, sheet, left, centred_top);
    }
    top += row_heights[size_t(row)] + gap;
  }
  return sheet;
}

// Uses the same averaging as the sheet but blends with no background: alpha is scaled and stored
// beside the straight colour, and the bit depth is kept. The height follows from the proportions,
// so 1920x1080 at width 640 becomes 360 high.
RgbaImage ScaleToWidth(const RgbaImage& image, int32_t width) {
  if (image.width < 1 || image.height < 1 ||
      image.samples.size() != size_t(image.width) * size_t(image.height) * 4) {
    throw ImageError("cannot scale an empty or malformed picture");
  }
  const double scaled = std::round(double(width) * image.height / image.width);
  const auto height = int32_t(std::clamp(scaled, 1.0, double(kMaxDimension)));
  RgbaImage result = RgbaImage::Make(width, height, image.bits);
  const std::vector<Span> columns = Spans(width, image.width);
  const std::vector<Span> rows = Spans(height, image.height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Average average = AverageOver(image, rows[size_t(y)], columns[size_t(x)]);
      uint16_t* out = result.At(x, y);
      for (int c = 0; c < 3; ++c) out[c] = detail::Quantize(average.rgb[c], image.bits);
      out[3] = detail::Quantize(average.alpha, image.bits);
    }
  }
  return result;
}

}  // namespace imaging
