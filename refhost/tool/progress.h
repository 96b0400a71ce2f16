// Progress output for renders, and the Ctrl-C flag that stops them.
#ifndef LUMIVANE_REFHOST_TOOL_PROGRESS_H
#define LUMIVANE_REFHOST_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumivane_tool {

// Installs handlers for SIGINT and SIGTERM that only record the signal, and restores the
// previous handlers when destroyed.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool Interrupted();
  static int Signal();  // the signal received, 0 if none
};

// On a terminal: one bar redrawn in place, with the frames a second and the time left. Otherwise
// (a log file or a pipe) plain lines: the first and last frames and one every few seconds.
class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* stream, bool terminal, int64_t frame_count, bool quiet);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void StartFrame(int64_t frame_number, double completion_percent);
  // Within the current frame; returns false once the user asked to stop.
  bool Update(int64_t done, int64_t total);
  void FrameWritten(const std::string& file);
  void Note(const std::string& line);  // a message line that does not garble the bar
  void Finish();

 private:
  void Draw();
  void ClearBar();
  std::string Pace() const;  // "12.5 frames/s, 0:00:42 left", empty before the first frame

  static constexpr std::chrono::seconds kLogInterval{5};

  std::FILE* stream_;
  bool terminal_;
  bool quiet_;
  int64_t frame_count_;
  int64_t frames_done_ = 0;
  int64_t frame_number_ = 0;
  double completion_ = 0.0;
  double frame_fraction_ = 0.0;
  bool bar_shown_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  std::chrono::steady_clock::time_point last_line_{};
  std::chrono::steady_clock::time_point start_{};
  bool started_ = false;
};

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_PROGRESS_H
