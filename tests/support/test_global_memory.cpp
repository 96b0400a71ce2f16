/*
 * Backs GlobalAlloc and GlobalFree with malloc and free, and notes each request in a thread-local
 * State that the testmem functions read and set. Reset replaces the whole State, so it also clears
 * a planned failure and must come before FailAllocation. Blocks freed on another thread count
 * against that thread's live total.
 */
#include "test_global_memory.h"

#include <cstdlib>
#include <cstring>

#include "host/global_memory.h"

namespace testmem {
namespace {

struct State {
  std::vector<std::size_t> sizes;
  int fail_number = -1;
  int live = 0;
  bool all_zero_init = true;
};

State& ThreadState() {
  thread_local State state;
  return state;
}

}  // namespace

void Reset() { ThreadState() = State{}; }
void FailAllocation(int number) { ThreadState().fail_number = number; }
const std::vector<std::size_t>& RequestedSizes() { return ThreadState().sizes; }
int LiveAllocations() { return ThreadState().live; }
bool AllZeroInit() { return ThreadState().all_zero_init; }

}  // namespace testmem

extern "C" HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  testmem::State& state = testmem::ThreadState();
  const int number = static_cast<int>(state.sizes.size());
  // Recorded before the failure test, so a failed request still takes a number: FailAllocation(1)
  // lets request 0 through and fails the next.
  state.sizes.push_back(bytes);
  if ((flags & GMEM_ZEROINIT) == 0) state.all_zero_init = false;
  if (number == state.fail_number) return nullptr;
  // Not zero-filled unless asked, so a caller that forgets GMEM_ZEROINIT reads garbage.
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) return nullptr;
  std::memset(memory, (flags & GMEM_ZEROINIT) != 0 ? 0 : 0xA5, bytes);
  ++state.live;
  return memory;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory != nullptr) {
    --testmem::ThreadState().live;
    std::free(memory);
  }
  return nullptr;
}
