// Bad files through the built lumivane binary: truncated, corrupt and mislabelled images, headers
// that declare enormous pictures, and outputs that cannot be written. Each must end in a clear
// message and a non-zero exit, leave no file behind and leave every existing file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ci_skip.h"
#include "imaging/imaging.h"
#include "png_bytes.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;

struct Finished {
  int exit_code = -1;  // -1: did not exit normally
  std::string err;
  long peak_kib = 0;  // the largest resident set the run reached
};

std::string ReadText(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream stream(file, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the tool, as an unprivileged user when asked (permissions do not bind root), with its
// standard error in a file outside the folders under test. Returns exit code 125 when privileges
// could not be dropped or that user cannot run the tool.
Finished RunTool(const std::vector<std::string>& arguments, bool unprivileged = false) {
  TempFolder capture;
  const std::string err_file = (capture.path() / "stderr").string();
  std::vector<std::string> all = {LUMIVANE_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int null = ::open("/dev/null", O_WRONLY);
    if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0) ::_exit(126);
    if (unprivileged && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(125);
    // The build may lie in a folder that only its owner can enter.
    if (unprivileged && (::access(argv[0], X_OK) != 0 || ::access(LUMIVANE_MODULE, R_OK) != 0)) {
      ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Finished finished;
  int status = 0;
  rusage usage{};
  if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
    finished.exit_code = WEXITSTATUS(status);
  }
  finished.peak_kib = usage.ru_maxrss;
  finished.err = ReadText(err_file);
  return finished;
}

// Every file below the folder with its bytes, to see that a failed run changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_directory()      ? "(folder)"
                  : entry.is_regular_file() ? ReadText(entry.path())
                                            : "(special)";
  }
  return files;
}

imaging::RgbaImage Pattern(int32_t width, int32_t height) {
  imaging::RgbaImage image = imaging::RgbaImage::Make(width, height, 8);
  uint32_t state = 7;
  for (uint16_t& sample : image.samples) {
    state = state * 1664525u + 1013904223u;
    sample = uint16_t((state >> 8) & 0xFF);
  }
  return image;
}

// A header chunk that declares the size (8-bit RGBA), then a little pixel data and the end.
std::vector<uint8_t> DeclaringPng(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  testpng::Put32(header, width);
  testpng::Put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  testpng::AppendChunk(out, "IHDR", header);
  std::vector<uint8_t> zeros(64, 0);
  uLongf packed_size = compressBound(uLong(zeros.size()));
  std::vector<uint8_t> packed(packed_size);
  compress(packed.data(), &packed_size, zeros.data(), uLong(zeros.size()));
  packed.resize(packed_size);
  testpng::AppendChunk(out, "IDAT", packed);
  testpng::AppendChunk(out, "IEND", {});
  return out;
}

class BadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = imaging::EncodePng(Pattern(12, 8));
    WriteBytes(File("good.png"), good_);
    WriteBytes(File("existing.png"), good_);
  }
  std::string File(const std::string& name) const { return (folder_.path() / name).string(); }

  // A failed run: the exit code, the message, and nothing in the folder changed.
  void ExpectRefused(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& messages) {
    const auto before = Snapshot(folder_.path());
    const Finished run = RunTool(arguments);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("lumivane: "));
    for (const std::string& message : messages) EXPECT_THAT(run.err, HasSubstr(message));
    EXPECT_EQ(Snapshot(folder_.path()), before) << "a file was made, changed or left behind";
  }

  TempFolder folder_;
  std::vector<uint8_t> good_;
};

// A PNG whose header was changed after it was built, with the header's checksum made right again.
std::vector<uint8_t> WithHeaderByte(std::vector<uint8_t> png, size_t at, uint8_t value) {
  png[at] = value;
  const uLong crc = crc32(0, png.data() + 12, 17);  // the chunk type and the 13 header bytes
  for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  return png;
}

