// The built tool with layers and outputs of formats other than PNG: a render from a TIFF and an
// OpenEXR file equals the same render from PNG files of the pictures those files read as.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "temp_folder.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;

TEST(ToolFormats, RenderFromTiffAndExrToExrEqualsTheRenderFromPng) {
  if (!imaging::HasOtherPictureFormats()) GTEST_SKIP() << "built without OpenImageIO";
  TempFolder folder;
  const fs::path& dir = folder.path();
  imaging::WritePicture(dir / "a.tif", imaging::DemoPictureFrom(64, 36, 16), false);
  imaging::WritePicture(dir / "b.exr", imaging::DemoPictureTo(64, 36, 16), false);
  // The PNG layers hold what the TIFF and the OpenEXR file read as (half precision for b).
  imaging::WritePicture(dir / "a.png", imaging::ReadPicture(dir / "a.tif"), false);
  imaging::WritePicture(dir / "b.png", imaging::ReadPicture(dir / "b.exr"), false);

  const std::vector<std::string> look = {"--gradient-gen", "linear:0", "-c", "50", "-q"};
  auto render = [&](const std::string& a, const std::string& b, const std::string& out) {
    std::vector<std::string> arguments = {"render",           "-i", (dir / a).string(),  "--reveal",
                                          (dir / b).string(), "-o", (dir / out).string()};
    arguments.insert(arguments.end(), look.begin(), look.end());
    const Finished finished = RunTool(arguments);
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
  };
  render("a.tif", "b.exr", "out.exr");
  render("a.png", "b.png", "out.png");

  // The PNG render, put through the same OpenEXR writer and reader, is the EXR render.
  const imaging::RgbaImage from_png = imaging::ReadPicture(dir / "out.png");
  ASSERT_EQ(from_png.bits, 16);
  imaging::WritePicture(dir / "expected.exr", from_png, false);
  const imaging::RgbaImage expected = imaging::ReadPicture(dir / "expected.exr");
  const imaging::RgbaImage got = imaging::ReadPicture(dir / "out.exr");
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  EXPECT_EQ(got.samples, expected.samples);
}

}  // namespace
