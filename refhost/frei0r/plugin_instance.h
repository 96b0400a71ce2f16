// One frei0r instance of the transition: the effect module it renders through, its parameters,
// and the shaped gradient cached for speed. Frames go from frei0r's RGBA bytes straight into the
// host's 8-bit worlds and back; nothing else is kept between frames.
#ifndef LUMIVANE_REFHOST_FREI0R_PLUGIN_INSTANCE_H
#define LUMIVANE_REFHOST_FREI0R_PLUGIN_INSTANCE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "plugin_params.h"
#include "transition/transition.h"

namespace lumivane_frei0r {

// A frame's size as the host gave it at construction; frei0r keeps it for the instance's life.
struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Error (kRequest) for a size that pictures cannot have (0, or beyond imaging's limits).
FrameSize CheckedSize(unsigned width, unsigned height);

// frei0r's RGBA8888 frames hold the bytes red, green, blue, alpha in memory, rows packed.
refhost::HostImage FrameToWorld(const uint32_t* frame, FrameSize size);
imaging::RgbaImage FrameToPicture(const uint32_t* frame, FrameSize size);
// The world must be 8 bits at the frame's size.
void WorldToFrame(const refhost::HostImage& world, uint32_t* frame);
// from and to may be the same frame.
void CopyFrame(const uint32_t* from, uint32_t* to, FrameSize size);

// LUMIVANE_MODULE when set and not empty, otherwise the module built beside the plug-in (one
// folder up from bin/frei0r/, see transition::Effect::DefaultModulePath).
std::filesystem::path ModuleFile();

// The gradient as the parameters describe it, as the world handed to the host: a generator's
// picture or a PNG file, shaped at the frame's size. Error naming the parameter or file at fault.
refhost::HostImage GradientFromSettings(const Settings& settings, FrameSize size);
// The shaping the parameters ask for (fit only in the two-input form); Error for bad text.
transition::GradientShaping ShapingFromSettings(const Settings& settings);

class Instance {
 public:
  explicit Instance(FrameSize size) : size_(size) {}
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  FrameSize size() const { return size_; }

  // Loads the module before the instance is handed to the host. transition::Error when it cannot
  // be loaded or lacks what the plug-in drives; the instance then passes the first input through.
  void LoadEffect(const std::filesystem::path& module_file);

  void Set(int index, const void* value);
  void Get(int index, void* value);

  // Renders the transition into out. Throws on any failure; the caller reports it and passes the
  // first input through. third is the gradient in the three-input form, otherwise unused.
  void Update(const uint32_t* first, const uint32_t* second, const uint32_t* third, uint32_t* out);

  // Writes the message to stderr unless it is the last one this instance wrote, so a problem
  // that lasts is told once, not on every frame.
  void Report(std::string_view message);

 private:
  struct CachedGradient {
    Settings settings;  // those that made it: gradient, invert, fit, equalize, levels
    std::shared_ptr<const refhost::HostImage> world;
  };

  // What one frame needs from the instance, taken under the lock.
  struct FramePlan {
    Settings settings;
    std::shared_ptr<const refhost::HostImage> gradient;  // two-input form
  };
  FramePlan Plan();
  std::shared_ptr<const refhost::HostImage> CachedGradientWorld();  // with mutex_ held
  refhost::RenderJob Job(const Settings& settings, const refhost::HostImage& own,
                         const refhost::HostImage& reveal,
                         const refhost::HostImage& gradient) const;

  const FrameSize size_;
  std::unique_ptr<transition::Effect> effect_;  // set once, before the host sees the instance
  Sliders sliders_;
  int32_t reveal_index_ = 0;
  int32_t gradient_index_ = 0;

  std::mutex mutex_;  // guards settings_ and cache_
  Settings settings_;
  std::unique_ptr<CachedGradient> cache_;

  std::mutex report_mutex_;
  std::string last_report_;
};

}  // namespace lumivane_frei0r

#endif  // LUMIVANE_REFHOST_FREI0R_PLUGIN_INSTANCE_H
