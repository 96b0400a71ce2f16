// Builds PNG files byte by byte for tests, so that every colour type and depth, and every kind
// of damage, can be made exactly: chunks with zlib-compressed scanlines (filter 0) and CRCs.
#ifndef LUMIVANE_TESTS_TOOL_PNG_BYTES_H
#define LUMIVANE_TESTS_TOOL_PNG_BYTES_H

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testpng {

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

inline void AppendChunk(std::vector<uint8_t>& out, const char type[4],
                        const std::vector<uint8_t>& data) {
  Put32(out, uint32_t(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32(0, out.data() + type_at, uInt(data.size() + 4));
  Put32(out, uint32_t(crc));
}

struct PngSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t bit_depth = 8;
  uint8_t color_type = 6;             // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::vector<uint8_t> palette;       // PLTE contents (RGB triples)
  std::vector<uint8_t> transparency;  // tRNS contents, if any
  std::vector<uint8_t> scanlines;     // packed rows without filter bytes; empty: no pixel data
  bool interlaced = false;            // Adam7; only for whole-byte pixels (8 bits and up)
};

// The scanlines in Adam7 order: seven passes over a sparser and sparser grid, each row with its
// filter byte.
inline std::vector<uint8_t> Adam7Rows(const PngSpec& spec, size_t row_bytes) {
  const size_t pixel_bytes = row_bytes / spec.width;
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<uint8_t> raw;
  for (const auto& pass : passes) {
    if (pass[0] >= spec.width || pass[1] >= spec.height) continue;
    for (uint32_t y = pass[1]; y < spec.height; y += pass[3]) {
      raw.push_back(0);
      for (uint32_t x = pass[0]; x < spec.width; x += pass[2]) {
        const auto at = spec.scanlines.begin() + long(y * row_bytes + x * pixel_bytes);
        raw.insert(raw.end(), at, at + long(pixel_bytes));
      }
    }
  }
  return raw;
}

inline std::vector<uint8_t> Build(const PngSpec& spec) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, spec.width);
  Put32(header, spec.height);
  header.insert(header.end(),
                {spec.bit_depth, spec.color_type, 0, 0, uint8_t(spec.interlaced ? 1 : 0)});
  AppendChunk(out, "IHDR", header);
  if (!spec.palette.empty()) AppendChunk(out, "PLTE", spec.palette);
  if (!spec.transparency.empty()) AppendChunk(out, "tRNS", spec.transparency);
  // Each row gets filter type 0 in front.
  const size_t row_bytes = spec.height == 0 ? 0 : spec.scanlines.size() / spec.height;
  std::vector<uint8_t> raw;
  if (spec.interlaced) raw = Adam7Rows(spec, row_bytes);
  for (uint32_t y = 0; y < spec.height && !spec.scanlines.empty() && !spec.interlaced; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), spec.scanlines.begin() + long(y * row_bytes),
               spec.scanlines.begin() + long((y + 1) * row_bytes));
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress(packed.data(), &packed_size, raw.data(), uLong(raw.size())) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  packed.resize(packed_size);
  AppendChunk(out, "IDAT", packed);
  AppendChunk(out, "IEND", {});
  return out;
}

}  // namespace testpng

#endif  // LUMIVANE_TESTS_TOOL_PNG_BYTES_H
