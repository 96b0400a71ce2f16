#include "host/global_memory.h"

#include <cstdlib>
#include <cstring>

extern "C" HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  // calloc zero-fills; without GMEM_ZEROINIT the contents are unspecified, as on Windows.
  if (bytes == 0) bytes = 1;
  return (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}

extern "C" HGLOBAL GlobalFree(HGLOBAL memory) {
  std::free(memory);
  return nullptr;
}
