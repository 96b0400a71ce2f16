// A video's audio as an ffmpeg filter graph: pieces of the clips' tracks (or silence) cut at the
// samples where their video frames start, padded where a track ends first, and crossfaded over
// the overlap, so the audio lasts exactly as long as the frames.
#include <climits>

#include "video/video.h"

namespace video {
namespace {

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Wide;
#else
typedef long double Wide;  // exact to 64 bits of mantissa on the compilers without __int128
#endif

int64_t Samples(int64_t frames, const AudioPlan& plan) {
  return SampleAtFrame(frames, plan.frame_rate, plan.sample_rate);
}

// One piece as a chain ending in [label]: length samples of the clip's track from its offset,
// resampled and remixed, cut or padded with silence.
std::string PieceChain(const AudioPiece& piece, int64_t length, const AudioPlan& plan, int input,
                       const std::string& label) {
  const std::string format =
      "aformat=sample_fmts=fltp:sample_rates=" + std::to_string(plan.sample_rate) +
      ":channel_layouts=" + plan.channel_layout;
  const std::string samples = std::to_string(length);
  if (!piece.file) {
    return "anullsrc=r=" + std::to_string(plan.sample_rate) + ":cl=" + plan.channel_layout + "," +
           format + ",atrim=end_sample=" + samples + "[" + label + "]";
  }
  const int64_t start = Samples(piece.frame_offset, plan);
  // The track's own timestamps are set aside: its first sample goes with the clip's first frame.
  return "[" + std::to_string(input) + ":a:0]aresample=" + std::to_string(plan.sample_rate) + "," +
         format + ",asetpts=N/SR/TB,atrim=start_sample=" + std::to_string(start) +
         ":end_sample=" + std::to_string(start + length) +
         ",asetpts=PTS-STARTPTS,apad=whole_len=" + samples + ",atrim=end_sample=" + samples + "[" +
         label + "]";
}

}  // namespace

int64_t SampleAtFrame(int64_t frame, Rational frame_rate, int32_t sample_rate) {
  if (frame < 0 || frame_rate.num <= 0 || frame_rate.den <= 0 || sample_rate <= 0) {
    throw VideoError("no audio sample for that frame or rate");
  }
  const Wide samples = Wide(uint64_t(frame)) * uint64_t(sample_rate) * uint64_t(frame_rate.den) /
                       uint64_t(frame_rate.num);
  if (samples > Wide(INT64_MAX)) throw VideoError("the audio is too long to count its samples");
  return int64_t(samples);
}

std::string AudioFilterGraph(const AudioPlan& plan, int first_input) {
  // Lengths are taken on the output's timeline, counted from its first frame: each boundary at
  // the sample where its frame starts, so the whole lasts exactly as long as the frames.
  const int64_t first_length = Samples(plan.first.frames, plan);
  const std::string first = PieceChain(plan.first, first_length, plan, first_input, "first");
  if (!plan.second) return first + ";[first]anull[audio]";
  const int64_t overlap_start = Samples(plan.first.frames - plan.overlap_frames, plan);
  const int64_t total =
      Samples(plan.first.frames + plan.second->frames - plan.overlap_frames, plan);
  const int64_t overlap = first_length - overlap_start;
  const int input = first_input + (plan.first.file ? 1 : 0);
  const std::string second = PieceChain(*plan.second, total - overlap_start, plan, input, "second");
  if (overlap < 1) return first + ";" + second + ";[first][second]concat=n=2:v=0:a=1[audio]";
  return first + ";" + second + ";[first][second]acrossfade=ns=" + std::to_string(overlap) +
         ":c1=tri:c2=tri[audio]";
}

}  // namespace video
