// Parsing of PiPL bytes: a 10-byte header, then properties back to back, each a 16-byte head
// (vendor, key, index, length) and its value padded with zero bytes to a multiple of 4. The bytes
// are untrusted; every length is checked against what is left of the buffer before it is used.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/reference_host.h"

namespace refhost {
namespace {

// Turns the raw bytes of a PiPL into a PiplInfo, or throws HostError at the first thing that does
// not fit. ParsePipl checks the header, then walks the properties with one running offset, cuts
// each value out as a span and hands most of them to a small reader for their type. Those readers
// take the key only to name the property in their messages. Le16 and Le32 check no bounds, so the
// size must be established before they are called. Whether the required properties were present is
// decided after the walk.
constexpr size_t kHeaderSize = 10;
constexpr size_t kPropertyHeadSize = 16;
constexpr uint16_t kReservedField = 1;
constexpr uint32_t kListVersion = 0;

uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  // Each byte is widened before its shift: a plain byte promotes to signed int, where 0x80 << 24
  // does not fit.
  return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
         (uint32_t{bytes[at + 3]} << 24);
}

// 'name' for a printable code, else its hexadecimal value.
std::string CodeText(uint32_t code) {
  std::string text = "'";
  // Highest byte first, so 0x65464B54 reads 'eFKT'. One unprintable byte drops the text built so
  // far and gives the whole code in hexadecimal.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFFu);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text += c;
  }
  return text + "'";
}

[[noreturn]] void Malformed(const std::string& why) {
  throw HostError("malformed PiPL: " + why);
}

uint32_t ReadU32(std::span<const uint8_t> value, uint32_t key) {
  if (value.size() != 4) {
    Malformed("property " + CodeText(key) + " has length " + std::to_string(value.size()) +
              ", expected 4");
  }
  return Le32(value, 0);
}

std::string ReadPascalString(std::span<const uint8_t> value, uint32_t key) {
  // The first byte counts the characters after it: a count of 7 fits a value of 8 bytes, a count
  // of 8 does not. The empty test must come first, since value[0] needs a byte to read.
  if (value.empty() || size_t{value[0]} + 1 > value.size()) {
    Malformed("property " + CodeText(key) + " holds a text longer than the property");
  }
  return std::string(reinterpret_cast<const char*>(value.data()) + 1, value[0]);
}

std::string ReadTerminatedString(std::span<const uint8_t> value, uint32_t key) {
  // The terminator must lie within the declared length; a zero in the padding does not count. An
  // empty value is therefore rejected too.
  const void* end = std::memchr(value.data(), '\0', value.size());
  if (end == nullptr) Malformed("property " + CodeText(key) + " holds an unterminated text");
  return std::string(reinterpret_cast<const char*>(value.data()),
                     size_t(static_cast<const uint8_t*>(end) - value.data()));
}

}  // namespace

