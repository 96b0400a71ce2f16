// Builders of small synthetic PiPL and ELF buffers, for the reader tests. Both write exactly the
// layout the host reads, and expose the offsets of the fields a test corrupts.
#ifndef LUMIVANE_TESTS_HOST_BINARY_BUILDERS_H
#define LUMIVANE_TESTS_HOST_BINARY_BUILDERS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"

namespace hosttest {

inline void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendLe(std::vector<uint8_t>& bytes, uint64_t value, int width) {
  bytes.resize(bytes.size() + size_t(width));
  PutLe(bytes, bytes.size() - size_t(width), value, width);
}

// PiPL bytes: header, then properties with their values padded to a multiple of 4.
class PiplBuilder {
 public:
  PiplBuilder& Raw(uint32_t key, std::vector<uint8_t> value, uint32_t vendor = PF_PIPL_VENDOR) {
    properties_.push_back({vendor, key, std::move(value), -1});
    return *this;
  }
  // A property whose length field says `length`, whatever the value holds.
  PiplBuilder& WithLength(uint32_t key, std::vector<uint8_t> value, uint32_t length) {
    properties_.push_back({PF_PIPL_VENDOR, key, std::move(value), int64_t{length}});
    return *this;
  }
  PiplBuilder& U32(uint32_t key, uint32_t value) {
    std::vector<uint8_t> bytes;
    AppendLe(bytes, value, 4);
    return Raw(key, bytes);
  }
  PiplBuilder& Pascal(uint32_t key, const std::string& text) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return Raw(key, bytes);
  }
  PiplBuilder& Terminated(uint32_t key, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return Raw(key, bytes);
  }

  // The 13 properties of an effect, in the standard order.
  static PiplBuilder Effect(const std::string& entry = "MainEntry") {
    PiplBuilder b;
    b.U32(PF_PIPL_KEY_KIND, PF_Kind_EFFECT)
        .Pascal(PF_PIPL_KEY_NAME, "Lumivane")
        .Pascal(PF_PIPL_KEY_CATEGORY,
                "$$$/Plexivan/FiltersAndEffects/Category/Transition=Transition")
        .Terminated(PF_PIPL_KEY_ENTRY_X64, entry)
        .U32(PF_PIPL_KEY_PROP_VERSION, 2)
        .U32(PF_PIPL_KEY_API_VERSION, 13u | (28u << 16))
        .U32(PF_PIPL_KEY_EFFECT_VERSION, 0x000D8600u)
        .Raw(PF_PIPL_KEY_INFO_FLAGS, {0, 0})
        .U32(PF_PIPL_KEY_OUT_FLAGS, PF_OutFlag_DEEP_COLOR_AWARE)
        .U32(PF_PIPL_KEY_OUT_FLAGS2, PF_OutFlag2_SUPPORTS_THREADED_RENDERING)
        .Pascal(PF_PIPL_KEY_MATCH_NAME, "Lumivane")
        .U32(PF_PIPL_KEY_RESERVED_INFO, 0)
        .Pascal(PF_PIPL_KEY_SUPPORT_URL, "https://lumivane.example/support");
    return b;
  }

  std::vector<uint8_t> Build(int64_t count_override = -1) const {
    std::vector<uint8_t> bytes;
    AppendLe(bytes, 1, 2);
    AppendLe(bytes, 0, 4);
    AppendLe(bytes, count_override >= 0 ? uint64_t(count_override) : properties_.size(), 4);
    for (const Property& p : properties_) {
      AppendLe(bytes, p.vendor, 4);
      AppendLe(bytes, p.key, 4);
      AppendLe(bytes, 0, 4);
      AppendLe(bytes, p.length >= 0 ? uint64_t(p.length) : p.value.size(), 4);
      bytes.insert(bytes.end(), p.value.begin(), p.value.end());
      while (bytes.size() % 4 != 2) bytes.push_back(0);  // values padded to 4 from offset 10
    }
    return bytes;
  }

 private:
  struct Property {
    uint32_t vendor;
    uint32_t key;
    std::vector<uint8_t> value;
    int64_t length;  // -1: the value's size
  };
  std::vector<Property> properties_;
};

// An ELF64 little-endian file: header, section contents, the name table, then the section
// headers (entry 0 the null section).
struct ElfSection {
  std::string name;
  uint32_t type = 1;  // SHT_PROGBITS
  std::vector<uint8_t> bytes;
};

struct ElfImage {
  std::vector<uint8_t> bytes;
  size_t section_headers = 0;            // offset of the section header table
  size_t HeaderOf(size_t index) const {  // offset of section header `index`
    return section_headers + 64 * index;
  }
};

inline ElfImage BuildElf(const std::vector<ElfSection>& sections, uint16_t type = 3) {
  ElfImage image;
  std::vector<uint8_t>& b = image.bytes;
  b.assign(64, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  PutLe(b, 16, type, 2);
  PutLe(b, 18, 62, 2);  // x86-64
  PutLe(b, 20, 1, 4);
  PutLe(b, 52, 64, 2);  // e_ehsize

  std::vector<std::pair<size_t, size_t>> placed;  // offset, size of each section
  std::vector<uint8_t> names{0};
  std::vector<uint32_t> name_offsets;
  for (const ElfSection& s : sections) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names.insert(names.end(), s.name.begin(), s.name.end());
    names.push_back(0);
    placed.emplace_back(b.size(), s.bytes.size());
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
  }
  const uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
  const std::string table_name = ".shstrtab";
  names.insert(names.end(), table_name.begin(), table_name.end());
  names.push_back(0);
  const size_t names_offset = b.size();
  b.insert(b.end(), names.begin(), names.end());
  while (b.size() % 8 != 0) b.push_back(0);

  image.section_headers = b.size();
  const size_t count = sections.size() + 2;  // null, the sections, .shstrtab
  b.resize(b.size() + 64 * count, 0);
  const auto put_header = [&](size_t index, uint32_t name, uint32_t sh_type, size_t offset,
                              size_t size) {
    const size_t at = image.HeaderOf(index);
    PutLe(b, at + 0, name, 4);
    PutLe(b, at + 4, sh_type, 4);
    PutLe(b, at + 24, offset, 8);
    PutLe(b, at + 32, size, 8);
  };
  for (size_t i = 0; i < sections.size(); ++i) {
    put_header(i + 1, name_offsets[i], sections[i].type, placed[i].first, placed[i].second);
  }
  put_header(count - 1, shstrtab_name, 3, names_offset, names.size());
  PutLe(b, 40, image.section_headers, 8);  // e_shoff
  PutLe(b, 58, 64, 2);                     // e_shentsize
  PutLe(b, 60, count, 2);                  // e_shnum
  PutLe(b, 62, count - 1, 2);              // e_shstrndx
  return image;
}

}  // namespace hosttest

#endif  // LUMIVANE_TESTS_HOST_BINARY_BUILDERS_H
