// Image files and generated pictures for the lumivane tool: PNG reading and writing through
// libpng, pictures of other formats through OpenImageIO, gradient generators, the two built-in
// demo pictures, and contact sheets.
#ifndef LUMIVANE_REFHOST_IMAGING_H
#define LUMIVANE_REFHOST_IMAGING_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pixels as files hold them: rows packed, four samples a pixel in the order red, green, blue,
// alpha, each 0..255 for 8 bits or 0..65535 for 16 bits, straight (not premultiplied) alpha.
struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;  // 8 or 16
  std::vector<uint16_t> samples;

  // Zero-filled. Throws ImageError for a size outside 1..kMaxDimension (and kMaxPixels in all)
  // or bits other than 8 and 16.
  static RgbaImage Make(int32_t width, int32_t height, int bits);
  uint16_t* At(int32_t x, int32_t y) {
    return samples.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  }
  const uint16_t* At(int32_t x, int32_t y) const {
    return samples.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  }
  uint16_t max_value() const { return bits == 16 ? 65535 : 255; }
};

// Largest picture accepted, checked from the file's header before any pixel memory is taken.
inline constexpr int32_t kMaxDimension = 32768;
inline constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Reads a PNG of any colour type and depth (palette, grey, grey+alpha, RGB, RGBA; 1 to 16 bits)
// into RGBA of 8 or 16 bits. Throws ImageError naming the file and the reason.
RgbaImage ReadPng(const std::filesystem::path& file);
RgbaImage ReadPngFromMemory(std::span<const uint8_t> bytes);

// The size and depth (8, or 16 for a 16-bit PNG) a picture will have once read.
struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;
};
// What a PNG file declares, from its first bytes, with every check ReadPng makes before it takes
// the picture's memory (signature, header, limits, a file long enough). Throws ImageError.
PictureSize ReadPngSize(const std::filesystem::path& file);

// How hard the PNG encoder works: kFast (the PAETH row filter, zlib's run-length strategy) for
// frames of a sequence, kDefault (libpng's level 6 with every filter tried), kSmallest (level 9,
// every filter). Every setting is lossless; only the time and the file's size differ.
enum class PngCompression { kFast, kDefault, kSmallest };

// Writes through a temporary file in the same folder and a rename, so no partial file is ever
// left. Refuses an existing file unless overwrite is set. Throws ImageError.
void WritePng(const std::filesystem::path& file, const RgbaImage& image, bool overwrite,
              PngCompression compression = PngCompression::kDefault);
std::vector<uint8_t> EncodePng(const RgbaImage& image,
                               PngCompression compression = PngCompression::kDefault);

// A picture handed to the PNG encoder a row at a time, already in the file's layout: red, green,
// blue (and alpha unless opaque), 8-bit samples or 16-bit big-endian ones. fill(y, row) writes
// row y's width * channels * bits / 8 bytes into row. For pixels held in another layout (a host
// world), so that no whole RgbaImage is made for them; EncodePng(RgbaImage) is one such caller.
struct PngRows {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;         // 8 or 16
  bool opaque = false;  // no alpha channel: every pixel's alpha is full
  std::function<void(int32_t y, uint8_t* row)> fill;
};
// Throws ImageError for a size or depth a picture cannot have.
std::vector<uint8_t> EncodePng(const PngRows& rows,
                               PngCompression compression = PngCompression::kDefault);

// Throws ImageError unless file could be written: its folder exists, it is not a folder itself,
// and it does not exist yet (or overwrite is set). Lets a caller refuse before long work.
void CheckOutputPath(const std::filesystem::path& file, bool overwrite);

// Writes bytes to a temporary file in file's folder, flushes it to disk and renames it into
// place; on any failure the temporary file is removed and file is left as it was. Without
// overwrite an existing file is refused, also one that appears while writing. Throws ImageError.
// The first write of a process into a folder removes the temporary files that killed runs left
// there: names of exactly the form ".NAME.tmp-PID-N", regular files of this user with one link,
// untouched for a minute, whose process no longer runs.
void WriteFileAtomically(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                         bool overwrite);

// WriteFileAtomically in two steps, for files written side by side on several threads and put in
// place in order: the bytes go to a temporary file beside `file` and are flushed to disk (the
// constructor), then Place renames it into place. Place refuses an existing file without
// overwrite, as WriteFileAtomically does, and leaves the rename's durability to SyncFolderOf,
// once after a run of them. The temporary file is removed unless Place succeeds. Throws
// ImageError.
class StagedFile {
 public:
  StagedFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void Place(bool overwrite);
  const std::filesystem::path& file() const { return file_; }

 private:
  void Remove() noexcept;
  std::filesystem::path file_;
  std::filesystem::path temporary_;  // empty once placed, or moved from
};

// Makes the renames into file's folder durable. Never throws: a failure loses only durability,
// never a file.
void SyncFolderOf(const std::filesystem::path& file) noexcept;

// The temporary file beside file that a write uses before its rename: ".NAME.tmp-PID-N" and then
// suffix, where NAME is file's name less the suffix, PID this process and N the counter. Hidden,
// unique to the process and counter, and within the folder's longest name: NAME is shortened
// (at a whole UTF-8 character) when file's own name is near that length.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& file, uint64_t counter,
                                       std::string_view suffix = {});

