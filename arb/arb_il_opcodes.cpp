/*
 * Finds, for an ARB opcode number, the row that tells the emitter how to write it in IL. Small
 * builder functions fill a constant table, looking IL opcodes up by name and storing kIlNone for a
 * stage that has no translation. A second constant array, indexed by ARB opcode, holds each row's
 * position or -1. Both are computed at compile time, so a lookup is a range check and two array
 * reads, and the pointers handed out stay valid for the whole run.
 */
#include "arb/arb_il_opcodes.h"

#include <array>

#include "arb/arb_il_operands.h"
#include "arb/arb_keywords.h"
#include "arb/arb_records.h"

namespace orv::arb {
namespace {

using X = ArbAluExpansion;
// Zero-operation results of nrm and div.
constexpr std::uint32_t kZeroOpInfinity = 2, kZeroOpInfElseMax = 3;

constexpr ArbAluRow Both(std::uint16_t op, const char* il, std::uint8_t sources, std::uint32_t control = 0) {
  return {op, il::IlOpcodeByName(il), il::IlOpcodeByName(il), sources, control};
}
// Control is fixed at 0 here, so a vertex-only opcode that needs a relation can't use this builder
// as it stands.
constexpr ArbAluRow Vertex(std::uint16_t op, const char* il, std::uint8_t sources, X expansion = X::kPlain) {
  return {op, il::IlOpcodeByName(il), kIlNone, sources, 0, expansion, X::kPlain};
}
// Control comes before the expansion, so a row that needs only an expansion, such as DDY, has to
// pass 0 first.
constexpr ArbAluRow Fragment(std::uint16_t op, const char* il, std::uint8_t sources, std::uint32_t control = 0,
                             X expansion = X::kPlain) {
  return {op, kIlNone, il::IlOpcodeByName(il), sources, control, X::kPlain, expansion};
}
// Chosen when the fourth argument is an expansion: a scoped enum doesn't convert to an integer, so
// rows passing a relation there still pick the other overload.
constexpr ArbAluRow Both(std::uint16_t op, const char* il, std::uint8_t sources, X vertex, X fragment,
                         std::uint32_t control = 0) {
  return {op, il::IlOpcodeByName(il), il::IlOpcodeByName(il), sources, control, vertex, fragment};
}

// Row order is free, but an opcode may appear only once, since a later row would replace the
// earlier one in the index. Several opcodes share an IL opcode and differ by control or expansion:
// SLT is set with lt, while SFL is set with gt on one source given twice, and no value is greater
// than itself.
constexpr ArbAluRow kRows[] = {
    Both(kOpAbs, "abs", 1),
    Both(kOpAdd, "add", 2),
    Vertex(kOpArl, "mova", 1, X::kAddressLoad),
    Fragment(kOpCmp, "cmp", 3, kIlRelationLt),
    Both(kOpCos, "cos", 1, X::kPlain, X::kPiReduce),
    Fragment(kOpDdx, "dsx", 1),
    Fragment(kOpDdy, "dsy", 1, 0, X::kNegateFlip),
    Both(kOpDp3, "dp3", 2),
    Both(kOpDp4, "dp4", 2),
    Both(kOpDph, "dp4", 2, X::kDph, X::kDph),
    Both(kOpDst, "dst", 2),
    Both(kOpEx2, "exp", 1),
    Vertex(kOpExp, "expp", 1),
    Both(kOpFlr, "flr", 1),
    Both(kOpFrc, "frc", 1),
    Both(kOpLg2, "log", 1),
    Vertex(kOpLog, "logp", 1, X::kAbsoluteSource),
    Both(kOpLit, "lit", 1, X::kLit, X::kLitClamp),
    Fragment(kOpLrp, "lrp", 3),
    Both(kOpMad, "mad", 3),
    Both(kOpMax, "max", 2),
    Both(kOpMin, "min", 2),
    Both(kOpMov, "mov", 1),
    Both(kOpSwz, "mov", 1),
    Both(kOpMul, "mul", 2),
    Both(kOpPow, "pow", 2),
    Both(kOpRcp, "rcp", 1),
    Both(kOpRsq, "rsq", 1, X::kAbsoluteSource, X::kAbsoluteSource),
    Fragment(kOpScs, "sincos", 1),
    Both(kOpSin, "sin", 1, X::kPlain, X::kPiReduce),
    Both(kOpSge, "set", 2, kIlRelationGe),
    Both(kOpSlt, "set", 2, kIlRelationLt),
    Both(kOpSeq, "set", 2, kIlRelationEq),
    Both(kOpSgt, "set", 2, kIlRelationGt),
    Both(kOpSle, "set", 2, kIlRelationLe),
    Both(kOpSne, "set", 2, kIlRelationNe),
    Both(kOpSfl, "set", 2, X::kSelfCompare, X::kSelfCompare, kIlRelationGt),
    Both(kOpStr, "set", 2, X::kSelfCompare, X::kSelfCompare, kIlRelationEq),
    Both(kOpSub, "sub", 2),
    Both(kOpXpd, "crs", 2),
    Vertex(kOpAra, "add", 1, X::kAddressAdd),
    Vertex(kOpArr, "rnd", 1, X::kAddressRound),
    Vertex(kOpSsg, "sgn", 1),
    Fragment(kOpIshl, "ishl", 2),
    Fragment(kOpUshr, "ushr", 2),
    Fragment(kOpOr, "ior", 2),
    Fragment(kOpAnd, "iand", 2),
    Fragment(kOpXor, "ixor", 2),
    Fragment(kOpFtou, "ftou", 1),
    Fragment(kOpUtof, "utof", 1),
    Both(kOpClamp, "clamp", 3),
    Fragment(kOpReflect2, "reflect", 2),
    Fragment(kOpNrm, "nrm", 1, kZeroOpInfElseMax),
    Fragment(kOpDiv, "div", 2, kZeroOpInfinity),
    Fragment(kOpDp2, "dp2", 2),
    Fragment(kOpDot2Add, "dp2add", 3),
    Fragment(kOpFtoi, "ftoi", 1),
    Fragment(kOpItof, "itof", 1),
};

// Must exceed the highest opcode in kRows; a row beyond it would index outside the array during
// constant evaluation and stop the build.
constexpr unsigned kOpcodeSlots = 148;
// The fill with -1 is needed because 0 is a real position, that of the ABS row.
constexpr std::array<std::int16_t, kOpcodeSlots> BuildIndex() {
  std::array<std::int16_t, kOpcodeSlots> index{};
  index.fill(-1);
  for (std::size_t i = 0; i < std::size(kRows); ++i) index[kRows[i].opcode] = static_cast<std::int16_t>(i);
  return index;
}
constexpr std::array<std::int16_t, kOpcodeSlots> kIndex = BuildIndex();

}  // namespace

// Null covers both an opcode past the index and one without a row. A row that is found may still
// hold kIlNone for one stage, so the caller has to check the opcode of its own stage.
const ArbAluRow* FindArbAluRow(std::uint16_t opcode) {
  if (opcode >= kIndex.size() || kIndex[opcode] < 0) return nullptr;
  return &kRows[kIndex[opcode]];
}

}  // namespace orv::arb
