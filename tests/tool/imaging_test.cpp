// PNG reading and writing, generators and contact sheets of the imaging library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ci_skip.h"
#include "image_errors.h"
#include "imaging/imaging.h"
#include "png_bytes.h"
#include "temp_folder.h"

namespace {

using imaging::ImageError;
using imaging::RgbaImage;
using testing::HasSubstr;

// Copies the four samples into a vector so that one EXPECT_EQ compares a whole pixel and prints
// its four channels when they differ. The pointer from At has to lead to four consecutive samples.
std::vector<uint16_t> Pixel(const RgbaImage& image, int32_t x, int32_t y) {
  const uint16_t* p = image.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Fills an image with a repeatable pattern by multiplying the sample index by an odd constant and
// keeping the remainder. At 8 bits, samples 0, 1 and 2 become 0, 177 and 98, so neighbouring
// samples differ and a swapped channel or shifted row shows up in a comparison.
RgbaImage Sample(int32_t width, int32_t height, int bits, bool opaque) {
  RgbaImage image = RgbaImage::Make(width, height, bits);
  // Held in 32 bits so that max_value + 1 is 65536 for a 16-bit image, which lets v take the whole
  // range 0 to 65535.
  const uint32_t max_value = image.max_value();
  for (size_t i = 0; i < image.samples.size(); ++i) {
    const auto v = uint16_t((i * 2654435761u) % (max_value + 1));
    // Every fourth sample is alpha. With opaque set it is pinned to the maximum, otherwise it
    // takes pattern values like the colours.
    image.samples[i] = (i % 4 == 3 && opaque) ? uint16_t(max_value) : v;
  }
  return image;
}

// A file that cannot be opened gives an empty vector, so comparing it with non-empty expected
// bytes fails the test instead of throwing.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Opening truncates what was there, and the stream closes on return. Callers can therefore resize
// the file or change its time straight afterwards without a later flush undoing that.
void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream stream(file, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- Round trips and decoding -------------------------------------------------------------------

TEST(PngRoundTrip, EveryDepthWithAndWithoutAlphaIsExactAtEveryCompression) {
  for (auto compression : {imaging::PngCompression::kFast, imaging::PngCompression::kDefault,
                           imaging::PngCompression::kSmallest}) {
    for (int bits : {8, 16}) {
      for (bool opaque : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << bits << " bits, opaque " << opaque << ", compression " << int(compression));
        // Width and height are different odd numbers, so exchanged dimensions or a row-length
        // error cannot cancel out. The pattern has 7 * 5 * 4 = 140 samples.
        const RgbaImage original = Sample(7, 5, bits, opaque);
        const RgbaImage decoded =
            imaging::ReadPngFromMemory(imaging::EncodePng(original, compression));
        EXPECT_EQ(decoded.width, 7);
        EXPECT_EQ(decoded.height, 5);
        EXPECT_EQ(decoded.bits, bits);
        EXPECT_EQ(decoded.samples, original.samples);
      }
    }
  }
}

TEST(PngRoundTrip, ThroughAFile) {
  TempFolder folder;
  const RgbaImage original = Sample(3, 4, 16, false);
  const auto file = folder.path() / "picture.png";
  imaging::WritePng(file, original, false);
  EXPECT_EQ(imaging::ReadPng(file).samples, original.samples);
}

struct DecodeCase {
  const char* name;
  // The initialisers give width, height, bit depth, PNG colour type, palette bytes, transparency
  // bytes and raw scanlines, in that order. The scanlines hold packed pixels without the filter
  // byte that PNG puts before each row.
  testpng::PngSpec spec;
  // Depths below 8 are widened to 8, and 16 stays 16.
  int expected_bits;
  std::vector<std::vector<uint16_t>> expected_pixels;  // the first row, left to right
};

TEST(PngDecode, EveryColourTypeAndDepthBecomesRgba) {
  // Grey values are stretched to the full range: at 2 bits the step is 255 / 3 = 85, so 0b00011011
  // gives 0, 85 and 170, and the last two bits are padding for a width of 3. At 4 bits the step is
  // 17, so 0x3F gives 51 and 255. Palette indices are looked up unscaled: 0x20 picks entries 2 and
  // 0. A palette entry beyond the end of the transparency list is opaque, as entry 1 is in the
  // 8-bit case.
  const std::vector<DecodeCase> cases = {
      {"grey 1 bit",
       {3, 1, 1, 0, {}, {}, {0b10100000}},
       8,
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey 2 bits",
       {3, 1, 2, 0, {}, {}, {0b00011011}},
       8,
       {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}}},
      {"grey 4 bits", {2, 1, 4, 0, {}, {}, {0x3F}}, 8, {{51, 51, 51, 255}, {255, 255, 255, 255}}},
      {"grey 8 bits with a transparent value",
       {2, 1, 8, 0, {}, {0, 7}, {7, 8}},
       8,
       {{7, 7, 7, 0}, {8, 8, 8, 255}}},
      {"grey 16 bits", {1, 1, 16, 0, {}, {}, {0x12, 0x34}}, 16, {{0x1234, 0x1234, 0x1234, 65535}}},
      {"grey and alpha 8 bits", {1, 1, 8, 4, {}, {}, {9, 100}}, 8, {{9, 9, 9, 100}}},
      {"grey and alpha 16 bits",
       {1, 1, 16, 4, {}, {}, {1, 2, 3, 4}},
       16,
       {{0x0102, 0x0102, 0x0102, 0x0304}}},
      {"RGB 8 bits with a transparent colour",
       {2, 1, 8, 2, {}, {0, 1, 0, 2, 0, 3}, {1, 2, 3, 1, 2, 4}},
       8,
       {{1, 2, 3, 0}, {1, 2, 4, 255}}},
      {"RGB 16 bits",
       {1, 1, 16, 2, {}, {}, {0xFF, 0xFE, 0, 1, 0x80, 0}},
       16,
       {{0xFFFE, 1, 0x8000, 65535}}},
      {"RGBA 16 bits", {1, 1, 16, 6, {}, {}, {0, 1, 0, 2, 0, 3, 0, 4}}, 16, {{1, 2, 3, 4}}},
      {"palette 8 bits with alpha",
       {2, 1, 8, 3, {10, 20, 30, 40, 50, 60}, {128}, {1, 0}},
       8,
       {{40, 50, 60, 255}, {10, 20, 30, 128}}},
      {"palette 1 bit",
       {2, 1, 1, 3, {1, 2, 3, 4, 5, 6}, {}, {0b01000000}},
       8,
       {{1, 2, 3, 255}, {4, 5, 6, 255}}},
      {"palette 4 bits",
       {2, 1, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {0x20}},
       8,
       {{7, 8, 9, 255}, {1, 2, 3, 255}}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = imaging::ReadPngFromMemory(testpng::Build(c.spec));
    // Fatal on a mismatch, because the loop below reads as many pixels as the case expects and
    // would run past a narrower image.
    ASSERT_EQ(image.width, int32_t(c.expected_pixels.size()));
    EXPECT_EQ(image.bits, c.expected_bits);
    for (size_t x = 0; x < c.expected_pixels.size(); ++x) {
      EXPECT_EQ(Pixel(image, int32_t(x), 0), c.expected_pixels[x]) << "pixel " << x;
    }
  }
}

// The same pixels are stored plainly and interlaced, and both must decode to identical samples. At
// 11 by 9, each of the seven interlace passes contains at least one pixel.
TEST(PngDecode, InterlacedFilesDecodeLikePlainOnes) {
  for (uint8_t bit_depth : {uint8_t(8), uint8_t(16)}) {
    testpng::PngSpec spec{11, 9, bit_depth, 2, {}, {}, {}};
    // Three channels for 99 pixels make 297 bytes at 8 bits and 594 at 16.
    for (size_t i = 0; i < size_t(11 * 9 * 3 * bit_depth / 8); ++i) {
      spec.scanlines.push_back(uint8_t(i * 37 + 5));
    }
    const RgbaImage plain = imaging::ReadPngFromMemory(testpng::Build(spec));
    spec.interlaced = true;
    const RgbaImage interlaced = imaging::ReadPngFromMemory(testpng::Build(spec));
    EXPECT_EQ(interlaced.samples, plain.samples) << int(bit_depth) << " bits";
    // An absolute value, so that two equally wrong decodes do not pass. Red of pixel 1 is byte 3
    // at 8 bits, 3 * 37 + 5 = 116. At 16 bits it is bytes 6 and 7, 227 and 264 % 256 = 8, which
    // read high byte first give 0xE308.
    EXPECT_EQ(Pixel(plain, 1, 0)[0], bit_depth == 8 ? (3 * 37 + 5) % 256 : 0xE308);
  }
}

TEST(PngDecode, DamagedOrForeignDataIsRefusedWithAReason) {
  const std::vector<uint8_t> good =
      testpng::Build({2, 2, 8, 2, {}, {}, std::vector<uint8_t>(12, 7)});
  // No pixel data goes with the declared size, so the expected message can only come from a check
  // on the header made before any pixels are needed.
  auto with_size = [](uint32_t width, uint32_t height) {
    return testpng::Build({width, height, 8, 0, {}, {}, {}});
  };
  std::vector<uint8_t> bad_header_crc = good;
  // Signature 8, chunk length 4, chunk type 4 and header data 13 bytes put the first CRC byte at
  // offset 29.
  bad_header_crc[29] ^= 0xFF;  // the IHDR CRC
  std::vector<uint8_t> garbage_pixels = good;
  // The signature, then a whole IHDR chunk (4 + 4 + 13 + 4 = 25), then the length and type of
  // IDAT. The sum holds because an RGB file built without a palette or transparency has nothing
  // between the two chunks.
  const size_t idat = 8 + 25 + 8;  // first byte of the IDAT data
  for (size_t i = idat; i < idat + 6; ++i) garbage_pixels[i] ^= 0x5A;
  // Keeps just the signature, so the first chunk a reader meets is IEND where IHDR has to be. Zero
  // bytes follow it.
  std::vector<uint8_t> no_header(good.begin(), good.begin() + 8);
  testpng::AppendChunk(no_header, "IEND", {});
  no_header.resize(no_header.size() + 12, 0);
  // A text chunk declaring 2 GiB in a 51-byte file: refused before libpng allocates the chunk.
  std::vector<uint8_t> huge_chunk(good.begin(), good.begin() + 8 + 25);
  // The first four bytes are a big-endian length of 0x7FFFFFFF and the next four the chunk type
  // zTXt, which leaves six bytes of actual data. The length has to be compared with what remains
  // in the file.
  const uint8_t huge_text[] = {0x7F, 0xFF, 0xFF, 0xFF, 'z', 'T', 'X',
                               't',  'i',  'C',  'C',  'P', 0,   1};
  for (const uint8_t byte : huge_text) huge_chunk.push_back(byte);  // (insert trips GCC 12's -O3)

  // The 20 bytes cut off the end are the 12-byte IEND chunk, the 4-byte IDAT CRC and the last 4
  // bytes of compressed data. The size 100000x1 has few pixels and so tests the limit on a side,
  // while 30000x30000 asks for 900 million.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "empty"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a PNG"},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, "JPEG"},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "truncated"},
      {"cut inside the pixels", std::vector<uint8_t>(good.begin(), good.end() - 20), "truncated"},
      {"chunk longer than the file", huge_chunk, "a chunk runs past its end"},
      {"header CRC", bad_header_crc, "invalid PNG"},
      {"garbage pixel data", garbage_pixels, "invalid PNG"},
      {"no header chunk", no_header, "header chunk is missing"},
      {"zero width", with_size(0, 4), "declares 0x4"},
      {"too wide", with_size(100000, 1), "declares 100000x1"},
      {"too many pixels", with_size(30000, 30000), "declares 30000x30000"},
      {"largest 32-bit size", with_size(0xFFFFFFFFu, 0xFFFFFFFFu), "declares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // If nothing is thrown, MessageOf returns "<no ImageError>", which contains none of the
    // reasons, so a file accepted by mistake fails here. An exception of another type passes
    // through MessageOf and fails the test as well.
    EXPECT_THAT(MessageOf([&] { imaging::ReadPngFromMemory(c.bytes); }), HasSubstr(c.reason));
  }
}

TEST(PngDecode, FileErrorsNameTheFile) {
  TempFolder folder;
  const auto text = folder.path() / "notes.png";
  // Nine bytes, one more than the PNG signature, so the refusal rests on the content and not on
  // the length.
  WriteBytes(text, {'n', 'o', 't', 'e', 's', '\n', 'x', 'y', 'z'});
  EXPECT_THAT(MessageOf([&] { imaging::ReadPng(text); }), HasSubstr("notes.png': not a PNG"));
  EXPECT_THAT(MessageOf([&] { imaging::ReadPng(folder.path() / "missing.png"); }),
              HasSubstr("missing.png': no such file"));
  EXPECT_THAT(MessageOf([&] { imaging::ReadPng(folder.path()); }), HasSubstr("it is a folder"));
  // Neither waits for a writer nor reads without end.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0644), 0);
  EXPECT_THAT(MessageOf([&] { imaging::ReadPng(folder.path() / "pipe.png"); }),
              HasSubstr("pipe.png': not a regular file (a FIFO)"));
  EXPECT_THAT(MessageOf([&] { imaging::ReadPng("/dev/zero"); }),
              HasSubstr("not a regular file (a device)"));
}

// The most memory this process has held since the last call, in KiB, from Linux's counters.
long PeakKibSinceLastCall() {
  // Scans for the VmHWM line, whose number std::stol reads after skipping blanks and stopping at
  // the unit. Where the line does not exist the result stays -1, and the caller then leaves out
  // its memory check.
  std::ifstream status("/proc/self/status");
  long peak = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
  }
  // Done after reading, so the next call reports only the peak reached in between. The temporary
  // stream is flushed and closed at the end of this statement, before the function returns.
  std::ofstream("/proc/self/clear_refs") << "5";  // starts the peak again from here
  return peak;
}

// A file of a gigabyte (sparse: it takes no disk) is judged by its first bytes and read no
// further than its chunks go; the whole file is never held in memory.
TEST(PngDecode, ALargeFileIsJudgedByItsFirstBytes) {
  TempFolder folder;
  const std::vector<uint8_t> good =
      testpng::Build({2, 2, 8, 2, {}, {}, std::vector<uint8_t>(12, 7)});
  // Writes the given start and then extends the file to 2^30 bytes. The extension reads back as
  // zeros, so each file is its start followed by zeros.
  const auto large = [&](const std::string& name, std::vector<uint8_t> start) {
    const auto file = folder.path() / name;
    WriteBytes(file, start);
    std::filesystem::resize_file(file, uintmax_t(1) << 30);
    return file;
  };
  // The 33 bytes are the signature and the whole header chunk, so the reader meets zeros where the
  // next chunk should begin. In the last case the zeros come after the end chunk and must not
  // spoil a complete picture.
  const struct {
    std::filesystem::path file;
    const char* reason;  // empty: it reads
  } cases[] = {
      {large("zeros.png", {}), "not a PNG"},
      {large("header then zeros.png", {good.begin(), good.begin() + 33}), "invalid PNG"},
      {large("picture then zeros.png", good), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // Called for two effects: it gives the baseline peak and restarts the counter, so the later
    // call covers just this one read.
    const long before = PeakKibSinceLastCall();
    if (*c.reason != '\0') {
      EXPECT_THAT(MessageOf([&] { imaging::ReadPng(c.file); }), HasSubstr(c.reason));
    } else {
      EXPECT_EQ(imaging::ReadPng(c.file).width, 2);
    }
    if (before > 0) {
      // Allows growth of 64 MiB, in KiB, a sixteenth of the file's size. Loading the whole file
      // would exceed it by far.
      EXPECT_LT(PeakKibSinceLastCall(), before + 64 * 1024);
    }
  }
}

// ---- Atomic writing
// ------------------------------------------------------------------------------

TEST(PngWrite, RefusesAnExistingFileUnlessOverwriting) {
  TempFolder folder;
  const auto file = folder.path() / "out.png";
  WriteBytes(file, {1, 2, 3});
  EXPECT_THAT(MessageOf([&] { imaging::WritePng(file, Sample(2, 2, 8, true), false); }),
              HasSubstr("already exists"));
  // The refused write must leave the old bytes alone, so this check has to come before the
  // overwriting call.
  EXPECT_EQ(ReadBytes(file), (std::vector<uint8_t>{1, 2, 3}));
  imaging::WritePng(file, Sample(2, 2, 8, true), true);
  EXPECT_EQ(imaging::ReadPng(file).samples, Sample(2, 2, 8, true).samples);
  // Taken after both a refused and a successful write, so a temporary file left by either would
  // show up here.
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.png"});
}

TEST(PngWrite, BadDestinationsFailClearlyAndLeaveNothing) {
  TempFolder folder;
  WriteBytes(folder.path() / "plain", {1});
  std::filesystem::create_directory(folder.path() / "sub");
  // Appending an empty component leaves a trailing separator, so that path has no file name at
  // all. The loop passes true for overwriting, so the refusals come from the destination and not
  // from the rule about existing files.
  const struct {
    std::filesystem::path file;
    const char* reason;
  } cases[] = {
      {folder.path() / "sub", "it is a folder"},
      {folder.path() / "sub" / "", "names a folder"},
      {folder.path() / "nowhere" / "a.png", "does not exist"},
      {folder.path() / "plain" / "a.png", "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_THAT(MessageOf([&] { imaging::WritePng(c.file, Sample(1, 1, 8, true), true); }),
                HasSubstr(c.reason));
  }
  // The missing folder must not have been created on the way, and "plain" must still be the only
  // file.
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"plain", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "sub"));
}

