// The PiPL bytes: the registration data a host reads from the module file before it runs any of
// the module's code. They are built here, at compile time, and nowhere else: the native module
// places PIPL_BYTES in its ".pipl" section, and lumivane_pipl_gen writes the same array to a file
// that a Windows build embeds as the "PIPL" resource 16000 (language 1033).
//
// Layout: a 10-byte header (16-bit 1, 32-bit list version 0, 32-bit property count), then the
// properties back to back. Each property is the vendor code, its key, a 32-bit index (0), a 32-bit
// length and the value, padded with zero bytes to a multiple of 4. Integers are little-endian;
// four-character codes are 32-bit integers, so their characters appear reversed.
#ifndef LUMIVANE_RESOURCES_PIPL_DATA_H
#define LUMIVANE_RESOURCES_PIPL_DATA_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry/effect_identity.h"
#include "host/host_api.h"

namespace lumivane::pipl {

inline constexpr uint16_t HEADER_RESERVED = 1;
inline constexpr uint32_t LIST_VERSION = 0;
inline constexpr uint32_t PROPERTY_COUNT = 13;
inline constexpr uint16_t PROPERTY_VERSION_MAJOR = 2;
inline constexpr uint16_t PROPERTY_VERSION_MINOR = 0;
inline constexpr uint16_t INFO_FLAGS = 0;
inline constexpr uint32_t RESERVED_INFO = 0;  // 8 in the registration call, 0 here

constexpr std::size_t PaddedSize(std::size_t size) {
  return (size + 3) & ~std::size_t{3};
}

// Writes the PiPL through any sink with Put(uint8_t): one pass counts the bytes, the next fills
// an array of exactly that size.
template <typename Sink>
class Writer {
 public:
  constexpr explicit Writer(Sink& sink) : sink_(sink) {}

  constexpr void U16(uint16_t value) {
    sink_.Put(static_cast<uint8_t>(value & 0xFFu));
    sink_.Put(static_cast<uint8_t>(value >> 8));
  }
  constexpr void U32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) sink_.Put(static_cast<uint8_t>(value >> shift));
  }
  constexpr void Zeros(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) sink_.Put(0);
  }

  constexpr void PropertyHeader(uint32_t key, std::size_t length) {
    U32(PF_PIPL_VENDOR);
    U32(key);
    U32(0);  // property index
    U32(static_cast<uint32_t>(length));
  }
  constexpr void U32Property(uint32_t key, uint32_t value) {
    PropertyHeader(key, 4);
    U32(value);
  }
  constexpr void U16PairProperty(uint32_t key, uint16_t first, uint16_t second) {
    PropertyHeader(key, 4);
    U16(first);
    U16(second);
  }
  // The counted length is the two value bytes; the data area still ends on a multiple of 4.
  constexpr void U16Property(uint32_t key, uint16_t value) {
    PropertyHeader(key, 2);
    U16(value);
    Zeros(2);
  }
  // A length byte and the characters; the counted length includes the padding.
  constexpr void PascalProperty(uint32_t key, std::string_view text) {
    const std::size_t size = PaddedSize(1 + text.size());
    PropertyHeader(key, size);
    sink_.Put(static_cast<uint8_t>(text.size()));
    Text(text);
    Zeros(size - 1 - text.size());
  }
  // The characters and a terminator; the counted length includes the padding.
  constexpr void CStringProperty(uint32_t key, std::string_view text) {
    const std::size_t size = PaddedSize(text.size() + 1);
    PropertyHeader(key, size);
    Text(text);
    Zeros(size - text.size());
  }

 private:
  constexpr void Text(std::string_view text) {
    for (const char c : text) sink_.Put(static_cast<uint8_t>(c));
  }

  Sink& sink_;
};

static_assert(EFFECT_NAME.size() <= 255 && EFFECT_MATCH_NAME.size() <= 255 &&
              EFFECT_CATEGORY.size() <= 255 && SUPPORT_URL.size() <= 255);

template <typename Sink>
constexpr void WritePipl(Sink& sink) {
  Writer<Sink> w(sink);
  w.U16(HEADER_RESERVED);
  w.U32(LIST_VERSION);
  w.U32(PROPERTY_COUNT);
  w.U32Property(PF_PIPL_KEY_KIND, EFFECT_KIND);
  w.PascalProperty(PF_PIPL_KEY_NAME, EFFECT_NAME);
  w.PascalProperty(PF_PIPL_KEY_CATEGORY, EFFECT_CATEGORY);
  w.CStringProperty(PF_PIPL_KEY_ENTRY_X64, EFFECT_ENTRY_POINT);
  w.U16PairProperty(PF_PIPL_KEY_PROP_VERSION, PROPERTY_VERSION_MAJOR, PROPERTY_VERSION_MINOR);
  w.U16PairProperty(PF_PIPL_KEY_API_VERSION, static_cast<uint16_t>(EFFECT_API_VERSION_MAJOR),
                    static_cast<uint16_t>(EFFECT_API_VERSION_MINOR));
  w.U32Property(PF_PIPL_KEY_EFFECT_VERSION, EFFECT_VERSION_WORD);
  w.U16Property(PF_PIPL_KEY_INFO_FLAGS, INFO_FLAGS);
  w.U32Property(PF_PIPL_KEY_OUT_FLAGS, EFFECT_OUT_FLAGS);
  w.U32Property(PF_PIPL_KEY_OUT_FLAGS2, EFFECT_OUT_FLAGS2);
  w.PascalProperty(PF_PIPL_KEY_MATCH_NAME, EFFECT_MATCH_NAME);
  w.U32Property(PF_PIPL_KEY_RESERVED_INFO, RESERVED_INFO);
  w.PascalProperty(PF_PIPL_KEY_SUPPORT_URL, SUPPORT_URL);
}

struct CountingSink {
  std::size_t size = 0;
  constexpr void Put(uint8_t) { ++size; }
};

template <std::size_t N>
struct ArraySink {
  std::array<uint8_t, N> bytes{};
  std::size_t size = 0;
  constexpr void Put(uint8_t byte) { bytes[size++] = byte; }
};

constexpr std::size_t PiplSize() {
  CountingSink sink;
  WritePipl(sink);
  return sink.size;
}

inline constexpr std::size_t PIPL_SIZE = PiplSize();

constexpr std::array<uint8_t, PIPL_SIZE> BuildPipl() {
  ArraySink<PIPL_SIZE> sink;
  WritePipl(sink);
  return sink.bytes;
}

// The registration data, byte for byte.
inline constexpr std::array<uint8_t, PIPL_SIZE> PIPL_BYTES = BuildPipl();

}  // namespace lumivane::pipl

#endif  // LUMIVANE_RESOURCES_PIPL_DATA_H
