// The PiPL parser and the ELF section reader, on synthetic buffers and on a built test module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "binary_builders.h"
#include "host/reference_host.h"

namespace {

using hosttest::BuildElf;
using hosttest::ElfImage;
using hosttest::ElfSection;
using hosttest::PiplBuilder;
using hosttest::PutLe;
using refhost::HostError;
using refhost::ParsePipl;
using refhost::PiplInfo;

// Turns a refusal into its message, so tests can search the text. Only HostError is caught; any
// other exception escapes and fails the test. The "(no error)" result contains none of the
// searched messages, so an accepted input fails those checks too.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HostError& error) {
    return error.what();
  }
  return "(no error)";
}

std::string PiplError(const std::vector<uint8_t>& bytes) {
  return ErrorOf([&] { ParsePipl(bytes); });
}

// ---- PiPL ------------------------------------------------------------------------------------

TEST(ParsePipl, ReadsEveryPropertyOfTheEffectLayout) {
  // The sum below uses padded sizes: the category is 1 length byte plus 61 characters, 62 padded
  // to 64, and the 2-byte info flags take 4. The total is 386 bytes.
  const std::vector<uint8_t> bytes = PiplBuilder::Effect().Build();
  // 10-byte header, then 13 properties of 16 bytes each plus their padded values.
  ASSERT_EQ(bytes.size(), 10u + 13 * 16 + (4 + 12 + 64 + 12 + 4 + 4 + 4 + 4 + 4 + 4 + 12 + 4 + 36));
  // Offset 46: the 10-byte header, the first property's 16-byte header and 4-byte value, then the
  // second property's header. The byte there is the length of "Lumivane".
  EXPECT_EQ(bytes[10 + 16 + 4 + 16], 8);  // 'name' length byte where the format puts it

  const PiplInfo info = ParsePipl(bytes);
  EXPECT_EQ(info.kind, PF_Kind_EFFECT);
  EXPECT_EQ(info.name, "Lumivane");
  EXPECT_EQ(info.category, "$$$/Plexivan/FiltersAndEffects/Category/Transition=Transition");
  EXPECT_EQ(info.entry_point_x64, "MainEntry");
  // Version words hold the major number in the low 16 bits and the minor in the high 16: 2 reads
  // as 2.0, and 13 | 28 << 16 as 13.28.
  EXPECT_EQ(info.property_version_major, 2);
  EXPECT_EQ(info.property_version_minor, 0);
  EXPECT_EQ(info.api_version_major, 13);
  EXPECT_EQ(info.api_version_minor, 28);
  EXPECT_EQ(info.effect_version, 0x000D8600u);
  EXPECT_EQ(info.info_flags, 0);
  EXPECT_EQ(info.out_flags, PF_OutFlag_DEEP_COLOR_AWARE);
  EXPECT_EQ(info.out_flags2, PF_OutFlag2_SUPPORTS_THREADED_RENDERING);
  EXPECT_EQ(info.match_name, "Lumivane");
  EXPECT_EQ(info.reserved_info, 0u);
  EXPECT_EQ(info.support_url, "https://lumivane.example/support");
}

TEST(ParsePipl, SkipsUnknownKeysAndOtherVendors) {
  PiplBuilder b = PiplBuilder::Effect();
  // The length field says 7 but the value takes 8 bytes. A reader that moved on by the bare length
  // would start the next property one byte early.
  b.Raw(PF_FOURCC('z', 'z', 'z', 'z'), {1, 2, 3, 4, 5, 6, 7});                 // odd length, padded
  // Must be neither taken as the effect's name nor counted as a repeat of it: a key counts only
  // together with its vendor.
  b.Raw(PF_PIPL_KEY_NAME, {3, 'X', 'Y', 'Z'}, PF_FOURCC('a', 'b', 'c', 'd'));  // foreign 'name'
  b.Pascal(PF_FOURCC('t', 'a', 'i', 'l'), "after");
  const PiplInfo info = ParsePipl(b.Build());
  EXPECT_EQ(info.name, "Lumivane");
  EXPECT_EQ(info.support_url, "https://lumivane.example/support");
}

// Starts at the empty buffer and ends one byte short. That last cut removes only a padding byte of
// the support URL (33 bytes padded to 36), so padding is required even after the final value.
TEST(ParsePipl, EveryTruncationIsRejected) {
  const std::vector<uint8_t> full = PiplBuilder::Effect().Build();
  for (size_t size = 0; size < full.size(); ++size) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(size));
    EXPECT_THROW(ParsePipl(cut), HostError) << "accepted the first " << size << " bytes";
  }
}

