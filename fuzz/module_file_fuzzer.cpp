// Module files as the host reads them before loading any code: the ELF section table, the .pipl
// section, and the PiPL bytes. Any input must end in a result or a HostError, nothing else.
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/reference_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // The input as PiPL bytes on its own, so the parser is reached without a valid ELF around it.
  try {
    refhost::ParsePipl(bytes);
  } catch (const refhost::HostError&) {
  }
  // The input as a module file.
  try {
    const std::span<const uint8_t> pipl = refhost::FindModulePipl(bytes);
    if (pipl.data() < bytes.data() || pipl.size() > size ||
        size_t(pipl.data() - bytes.data()) > size - pipl.size()) {
      __builtin_trap();  // the section must lie inside the file
    }
    refhost::ParsePipl(pipl);
  } catch (const refhost::HostError&) {
  }
  try {
    refhost::ReadElfSection(bytes, ".shstrtab");
  } catch (const refhost::HostError&) {
  }
  return 0;
}
