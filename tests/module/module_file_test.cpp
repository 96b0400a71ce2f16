// The built module file: its ".pipl" section holds exactly the PiPL bytes, it exports exactly the
// two entry points, they work once loaded, and the generator writes the same bytes.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_test.h"
#include "resources/pipl_data.h"

namespace lumivane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the module both as a file on disk and as a loaded library. The file tests read it whole
// into a byte vector, ReadSections turns its headers into section records, and Contents and
// CString fetch the bytes those records point to. Multi-byte numbers go through Field, so a
// truncated file raises an exception and is not read past its end. A file that cannot be opened
// reads as empty, which ReadSections rejects for its size. The last test loads the module and runs
// its entry points against the fake host.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian field of an ELF64 file, bounds-checked.
template <typename T>
T Field(const std::vector<uint8_t>& file, uint64_t at) {
  T value{};
  // The first test keeps the subtraction from wrapping. With 100 bytes and a 4-byte field at 98, 2
  // bytes remain and it throws.
  if (at > file.size() || file.size() - at < sizeof value) throw std::out_of_range("ELF field");
  // Copied because the offset may be unaligned for T. The bytes keep their order, so the value is
  // right on a little-endian machine.
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

struct Section {
  std::string name;
  uint32_t type;
  uint64_t flags;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
  uint64_t entsize;
};

// A section of this type takes up no bytes in the file, so it could not carry the PiPL.
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtDynsym = 11;
constexpr uint64_t kShfWrite = 1;
constexpr uint64_t kShfAlloc = 2;

// Stops at a zero byte or at the end of the file; an offset past the end gives an empty string.
std::string CString(const std::vector<uint8_t>& file, uint64_t at) {
  std::string out;
  while (at < file.size() && file[at] != 0) out.push_back(static_cast<char>(file[at++]));
  return out;
}

// The section headers of a little-endian ELF64 file.
std::vector<Section> ReadSections(const std::vector<uint8_t>& file) {
  // 64 bytes is the size of the ELF64 header, so the fixed reads below stay inside the file. Byte
  // 4 is the class, 2 for 64-bit, and byte 5 the byte order, 1 for little-endian. The magic is
  // split in two literals because the E would otherwise be read as part of the hex escape.
  if (file.size() < 64 ||
      std::memcmp(file.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      file[4] != 2 || file[5] != 1) {
    throw std::runtime_error("not a little-endian ELF64 file");
  }
  const auto shoff = Field<uint64_t>(file, 0x28);
  const auto shentsize = Field<uint16_t>(file, 0x3A);
  const auto shnum = Field<uint16_t>(file, 0x3C);
  const auto shstrndx = Field<uint16_t>(file, 0x3E);
  std::vector<Section> sections;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t at = shoff + uint64_t{i} * shentsize;
    // The name is an offset into a string table that is itself one of these sections, so it is
    // kept as decimal text until all headers are read.
    sections.push_back({std::to_string(Field<uint32_t>(file, at)), Field<uint32_t>(file, at + 4),
                        Field<uint64_t>(file, at + 8), Field<uint64_t>(file, at + 24),
                        Field<uint64_t>(file, at + 32), Field<uint32_t>(file, at + 40),
                        Field<uint64_t>(file, at + 56)});
  }
  const Section& names = sections.at(shstrndx);
  // Turns a stored "27" into the string 27 bytes into the name table. Only name is overwritten, so
  // names.offset stays valid even when the loop reaches the table's own record.
  for (Section& s : sections) s.name = CString(file, names.offset + std::stoull(s.name));
  return sections;
}

std::vector<uint8_t> Contents(const std::vector<uint8_t>& file, const Section& s) {
  // Compares by subtraction, since offset + size could wrap for a corrupt header.
  if (s.offset > file.size() || file.size() - s.offset < s.size) {
    throw std::out_of_range("section contents");
  }
  return {file.begin() + static_cast<std::ptrdiff_t>(s.offset),
          file.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size)};
}

