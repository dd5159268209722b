// Input: the random choices of a shader, one byte each. The first byte sets
// the stage (pixel or vertex) and the GPR count; with its top bit set the
// shader is a structured pixel program (ifs, else parts, loops, breaks and
// continues, software forms, static ifs, calls, and on a third-generation
// target barriers and jump tables, under the folding and merging options and
// the stack size the next byte picks) assembled through the driver; bit 2
// of the byte after makes it a geometry shader writing 1-4 streams with
// stream-out declarations, whose copy program is checked too; otherwise a straight-line shader (opcodes, sources, swizzles, modifiers,
// constants, samples, grouping).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sc/vliw/asm/tests/asm_rig.h"
#include "sc/vliw/asm/tests/flow_rig.h"

using namespace orv::sc;
using namespace orv::sc::vliw;
using namespace orv::sc::vliw::testing;

namespace {

// Refusals: a group that cannot be settled, a resource that does not fit,
// what is not built, nesting beyond the stack.
bool IsRefusal(int32_t status) {
  return status == kStatusRetry || status == kStatusAssemblerContract || status == 5 || status == 6 || status == 14;
}

void Check(int32_t status, const AsmRig& r, const std::string& problemsOf) {
  if (IsRefusal(status)) return;
  if (status != 0) {
    std::fprintf(stderr, "unexpected status %d\n", status);
    std::abort();
  }
  const std::string& problems = problemsOf;
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\n", problems.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t gprs = 8 + (data[0] >> 1) % 100;
  size_t at = 1;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  if (data[0] & 0x80) {
    const uint32_t options = next();
    const uint32_t more = next();
    const bool geometry = (more & 4) != 0;
    FlowRig r(geometry ? 2 : 1, gprs);
    if (options & 1) SetOption(r.c, Option::MinimizeCfInsts);
    if (options & 2) SetOption(r.c, Option::MergePops);
    if (options & 4) SetOption(r.c, Option::MergeAluClauses);
    r.target.stackElements = (options & 8) ? static_cast<int32_t>(3 + (options >> 4) % 6) : 0;
    if (more & 1) SetOption(r.c, Option::Unnamed101);
    StructuredKinds kinds;
    if (more & 2) {
      r.chip = 41;
      r.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
      r.target.generationIndex = 6;
      r.target.aluGroupBarrier = true;
      r.caps[IrOp::IrFence].words[3] = 84;
      kinds.barriers = kinds.jumpTables = true;
    }
    // Above every register the programs use.
    r.shader.allocFixedRegister = [gprs](int32_t) { return gprs - 1; };
    if (geometry) RandomGeometryOutputs(r, next);
    RandomStructured(r, next, static_cast<int32_t>((size - 1) / 4 + 1), kinds);
    const int32_t status = r.Run();
    Check(status, r, status == 0 ? r.FlowProblems() + (geometry ? r.CopyProblems() : std::string()) : std::string());
    return 0;
  }
  const int32_t stage = (data[0] & 1) ? 0 : 1;
  AsmRig r(stage, gprs);
  RandomStraightLine(r, static_cast<int32_t>((size - 1) / 6 + 1), next);
  const int32_t status = r.Assemble();
  Check(status, r, status == 0 ? r.Problems() : std::string());
  return 0;
}
