// A finding of the IR validator after any pass is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sc/opt/tests/program_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv::sc;
  using namespace orv::sc::testing;
  OptGraph f;
  ByteSource src{data, size};
  ProgramGenerator(f, src).Build();
  const std::string finding = RunChosenPasses(f, src);
  if (!finding.empty()) {
    std::fprintf(stderr, "%s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
