// The post-allocation check: a physical program passes; a virtual register
// in a source or destination, or a VGPR/SGPR record reaching past its file,
// is named as the first problem.
#include <gtest/gtest.h>

#include <string>

#include "sc/sv/post/tests/post_program.h"
#include "sc/sv/sc_validate.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

TEST(SCValidatePostAllocation, AcceptsRegistersAtTheFileEnds) {
  PostProgram p;
  p.VMov(255, 0);
  p.SMov(103, 0);
  // An 8-byte record covers two registers, so the source takes SGPRs 100 and 101 and the
  // destination 102 and 103. The destination ends exactly on the last SGPR the check accepts,
  // since the refusal table below starts at 104.
  SCInst* pair = p.f.New(O::s_mov_b64);
  p.Src(pair, 0, K::Sgpr, 100, 8);
  p.Dst(pair, 0, K::Sgpr, 102, 8);
  p.Emit(pair);
  p.ExportColour({255, 1, 2, 3});
  p.Finish();
  std::string problem;
  EXPECT_TRUE(SCValidatePostAllocation(p.cfg, &problem)) << problem;
}

TEST(SCValidatePostAllocation, RefusesVirtualAndOutOfFileRegisters) {
  struct Case {
    const char* name;
    K kind;
    int32_t number;
    // Size in bytes, four to a register: 16 bytes at SGPR 102 would cover 102 to 105 and run past
    // 103, although its first register is in range.
    uint16_t size;
    bool asSource;
    const char* expected;
  };
  // The last row puts the number at the int32_t maximum, where a 32-bit signed sum of number and
  // register count would overflow instead of comparing as too large.
  static const Case kCases[] = {
      {"virtual vector destination", K::VirtualVector, 3, 4, false, "virtual"},
      {"virtual scalar source", K::VirtualScalar, 3, 4, true, "virtual"},
      {"virtual lane mask source", K::VirtualLaneMask, 1, 8, true, "virtual"},
      {"virtual M0 destination", K::VirtualM0, 0, 4, false, "virtual"},
      {"VGPR 256", K::Vgpr, 256, 4, false, "outside its file"},
      {"VGPR pair at 255", K::Vgpr, 255, 8, true, "outside its file"},
      {"negative VGPR", K::Vgpr, -1, 4, true, "outside its file"},
      {"SGPR 104", K::Sgpr, 104, 4, false, "outside its file"},
      {"SGPR quad at 102", K::Sgpr, 102, 16, true, "outside its file"},
      {"huge SGPR", K::Sgpr, 0x7fffffff, 4, true, "outside its file"},
  };
  for (const Case& c : kCases) {
    PostProgram p;
    SCInst* i = p.f.New(c.size > 4 ? O::s_mov_b64 : O::v_mov_b32);
    if (c.asSource) {
      p.Src(i, 0, c.kind, c.number, c.size);
      // The other operand stays in range even at 16 bytes (SGPRs 4 to 7), so the record under test
      // is the only one to refuse.
      p.Dst(i, 0, c.size > 4 ? K::Sgpr : K::Vgpr, 4, c.size);
    } else {
      // Destination rows are all 4 bytes and so use v_mov_b32; a wider one would pair s_mov_b64
      // with this VGPR source.
      p.Src(i, 0, K::Vgpr, 0);
      p.Dst(i, 0, c.kind, c.number, c.size);
    }
    p.Emit(i);
    p.Finish();
    std::string problem;
    // The general validator must accept the same program, which pins the refusal below on the
    // post-allocation rules rather than on a malformed instruction.
    EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << c.name << ": " << problem;
    EXPECT_FALSE(SCValidatePostAllocation(p.cfg, &problem)) << c.name;
    EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
  }
}

}  // namespace
}  // namespace orv::sc::testing
