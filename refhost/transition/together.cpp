#include "transition/together.h"

#include <exception>
#include <future>
#include <vector>

namespace transition::detail {

void RunTogether(std::span<const std::function<void()>> jobs) {
  if (jobs.empty()) return;
  std::vector<std::future<void>> others;
  others.reserve(jobs.size() - 1);
  // The default launch policy: a thread of its own, or where the system has none to give, the
  // job is deferred to get() below.
  for (const std::function<void()>& job : jobs.subspan(1)) others.push_back(std::async(job));
  std::exception_ptr failure;
  try {
    jobs.front()();
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::future<void>& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace transition::detail
