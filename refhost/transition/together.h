// Independent pieces of work run at the same time, for the library's one-off preparations
// (decoding pictures, converting layers) that each run on one thread.
#ifndef LUMIVANE_REFHOST_TRANSITION_TOGETHER_H
#define LUMIVANE_REFHOST_TRANSITION_TOGETHER_H

#include <functional>
#include <span>

namespace transition::detail {

// Runs every job at once: the first on the calling thread, each other on a thread of its own
// (on the calling thread afterwards where no thread can be started). Returns when all have
// ended; then rethrows the first failure in the jobs' order, so that errors come as they would
// from running the jobs one after another.
void RunTogether(std::span<const std::function<void()>> jobs);

}  // namespace transition::detail

#endif  // LUMIVANE_REFHOST_TRANSITION_TOGETHER_H
