// Independent route: generated structured programs (ifs, whileloops with
// breaks and continues, calls, dynamic returns) run four vertices at a
// time on the interpreter and one vertex at a time on the reference IL
// evaluator; lane L of every output equals the evaluator's run on vertex L.
// Conditions differ per lane and come from exact inputs, so both sides take
// the same branches; float results agree within a few ulps (the evaluator
// rounds a mad's product, the interpreter does not).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/runtime/tests/svp_test_exec.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::svp {
namespace {

using SCL::testing::IlEvaluator;

class ProgramGenerator {
 public:
  explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}

  // Main, then one function that main may call from its top level.
  std::string Code() {
    code_.str("");
    code_ << "mov r4, r0\nmov r5, r1\nmov r6, r2\nmov r7, r3\n";
    inMain_ = true;
    Block(3, 8);
    code_ << "mov o0, r4\nmov o1, r5\nmov o2, r6\nmov o3, r7\nendmain\nfunc 1\n";
    inMain_ = false;
    Block(2, 4);
    code_ << "ret_dyn\nendfunc\n";
    return code_.str();
  }

 private:
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  const char* Component() { return kComponents[Pick(4)]; }
  std::string Swizzle() {
    std::string s = ".";
    for (int i = 0; i < 4; ++i) s += "xyzw"[Pick(4)];
    return s;
  }
  std::string Mask() {
    static const char* kMasks[] = {"", ".x", ".xy", ".x_z_", "._y_w", ".xyz"};
    return kMasks[Pick(6)];
  }
  // Float sources: inputs are exact, computed registers carry rounding.
  std::string FloatSource(bool inputsOnly) {
    static const char* kRegs[] = {"r0", "r1", "r4", "r5"};
    std::string s = kRegs[Pick(inputsOnly ? 2 : 4)] + Swizzle();
    if (Pick(4) == 0) s += "_neg(xyzw)";
    else if (Pick(6) == 0) s += "_abs";
    return s;
  }
  std::string IntSource() { return std::string(Pick(2) ? "r2" : "r6") + Swizzle(); }

  void Statement(uint32_t depth) {
    const uint32_t kind = Pick(depth ? 10 : 8);
    const std::string dst = std::string(Pick(2) ? "r4" : "r5") + Mask();
    // Calls from main's top level; a lane of main may return inside an if
    // (outside loops) and stays done.
    if (inMain_ && top_ && Pick(8) == 0) {
      code_ << "call 1\n";
      return;
    }
    if (inMain_ && ifs_ && !loops_ && Pick(6) == 0) {
      code_ << "ret_dyn\n";
      return;
    }
    if (kind < 5) {
      static const char* kBinary[] = {"add", "sub", "mul", "max", "min", "dp3", "dp4"};
      code_ << kBinary[Pick(7)] << " " << dst << ", " << FloatSource(false) << ", " << FloatSource(false) << "\n";
    } else if (kind == 5) {
      code_ << "mad " << dst << ", " << FloatSource(false) << ", " << FloatSource(false) << ", "
            << FloatSource(false) << "\n";
    } else if (kind == 6) {
      static const char* kUnary[] = {"flr", "frc", "mov"};
      code_ << kUnary[Pick(3)] << " " << dst << ", " << FloatSource(true) << "\n";
    } else if (kind == 7) {
      static const char* kInt[] = {"iadd", "ixor", "ior", "imax", "imin"};
      code_ << kInt[Pick(5)] << " r6" << Mask() << ", " << IntSource() << ", " << IntSource() << "\n";
    } else if (kind == 8) {
      // A condition per lane: the 0.0 / 1.0 words of r2, or a compare of exact inputs.
      if (Pick(2)) code_ << (Pick(2) ? "if_logicalnz r2." : "if_logicalz r2.") << Component() << "\n";
      else code_ << "ifc_relop(lt) r0." << Component() << ", r1." << Component() << "\n";
      ++ifs_;
      Block(depth - 1, 3);
      if (Pick(2)) {
        code_ << "else\n";
        Block(depth - 1, 3);
      }
      --ifs_;
      code_ << "endif\n";
    } else {
      // 0 to 3 trips by lane, counted down in r7.
      const std::string counter = std::string("r7.") + Component();
      code_ << "whileloop\nbreak_logicalz " << counter << "\nadd " << counter << ", " << counter << ", l0.x\n";
      ++loops_;
      Block(depth - 1, 3);
      --loops_;
      if (Pick(3) == 0) code_ << "continue_logicalnz r2." << Component() << "\n";
      code_ << "endloop\n";
    }
  }

