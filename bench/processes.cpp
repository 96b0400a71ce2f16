/*
 * Runs child processes through posix_spawnp and waitpid, and keeps temporary folders through
 * mkdtemp and std::filesystem. TimeTogether starts the whole group before it waits for the first
 * child, so the processes overlap and one clock covers them. A failed start or a bad exit costs
 * only the result: the children that did start are still waited for.
 */
#include "processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace lumivane::bench {
namespace fs = std::filesystem;

namespace {

std::optional<pid_t> Start(const Command& command) {
  // posix_spawnp takes writable char pointers ended by a null, so argv points into a copy of the
  // words that lives until the call returns.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  return child;
}

bool EndedWell(pid_t child) {
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<double> TimeTogether(const std::vector<Command>& commands) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  bool good = true;
  for (const Command& command : commands) {
    const std::optional<pid_t> child = Start(command);
    if (child) children.push_back(*child);
    good = good && child.has_value();
  }
  // EndedWell stands left of && so that each child is reaped even when good is already false.
  for (const pid_t child : children) good = EndedWell(child) && good;
  if (!good) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Command BenchScript(const std::string& name) {
  return {"/bin/sh", std::string(LUMIVANE_BENCH_SOURCE_DIR) + "/" + name};
}

ScratchFolder::ScratchFolder() {
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // path.
  std::string pattern = (fs::temp_directory_path() / "lumivane_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder");
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchFolder::Clear() const {
  for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
    fs::remove_all(entry.path());
  }
}

int ScratchFolder::CountFiles() const {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
    count += entry.is_regular_file() ? 1 : 0;
  }
  return count;
}

}  // namespace lumivane::bench
