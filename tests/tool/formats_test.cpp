// Pictures of every format by extension: round trips through JPEG, TIFF, OpenEXR and DPX files
// (and PNG through the same calls), the transfer of float samples, channel counts, and files that
// are refused. Built only with OpenImageIO; IsPictureFile is tested in every build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image_errors.h"
#include "imaging/imaging.h"
#include "temp_folder.h"

#ifdef LUMIVANE_HAS_OPENIMAGEIO
#include <OpenImageIO/imageio.h>
#endif

namespace {

namespace fs = std::filesystem;
using imaging::ImageError;
using imaging::RgbaImage;
using testing::HasSubstr;

TEST(PictureFiles, ExtensionsDecideInAnyLetterCase) {
  for (const char* name : {"a.png", "a.PNG", "a.jpg", "a.JPEG", "a.tif", "dir.x/a.tiff",
                           "f_%04d.exr", "a.Exr", "a.dpx"}) {
    EXPECT_TRUE(imaging::IsPictureFile(name)) << name;
  }
  for (const char* name : {"a.mp4", "a.mov", "a.png.mkv", "png", "a.bmp", "", "folder/.png"}) {
    EXPECT_FALSE(imaging::IsPictureFile(name)) << name;
  }
}

#ifdef LUMIVANE_HAS_OPENIMAGEIO

// Distinct values in every channel. Smooth pictures suit JPEG; the others get scattered values,
// which catch a swapped channel or a lost bit. Pixel (0, 0) is fully transparent with colour, and
// other alphas stay at or above 1/64 of full, where half precision is still relative.
RgbaImage Fixture(int bits, bool opaque, bool smooth) {
  RgbaImage image = RgbaImage::Make(24, 16, bits);
  const uint32_t max_value = image.max_value();
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      uint16_t* p = image.At(x, y);
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t i = uint32_t((y * image.width + x) * 4) + c;
        p[c] = uint16_t(smooth ? (max_value * (uint32_t(x) * 3 + uint32_t(y) * (c + 1) * 2)) / 170
                               : (i * 2654435761u) % (max_value + 1));
      }
      const uint32_t alpha =
          max_value / 64 + (uint32_t(x + y * image.width) * 977u) % (max_value - max_value / 64);
      p[3] = uint16_t(opaque ? max_value : alpha);
    }
  }
  if (!opaque) image.At(0, 0)[3] = 0;
  return image;
}

// A sample of a picture of from_bits at to_bits, as the readers scale it.
uint16_t Scaled(uint16_t value, int from_bits, int to_bits) {
  if (from_bits == to_bits) return value;
  return to_bits == 16 ? uint16_t(value * 257) : uint16_t((value * 255 + 32767) / 65535);
}

enum class Fidelity {
  kExact,
  kTenBits,  // 8 bits through 10-bit DPX, read as 16: exact once reduced to 8 bits again
  kHalf,     // OpenEXR: within 2^-10 of the value (half's 11 bits, premultiplied and divided), + 1
  kJpeg,     // alpha dropped, every sample within kJpegError of the original
};
constexpr int kJpegError = 6;  // of 255, on the smooth fixture at quality 95

struct RoundTrip {
  const char* extension;
  int bits;
  bool opaque;
  int read_bits;
  Fidelity fidelity;
};

void ExpectClose(const RgbaImage& original, const RgbaImage& read, Fidelity fidelity) {
  for (int32_t y = 0; y < original.height; ++y) {
    for (int32_t x = 0; x < original.width; ++x) {
      const uint16_t* want = original.At(x, y);
      const uint16_t* got = read.At(x, y);
      for (int c = 0; c < 4; ++c) {
        uint16_t expected = Scaled(want[c], original.bits, read.bits);
        if (fidelity == Fidelity::kJpeg && c == 3) expected = read.max_value();
        // Premultiplied colour under alpha 0 is 0, whatever it was.
        if (fidelity == Fidelity::kHalf && want[3] == 0 && c < 3) expected = 0;
        if (fidelity == Fidelity::kTenBits) {
          ASSERT_EQ(Scaled(got[c], 16, 8), want[c])
              << "pixel " << x << "," << y << " channel " << c;
          continue;
        }
        const double error = std::abs(double(got[c]) - double(expected));
        const double allowed = fidelity == Fidelity::kExact  ? 0.0
                               : fidelity == Fidelity::kHalf ? expected / 1024.0 + 1.0
                                                             : kJpegError;
        ASSERT_LE(error, allowed) << "pixel " << x << "," << y << " channel " << c << ": wrote "
                                  << want[c] << ", read " << got[c];
      }
    }
  }
}