// Damage of every kind, in each layer the tool reads.
TEST_F(BadFiles, DamagedImagesAreRefusedWithTheReason) {
  const std::vector<uint8_t>& g = good_;
  const auto cut = [&](size_t size) {
    return std::vector<uint8_t>(g.begin(), g.begin() + long(size));
  };
  const auto flipped = [&](size_t at) {
    std::vector<uint8_t> bytes = g;
    bytes[at] ^= 0x40;
    return bytes;
  };
  // Bytes 0-7 are the signature, 8-32 the header chunk (its checksum at 29), then the pixel data
  // chunk: its length, its type, and from byte 41 its deflate stream. The end chunk is the last 12.
  std::vector<uint8_t> not_deflate = g;
  for (size_t i = 41; i < 45; ++i) not_deflate[i] = 0xFF;
  testpng::PngSpec one_row;
  one_row.width = 4;
  one_row.height = 1;
  one_row.color_type = 2;
  one_row.scanlines.assign(12, 9);
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "the file is empty"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a PNG file"},
      {"JPEG named .png", jpeg, "JPEG file, not a PNG"},
      {"GIF named .png", gif, "GIF file, not a PNG"},
      {"signature only", cut(8), "truncated"},
      {"cut in the header chunk", cut(20), "truncated"},
      {"cut before the pixel data", cut(33), "truncated"},
      {"cut in the pixel data", cut(g.size() - 20), "truncated"},
      {"no end chunk", cut(g.size() - 12), "truncated"},
      {"header checksum wrong", flipped(30), "CRC error"},
      {"header chunk renamed", flipped(13), "header chunk is missing"},
      {"pixel data checksum wrong", flipped(g.size() - 14), "CRC error"},
      {"pixel data not deflate", not_deflate, "invalid PNG"},
      {"too little pixel data", WithHeaderByte(testpng::Build(one_row), 23, 2), "invalid PNG"},
      {"bit depth 3", WithHeaderByte(testpng::Build(one_row), 24, 3), "invalid PNG"},
      {"colour type 5", WithHeaderByte(testpng::Build(one_row), 25, 5), "invalid PNG"},
  };
  for (const auto& c : cases) {
    WriteBytes(File("bad.png"), c.bytes);
    for (const char* layer : {"-i", "--reveal", "--gradient"}) {
      SCOPED_TRACE(std::string(c.label) + " as " + layer);
      std::vector<std::string> arguments = {"render", "-c", "50", "-o", File("out.png")};
      if (std::string(layer) != "-i") arguments.insert(arguments.end(), {"-i", File("good.png")});
      arguments.insert(arguments.end(), {layer, File("bad.png")});
      ExpectRefused(arguments, {c.reason, "'" + File("bad.png") + "'"});
    }
  }
}

