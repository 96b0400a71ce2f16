// Writing a file so that it appears whole or not at all: a temporary file in the same folder,
// flushed to disk, then renamed into place.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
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

#ifdef _WIN32
// "Access is denied (error 5)".
std::string SystemMessage(DWORD code) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, DWORD(sizeof buffer), nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == '.' || buffer[length - 1] == ' ')) {
    --length;
  }
  return (length > 0 ? std::string(buffer, length) : std::string("system error")) + " (error " +
         std::to_string(code) + ")";
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates a fresh file beside target; returns the system error code, 0 on success.
  DWORD Create(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring name = L"." + target.filename().wstring() + L".tmp-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter++);
      const fs::path candidate = FolderOf(target) / name;
      HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        path_ = candidate;
        return 0;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
  }

  // Writes all bytes, flushes them to the disk and closes; returns the system error code or 0.
  DWORD WriteAndClose(std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
      const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - written, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(handle_, bytes.data() + written, chunk, &done, nullptr)) return GetLastError();
      written += done;
    }
    if (!FlushFileBuffers(handle_)) return GetLastError();
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return GetLastError();
    return 0;
  }

  const fs::path& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  fs::path path_;
  bool kept_ = false;
};
#else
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
#endif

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

#ifdef _WIN32
void WriteFileAtomically(const fs::path& file, std::span<const uint8_t> bytes, bool overwrite) {
  CheckOutputPath(file, overwrite);
  TemporaryFile temporary;
  if (const DWORD error = temporary.Create(file); error != 0) {
    Fail(file, "cannot create a file in " + Quoted(FolderOf(file)) + ": " + SystemMessage(error));
  }
  if (const DWORD error = temporary.WriteAndClose(bytes); error != 0) {
    Fail(file, SystemMessage(error));
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails if file exists, as one step.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(temporary.path().c_str(), file.c_str(), flags)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      Fail(file, "the file already exists");
    }
    Fail(file, SystemMessage(error));
  }
  temporary.Keep();
}
#else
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

#endif

}  // namespace imaging
