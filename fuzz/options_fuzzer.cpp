// The tool's command line and its --preset files. Parsing must end in options or a usage error
// with a message, and what it accepts must hold together.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_parser.h"
#include "options.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

void CheckRender(const lumivane_tool::RenderOptions& render) {
  using lumivane_tool::FramePattern;
  if (render.frame_count) {
    Check(*render.frame_count >= 1);
    if (render.frames) {
      Check(render.frames->first >= 1 && render.frames->first <= render.frames->last);
      Check(render.frames->last <= *render.frame_count);
    }
  }
  if (FramePattern::LooksLikePattern(render.output)) {
    const auto pattern = FramePattern::Parse(render.output);
    const auto* parsed = std::get_if<FramePattern>(&pattern);
    Check(parsed != nullptr);
    Check(parsed->Format(1) != parsed->Format(2));
  }
  Check(render.pixel_aspect_num >= 1 && render.pixel_aspect_den >= 1);
  Check(render.threads >= 0);
}

}  // namespace

// The input is the command line, one argument per line, and after a NUL byte the text that any
// --preset file holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view preset;
  bool has_preset = false;
  if (const size_t nul = text.find('\0'); nul != text.npos) {
    preset = text.substr(nul + 1);
    text = text.substr(0, nul);
    has_preset = true;
  }
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto read_preset = [&](const std::filesystem::path&) {
    if (!has_preset) throw std::runtime_error("no such file");
    return std::string(preset);
  };
  // ParseCommandLine throws nothing but bad_alloc: any other exception ends the run.
  const lumivane_tool::ParseResult result = lumivane_tool::ParseCommandLine(arguments, read_preset);
  if (const auto* error = std::get_if<lumivane_tool::UsageError>(&result)) {
    Check(!error->message.empty());
    return 0;
  }
  const auto& options = std::get<lumivane_tool::Options>(result);
  if (options.command == lumivane_tool::CommandKind::kRender) CheckRender(options.render);
  // The last argument as a pattern on its own, formatted at the ends of the number range.
  const auto pattern = lumivane_tool::FramePattern::Parse(arguments.back());
  if (const auto* parsed = std::get_if<lumivane_tool::FramePattern>(&pattern)) {
    parsed->Format(0);
    parsed->Format(INT64_MAX);
    parsed->Format(INT64_MIN);
  }
  return 0;
}
