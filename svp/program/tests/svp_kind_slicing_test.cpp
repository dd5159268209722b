// Kind slicing against the interpreter: random straight-line and structured
// programs run whole, as the position program (the position list) and as
// the attribute program (the attribute list) after the liveness pass; the
// position output of the first and the other outputs of the second equal
// the whole program's bit for bit. The decoded forms go back to IL tokens
// and run through the interpreter's own test decoder and walk, so the
// parse's decoding is checked on the way.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "driver/runtime/tests/svp_test_program.h"
#include "svp/program/svp_il_info.h"
#include "svp/program/svp_liveness.h"
#include "svp/program/svp_queries.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::ParseFixture;
using programtest::Vs;

// IL tokens of a decoded form without relative addressing.
void Encode(const SvpDecodedInst& f, std::vector<uint32_t>& out) {
  const uint32_t op = SvpOpcode(f);
  out.push_back(op | SvpControl(f) << 16);
  const bool destination = !(svpIlOpcodeInfo(op).flags & kSvpInfoNoDestination);
  if (destination) {
    out.push_back((f.destination & 0x3FFFFF) | 1u << 22);
    out.push_back((f.modes & 0x1FF) | SvpShiftCode(f) << 9);
  }
  uint32_t sources = svpReadSourceCount(f);
  if (op == kSvpIlMmul) sources = 2;
  if (op == kSvpIlCmov) sources = 2;
  for (uint32_t j = 0; j < sources && j < 3; ++j) {
    const SvpSourceRecord& s = f.src[j];
    out.push_back((s.reg & 0x3FFFFF) | 1u << 22);
    out.push_back(((s.modifiers >> 2) & 0xFFFF) | (s.modifiers & 3) << 16 | (s.modifiers & (0x7Fu << 18)));
  }
}

test::TestProgram ProgramOf(const ParseFixture& f, const std::vector<uint32_t>* only, uint32_t count) {
  std::vector<uint32_t> words;
  if (only) {
    for (uint32_t i : *only) Encode(f.Form(i), words);
  } else {
    for (uint32_t i = 0; i < count; ++i) Encode(f.Form(i), words);
  }
  return test::BuildProgram(words);
}

struct Generator {
  std::mt19937 rng;
  explicit Generator(uint32_t seed) : rng(seed) {}
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  std::string Temp() { return "r" + std::to_string(Pick(6)); }
  std::string Swizzle() {
    std::string s = ".";
    for (int k = 0; k < 4; ++k) s += "xyzw"[Pick(4)];
    return s;
  }
  std::string Source(const std::string& avoid) {
    switch (Pick(3)) {
      case 0: {
        const std::string t = Temp();
        return t + (t == avoid ? std::string(".xyzw") : Swizzle());  // no self-overlap split
      }
      case 1: return "v" + std::to_string(Pick(2)) + Swizzle();
      default: return "c" + std::to_string(Pick(8)) + Swizzle();
    }
  }
  std::string Mask() {
    std::string m = ".";
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      const bool on = Pick(3) != 0;
      any |= on;
      m += on ? "xyzw"[k] : '_';
    }
    return any ? m : ".xyzw";
  }
  std::string Statement(bool outputs) {
    static const char* kOps[] = {"mov", "add", "mul", "mad", "min", "max", "dp3", "dp4"};
    static const int kSources[] = {1, 2, 2, 3, 2, 2, 2, 2};
    const uint32_t op = Pick(8);
    const std::string dest = outputs && Pick(4) == 0 ? "o" + std::to_string(Pick(3)) : Temp();
    std::string s = std::string(kOps[op]) + " " + dest + Mask();
    for (int j = 0; j < kSources[op]; ++j) s += ", " + Source(dest);
    return s + "\n";
  }
  // Dot products into consecutive components from consecutive constants: fusion candidates.
  std::string DotRun() {
    const std::string t = Temp();
    const std::string v = "v" + std::to_string(Pick(2));
    const uint32_t base = Pick(4);
    std::string s;
    const char* masks[] = {".x___", "._y__", ".__z_", ".___w"};
    for (uint32_t k = 0; k < 4; ++k)
      s += "dp4 " + t + masks[k] + ", " + v + ", c" + std::to_string(base + k) + "\n";
    return s;
  }
  std::string Block(int depth) {
    std::string s;
    const uint32_t n = 1 + Pick(5);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t what = depth < 3 ? Pick(10) : 0;
      if (what == 1) {
        s += "ifnz v" + std::to_string(Pick(2)) + "." + "xyzw"[Pick(4)] + "\n" + Block(depth + 1);
        if (Pick(2)) s += "else\n" + Block(depth + 1);
        s += "endif\n";
      } else if (what == 2) {
        // Three passes counted in r7 against c8 = 3.0, so values carry between passes.
        s += "mov r7, c8.0000\nwhileloop\nadd r7, r7, c8.1111\n" + Block(depth + 1) +
             "breakc_relop(ge) r7.x, c8.x\nendloop\n";
      } else if (what == 3) {
        s += DotRun();
      } else if (what == 4 && depth > 0) {
        s += "ret_dyn\n";  // the lanes that get here end early
      } else {
        s += Statement(true);
      }
    }
    return s;
  }
  std::string Program(bool structured) {
    std::string s = structured ? Block(0) : "";
    if (!structured)
      for (uint32_t i = 0, n = 4 + Pick(20); i < n; ++i) s += Pick(6) == 0 ? DotRun() : Statement(true);
    for (int o = 0; o < 3; ++o) s += "mov o" + std::to_string(o) + Mask() + ", " + Temp() + Swizzle() + "\n";
    return s;
  }
};