// ---- Pictures of any format --------------------------------------------------------------------
//
// PNG goes through libpng (ReadPng, WritePng). JPEG (.jpg, .jpeg), TIFF (.tif, .tiff), OpenEXR
// (.exr) and DPX (.dpx) go through OpenImageIO when the build has it (HasOtherPictureFormats);
// a build without it (the Windows one) refuses them with a message saying so.
//
// Reading, any channel count (grey, grey+alpha, RGB, RGBA; of more channels the first three and
// the alpha channel):
// - 8-bit integer samples give an 8-bit picture, as stored.
// - 10-, 12-, 16- and 32-bit integer samples give a 16-bit picture: round(v / max * 65535), so a
//   10-bit DPX value v becomes round(v * 65535 / 1023).
// - Half and float samples give a 16-bit picture: NaN becomes 0, the value is clamped to [0, 1]
//   and stored as round(v * 65535). Linear values stay linear: no colour conversion of any kind.
// - Alpha is straight as the file keeps it. OpenEXR stores premultiplied colour by convention,
//   and a TIFF may say its alpha is associated: such colour is divided by its alpha where alpha
//   is above 0 (and clamped to [0, 1] again), and kept as stored where alpha is 0.
// - The size is checked against kMaxDimension and kMaxPixels from the header, before any pixel
//   memory is taken; only regular files are read (a FIFO is refused without waiting on it).
//
// Writing, by the extension (any letter case); alpha is left out of a picture that is opaque:
// - .tif, .tiff: the picture's depth, 8 or 16 bits, RGB or RGBA with unassociated (straight)
//   alpha, zip compressed. Lossless.
// - .exr: half floats, sample / max; colour premultiplied by alpha as OpenEXR expects. Exact to
//   half precision (11 significant bits); colour under alpha 0 is lost to the premultiplication.
// - .dpx: an opaque 8-bit picture as 10-bit RGB (the common DPX form), any other as 16 bits, RGB
//   or RGBA. Read back as 16 bits: the same samples, and those of an 8-bit picture again once
//   reduced to 8 bits (round(v * 255 / 65535)).
// - .jpg, .jpeg: 8-bit RGB at quality 95. JPEG has no alpha: it is dropped and the colour written
//   as it is, composited on nothing. Lossy.

// Whether file names a picture (rather than a video clip) by its extension, in any letter case:
// .png, .jpg, .jpeg, .tif, .tiff, .exr, .dpx. The one place that decides it, also in a build
// without OpenImageIO, whose readers and writers then refuse the formats other than PNG.
bool IsPictureFile(const std::filesystem::path& file);

// Whether this build reads and writes JPEG, TIFF, OpenEXR and DPX (OpenImageIO); PNG always.
bool HasOtherPictureFormats();
// For help texts: "PNG, JPEG, TIFF, OpenEXR and DPX", or "PNG only (this build has no
// OpenImageIO)".
std::string PictureFormatsText();

// ReadPng or the OpenImageIO reader by file's extension (see above). Throws ImageError naming
// the file and the reason.
RgbaImage ReadPicture(const std::filesystem::path& file);

// Whether file's extension is a PNG file's (any letter case): the pictures EncodePicture writes
// with EncodePng.
bool IsPngFile(const std::filesystem::path& file);

// The bytes of the file that file's extension calls for, for a caller that writes them itself
// with WriteFileAtomically; png_compression applies to PNG only. Throws ImageError for an
// extension that is not a picture's.
std::vector<uint8_t> EncodePicture(const std::filesystem::path& file, const RgbaImage& image,
                                   PngCompression png_compression = PngCompression::kDefault);

// EncodePicture, then WriteFileAtomically: a temporary file in the folder renamed into place.
// Refuses an existing file unless overwrite is set. Throws ImageError naming the file.
void WritePicture(const std::filesystem::path& file, const RgbaImage& image, bool overwrite,
                  PngCompression png_compression = PngCompression::kDefault);

// The executable or shared object that this library is linked into (a plug-in or a Python
// module, not the program that loaded it), for finding files installed beside it; nullopt when
// the system cannot tell.
std::optional<std::filesystem::path> ThisBinary();

// Gradients: grey pictures, opaque, brightest where a transition reveals first.
RgbaImage LinearGradient(int32_t width, int32_t height, double angle_degrees, int bits);
RgbaImage RadialGradient(int32_t width, int32_t height, double centre_x, double centre_y,
                         int bits);  // centre in fractions of width and height
RgbaImage NoiseGradient(int32_t width, int32_t height, double feature_size, uint64_t seed,
                        int bits);  // smooth value noise, feature size in pixels

// The two built-in pictures a transition runs between when a user gives no files.
RgbaImage DemoPictureFrom(int32_t width, int32_t height, int bits);
RgbaImage DemoPictureTo(int32_t width, int32_t height, int bits);

// A grid of frames scaled to cells of cell_width pixels (height keeps each frame's aspect), with
// a thin gap between cells, on a dark background.
RgbaImage ContactSheet(std::span<const RgbaImage> frames, int columns, int32_t cell_width);

// The size ContactSheet gives frame_count frames of frame_width x frame_height, so that a caller
// can refuse a sheet before it renders the frames.
struct SheetSize {
  int64_t width = 0;
  int64_t height = 0;
};
SheetSize ContactSheetSize(int64_t frame_count, int columns, int32_t cell_width,
                           int32_t frame_width, int32_t frame_height);
// Whether a picture of that size is within kMaxDimension and kMaxPixels.
bool FitsInAPicture(int64_t width, int64_t height);

// The picture scaled by area averaging to the given width, the height keeping the aspect (at
// least 1); alpha stays straight. A sequence keeps these instead of whole frames for its sheet.
RgbaImage ScaleToWidth(const RgbaImage& image, int32_t width);

}  // namespace imaging

#endif  // LUMIVANE_REFHOST_IMAGING_H
