// Registration through the host's callback, and the PiPL bytes read back property by property.
#include "resources/pipl_data.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.h"
#include "lumivane_build_texts.h"

namespace lumivane::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using RegistrationTest = HostTest;

PF_Err Register(FakeHost& host) {
  return PluginDataEntryFunction2(host.host_ptr(), FakeHost::register_callback(),
                                  host.basic_suite(), "Test Host", "1.0");
}

TEST_F(RegistrationTest, CallsTheCallbackOnceWithTheTenArguments) {
  EXPECT_EQ(Register(host), PF_Err_NONE);
  ASSERT_EQ(host.registrations().size(), 1u);
  const Registration& r = host.registrations()[0];
  EXPECT_EQ(r.host_ptr, host.host_ptr());
  EXPECT_EQ(r.name, "Lumivane");
  EXPECT_EQ(r.match_name, "Lumivane");
  EXPECT_EQ(r.category, "$$$/Plexivan/FiltersAndEffects/Category/Transition=Transition");
  EXPECT_EQ(r.entry_point, "MainEntry");
  EXPECT_EQ(r.kind, 0x65464B54);
  EXPECT_EQ(r.api_major, 13);
  EXPECT_EQ(r.api_minor, 28);
  EXPECT_EQ(r.reserved_info, 8);
  EXPECT_EQ(r.support_url, LUMIVANE_SUPPORT_URL);
  EXPECT_EQ(host.calls().size(), 1u) << "nothing but the callback";
}

