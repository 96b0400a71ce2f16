// The platform part of loading a module: opening the dynamic library and finding its symbols, and
// the module file name a platform uses. One source file per platform implements it
// (module_loader_posix.cpp: dlopen; a Windows file: LoadLibrary). ReadModulePipl, declared in
// reference_host.h, is also implemented there, since where the PiPL lives depends on the format.
#ifndef LUMIVANE_REFHOST_MODULE_LOADER_H
#define LUMIVANE_REFHOST_MODULE_LOADER_H

#include <filesystem>
#include <memory>
#include <string>

namespace refhost::detail {

class DynamicLibrary {
 public:
  // Loads the library; throws HostError with the system's reason when it cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Open(const std::filesystem::path& file);
  ~DynamicLibrary();  // unloads
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The exported symbol's address, or null when the library does not export it.
  void* Find(const std::string& symbol) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The file name of the effect module built beside the tool ("liblumivane.so" on Linux).
std::filesystem::path DefaultModuleFileName();
// The folder of the running executable; throws HostError when it cannot be found.
std::filesystem::path ExecutableFolder();

}  // namespace refhost::detail

#endif  // LUMIVANE_REFHOST_MODULE_LOADER_H
