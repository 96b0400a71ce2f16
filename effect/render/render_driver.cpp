#include "render/render_driver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "params/parameters.h"
#include "render/melt_blur.h"
#include "render/melt_pass.h"
#include "render/melt_pixel.h"
#include "render/resolution_scale.h"

namespace lumivane {
namespace {

// What the 8- and 16-bit drivers differ in.
struct Depth8 {
  using Pixel = PF_Pixel;
  using IterateSuite = PF_Iterate8SuiteV1;
  using PixelFunction = PF_IteratePixel8Func;
  static constexpr SuiteId ITERATE_SUITE = SuiteId::ITERATE8;
  static constexpr PixelFunction PIXEL_FUNCTION = &MeltPixel8;
  static constexpr int32_t LARGEST_SUM = 3 * 255;

  // A pixel's brightness from the sum of its red, green and blue.
  static double Brightness(int32_t sum) { return static_cast<double>(static_cast<float>(sum)); }
};

struct Depth16 {
  using Pixel = PF_Pixel16;
  using IterateSuite = PF_Iterate16SuiteV1;
  using PixelFunction = PF_IteratePixel16Func;
  static constexpr SuiteId ITERATE_SUITE = SuiteId::ITERATE16;
  static constexpr PixelFunction PIXEL_FUNCTION = &MeltPixel16;
  static constexpr int32_t LARGEST_SUM = 3 * 65535;  // channels above 32768 included

