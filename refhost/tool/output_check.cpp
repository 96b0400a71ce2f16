// Outputs that collide with inputs or each other; see output_check.h.
#include "output_check.h"

#include "tool_support.h"
#include "video_options.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

// The path as the file system resolves it, as far as it exists.
fs::path Resolved(const fs::path& file) {
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  // Without an absolute form, only the spelling can be tidied: . and .. are folded without asking
  // the file system.
  if (error) return file.lexically_normal();
  // weakly_canonical follows links in the part of the path that exists and normalises the rest, so
  // an output not yet written can still be compared.
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

// Resolved paths settle symbolic links and spellings; two hard links keep different paths, so
// existing files are also compared by identity. equivalent needs files that exist, hence the tests
// before it.
bool SameFile(const fs::path& a, const fs::path& b) {
  if (Resolved(a) == Resolved(b)) return true;
  std::error_code error;
  return fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error) && !error;
}

// Whether file is one of the frames the pattern writes.
bool IsFrameOf(const NamedPattern& frames, const fs::path& file) {
  const auto parsed = FramePattern::Parse(frames.pattern);
  const auto* pattern = std::get_if<FramePattern>(&parsed);
  // A pattern that does not parse names no frames, so it collides with nothing here.
  if (pattern == nullptr) return false;
  // The frame names differ only in their file name: compare the folders as resolved.
  const fs::path sample = pattern->Format(frames.first);
  const fs::path resolved = Resolved(file);
  if (Resolved(sample.parent_path().empty() ? "." : sample.parent_path()) !=
      resolved.parent_path()) {
    return false;
  }
  // The name as the pattern spells it: its own folder, the file's name.
  const std::string name = (sample.parent_path() / resolved.filename()).string();
  // With out/f_%04d.png and frames 1 to 10, ./out/f_0007.png has become out/f_0007.png and gives
  // 7, a collision; f_0011.png gives 11 and is let through. An unset last leaves the range open
  // upwards.
  const std::optional<int64_t> number = pattern->NumberOf(name);
  return number && *number >= frames.first && (!frames.last || *number <= *frames.last);
}

[[noreturn]] void Refuse(const std::string& what, const std::string& problem) {
  throw ToolError(what + problem, kExitUsage);
}

}  // namespace

// Collects the files in the form RefuseCollidingOutputs takes: a pattern goes to frames as a
// range, a plain output to outputs. Empty or unset options add nothing.
CommandFiles RenderFiles(const RenderOptions& render) {
  CommandFiles files;
  if (!render.input.empty()) files.inputs.push_back({render.input, "-i"});
  if (render.reveal.kind == LayerChoice::Kind::kFile) {
    files.inputs.push_back({render.reveal.file, "--reveal"});
  }
  if (render.gradient.kind == LayerChoice::Kind::kFile) {
    files.inputs.push_back({render.gradient.file, "--gradient"});
  }
  if (render.video.clip_from) files.inputs.push_back({*render.video.clip_from, "--from"});
  if (render.video.clip_to) files.inputs.push_back({*render.video.clip_to, "--to"});
  if (!render.output.empty()) {
    if (FramePattern::LooksLikePattern(render.output)) {
      // Starts as 1 to the frame count, so -n 20 gives 1 to 20; a frame range of 5 to 8 then
      // narrows it, and an input named like frame 9 no longer counts as a collision.
      NamedPattern frames{render.output, 1, render.frame_count, "-o"};
      if (render.frames) {
        frames.first = render.frames->first;
        frames.last = render.frames->last;
      }
      // Without -n a clip gives as many frames as it has.
      if (!render.frame_count && !UsesVideo(render)) frames.last = 1;
      files.frames = frames;
    } else {
      files.outputs.push_back({render.output, "-o"});
    }
  }
  if (render.contact_sheet) files.outputs.push_back({*render.contact_sheet, "--contact-sheet"});
  if (render.save_preset) files.outputs.push_back({*render.save_preset, "--save-preset"});
  return files;
}

void RefuseCollidingOutputs(const CommandFiles& files) {
  for (size_t i = 0; i < files.outputs.size(); ++i) {
    const NamedFile& output = files.outputs[i];
    const std::string what = output.option + " " + Quoted(output.file);
    for (const NamedFile& input : files.inputs) {
      if (SameFile(output.file, input.file)) {
        Refuse(what, " would overwrite the input of " + input.option + ": give another file");
      }
    }
    // Looking only at earlier outputs tests each pair once and keeps a file from being compared
    // with itself.
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(output.file, files.outputs[j].file)) {
        Refuse(what, " is also the file of " + files.outputs[j].option + ": give two files");
      }
    }
    if (files.frames && IsFrameOf(*files.frames, output.file)) {
      Refuse(what, " is one of the frames of " + files.frames->option + " '" +
                       files.frames->pattern + "': give another file");
    }
  }
  // Outputs were matched against the frames in the loop above; the inputs still have to be.
  if (!files.frames) return;
  for (const NamedFile& input : files.inputs) {
    if (IsFrameOf(*files.frames, input.file)) {
      Refuse(files.frames->option + " '" + files.frames->pattern + "'",
             " would overwrite the input of " + input.option + " (" + Quoted(input.file) +
                 "): give another pattern");
    }
  }
}

}  // namespace lumivane_tool
