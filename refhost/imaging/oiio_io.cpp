// JPEG, TIFF, OpenEXR and DPX through OpenImageIO; see imaging.h for what reading and writing
// do to the samples.
//
// A file is opened here, without waiting (a FIFO is refused before OpenImageIO sees it), and
// OpenImageIO reads it through a proxy over that open file, so what was checked is what is read.
// Pixels come in bands of rows as floats and are converted band by band, so only the picture
// itself is held whole. Writing encodes into memory; the caller writes the bytes atomically.
#include "imaging/oiio_io.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/file_kind.h"

namespace imaging::detail {
namespace {

namespace fs = std::filesystem;

// OpenImageIO's plug-in names.
const char* PluginName(OtherFormat format) {
  switch (format) {
    case OtherFormat::kJpeg:
      return "jpeg";
    case OtherFormat::kTiff:
      return "tiff";
    case OtherFormat::kOpenExr:
      return "openexr";
    case OtherFormat::kDpx:
      return "dpx";
  }
  return "";
}

const char* DisplayName(OtherFormat format) {
  switch (format) {
    case OtherFormat::kJpeg:
      return "JPEG";
    case OtherFormat::kTiff:
      return "TIFF";
    case OtherFormat::kOpenExr:
      return "OpenEXR";
    case OtherFormat::kDpx:
      return "DPX";
  }
  return "";
}

// OpenImageIO's messages may run over several lines; a message of ours is one. Some plug-ins
// fail on a short read without a message.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text.empty() ? std::string("the pixels cannot be read (is the file truncated?)") : text;
}

// libjpeg takes a JPEG that ends early for a warning and fills the missing rows with grey, so the
// end marker (0xFF 0xD9, which entropy-coded data never holds) is looked for near the end. Bytes
// after it are allowed: some writers pad their files.
bool JpegHasEnd(int fd, uint64_t size) {
  constexpr uint64_t kTail = 4096;
  const uint64_t start = size > kTail ? size - kTail : 0;
  std::vector<uint8_t> tail(size_t(size - start));
  size_t done = 0;
  while (done < tail.size()) {
    const ssize_t got = ::pread(fd, tail.data() + done, tail.size() - done, off_t(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  for (size_t i = tail.size(); i >= 2; --i) {
    if (tail[i - 2] == 0xFF && tail[i - 1] == 0xD9) return true;
  }
  return false;
}

// An open file, closed with its owner.
struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, CloseFile>;

using detail::KindOfFile;

// Which of the file's channels make red, green, blue and alpha: the first three channels that
// are not alpha, or one grey channel three times; alpha where the file says (or the last of two
// or four channels), none for an opaque picture.
struct ChannelLayout {
  std::array<int, 3> colour = {0, 0, 0};
  int alpha = -1;
  int end = 1;  // the channels read are 0 up to end
};

ChannelLayout LayoutOf(const OIIO::ImageSpec& spec) {
  const int count = spec.nchannels;
  ChannelLayout layout;
  layout.alpha = spec.alpha_channel;
  if (layout.alpha < 0 || layout.alpha >= count) {
    layout.alpha = (count == 2 || count == 4) ? count - 1 : -1;
  }
  if (count == 1) layout.alpha = -1;
  std::array<int, 3> found = {};
  int colours = 0;
  for (int c = 0; c < count && colours < 3; ++c) {
    if (c != layout.alpha) found[size_t(colours++)] = c;
  }
  layout.colour = colours == 3 ? found : std::array<int, 3>{found[0], found[0], found[0]};
  layout.end = std::max({layout.colour[0], layout.colour[1], layout.colour[2], layout.alpha}) + 1;
  return layout;
}

// NaN (false on every comparison) and values below 0 become 0, values above 1 become 1.
float Clamped(float value) {
  return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

uint16_t ToSample(float clamped, double max_value) {
  return uint16_t(std::lround(double(clamped) * max_value));
}

// One band of rows, read as floats of the layout's channels, into the picture from row y.
void ConvertBand(const std::vector<float>& band, int32_t rows, int32_t y,
                 const ChannelLayout& layout, bool premultiplied, RgbaImage& image) {
  const auto stride = size_t(layout.end);
  const double max_value = image.max_value();
  for (int32_t row = 0; row < rows; ++row) {
    const float* in = band.data() + size_t(row) * size_t(image.width) * stride;
    uint16_t* out = image.At(0, y + row);
    for (int32_t x = 0; x < image.width; ++x, in += stride, out += 4) {
      const float alpha = layout.alpha >= 0 ? Clamped(in[layout.alpha]) : 1.0f;
      for (size_t c = 0; c < 3; ++c) {
        float colour = Clamped(in[layout.colour[c]]);
        // Where alpha is 0 the stored colour is kept: there is nothing to divide it by.
        if (premultiplied && alpha > 0.0f) colour = std::min(colour / alpha, 1.0f);
        out[c] = ToSample(colour, max_value);
      }
      out[3] = ToSample(alpha, max_value);
    }
  }
}

void CheckHeader(const OIIO::ImageSpec& spec) {
  if (spec.deep) throw ImageError("deep images are not supported");
  if (spec.depth > 1) throw ImageError("volume images are not supported");
  if (spec.nchannels < 1) throw ImageError("the image has no channels");
  if (spec.width < 1 || spec.height < 1 || spec.width > kMaxDimension ||
      spec.height > kMaxDimension || int64_t(spec.width) * int64_t(spec.height) > kMaxPixels) {
    throw ImageError("the image declares " + std::to_string(spec.width) + "x" +
                     std::to_string(spec.height) + " pixels; at most " +
                     std::to_string(kMaxDimension) + " pixels a side and " +
                     std::to_string(kMaxPixels) + " pixels in all are accepted");
  }
}

// 8-bit integer files give 8-bit pictures; every other kind gives 16 bits.
int BitsFor(const OIIO::ImageSpec& spec) {
  const auto type = OIIO::TypeDesc::BASETYPE(spec.format.basetype);
  return type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::INT8 ? 8 : 16;
}

bool IsPremultiplied(const OIIO::ImageSpec& spec, OtherFormat format, const ChannelLayout& layout) {
  if (layout.alpha < 0) return false;
  if (format == OtherFormat::kOpenExr) return true;
  // Asked to keep unassociated alpha, the TIFF reader marks the files that have it.
  return format == OtherFormat::kTiff && spec.get_int_attribute("oiio:UnassociatedAlpha") == 0;
}

// Reads the pixels in bands: of a tile's height for tiled files, else of kBandRows rows.
void ReadPixels(OIIO::ImageInput& input, const ChannelLayout& layout, bool premultiplied,
                RgbaImage& image) {
  constexpr int32_t kBandRows = 64;
  const OIIO::ImageSpec& spec = input.spec();
  const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
  const int32_t band_rows = tiled ? std::min(spec.tile_height, image.height) : kBandRows;
  std::vector<float> band(size_t(std::min(band_rows, image.height)) * size_t(image.width) *
                          size_t(layout.end));
  for (int32_t y = 0; y < image.height; y += band_rows) {
    const int32_t rows = std::min(band_rows, image.height - y);
    const bool read = tiled ? input.read_tiles(0, 0, spec.x, spec.x + spec.width, spec.y + y,
                                               spec.y + y + rows, spec.z, spec.z + 1, 0, layout.end,
                                               OIIO::TypeDesc::FLOAT, band.data())
                            : input.read_scanlines(0, 0, spec.y + y, spec.y + y + rows, spec.z, 0,
                                                   layout.end, OIIO::TypeDesc::FLOAT, band.data());
    // Some plug-ins report a failed strip only as a pending error.
    if (!read || input.has_error()) throw ImageError(OneLine(input.geterror()));
    ConvertBand(band, rows, y, layout, premultiplied, image);
  }
}

RgbaImage ReadOpened(OIIO::Filesystem::IOFile& proxy, const std::string& name, OtherFormat format) {
  OIIO::Filesystem::IOProxy* proxy_pointer = &proxy;
  OIIO::ImageSpec config;
  config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy_pointer);
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> input =
      OIIO::ImageInput::create(PluginName(format), false, &config, &proxy);
  if (!input) throw ImageError(OneLine(OIIO::geterror()));
  OIIO::ImageSpec spec;
  if (!input->open(name, spec, config)) {
    const std::string reason = input->geterror();
    throw ImageError(std::string("not a readable ") + DisplayName(format) +
                     " file: " + OneLine(reason.empty() ? OIIO::geterror() : reason));
  }
  CheckHeader(spec);
  const ChannelLayout layout = LayoutOf(spec);
  RgbaImage image = RgbaImage::Make(spec.width, spec.height, BitsFor(spec));
  ReadPixels(*input, layout, IsPremultiplied(spec, format, layout), image);
  input->close();
  return image;
}

// ---- Writing -----------------------------------------------------------------------------------

struct WritePlan {
  int channels = 3;
  OIIO::TypeDesc file_type = OIIO::TypeDesc::UINT8;
  int bits_per_sample = 0;  // the file type's own when 0
};

bool IsOpaque(const RgbaImage& image) {
  const uint16_t max_value = image.max_value();
  for (size_t i = 3; i < image.samples.size(); i += 4) {
    if (image.samples[i] != max_value) return false;
  }
  return true;
}

WritePlan PlanFor(OtherFormat format, const RgbaImage& image) {
  const bool opaque = IsOpaque(image);
  const OIIO::TypeDesc own_depth =
      image.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
  const int channels = opaque ? 3 : 4;
  switch (format) {
    case OtherFormat::kJpeg:
      return {3, OIIO::TypeDesc::UINT8, 0};
    case OtherFormat::kTiff:
      return {channels, own_depth, 0};
    case OtherFormat::kOpenExr:
      return {channels, OIIO::TypeDesc::HALF, 0};
    case OtherFormat::kDpx:
      // 10-bit DPX packs three samples a word, RGB only; 8 bits fit it exactly.
      if (opaque && image.bits == 8) return {3, OIIO::TypeDesc::UINT16, 10};
      return {channels, OIIO::TypeDesc::UINT16, 0};
  }
  return {};
}

// The first channels samples of each pixel, in the picture's own depth: one kernel for both.
template <typename Sample>
std::vector<Sample> Packed(const RgbaImage& image, int channels) {
  const size_t pixels = size_t(image.width) * size_t(image.height);
  std::vector<Sample> packed(pixels * size_t(channels));
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t c = 0; c < size_t(channels); ++c) {
      packed[p * size_t(channels) + c] = Sample(image.samples[p * 4 + c]);
    }
  }
  return packed;
}

// Fractions of full scale, colour premultiplied by alpha, for OpenEXR.
std::vector<float> PremultipliedFloats(const RgbaImage& image, int channels) {
  const size_t pixels = size_t(image.width) * size_t(image.height);
  const double max_value = image.max_value();
  std::vector<float> packed(pixels * size_t(channels));
  for (size_t p = 0; p < pixels; ++p) {
    const uint16_t* in = image.samples.data() + p * 4;
    const double alpha = channels == 4 ? in[3] / max_value : 1.0;
    float* out = packed.data() + p * size_t(channels);
    for (size_t c = 0; c < 3; ++c) out[c] = float(in[c] / max_value * alpha);
    if (channels == 4) out[3] = float(alpha);
  }
  return packed;
}

void SetFormatAttributes(OtherFormat format, const WritePlan& plan, OIIO::ImageSpec& spec) {
  if (plan.bits_per_sample != 0) spec.attribute("oiio:BitsPerSample", plan.bits_per_sample);
  switch (format) {
    case OtherFormat::kJpeg:
      spec.attribute("CompressionQuality", 95);
      return;
    case OtherFormat::kTiff:
      spec.attribute("compression", "zip");
      if (plan.channels == 4) spec.attribute("oiio:UnassociatedAlpha", 1);
      return;
    case OtherFormat::kOpenExr:
      spec.attribute("compression", "zip");
      return;
    case OtherFormat::kDpx:
      return;
  }
}

void CheckEncodable(const RgbaImage& image) {
  if (image.bits != 8 && image.bits != 16) throw ImageError("depth must be 8 or 16 bits");
  if (image.width < 1 || image.height < 1 || image.width > kMaxDimension ||
      image.height > kMaxDimension || int64_t(image.width) * image.height > kMaxPixels) {
    throw ImageError("image size out of range");
  }
  if (image.samples.size() != size_t(image.width) * size_t(image.height) * 4) {
    throw ImageError("sample count does not match the size");
  }
  const uint16_t max_value = image.max_value();
  if (std::any_of(image.samples.begin(), image.samples.end(),
                  [max_value](uint16_t v) { return v > max_value; })) {
    throw ImageError("a sample exceeds " + std::to_string(max_value));
  }
}

std::vector<uint8_t> Encode(const RgbaImage& image, OtherFormat format) {
  CheckEncodable(image);
  const WritePlan plan = PlanFor(format, image);
  std::vector<unsigned char> bytes;
  OIIO::Filesystem::IOVecOutput proxy(bytes);
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(PluginName(format), &proxy);
  if (!output) throw ImageError(OneLine(OIIO::geterror()));
  OIIO::ImageSpec spec(image.width, image.height, plan.channels, plan.file_type);
  OIIO::Filesystem::IOProxy* proxy_pointer = &proxy;
  spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy_pointer);
  SetFormatAttributes(format, plan, spec);
  // The name only tells the plug-in its format: the bytes go to the proxy.
  if (!output->open(std::string("picture.") + PluginName(format), spec)) {
    throw ImageError(OneLine(output->geterror()));
  }
  bool written = false;
  if (format == OtherFormat::kOpenExr) {
    written = output->write_image(OIIO::TypeDesc::FLOAT,
                                  PremultipliedFloats(image, plan.channels).data());
  } else if (image.bits == 16) {
    written =
        output->write_image(OIIO::TypeDesc::UINT16, Packed<uint16_t>(image, plan.channels).data());
  } else {
    written =
        output->write_image(OIIO::TypeDesc::UINT8, Packed<uint8_t>(image, plan.channels).data());
  }
  if (!written || !output->close()) throw ImageError(OneLine(output->geterror()));
  return {bytes.begin(), bytes.end()};
}

}  // namespace