struct Outputs {
  uint32_t lanes[3][4][4];
};

Outputs RunOn(const test::TestProgram& p, uint32_t seed) {
  test::TestMachine m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t L = 0; L < 4; ++L) m.Lane(kSvpTypeInput, r, c, L) = SvpBits(L == 1 && c == 0 ? 0.0f : value(rng));
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 4; ++c) m.Shared(kSvpTypeFloatConst, r, c) = SvpBits(value(rng));
  for (uint32_t c = 0; c < 4; ++c) m.Shared(kSvpTypeFloatConst, 8, c) = SvpBits(3.0f);
  EXPECT_EQ(test::Run(m, p), test::WalkEnd::kEnd);
  Outputs o{};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t L = 0; L < 4; ++L) o.lanes[r][c][L] = m.Lane(kSvpTypeOutput, r, c, L);
  return o;
}

void CheckSlices(const std::string& body, uint32_t seed) {
  ParseFixture f;
  f.limits.words[kSvpLimitTemps] = 16 + 32;  // the interpreter's machine has 16 temporaries
  const std::string text = "dcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
                           "dcl_output_generic o1\ndcl_output_generic o2\n" + body;
  ASSERT_EQ(f.Parse(Vs(text)), 0) << body;
  const uint32_t count = f.Count();
  const test::TestProgram whole = ProgramOf(f, nullptr, count);
  ASSERT_TRUE(whole.error.empty()) << body;
  const Outputs expected = RunOn(whole, seed);

  SvpLivenessResult r;
  ASSERT_EQ(svpLivenessPass(svpKindForms(f.kind), count, f.kind.positionRegister, f.kind.positionMask,
                            kSvpFusionEnabled, &r),
            0)
      << body;
  const Outputs position = RunOn(ProgramOf(f, &r.positionList, 0), seed);
  const Outputs attribute = RunOn(ProgramOf(f, &r.attributeList, 0), seed);
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t L = 0; L < 4; ++L) {
      EXPECT_EQ(position.lanes[0][c][L], expected.lanes[0][c][L]) << "o0." << c << " lane " << L << "\n" << body;
      for (uint32_t o = 1; o < 3; ++o)
        EXPECT_EQ(attribute.lanes[o][c][L], expected.lanes[o][c][L]) << "o" << o << "." << c << " lane " << L << "\n"
                                                                      << body;
    }
}

TEST(SvpKindSlicing, StraightLineSlicesMatchTheWholeProgram) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Generator g(seed);
    CheckSlices(g.Program(false), seed);
    if (HasFailure()) return;
  }
}

TEST(SvpKindSlicing, StructuredSlicesMatchTheWholeProgram) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Generator g(1000 + seed);
    CheckSlices(g.Program(true), seed);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orv::svp
