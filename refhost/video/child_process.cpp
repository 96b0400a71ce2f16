// Child processes with pipes, started by posix_spawn with an argument vector (no shell ever sees
// a file name), and the search for the programs they run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "video/video.h"

extern char** environ;

namespace video {
namespace {

namespace fs = std::filesystem;

constexpr size_t kErrorTail = 4096;

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

bool IsExecutableFile(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(file.c_str(), X_OK) == 0;
}

// A file for the child's standard error that no other process can see or leave behind.
int OpenErrorFile() {
  const fs::path folder = [] {
    std::error_code ignored;
    const fs::path temp = fs::temp_directory_path(ignored);
    return temp.empty() ? fs::path("/tmp") : temp;
  }();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = (folder / "lumivane-stderr-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attributes and file actions for the length of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Blocks SIGPIPE in this thread for one write, and swallows a SIGPIPE that the write raised, so
// that a child that ended turns into an EPIPE error whatever the process does with SIGPIPE.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &previous_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void Raised() { raised_ = true; }

 private:
  sigset_t previous_;
  bool was_pending_ = false;
  bool raised_ = false;
};

int StatusToCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

constexpr int kPipeBytes = 1 << 20;

// Our end of a pipe never blocks: every wait happens in poll, where a stop request is seen.
bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Returns once fd is ready for events (or hung up, or failed: the next read or write says
// which). Checks stop before every poll, so it is seen within one interval, and at once after a
// signal (poll returns EINTR in the thread that got it). Throws Stopped.
void AwaitReady(int fd, short events, const std::function<bool()>& stop) {
  const int interval = int(ChildProcess::kStopCheckInterval.count());
  for (;;) {
    if (stop && stop()) throw Stopped();
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, interval);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) {
      throw VideoError("cannot wait for the child process: " + ErrnoText(errno));
    }
  }
}

// True once the child has ended. It is left unreaped (WNOWAIT): while it is a zombie its process
// group's id cannot be given to another process, so signals to the group reach only its own.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  return result < 0 || info.si_pid == pid;  // an error: it is no child of ours any more
}

// Naps between checks on a child's end grow from 1 ms (a quick program costs no delay) to 20 ms
// (a long one costs no processor time).
void Nap(std::chrono::milliseconds& nap) {
  std::this_thread::sleep_for(nap);
  nap = std::min(nap * 2, std::chrono::milliseconds(20));
}

// Waits up to limit for the child to end; true when it did.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds nap(1);
  while (!HasEnded(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Nap(nap);
  }
  return true;
}

// Signals the child's whole process group, or the child alone if it has no group of its own.
void SignalGroup(pid_t pid, int signal_number) {
  if (::kill(-pid, signal_number) != 0) ::kill(pid, signal_number);
}

}  // namespace

// ---- Programs ----------------------------------------------------------------------------------

fs::path FindProgram(std::string_view name, const char* path_variable) {
  if (name.empty()) throw VideoError("no program name given");
  if (name.find('/') != name.npos) {
    const fs::path file(name);
    if (!IsExecutableFile(file)) {
      std::error_code error;
      const bool exists = fs::exists(file, error);
      throw VideoError("cannot run " + Quoted(file) + ": " +
                       (exists ? "it is not an executable file" : "no such file"));
    }
    return file;
  }
  const std::string_view path = path_variable != nullptr ? std::string_view(path_variable)
                                                         : std::string_view("/bin:/usr/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == path.npos) end = path.size();
    const std::string_view folder = path.substr(start, end - start);
    const fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  throw VideoError("cannot find the program '" + std::string(name) + "' in PATH");
}

Tools FindTools(const std::optional<fs::path>& ffmpeg, const std::optional<fs::path>& ffprobe) {
  const char* path = std::getenv("PATH");
  Tools tools;
  tools.ffmpeg = FindProgram(ffmpeg ? ffmpeg->string() : std::string("ffmpeg"), path);
  if (ffprobe) {
    tools.ffprobe = FindProgram(ffprobe->string(), path);
  } else if (ffmpeg && ffmpeg->string().find('/') != std::string::npos &&
             IsExecutableFile(tools.ffmpeg.parent_path() / "ffprobe")) {
    tools.ffprobe = tools.ffmpeg.parent_path() / "ffprobe";
  } else {
    tools.ffprobe = FindProgram("ffprobe", path);
  }
  return tools;
}

// ---- ChildProcess ------------------------------------------------------------------------------

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           Pipes pipes) {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) CloseFd(*fd);
    CloseFd(error_fd_);
  };
  if ((pipes.input && ::pipe2(input, O_CLOEXEC) != 0) ||
      (pipes.output && ::pipe2(output, O_CLOEXEC) != 0)) {
    const int error = errno;
    close_all();
    throw VideoError("cannot make a pipe for " + Quoted(program) + ": " + ErrnoText(error));
  }
#ifdef F_SETPIPE_SZ
  // Frames are megabytes: a larger pipe moves one in a few reads and wake-ups instead of
  // hundreds. Best effort: the system's limit may be lower, and the default pipe still works.
  for (const int fd : {input[1], output[0]}) {
    if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  }
