// Renders that read clips or write a video: a transition between two clips (--from A --to B
// --overlap S), and sequences whose layers or output are video files. Frames come from and go to
// ffmpeg through the video library; each rendered frame gets its time in PF_InData.
#ifndef LUMIVANE_REFHOST_TOOL_VIDEO_RENDER_H
#define LUMIVANE_REFHOST_TOOL_VIDEO_RENDER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "host/reference_host.h"
#include "imaging/imaging.h"
#include "options.h"
#include "video/video.h"

namespace lumivane_tool {

// sliders are checked already; completion_at gives a sequence's "Completion" for a frame number
// (from 1) when completion is set (the render has -n).
int RunVideoRender(refhost::Module& module, const RenderOptions& render,
                   const std::map<int32_t, PF_Fixed>& sliders, const refhost::ParamInfo* completion,
                   const std::function<PF_Fixed(int64_t number)>& completion_at);

// The time of frame_index (from 0) at rate, as PF_InData carries it: time_scale rate.num units a
// second, time_step rate.den units a frame, current_time frame_index steps (at most INT32_MAX).
void SetFrameTime(refhost::RenderSettings& settings, int64_t frame_index, video::Rational rate);

// ffmpeg and ffprobe as the options name them. Throws ToolError saying how to get them.
video::Tools FindVideoTools(const VideoOptions& options);

VideoCodec ToolCodec(video::Codec codec);
video::Codec LibraryCodec(VideoCodec codec);

// The contact sheet of a run of frames, built as frames arrive: the cells are at most
// cell_width wide and never wider than a frame; the columns make it about square unless given.
class SheetBuilder {
 public:
  SheetBuilder(std::optional<int32_t> cell_width, std::optional<int> columns);
  void Add(const imaging::RgbaImage& frame);
  bool empty() const { return thumbnails_.empty(); }
  imaging::RgbaImage Build();

 private:
  int32_t cell_width_;
  std::optional<int> columns_;
  std::vector<imaging::RgbaImage> thumbnails_;
};

// The frame in file when it exists, decodes, and has the given size; otherwise nullopt. Frames
// that --skip-existing keeps.
std::optional<imaging::RgbaImage> ReadFinishedFrame(const std::filesystem::path& file,
                                                    int32_t width, int32_t height);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_VIDEO_RENDER_H
