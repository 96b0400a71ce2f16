// lumivane_pipl_gen OUTPUT: writes the module's PiPL bytes to OUTPUT, for a build that embeds
// them as a resource rather than as an ELF section.
#include <cstdio>
#include <fstream>

#include "resources/pipl_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lumivane_pipl_gen OUTPUT\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const auto& bytes = lumivane::pipl::PIPL_BYTES;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "lumivane_pipl_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