TEST(PictureFormats, WriteThenReadGivesTheSamplesBackAsEachFormatKeepsThem) {
  const std::vector<RoundTrip> cases = {
      {".png", 8, false, 8, Fidelity::kExact},   {".png", 16, true, 16, Fidelity::kExact},
      {".tif", 8, true, 8, Fidelity::kExact},    {".tif", 8, false, 8, Fidelity::kExact},
      {".TIFF", 16, true, 16, Fidelity::kExact}, {".tiff", 16, false, 16, Fidelity::kExact},
      {".dpx", 8, true, 16, Fidelity::kTenBits}, {".dpx", 8, false, 16, Fidelity::kExact},
      {".dpx", 16, true, 16, Fidelity::kExact},  {".dpx", 16, false, 16, Fidelity::kExact},
      {".exr", 8, true, 16, Fidelity::kHalf},    {".exr", 8, false, 16, Fidelity::kHalf},
      {".EXR", 16, true, 16, Fidelity::kHalf},   {".exr", 16, false, 16, Fidelity::kHalf},
      {".jpg", 8, true, 8, Fidelity::kJpeg},     {".jpeg", 8, false, 8, Fidelity::kJpeg},
      {".jpg", 16, true, 8, Fidelity::kJpeg},
  };
  TempFolder folder;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.extension << " from " << c.bits << " bits, opaque " << c.opaque);
    const RgbaImage original = Fixture(c.bits, c.opaque, c.fidelity == Fidelity::kJpeg);
    const fs::path file = folder.path() / (std::to_string(c.bits) + (c.opaque ? "o" : "a") +
                                           std::string(c.extension));
    imaging::WritePicture(file, original, false);
    const RgbaImage read = imaging::ReadPicture(file);
    ASSERT_EQ(read.width, original.width);
    ASSERT_EQ(read.height, original.height);
    ASSERT_EQ(read.bits, c.read_bits);
    ExpectClose(original, read, c.fidelity);
  }
  EXPECT_EQ(folder.Entries().size(), cases.size()) << "a temporary file was left";
}

// Writes a float picture through OpenImageIO, as other software would.
void WriteFloats(const fs::path& file, int width, int channels, const std::vector<float>& values,
                 std::vector<std::string> names = {}) {
  auto output = OIIO::ImageOutput::create(file.string());
  ASSERT_TRUE(output);
  OIIO::ImageSpec spec(width, int(values.size()) / (width * channels), channels,
                       OIIO::TypeDesc::FLOAT);
  if (!names.empty()) {
    spec.channelnames = names;
    spec.alpha_channel = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "A") spec.alpha_channel = int(i);
    }
  }
  ASSERT_TRUE(output->open(file.string(), spec)) << output->geterror();
  ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, values.data())) << output->geterror();
  ASSERT_TRUE(output->close());
}

std::vector<uint16_t> Row(const RgbaImage& image) {
  return {image.samples.begin(), image.samples.begin() + image.width * 4};
}

TEST(PictureFormats, FloatSamplesAreCleanedClampedAndUnpremultiplied) {
  TempFolder folder;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // RGB: each value's transfer is clamp to [0, 1], NaN to 0, then round(v * 65535).
  const fs::path rgb = folder.path() / "rgb.exr";
  WriteFloats(rgb, 3, 3, {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, nan, inf, -inf, 1e-6f});
  const RgbaImage read_rgb = imaging::ReadPicture(rgb);
  EXPECT_EQ(read_rgb.bits, 16);
  EXPECT_THAT(Row(read_rgb), testing::ElementsAre(0, 0, 32768, 65535,      //
                                                  65535, 65535, 0, 65535,  //
                                                  65535, 0, 0, 65535));
  // RGBA, premultiplied: colour divided by alpha, clamped; under alpha 0 (or NaN) kept as stored.
  const fs::path rgba = folder.path() / "rgba.exr";
  WriteFloats(rgba, 3, 4,
              {0.25f, 0.5f, 1.5f, 0.5f,  //
               0.2f, -0.2f, 3.0f, 0.0f,  //
               0.1f, 0.1f, 0.1f, nan});
  EXPECT_THAT(Row(imaging::ReadPicture(rgba)), testing::ElementsAre(32768, 65535, 65535, 32768,  //
                                                                    13107, 0, 65535, 0,          //
                                                                    6554, 6554, 6554, 0));
}

