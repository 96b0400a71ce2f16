// Reading one section of an ELF64 little-endian file held in memory. The file is untrusted: every
// field is checked before it is used, and all arithmetic on file values is done in 64 bits in a
// form that cannot overflow (a bound is tested by subtraction from the buffer size).
#include <cstring>
#include <optional>
#include <string>

#include "host/reference_host.h"

namespace refhost {
namespace {

// Finds a named section in an ELF image and returns a view of its bytes without copying them. The
// ElfFile constructor checks the header, settles the section count and then loads the name table,
// in that order, because each step relies on bounds set by the one before. FindSection walks the
// section headers and compares names. ReadElfSection and FindModulePipl each build an ElfFile for
// a single lookup, the latter also requiring a shared object. A failed check throws HostError, and
// returned spans point into the caller's buffer, which must outlive them.
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;  // the smallest valid e_shentsize
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLittleEndian = 1;
constexpr uint8_t kElfVersionCurrent = 1;
constexpr uint16_t kElfTypeSharedObject = 3;
// A section of this type records a size but occupies no bytes in the file.
constexpr uint32_t kSectionTypeNoBits = 8;
constexpr uint16_t kSectionIndexExtended = 0xFFFF;  // SHN_XINDEX

// None of the three readers checks bounds; the caller must know that the bytes exist. Bytes 0x34
// 0x12 give 0x1234 whatever the machine's own byte order.
uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  // Each byte is widened to unsigned before its shift, as a promoted int shifted by 24 could run
  // into the sign bit.
  return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
         (uint32_t{bytes[at + 3]} << 24);
}

uint64_t Le64(std::span<const uint8_t> bytes, size_t at) {
  return uint64_t{Le32(bytes, at)} | (uint64_t{Le32(bytes, at + 4)} << 32);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
bool InBounds(uint64_t offset, uint64_t length, size_t size) {
  // A plain sum could wrap: offset 2^64 - 8 plus length 16 is 8. The first test keeps the
  // subtraction from going below zero. An empty range at the very end passes.
  return offset <= size && length <= size - offset;
}

// Holds the decoded header fields this reader needs. name is a byte offset into the name table,
// and link is used only from entry 0.
struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
};

class ElfFile {
 public:
  explicit ElfFile(std::span<const uint8_t> bytes) : bytes_(bytes) {
    // The size test comes first so that memcmp stays inside a short buffer. The literal is split
    // because \x takes every hex digit that follows and would swallow the E.
    if (bytes.size() < 4 || std::memcmp(bytes.data(),
                                        "\x7F"
                                        "ELF",
                                        4) != 0) {
      throw HostError("not an ELF file (no ELF magic number)");
    }
    if (bytes.size() < kElfHeaderSize) {
      throw HostError("truncated ELF file: " + std::to_string(bytes.size()) +
                      " bytes, shorter than the ELF header");
    }
    if (bytes[4] != kElfClass64) throw HostError("not a 64-bit ELF file");
    if (bytes[5] != kElfDataLittleEndian) throw HostError("not a little-endian ELF file");
    if (bytes[6] != kElfVersionCurrent) throw HostError("unknown ELF version");
    // Fixed places in the ELF64 header: e_type at 16, e_shoff at 40, e_shentsize at 58, e_shnum at
    // 60 and e_shstrndx at 62, all inside the 64 bytes checked above.
    type_ = Le16(bytes, 16);
    table_offset_ = Le64(bytes, 40);
    entry_size_ = Le16(bytes, 58);
    uint64_t count = Le16(bytes, 60);
    uint32_t names_index = Le16(bytes, 62);
    if (table_offset_ == 0) throw HostError("ELF file has no section headers");
    // Larger entries are accepted, since HeaderAt steps by entry_size_; a smaller one would not
    // hold all the fields.
    if (entry_size_ < kSectionHeaderSize) {
      throw HostError("ELF section header size " + std::to_string(entry_size_) + " is too small");
    }
    // Covers entry 0 alone, which has to be read before the real count is known.
    if (!InBounds(table_offset_, entry_size_, bytes.size())) {
      throw HostError("ELF section headers lie beyond the end of the file");
    }
    // With many sections the real count and name-table index live in section header 0.
    const SectionHeader first = HeaderAt(0);
    // Both replacements must come before the checks below, which have to test the final values.
    if (count == 0) count = first.size;
    if (names_index == kSectionIndexExtended) names_index = first.link;
    if (count == 0) throw HostError("ELF file has no sections");
    // count may be any 64-bit number from entry 0, so count * entry_size_ could overflow; dividing
    // cannot. With 1000 bytes left and 64-byte entries, 15 fit and 16 are refused.
    if (count > (bytes.size() - table_offset_) / entry_size_) {
      throw HostError("ELF section header table (" + std::to_string(count) +
                      " entries) runs past the end of the file");
    }
    count_ = count;
    // Index 0 is the reserved null entry and means that there is no name table.
    if (names_index == 0 || names_index >= count_) {
      throw HostError("ELF section name table index " + std::to_string(names_index) +
                      " is out of range");
    }
    names_ = Contents(HeaderAt(names_index), "the section name table");
  }

