/*
 * Splits an index range into chunks that the calling thread and pooled workers claim from one
 * atomic counter. ParallelFor keeps the Loop on its own stack, lists it for waiting workers, runs
 * chunks itself, then unlists it and waits until no helper is inside. The mutex guards the loop
 * and worker lists, the helper counts and the stop flag; chunks run without it.
 */
#include "host_thread_pool.h"

#include <algorithm>

namespace refhost::detail {

struct ThreadPool::Loop {
  int64_t count = 0;
  int64_t chunk = 1;
  std::atomic<int64_t> next{0};
  const std::function<void(int64_t, int64_t)>* body = nullptr;
  const std::atomic<bool>* stop = nullptr;
  int helpers_wanted = 0;  // workers that may join, besides the caller
  int helpers_joined = 0;  // guarded by mutex_
  int helpers_active = 0;  // guarded by mutex_

  // Only a hint: the range can run out between this test and the claim, and RunChunks then returns
  // without calling body.
  bool HasWork() const {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    return next.load(std::memory_order_relaxed) < count;
  }
};

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int ThreadPool::HardwareThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxParticipants));
}

int ThreadPool::WorkerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(workers_.size());
}

void ThreadPool::EnsureWorkers(int wanted) {
  while (static_cast<int>(workers_.size()) < wanted) {
    workers_.emplace_back([this] { WorkerMain(); });
  }
}

ThreadPool::Loop* ThreadPool::FindOpenLoop() {
  for (Loop* loop : open_loops_) {
    if (loop->helpers_joined < loop->helpers_wanted && loop->HasWork()) return loop;
  }
  return nullptr;
}

void ThreadPool::RunChunks(Loop& loop, const std::function<void()>* after_chunk) {
  for (;;) {
    if (loop.stop != nullptr && loop.stop->load(std::memory_order_relaxed)) return;
    // The counter may run past count. With count 10 and chunk 4 the claims start at 0, 4 and 8
    // (cut to 8..10), and a claim of 12 ends the loop.
    const int64_t begin = loop.next.fetch_add(loop.chunk, std::memory_order_relaxed);
    if (begin >= loop.count) return;
    const int64_t end = std::min(loop.count, begin + loop.chunk);
    (*loop.body)(begin, end);
    if (after_chunk != nullptr && *after_chunk) (*after_chunk)();
  }
}

void ThreadPool::WorkerMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Loop* loop = nullptr;
    work_ready_.wait(lock, [&] {
      if (stopping_) return true;
      loop = FindOpenLoop();
      return loop != nullptr;
    });
    if (stopping_) return;
    // Counted under the same lock that found the loop, so ParallelFor cannot unlist it and return
    // while this worker still holds the pointer.
    ++loop->helpers_joined;
    ++loop->helpers_active;
    lock.unlock();
    RunChunks(*loop, nullptr);
    lock.lock();
    if (--loop->helpers_active == 0) loop_left_.notify_all();
  }
}

void ThreadPool::ParallelFor(int64_t count, int64_t chunk, int participants,
                             const std::function<void(int64_t, int64_t)>& body,
                             const std::function<void()>& on_caller_chunk,
                             const std::atomic<bool>* stop) {
  if (count <= 0) return;
  if (participants <= 0) participants = HardwareThreads();
  participants = std::min(participants, kMaxParticipants);
  Loop loop;
  loop.count = count;
  loop.chunk = std::max<int64_t>(1, chunk);
  loop.body = &body;
  loop.stop = stop;
  // Rounds up: 10 items in chunks of 4 make 3 chunks, so at most 2 helpers are useful beside the
  // caller.
  const int64_t chunks = (count + loop.chunk - 1) / loop.chunk;
  loop.helpers_wanted = static_cast<int>(std::min<int64_t>(participants - 1, chunks - 1));

  if (loop.helpers_wanted > 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      EnsureWorkers(loop.helpers_wanted);
      open_loops_.push_back(&loop);
    }
    work_ready_.notify_all();
  }

  RunChunks(loop, &on_caller_chunk);

  if (loop.helpers_wanted > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Unlisted before the wait so that no further worker can join; the Loop dies when this
    // function returns.
    open_loops_.erase(std::find(open_loops_.begin(), open_loops_.end(), &loop));
    loop_left_.wait(lock, [&] { return loop.helpers_active == 0; });
  }
}

}  // namespace refhost::detail
