// A persistent pool of worker threads for the host's pixel loops (iterate and the resampling
// copy). Work is a range of items (rows) handed out in chunks through one atomic counter; the
// calling thread works on its own range too, so a loop always finishes even when every worker is
// busy with another render's loop, and several loops may run on the same pool at once.
#ifndef LUMIVANE_REFHOST_HOST_THREAD_POOL_H
#define LUMIVANE_REFHOST_HOST_THREAD_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace refhost::detail {

class ThreadPool {
 public:
  // Workers are started on first demand and kept until the pool ends.
  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The cores of this machine, at least 1.
  static int HardwareThreads();
  // The most threads (the caller included) that one loop may use.
  static constexpr int kMaxParticipants = 64;

  // Calls body(begin, end) for consecutive chunks of [0, count), each item exactly once, on at
  // most `participants` threads including the caller (0 or less takes HardwareThreads()).
  // After each chunk that the calling thread itself ran, on_caller_chunk (if set) is called on the
  // calling thread. Once *stop (if given) is true, no further chunks are handed out. Returns when
  // every chunk handed out has finished. body and on_caller_chunk must not throw.
  void ParallelFor(int64_t count, int64_t chunk, int participants,
                   const std::function<void(int64_t begin, int64_t end)>& body,
                   const std::function<void()>& on_caller_chunk = {},
                   const std::atomic<bool>* stop = nullptr);

  // Workers started so far (for tests).
  int WorkerCount() const;

 private:
  struct Loop;
  void EnsureWorkers(int wanted);  // with mutex_ held
  void WorkerMain();
  Loop* FindOpenLoop();  // with mutex_ held
  static void RunChunks(Loop& loop, const std::function<void()>* after_chunk);

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable loop_left_;
  std::vector<Loop*> open_loops_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace refhost::detail

#endif  // LUMIVANE_REFHOST_HOST_THREAD_POOL_H
