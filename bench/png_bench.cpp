// The lumivane tool as users run it, writing PNG sequences at 1080p, against ffmpeg writing the
// same number of PNG files of the same size: 48 frames of a transition between two pictures
// against the ffmpeg soft wipe, and a transition between two clips (150 frames) against ffmpeg's
// xfade. Whole commands are timed, start-up included on both sides; every run's files are
// counted and one is read back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "processes.h"
#include "summary.h"
#include "transition/transition.h"

namespace lumivane::bench {
namespace {
namespace fs = std::filesystem;

constexpr int kPictureFrames = 48;
constexpr int kClipSeconds = 5;  // both clips, and the overlap: 150 frames at 30 a second
constexpr int kClipFrames = kClipSeconds * 30;
constexpr const char* kPattern = "f_%04d.png";

// The inputs, made once: the demo pictures as PNG files and two clips of ffmpeg's testsrc2.
struct Inputs {
  ScratchFolder folder;
  bool made = false;
  fs::path from_picture() const { return folder.path() / "from.png"; }
  fs::path to_picture() const { return folder.path() / "to.png"; }
  fs::path from_clip() const { return folder.path() / "from.mp4"; }
  fs::path to_clip() const { return folder.path() / "to.mp4"; }
};

Command MakeClip(const fs::path& file, const std::string& filters) {
  return {"ffmpeg",
          "-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-y",
          "-f",
          "lavfi",
          "-i",
          "testsrc2=size=" + std::to_string(k1080p.width) + "x" + std::to_string(k1080p.height) +
              ":rate=30:duration=" + std::to_string(kClipSeconds) + filters,
          "-c:v",
          "libx264",
          "-pix_fmt",
          "yuv420p",
          file.string()};
}

// Null, after SkipWithError, when the inputs could not be made.
const Inputs* TheInputs(benchmark::State& state) {
  static std::unique_ptr<Inputs> inputs;
  if (!inputs) {
    inputs = std::make_unique<Inputs>();
    try {
      transition::WritePicture(inputs->from_picture(),
                               imaging::DemoPictureFrom(k1080p.width, k1080p.height, 8), false);
      transition::WritePicture(inputs->to_picture(),
                               imaging::DemoPictureTo(k1080p.width, k1080p.height, 8), false);
      inputs->made =
          TimeTogether({MakeClip(inputs->from_clip(), ""), MakeClip(inputs->to_clip(), ",negate")})
              .has_value();
    } catch (const std::exception&) {
      inputs->made = false;
    }
  }
  if (!inputs->made) state.SkipWithError("cannot make the input pictures and clips (ffmpeg?)");
  return inputs->made ? inputs.get() : nullptr;
}

// Whether folder holds exactly `frames` files and its first frame is a 1080p picture.
bool WroteFrames(const ScratchFolder& folder, int frames) {
  if (folder.CountFiles() != frames) return false;
  try {
    const imaging::RgbaImage first = transition::ReadPicture(folder.path() / "f_0001.png");
    return first.width == k1080p.width && first.height == k1080p.height;
  } catch (const std::exception&) {
    return false;
  }
}

// Who writes the frames, as commands run together: every process writes its share into folder.
using Commands = std::vector<Command> (*)(const Inputs& inputs, const fs::path& folder,
                                          int processes, int threads,
                                          const std::vector<std::string>& encoder_options);

// A PNG sequence writer and the options it is run with.
struct Writer {
  std::string name;
  Commands commands;
  int frames;
  int processes = 1;
  int threads = 0;
  std::vector<std::string> encoder_options = {};
};

Command ToolRender(const std::vector<std::string>& layers, const fs::path& folder) {
  Command command = {LUMIVANE_BENCH_TOOL_PATH, "render"};
  command.insert(command.end(), layers.begin(), layers.end());
  command.insert(command.end(), {"-o", (folder / kPattern).string(), "-q"});
  return command;
}

std::vector<Command> ToolPictures(const Inputs& inputs, const fs::path& folder, int, int,
                                  const std::vector<std::string>&) {
  return {
      ToolRender({"-i", inputs.from_picture().string(), "--reveal", inputs.to_picture().string(),
                  "--gradient-gen", "linear:0", "-n", std::to_string(kPictureFrames)},
                 folder)};
}

std::vector<Command> ToolClips(const Inputs& inputs, const fs::path& folder, int, int,
                               const std::vector<std::string>&) {
  return {ToolRender({"--from", inputs.from_clip().string(), "--to", inputs.to_clip().string(),
                      "--overlap", std::to_string(kClipSeconds)},
                     folder)};
}

// The frames first to first + count - 1 of `total` frames for each of `processes` processes.
std::vector<std::pair<int, int>> Shares(int total, int processes) {
  std::vector<std::pair<int, int>> shares;
  const int share = (total + processes - 1) / processes;
  for (int first = 1; first <= total; first += share) {
    shares.emplace_back(first, std::min(share, total - first + 1));
  }
  return shares;
}

std::vector<Command> WipePictures(const Inputs&, const fs::path& folder, int processes, int threads,
                                  const std::vector<std::string>& encoder_options) {
  std::vector<Command> commands;
  for (const auto& [first, count] : Shares(kPictureFrames, processes)) {
    Command command = BenchScript("ffmpeg_soft_wipe.sh");
    command.insert(command.end(), {std::to_string(k1080p.width), std::to_string(k1080p.height),
                                   std::to_string(count), std::to_string(threads),
                                   (folder / kPattern).string(), std::to_string(first)});
    command.insert(command.end(), encoder_options.begin(), encoder_options.end());
    commands.push_back(command);
  }
  return commands;
}

std::vector<Command> CrossFade(const Inputs& inputs, const fs::path& folder, int processes,
                               int threads, const std::vector<std::string>& encoder_options) {
  std::vector<Command> commands;
  for (const auto& [first, count] : Shares(kClipFrames, processes)) {
    Command command = BenchScript("ffmpeg_xfade.sh");
    command.insert(command.end(), {inputs.from_clip().string(), inputs.to_clip().string(),
                                   std::to_string(kClipSeconds), std::to_string(kClipSeconds),
                                   std::to_string(first), std::to_string(count),
                                   std::to_string(threads), (folder / kPattern).string()});
    command.insert(command.end(), encoder_options.begin(), encoder_options.end());
    commands.push_back(command);
  }
  return commands;
}

void WriteSequence(benchmark::State& state, Writer writer) {
  const Inputs* const inputs = TheInputs(state);
  if (inputs == nullptr) return;
  const ScratchFolder output;
  for (auto _ : state) {
    const std::optional<double> seconds = TimeTogether(writer.commands(
        *inputs, output.path(), writer.processes, writer.threads, writer.encoder_options));
    if (!seconds || !WroteFrames(output, writer.frames)) {
      state.SkipWithError(("the command failed or wrote the wrong files: " + writer.name).c_str());
      break;
    }
    state.SetIterationTime(*seconds);
    output.Clear();
  }
  state.counters["frames"] =
      benchmark::Counter(double(writer.frames), benchmark::Counter::kIsIterationInvariantRate);
}

// ffmpeg's peers: one process on every core and as many processes as the tool has frames in
// flight sharing the cores, each with ffmpeg's PNG settings as they come (zlib's default level,
// no filter) and with zlib's fastest level.
std::vector<Writer> FfmpegWriters(const std::string& name, Commands commands, int frames,
                                  int cores) {
  const int processes = ToolLayout(cores).first;
  std::vector<Writer> writers;
  for (const auto& [p, t] : {std::pair{1, cores}, {processes, std::max(1, cores / processes)}}) {
    for (const bool fast : {false, true}) {
      const std::string layout = std::to_string(p) + "x" + std::to_string(t);
      writers.push_back({name + "/" + layout + (fast ? "/level1" : "/default"), commands, frames, p,
                         t,
                         fast ? std::vector<std::string>{"-compression_level", "1"}
                              : std::vector<std::string>{}});
    }
  }
  return writers;
}

std::vector<std::string> Names(const std::vector<Writer>& writers) {
  std::vector<std::string> names;
  for (const Writer& writer : writers) names.push_back(writer.name);
  return names;
}

void Register(const Writer& writer, int repetitions) {
  benchmark::RegisterBenchmark(writer.name.c_str(), WriteSequence, writer)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true);
}

}  // namespace