#endif
  error_fd_ = OpenErrorFile();
  if (error_fd_ < 0) {
    const int error = errno;
    close_all();
    throw VideoError("cannot make a temporary file for " + Quoted(program) + ": " +
                     ErrnoText(error));
  }

  SpawnSetup setup;
  if (pipes.input) {
    posix_spawn_file_actions_adddup2(&setup.actions, input[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (pipes.output) {
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, error_fd_, STDERR_FILENO);
  // Its own process group; default handling of the signals this process may catch or ignore
  // (an ignored SIGPIPE would otherwise pass through exec); nothing blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    sigaddset(&defaults, signal_number);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setflags(&setup.attributes, short(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSIGMASK));
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);

  std::vector<std::string> all;
  all.reserve(arguments.size() + 1);
  all.push_back(program.string());
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // The child's ends belong to the child now.
  CloseFd(input[0]);
  CloseFd(output[1]);
  if (spawned != 0) {
    close_all();
    throw VideoError("cannot start " + Quoted(program) + ": " + ErrnoText(spawned));
  }
  pid_ = pid;
  input_fd_ = input[1];
  output_fd_ = output[0];
  for (const int fd : {input_fd_, output_fd_}) {
    if (fd >= 0 && !MakeNonBlocking(fd)) {
      const int error = errno;
      Kill();
      CloseFd(input_fd_);
      CloseFd(output_fd_);
      CloseFd(error_fd_);
      throw VideoError("cannot set up the pipes of " + Quoted(program) + ": " + ErrnoText(error));
    }
  }
}

ChildProcess::~ChildProcess() {
  Kill();
  CloseFd(input_fd_);
  CloseFd(output_fd_);
  CloseFd(error_fd_);
}

bool ChildProcess::Write(std::span<const uint8_t> bytes, const std::function<bool()>& stop) {
  if (input_fd_ < 0) return false;
  SigpipeBlock block;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(input_fd_, bytes.data() + written, bytes.size() - written);
    if (result >= 0) {
      written += size_t(result);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      AwaitReady(input_fd_, POLLOUT, stop);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) {
      block.Raised();
      CloseFd(input_fd_);
      return false;
    }
    throw VideoError("cannot write to the child process: " + ErrnoText(errno));
  }
  return true;
}

size_t ChildProcess::Read(std::span<uint8_t> bytes, const std::function<bool()>& stop) {
  if (output_fd_ < 0) return 0;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t result = ::read(output_fd_, bytes.data() + done, bytes.size() - done);
    if (result > 0) {
      done += size_t(result);
      continue;
    }
    if (result == 0) break;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      AwaitReady(output_fd_, POLLIN, stop);
      continue;
    }
    if (errno == EINTR) continue;
    throw VideoError("cannot read from the child process: " + ErrnoText(errno));
  }
  return done;
}

void ChildProcess::CloseInput() {
  CloseFd(input_fd_);
}

int ChildProcess::Wait(const std::function<bool()>& stop) {
  CloseFd(input_fd_);
  CloseFd(output_fd_);
  if (status_) return *status_;
  if (pid_ <= 0) return 255;
  std::chrono::milliseconds nap(1);
  while (!HasEnded(pid_)) {
    if (stop && stop()) throw Stopped();
    Nap(nap);
  }
  // What it left running in its group (a script's background job) ends with it.
  SignalGroup(pid_, SIGKILL);
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  status_ = result == pid_ ? StatusToCode(status) : 255;
  return *status_;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || status_) return;
  // A chance to end cleanly, then no choice; the group takes a wrapper script's children along.
  SignalGroup(pid_, SIGTERM);
  if (!EndsWithin(pid_, kGracePeriod)) SignalGroup(pid_, SIGKILL);
  Wait();
}

std::string ChildProcess::ErrorText() const {
  if (error_fd_ < 0) return {};
  struct stat status {};
  if (::fstat(error_fd_, &status) != 0) return {};
  const auto size = size_t(std::max<off_t>(status.st_size, 0));
  const size_t length = std::min(size, kErrorTail);
  std::string text(length, '\0');
  const ssize_t got = ::pread(error_fd_, text.data(), length, off_t(size - length));
  text.resize(got > 0 ? size_t(got) : 0);
  if (length < size) {
    // Start at a whole line.
    const size_t newline = text.find('\n');
    if (newline != text.npos) text.erase(0, newline + 1);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

Finished RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                    const RunLimits& limits) {
  const auto deadline =
      limits.time ? std::optional(std::chrono::steady_clock::now() + *limits.time) : std::nullopt;
  // Called before every wait, so a child that trickles its output is timed as well. Throwing
  // here leaves the child to its destructor, which ends it.
  const std::function<bool()> check = [&] {
    if (limits.stop && limits.stop()) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      throw VideoError(Quoted(program) + " did not finish within " +
                       std::to_string(limits.time->count()) + " ms");
    }
    return false;
  };
  ChildProcess child(program, arguments, {.input = false, .output = true});
  Finished finished;
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    const size_t got = child.Read(chunk, check);
    if (got > limits.output_bytes - finished.output.size()) {
      throw VideoError(Quoted(program) + " wrote more than " + std::to_string(limits.output_bytes) +
                       " bytes of output");
    }
    finished.output.append(reinterpret_cast<const char*>(chunk.data()), got);
    if (got < chunk.size()) break;
  }
  finished.status = child.Wait(check);
  finished.error = child.ErrorText();
  return finished;
}

}  // namespace video
