// Frames on disk: their files written in two steps, the frames --skip-existing keeps, and the
// contact sheet of a run of frames.
#ifndef LUMIVANE_REFHOST_TOOL_FRAME_FILES_H
#define LUMIVANE_REFHOST_TOOL_FRAME_FILES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "host/reference_host.h"
#include "imaging/imaging.h"

namespace lumivane_tool {

// The contact sheet of a run of frames, built as frames arrive: the cells are at most
// cell_width wide (240 unless given) and never wider than a frame; the columns make it about
// square unless given, and never more than --sheet-columns takes.
inline constexpr int kMaxSheetColumns = 100;

class SheetBuilder {
 public:
  SheetBuilder(std::optional<int32_t> cell_width, std::optional<int> columns);
  // Refuses (ToolError), before the first frame, a sheet of frame_count frames of that size that
  // would be larger than a picture can be, saying what would make it fit.
  void CheckFits(int64_t frame_count, int32_t frame_width, int32_t frame_height) const;
  void Add(const imaging::RgbaImage& frame);
  bool empty() const { return thumbnails_.empty(); }
  imaging::RgbaImage Build();

 private:
  int32_t cell_width_;
  std::optional<int> columns_;
  std::vector<imaging::RgbaImage> thumbnails_;
};

// A frame's picture file in two steps: encoded (by the file's extension; png_compression applies
// to PNG) and staged beside its place where the frame was rendered, on its own thread, then put in
// place in the frames' order. All throw ToolError.
std::vector<uint8_t> EncodeFrame(const std::filesystem::path& file, const imaging::RgbaImage& image,
                                 imaging::PngCompression compression);
// The same for a rendered world: a PNG file straight from its rows, any other through its picture.
std::vector<uint8_t> EncodeFrame(const std::filesystem::path& file, const refhost::HostImage& world,
                                 imaging::PngCompression compression);
imaging::StagedFile StageFrame(const std::filesystem::path& file, std::span<const uint8_t> encoded);

// Puts a run's staged frames in place, and makes the renames into their folders durable once,
// when it goes out of scope (however the run ends).
class FramePlacement {
 public:
  FramePlacement() = default;
  ~FramePlacement();
  FramePlacement(const FramePlacement&) = delete;
  FramePlacement& operator=(const FramePlacement&) = delete;
  void Place(imaging::StagedFile& frame, bool overwrite);

 private:
  std::vector<std::filesystem::path> files_;  // one placed file of each folder
};

// The frame in file when it exists, decodes, and has the given size; otherwise nullopt. Frames
// that --skip-existing keeps.
std::optional<imaging::RgbaImage> ReadFinishedFrame(const std::filesystem::path& file,
                                                    int32_t width, int32_t height);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_FRAME_FILES_H