// Makes the callback fail in four ways. A returned code and a thrown code both come back as 7001,
// while other exceptions are turned into effect codes. The fake host records the call even when it
// fails, so one registration means that the entry point did not try again.
TEST_F(RegistrationTest, CallbackResultIsReturnedWithoutRetryAndNothingEscapes) {
  struct Case {
    FaultKind fault;
    PF_Err code;
  };
  for (const Case& c : {Case{FaultKind::kErrorCode, 7001}, Case{FaultKind::kThrowCode, 7001},
                        Case{FaultKind::kThrowBadAlloc, PF_Err_OUT_OF_MEMORY},
                        Case{FaultKind::kThrowOther, PF_Err_BAD_CALLBACK_PARAM}}) {
    FakeHost fresh;
    fresh.FailNth(CallKind::kRegister, 0, {c.fault, 7001});
    EXPECT_EQ(Register(fresh), c.code);
    EXPECT_EQ(fresh.registrations().size(), 1u);
  }
  // Without a callback there is nothing to call, and the entry point must answer with a code and
  // not go through the null pointer.
  EXPECT_EQ(PluginDataEntryFunction2(nullptr, nullptr, nullptr, nullptr, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
}

// ---- PiPL bytes --------------------------------------------------------------------------------

uint32_t ReadU32(const std::vector<uint8_t>& bytes, std::size_t at) {
  // Reads four bytes with the lowest first: 13, 0, 28, 0 gives 13 + 28 x 65536 = 1835021. Each
  // byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not run into
  // a sign bit, and at() throws when an offset lies past the end.
  return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
         uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
}

// A four-character code as it reads: the stored integer's most significant byte first.
std::string FourCc(uint32_t code) {
  // Undoes the byte order of ReadU32: stored "MIB8" is read as 0x3842494D and comes out as "8BIM".
  // The list always gives four characters, so a zero byte would not shorten the text.
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
          static_cast<char>(code >> 8), static_cast<char>(code)};
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (const int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Builds a length byte, the text and zeros up to a multiple of 4: "Lumivane" takes 1 + 8 = 9 bytes
// and grows to 12. These zeros belong to the counted value, unlike Property::padding. The length
// must stay at or below 255 to fit its byte.
std::vector<uint8_t> PascalPadded(const std::string& text) {
  std::vector<uint8_t> out{static_cast<uint8_t>(text.size())};
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

struct Property {
  std::size_t offset;
  std::string vendor;
  std::string key;
  uint32_t index;
  uint32_t length;
  std::vector<uint8_t> value;    // the counted bytes
  std::vector<uint8_t> padding;  // the bytes after them up to a multiple of 4
};

// Reads the PiPL as a host would: the header, then each property right after the one before.
std::vector<Property> ParseProperties(const std::vector<uint8_t>& bytes, uint32_t& count) {
  EXPECT_EQ(bytes.at(0) | bytes.at(1) << 8, 1) << "reserved field";
  EXPECT_EQ(ReadU32(bytes, 2), 0u) << "list version";
  count = ReadU32(bytes, 6);
  std::vector<Property> properties;
  // The header takes 2 bytes for the reserved field, 4 for the version and 4 for the count, so the
  // first property starts at 10.
  std::size_t at = 10;
  // Needs room for a whole 16-byte property header before reading one. A count that is too large
  // therefore ends the loop early, and the caller sees fewer properties than the count claims.
  for (uint32_t i = 0; i < count && at + 16 <= bytes.size(); ++i) {
    Property p;
    p.offset = at;
    p.vendor = FourCc(ReadU32(bytes, at));
    p.key = FourCc(ReadU32(bytes, at + 4));
    p.index = ReadU32(bytes, at + 8);
    p.length = ReadU32(bytes, at + 12);
    const std::size_t data = at + 16;
    // Rounds the length up to a multiple of 4: 2 becomes 4, while 0 and 12 stay as they are.
    const std::size_t area = (p.length + 3u) & ~3u;
    // Leaves before the iterators below could pass the end. The offset then stays short of the
    // size, so the check after the loop reports the cut property.
    if (data + area > bytes.size()) break;
    p.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                   bytes.begin() + static_cast<std::ptrdiff_t>(data + p.length));
    p.padding.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data + p.length),
                     bytes.begin() + static_cast<std::ptrdiff_t>(data + area));
    properties.push_back(p);
    at = data + area;
  }
  EXPECT_EQ(at, bytes.size()) << "nothing after the last property";
  return properties;
}

TEST(PiplBytesTest, ParseBackPropertyByProperty) {
  const std::vector<uint8_t> bytes(pipl::PIPL_BYTES.begin(), pipl::PIPL_BYTES.end());
  // The first bytes as stored: 'kind' reads "dnik", 'eFKT' "TKFe".
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 14), "MIB8");
  // The first property starts at 10 with its vendor, so its key is at 14, its index at 18, its
  // length at 22 and its value at 26.
  EXPECT_EQ(std::string(bytes.begin() + 14, bytes.begin() + 18), "dnik");
  EXPECT_EQ(std::string(bytes.begin() + 26, bytes.begin() + 30), "TKFe");

  struct Expected {
    const char* key;
    std::vector<uint8_t> value;
  };
  const std::string category = "$$$/Plexivan/FiltersAndEffects/Category/Transition=Transition";
  std::vector<uint8_t> entry_point = Bytes({'M', 'a', 'i', 'n', 'E', 'n', 't', 'r', 'y', 0, 0, 0});
  const Expected expected[] = {
      {"kind", Bytes({'T', 'K', 'F', 'e'})},
      {"name", PascalPadded("Lumivane")},
      {"catg", PascalPadded(category)},
      {"8664", entry_point},
      {"ePVR", Bytes({2, 0, 0, 0})},
      {"eSVR", Bytes({13, 0, 28, 0})},
      {"eVER", Bytes({0x00, 0x86, 0x0D, 0x00})},
      {"eINF", Bytes({0, 0})},
      {"eGLO", Bytes({0x00, 0x00, 0x00, 0x02})},
      {"eGL2", Bytes({0x00, 0x00, 0x00, 0x08})},
      {"eMNA", PascalPadded("Lumivane")},
      {"eRSV", Bytes({0, 0, 0, 0})},
      {"eURL", PascalPadded(LUMIVANE_SUPPORT_URL)},
  };
  EXPECT_EQ(PascalPadded("Lumivane").size(), 12u);
  EXPECT_EQ(PascalPadded(category).size(), 64u);

  uint32_t count = 0;
  const std::vector<Property> properties = ParseProperties(bytes, count);
  EXPECT_EQ(count, 13u);
  // Must hold before the loop, which indexes both the parsed list and the table by the same
  // number.
  ASSERT_EQ(properties.size(), 13u);
  std::size_t offset = 10;
  for (std::size_t i = 0; i < 13; ++i) {
    const Property& p = properties[i];
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(p.offset, offset);
    EXPECT_EQ(p.vendor, "8BIM");
    EXPECT_EQ(p.key, expected[i].key);
    EXPECT_EQ(p.index, 0u);
    EXPECT_EQ(p.length, expected[i].value.size());
    EXPECT_THAT(p.value, ElementsAreArray(expected[i].value));
    for (const uint8_t b : p.padding) EXPECT_EQ(b, 0);
    // Steps over the 16-byte header and the rounded value. The first value has 4 bytes, so the
    // second property is expected at 10 + 16 + 4 = 30.
    offset += 16 + ((p.length + 3u) & ~3u);
  }
  EXPECT_EQ(properties[1].value, properties[10].value) << "'name' and 'eMNA'";
  // The info flags count two bytes; two zero bytes follow before the next vendor code.
  EXPECT_EQ(properties[7].length, 2u);
  EXPECT_THAT(properties[7].padding, ElementsAreArray(Bytes({0, 0})));
  EXPECT_EQ(properties[8].offset, properties[7].offset + 16 + 4);
}

}  // namespace
}  // namespace lumivane::testing
