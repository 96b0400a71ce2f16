// Finished frames and contact sheets; see frame_files.h.
#include "frame_files.h"

#include <algorithm>
#include <cmath>

#include "tool_support.h"

namespace lumivane_tool {

namespace fs = std::filesystem;

// Shrinks incoming frames to thumbnails and tiles them into one contact sheet, and separately
// carries frame files from pixels to disk. For a sheet, CheckFits predicts the final size before
// rendering, Add collects thumbnails and Build joins them. For a file, EncodeFrame makes the
// bytes, StageFrame writes them out, and FramePlacement puts them in place and syncs the folders
// at the end. Image errors caught here become ToolError, except in ReadFinishedFrame, where an
// unreadable picture just counts as not finished.
constexpr int32_t kDefaultSheetCellWidth = 240;

SheetBuilder::SheetBuilder(std::optional<int32_t> cell_width, std::optional<int> columns)
    : cell_width_(cell_width.value_or(kDefaultSheetCellWidth)), columns_(columns) {}

void SheetBuilder::Add(const imaging::RgbaImage& frame) {
  // The cell width only ever shrinks: starting from 240, a frame 160 wide lowers it to 160, and
  // later 1920-wide frames are scaled to 160 too.
  cell_width_ = std::min(cell_width_, frame.width);
  thumbnails_.push_back(imaging::ScaleToWidth(frame, std::max(cell_width_, 1)));
}

namespace {

int DefaultColumns(int64_t count) {
  // Rounding the root up gives 10 frames 4 columns; 20000 frames would give 142, which the clamp
  // cuts to 100. An empty run counts as one frame.
  const auto square = int64_t(std::ceil(std::sqrt(double(std::max<int64_t>(count, 1)))));
  return int(std::clamp<int64_t>(square, 1, kMaxSheetColumns));
}

}  // namespace

void SheetBuilder::CheckFits(int64_t frame_count, int32_t frame_width, int32_t frame_height) const {
  if (frame_count < 1 || frame_width < 1 || frame_height < 1) return;
  // The same minimum that Add applies, so the prediction matches the sheet when the frames have
  // this width.
  const int32_t cell_width = std::min(cell_width_, frame_width);
  // Columns beyond the frame count would stay empty, so 3 frames with 10 columns asked for are
  // measured as 3 columns.
  const int columns =
      int(std::min<int64_t>(columns_.value_or(DefaultColumns(frame_count)), frame_count));
  const imaging::SheetSize size =
      imaging::ContactSheetSize(frame_count, columns, cell_width, frame_width, frame_height);
  const int64_t width = size.width;
  const int64_t height = size.height;
  if (imaging::FitsInAPicture(width, height)) return;
  throw ToolError("--contact-sheet: " + std::to_string(frame_count) + " frames in " +
                      std::to_string(columns) + " columns of " + std::to_string(cell_width) +
                      " pixels make a sheet of " + std::to_string(width) + "x" +
                      std::to_string(height) + ", larger than a picture can be (" +
                      std::to_string(imaging::kMaxDimension) + " a side, " +
                      std::to_string(imaging::kMaxPixels) +
                      " pixels); give a smaller --sheet-width, other --sheet-columns, or "
                      "fewer frames",
                  kExitUsage);
}

imaging::RgbaImage SheetBuilder::Build() {
  const auto count = int64_t(thumbnails_.size());
  const int columns = columns_.value_or(DefaultColumns(count));
  // Thumbnails made before a narrower frame came are scaled again to the final cell width.
  for (imaging::RgbaImage& thumbnail : thumbnails_) {
    if (thumbnail.width != cell_width_) thumbnail = imaging::ScaleToWidth(thumbnail, cell_width_);
  }
  return imaging::ContactSheet(thumbnails_, columns, cell_width_);
}

std::optional<imaging::RgbaImage> ReadFinishedFrame(const fs::path& file, int32_t width,
                                                    int32_t height) {
  std::error_code error;
  // With the error code passed in, a path that cannot be queried yields false instead of throwing.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  try {
    imaging::RgbaImage image = imaging::ReadPicture(file);
    // A readable picture left from a render at another size is not reused.
    if (image.width != width || image.height != height) return std::nullopt;
    return image;
  } catch (const imaging::ImageError&) {
    return std::nullopt;  // cut short or not a picture: rendered again
  }
}

std::vector<uint8_t> EncodeFrame(const fs::path& file, const imaging::RgbaImage& image,
                                 imaging::PngCompression compression) {
  try {
    return imaging::EncodePicture(file, image, compression);
  } catch (const imaging::ImageError& error) {
    throw ToolError("cannot write '" + file.string() + "': " + error.what(), kExitFailure);
  }
}

std::vector<uint8_t> EncodeFrame(const fs::path& file, const refhost::HostImage& world,
                                 imaging::PngCompression compression) {
  // Formats other than PNG go through the overload above, which reports its own encoding errors.
  if (!imaging::IsPngFile(file)) {
    return EncodeFrame(file, transition::ToRgbaImage(world), compression);
  }
  try {
    return transition::EncodePng(world, compression);
  } catch (const imaging::ImageError& error) {
    throw ToolError("cannot write '" + file.string() + "': " + error.what(), kExitFailure);
  }
}

imaging::StagedFile StageFrame(const fs::path& file, std::span<const uint8_t> encoded) {
  try {
    return imaging::StagedFile(file, encoded);
  } catch (const imaging::ImageError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
}

FramePlacement::~FramePlacement() {
  // Syncing one file's folder covers every frame placed there.
  for (const fs::path& file : files_) imaging::SyncFolderOf(file);
}

void FramePlacement::Place(imaging::StagedFile& frame, bool overwrite) {
  try {
    frame.Place(overwrite);
  } catch (const imaging::ImageError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
  // Reached only once the frame is in place, so a failed placement records nothing.
  const fs::path folder = frame.file().parent_path();
  const auto in_folder = [&](const fs::path& placed) { return placed.parent_path() == folder; };
  // After a/1.png, a/2.png and b/1.png, the list holds a/1.png and b/1.png.
  if (std::none_of(files_.begin(), files_.end(), in_folder)) files_.push_back(frame.file());
}

}  // namespace lumivane_tool
