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

#include "options.h"
#include "transition/transition.h"
#include "video/video.h"

namespace lumivane_tool {

// The sliders are checked already; completion, for a render with -n, gives each frame's
// "Completion".
int RunVideoRender(const transition::Effect& effect, const RenderOptions& render,
                   const transition::CompletionRamp* completion);

// Every layer file of a render with clips read, and every clip probed, as the render would
// before its first frame. Throws ToolError or transition::Error.
void CheckVideoInputs(const transition::Effect& effect, const RenderOptions& render);

// The time of frame_index (from 0) at rate, as PF_InData carries it: time_scale rate.num units a
// second, time_step rate.den units a frame, current_time frame_index steps (at most INT32_MAX).
void SetFrameTime(refhost::RenderSettings& settings, int64_t frame_index, video::Rational rate);

// ffmpeg and ffprobe as the options name them. Throws ToolError saying how to get them.
video::Tools FindVideoTools(const VideoOptions& options);

VideoCodec ToolCodec(video::Codec codec);
video::Codec LibraryCodec(VideoCodec codec);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_VIDEO_RENDER_H
