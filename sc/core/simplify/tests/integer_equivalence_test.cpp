// The integer and bitwise rewrites keep every result: each shape is built
// with many constants, rewritten, and evaluated before and after on inputs
// that reach the edges (zero, all ones, the sign bit).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::Evaluator;
using rules_test::ForEachInput;
using rules_test::RuleFixture;

// Shift amounts count modulo 32, so 36 shifts by 4. It also shows whether a rule reduces an amount
// before comparing or adding it.
const std::vector<uint32_t> kAmounts{0, 1, 4, 8, 16, 20, 24, 28, 31, 36};
// Empty and full masks, runs that start at bit 0, and runs that start higher, because several
// rules hold only for a run from bit 0.
const std::vector<uint32_t> kMasks{0,          1,          0xff,       0xffff,     0xffffff, 0x7fffffff,
                                   0xffffffff, 0xf0,       0xffffff00, 0x0fff0000, 0x0f,     0xfffffff0};
const std::vector<uint32_t> kWidths{0, 1, 4, 8, 12, 16, 24, 31};
// Each number encodes a pair of conversions: bit 2 chooses unsigned or signed int to float, and
// the low two bits choose the conversion back.
const std::vector<uint32_t> kConversions{0, 1, 2, 3, 4, 5, 6, 7};
const std::vector<uint32_t> kFloatAddends{0,          0x40400000, 0x40600000, 0xc0000000, 0x4b000000,
                                          0x4affffff, 0x4e800000, 0xbf800000, 0x3f000000};
const std::vector<uint32_t> kInputs{0, 1, 0xffffffff, 0x80000000, 0x7fffffff, 0x12345678, 0xfedcba98, 0x00ff00ff};

using Build = rules_test::XBuilder;

using Shape = IRInst* (*)(Build& b, uint32_t p, uint32_t q, uint32_t r);

// One expression and the pools its three constants are drawn from. The test draws from all three
// pools even when the builder ignores a constant, so no pool pointer may be null.
struct ShapeCase {
  const char* name;
  Shape build;
  const std::vector<uint32_t>* pool[3];
};

