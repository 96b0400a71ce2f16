// Finished frames and contact sheets; see frame_files.h.
#include "frame_files.h"

#include <algorithm>
#include <cmath>

namespace lumivane_tool {

namespace fs = std::filesystem;

constexpr int32_t kDefaultSheetCellWidth = 240;

SheetBuilder::SheetBuilder(std::optional<int32_t> cell_width, std::optional<int> columns)
    : cell_width_(cell_width.value_or(kDefaultSheetCellWidth)), columns_(columns) {}

void SheetBuilder::Add(const imaging::RgbaImage& frame) {
  cell_width_ = std::min(cell_width_, frame.width);
  thumbnails_.push_back(imaging::ScaleToWidth(frame, std::max(cell_width_, 1)));
}

imaging::RgbaImage SheetBuilder::Build() {
  const auto count = int64_t(thumbnails_.size());
  const int columns =
      columns_.value_or(int(std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(double(count)))))));
  // Thumbnails made before a narrower frame came are scaled again to the final cell width.
  for (imaging::RgbaImage& thumbnail : thumbnails_) {
    if (thumbnail.width != cell_width_) thumbnail = imaging::ScaleToWidth(thumbnail, cell_width_);
  }
  return imaging::ContactSheet(thumbnails_, columns, cell_width_);
}

std::optional<imaging::RgbaImage> ReadFinishedFrame(const fs::path& file, int32_t width,
                                                    int32_t height) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  try {
    imaging::RgbaImage image = imaging::ReadPng(file);
    if (image.width != width || image.height != height) return std::nullopt;
    return image;
  } catch (const imaging::ImageError&) {
    return std::nullopt;  // cut short or not a PNG: rendered again
  }
}

}  // namespace lumivane_tool