  // 255/32768: the 16-bit sum on the 8-bit scale, in single precision.
  static double Brightness(int32_t sum) {
    const float scaled = static_cast<float>(sum) * 0.007781982421875f;
    return static_cast<double>(scaled);
  }
};

static_assert(SuiteEntryOf(Depth8::ITERATE_SUITE).version == 1);
static_assert(SuiteEntryOf(Depth16::ITERATE_SUITE).version == 1);

constexpr double FULL_BRIGHTNESS = 765.0;      // R + G + B at full, on the 8-bit scale
constexpr double COMPLETION_DIVISOR = 8566.0;  // completion's fixed value per brightness step
constexpr double FIXED_ONE = 65536.0;
constexpr double SOFTNESS_RADIUS_LIMIT = 498.0;
constexpr double LIGHT_Z_LIMIT = 3.0;
constexpr int32_t MAP_PROGRESS_DONE = 0x2000;  // one eighth of the work
constexpr int32_t MAP_PROGRESS_TOTAL = 0x10000;

PF_Err Copy(PF_InData* in_data, PF_EffectWorld* src, PF_EffectWorld* dst) {
  return in_data->utils->copy(in_data->effect_ref, src, dst, nullptr, nullptr);
}

// The smallest channel sum whose pixel is revealed (threshold > brightness fails), or
// LARGEST_SUM + 1 when none is. Brightness never decreases as the sum grows (a conversion and a
// product by a positive constant, each rounded), so the comparison is true for every smaller sum
// and false for every larger one, and the map loop compares integer sums with this one.
template <typename Depth>
int32_t FirstRevealedSum(double threshold) {
  int32_t low = 0;
  int32_t high = Depth::LARGEST_SUM + 1;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (threshold > Depth::Brightness(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// What the map's rows are built from: the gradient copy in the output, the map's width (it has
// the input's size), and the smallest channel sum that is revealed (a pixel exactly as bright as
// the threshold is).
struct MeltMapRows {
  const PF_EffectWorld* gradient;
  int32_t map_width;
  int32_t revealed_from;
};

// Writes map rows first_row .. first_row + row_count - 1, row k of them at rows + k × rowbytes
// bytes. The loop stays inside the gradient: where the output is smaller than the map, the
// entries outside it are 0.0 (the effect's own layer), so every entry of the map is defined.
template <typename Depth>
void BuildMeltMapRows(void* context, int32_t first_row, int32_t row_count, float* rows,
                      std::ptrdiff_t rowbytes) {
  using Pixel = typename Depth::Pixel;
  const auto& source = *static_cast<const MeltMapRows*>(context);
  const PF_EffectWorld& gradient = *source.gradient;
  const int32_t shared_width = std::min(gradient.width, source.map_width);
  const auto* gradient_bytes = static_cast<const char*>(gradient.data);
  for (int32_t k = 0; k < row_count; ++k) {
    const int32_t y = first_row + k;
    auto* const map_row = reinterpret_cast<float*>(reinterpret_cast<char*>(rows) + k * rowbytes);
    int32_t x = 0;
    if (y < gradient.height) {
      const auto* const gradient_row =
          reinterpret_cast<const Pixel*>(gradient_bytes + std::ptrdiff_t{y} * gradient.rowbytes);
      for (; x < shared_width; ++x) {
        const Pixel& pixel = gradient_row[x];
        const int32_t sum = int32_t{pixel.red} + int32_t{pixel.green} + int32_t{pixel.blue};
        map_row[x] = sum >= source.revealed_from ? 1.0f : 0.0f;
      }
    }
    for (; x < source.map_width; ++x) map_row[x] = 0.0f;
  }
}

template <typename Depth>
PF_Err RenderAtDepth(RenderContext* context) {
  PF_InData* in_data = context->in_data;
  PF_ParamDef** params = context->params;
  PF_EffectWorld* output = context->output;
  PF_EffectWorld* input = &params[PARAM_INPUT]->u.ld.world;

  const ResolutionScale scale(in_data);
  const double completion = static_cast<double>(params[PARAM_COMPLETION]->u.fd.value);
  const double threshold = FULL_BRIGHTNESS - completion / COMPLETION_DIVISOR;
  const double softness = static_cast<double>(params[PARAM_SOFTNESS]->u.fd.value) / FIXED_ONE;
  const double displacement =
      static_cast<double>(params[PARAM_DISPLACEMENT]->u.fd.value) / FIXED_ONE;

  if (threshold >= FULL_BRIGHTNESS) return Copy(in_data, input, output);

  ParamCheckout reveal(context, PARAM_REVEAL_LAYER);
  if (const PF_Err err = reveal.Checkout(); err != PF_Err_NONE) return err;
  PF_EffectWorld* reveal_layer = reveal.LayerWorld();
  if (reveal_layer == nullptr) return Copy(in_data, input, output);
  if (threshold <= 0.0) return Copy(in_data, reveal_layer, output);

  ScratchWorld reveal_copy(context);
  if (const PF_Err err =
          reveal_copy.Allocate(input->width, input->height, QueryOutputPixelFormat(context), false);
      err != PF_Err_NONE) {
    return err;
  }
  // The pixel function reads this world's pixels directly; a world made without any would be
  // read through a null pointer.
  if (reveal_copy.World() == nullptr) return PF_Err_OUT_OF_MEMORY;
  if (const PF_Err err = Copy(in_data, reveal_layer, reveal_copy.World()); err != PF_Err_NONE) {
    return err;
  }
  if (const PF_Err err = reveal.Checkin(); err != PF_Err_NONE) return err;

  ParamCheckout gradient(context, PARAM_GRADIENT_LAYER);
  if (const PF_Err err = gradient.Checkout(); err != PF_Err_NONE) return err;
  PF_EffectWorld* gradient_layer = gradient.LayerWorld();
  if (gradient_layer == nullptr) return Copy(in_data, input, output);
  if (const PF_Err err = Copy(in_data, gradient_layer, output); err != PF_Err_NONE) return err;
  if (const PF_Err err = gradient.Checkin(); err != PF_Err_NONE) return err;

  ScratchWorld map(context);
  if (const PF_Err err = map.Allocate(input->width, input->height, FORMAT_CODE_8BIT, false);
      err != PF_Err_NONE) {
    return err;
  }
  if (map.World() == nullptr) return PF_Err_OUT_OF_MEMORY;
  // The map is read from the gradient copy in the output, which must have pixels to read.
  if (output->data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

  // Building the map calls no host function, so the progress report may come first: the blur
  // then builds the map's rows as it blurs them, while they are in the cache.
  if (const PF_Err err =
          in_data->inter.progress(in_data->effect_ref, MAP_PROGRESS_DONE, MAP_PROGRESS_TOTAL);
      err != PF_Err_NONE) {
    return err;
  }

  PF_EffectWorld* const map_world = map.World();
  MeltMapRows map_rows{output, map_world->width, FirstRevealedSum<Depth>(threshold)};
  const double radius = std::min(SOFTNESS_RADIUS_LIMIT, 2.0 * softness);
  if (radius > 0.0) {
    // A blur that cannot run still builds the map, and leaves it unsoftened; the render goes on.
    const MapRowSource map_source{&map_rows, &BuildMeltMapRows<Depth>};
    BuildAndBlurMeltMap(map_source, scale.scale_x * radius, scale.scale_y * radius, map_world);
  } else {
    BuildMeltMapRows<Depth>(&map_rows, 0, map_world->height, static_cast<float*>(map_world->data),
                            map_world->rowbytes);
  }

  double light[3] = {-0.5, -0.5, std::min(LIGHT_Z_LIMIT, radius / 20.0 + 0.25)};
  NormalizeVector3(in_data, light);  // never zero: x and y are fixed

  MeltPassRecord record{};
  std::copy(std::begin(light), std::end(light), record.light);
  record.displacement = displacement;
  record.high_quality = context->high_quality;
  record.map_world = map.World();
  record.map_stride = record.map_world->rowbytes >> 2;
  record.max_x = static_cast<double>(input->width) * scale.inv_scale_x - 1.0;
  record.max_y = static_cast<double>(input->height) * scale.inv_scale_y - 1.0;
  record.inv_scale_x = scale.inv_scale_x;
  record.inv_scale_y = scale.inv_scale_y;
  record.scale_x_fixed = scale.scale_x_fixed;
  record.scale_y_fixed = scale.scale_y_fixed;
  record.scale_x = scale.scale_x;
  record.scale_y = scale.scale_y;
  record.effect_ref = in_data->effect_ref;
  record.input_samp.src = input;
  record.reveal_samp.src = reveal_copy.World();
  record.in_data = in_data;
  record.map_width = record.map_world->width;
  record.map_height = record.map_world->height;

  // A cache of the driver's own: the iterate suite is released before the worlds are disposed.
  SuiteCache iterate_suites(in_data->pica_basicP);
  const auto* suite = iterate_suites.GetSuiteAs<typename Depth::IterateSuite>(Depth::ITERATE_SUITE);
  return suite->iterate(in_data, 0, output->height, input, nullptr, &record, Depth::PIXEL_FUNCTION,
                        output);
}

}  // namespace

PF_Err RenderTransition(RenderContext* context) {
  if ((context->output->world_flags & PF_WorldFlag_DEEP) != 0) {
    return RenderTransition16(context);
  }
  return RenderTransition8(context);
}

PF_Err RenderTransition8(RenderContext* context) {
  return RenderAtDepth<Depth8>(context);
}

PF_Err RenderTransition16(RenderContext* context) {
  return RenderAtDepth<Depth16>(context);
}

bool NormalizeVector3(PF_InData* in_data, double (&vector)[3]) {
  const double q = (vector[0] * vector[0] + vector[1] * vector[1]) + vector[2] * vector[2];
  if (!(q > 0.0)) return false;
  const double inverse_length = 1.0 / in_data->utils->ansi.sqrt(q);
  for (double& component : vector) component *= inverse_length;
  return true;
}

}  // namespace lumivane