// Names as long as the file system takes are written; the temporary name beside them stays
// within that length, hidden and unique.
TEST(AtomicWrite, NamesUpToTheLongestAFolderTakesAreWritten) {
  TempFolder folder;
  std::vector<std::string> names;
  // 255 bytes is the usual limit for one name on Linux. The temporary name adds a dot and a suffix
  // with the process and a number, so for these lengths the original name must be shortened to
  // fit.
  for (size_t length = 240; length <= 255; ++length) {
    names.push_back(std::string(length - 4, 'n') + ".png");
  }
  std::string accented;  // two bytes a letter, cut at a whole letter
  while (accented.size() < 250) accented += "\xC3\xA9";
  // The loop stops at 250 bytes, 125 letters, so the name is 254 bytes long.
  names.push_back(accented + ".png");
  const std::vector<uint8_t> bytes = {1, 2, 3};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const auto file = folder.path() / name;
    const std::string temporary = imaging::TemporaryPathFor(file, 12345).filename().string();
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary.front(), '.');
    // Shortening may cost letters of the name but not the suffix, since the process id and number
    // keep temporary names apart.
    EXPECT_THAT(temporary, HasSubstr(".tmp-" + std::to_string(::getpid()) + "-12345"));
    EXPECT_NE(temporary, imaging::TemporaryPathFor(file, 12346).filename().string());
    if (name == accented + ".png") {
      // The leading dot takes one byte and each letter two, so after k whole letters the mark
      // starts at 1 + 2k, an odd position. A cut inside a letter would make it even.
      EXPECT_EQ(temporary.find(".tmp-") % 2, 1u) << "a letter was cut in two";
    }
    imaging::WriteFileAtomically(file, bytes, false);
    EXPECT_EQ(ReadBytes(file), bytes);
  }
  // Entries is compared element by element, so the expected names must be in sorted order too.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder.Entries(), names);  // and nothing else
}

