// Pictures and render jobs for the reliability tests that drive the real module through the
// reference host.
#ifndef LUMIVANE_TESTS_RELIABILITY_RENDER_JOBS_H
#define LUMIVANE_TESTS_RELIABILITY_RENDER_JOBS_H

#include <cstdint>
#include <string>

#include "host/reference_host.h"

namespace reliability {

constexpr int32_t PARAM_COMPLETION = 1;
constexpr int32_t PARAM_REVEAL_LAYER = 2;
constexpr int32_t PARAM_GRADIENT_LAYER = 3;
constexpr int32_t PARAM_SOFTNESS = 4;
constexpr int32_t PARAM_DISPLACEMENT = 5;

// A busy picture: every channel varies with x and y, so a misplaced pixel shows. kind picks one
// of several patterns; 2 is a grey diagonal ramp, for a gradient layer.
inline refhost::HostImage BusyPicture(int32_t width, int32_t height, refhost::Depth depth,
                                      int kind) {
  refhost::HostImage image = refhost::HostImage::Make(width, height, depth);
  const int32_t full = depth == refhost::Depth::k16 ? 32768 : 255;
  const int64_t span = int64_t{width} + height > 2 ? int64_t{width} + height - 2 : 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto level = [&](int64_t v) {
        return static_cast<uint16_t>(((v % 256) + 256) % 256 * full / 255);
      };
      uint16_t c[4] = {static_cast<uint16_t>(full), 0, 0, 0};
      if (kind == 2) {
        const auto grey = static_cast<uint16_t>((int64_t{x} + y) * full / span);
        c[1] = c[2] = c[3] = grey;
      } else if (kind == 1) {
        c[1] = level(255 - 3 * x);
        c[2] = level(int64_t{x} * y);
        c[3] = level(128 + 7 * y);
      } else {
        c[1] = level(9 * x + y);
        c[2] = level(5 * y);
        c[3] = level((x ^ y) * 3);
      }
      for (int i = 0; i < 4; ++i) {
        if (depth == refhost::Depth::k8) {
          reinterpret_cast<uint8_t*>(&image.Row8(y)[x])[i] = static_cast<uint8_t>(c[i]);
        } else {
          reinterpret_cast<uint16_t*>(&image.Row16(y)[x])[i] = c[i];
        }
      }
    }
  }
  return image;
}

// The three layers of a transition.
struct Scene {
  refhost::HostImage input, reveal, gradient;

  Scene(int32_t width, int32_t height, refhost::Depth depth)
      : input(BusyPicture(width, height, depth, 0)),
        reveal(BusyPicture(width, height, depth, 1)),
        gradient(BusyPicture(width, height, depth, 2)) {}

  refhost::RenderJob Job(PF_Fixed completion) const {
    refhost::RenderJob job;
    job.input = &input;
    job.layers[PARAM_REVEAL_LAYER] = {refhost::LayerSource::Kind::kImage, &reveal};
    job.layers[PARAM_GRADIENT_LAYER] = {refhost::LayerSource::Kind::kImage, &gradient};
    job.sliders[PARAM_COMPLETION] = completion;
    job.settings.depth = input.depth;
    return job;
  }
};

}  // namespace reliability

#endif  // LUMIVANE_TESTS_RELIABILITY_RENDER_JOBS_H
