// Progress bar and interrupt handling.
#include "progress.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <csignal>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <cinttypes>

namespace lumivane_tool {
namespace {

// Written only by the signal handler; lock-free, so safe to touch there.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
// Windows has no SIGINT to catch: Ctrl-C and Ctrl-Break come to a console handler, on a thread
// of their own, and count as SIGINT.
BOOL WINAPI RecordConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_signal.store(SIGINT);
  return TRUE;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_signal.store(0);
  SetConsoleCtrlHandler(RecordConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
  SetConsoleCtrlHandler(RecordConsoleEvent, FALSE);
}
#else
extern "C" void RecordSignal(int signal_number) {
  g_signal.store(signal_number);
}

struct sigaction g_previous_int;
struct sigaction g_previous_term;

}  // namespace

InterruptGuard::InterruptGuard() {
  g_signal.store(0);
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns and the flag is seen soon
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
}
#endif

bool InterruptGuard::Interrupted() {
  return g_signal.load() != 0;
}
int InterruptGuard::Signal() {
  return g_signal.load();
}

ProgressDisplay::ProgressDisplay(std::FILE* stream, bool terminal, int64_t frame_count, bool quiet)
    : stream_(stream), terminal_(terminal), quiet_(quiet), frame_count_(frame_count) {}

ProgressDisplay::~ProgressDisplay() {
  ClearBar();
}

void ProgressDisplay::StartFrame(int64_t frame_number, double completion_percent) {
  if (!started_) {
    started_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  frame_number_ = frame_number;
  completion_ = completion_percent;
  frame_fraction_ = 0.0;
  Draw();
}

bool ProgressDisplay::Update(int64_t done, int64_t total) {
  if (total > 0) frame_fraction_ = std::clamp(double(done) / double(total), 0.0, 1.0);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ > std::chrono::milliseconds(100)) Draw();
  return !InterruptGuard::Interrupted();
}

std::string ProgressDisplay::Pace() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (frames_done_ < 1 || !(seconds > 0.0)) return {};
  const double rate = double(frames_done_) / seconds;
  char text[96];
  const int64_t left = std::max<int64_t>(frame_count_ - frames_done_, 0);
  if (left == 0) {
    std::snprintf(text, sizeof text, "%.1f frames/s", rate);
  } else {
    const auto remaining = int64_t(std::min(double(left) / rate, 359999.0));
    std::snprintf(text, sizeof text, "%.1f frames/s, %" PRId64 ":%02" PRId64 ":%02" PRId64 " left",
                  rate, remaining / 3600, remaining / 60 % 60, remaining % 60);
  }
  return text;
}

void ProgressDisplay::FrameWritten(const std::string& file) {
  ++frames_done_;
  frame_fraction_ = 0.0;
  if (quiet_) return;
  if (terminal_) {
    Draw();
    return;
  }
  // Off a terminal (a log): the first and the last frame, and a line every few seconds between.
  const auto now = std::chrono::steady_clock::now();
  const bool last = frames_done_ >= frame_count_;
  if (frames_done_ > 1 && !last && now - last_line_ < kLogInterval) return;
  last_line_ = now;
  const std::string pace = Pace();
  std::fprintf(stream_,
               "frame %" PRId64 " (%" PRId64 " of %" PRId64 ", Completion %.2f %%): %s%s\n",
               frame_number_, frames_done_, frame_count_, completion_, file.c_str(),
               pace.empty() || frame_count_ < 2 ? "" : ("  [" + pace + "]").c_str());
  std::fflush(stream_);
}

void ProgressDisplay::Note(const std::string& line) {
  if (quiet_) return;
  ClearBar();
  std::fprintf(stream_, "%s\n", line.c_str());
  std::fflush(stream_);
}

void ProgressDisplay::Finish() {
  if (quiet_) return;
  if (terminal_ && bar_shown_) {
    Draw();
    std::fputc('\n', stream_);
    bar_shown_ = false;
    std::fflush(stream_);
  }
}

void ProgressDisplay::Draw() {
  last_draw_ = std::chrono::steady_clock::now();
  if (quiet_ || !terminal_) return;
  constexpr int kBarWidth = 32;
  const double fraction =
      frame_count_ > 0
          ? std::clamp((double(frames_done_) + frame_fraction_) / double(frame_count_), 0.0, 1.0)
          : 1.0;
  const int filled = int(fraction * kBarWidth);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  const std::string pace = Pace();
  std::fprintf(stream_,
               "\r[%s] %3d%%  %" PRId64 "/%" PRId64 " frames  (frame %" PRId64
               ", Completion %.2f %%)%s%s\x1b[K",
               bar, int(fraction * 100.0), frames_done_, frame_count_, frame_number_, completion_,
               pace.empty() ? "" : "  ", pace.c_str());
  std::fflush(stream_);
  bar_shown_ = true;
}

void ProgressDisplay::ClearBar() {
  if (bar_shown_) {
    std::fputs("\r\x1b[K", stream_);
    std::fflush(stream_);
    bar_shown_ = false;
  }
}

}  // namespace lumivane_tool
