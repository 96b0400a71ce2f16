// PNG decoding and encoding through libpng.
//
// libpng reports errors by longjmp. Every function below that calls setjmp keeps only trivially
// destructible locals, and every C++ object with a destructor (the libpng guards, the pixel
// buffers) lives in a caller that never calls setjmp, so a longjmp skips no destructor. The
// libpng callbacks never let a C++ exception pass through libpng's C frames.
#include <png.h>
#include <zlib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

#include "imaging/imaging.h"
#ifndef _WIN32
#include "imaging/file_kind.h"
#endif

namespace imaging {

RgbaImage RgbaImage::Make(int32_t width, int32_t height, int bits) {
  if (bits != 8 && bits != 16) {
    throw ImageError("image depth must be 8 or 16 bits, not " + std::to_string(bits));
  }
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
      int64_t(width) * int64_t(height) > kMaxPixels) {
    throw ImageError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is outside the supported range (1 to " + std::to_string(kMaxDimension) +
                     " pixels a side, " + std::to_string(kMaxPixels) + " pixels in all)");
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  image.samples.assign(size_t(width) * size_t(height) * 4, 0);
  return image;
}

namespace {

constexpr size_t kErrorTextSize = 200;

// Shared with libpng's callbacks: where the first error message goes.
struct ErrorSink {
  char message[kErrorTextSize] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink != nullptr && sink->message[0] == '\0') {
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
  }
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Where a PNG is read from: bytes in memory or an open file. A file is read in pieces as the
// checks and libpng ask for them, so its first bytes are checked before the rest is read.
struct ByteSource {
  uint64_t size = 0;
  // Fills length bytes from offset; false when they cannot be read. Never throws: libpng's C
  // frames lie between the callback that calls it and the caller.
  std::function<bool(uint64_t offset, uint8_t* out, size_t length)> read_at;
};

// Reads through a buffer refilled in large pieces, for libpng's many small reads in order and for
// the walk over the chunk headers, which skips their data.
struct BufferedReader {
  const ByteSource* source = nullptr;
  std::vector<uint8_t> buffer;  // holds the bytes from buffer_start, buffer_fill of them
  uint64_t buffer_start = 0;
  size_t buffer_fill = 0;
  uint64_t offset = 0;  // of the next byte libpng asks for
};

// Copies length bytes from offset; false when the source ends before them or cannot be read.
bool Fetch(BufferedReader& reader, uint64_t offset, uint8_t* out, size_t length) {
  const uint64_t size = reader.source->size;
  if (offset > size || length > size - offset) return false;
  while (length > 0) {
    if (offset < reader.buffer_start || offset - reader.buffer_start >= reader.buffer_fill) {
      const auto fill = size_t(std::min<uint64_t>(reader.buffer.size(), size - offset));
      if (!reader.source->read_at(offset, reader.buffer.data(), fill)) return false;
      reader.buffer_start = offset;
      reader.buffer_fill = fill;
    }
    const auto at = size_t(offset - reader.buffer_start);
    const size_t piece = std::min(length, reader.buffer_fill - at);
    std::memcpy(out, reader.buffer.data() + at, piece);
    out += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

void ReadFromSource(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<BufferedReader*>(png_get_io_ptr(png));
  if (!Fetch(*reader, reader->offset, out, length)) {
    png_error(png, reader->offset + length > reader->source->size
                       ? "the file ends early (truncated)"
                       : "read error");
  }
  reader->offset += length;
}

class PngReadGuard {
 public:
  explicit PngReadGuard(ErrorSink* sink) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReadGuard() {
    if (png_ != nullptr)
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngReadGuard(const PngReadGuard&) = delete;
  PngReadGuard& operator=(const PngReadGuard&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct HeaderFacts {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  size_t row_bytes = 0;  // after the transforms to RGBA
};

// Reads the header and sets up the transforms that turn every colour type into RGBA of 8 or 16
// bits. Returns false after a libpng error.
bool ReadHeader(png_structp png, png_infop info, HeaderFacts* facts) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  facts->width = png_get_image_width(png, info);
  facts->height = png_get_image_height(png, info);
  facts->bit_depth = png_get_bit_depth(png, info);
  facts->color_type = png_get_color_type(png, info);
  const bool has_transparency_chunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (facts->color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (facts->color_type == PNG_COLOR_TYPE_GRAY && facts->bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (has_transparency_chunk) png_set_tRNS_to_alpha(png);
  if ((facts->color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((facts->color_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_transparency_chunk) {
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  facts->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         uint32_t(bytes[3]);
}

// Names a few formats that people commonly mistake for PNG, for a helpful message.
const char* RecogniseOtherFormat(std::span<const uint8_t> bytes) {
  auto starts = [&](std::initializer_list<uint8_t> magic) {
    if (bytes.size() < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "JPEG";
  if (starts({'G', 'I', 'F', '8'})) return "GIF";
  if (starts({'B', 'M'})) return "BMP";
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "TIFF";
  if (bytes.size() >= 12 && starts({'R', 'I', 'F', 'F'}) &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return "WebP";
  }
  return nullptr;
}

// The size of the filtered rows a PNG of this size, colour type and depth decompresses to, without
// interlacing (which only adds to it). Unknown types count as one channel: libpng refuses them.
uint64_t MinimumRowBytes(std::span<const uint8_t> bytes, uint32_t width, uint32_t height) {
  constexpr size_t kDepthAt = 24;
  constexpr size_t kColourTypeAt = 25;
  const uint64_t depth = bytes.size() > kDepthAt ? std::clamp<uint64_t>(bytes[kDepthAt], 1, 16) : 1;
  uint64_t channels = 1;
  if (bytes.size() > kColourTypeAt) {
    const uint8_t type = bytes[kColourTypeAt];
    channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  }
  return uint64_t(height) * (1 + (uint64_t(width) * channels * depth + 7) / 8);
}

// PNG chunk types are four ASCII letters.
bool IsChunkType(const uint8_t* type) {
  return std::all_of(type, type + 4,
                     [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// True when every chunk up to IEND lies inside the file. libpng allocates a chunk's declared
// length before reading it, so a few bytes declaring a 2 GiB text chunk would otherwise take
// 2 GiB; a chunk longer than the rest of the file only means the file is truncated. The walk
// ends at anything that is not a chunk, which libpng then refuses, so that a large file of
// anything after the header is not walked through twelve bytes at a time.
bool ChunksFitInFile(BufferedReader& reader, uint64_t offset) {
  constexpr uint64_t kChunkOverhead = 12;  // length, type, CRC
  const uint64_t size = reader.source->size;
  while (size - offset >= 8) {
    uint8_t header[8];
    if (!Fetch(reader, offset, header, sizeof header)) return true;  // libpng reports it
    if (!IsChunkType(header + 4)) return true;
    const uint64_t length = BigEndian32(header);
    if (length + kChunkOverhead > size - offset) return false;
    if (std::memcmp(header + 4, "IEND", 4) == 0) return true;
    offset += length + kChunkOverhead;
  }
  return true;  // no IEND: libpng reports the missing end itself
}

// What the header chunk declares, checked before anything else of the file is read.
struct DeclaredHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
};

DeclaredHeader CheckedHeader(const ByteSource& source) {
  // The signature and the whole header chunk (length, type, 13 bytes of data, CRC) come first;
  // only they are read before the checks below.
  constexpr size_t kSignatureSize = 8;
  uint8_t head[kSignatureSize + 25] = {};
  const auto head_size = size_t(std::min<uint64_t>(source.size, sizeof head));
  if (!source.read_at(0, head, head_size)) throw ImageError("read error");
  const std::span<const uint8_t> bytes(head, head_size);
  if (bytes.size() < kSignatureSize || png_sig_cmp(bytes.data(), 0, kSignatureSize) != 0) {
    if (const char* other = RecogniseOtherFormat(bytes)) {
      throw ImageError(std::string("this is a ") + other +
                       " file, not a PNG; only PNG images are supported");
    }
    if (bytes.empty()) throw ImageError("the file is empty");
    throw ImageError("not a PNG file (no PNG signature)");
  }
  // The header chunk must come first; its size is checked before libpng or any pixel buffer
  // sees it, so a hostile size cannot take memory.
  constexpr size_t kHeaderEnd = kSignatureSize + 8 + 8;
  if (bytes.size() < kHeaderEnd) throw ImageError("the file ends early (truncated)");
  if (std::memcmp(bytes.data() + kSignatureSize + 4, "IHDR", 4) != 0) {
    throw ImageError("the PNG header chunk is missing");
  }
  const uint32_t declared_width = BigEndian32(bytes.data() + kSignatureSize + 8);
  const uint32_t declared_height = BigEndian32(bytes.data() + kSignatureSize + 12);
  if (declared_width == 0 || declared_height == 0 || declared_width > uint32_t(kMaxDimension) ||
      declared_height > uint32_t(kMaxDimension) ||
      uint64_t(declared_width) * uint64_t(declared_height) > uint64_t(kMaxPixels)) {
    throw ImageError("the image declares " + std::to_string(declared_width) + "x" +
                     std::to_string(declared_height) + " pixels; at most " +
                     std::to_string(kMaxDimension) + " pixels a side and " +
                     std::to_string(kMaxPixels) + " pixels in all are accepted");
  }
  // Deflate expands at most 1032 to 1, so a file too short for the rows its header declares is
  // truncated. Refusing it here keeps a few bytes from taking the memory of a whole picture.
  const uint64_t least_compressed_size =
      (MinimumRowBytes(bytes, declared_width, declared_height) + 1031) / 1032;
  if (least_compressed_size > source.size) {
    throw ImageError("the file ends early (truncated): " + std::to_string(source.size) +
                     " bytes cannot hold the " + std::to_string(declared_width) + "x" +
                     std::to_string(declared_height) + " pixels its header declares");
  }
  const size_t depth_at = kSignatureSize + 16;
  return {declared_width, declared_height, bytes.size() > depth_at ? int(bytes[depth_at]) : 0};
}

RgbaImage Decode(const ByteSource& source) {
  constexpr size_t kSignatureSize = 8;
  const DeclaredHeader declared = CheckedHeader(source);
  const uint32_t declared_width = declared.width;
  const uint32_t declared_height = declared.height;

  BufferedReader reader{&source, std::vector<uint8_t>(size_t(1) << 16), 0, 0, 0};
  if (!ChunksFitInFile(reader, kSignatureSize)) {
    throw ImageError("the file ends early (truncated): a chunk runs past its end");
  }

  ErrorSink sink;
  PngReadGuard guard(&sink);
  if (guard.png() == nullptr || guard.info() == nullptr) {
    throw ImageError("cannot start the PNG decoder (out of memory)");
  }
  png_set_user_limits(guard.png(), png_uint_32(kMaxDimension), png_uint_32(kMaxDimension));
  png_set_chunk_malloc_max(guard.png(), 64u << 20);
  png_set_read_fn(guard.png(), &reader, ReadFromSource);

  HeaderFacts facts;
  if (!ReadHeader(guard.png(), guard.info(), &facts)) {
    throw ImageError(std::string("invalid PNG: ") + sink.message);
  }
  if (facts.width != declared_width || facts.height != declared_height) {
    throw ImageError("invalid PNG header");
  }
  const int bits = facts.bit_depth == 16 ? 16 : 8;
  RgbaImage image = RgbaImage::Make(int32_t(facts.width), int32_t(facts.height), bits);
  const size_t file_row_bytes = size_t(image.width) * 4 * size_t(bits / 8);
  if (facts.row_bytes != file_row_bytes) throw ImageError("unsupported PNG pixel layout");

  // Rows are decoded straight into the sample buffer: 16-bit rows fill their whole row, 8-bit
  // rows its second half, and both are then widened in place, front to back.
  const size_t sample_row_bytes = size_t(image.width) * 4 * sizeof(uint16_t);
  auto* storage = reinterpret_cast<unsigned char*>(image.samples.data());
  std::vector<png_bytep> rows(size_t(image.height));
  for (size_t y = 0; y < rows.size(); ++y) {
    rows[y] = storage + y * sample_row_bytes + (sample_row_bytes - file_row_bytes);
  }
  if (!ReadRows(guard.png(), rows.data())) {
    throw ImageError(std::string("invalid PNG: ") + sink.message);
  }
  const size_t samples_per_row = size_t(image.width) * 4;
  for (size_t y = 0; y < rows.size(); ++y) {
    uint16_t* out = image.samples.data() + y * samples_per_row;
    const unsigned char* in = rows[y];
    if (bits == 16) {
      for (size_t i = 0; i < samples_per_row; ++i) {
        const auto value = uint16_t((unsigned(in[2 * i]) << 8) | unsigned(in[2 * i + 1]));
        out[i] = value;
      }
    } else {
      for (size_t i = 0; i < samples_per_row; ++i) {
        const unsigned char value = in[i];
        out[i] = value;
      }
    }
  }
  return image;
}

// ---- Encoding ----------------------------------------------------------------------------------

struct MemoryWriter {
  std::vector<uint8_t>* bytes = nullptr;
};

void WriteToMemory(png_structp png, png_bytep data, size_t length) {
  auto* writer = static_cast<MemoryWriter*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    writer->bytes->insert(writer->bytes->end(), data, data + length);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

void FlushMemory(png_structp) {}

class PngWriteGuard {
 public:
  explicit PngWriteGuard(ErrorSink* sink) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngWriteGuard() {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
  }
  PngWriteGuard(const PngWriteGuard&) = delete;
  PngWriteGuard& operator=(const PngWriteGuard&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// zlib's level and strategy and the row filters libpng tries for each setting. The fast one
// predicts every sample from its neighbours (the PAETH filter) and run-length codes the residues
// (zlib's RLE strategy): on rendered 1080p frames 4 to 6 times as fast as the default, the files
// 1.05 to 1.2 times its size.
void ApplyCompression(png_structp png, PngCompression compression) {
  switch (compression) {
    case PngCompression::kFast:
      png_set_compression_level(png, 1);
      png_set_compression_strategy(png, Z_RLE);
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
      return;
    case PngCompression::kSmallest:
      png_set_compression_level(png, 9);
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
      return;
    case PngCompression::kDefault:
      return;  // libpng's own choice: level 6, every filter tried
  }
}

// row holds one row of the file's layout, filled in by rows.fill before it is written.
bool WriteAll(png_structp png, png_infop info, const PngRows& rows, uint8_t* row,
              PngCompression compression) {
  if (setjmp(png_jmpbuf(png))) return false;
  ApplyCompression(png, compression);
  png_set_IHDR(png, info, png_uint_32(rows.width), png_uint_32(rows.height), rows.bits,
               rows.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < rows.height; ++y) {
    rows.fill(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

RgbaImage ReadPngFromMemory(std::span<const uint8_t> bytes) {
  const ByteSource source{bytes.size(), [bytes](uint64_t offset, uint8_t* out, size_t length) {
                            // memcpy may not be given the null data of an empty span.
                            if (length > 0) std::memcpy(out, bytes.data() + offset, length);
                            return true;
                          }};
  try {
    return Decode(source);
  } catch (const ImageError& error) {
    throw ImageError(std::string("cannot decode PNG data: ") + error.what());
  }
}

namespace {

#ifdef _WIN32
// Calls use with the file as a ByteSource; its errors are prefixed with label.
template <typename Use>
auto WithFileSource(const std::filesystem::path& file, const std::string& label, Use use) {
  std::error_code status_error;
  const auto status = std::filesystem::status(file, status_error);
  if (!std::filesystem::exists(status)) throw ImageError(label + "no such file");
  if (std::filesystem::is_directory(status)) throw ImageError(label + "it is a folder");
  if (!std::filesystem::is_regular_file(status)) throw ImageError(label + "not a regular file");
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw ImageError(label + std::strerror(errno));
  const std::uintmax_t size = std::filesystem::file_size(file, status_error);
  if (status_error) throw ImageError(label + status_error.message());
  const ByteSource source{size, [&stream](uint64_t offset, uint8_t* out, size_t length) {
                            stream.clear();
                            stream.seekg(std::streamoff(offset));
                            stream.read(reinterpret_cast<char*>(out), std::streamsize(length));
                            return stream.gcount() == std::streamsize(length);
                          }};
  try {
    return use(source);
  } catch (const ImageError& error) {
    throw ImageError(label + error.what());
  }
}
#else
// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using detail::KindOfFile;

bool ReadFully(int fd, uint64_t offset, uint8_t* out, size_t length) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, out, length, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    length -= size_t(got);
  }
  return true;
}

// Calls use with the file as a ByteSource; its errors are prefixed with label.
template <typename Use>
auto WithFileSource(const std::filesystem::path& file, const std::string& label, Use use) {
  // Without O_NONBLOCK opening a FIFO would wait for a writer; what was opened is then checked,
  // so nothing can swap the file between the check and the read.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    throw ImageError(label +
                     (errno == ENOENT ? std::string("no such file") : std::strerror(errno)));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw ImageError(label + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw ImageError(label + KindOfFile(status.st_mode));
  const int descriptor = fd.get();
  const ByteSource source{uint64_t(status.st_size),
                          [descriptor](uint64_t offset, uint8_t* out, size_t length) {
                            return ReadFully(descriptor, offset, out, length);
                          }};
  try {
    return use(source);
  } catch (const ImageError& error) {
    throw ImageError(label + error.what());
  }
}
#endif

}  // namespace

RgbaImage ReadPng(const std::filesystem::path& file) {
  return WithFileSource(file, "cannot read image '" + file.string() + "': ",
                        [](const ByteSource& source) { return Decode(source); });
}

PictureSize ReadPngSize(const std::filesystem::path& file) {
  return WithFileSource(
      file, "cannot read image '" + file.string() + "': ", [](const ByteSource& source) {
        const DeclaredHeader header = CheckedHeader(source);
        return PictureSize{int32_t(header.width), int32_t(header.height),
                           header.bit_depth == 16 ? 16 : 8};
      });
}

namespace {

void CheckEncodable(int32_t width, int32_t height, int bits) {
  if (bits != 8 && bits != 16) throw ImageError("cannot encode PNG: depth must be 8 or 16 bits");
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
      int64_t(width) * height > kMaxPixels) {
    throw ImageError("cannot encode PNG: image size out of range");
  }
}

// Fills a row of the file's layout from image's samples: the first kChannels of each pixel, of
// kBytes bytes each (big-endian).
template <size_t kChannels, size_t kBytes>
std::function<void(int32_t, uint8_t*)> RowPacker(const RgbaImage& image) {
  return [&image](int32_t y, uint8_t* out) {
    const uint16_t* in = image.At(0, y);
    for (int32_t x = 0; x < image.width; ++x, in += 4) {
      for (size_t c = 0; c < kChannels; ++c) {
        if constexpr (kBytes == 2) {
          *out++ = uint8_t(in[c] >> 8);
          *out++ = uint8_t(in[c] & 0xFF);
        } else {
          *out++ = uint8_t(in[c]);
        }
      }
    }
  };
}

}  // namespace

std::vector<uint8_t> EncodePng(const PngRows& rows, PngCompression compression) {
  CheckEncodable(rows.width, rows.height, rows.bits);
  std::vector<uint8_t> row(size_t(rows.width) * (rows.opaque ? 3 : 4) * size_t(rows.bits / 8));
  std::vector<uint8_t> encoded;
  ErrorSink sink;
  PngWriteGuard guard(&sink);
  if (guard.png() == nullptr || guard.info() == nullptr) {
    throw ImageError("cannot start the PNG encoder (out of memory)");
  }
  MemoryWriter writer{&encoded};
  png_set_write_fn(guard.png(), &writer, WriteToMemory, FlushMemory);
  if (!WriteAll(guard.png(), guard.info(), rows, row.data(), compression)) {
    throw ImageError(std::string("cannot encode PNG: ") + sink.message);
  }
  return encoded;
}

std::vector<uint8_t> EncodePng(const RgbaImage& image, PngCompression compression) {
  CheckEncodable(image.width, image.height, image.bits);
  const size_t pixel_count = size_t(image.width) * size_t(image.height);
  if (image.samples.size() != pixel_count * 4) {
    throw ImageError("cannot encode PNG: sample count does not match the size");
  }
  const uint16_t max_value = image.max_value();
  uint16_t largest = 0;
  bool opaque = true;
  for (size_t i = 0; i < image.samples.size(); i += 4) {
    const uint16_t* pixel = &image.samples[i];
    largest = std::max({largest, pixel[0], pixel[1], pixel[2], pixel[3]});
    opaque &= pixel[3] == max_value;
  }
  if (largest > max_value) {
    throw ImageError("cannot encode PNG: a sample exceeds " + std::to_string(max_value));
  }

  // Opaque pictures are stored without an alpha channel; reading them back gives full alpha.
  PngRows rows{image.width, image.height, image.bits, opaque, {}};
  // The four layouts with their sizes known to the compiler: each row packs in one tight loop.
  const bool wide = image.bits == 16;
  if (opaque) {
    rows.fill = wide ? RowPacker<3, 2>(image) : RowPacker<3, 1>(image);
  } else {
    rows.fill = wide ? RowPacker<4, 2>(image) : RowPacker<4, 1>(image);
  }
  return EncodePng(rows, compression);
}

void WritePng(const std::filesystem::path& file, const RgbaImage& image, bool overwrite,
              PngCompression compression) {
  CheckOutputPath(file, overwrite);
  std::vector<uint8_t> encoded;
  try {
    encoded = EncodePng(image, compression);
  } catch (const ImageError& error) {
    throw ImageError("cannot write '" + file.string() + "': " + error.what());
  }
  WriteFileAtomically(file, encoded, overwrite);
}

}  // namespace imaging