// Files staged side by side stay hidden until each is placed; one that is never placed, or whose
// place is refused, leaves nothing behind, and the file in the way is untouched.
TEST(AtomicWrite, StagedFilesAppearOnlyWhenPlaced) {
  TempFolder folder;
  WriteBytes(folder.path() / "taken.png", {7});
  std::vector<imaging::StagedFile> staged;
  for (const char* name : {"a.png", "b.png", "taken.png", "dropped.png"}) {
    // The third byte is the first letter of the name, so the contents show which staged file ended
    // up where. The vector may relocate earlier elements as it grows, and their temporary files
    // have to survive that.
    staged.emplace_back(folder.path() / name, std::vector<uint8_t>{1, 2, uint8_t(name[0])});
  }
  // Leaves out names starting with a dot, which is how the staged files are hidden.
  const auto visible = [&] {
    std::vector<std::string> names = folder.Entries();
    std::erase_if(names, [](const std::string& name) { return name.front() == '.'; });
    return names;
  };
  EXPECT_EQ(visible(), std::vector<std::string>{"taken.png"});
  EXPECT_EQ(folder.Entries().size(), 5u);  // four hidden beside it

  // The second file is placed first, because placing one must not depend on the others or on the
  // order of staging.
  staged[1].Place(false);
  EXPECT_EQ(ReadBytes(folder.path() / "b.png"), (std::vector<uint8_t>{1, 2, 'b'}));
  // Ownership goes with the move. The emptied element stays in the vector until clear() and must
  // not take the placed file with it when destroyed.
  imaging::StagedFile moved = std::move(staged[0]);
  moved.Place(false);
  EXPECT_EQ(ReadBytes(folder.path() / "a.png"), (std::vector<uint8_t>{1, 2, 'a'}));
  EXPECT_THROW(moved.Place(false), ImageError);  // once only
  // A try block instead of EXPECT_THROW, so that the exception's type and its message are both
  // checked on a single attempt. Placing twice would test something else.
  try {
    staged[2].Place(false);
    ADD_FAILURE() << "placed over an existing file";
  } catch (const ImageError& error) {
    EXPECT_THAT(error.what(), HasSubstr("already exists"));
  }
  EXPECT_EQ(ReadBytes(folder.path() / "taken.png"), std::vector<uint8_t>{7});
  staged.clear();  // the refused one and the one never placed go with their owners
  // Takes the path of a file and acts on the folder that holds it. It is called once the files are
  // placed, and the listing after it must be unchanged.
  imaging::SyncFolderOf(folder.path() / "a.png");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.png", "b.png", "taken.png"}));

  imaging::StagedFile replacing(folder.path() / "taken.png", std::vector<uint8_t>{8});
  replacing.Place(true);
  EXPECT_EQ(ReadBytes(folder.path() / "taken.png"), std::vector<uint8_t>{8});
  // The failure comes from the constructor, before any Place, so a caller learns of an unusable
  // folder while staging.
  EXPECT_THROW(imaging::StagedFile(folder.path() / "no folder" / "x.png", std::vector<uint8_t>{1}),
               ImageError);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.png", "b.png", "taken.png"}));
}