void RegisterPngBenchmarks(SummaryReporter& summary, const BenchOptions& options) {
  const int cores = Cores();
  const int repetitions = std::min(options.repetitions, 3);
  const std::string section =
      "PNG files, 1080p, whole commands: our time / ffmpeg's best (peer: processes x threads / "
      "zlib level)";
  struct Pair {
    Writer ours;
    std::vector<Writer> peers;
    const char* label;
  };
  const Pair pairs[] = {
      {{"tool_png/1080p/pictures48", ToolPictures, kPictureFrames},
       FfmpegWriters("ffmpeg_soft_wipe_png/1080p", WipePictures, kPictureFrames, cores),
       "lumivane render -n 48, left to right / ffmpeg soft wipe"},
      {{"tool_png/1080p/clips150", ToolClips, kClipFrames},
       FfmpegWriters("ffmpeg_xfade_png/1080p", CrossFade, kClipFrames, cores),
       "lumivane render --from --to --overlap 5, 150 frames / ffmpeg xfade"},
  };
  for (const Pair& pair : pairs) {
    Register(pair.ours, repetitions);
    for (const Writer& peer : pair.peers) Register(peer, repetitions);
    const std::vector<std::string> peers = Names(pair.peers);
    RatioLine line{section, pair.label, pair.ours.name, peers.front(), "", "<= 1.0"};
    line.other_denominators.assign(peers.begin() + 1, peers.end());
    summary.AddRatio(line);
  }
}

}  // namespace lumivane::bench