PiplInfo ParsePipl(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) {
    Malformed(std::to_string(bytes.size()) + " bytes, shorter than its 10-byte header");
  }
  if (Le16(bytes, 0) != kReservedField) {
    Malformed("reserved header field is " + std::to_string(Le16(bytes, 0)) + ", expected 1");
  }
  if (Le32(bytes, 2) != kListVersion) {
    Malformed("unsupported property list version " + std::to_string(Le32(bytes, 2)));
  }
  const uint32_t count = Le32(bytes, 6);
  // Dividing avoids a product that could overflow. With 42 bytes, (42 - 10) / 16 allows 2
  // properties. This is only an upper bound, as values take room too, so the loop checks again.
  if (count > (bytes.size() - kHeaderSize) / kPropertyHeadSize) {
    Malformed("declares " + std::to_string(count) + " properties, more than its " +
              std::to_string(bytes.size()) + " bytes can hold");
  }

  PiplInfo info;
  bool have_kind = false;
  bool have_entry = false;
  std::vector<uint32_t> seen;
  size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // Cannot wrap: at only advances by amounts already checked against the bytes left.
    const size_t left = bytes.size() - at;
    if (left < kPropertyHeadSize) {
      Malformed("property " + std::to_string(i + 1) + " begins past the end");
    }
    const uint32_t vendor = Le32(bytes, at);
    const uint32_t key = Le32(bytes, at + 4);
    const uint32_t length = Le32(bytes, at + 12);
    // 64 bits keep the rounding from wrapping: 5 becomes 8, but in 32 bits a length of 0xFFFFFFFF
    // would become 0 and pass the check below.
    const uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
    if (padded > left - kPropertyHeadSize) {
      Malformed("property " + std::to_string(i + 1) + " (" + CodeText(key) + ") has length " +
                std::to_string(length) + ", past the end of the PiPL");
    }
    const std::span<const uint8_t> value = bytes.subspan(at + kPropertyHeadSize, length);
    // Advances before the vendor test, so that continue moves on to the next property.
    at += kPropertyHeadSize + static_cast<size_t>(padded);
    if (vendor != PF_PIPL_VENDOR) continue;  // another vendor's property: not ours to read

    bool known = true;
    switch (key) {
      case PF_PIPL_KEY_KIND:
        info.kind = ReadU32(value, key);
        have_kind = true;
        break;
      case PF_PIPL_KEY_NAME:
        info.name = ReadPascalString(value, key);
        break;
      case PF_PIPL_KEY_CATEGORY:
        info.category = ReadPascalString(value, key);
        break;
      case PF_PIPL_KEY_ENTRY_X64:
        info.entry_point_x64 = ReadTerminatedString(value, key);
        have_entry = true;
        break;
      case PF_PIPL_KEY_PROP_VERSION: {
        const uint32_t word = ReadU32(value, key);
        // The low half is the major number: 0x00010002 gives major 2, minor 1.
        info.property_version_major = static_cast<uint16_t>(word & 0xFFFFu);
        info.property_version_minor = static_cast<uint16_t>(word >> 16);
        break;
      }
      case PF_PIPL_KEY_API_VERSION: {
        const uint32_t word = ReadU32(value, key);
        info.api_version_major = static_cast<uint16_t>(word & 0xFFFFu);
        info.api_version_minor = static_cast<uint16_t>(word >> 16);
        break;
      }
      case PF_PIPL_KEY_EFFECT_VERSION:
        info.effect_version = ReadU32(value, key);
        break;
      case PF_PIPL_KEY_INFO_FLAGS:
        if (value.size() != 2 && value.size() != 4) {
          Malformed("property " + CodeText(key) + " has length " + std::to_string(value.size()) +
                    ", expected 2");
        }
        // Only the low 16 bits are kept, whichever of the two lengths the value has.
        info.info_flags = Le16(value, 0);
        break;
      case PF_PIPL_KEY_OUT_FLAGS:
        info.out_flags = ReadU32(value, key);
        break;
      case PF_PIPL_KEY_OUT_FLAGS2:
        info.out_flags2 = ReadU32(value, key);
        break;
      case PF_PIPL_KEY_MATCH_NAME:
        info.match_name = ReadPascalString(value, key);
        break;
      case PF_PIPL_KEY_RESERVED_INFO:
        info.reserved_info = ReadU32(value, key);
        break;
      case PF_PIPL_KEY_SUPPORT_URL:
        info.support_url = ReadPascalString(value, key);
        break;
      default:
        known = false;  // a property this host does not use
        break;
    }
    if (known) {
      // Only keys handled above are recorded, so unknown ones may repeat, and the list stays short
      // enough for a linear search.
      for (uint32_t earlier : seen) {
        if (earlier == key) Malformed("property " + CodeText(key) + " appears more than once");
      }
      seen.push_back(key);
    }
  }

  if (!have_kind) Malformed("no 'kind' property");
  if (info.kind != PF_Kind_EFFECT) {
    // Thrown directly, without the "malformed" prefix: the list is well formed but describes
    // something else.
    throw HostError("the PiPL describes kind " + CodeText(info.kind) + ", not an effect ('eFKT')");
  }
  // A value that starts with a zero byte passes ReadTerminatedString as an empty name, so presence
  // alone is not enough.
  if (!have_entry || info.entry_point_x64.empty()) {
    Malformed("no x64 entry point name ('8664' property)");
  }
  return info;
}

}  // namespace refhost