RgbaImage ReadWithOpenImageIo(const fs::path& file, OtherFormat format) {
  const std::string label = "cannot read image '" + file.string() + "': ";
  // Without O_NONBLOCK opening a FIFO would wait for a writer. What was opened is then checked
  // and read, so nothing can swap the file in between.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw ImageError(label +
                     (errno == ENOENT ? std::string("no such file") : std::strerror(errno)));
  }
  OpenFile opened(::fdopen(fd, "rb"));
  if (!opened) {
    const int error = errno;
    ::close(fd);
    throw ImageError(label + std::strerror(error));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw ImageError(label + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw ImageError(label + KindOfFile(status.st_mode));
  if (status.st_size == 0) throw ImageError(label + "the file is empty");
  if (format == OtherFormat::kJpeg && !JpegHasEnd(fd, uint64_t(status.st_size))) {
    throw ImageError(label + "the file ends early (truncated): the JPEG has no end marker");
  }
  // The plug-ins read through this proxy; some take no other kind.
  OIIO::Filesystem::IOFile proxy(opened.get(), OIIO::Filesystem::IOProxy::Read);
  try {
    return ReadOpened(proxy, file.string(), format);
  } catch (const ImageError& error) {
    throw ImageError(label + error.what());
  }
}

std::vector<uint8_t> EncodeWithOpenImageIo(const RgbaImage& image, OtherFormat format) {
  try {
    return Encode(image, format);
  } catch (const ImageError& error) {
    throw ImageError(std::string("cannot encode ") + DisplayName(format) + ": " + error.what());
  }
}

}  // namespace imaging::detail
