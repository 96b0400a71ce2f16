// Presets: a look saved as JSON, with the effect's parameter values and the tool's options that
// shape the result (gradient and its shaping, sequence and easing, depth, quality, resolution,
// pixel aspect; a video render's overlap, offset, audio, clip fit, frame rate, size, codec
// and encoder settings). Files, clips, outputs and
// machine settings (threads, ffmpeg, --skip-existing) are left to each command line.
//
//   {
//     "lumivane_preset": 1,
//     "parameters": {"Softness": 12, "Displacement Amount": 40},
//     "gradient": {"generator": {"kind": "noise", "feature_size": 64, "seed": 7},
//                  "invert": false, "fit": "stretch", "equalize": true,
//                  "levels": {"black": 0.05, "white": 0.95, "gamma": 1.2}},
//     "sequence": {"frames": 48, "from": 0, "to": 100, "easing": "in-out"},
//     "rendering": {"depth": 16, "quality": "high", "resolution": "full", "pixel_aspect": "1/1"},
//     "video": {"overlap": 1.5, "fps": "30000/1001", "size": "1920x1080", "codec": "h264",
//               "offset": 4, "audio": "mix", "clip_fit": "fill", "crf": 18,
//               "encoder_preset": "slow"}
//   }
//
// The gradient's source is one of "file" (a path, relative to the preset's folder), "generator"
// or "none": true; without one, the effect's declared default. Every key is optional but
// "lumivane_preset"; unknown keys, values of the wrong type and values out of range are refused
// with the key named.
#ifndef LUMIVANE_REFHOST_TOOL_PRESETS_H
#define LUMIVANE_REFHOST_TOOL_PRESETS_H

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "options.h"

namespace lumivane_tool {

// A --preset file's text from disk (a regular file of at most 1 MiB); throws std::exception with
// a message when it cannot be read.
std::string ReadPresetFile(const std::filesystem::path& file);

inline constexpr int kPresetVersion = 1;

// Applies the preset's text to render: each value it holds replaces the one there, and the rest
// stays. file names the preset in messages and anchors its relative paths. Returns the error
// message, naming the file and the key, or an empty text; on an error render is left unchanged.
std::string ApplyPreset(std::string_view text, const std::filesystem::path& file,
                        RenderOptions& render);

// Reads the file through read (which throws std::exception with a message) and applies it.
std::string ApplyPresetFile(const std::filesystem::path& file, const PresetReader& read,
                            RenderOptions& render);

// The preset of render's look, as JSON text ending in a line break. A gradient file is written
// relative to the preset's folder where it can be.
std::string PresetText(const RenderOptions& render, const std::filesystem::path& preset_file);

// Writes the preset through a temporary file in its folder renamed into place, refusing an
// existing file without overwrite; says so on stderr unless quiet. Throws ToolError.
void SavePresetFile(const std::filesystem::path& file, const RenderOptions& render, bool overwrite,
                    bool quiet);

// The options of shaping, easing and presets on render's and timing's command lines (--preset
// itself is read by the parser, which tracks what it replaces). Returns false for any other
// option; a problem is put in *error.
bool ParseLookOption(const std::string& name, const std::optional<std::string>& inline_value,
                     const std::function<std::optional<std::string>()>& take_value,
                     RenderOptions& render, std::string* error);

// Called with every option before it is parsed, so that a gradient source given on the command
// line replaces a preset's rather than clashing with it, and a frame count makes the sequence the
// command line's.
void NoteCommandLineOption(std::string_view name, RenderOptions& render);

// The checks of the options above that need several options together; an empty text when they
// are fine. First settles clashes with a preset: a "Completion" given on the command line takes
// the place of a preset's sequence, and a sequence given on the command line that of a preset's
// "Completion".
std::string CheckLookOptions(RenderOptions& render);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_PRESETS_H