// A header may declare any size; past the documented limits (kMaxDimension a side, kMaxPixels in
// all) it is refused from the header, and below them a file too short for what it declares is
// refused as truncated, in both cases before the picture's memory is taken.
TEST_F(BadFiles, EnormousDeclaredSizesAreRefusedBeforeTheirMemoryIsTaken) {
  const auto side = uint32_t(imaging::kMaxDimension);
  const struct {
    uint32_t width, height;
    const char* reason;
  } cases[] = {
      {side + 1, 1, "at most 32768 pixels a side"},
      {1, side + 1, "at most 32768 pixels a side"},
      {20000, 20000, "268435456 pixels in all"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "at most 32768 pixels a side"},
      {0x80000000u, 2, "at most 32768 pixels a side"},
      {0, 5, "declares 0x5 pixels"},
      {side, side / 4, "truncated"},  // exactly kMaxPixels: 2 GiB of samples
      {side, 1, "truncated"},
  };
  Finished small;
  {
    const Finished run = RunTool({"render", "-i", File("good.png"), "-o", File("small.png")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    small = run;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    WriteBytes(File("huge.png"), DeclaringPng(c.width, c.height));
    for (const char* layer : {"-i", "--gradient"}) {
      std::vector<std::string> arguments = {"render", "-o", File("out.png"), layer,
                                            File("huge.png")};
      if (std::string(layer) != "-i") arguments.insert(arguments.end(), {"-i", File("good.png")});
      const auto before = Snapshot(folder_.path());
      const Finished run = RunTool(arguments);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_THAT(run.err, HasSubstr(c.reason));
      EXPECT_EQ(Snapshot(folder_.path()), before);
      // No more memory than rendering a small picture takes, give or take 64 MiB.
      EXPECT_LT(run.peak_kib, small.peak_kib + 64 * 1024) << run.err;
    }
  }
}

TEST_F(BadFiles, InputsThatAreNotFilesAreRefused) {
  fs::create_directory(File("folder.png"));
  ExpectRefused({"render", "-i", File("folder.png"), "-o", File("out.png")}, {"it is a folder"});
  ASSERT_EQ(::mkfifo(File("pipe.png").c_str(), 0644), 0);
  ExpectRefused({"render", "-i", File("pipe.png"), "-o", File("out.png")}, {"not a regular file"});
  ExpectRefused(
      {"render", "-i", File("good.png"), "--reveal", File("folder.png"), "-o", File("out.png")},
      {"it is a folder"});
}

TEST_F(BadFiles, OutputsThatCannotBeWrittenAreRefusedBeforeAnyFrame) {
  fs::create_directory(File("sub"));
  WriteBytes(File("sub/f2.png"), good_);
  const std::string in = File("good.png");
  const std::vector<std::string> sequence = {"render", "-i", in, "-n", "3"};
  const auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  ExpectRefused({"render", "-i", in, "-o", File("sub")}, {"it is a folder"});
  ExpectRefused({"render", "-i", in, "-o", File("sub") + "/"}, {"names a folder"});
  ExpectRefused({"render", "-i", in, "-o", File("good.png") + "/out.png"}, {"is not a folder"});
  ExpectRefused({"render", "-i", in, "-o", File("none/out.png")}, {"does not exist"});
  ExpectRefused({"render", "-i", in, "-o", File("existing.png")}, {"--overwrite"});
  // A sequence checks every frame's file and the contact sheet before it renders the first.
  ExpectRefused(with(sequence, {"-o", File("sub/f%d.png")}), {"--overwrite"});
  ExpectRefused(with(sequence, {"-o", File("f%d.png"), "--contact-sheet", File("sub")}),
                {"it is a folder"});
  ExpectRefused(with(sequence, {"-o", File("f%d.png"), "--contact-sheet", File("existing.png")}),
                {"--overwrite"});
  // A sequence makes its missing folder, but not over a file.
  ExpectRefused(with(sequence, {"-o", File("good.png") + "/f%d.png"}),
                {"cannot make the folder"});
}

// Permissions do not bind root, so the run in a locked folder is made as an unprivileged user.
TEST_F(BadFiles, AnUnwritableFolderFailsWithoutLeavingAFile) {
  const fs::path locked = folder_.path() / "locked";
  fs::create_directory(locked);
  WriteBytes(locked / "kept.png", good_);
  ::chmod(folder_.path().c_str(), 0755);
  ::chmod(File("good.png").c_str(), 0644);
  ::chmod(locked.c_str(), 0555);
  const std::string in = File("good.png");
  const auto before = Snapshot(folder_.path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"render", "-i", in, "-o", (locked / "out.png").string()},
        std::vector<std::string>{"render", "-i", in, "-n", "2", "-o",
                                 (locked / "f%d.png").string()},
        std::vector<std::string>{"render", "-i", in, "-o", (locked / "kept.png").string(),
                                 "--overwrite"}}) {
    SCOPED_TRACE(arguments[arguments.size() - (arguments.back() == "--overwrite" ? 2 : 1)]);
    const Finished run = RunTool(arguments, ::geteuid() == 0);
    if (run.exit_code == 125)
      LUMIVANE_SKIP_UNLESS_CI("cannot run the tool as an unprivileged user");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot create a file"));
    EXPECT_EQ(Snapshot(folder_.path()), before);
  }
  ::chmod(locked.c_str(), 0755);
}

// The size check must never refuse a whole file: the most compressible pictures, whose pixel
// data is a thousandth of their rows, still read back.
TEST(FileSizeCheck, AcceptsTheMostCompressiblePictures) {
  const struct {
    uint32_t width, height;
    uint8_t depth, colour;
    int channels;
  } cases[] = {{4096, 1024, 1, 0, 1}, {1024, 256, 16, 6, 4}, {2048, 512, 8, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const size_t row = (size_t(c.width) * size_t(c.channels) * c.depth + 7) / 8;
    const std::vector<uint8_t> raw(size_t(c.height) * (row + 1), 0);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    testpng::Put32(header, c.width);
    testpng::Put32(header, c.height);
    header.insert(header.end(), {c.depth, c.colour, 0, 0, 0});
    testpng::AppendChunk(out, "IHDR", header);
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(packed_size);
    testpng::AppendChunk(out, "IDAT", packed);
    testpng::AppendChunk(out, "IEND", {});
    ASSERT_GT(raw.size(), 800 * out.size()) << "not compressible enough to test the bound";
    const imaging::RgbaImage image = imaging::ReadPngFromMemory(out);
    EXPECT_EQ(image.width, int32_t(c.width));
    EXPECT_EQ(image.height, int32_t(c.height));
  }
}

}  // namespace
