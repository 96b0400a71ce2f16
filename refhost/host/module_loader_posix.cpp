// Loading on Linux and other ELF platforms: the PiPL is the ".pipl" section of the shared object,
// the library is opened with dlopen.
#include <dlfcn.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "host/reference_host.h"
#include "module_loader.h"

namespace refhost {
namespace {

// Far above any real module; keeps a wrong path (a disk image, a video) from being read whole.
constexpr std::uintmax_t kMaxModuleFileBytes = std::uintmax_t{1} << 30;

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) {
    throw HostError(file.string() + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw HostError(file.string() + ": not an effect module (not a regular file)");
  }
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw HostError(file.string() + ": cannot read: " + error.message());
  if (size > kMaxModuleFileBytes) {
    throw HostError(file.string() + ": not an effect module (larger than 1 GiB)");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw HostError(file.string() + ": cannot read the file");
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> ReadModulePipl(const std::filesystem::path& module_file) {
  const std::vector<uint8_t> bytes = ReadWholeFile(module_file);
  try {
    const std::span<const uint8_t> pipl = FindModulePipl(bytes);
    return std::vector<uint8_t>(pipl.begin(), pipl.end());
  } catch (const HostError& error) {
    throw HostError(module_file.string() + ": not an effect module: " + error.what());
  }
}

namespace detail {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& file) {
  // RTLD_LOCAL: the module's symbols stay its own; RTLD_NOW: a missing dependency fails here.
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw HostError(file.string() + ": cannot load the library: " +
                    (reason != nullptr ? reason : "unknown reason"));
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
  dlclose(handle_);
}

void* DynamicLibrary::Find(const std::string& symbol) const {
  return dlsym(handle_, symbol.c_str());
}

std::filesystem::path DefaultModuleFileName() {
  return "liblumivane.so";
}

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw HostError("cannot find the running executable: " + error.message());
  return self.parent_path();
}

}  // namespace detail
}  // namespace refhost
