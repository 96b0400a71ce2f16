// A fresh temporary folder for one test, removed with everything in it at the end.
#ifndef LUMIVANE_TESTS_TOOL_TEMP_FOLDER_H
#define LUMIVANE_TESTS_TOOL_TEMP_FOLDER_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// The constructor creates the directory on disk and the destructor deletes it, so paths taken from
// path() are valid only while the object lives.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumivane-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real name only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which would end the program from a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the same folder a second time, perhaps while still in use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Names of the entries directly inside, sorted.
  std::vector<std::string> Entries() const { return EntriesOf(path_); }
  static std::vector<std::string> EntriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

#endif  // LUMIVANE_TESTS_TOOL_TEMP_FOLDER_H
