// The reference host: loads an effect module as a compositing host does and implements the host
// side of the effect API (worlds, suites, parameter checkouts, copy, sampling, a multithreaded
// iterate, progress). The lumivane tool and the host tests drive effects through this interface.
#ifndef LUMIVANE_REFHOST_REFERENCE_HOST_H
#define LUMIVANE_REFHOST_REFERENCE_HOST_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_api.h"

namespace refhost {

// Every failure the host can describe: a file that is not a module, a malformed PiPL, a module
// that fails to register, a job the module cannot take. The message is meant for a user.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "516 (PF_Err_BAD_CALLBACK_PARAM)", or the bare number for a code the host does not know.
std::string DescribeError(PF_Err code);

// ---- Registration data -------------------------------------------------------------------------

struct PiplInfo {
  uint32_t kind = 0;  // PF_Kind_EFFECT for an effect
  std::string name;
  std::string category;
  std::string entry_point_x64;  // the command entry's exported name
  uint16_t property_version_major = 0;
  uint16_t property_version_minor = 0;
  uint16_t api_version_major = 0;
  uint16_t api_version_minor = 0;
  uint32_t effect_version = 0;
  uint16_t info_flags = 0;
  uint32_t out_flags = 0;
  uint32_t out_flags2 = 0;
  std::string match_name;
  uint32_t reserved_info = 0;
  std::string support_url;
};

// Parses PiPL bytes; every offset and length is checked against the buffer. Throws HostError.
PiplInfo ParsePipl(std::span<const uint8_t> bytes);

// Reads the PiPL bytes of a module file without loading or running it: the ".pipl" section of
// an ELF file, or the "PIPL" resource 16000 of a Windows module. Throws HostError.
std::vector<uint8_t> ReadModulePipl(const std::filesystem::path& module_file);

// The bytes of the named section of an ELF64 little-endian file held in memory. The file is
// untrusted: every offset, size, count and name index is checked against the buffer. The result
// points into elf_file. Throws HostError (not an ELF file, malformed headers, no such section, or
// the section named more than once).
std::span<const uint8_t> ReadElfSection(std::span<const uint8_t> elf_file,
                                        std::string_view section_name);

// The PiPL bytes of an effect module held in memory: the ELF file must be a shared object and
// carry a ".pipl" section. The result points into module_file. Throws HostError.
std::span<const uint8_t> FindModulePipl(std::span<const uint8_t> module_file);

// What PluginDataEntryFunction2 reported through the registration callback.
struct Registration {
  std::string name;
  std::string match_name;
  std::string category;
  std::string entry_point;
  int32_t kind = 0;
  int32_t api_version_major = 0;
  int32_t api_version_minor = 0;
  int32_t reserved_info = 0;
  std::string support_url;
};

// A parameter as the effect declared it in Params Setup.
struct ParamInfo {
  int32_t index = 0;  // position in the parameter array (1 is the first declared)
  int32_t id = 0;
  int32_t type = 0;  // PF_Param_LAYER or PF_Param_FIX_SLIDER
  std::string name;
  PF_FixedSliderDef slider{};  // for PF_Param_FIX_SLIDER
  int32_t layer_default = 0;   // for PF_Param_LAYER: PF_LayerDefault_MYSELF or _NONE
};

// ---- Pictures ----------------------------------------------------------------------------------

enum class Depth { k8 = 8, k16 = 16 };

// A picture in host pixels: rows packed, each pixel a PF_Pixel (8 bits, 0..255) or a PF_Pixel16
// (16 bits, 0..32768), channels alpha, red, green, blue. The host treats the four channels alike:
// it neither premultiplies nor unpremultiplies, and its resampling filters each one on its own.
struct HostImage {
  int32_t width = 0;
  int32_t height = 0;
  Depth depth = Depth::k8;
  std::vector<uint8_t> pixels;

