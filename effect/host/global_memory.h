// Zero-filled scratch memory for the blur. On Windows these are the system's heap calls; elsewhere
// a tiny platform layer provides the same two calls with the same contract: GlobalAlloc returns
// null on failure, GlobalFree returns null on success. The non-Windows definitions live in a
// library of their own (lumivane_platform) so a test can link its own and make allocations fail.
#ifndef LUMIVANE_HOST_GLOBAL_MEMORY_H
#define LUMIVANE_HOST_GLOBAL_MEMORY_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstddef>

using HGLOBAL = void*;
using UINT = unsigned int;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

extern "C" {
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
HGLOBAL GlobalFree(HGLOBAL memory);
}
#endif

#endif  // LUMIVANE_HOST_GLOBAL_MEMORY_H