TEST(PictureFormats, GreyAndGreyWithAlphaBecomeRgba) {
  TempFolder folder;
  const fs::path grey = folder.path() / "grey.tif";
  WriteFloats(grey, 2, 1, {0.0f, 1.0f});
  // A float TIFF comes in as 16 bits like any float file.
  EXPECT_THAT(Row(imaging::ReadPicture(grey)),
              testing::ElementsAre(0, 0, 0, 65535, 65535, 65535, 65535, 65535));
  const fs::path grey_alpha = folder.path() / "ya.exr";
  WriteFloats(grey_alpha, 2, 2, {0.25f, 0.5f, 0.75f, 1.0f}, {"Y", "A"});
  EXPECT_THAT(Row(imaging::ReadPicture(grey_alpha)),
              testing::ElementsAre(32768, 32768, 32768, 32768, 49151, 49151, 49151, 65535));
}

// A 1x1 DPX whose header then declares width x height: DPX keeps them at fixed offsets.
fs::path DpxDeclaring(const fs::path& folder, uint32_t width, uint32_t height) {
  const fs::path file =
      folder / ("big" + std::to_string(width) + "x" + std::to_string(height) + ".dpx");
  imaging::WritePicture(file, RgbaImage::Make(1, 1, 16), false);
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  // The file's byte order is its own (magic "SDPX" big-endian, "XPDS" little-endian).
  char magic[4] = {};
  stream.read(magic, 4);
  const bool big_endian = std::string(magic, 4) == "SDPX";
  auto put = [&](std::streamoff at, uint32_t value) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
      const int shift = big_endian ? 24 - 8 * i : 8 * i;
      bytes[i] = char((value >> shift) & 0xFF);
    }
    stream.seekp(at);
    stream.write(bytes, 4);
  };
  put(772, width);   // pixels per line
  put(776, height);  // lines per element
  return file;
}

TEST(PictureFormats, RefusesWhatItCannotReadWithTheFileNamed) {
  TempFolder folder;
  const fs::path fifo = folder.path() / "pipe.exr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_THAT(MessageOf([&] { imaging::ReadPicture(fifo); }),
              HasSubstr("pipe.exr': not a regular file (a FIFO)"));

  EXPECT_THAT(MessageOf([&] { imaging::ReadPicture(DpxDeclaring(folder.path(), 40000, 1)); }),
              HasSubstr("big40000x1.dpx': the image declares 40000x1 pixels; at most 32768"));
  EXPECT_THAT(MessageOf([&] { imaging::ReadPicture(DpxDeclaring(folder.path(), 20000, 20000)); }),
              HasSubstr("declares 20000x20000 pixels"));

  EXPECT_THAT(MessageOf([&] { imaging::ReadPicture(folder.path() / "missing.tif"); }),
              HasSubstr("missing.tif': no such file"));
  const fs::path png_named_tiff = folder.path() / "png.tif";
  {
    const std::vector<uint8_t> png = imaging::EncodePng(RgbaImage::Make(2, 2, 8));
    std::ofstream(png_named_tiff, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  EXPECT_THAT(MessageOf([&] { imaging::ReadPicture(png_named_tiff); }),
              HasSubstr("png.tif': not a readable TIFF file"));
}

TEST(PictureFormats, RefusesTruncatedFiles) {
  TempFolder folder;
  for (const char* name : {"cut.tif", "cut.exr", "cut.dpx", "cut.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path file = folder.path() / name;
    // Large enough that half the file holds the whole header.
    imaging::WritePicture(file, imaging::DemoPictureFrom(96, 64, 16), false);
    ASSERT_NO_THROW(imaging::ReadPicture(file));
    fs::resize_file(file, fs::file_size(file) / 2);
    EXPECT_THAT(MessageOf([&] { imaging::ReadPicture(file); }),
                HasSubstr("cannot read image '" + file.string() + "': "));
  }
}

TEST(PictureFormats, WritesOnlyPictureNamesAndKeepsExistingFiles) {
  TempFolder folder;
  const RgbaImage picture = Fixture(8, true, false);
  EXPECT_THAT(MessageOf([&] { imaging::WritePicture(folder.path() / "a.bmp", picture, false); }),
              HasSubstr("a.bmp': a picture's name ends in .png, .jpg"));
  const fs::path file = folder.path() / "a.exr";
  imaging::WritePicture(file, picture, false);
  EXPECT_THAT(MessageOf([&] { imaging::WritePicture(file, picture, false); }),
              HasSubstr("a.exr': the file already exists"));
  imaging::WritePicture(file, Fixture(8, false, false), true);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"a.exr"});
}

#endif  // LUMIVANE_HAS_OPENIMAGEIO

}  // namespace
