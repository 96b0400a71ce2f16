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
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "imaging/imaging.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& file) {
  // Appended rather than "'" + file.string(): GCC 12 at -O3 warns (-Wrestrict) on the inlined
  // insert at the front of a temporary string, falsely.
  std::string quoted = "'";
  quoted += file.string();
  quoted += '\'';
  return quoted;
}

fs::path FolderOf(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

constexpr std::string_view kTemporaryMark = ".tmp-";

#ifdef _WIN32
uint64_t CurrentProcessId() {
  return GetCurrentProcessId();
}
size_t LongestName(const fs::path&) {
  return 255;
}
#else
uint64_t CurrentProcessId() {
  return uint64_t(::getpid());
}
// The folder's longest file name in bytes; 255, the common one, when it does not say.
size_t LongestName(const fs::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? size_t(longest) : 255;
}
#endif

// The first bytes of text, at most limit of them, cut before a UTF-8 continuation byte.
std::string_view WholeCharacters(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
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

std::string ErrorText(DWORD code) {
  return SystemMessage(code);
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
std::string ErrorText(int code) {
  return std::strerror(code);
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
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = TemporaryPathFor(target, counter++);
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

// The PID in one of our temporary names, ".NAME.tmp-PID-N" (NAME not empty, PID and N decimal
// without leading zeros, nothing after N); nullopt for any other name.
std::optional<pid_t> LeftoverPid(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == name.npos || mark < 2) return std::nullopt;
  const std::string_view numbers = name.substr(mark + kTemporaryMark.size());
  const size_t dash = numbers.find('-');
  if (dash == numbers.npos) return std::nullopt;
  const auto is_number = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 19 && (digits[0] != '0' || digits.size() == 1) &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view pid_text = numbers.substr(0, dash);
  if (!is_number(pid_text) || !is_number(numbers.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool ProcessRuns(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A file that a process on another machine sharing the folder still writes is touched within
// seconds; one untouched this long belongs to no running write.
constexpr time_t kLeftoverAgeSeconds = 60;

// An open folder, closed with its owner.
class FolderHandle {
 public:
  explicit FolderHandle(const fs::path& folder) : dir_(::opendir(folder.c_str())) {}
  ~FolderHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Removes what killed runs left in folder (see WriteFileAtomically), once a process a folder: a
// sequence of many frames lists its folder once, not once a frame. Never throws; a leftover that
// cannot be removed stays.
void RemoveLeftovers(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!cleaned.insert(folder.string()).second) return;
  }
  const FolderHandle handle(folder);
  if (handle.get() == nullptr) return;
  const int folder_fd = ::dirfd(handle.get());
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::optional<pid_t> pid = LeftoverPid(entry->d_name);
    if (!pid || ProcessRuns(*pid)) continue;
    struct stat status {};
    if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1 ||
        now - status.st_mtime < kLeftoverAgeSeconds) {
      continue;
    }
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
}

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

fs::path TemporaryPathFor(const fs::path& file, uint64_t counter, std::string_view suffix) {
  std::string name = file.filename().string();
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    name.resize(name.size() - suffix.size());
  }
  const std::string tail = std::string(kTemporaryMark) + std::to_string(CurrentProcessId()) + "-" +
                           std::to_string(counter) + std::string(suffix);
  const size_t longest = LongestName(FolderOf(file));
  // The dot and the tail always fit a real file system's names; the name takes what is left.
  const size_t room = longest > tail.size() + 2 ? longest - tail.size() - 1 : 1;
  std::string hidden = ".";  // appended, as in Quoted
  hidden += WholeCharacters(name, room);
  hidden += tail;
  return FolderOf(file) / hidden;
}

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

StagedFile::StagedFile(const fs::path& file, std::span<const uint8_t> bytes) : file_(file) {
  CheckOutputPath(file, true);
#ifndef _WIN32
  RemoveLeftovers(FolderOf(file));
#endif
  TemporaryFile temporary;
  if (const auto error = temporary.Create(file); error != 0) {
    Fail(file, "cannot create a file in " + Quoted(FolderOf(file)) + ": " + ErrorText(error));
  }
  if (const auto error = temporary.WriteAndClose(bytes); error != 0) Fail(file, ErrorText(error));
  temporary_ = temporary.path();
  temporary.Keep();  // from here on this object removes it
}

StagedFile::~StagedFile() {
  Remove();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)), temporary_(std::exchange(other.temporary_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Remove();
    file_ = std::move(other.file_);
    temporary_ = std::exchange(other.temporary_, {});
  }
  return *this;
}

void StagedFile::Remove() noexcept {
  if (temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
  temporary_.clear();
}

#ifdef _WIN32
void StagedFile::Place(bool overwrite) {
  if (temporary_.empty()) Fail(file_, "the file was placed already");
  CheckOutputPath(file_, overwrite);
  // Without MOVEFILE_REPLACE_EXISTING the move fails if file exists, as one step.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(temporary_.c_str(), file_.c_str(), flags)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      Fail(file_, "the file already exists");
    }
    Fail(file_, SystemMessage(error));
  }
  temporary_.clear();
}

// The moves are written through already.
void SyncFolderOf(const fs::path&) noexcept {}
#else
void StagedFile::Place(bool overwrite) {
  if (temporary_.empty()) Fail(file_, "the file was placed already");
  CheckOutputPath(file_, overwrite);
  if (overwrite) {
    if (::rename(temporary_.c_str(), file_.c_str()) != 0) Fail(file_, std::strerror(errno));
  } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) !=
             0) {
    if (errno == EEXIST) Fail(file_, "the file already exists");
    if (errno != EINVAL && errno != ENOSYS) Fail(file_, std::strerror(errno));
    // A file system without an exclusive rename: a hard link fails just as well if file exists;
    // the temporary name is then removed as usual.
    if (::link(temporary_.c_str(), file_.c_str()) != 0) {
      Fail(file_, errno == EEXIST ? std::string("the file already exists") : std::strerror(errno));
    }
    Remove();
  }
  temporary_.clear();  // renamed: the name is gone
}

void SyncFolderOf(const fs::path& file) noexcept {
  try {
    SyncFolder(FolderOf(file));
  } catch (...) {  // the path's conversion may allocate; durability only is lost
  }
}
#endif

void WriteFileAtomically(const fs::path& file, std::span<const uint8_t> bytes, bool overwrite) {
  CheckOutputPath(file, overwrite);
  StagedFile staged(file, bytes);
  staged.Place(overwrite);
  SyncFolderOf(file);
}

}  // namespace imaging