const ShapeCase kShapes[] = {
    {"lshr(shl(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       // With equal amounts this only clears high bits: p = q = 8 leaves x & 0x00ffffff.
       return b.E(IrOp::IrLshrInt, {b.E(IrOp::IrLshlInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"ashr(shl(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       // With equal amounts this sign-extends the low 32 - p bits, so a plain mask cannot replace
       // it.
       return b.E(IrOp::IrAshrInt, {b.E(IrOp::IrLshlInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"shl(lshr(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       return b.E(IrOp::IrLshlInt, {b.E(IrOp::IrLshrInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"shl(ashr(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       // When q is at least p, the sign copies made by the right shift are pushed out again. With
       // p = 4 and q = 8 the copies sit in bits 28 to 31, and the left shift drops bits 24 to 31.
       return b.E(IrOp::IrLshlInt, {b.E(IrOp::IrAshrInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"shl(shl(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       // Adding the amounts is right only while the sum stays below 32. 20 and 16 must give 0, but
       // a single shift by 36 would act as a shift by 4.
       return b.E(IrOp::IrLshlInt, {b.E(IrOp::IrLshlInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"lshr(lshr(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       return b.E(IrOp::IrLshrInt, {b.E(IrOp::IrLshrInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"ashr(ashr(x, p), q)",
     [](Build& b, uint32_t p, uint32_t q, uint32_t) {
       // Past 31 the result is all sign copies, not zero: 20 and 16 together equal an arithmetic
       // shift by 31.
       return b.E(IrOp::IrAshrInt, {b.E(IrOp::IrAshrInt, {b.x, b.K(p)}), b.K(q)});
     },
     {&kAmounts, &kAmounts, &kAmounts}},
    {"lshr(x, p) & m",
     [](Build& b, uint32_t p, uint32_t m, uint32_t) {
       return b.E(IrOp::IrAndInt, {b.E(IrOp::IrLshrInt, {b.x, b.K(p)}), b.K(m)});
     },
     {&kAmounts, &kMasks, &kMasks}},
    {"ashr(x, p) & m",
     [](Build& b, uint32_t p, uint32_t m, uint32_t) {
       // The sign copies fill the top p bits, so the shift may become a logical one only if the
       // mask avoids them: for p = 8, 0xffffff does and 0xffffffff does not.
       return b.E(IrOp::IrAndInt, {b.E(IrOp::IrAshrInt, {b.x, b.K(p)}), b.K(m)});
     },
     {&kAmounts, &kMasks, &kMasks}},
    {"ashr(shl(x, p), p) & m",
     [](Build& b, uint32_t p, uint32_t m, uint32_t) {
       // Both shifts share p, so bits below 32 - p are those of x. With p = 8 and m = 0xffffff the
       // whole expression is x & m.
       return b.E(IrOp::IrAndInt, {b.E(IrOp::IrAshrInt, {b.E(IrOp::IrLshlInt, {b.x, b.K(p)}), b.K(p)}), b.K(m)});
     },
     {&kAmounts, &kMasks, &kMasks}},
    {"shl(x, p) & m",
     [](Build& b, uint32_t p, uint32_t m, uint32_t) {
       // The low p bits are already zero, so for p = 8 the mask 0xffffff00 removes nothing.
       return b.E(IrOp::IrAndInt, {b.E(IrOp::IrLshlInt, {b.x, b.K(p)}), b.K(m)});
     },
     {&kAmounts, &kMasks, &kMasks}},
    {"extract_i(x, o, w) & m",
     [](Build& b, uint32_t o, uint32_t w, uint32_t m) {
       return b.E(IrOp::IrAndInt, {b.E(IrOp::IrBitExtractInt, {b.x, b.K(o), b.K(w)}), b.K(m)});
     },
     {&kAmounts, &kWidths, &kMasks}},
    {"extract_u(lshr(x, s), o, w)",
     [](Build& b, uint32_t s, uint32_t o, uint32_t w) {
       // The offsets can be added while the field stays inside the word. With s = 20 and o = 16
       // the sum passes bit 31, where the shift has left zeros.
       return b.E(IrOp::IrBitExtractUint, {b.E(IrOp::IrLshrInt, {b.x, b.K(s)}), b.K(o), b.K(w)});
     },
     {&kAmounts, &kAmounts, &kWidths}},
    {"extract_i(ashr(x, s), o, w)",
     [](Build& b, uint32_t s, uint32_t o, uint32_t w) {
       // As above, but the bits past the top are copies of the sign, so a field that runs over
       // must not be filled with zeros.
       return b.E(IrOp::IrBitExtractInt, {b.E(IrOp::IrAshrInt, {b.x, b.K(s)}), b.K(o), b.K(w)});
     },
     {&kAmounts, &kAmounts, &kWidths}},
    {"shl(x & m, s)",
     [](Build& b, uint32_t s, uint32_t m, uint32_t) {
       return b.E(IrOp::IrLshlInt, {b.E(IrOp::IrAndInt, {b.x, b.K(m)}), b.K(s)});
     },
     {&kAmounts, &kMasks, &kMasks}},
    {"shl(lshr(x, s) & m, t)",
     [](Build& b, uint32_t s, uint32_t m, uint32_t t) {
       // When s equals t the field returns to its place: s = t = 4 with m = 0xff is x & 0xff0.
       return b.E(IrOp::IrLshlInt, {b.E(IrOp::IrAndInt, {b.E(IrOp::IrLshrInt, {b.x, b.K(s)}), b.K(m)}), b.K(t)});
     },
     {&kAmounts, &kMasks, &kAmounts}},
    {"shl(ashr(x, s) & m, s)",
     [](Build& b, uint32_t s, uint32_t m, uint32_t) {
       // The left shift by the same s discards the sign copies, so this equals x & (m << s): s = 8
       // and m = 0xffff give x & 0xffff00.
       return b.E(IrOp::IrLshlInt, {b.E(IrOp::IrAndInt, {b.E(IrOp::IrAshrInt, {b.x, b.K(s)}), b.K(m)}), b.K(s)});
     },
     {&kAmounts, &kMasks, &kMasks}},
    {"(x & m1) & m2",
     [](Build& b, uint32_t m1, uint32_t m2, uint32_t) {
       return b.E(IrOp::IrAndInt, {b.E(IrOp::IrAndInt, {b.x, b.K(m1)}), b.K(m2)});
     },
     {&kMasks, &kMasks, &kMasks}},
    {"(x & m1) | (y & m2)",
     [](Build& b, uint32_t m1, uint32_t m2, uint32_t) {
       // The masks may overlap, and then bits of x and y are really ORed. Choosing x or y per bit
       // is right only for complementary masks.
       return b.E(IrOp::IrOrInt, {b.E(IrOp::IrAndInt, {b.x, b.K(m1)}), b.E(IrOp::IrAndInt, {b.y, b.K(m2)})});
     },
     {&kMasks, &kMasks, &kMasks}},
    {"(x & m1) | (y & ~m1)",
     [](Build& b, uint32_t m1, uint32_t, uint32_t) {
       // Complementary on every draw, which the shape above reaches only by chance, as with 0x0f
       // and 0xfffffff0.
       return b.E(IrOp::IrOrInt, {b.E(IrOp::IrAndInt, {b.x, b.K(m1)}), b.E(IrOp::IrAndInt, {b.y, b.K(~m1)})});
     },
     {&kMasks, &kMasks, &kMasks}},
    {"(x & m1) | (x & m2)",
     [](Build& b, uint32_t m1, uint32_t m2, uint32_t) {
       // Both sides read x, so the masks can be united: 0xf0 and 0x0f become 0xff.
       return b.E(IrOp::IrOrInt, {b.E(IrOp::IrAndInt, {b.x, b.K(m1)}), b.E(IrOp::IrAndInt, {b.x, b.K(m2)})});
     },
     {&kMasks, &kMasks, &kMasks}},
    {"f2i(i2f(x & m))",
     [](Build& b, uint32_t form, uint32_t m, uint32_t) {
       constexpr uint32_t kToInt[] = {IrOp::IrF2Int, IrOp::IrF2IntRpi, IrOp::IrF2IntFloor, IrOp::IrF2UInt};
       // Form 5, for example, has bit 2 set and remainder 1, so it pairs IrUInt2F with IrF2IntRpi.
       IRInst* conv = b.E(form & 4 ? IrOp::IrUInt2F : IrOp::IrInt2F, {b.E(IrOp::IrAndInt, {b.x, b.K(m)})});
       return b.E(kToInt[form % 4], {conv});
     },
     {&kConversions, &kMasks, &kMasks}},
    {"f2i(i2f(x & m) + k)",
     [](Build& b, uint32_t form, uint32_t m, uint32_t k) {
       constexpr uint32_t kToInt[] = {IrOp::IrF2Int, IrOp::IrF2IntRpi, IrOp::IrF2IntFloor, IrOp::IrF2UInt};
       IRInst* conv = b.E(form & 4 ? IrOp::IrUInt2F : IrOp::IrInt2F, {b.E(IrOp::IrAndInt, {b.x, b.K(m)})});
       // An integer add can stand in only where the float sum is exact and the addend whole. The
       // wide masks and the fractional addends probe both limits.
       return b.E(kToInt[form % 4], {b.E(IrOp::IrAddFloat, {conv, b.K(k)})});
     },
     {&kConversions, &kMasks, &kFloatAddends}},
    {"f2i(i2f(x & m) + i2f(y & m))",
     [](Build& b, uint32_t form, uint32_t m, uint32_t) {
       constexpr uint32_t kToInt[] = {IrOp::IrF2Int, IrOp::IrF2IntRpi, IrOp::IrF2IntFloor, IrOp::IrF2UInt};
       const uint32_t toFloat = form & 4 ? IrOp::IrUInt2F : IrOp::IrInt2F;
       IRInst* c1 = b.E(toFloat, {b.E(IrOp::IrAndInt, {b.x, b.K(m)})});
       IRInst* c2 = b.E(toFloat, {b.E(IrOp::IrAndInt, {b.y, b.K(m)})});
       return b.E(kToInt[form % 4], {b.E(IrOp::IrAddFloat, {c1, c2})});
     },
     {&kConversions, &kMasks, &kMasks}},
    {"negations",
     [](Build& b, uint32_t form, uint32_t, uint32_t) {
       IRInst* zero = b.K(0);
       // The form comes from kWidths, whose values reach all five remainders: 12 gives 2, 8 gives
       // 3 and 4 gives 4.
       switch (form % 5) {
         case 0:
           return b.E(IrOp::IrAddInt, {b.x, b.E(IrOp::IrSubInt, {zero, b.y})});
         case 1:
           return b.E(IrOp::IrAddInt, {b.E(IrOp::IrSubInt, {zero, b.y}), b.x});
         case 2:
           return b.E(IrOp::IrSubInt, {b.x, b.E(IrOp::IrSubInt, {zero, b.y})});
         case 3:
           return b.E(IrOp::IrSubInt, {zero, b.E(IrOp::IrSubInt, {b.x, b.y})});
         default:
           return b.E(IrOp::IrSubInt, {zero, b.E(IrOp::IrSubInt, {zero, b.y})});
       }
     },
     {&kWidths, &kWidths, &kWidths}},
    {"x + (compare & 1)",
     [](Build& b, uint32_t form, uint32_t, uint32_t) {
       // Relies on the compare opcodes being numbered consecutively. A true compare is all ones,
       // which is -1, so y + (cmp & 1) equals y - cmp: for y = 5 both give 6.
       IRInst* cmp = b.E(IrOp::IrSetE_Dx10 + form % 4, {b.x, b.y});
       return b.E(IrOp::IrAddInt, {b.y, b.E(IrOp::IrAndInt, {cmp, b.K(1)})});
     },
     {&kWidths, &kWidths, &kWidths}},
};

TEST(IntegerRewrites, EveryRewriteKeepsEveryResult) {
  // The fixed seed makes each run draw the same constants, so a failure can be repeated from its
  // trace.
  std::mt19937 random(1);
  auto pick = [&](const std::vector<uint32_t>* pool) { return (*pool)[random() % pool->size()]; };
  for (const ShapeCase& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    int applied = 0;
    for (int n = 0; n < 400; ++n) {
      const uint32_t p = pick(shape.pool[0]), q = pick(shape.pool[1]), r = pick(shape.pool[2]);
      SCOPED_TRACE(::testing::Message() << "constants " << p << ", " << q << ", " << r);
      RuleFixture f;
      for (sc::Option option :
           {sc::Option::ReassociateConstants, sc::Option::BitfieldRewrites, sc::Option::CompareResultRewrites})
        f.Option(option);
      for (uint32_t opcode : {IrOp::IrBitExtractInt, IrOp::IrBitExtractUint, IrOp::IrBitInsertUint}) f.Knows(opcode);
      Build b{f, f.Value(), f.Value()};
      f.body->Append(b.x);
      f.body->Append(b.y);
      IRInst* top = shape.build(b, p, q, r);
      Evaluator e{f.c, {}};
      const std::vector<uint32_t> ys{0u, 0x80000000u, 0x5555aaaau};
      std::vector<uint32_t> before;
      // The rewrite changes the graph in place, so the expected results must be collected first.
      // The same top pointer is evaluated again afterwards.
      ForEachInput(e, b, kInputs, ys, [&](uint32_t, uint32_t) { before.push_back(e(top, 0)); });
      const auto snapshot = f.Snapshot();
      // As the chip model's fold loop does: again while bit 0 asks for it.
      for (int steps = 0; steps < 8 && (f.Rewrite(top) & 1u); ++steps) {
      }
      // Many draws rightly change nothing, so a draw counts as applied only if the graph differs
      // from its snapshot.
      if (!(snapshot == f.Snapshot())) ++applied;
      // k walks the saved results, which works only because both passes visit the inputs in the
      // same order.
      size_t k = 0;
      ForEachInput(e, b, kInputs, ys, [&](uint32_t vx, uint32_t vy) {
        EXPECT_EQ(e(top, 0), before[k++]) << "x " << vx << " y " << vy;
      });
    }
    // Without this a shape that no rule matches would pass by comparing an unchanged graph with
    // itself.
    EXPECT_GT(applied, 0) << "no rewrite applied to this shape";
  }
}

}  // namespace
}  // namespace orv::sc
