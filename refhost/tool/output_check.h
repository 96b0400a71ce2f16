// Outputs that would overwrite an input or each other, refused before the first frame. Files are
// compared as the file system resolves them: another spelling of a path, a symbolic link on the
// way or a hard link to the same file is the same file.
#ifndef LUMIVANE_REFHOST_TOOL_OUTPUT_CHECK_H
#define LUMIVANE_REFHOST_TOOL_OUTPUT_CHECK_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace lumivane_tool {

// A file the command reads or writes, with the option that names it for messages.
struct NamedFile {
  std::filesystem::path file;
  std::string option;
};

// The numbered frames an output pattern writes: frames first to last (last unset: any number).
struct NamedPattern {
  std::string pattern;
  int64_t first = 1;
  std::optional<int64_t> last;
  std::string option;
};

struct CommandFiles {
  std::vector<NamedFile> inputs;
  std::vector<NamedFile> outputs;
  std::optional<NamedPattern> frames;
};

// The files render's options read and write.
CommandFiles RenderFiles(const RenderOptions& render);

// Throws ToolError (usage) naming the two options when an output is an input or two outputs are
// one file.
void RefuseCollidingOutputs(const CommandFiles& files);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_OUTPUT_CHECK_H
