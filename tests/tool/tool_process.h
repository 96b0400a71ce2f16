// Runs the built lumivane binary as a user runs it, its standard output and error captured in
// files. The test target defines LUMIVANE_TOOL_PATH.
#ifndef LUMIVANE_TESTS_TOOL_TOOL_PROCESS_H
#define LUMIVANE_TESTS_TOOL_TOOL_PROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"

extern char** environ;

struct Finished {
  int exit_code = -1;  // -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Starts the tool with its output captured in files of folder, with extra environment entries
// ("NAME=value") besides this process's; returns the process id.
inline pid_t StartTool(const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder,
                       std::vector<std::string> environment = {}) {
  std::vector<std::string> all = {LUMIVANE_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (folder / ".stdout").string();
  const std::string err = (folder / ".stderr").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
  return spawned == 0 ? pid : -1;
}

// Waits for a tool started in folder and collects what it printed.
inline Finished WaitForTool(pid_t pid, const std::filesystem::path& folder) {
  Finished finished;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    finished.exit_code = WEXITSTATUS(status);
  }
  finished.out = ReadText(folder / ".stdout");
  finished.err = ReadText(folder / ".stderr");
  std::filesystem::remove(folder / ".stdout");
  std::filesystem::remove(folder / ".stderr");
  return finished;
}

// Runs the tool to the end; the captured output goes to a scratch folder of its own.
inline Finished RunTool(const std::vector<std::string>& arguments,
                        std::vector<std::string> environment = {}) {
  TempFolder scratch;
  return WaitForTool(StartTool(arguments, scratch.path(), std::move(environment)),
                     scratch.path());
}

#endif  // LUMIVANE_TESTS_TOOL_TOOL_PROCESS_H