// A leftover is removed only when everything says it is one: the exact name, a regular file of
// ours, untouched for minutes, of a process that has ended.
TEST(AtomicWrite, RemovesOnlyTheLeftoversOfRunsThatAreGone) {
  TempFolder folder;
  // The child exists just to supply a process id that was real and has ended.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // _exit skips destructors and exit handlers, so the child does not run the clean-up that belongs
  // to the parent's test.
  if (ended == 0) ::_exit(0);
  // Waiting also reaps the child. Until then it would remain as a zombie whose id still counts as
  // an existing process.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string gone = std::to_string(ended);
  // The parent of the test is alive for the whole test and is a process other than this one.
  const std::string running = std::to_string(::getppid());
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
  const auto make = [&](const std::string& name, bool aged = true) {
    WriteBytes(folder.path() / name, {9});
    if (aged) std::filesystem::last_write_time(folder.path() / name, old);
  };
  // Neither name belongs to new.png, the file written below, so the clean-up has to look at the
  // folder's other leftovers too.
  const std::vector<std::string> removed = {".f_007.png.tmp-" + gone + "-3",
                                            ".other.png.tmp-" + gone + "-0"};
  for (const std::string& name : removed) make(name);
  make(".f_007.png.tmp-" + running + "-3");      // its process runs
  make(".f_008.png.tmp-" + gone + "-4", false);  // written moments ago
  make("f_007.png.tmp-" + gone + "-3");          // not hidden
  make(".f_007.png.tmp-" + gone + "-3x");        // more after the number
  make(".f_007.png.tmp-0" + gone + "-3");        // not how we write a number
  make(".clip.tmp-" + gone + "-1.mp4");          // a video's, maybe still encoding
  make(".tmp-" + gone + "-1");                   // no name before the mark
  make("keep.png");
  std::filesystem::create_directory(folder.path() / (".folder.tmp-" + gone + "-1"));
  std::filesystem::create_symlink("keep.png", folder.path() / (".link.tmp-" + gone + "-1"));
  // A hard link shares the file and therefore the old time of keep.png. It is a regular file with
  // a fitting name and an ended process, so what sets it apart from a leftover is its link count
  // of two.
  std::filesystem::create_hard_link(folder.path() / "keep.png",
                                    folder.path() / (".linked.tmp-" + gone + "-1"));
  // The expectation starts from what is really in the folder and loses just the two names in
  // removed, so a wrongly deleted entry of any kind shows as a difference.
  std::vector<std::string> kept = folder.Entries();
  for (const std::string& name : removed) std::erase(kept, name);
  kept.push_back("new.png");
  std::sort(kept.begin(), kept.end());

  // The write is what triggers the clean-up; nothing else is called for it.
  imaging::WriteFileAtomically(folder.path() / "new.png", std::vector<uint8_t>{1}, false);
  EXPECT_EQ(folder.Entries(), kept);
}