  static HostImage Make(int32_t width, int32_t height, Depth depth);  // zero-filled
  int32_t pixel_bytes() const { return depth == Depth::k16 ? 8 : 4; }
  int32_t row_bytes() const { return width * pixel_bytes(); }
  PF_Pixel* Row8(int32_t y) {
    return reinterpret_cast<PF_Pixel*>(pixels.data() + size_t(y) * size_t(row_bytes()));
  }
  const PF_Pixel* Row8(int32_t y) const {
    return reinterpret_cast<const PF_Pixel*>(pixels.data() + size_t(y) * size_t(row_bytes()));
  }
  PF_Pixel16* Row16(int32_t y) {
    return reinterpret_cast<PF_Pixel16*>(pixels.data() + size_t(y) * size_t(row_bytes()));
  }
  const PF_Pixel16* Row16(int32_t y) const {
    return reinterpret_cast<const PF_Pixel16*>(pixels.data() + size_t(y) * size_t(row_bytes()));
  }
};

// ---- Rendering ---------------------------------------------------------------------------------

// What a layer parameter points at.
struct LayerSource {
  enum class Kind { kMyself, kNone, kImage };
  Kind kind = Kind::kMyself;
  const HostImage* image = nullptr;  // for kImage; at full resolution, any size
};

struct RenderSettings {
  Depth depth = Depth::k8;
  bool high_quality = false;
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  PF_RationalScale pixel_aspect_ratio{1, 1};
  int32_t current_time = 0;
  int32_t time_step = 1;
  uint32_t time_scale = 30;
  int threads = 0;  // pixel threads for this render's iterate; 0 takes every core
};

// Pictures of the other depth than settings.depth are converted first (rounded to nearest);
// a 16-bit channel above 32768 is refused, unless the caller vouches for its pictures.
struct RenderJob {
  const HostImage* input = nullptr;       // the effect's own layer, at full resolution
  std::map<int32_t, LayerSource> layers;  // by parameter index; missing: the declared default
  std::map<int32_t, PF_Fixed> sliders;    // by parameter index; missing: the declared default
  RenderSettings settings;
  // The caller made or checked every picture of the job so that no 16-bit channel exceeds
  // 32768 (as the tool's file conversions do), so the host skips its scan of every channel.
  bool channels_in_range = false;
  // Called from the render's thread with done out of total; return false to stop the render.
  std::function<bool(int64_t done, int64_t total)> progress;
};

// The length of a layer side at a downsample factor: ceil(length * num / den), at least 1. Every
// layer world of a render, and the output world, is made at the downsampled size of its image.
// Throws HostError for a factor that is not in (0, 1] (num and den positive, num <= den).
int32_t DownsampledLength(int32_t length, PF_RationalScale factor);

struct RenderOutcome {
  PF_Err code = PF_Err_NONE;
  HostImage output;  // the output world at the downsampled size of the input
};

// One loaded effect module. Loading reads and checks the PiPL, loads the library, resolves the
// entry named there, registers the effect and runs Global Setup and Params Setup.
class Module {
 public:
  static std::unique_ptr<Module> Load(const std::filesystem::path& module_file);  // HostError
  ~Module();  // unloads; reports to stderr any suite acquired and never released
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module built beside the running executable (the common case for the tool).
  static std::filesystem::path DefaultModulePath();

  const std::filesystem::path& file() const;
  const PiplInfo& pipl() const;
  const Registration& registration() const;
  uint32_t version() const;  // my_version from Global Setup
  PF_OutFlags out_flags() const;
  PF_OutFlags2 out_flags2() const;
  bool deep_color_aware() const;                 // may render 16 bits per channel
  bool threaded() const;                         // may run several renders at once
  const std::vector<ParamInfo>& params() const;  // index 1 up; PARAM_INPUT is not declared

  std::string About();  // the About text, carriage returns as line breaks

  // Renders one frame. Thread-safe; renders run at once only when the effect declared threaded
  // rendering. Throws HostError for a job the module cannot take (16 bits for an effect that is
  // not deep-colour aware, a missing input, a value out of a parameter's valid range), and for an
  // effect that breaks the API (a world not disposed, a checkout not checked in, an exception out
  // of its entry point). An exception thrown by job.progress ends the render and is rethrown.
  // A non-zero code from the effect is not an exception: it is in RenderOutcome::code.
  // recycled_output, typically the output of an earlier render, lends its memory to this
  // render's output when it has the same byte size, so a sequence does not map and clear a new
  // frame for every render.
  RenderOutcome Render(const RenderJob& job, HostImage recycled_output = {});

  // Suites acquired and not yet released, by name and version (empty when balanced).
  std::map<std::pair<std::string, int32_t>, int64_t> OutstandingSuites() const;

  struct State;

 private:
  explicit Module(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace refhost

#endif  // LUMIVANE_REFHOST_REFERENCE_HOST_H