TEST(ModuleFileTest, PiplSectionHoldsExactlyThePiplBytes) {
  const std::vector<uint8_t> file = ReadFile(LUMIVANE_MODULE_FILE);
  const std::vector<Section> sections = ReadSections(file);
  const auto pipl = std::find_if(sections.begin(), sections.end(),
                                 [](const Section& s) { return s.name == PF_PIPL_ELF_SECTION; });
  // Has to be an ASSERT, because the lines below dereference the iterator.
  ASSERT_NE(pipl, sections.end()) << "no .pipl section";
  EXPECT_NE(pipl->type, kShtNobits);
  EXPECT_NE(pipl->flags & kShfAlloc, 0u) << "allocated";
  EXPECT_EQ(pipl->flags & kShfWrite, 0u) << "read-only";
  EXPECT_EQ(pipl->size, pipl::PIPL_SIZE);
  EXPECT_THAT(Contents(file, *pipl), ElementsAreArray(pipl::PIPL_BYTES));
}

TEST(ModuleFileTest, ExportsExactlyTheTwoEntryPoints) {
  const std::vector<uint8_t> file = ReadFile(LUMIVANE_MODULE_FILE);
  const std::vector<Section> sections = ReadSections(file);
  std::set<std::string> exported;
  for (const Section& s : sections) {
    if (s.type != kShtDynsym) continue;
    // The loop below steps by 24 bytes, the size of an ELF64 symbol: name offset at 0, info at 4,
    // section index at 6.
    ASSERT_EQ(s.entsize, 24u);
    const Section& names = sections.at(s.link);
    for (uint64_t at = s.offset; at + 24 <= s.offset + s.size; at += 24) {
      const auto info = Field<uint8_t>(file, at + 4);
      const auto shndx = Field<uint16_t>(file, at + 6);
      // The binding is the upper half of the byte: 0x12 gives 1, a global symbol.
      const int binding = info >> 4;
      const bool global_or_weak = binding == 1 || binding == 2;
      // Section index 0 marks a symbol the module imports, so it is not counted as an export.
      if (shndx != 0 && global_or_weak) {
        exported.insert(CString(file, names.offset + Field<uint32_t>(file, at)));
      }
    }
  }
  // The set is sorted, so the expected names must be in alphabetical order.
  EXPECT_THAT(exported, ElementsAre("MainEntry", "PluginDataEntryFunction2"));
}

TEST(ModuleFileTest, GeneratorWritesThePiplBytes) {
  EXPECT_THAT(ReadFile(LUMIVANE_PIPL_FILE), ElementsAreArray(pipl::PIPL_BYTES));
}

using LoadedModuleTest = HostTest;

TEST_F(LoadedModuleTest, EntryPointsWorkThroughTheLoader) {
  // RTLD_NOW resolves the module's undefined functions at once, so a missing one fails here and
  // not in the middle of a render.
  void* module = dlopen(LUMIVANE_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto main_entry = reinterpret_cast<PF_MainEntryFunc>(dlsym(module, PF_MAIN_ENTRY_NAME));
  const auto register_entry =
      reinterpret_cast<PF_RegisterEntryFunc>(dlsym(module, PF_PLUGIN_DATA_ENTRY_NAME));
  ASSERT_NE(main_entry, nullptr);
  ASSERT_NE(register_entry, nullptr);
  // An internal function, looked up by its mangled name, must not be found from outside.
  EXPECT_EQ(dlsym(module, "_ZN8lumivane15SetupParametersEP9PF_InDataP10PF_OutData"), nullptr);

  EXPECT_EQ(register_entry(host.host_ptr(), FakeHost::register_callback(), host.basic_suite(),
                           "Test Host", "1.0"),
            PF_Err_NONE);
  ASSERT_EQ(host.registrations().size(), 1u);
  EXPECT_EQ(host.registrations()[0].name, "Lumivane");

  EXPECT_EQ(
      main_entry(PF_Cmd_GLOBAL_SETUP, host.in_data(), host.out_data(), nullptr, nullptr, nullptr),
      PF_Err_NONE);
  EXPECT_EQ(host.out_data()->my_version, 0x000D8600u);

  host.MakeScene(4, 3, false);
  // 3276800 is 50 * 65536, which is 50 in 16.16 fixed point.
  host.SetSlider(1, 3276800);
  EXPECT_EQ(main_entry(PF_Cmd_RENDER, host.in_data(), host.out_data(), host.params(), host.output(),
                       nullptr),
            PF_Err_NONE);
  EXPECT_EQ(host.CountOf(CallKind::kIterate8), 1u);
  // Comes last because main_entry and register_entry point into the module.
  dlclose(module);
}

}  // namespace
}  // namespace lumivane::testing
