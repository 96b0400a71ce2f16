// Loading on Windows: the PiPL is the "PIPL" resource 16000 (language 1033) of the DLL. It is read
// with the file mapped as a data file and image resource, which runs none of the module's code
// (no DllMain, no static constructors); only then is the DLL loaded for real. Paths go to the
// system as wide characters.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/reference_host.h"
#include "module_loader.h"

namespace refhost {
namespace {

// Far above any real module; keeps a wrong path (a disk image, a video) from being read whole.
constexpr std::uintmax_t kMaxModuleFileBytes = std::uintmax_t{1} << 30;

// path::string() throws for a name the ANSI code page cannot hold; messages use UTF-8 instead.
std::string Shown(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

// "The specified module could not be found. (error 126)".
std::string SystemMessage(DWORD code) {
  std::array<char, 512> buffer{};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer.data(), DWORD(buffer.size()), nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    --length;
  }
  std::string text(buffer.data(), length);
  // Messages such as "Bad EXE format for %1" name the file through an insert.
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
    text.replace(at, 2, "the file");
  }
  return (text.empty() ? std::string("system error") : text) + " (error " + std::to_string(code) +
         ")";
}

// A module handle from LoadLibraryExW, freed at the end of its scope.
class LoadedModule {
 public:
  explicit LoadedModule(HMODULE handle) : handle_(handle) {}
  ~LoadedModule() {
    if (handle_ != nullptr) FreeLibrary(handle_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  HMODULE get() const { return handle_; }
  HMODULE release() {
    HMODULE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HMODULE handle_;
};

// Turns off the system's dialog boxes for a missing dependency or an unreadable file while a
// module loads: the failure comes back as an error code instead.
class QuietErrorMode {
 public:
  QuietErrorMode() : restore_(SetThreadErrorMode(kQuiet, &previous_) != FALSE) {}
  ~QuietErrorMode() {
    if (restore_) SetThreadErrorMode(previous_, nullptr);
  }
  QuietErrorMode(const QuietErrorMode&) = delete;
  QuietErrorMode& operator=(const QuietErrorMode&) = delete;

 private:
  static constexpr DWORD kQuiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  DWORD previous_ = 0;
  bool restore_;
};

struct LoadResult {
  HMODULE handle;
  DWORD error;  // GetLastError() when handle is null
};

LoadResult LoadQuietly(const std::filesystem::path& absolute, DWORD flags) {
  QuietErrorMode quiet;
  HMODULE handle = LoadLibraryExW(absolute.c_str(), nullptr, flags);
  return {handle, handle == nullptr ? GetLastError() : DWORD{0}};
}

// A relative name would make LoadLibraryExW search the system's DLL path; the module is the file
// the caller named.
std::filesystem::path AbsolutePath(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) throw HostError(Shown(file) + ": cannot resolve the path: " + error.message());
  return absolute;
}

enum class FileFormat { kPortableExecutable, kElf, kOther };

// Checks that the file is there and is a regular file, and tells the formats apart by their
// first bytes: "MZ" for a Windows module, "\x7f" "ELF" for a module of an ELF platform.
FileFormat ProbeModuleFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) {
    throw HostError(Shown(file) + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw HostError(Shown(file) + ": not an effect module (not a regular file)");
  }
  std::array<char, 4> magic{};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HostError(Shown(file) + ": cannot read the file");
  in.read(magic.data(), std::streamsize(magic.size()));
  const auto got = std::size_t(in.gcount());
  if (got >= 2 && magic[0] == 'M' && magic[1] == 'Z') return FileFormat::kPortableExecutable;
  constexpr char kElfMagic[4] = {'\x7f', 'E', 'L', 'F'};
  if (got == 4 && std::memcmp(magic.data(), kElfMagic, 4) == 0) return FileFormat::kElf;
  return FileFormat::kOther;
}

std::vector<uint8_t> ReadElfModulePipl(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw HostError(Shown(file) + ": cannot read: " + error.message());
  if (size > kMaxModuleFileBytes) {
    throw HostError(Shown(file) + ": not an effect module (larger than 1 GiB)");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw HostError(Shown(file) + ": cannot read the file");
  }
  try {
    const std::span<const uint8_t> pipl = FindModulePipl(bytes);
    return std::vector<uint8_t>(pipl.begin(), pipl.end());
  } catch (const HostError& failure) {
    throw HostError(Shown(file) + ": not an effect module: " + failure.what());
  }
}

std::vector<uint8_t> ReadResourcePipl(const std::filesystem::path& file) {
  const auto fail = [&](const std::string& why) {
    return HostError(Shown(file) + ": not an effect module: " + why);
  };
  const std::filesystem::path absolute = AbsolutePath(file);

  const LoadResult mapped =
      LoadQuietly(absolute, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (mapped.handle == nullptr) {
    throw fail("cannot read its resources: " + SystemMessage(mapped.error));
  }
  const LoadedModule image(mapped.handle);

  const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  static_assert(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) == PF_PIPL_RESOURCE_LANGUAGE);
  const wchar_t* const type = L"" PF_PIPL_RESOURCE_TYPE;
  HRSRC resource =
      FindResourceExW(image.get(), type, MAKEINTRESOURCEW(PF_PIPL_RESOURCE_ID), language);
  if (resource == nullptr) {
    const DWORD code = GetLastError();
    // Tell a resource in another language apart from one that is not there at all.
    if (FindResourceW(image.get(), MAKEINTRESOURCEW(PF_PIPL_RESOURCE_ID), type) != nullptr) {
      throw fail("its " PF_PIPL_RESOURCE_TYPE " resource " + std::to_string(PF_PIPL_RESOURCE_ID) +
                 " is not in language " + std::to_string(PF_PIPL_RESOURCE_LANGUAGE));
    }
    throw fail("no " PF_PIPL_RESOURCE_TYPE " resource " + std::to_string(PF_PIPL_RESOURCE_ID) +
               " (" + SystemMessage(code) + ")");
  }
  const DWORD size = SizeofResource(image.get(), resource);
  HGLOBAL loaded = LoadResource(image.get(), resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    throw fail("cannot load its " PF_PIPL_RESOURCE_TYPE " resource: " +
               SystemMessage(GetLastError()));
  }
  // The resource memory belongs to the mapping, which ends with image.
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> ReadModulePipl(const std::filesystem::path& module_file) {
  switch (ProbeModuleFile(module_file)) {
    case FileFormat::kPortableExecutable:
      return ReadResourcePipl(module_file);
    case FileFormat::kElf:
      return ReadElfModulePipl(module_file);
    case FileFormat::kOther:
      break;
  }
  throw HostError(Shown(module_file) +
                  ": not an effect module (neither a Windows DLL nor an ELF file)");
}

namespace detail {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& file) {
  const std::filesystem::path absolute = AbsolutePath(file);
  // LOAD_WITH_ALTERED_SEARCH_PATH: DLLs the module depends on are looked for beside it first.
  const LoadResult loaded = LoadQuietly(absolute, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loaded.handle == nullptr) {
    throw HostError(Shown(file) + ": cannot load the library: " + SystemMessage(loaded.error));
  }
  LoadedModule library(loaded.handle);  // freed if the allocation below throws
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(library.release()));
}

DynamicLibrary::~DynamicLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Find(const std::string& symbol) const {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), symbol.c_str());
  return reinterpret_cast<void*>(address);
}

std::filesystem::path DefaultModuleFileName() {
  return "lumivane.dll";
}

std::filesystem::path ExecutableFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) {
      throw HostError("cannot find the running executable: " + SystemMessage(GetLastError()));
    }
    // A full buffer means the name was cut short: try again with more room.
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    if (buffer.size() >= 32768)
      throw HostError("cannot find the running executable: name too long");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace detail
}  // namespace refhost
