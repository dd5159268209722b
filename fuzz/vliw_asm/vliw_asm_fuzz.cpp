// Input: the random choices of a straight-line shader (opcodes, sources,
// swizzles, modifiers, constants, samples, grouping), one byte each; the
// first byte sets the stage (pixel or vertex) and the GPR count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sc/vliw/asm/tests/asm_rig.h"

using namespace orv::sc;
using namespace orv::sc::vliw;
using namespace orv::sc::vliw::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t stage = (data[0] & 1) ? 0 : 1;
  const int32_t gprs = 8 + (data[0] >> 1) % 100;
  size_t at = 1;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  AsmRig r(stage, gprs);
  RandomStraightLine(r, static_cast<int32_t>((size - 1) / 6 + 1), next);
  const int32_t status = r.Assemble();
  if (status == kStatusRetry || status == kStatusAssemblerContract || status == 5) return 0;
  if (status != 0) {
    std::fprintf(stderr, "unexpected status %d\n", status);
    std::abort();
  }
  const std::string problems = r.Problems();
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\n", problems.c_str());
    std::abort();
  }
  return 0;
}