TEST(ParsePipl, RejectsMalformedLayouts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;  // part of the expected error
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b = PiplBuilder::Effect().Build();
    // Build writes 1 in the 2-byte field at offset 0 and 0 in the 4-byte version at offset 2. This
    // case and the next each change one of them.
    PutLe(b, 0, 2, 2);
    cases.push_back({"reserved field", b, "reserved"});
  }
  {
    std::vector<uint8_t> b = PiplBuilder::Effect().Build();
    PutLe(b, 2, 1, 4);
    cases.push_back({"list version", b, "version"});
  }
  // One more than the 13 properties present, so the reader runs out of bytes only after the last
  // real one. The huge count below must be refused with a different message.
  cases.push_back({"count beyond the buffer", PiplBuilder::Effect().Build(14), "past the end"});
  cases.push_back({"huge count", PiplBuilder::Effect().Build(0xFFFFFFFF), "more than"});
  {
    PiplBuilder b = PiplBuilder::Effect();
    // Rounding this length up to 4 in 32 bits would wrap: 0xFFFFFFFF + 3 becomes 2, which rounds
    // down to 0 and would seem to fit.
    b.WithLength(PF_FOURCC('l', 'o', 'n', 'g'), {0, 0, 0, 0}, 0xFFFFFFFF);
    cases.push_back({"length past the end", b.Build(), "past the end"});
  }
  {
    PiplBuilder b = PiplBuilder::Effect();
    b.WithLength(PF_FOURCC('l', 'o', 'n', 'g'), {0, 0, 0, 0}, 5);  // padded to 8 > 4 present
    cases.push_back({"padding past the end", b.Build(), "past the end"});
  }
  {
    PiplBuilder b;
    b.U32(PF_PIPL_KEY_KIND, PF_FOURCC('8', 'B', 'F', 'M')).Terminated(PF_PIPL_KEY_ENTRY_X64, "E");
    cases.push_back({"wrong kind", b.Build(), "not an effect"});
  }
  {
    PiplBuilder b;
    b.Terminated(PF_PIPL_KEY_ENTRY_X64, "MainEntry");
    cases.push_back({"no kind", b.Build(), "no 'kind'"});
  }
  {
    PiplBuilder b;
    b.U32(PF_PIPL_KEY_KIND, PF_Kind_EFFECT).Pascal(PF_PIPL_KEY_NAME, "Lumivane");
    cases.push_back({"no entry point", b.Build(), "entry point"});
  }
  {
    PiplBuilder b;
    b.U32(PF_PIPL_KEY_KIND, PF_Kind_EFFECT).Terminated(PF_PIPL_KEY_ENTRY_X64, "");
    // The property is present but its text is empty, which must be refused like a missing one.
    cases.push_back({"empty entry point", b.Build(), "entry point"});
  }
  {
    PiplBuilder b;
    // Exactly four characters, so Build adds no padding and no zero byte follows that could pass
    // for a terminator.
    b.U32(PF_PIPL_KEY_KIND, PF_Kind_EFFECT).Raw(PF_PIPL_KEY_ENTRY_X64, {'M', 'a', 'i', 'n'});
    cases.push_back({"unterminated entry point", b.Build(), "unterminated"});
  }
  {
    PiplBuilder b = PiplBuilder::Effect();
    // The length byte claims 9 characters where 3 follow. Effect() already holds a match name, so
    // this expects the bad value to be reported, not the repeat; the short flag word below works
    // the same way.
    b.Raw(PF_PIPL_KEY_MATCH_NAME, {9, 'a', 'b', 'c'});
    cases.push_back({"Pascal string beyond its property", b.Build(), "longer than"});
  }
  {
    PiplBuilder b = PiplBuilder::Effect();
    b.Raw(PF_PIPL_KEY_OUT_FLAGS, {1, 0});
    cases.push_back({"short flag word", b.Build(), "expected 4"});
  }
  {
    PiplBuilder b = PiplBuilder::Effect();
    b.Pascal(PF_PIPL_KEY_NAME, "Other");
    cases.push_back({"repeated name", b.Build(), "more than once"});
  }
  for (const Case& c : cases) {
    const std::string error = PiplError(c.bytes);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// ---- ELF -------------------------------------------------------------------------------------

std::vector<uint8_t> SomePipl() {
  return PiplBuilder::Effect().Build();
}

// The order fixes the header indices other tests use: 0 is the null section, 1 .text, 2 .pipl, 3
// .data and 4 .shstrtab, five in all. Adding or moving a section means updating those numbers.
ElfImage ModuleElf() {
  return BuildElf({{".text", 1, {0xC3, 0, 0, 0}}, {".pipl", 1, SomePipl()}, {".data", 1, {7}}});
}

// Changes a name in the section name table (the last copy of the text in the file).
void RenameSection(ElfImage& elf, const std::string& from, const std::string& to) {
  const auto at = std::find_end(elf.bytes.begin(), elf.bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, elf.bytes.end());
  std::copy(to.begin(), to.end(), at);
}

std::string ModuleError(const std::vector<uint8_t>& bytes) {
  return ErrorOf([&] { refhost::FindModulePipl(bytes); });
}

TEST(ReadElfSection, FindsTheSectionByName) {
  const ElfImage elf = ModuleElf();
  const auto pipl = refhost::FindModulePipl(elf.bytes);
  // Compares the whole content, so a wrong offset or size shows up as well as a wrong section.
  EXPECT_EQ(std::vector<uint8_t>(pipl.begin(), pipl.end()), SomePipl());
  const auto data = refhost::ReadElfSection(elf.bytes, ".data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0], 7);
  EXPECT_THROW(refhost::ReadElfSection(elf.bytes, ".pip"), HostError);  // no prefix matches
}

TEST(ReadElfSection, HandlesExtendedSectionNumbering) {
  // With e_shnum 0 and e_shstrndx 0xFFFF, the count and index live in section header 0.
  ElfImage elf = ModuleElf();
  // The null section, the three named ones and .shstrtab. The name table is last, so its index is
  // count - 1.
  const uint64_t count = 5;
  PutLe(elf.bytes, 60, 0, 2);
  PutLe(elf.bytes, 62, 0xFFFF, 2);
  // In header 0, the size field at 32 stands in for the section count and the link field at 40 for
  // the name table index.
  PutLe(elf.bytes, elf.HeaderOf(0) + 32, count, 8);
  PutLe(elf.bytes, elf.HeaderOf(0) + 40, count - 1, 4);
  EXPECT_EQ(refhost::FindModulePipl(elf.bytes).size(), SomePipl().size());
}

// The section header table ends the file, so any cut, even of one byte, leaves it incomplete.
TEST(ReadElfSection, EveryTruncationIsRejected) {
  const ElfImage elf = ModuleElf();
  for (size_t size = 0; size < elf.bytes.size(); ++size) {
    const std::vector<uint8_t> cut(elf.bytes.begin(), elf.bytes.begin() + std::ptrdiff_t(size));
    EXPECT_THROW(refhost::FindModulePipl(cut), HostError) << "accepted the first " << size;
  }
}

TEST(ReadElfSection, RejectsMalformedFiles) {
  struct Case {
    const char* what;
    std::function<void(ElfImage&)> corrupt;
    const char* message;
  };
  // BuildElf gives the same layout for the same input, so this offset, taken from a throwaway
  // image, holds for the fresh image each case corrupts.
  const size_t pipl_header = ModuleElf().HeaderOf(2);
  // Wrapping values are here because a plain sum would accept them: .pipl starts at 68, and 68
  // plus a size of 2^64 - 1 wraps to 67, well inside the file. "section beyond the file" starts 4
  // bytes before the end, so its start is valid and only its end is not.
  const std::vector<Case> cases = {
      {"wrong magic", [](ElfImage& e) { e.bytes[1] = 'X'; }, "not an ELF file"},
      {"32-bit class", [](ElfImage& e) { e.bytes[4] = 1; }, "64-bit"},
      {"big endian", [](ElfImage& e) { e.bytes[5] = 2; }, "little-endian"},
      {"not a shared object", [](ElfImage& e) { PutLe(e.bytes, 16, 2, 2); },
       "not a shared library"},
      {"no section headers", [](ElfImage& e) { PutLe(e.bytes, 40, 0, 8); }, "no section headers"},
      {"table offset beyond the file", [](ElfImage& e) { PutLe(e.bytes, 40, e.bytes.size(), 8); },
       "beyond the end"},
      {"table offset that wraps", [](ElfImage& e) { PutLe(e.bytes, 40, ~uint64_t{0} - 8, 8); },
       "beyond the end"},
      {"small entry size", [](ElfImage& e) { PutLe(e.bytes, 58, 40, 2); }, "too small"},
      {"count past the end", [](ElfImage& e) { PutLe(e.bytes, 60, 0xFFFE, 2); }, "past the end"},
      {"extended count past the end",
       [](ElfImage& e) {
         // A count of 0 sends the reader to header 0 for the real one. There, 2^64 - 1 entries of
         // 64 bytes wrap to -64, so table offset plus product would land inside the file.
         PutLe(e.bytes, 60, 0, 2);
         PutLe(e.bytes, e.HeaderOf(0) + 32, ~uint64_t{0}, 8);
       },
       "past the end"},
      {"name table index out of range", [](ElfImage& e) { PutLe(e.bytes, 62, 9, 2); },
       "out of range"},
      {"name table index zero", [](ElfImage& e) { PutLe(e.bytes, 62, 0, 2); }, "out of range"},
      {"section beyond the file",
       [=](ElfImage& e) { PutLe(e.bytes, pipl_header + 24, e.bytes.size() - 4, 8); },
       "beyond the end"},
      {"section size that wraps",
       [=](ElfImage& e) { PutLe(e.bytes, pipl_header + 32, ~uint64_t{0}, 8); }, "beyond the end"},
      {"section without file bytes", [=](ElfImage& e) { PutLe(e.bytes, pipl_header + 4, 8, 4); },
       "no bytes"},
      {"name outside the name table",
       [=](ElfImage& e) { PutLe(e.bytes, pipl_header, 0x7FFFFFFF, 4); }, "outside the name table"},
      {"no .pipl section", [](ElfImage& e) { RenameSection(e, ".pipl", ".pipX"); }, "no \".pipl\""},
  };
  for (const Case& c : cases) {
    // A new image for each case, so corruptions never add up.
    ElfImage elf = ModuleElf();
    c.corrupt(elf);
    const std::string error = ModuleError(elf.bytes);
    EXPECT_NE(error, "(no error)") << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(ReadElfSection, RejectsAMissingOrRepeatedSection) {
  EXPECT_NE(ModuleError(BuildElf({{".text", 1, {1}}}).bytes).find("no \".pipl\" section"),
            std::string::npos);
  // Both copies are identical and valid, yet must be refused: the reader may not simply take the
  // first match.
  const ElfImage twice = BuildElf({{".pipl", 1, SomePipl()}, {".pipl", 1, SomePipl()}});
  EXPECT_NE(ModuleError(twice.bytes).find("more than one"), std::string::npos);
}

TEST(ReadElfSection, RejectsAnUnterminatedNameAtTheEndOfTheNameTable) {
  ElfImage elf = ModuleElf();
  const size_t names_header = elf.HeaderOf(4);  // .shstrtab, the last entry
  // The leading zero, then .text, .pipl and .data at 6 bytes each with their terminators, and
  // .shstrtab at 10: 29 in all. The last name starts at 29 - 10 = 19.
  const uint64_t names_size = 1 + 6 + 6 + 6 + 10;
  // The zero byte is still in the file, just outside the declared table, so the search for a
  // terminator must stop at the table's size. As .pipl comes earlier, the error also shows that
  // later headers are still examined after a match.
  PutLe(elf.bytes, names_header + 32, names_size - 1, 8);  // cut off the last terminator
  PutLe(elf.bytes, names_header, names_size - 10, 4);      // and name the table by ".shstrtab"
  EXPECT_NE(ModuleError(elf.bytes).find("unterminated"), std::string::npos);
}

// Random corruption: the readers may accept or refuse, but must never read out of bounds (run
// under a sanitizer to see it) and must refuse only with HostError.
TEST(ModuleFileReaders, SurviveRandomCorruption) {
  const ElfImage elf = ModuleElf();
  // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = elf.bytes;
    // One to four bytes are overwritten. A position may repeat or receive its old value, so some
    // rounds change less than that, which is fine since acceptance is allowed.
    const int flips = 1 + int(random() % 4);
    for (int i = 0; i < flips; ++i) {
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    }
    try {
      // When the section is still found, its bytes go on to the parser, so damage inside the PiPL
      // is exercised as well as damage to the ELF structure.
      const auto pipl = refhost::FindModulePipl(bytes);
      ParsePipl(pipl);
    } catch (const HostError&) {
    }
  }
}

#ifdef TEST_EFFECT_MODULE
// Compiled only when the build defines TEST_EFFECT_MODULE as the path of a module. It runs the
// same two steps on linker output instead of a synthetic file.
TEST(ReadModulePipl, ReadsTheSectionOfABuiltModule) {
  const std::vector<uint8_t> bytes = refhost::ReadModulePipl(TEST_EFFECT_MODULE);
  const PiplInfo info = ParsePipl(bytes);
  EXPECT_EQ(info.name, "Host Test Effect");
  EXPECT_EQ(info.entry_point_x64, "TestEffectMain");
  EXPECT_EQ(info.support_url, "https://lumivane.example/test");
}

TEST(ReadModulePipl, NamesTheFileAndTheReason) {
  const std::string missing = ErrorOf([] { refhost::ReadModulePipl("/nonexistent/module.so"); });
  EXPECT_NE(missing.find("/nonexistent/module.so"), std::string::npos) << missing;
  // A directory exists and may be opened on some systems, so it needs its own refusal, apart from
  // the missing file above.
  const std::string folder = ErrorOf([] { refhost::ReadModulePipl("/"); });
  EXPECT_NE(folder.find("not a regular file"), std::string::npos) << folder;
  // The guard tests only TEST_EFFECT_MODULE, so a build that defines it must define
  // TEST_EFFECT_NO_PIPL_MODULE too.
  const std::string no_section =
      ErrorOf([] { refhost::ReadModulePipl(TEST_EFFECT_NO_PIPL_MODULE); });
  EXPECT_NE(no_section.find("not an effect module"), std::string::npos) << no_section;
}
#endif

}  // namespace
