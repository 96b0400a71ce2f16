// Built-in gradients and the gradient layer's picture and world; see transition.h.
#include <cmath>
#include <utility>

#include "transition/transition.h"

namespace transition {
namespace {

// Splits "a,b" into its two parts; null unless there is exactly one separator.
std::optional<std::pair<std::string_view, std::string_view>> SplitPair(std::string_view text,
                                                                       char separator) {
  const size_t at = text.find(separator);
  // Both no separator and a second one give null, so "0.5" and "1,2,3" are refused alike.
  if (at == text.npos || text.find(separator, at + 1) != text.npos) return std::nullopt;
  return std::make_pair(text.substr(0, at), text.substr(at + 1));
}

// Like the other two parsers, this returns the problem as text, so null means success. The
// generator is written only after the arguments have passed.
std::optional<std::string> ParseLinear(std::string_view arguments, GradientGenerator& generator) {
  const auto angle = ParseNumber(arguments);
  if (!angle || std::fabs(*angle) > 1e6) {
    return "the linear gradient takes an angle in degrees, as in linear:30";
  }
  generator.angle_degrees = *angle;
  return std::nullopt;
}

std::optional<std::string> ParseRadial(std::string_view arguments, GradientGenerator& generator) {
  const auto parts = SplitPair(arguments, ',');
  const auto x = parts ? ParseNumber(parts->first) : std::nullopt;
  const auto y = parts ? ParseNumber(parts->second) : std::nullopt;
  // A failed split leaves x and y null, so it ends in the same message as a bad number.
  if (!x || !y || std::fabs(*x) > 10.0 || std::fabs(*y) > 10.0) {
    return "the radial gradient takes its centre as fractions of the width and height "
           "(-10 to 10), as in radial:0.5,0.5";
  }
  generator.centre_x = *x;
  generator.centre_y = *y;
  return std::nullopt;
}

std::optional<std::string> ParseNoise(std::string_view arguments, GradientGenerator& generator) {
  const auto parts = SplitPair(arguments, ',');
  // Without exactly one comma the whole text is read as the size and the seed is 1: "64" means
  // size 64, seed 1.
  const auto size = ParseNumber(parts ? parts->first : arguments);
  const auto seed = parts ? ParseUnsigned(parts->second) : std::optional<uint64_t>(1);
  // The range is tested in the positive and then negated, which also refuses NaN.
  if (!size || !(*size >= 1.0 && *size <= 100000.0) || !seed) {
    return "the noise gradient takes a feature size in pixels (1 to 100000) and a whole "
           "number seed, as in noise:64,7";
  }
  generator.feature_size = *size;
  generator.seed = *seed;
  return std::nullopt;
}

}  // namespace

// The result holds either the generator or a message for the user. The kind is compared in lower
// case; the arguments are passed on as written.
std::variant<GradientGenerator, std::string> ParseGradientGenerator(std::string_view text) {
  const size_t colon = text.find(':');
  // Without a colon, find gives npos and substr takes the whole text as the kind.
  const std::string kind = Lower(text.substr(0, colon));
  const std::string_view arguments =
      colon == text.npos ? std::string_view() : text.substr(colon + 1);
  using Parse = std::optional<std::string> (*)(std::string_view, GradientGenerator&);
  GradientGenerator generator;
  Parse parse = nullptr;
  if (kind == "linear") {
    generator.kind = GradientGenerator::Kind::kLinear;
    parse = ParseLinear;
  } else if (kind == "radial") {
    generator.kind = GradientGenerator::Kind::kRadial;
    parse = ParseRadial;
  } else if (kind == "noise") {
    generator.kind = GradientGenerator::Kind::kNoise;
    parse = ParseNoise;
  } else {
    return "unknown gradient generator '" + std::string(text) +
           "'; use linear:ANGLE, radial:CX,CY or noise:SIZE,SEED";
  }
  // A bare kind such as "noise" skips its parser and keeps the generator's default values. With a
  // colon the parser runs even when nothing follows it.
  if (colon != text.npos) {
    if (std::optional<std::string> problem = parse(arguments, generator)) return *problem;
  }
  return generator;
}

imaging::RgbaImage MakeGradient(const GradientGenerator& generator, int32_t width, int32_t height,
                                int bits) {
  try {
    switch (generator.kind) {
      case GradientGenerator::Kind::kLinear:
        return imaging::LinearGradient(width, height, generator.angle_degrees, bits);
      case GradientGenerator::Kind::kRadial:
        return imaging::RadialGradient(width, height, generator.centre_x, generator.centre_y, bits);
      case GradientGenerator::Kind::kNoise:
        // Noise is made after the switch, so the function has a return on each path whatever the
        // kind holds.
        break;
    }
    return imaging::NoiseGradient(width, height, generator.feature_size, generator.seed, bits);
  } catch (const imaging::ImageError& error) {
    // A picture that cannot be made is reported as a bad request, since its size and settings come
    // from the caller; file errors elsewhere are kFailure.
    throw Error(Error::Kind::kRequest, std::string("cannot make the gradient: ") + error.what());
  }
}

// Picks the source for shaping, or refuses. A given picture keeps its own size, as ShapeGradient
// fits it later, while a generated one is made at the frame's size. The own layer is used only for
// a declared default, and the caller passes null when the module's default is something else.
imaging::RgbaImage GradientPicture(const Layer& gradient, const imaging::RgbaImage* own_layer,
                                   int32_t frame_width, int32_t frame_height, refhost::Depth depth,
                                   bool shaped) {
  switch (gradient.kind) {
    case Layer::Kind::kPicture:
      return *gradient.picture;
    case Layer::Kind::kGenerated:
      // For shaping the gradient is made at 16 bits even for an 8-bit render, so that levels and
      // equalizing work on finer steps than the 256 of the output.
      return MakeGradient(gradient.generator, frame_width, frame_height, shaped ? 16 : int(depth));
    case Layer::Kind::kNone:
    case Layer::Kind::kDeclaredDefault:
      break;
  }
  if (own_layer == nullptr || gradient.kind == Layer::Kind::kNone) {
    throw Error(Error::Kind::kRequest,
                "the module's default gradient is no layer: give --gradient FILE or "
                "--gradient-gen SPEC to shape one");
  }
  return *own_layer;
}

refhost::HostImage GradientWorld(const imaging::RgbaImage& picture, int32_t frame_width,
                                 int32_t frame_height, const GradientShaping& shaping,
                                 refhost::Depth depth) {
  // With no shaping active, the picture keeps its colours and its own size, and the frame's size
  // is not used. Shaping turns it into brightness at the frame's size.
  if (!shaping.active()) return ToHostImage(picture, depth);
  return ToGradientWorld(ShapeGradient(picture, frame_width, frame_height, shaping), depth);
}

}  // namespace transition
