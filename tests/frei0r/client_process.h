// What the tests of the plug-in in real clients share: running a client program with its output
// captured, finding it on PATH, and test pictures.
#ifndef LUMIVANE_TESTS_FREI0R_CLIENT_PROCESS_H
#define LUMIVANE_TESTS_FREI0R_CLIENT_PROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/imaging.h"

// POSIX leaves this declaration to the program, so it is made here, outside the namespace, to name
// the C library's own variable.
extern char** environ;

namespace client {

namespace fs = std::filesystem;

// The exit code stays -1 when the program could not be started or was ended by a signal, so a
// check for 0 fails in both cases.
struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const fs::path& file) {
  std::ifstream stream(file);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Runs a program to its end with output captured in files of folder and extra environment
// entries ("NAME=value") before this process's own.
inline Finished RunProgram(std::vector<std::string> arguments, const fs::path& folder,
                           std::vector<std::string> environment = {}) {
  // The pointers refer to the strings in arguments, which must not be changed or moved until the
  // spawn call. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // A lookup that scans from the front meets these entries first, so they win over an inherited
  // variable of the same name.
  for (std::string& entry : environment) envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  // The names are fixed and the files are emptied at each start, so programs running at the same
  // time need folders of their own.
  const std::string out = (folder / "stdout.txt").string();
  const std::string err = (folder / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument must be a path, such as one from
  // FindOnPath. Failure is reported by the return value.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (spawned != 0) {
    finished.err = "cannot start " + arguments[0];
    return finished;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    finished.exit_code = WEXITSTATUS(status);
  }
  finished.out = ReadText(out);
  finished.err = ReadText(err);
  return finished;
}

// An unset PATH gives no candidates. An empty entry, as between the colons of "/a::/b", means the
// current folder.
inline std::optional<fs::path> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The program's path, or a skip when it is not installed: a failure under CI=true, where
// scripts/setup.sh frei0r has installed it.
#define REQUIRE_PROGRAM(found, name)                                                   \
  const std::optional<client::fs::path> found = client::FindOnPath(name);              \
  if (!found) {                                                                        \
    const char* ci = std::getenv("CI");                                                \
    if (ci != nullptr && std::string(ci) == "true") {                                  \
      FAIL() << name << " is not installed (scripts/setup.sh frei0r installs it)";     \
    }                                                                                  \
    GTEST_SKIP() << name << " is not installed (scripts/setup.sh frei0r installs it)"; \
  }

// The same seed gives the same picture on any machine, since unsigned arithmetic wraps at 2^32.
// The low eight bits of the state are skipped because they repeat after at most 256 steps.
inline imaging::RgbaImage Pattern(int32_t width, int32_t height, uint32_t seed) {
  imaging::RgbaImage image = imaging::RgbaImage::Make(width, height, 8);
  uint32_t state = seed;
  for (uint16_t& sample : image.samples) {
    state = state * 1664525u + 1013904223u;
    sample = uint16_t((state >> 8) % 256u);
  }
  return image;
}

}  // namespace client

#endif  // LUMIVANE_TESTS_FREI0R_CLIENT_PROCESS_H
