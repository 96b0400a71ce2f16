// Loading on Linux and other ELF platforms: the PiPL is the ".pipl" section of the shared object,
// the library is opened with dlopen.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "host/reference_host.h"
#include "module_loader.h"

namespace refhost {
namespace {

// Far above any real module; keeps a wrong path (a disk image, a video) from being read whole.
constexpr std::uintmax_t kMaxModuleFileBytes = std::uintmax_t{1} << 30;

// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. What was opened is what is checked.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw HostError(file.string() + ": no such file");
    throw HostError(file.string() + ": cannot read: " + std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    throw HostError(file.string() + ": cannot read: " + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    throw HostError(file.string() + ": not an effect module (not a regular file)");
  }
  if (status.st_size < 0 || std::uintmax_t(status.st_size) > kMaxModuleFileBytes) {
    throw HostError(file.string() + ": not an effect module (larger than 1 GiB)");
  }
  std::vector<uint8_t> bytes(size_t(status.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw HostError(file.string() + ": cannot read the file");
    done += size_t(got);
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
  // A name without a '/' would send dlopen searching the library path, and another file of that
  // name could be loaded and run in place of the one given: an absolute path is taken as it is.
  std::error_code error;
  const std::filesystem::path exact = std::filesystem::absolute(file, error);
  if (error) throw HostError(file.string() + ": cannot load the library: " + error.message());
  // RTLD_LOCAL: the module's symbols stay its own; RTLD_NOW: a missing dependency fails here.
  dlerror();
  void* handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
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
