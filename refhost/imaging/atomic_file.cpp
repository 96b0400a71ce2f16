// Writing a file so that it appears whole or not at all: a temporary file in the same folder,
// flushed to disk, then renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "imaging/imaging.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& file) {
  return "'" + file.string() + "'";
}

fs::path FolderOf(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates a fresh file beside target; returns errno on failure, 0 on success.
  int Create(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "." + target.filename().string() + ".tmp-" +
                               std::to_string(::getpid()) + "-" + std::to_string(counter++);
      const fs::path candidate = FolderOf(target) / name;
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        path_ = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Writes all bytes, flushes them to the disk and closes; returns errno or 0.
  int WriteAndClose(std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t result = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (result < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += size_t(result);
    }
    if (::fsync(fd_) != 0) return errno;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno;
    return 0;
  }

  const fs::path& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  int fd_ = -1;
  fs::path path_;
  bool kept_ = false;
};

// Makes a rename durable; failure only loses durability, never the file, so it is not reported.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

[[noreturn]] void Fail(const fs::path& file, const std::string& reason) {
  throw ImageError("cannot write " + Quoted(file) + ": " + reason);
}

}  // namespace

void CheckOutputPath(const fs::path& file, bool overwrite) {
  if (file.empty()) throw ImageError("cannot write a file with an empty name");
  if (!file.has_filename()) Fail(file, "the path names a folder, not a file");
  std::error_code error;
  const auto status = fs::status(file, error);
  if (fs::is_directory(status)) Fail(file, "it is a folder");
  if (fs::exists(status) && !overwrite) Fail(file, "the file already exists");
  if (fs::exists(status) && !fs::is_regular_file(status)) Fail(file, "it is not a regular file");
  const fs::path folder = FolderOf(file);
  const auto folder_status = fs::status(folder, error);
  if (!fs::exists(folder_status)) Fail(file, "the folder " + Quoted(folder) + " does not exist");
  if (!fs::is_directory(folder_status)) Fail(file, Quoted(folder) + " is not a folder");
}

void WriteFileAtomically(const fs::path& file, std::span<const uint8_t> bytes, bool overwrite) {
  CheckOutputPath(file, overwrite);
  TemporaryFile temporary;
  if (const int error = temporary.Create(file); error != 0) {
    Fail(file, "cannot create a file in " + Quoted(FolderOf(file)) + ": " + std::strerror(error));
  }
  if (const int error = temporary.WriteAndClose(bytes); error != 0) {
    Fail(file, std::strerror(error));
  }
  // After a rename the temporary name is gone; after a hard link it is removed as usual.
  bool linked = false;
  if (overwrite) {
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) Fail(file, std::strerror(errno));
  } else if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, file.c_str(),
                         RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) Fail(file, "the file already exists");
    if (errno != EINVAL && errno != ENOSYS) Fail(file, std::strerror(errno));
    // A file system without an exclusive rename: a hard link fails just as well if file exists.
    if (::link(temporary.path().c_str(), file.c_str()) != 0) {
      Fail(file, errno == EEXIST ? std::string("the file already exists") : std::strerror(errno));
    }
    linked = true;
  }
  if (!linked) temporary.Keep();
  SyncFolder(FolderOf(file));
}

}  // namespace imaging