TEST(PngWrite, UnwritableFolderFailsAndLeavesNothing) {
  TempFolder folder;
  // The outer folder is set to 0755 so that another user can pass through it, and this one to
  // 0555, readable but not writable. Creating the temporary file is then the step that fails.
  const auto locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(folder.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  auto attempt = [&] {
    return MessageOf([&] { imaging::WritePng(locked / "a.png", Sample(1, 1, 8, true), false); });
  };
  if (::geteuid() != 0) {
    EXPECT_THAT(attempt(), HasSubstr("cannot create a file"));
  } else {
    // Permissions do not bind the superuser: try as an unprivileged user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is changed first, because once the user id is dropped the process may no longer
      // change its group. The exit code carries the result to the parent: 0 for the expected
      // message, 1 for another outcome, 2 when the privileges could not be dropped.
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(!dropped ? 2 : attempt().find("cannot create a file") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) LUMIVANE_SKIP_UNLESS_CI("cannot drop privileges");
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(PngWrite, RefusesImagesThatCannotBeStored) {
  RgbaImage out_of_range = Sample(2, 1, 8, true);
  // One above the 8-bit maximum. Samples are stored in 16 bits whatever the depth, so such a value
  // can be present and must be caught when encoding.
  out_of_range.samples[0] = 256;
  RgbaImage short_samples = Sample(2, 2, 8, true);
  // Leaves 15 samples where 2 * 2 * 4 = 16 are needed.
  short_samples.samples.pop_back();
  EXPECT_THAT(MessageOf([&] { imaging::EncodePng(out_of_range); }), HasSubstr("exceeds 255"));
  EXPECT_THAT(MessageOf([&] { imaging::EncodePng(short_samples); }), HasSubstr("sample count"));
  EXPECT_THAT(MessageOf([] { RgbaImage::Make(0, 3, 8); }), HasSubstr("outside the supported"));
  EXPECT_THAT(MessageOf([] { RgbaImage::Make(3, 3, 12); }), HasSubstr("8 or 16"));
}

// ---- Generators
// ----------------------------------------------------------------------------------

uint16_t Grey(const RgbaImage& image, int32_t x, int32_t y) {
  // Checks that the pixel is opaque and its three colours are equal before one of them stands for
  // the pixel. A failed check is recorded, but the value is still returned.
  const uint16_t* p = image.At(x, y);
  EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == image.max_value());
  return p[0];
}

TEST(Generators, LinearSweepsAlongTheAngleFromWhiteToBlack) {
  // Three columns lie at 0, 1/2 and 1 of the sweep, giving 255, 127.5 rounded up to 128, and 0.
  // The row makes no difference at angle 0.
  const RgbaImage across = imaging::LinearGradient(3, 2, 0.0, 8);
  EXPECT_EQ(Grey(across, 0, 0), 255);
  EXPECT_EQ(Grey(across, 1, 1), 128);
  EXPECT_EQ(Grey(across, 2, 0), 0);
  // Rows count downwards, so a sweep at 90 degrees starts white in the bottom row, y = 4. Its
  // middle is 65535 / 2 rounded up, 32768.
  const RgbaImage upward = imaging::LinearGradient(2, 5, 90.0, 16);
  EXPECT_EQ(Grey(upward, 1, 4), 65535);
  EXPECT_EQ(Grey(upward, 0, 2), 32768);
  EXPECT_EQ(Grey(upward, 1, 0), 0);
  const RgbaImage backward = imaging::LinearGradient(3, 1, -180.0, 8);
  EXPECT_EQ(Grey(backward, 2, 0), 255);
  const RgbaImage diagonal = imaging::LinearGradient(3, 3, 45.0, 8);
  EXPECT_EQ(Grey(diagonal, 0, 2), 255);  // bottom left first
  EXPECT_EQ(Grey(diagonal, 2, 0), 0);
  // These two corners lie halfway along the diagonal. The tolerance of 1 covers a midpoint that
  // floating-point error may round either way.
  EXPECT_NEAR(Grey(diagonal, 0, 0), Grey(diagonal, 2, 2), 1);
  // A single pixel gives the sweep no length to divide by, and it takes the starting white.
  EXPECT_EQ(Grey(imaging::LinearGradient(1, 1, 0.0, 8), 0, 0), 255);
}

TEST(Generators, RadialIsWhiteAtTheCentreAndBlackAtTheFarthestCorner) {
  // The centre is a fraction of the distance from the first to the last pixel: 0.5 of 4 is pixel
  // 2, and 0.0 below is pixel 0. The farthest corner sets the scale, so here the corners are
  // exactly black.
  const RgbaImage centred = imaging::RadialGradient(5, 5, 0.5, 0.5, 8);
  EXPECT_EQ(Grey(centred, 2, 2), 255);
  EXPECT_EQ(Grey(centred, 0, 0), 0);
  EXPECT_EQ(Grey(centred, 4, 4), 0);
  EXPECT_EQ(Grey(centred, 2, 0), Grey(centred, 0, 2));
  const RgbaImage corner = imaging::RadialGradient(4, 4, 0.0, 0.0, 16);
  EXPECT_EQ(Grey(corner, 0, 0), 65535);
  EXPECT_EQ(Grey(corner, 3, 3), 0);
  // NaN compares false with any limit, so a range check has to be written so that it refuses NaN
  // as well.
  EXPECT_THROW(imaging::RadialGradient(4, 4, std::nan(""), 0.5, 8), ImageError);
}

TEST(Generators, NoiseIsSmoothFullRangeAndFixedBySeed) {
  const RgbaImage noise = imaging::NoiseGradient(64, 48, 16.0, 7, 8);
  EXPECT_EQ(imaging::NoiseGradient(64, 48, 16.0, 7, 8).samples, noise.samples);
  EXPECT_NE(imaging::NoiseGradient(64, 48, 16.0, 8, 8).samples, noise.samples);
  uint16_t lowest = 255;
  uint16_t highest = 0;
  // The largest jump between horizontal neighbours. The 16-bit values are promoted to int before
  // the subtraction, so a negative difference is handled correctly by std::abs.
  int largest_step = 0;
  for (int32_t y = 0; y < noise.height; ++y) {
    for (int32_t x = 0; x < noise.width; ++x) {
      lowest = std::min(lowest, Grey(noise, x, y));
      highest = std::max(highest, Grey(noise, x, y));
      if (x > 0)
        largest_step = std::max(largest_step, std::abs(Grey(noise, x, y) - Grey(noise, x - 1, y)));
    }
  }
  // Both ends must be reached exactly, so the noise has to be stretched to the full range after it
  // is computed.
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 255);
  EXPECT_LT(largest_step, 64);  // smooth, not white noise
  // The same numbers on every platform: integer hashing and plain double arithmetic.
  EXPECT_EQ(Grey(noise, 0, 0), 26);
  // Fixed results for seed 7. A change in the hashing, interpolation or rounding alters them even
  // when the picture still looks smooth.
  EXPECT_EQ(Grey(noise, 31, 20), 127);
  EXPECT_EQ(Grey(noise, 63, 47), 201);
  EXPECT_THROW(imaging::NoiseGradient(8, 8, 0.5, 1, 8), ImageError);
}

TEST(Generators, DemoPicturesAreOpaqueColourfulAndDiffer) {
  for (int bits : {8, 16}) {
    const RgbaImage from = imaging::DemoPictureFrom(96, 54, bits);
    const RgbaImage to = imaging::DemoPictureTo(96, 54, bits);
    EXPECT_NE(from.samples, to.samples);
    for (const RgbaImage* picture : {&from, &to}) {
      ASSERT_EQ(picture->width, 96);
      ASSERT_EQ(picture->bits, bits);
      // Holds whole pixels, but alpha is the same throughout, so its size counts distinct colours
      // among the 96 * 54 = 5184 pixels.
      std::set<std::vector<uint16_t>> colours;
      for (int32_t y = 0; y < picture->height; ++y) {
        for (int32_t x = 0; x < picture->width; ++x) {
          colours.insert(Pixel(*picture, x, y));
          EXPECT_EQ(picture->At(x, y)[3], picture->max_value());
        }
      }
      EXPECT_GT(colours.size(), 200u);
    }
  }
}

// ---- Contact sheet
// --------------------------------------------------------------------------------

RgbaImage Flat(int32_t width, int32_t height, std::vector<uint16_t> rgba) {
  // Repeats the four given values over the image, so rgba must hold at least four entries in the
  // 8-bit range.
  RgbaImage image = RgbaImage::Make(width, height, 8);
  for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = rgba[i % 4];
  return image;
}

TEST(ContactSheet, LaysFramesInAGridOfCellsWithGaps) {
  std::vector<RgbaImage> frames;
  // Red runs 0, 40, 80, 120, 160, so the colour tells which frame a cell shows and a wrong order
  // is noticed.
  for (uint16_t i = 0; i < 5; ++i) frames.push_back(Flat(40, 20, {uint16_t(40 * i), 200, 10, 255}));
  const RgbaImage sheet = imaging::ContactSheet(frames, 3, 20);
  // Cells of 20x10 with 2-pixel gaps: 3 columns and 2 rows.
  ASSERT_EQ(sheet.width, 2 + 3 * 22);
  // A leading gap, then a cell and its gap for each column or row: 2 + 3 * 22 = 68 wide and 2 + 2
  // * 12 = 26 high. The cell height of 10 follows from the frames' 40 to 20 shape.
  ASSERT_EQ(sheet.height, 2 + 2 * 12);
  const auto background = Pixel(sheet, 0, 0);
  for (int i = 0; i < 5; ++i) {
    // Frames fill a row before starting the next. Frame 4 is in column 1 of row 1, so its cell
    // starts at x = 24, y = 14.
    const int32_t left = 2 + (i % 3) * 22;
    const int32_t top = 2 + (i / 3) * 12;
    const std::vector<uint16_t> colour = {uint16_t(40 * i), 200, 10, 255};
    EXPECT_EQ(Pixel(sheet, left, top), colour) << "frame " << i;
    // The last pixel of the cell; with the first one checked above, it shows that the frame fills
    // its whole 20x10 area.
    EXPECT_EQ(Pixel(sheet, left + 19, top + 9), colour) << "frame " << i;
    EXPECT_EQ(Pixel(sheet, left + 20, top), background) << "gap after frame " << i;
    EXPECT_EQ(Pixel(sheet, left, top + 10), background) << "gap below frame " << i;
  }
  EXPECT_EQ(Pixel(sheet, 2 + 2 * 22, 2 + 12), background);  // the empty sixth cell
}

TEST(ContactSheet, AveragesAreasAndLaysAlphaOverTheBackground) {
  RgbaImage stripes = Flat(4, 2, {0, 0, 0, 255});
  for (int32_t y = 0; y < 2; ++y) {
    // White columns 1 and 3 alternate with black ones, so each pair averages to 127.5, rounded to
    // 128. Taking single pixels instead of averaging would give 0 or 255.
    for (int32_t x : {1, 3}) {
      uint16_t* p = stripes.At(x, y);
      p[0] = p[1] = p[2] = 255;
    }
  }
  const RgbaImage half_clear = Flat(2, 1, {255, 255, 255, 0});
  const std::vector<RgbaImage> frames = {stripes, half_clear};
  // Two cells of 2x1 with gaps of 2 put the first frame at x = 2 and the second at 2 + 2 + 2 = 6.
  const RgbaImage sheet = imaging::ContactSheet(frames, 2, 2);
  EXPECT_EQ(Pixel(sheet, 2, 2), (std::vector<uint16_t>{128, 128, 128, 255}));  // 4x2 into 2x1
  EXPECT_EQ(Pixel(sheet, 6, 2), Pixel(sheet, 0, 0));  // transparent: just the background
  // Scaling alone keeps alpha straight: the mean colour of the covered pixels, the mean alpha.
  EXPECT_EQ(imaging::ScaleToWidth(half_clear, 1).At(0, 0)[3], 0);
  RgbaImage edge = Flat(2, 2, {200, 100, 0, 255});
  edge.At(1, 0)[3] = edge.At(1, 1)[3] = 0;  // the right column clear
  // Alpha is the mean of 255 and 0, rounded to 128, while the colour stays 200, 100, 0. Had the
  // colour been multiplied by alpha and left so, it would come out at about half.
  EXPECT_EQ(Pixel(imaging::ScaleToWidth(edge, 1), 0, 0), (std::vector<uint16_t>{200, 100, 0, 128}));
  EXPECT_EQ(imaging::ScaleToWidth(stripes, 2).height, 1);
  // No frames, no columns and a zero cell width are each refused, since none of them gives a sheet
  // a usable size.
  EXPECT_THROW(imaging::ContactSheet(std::span<const RgbaImage>(), 2, 2), ImageError);
  EXPECT_THROW(imaging::ContactSheet(frames, 0, 2), ImageError);
  EXPECT_THROW(imaging::ContactSheet(frames, 2, 0), ImageError);
}

}  // namespace
