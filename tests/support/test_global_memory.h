// Control over the GlobalAlloc/GlobalFree that test executables link instead of the platform
// layer. State is per thread, so renders on other threads are not affected.
#ifndef LUMIVANE_TESTS_TEST_GLOBAL_MEMORY_H
#define LUMIVANE_TESTS_TEST_GLOBAL_MEMORY_H

#include <cstddef>
#include <vector>

namespace testmem {

// Forgets what was recorded and stops failing.
void Reset();

// The allocation with this 0-based number, counted from the last Reset, returns null.
void FailAllocation(int number);

// Byte sizes of every request since the last Reset, failed ones included, in order.
const std::vector<std::size_t>& RequestedSizes();

// Allocations made and not yet freed.
int LiveAllocations();

// True when every allocation so far was asked for with GMEM_ZEROINIT.
bool AllZeroInit();

}  // namespace testmem

#endif  // LUMIVANE_TESTS_TEST_GLOBAL_MEMORY_H