  uint16_t type() const { return type_; }

  // The walk goes on after a match so that a duplicate name is an error and not a silent choice of
  // the first. A missing section gives an empty optional, while a section of length zero gives an
  // empty span.
  std::optional<std::span<const uint8_t>> FindSection(std::string_view wanted) const {
    std::optional<std::span<const uint8_t>> found;
    for (uint64_t i = 1; i < count_; ++i) {
      const SectionHeader header = HeaderAt(i);
      if (NameOf(header, i) != wanted) continue;
      if (found)
        throw HostError("ELF file has more than one \"" + std::string(wanted) + "\" section");
      found = Contents(header, "section \"" + std::string(wanted) + "\"");
    }
    return found;
  }

 private:
  SectionHeader HeaderAt(uint64_t index) const {
    // The table was bounds-checked for `count_` entries (or entry 0 alone before that).
    const size_t at = static_cast<size_t>(table_offset_ + index * entry_size_);
    SectionHeader header;
    // The last field read ends at byte 44 of the entry, within the 64 bytes the constructor
    // demands.
    header.name = Le32(bytes_, at + 0);
    header.type = Le32(bytes_, at + 4);
    header.offset = Le64(bytes_, at + 24);
    header.size = Le64(bytes_, at + 32);
    header.link = Le32(bytes_, at + 40);
    return header;
  }

  std::span<const uint8_t> Contents(const SectionHeader& header, const std::string& what) const {
    // Tested before the bounds, because this type's size describes memory and says nothing about
    // the file.
    if (header.type == kSectionTypeNoBits) {
      throw HostError("ELF " + what + " has no bytes in the file");
    }
    if (!InBounds(header.offset, header.size, bytes_.size())) {
      throw HostError("ELF " + what + " lies beyond the end of the file");
    }
    // The casts lose nothing: both values were just shown to be no larger than the buffer.
    return bytes_.subspan(static_cast<size_t>(header.offset), static_cast<size_t>(header.size));
  }

  // An offset may point into the middle of a longer name, since ELF string tables can share
  // endings: with ".rela.text" at 10, offset 15 reads ".text". The view excludes the closing zero
  // byte.
  std::string_view NameOf(const SectionHeader& header, uint64_t index) const {
    if (header.name >= names_.size()) {
      throw HostError("ELF section " + std::to_string(index) +
                      " has a name outside the name table");
    }
    const auto* start = reinterpret_cast<const char*>(names_.data()) + header.name;
    const size_t room = names_.size() - header.name;
    // The search stops at the table's end, so a last name without its zero byte is reported and
    // not read past.
    const void* end = std::memchr(start, '\0', room);
    if (end == nullptr) {
      throw HostError("ELF section " + std::to_string(index) + " has an unterminated name");
    }
    return std::string_view(start, size_t(static_cast<const char*>(end) - start));
  }

  std::span<const uint8_t> bytes_;
  uint16_t type_ = 0;
  uint64_t table_offset_ = 0;
  uint64_t entry_size_ = 0;
  uint64_t count_ = 1;
  std::span<const uint8_t> names_;
};

}  // namespace

std::span<const uint8_t> ReadElfSection(std::span<const uint8_t> elf_file,
                                        std::string_view section_name) {
  const ElfFile file(elf_file);
  const auto section = file.FindSection(section_name);
  if (!section) throw HostError("ELF file has no \"" + std::string(section_name) + "\" section");
  // The span stays valid after file is destroyed, as ElfFile only borrows the bytes.
  return *section;
}

std::span<const uint8_t> FindModulePipl(std::span<const uint8_t> module_file) {
  const ElfFile file(module_file);
  // Checked before the search, so another kind of ELF file is reported as such even if it has the
  // section.
  if (file.type() != kElfTypeSharedObject) {
    throw HostError("not a shared library (ELF file type " + std::to_string(file.type()) + ")");
  }
  const auto section = file.FindSection(PF_PIPL_ELF_SECTION);
  if (!section) {
    throw HostError("no \"" PF_PIPL_ELF_SECTION
                    "\" section: a shared library but not an effect module");
  }
  return *section;
}

}  // namespace refhost