  void Block(uint32_t depth, uint32_t maxStatements) {
    const uint32_t n = 1 + Pick(maxStatements);
    const bool top = !ifs_ && !loops_;
    for (uint32_t i = 0; i < n; ++i) {
      top_ = top;
      Statement(depth);
    }
  }

  static constexpr const char* kComponents[4] = {"x", "y", "z", "w"};
  std::mt19937 rng_;
  std::ostringstream code_;
  bool inMain_ = true, top_ = true;
  uint32_t ifs_ = 0, loops_ = 0;
};

std::vector<uint32_t> Words(const std::string& text) {
  const tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error << text;
  return a.words.size() < 2 ? std::vector<uint32_t>{} : std::vector<uint32_t>(a.words.begin() + 2, a.words.end());
}

bool Close(uint32_t a, uint32_t b) {
  if (a == b) return true;
  const float x = SvpFloat(a), y = SvpFloat(b);
  return std::fabs(x - y) <= 1e-5f * std::max({1.0f, std::fabs(x), std::fabs(y)});
}

TEST(SvpInterpEvaluatorRoute, GeneratedProgramsMatchPerLane) {
  constexpr const char* kLiterals = "dcl_literal l0, 0xBF800000, 0, 0, 0\n";
  std::mt19937 inputs(7);
  std::uniform_real_distribution<float> wide(-2.0f, 2.0f), positive(0.5f, 2.0f);
  uint32_t withCall = 0, withMainReturn = 0;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    const std::string code = ProgramGenerator(seed).Code();
    const std::string main = code.substr(0, code.find("endmain"));
    withCall += main.find("call 1") != std::string::npos;
    withMainReturn += main.find("ret_dyn") != std::string::npos;
    test::TestMachine m;
    // v0 any, v1 positive, v2 the words of 0.0 or 1.0, v3 trip counts 0-3 as floats.
    IlEvaluator::Value lanes[4][4];
    for (uint32_t L = 0; L < 4; ++L)
      for (uint32_t c = 0; c < 4; ++c) {
        lanes[L][0][c] = SvpBits(wide(inputs));
        lanes[L][1][c] = SvpBits(positive(inputs));
        lanes[L][2][c] = (inputs() & 1) ? 0x3F800000u : 0u;
        lanes[L][3][c] = SvpBits(float(inputs() % 4));
      }
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t L = 0; L < 4; ++L)
        for (uint32_t c = 0; c < 4; ++c) m.Lane(kSvpTypeTemp, r, c, L) = lanes[L][r][c];
    ASSERT_EQ(test::Exec(m, std::string(kLiterals) + code), test::WalkEnd::kEnd) << code;
    for (uint32_t L = 0; L < 4; ++L) {
      IlEvaluator e;
      for (uint32_t r = 0; r < 4; ++r) e.Reg(4, r) = lanes[L][r];
      ASSERT_TRUE(e.RunWithFlow(Words(std::string("il_vs_2_0\n") + kLiterals), Words("il_vs_2_0\n" + code)))
          << e.error << code;
      for (uint32_t o = 0; o < 4; ++o) {
        const IlEvaluator::Value expected = e.Reg(kSvpTypeOutput, o);  // the assembler writes o as type 11
        for (uint32_t c = 0; c < 4; ++c) {
          const uint32_t got = m.Lane(kSvpTypeOutput, o, c, L);
          if (o == 2) { EXPECT_EQ(got, expected[c]) << "seed " << seed << " lane " << L << " o2." << c << "\n" << code; }
          else EXPECT_PRED2(Close, got, expected[c]) << "seed " << seed << " lane " << L << " o" << o << "." << c << "\n" << code;
        }
      }
    }
  }
  // The generator keeps reaching the call and return forms.
  EXPECT_GT(withCall, 20u) << withCall;
  EXPECT_GT(withMainReturn, 10u) << withMainReturn;
}

}  // namespace
}  // namespace orv::svp
