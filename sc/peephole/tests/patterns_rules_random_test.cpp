// Random one-block programs over the integer opcodes of the shift, mask,
// bit-field, logic, add, min/max and 32-bit multiply rules, with immediates drawn
// from the values those rules look for, under every row the product builds:
// equal exports lane by lane before and after, the program check after
// every rewrite.
#include "sc/peephole/tests/pattern_family_rig.h"
#include "sc/peephole/tests/peephole_programs.h"

namespace orv::sc::testing {
namespace {

struct RandomOp {
  const char* name;
  uint32_t sources;
};

constexpr RandomOp kOps[] = {
    {"v_lshl_b32", 2},   {"v_lshr_b32", 2},  {"v_ashr_i32", 2},   {"v_and_b32", 2},   {"v_or_b32", 2},
    {"v_xor_b32", 2},    {"v_not_b32", 1},   {"v_add_i32", 2},    {"v_sub_i32", 2},   {"v_bfe_u32", 3},
    {"v_bfe_i32", 3},    {"v_bfi_b32", 3},   {"v_bfm_b32", 2},    {"v_max_i32", 2},   {"v_min_i32", 2},
    {"v_max_u32", 2},    {"v_min_u32", 2},   {"v_max3_i32", 3},   {"v_min3_u32", 3},  {"v_mul_lo_u32", 2},
    {"v_mul_hi_u32", 2}, {"v_mul_lo_i32", 2}, {"v_mul_hi_i32", 2},
};
// The 24-bit multiplies are left out: their rows take x within the 24-bit
// operand, which random values are not.

constexpr uint32_t kImmediates[] = {0,    1,    2,    4,    8,    16,   24,   31,   32,         36,         0x1f,
                                    0x3f, 0xff, 0xff0, 0xf0f0, 0x7f, 0xffffff00u, 0x00ffffffu, 0x7fffffffu,
                                    0x80000000u, 0xffffffffu, 0xfffffffbu, 5,  0x100, 0x10000};

std::string RandomProgram(std::mt19937& rng, uint32_t length) {
  std::string p = "in %v0; in %v1";
  uint32_t values = 2;
  auto operand = [&]() -> std::string {
    if (rng() % 3 == 0) {
      std::ostringstream s;
      s << "0x" << std::hex << kImmediates[rng() % std::size(kImmediates)];
      return s.str();
    }
    // Mostly the latest values, so chains form.
    const uint32_t back = std::min<uint32_t>(values, 1 + rng() % 3);
    return "%v" + std::to_string(values - back + rng() % back);
  };
  for (uint32_t k = 0; k < length; ++k) {
    const RandomOp& op = kOps[rng() % std::size(kOps)];
    std::string line = "%v" + std::to_string(values) + " = " + op.name;
    for (uint32_t s = 0; s < op.sources; ++s) line += (s ? ", " : " ") + operand();
    p += "; " + line;
    ++values;
  }
  p += "; out %v" + std::to_string(values - 1) + ", %v" + std::to_string(values - 2) + ", %v" +
       std::to_string(values / 2);
  return p;
}

TEST(RandomRulePrograms, KeepTheirResultsUnderEveryRow) {
  std::mt19937 rng(119);
  uint32_t rewrites = 0;
  for (uint32_t n = 0; n < 300; ++n) {
    const std::string program = RandomProgram(rng, 6 + rng() % 30);
    SCOPED_TRACE(program);
    FamilyRig f;
    ASSERT_TRUE(f.Program(program)) << f.error;
    f.AllRows();
    f.ExpectEquivalent(Domain::Bits, 4);
    rewrites += f.r.applied;
  }
  EXPECT_GT(rewrites, 300u);
}

// The framework's structured programs (ifs, phis, selects, one value read by
// many) under the product's rows, in the interpreter.
TEST(RandomRulePrograms, StructuredProgramsUnderTheProductRows) {
  for (uint32_t seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    PeepholeRig r;
    std::mt19937 rng(seed);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    gen.Make(40 + seed * 4);
    const PeepholeRowTable all = ProductPeepholeRows();
    r.TableOf(all.rows, all.count);
    r.ExpectEquivalentAfterPass();
  }
}

}  // namespace
}  // namespace orv::sc::testing
