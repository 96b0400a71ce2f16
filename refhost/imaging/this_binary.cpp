// The binary this library is linked into; see imaging.h.
#include "imaging/imaging.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <iterator>
#include <string>
#include <system_error>

namespace imaging {

namespace fs = std::filesystem;

std::optional<fs::path> ThisBinary() {
#ifdef _WIN32
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ThisBinary), &self)) {
    return std::nullopt;
  }
  wchar_t name[32768];
  const DWORD length = GetModuleFileNameW(self, name, DWORD(std::size(name)));
  if (length == 0 || length >= std::size(name)) return std::nullopt;
  return fs::path(std::wstring(name, length));
#else
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<const void*>(&ThisBinary), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0) {
    return std::nullopt;
  }
  // The executable's own entry has no name: dladdr would give its argv[0], a bare "lumivane"
  // when it was started from PATH.
  const bool executable = map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0';
  std::error_code error;
  const fs::path file = fs::canonical(executable ? "/proc/self/exe" : map->l_name, error);
  if (error) return std::nullopt;
  return file;
#endif
}

}  // namespace imaging
