// ALU instructions of both stages: one IL opcode per ARB opcode from the
// table in arb_il_opcodes.cpp, plus the expansions that table names.
#include "arb/arb_il_emitter.h"

namespace orv::arb {
namespace {

constexpr std::uint32_t kNegateBits = 0x8888;
constexpr std::uint32_t kSelectW = 0x7000, kNegateW = 0x8000;

}  // namespace

bool ArbIlEmitter::EmitAlu(const Record& r) {
  const ArbAluRow* row = FindArbAluRow(r.opcode);
  const std::uint32_t il = row ? (Vertex() ? row->vertexIl : row->fragmentIl) : kIlNone;
  // An opcode without IL in this stage never reaches here from the parser;
  // a record that does is refused rather than written as garbage.
  if (il == kIlNone) return Fail("internal error");
  const ArbAluExpansion expansion = Vertex() ? row->vertexExpansion : row->fragmentExpansion;

  Prepared p;
  if (!Prepare(r, row->sources, p)) return false;
  std::vector<ArbIlOperand>& s = p.sources;
  const std::uint32_t all = ArbIlWriteBits(kMaskXyzw);
  switch (expansion) {
    case ArbAluExpansion::kPlain:
      break;
    case ArbAluExpansion::kAbsoluteSource:
      s[0].modifier = (s[0].modifier & ~kNegateBits) | kIlSrcAbsoluteBit;
      break;
    case ArbAluExpansion::kDph:
      s[0].modifier = (s[0].modifier & ~(kSelectW | kNegateW)) | kIlSelOne << 12;
      break;
    case ArbAluExpansion::kSelfCompare:
      s[1] = s[0];
      break;
    case ArbAluExpansion::kNegateFlip:
      s[0].modifier ^= kNegateBits;
      break;
    case ArbAluExpansion::kPiReduce: {
      // The reduced value is read by its component alone: the source's own
      // negation was applied once, by pireduce.
      const ArbIlOperand reduced = Temp(kArbPiReduceScratch, all);
      Instruction(kIlPireduce, 0, reduced, {s[0]});
      const std::uint32_t select = ArbIlSelectOf(s[0].modifier, 0);
      s[0] = Temp(kArbPiReduceScratch, ArbIlReplicate(select <= kIlSelW ? select : kIlSelX));
      break;
    }
    case ArbAluExpansion::kLit:
    case ArbAluExpansion::kLitClamp:
      Instruction(kIlMov, 0, Scratch(2, all), {s[0]});
      if (expansion == ArbAluExpansion::kLitClamp)
        Instruction(kIlCmp, kIlRelationGe, Scratch(2, ArbIlWriteBits(kMaskY)),
                    {Scratch(2, kArbIlIdentitySwizzle), Scratch(2, kArbIlIdentitySwizzle),
                     Scratch(2, ArbIlReplicate(kIlSelZero))});
      s[0] = Scratch(2, kArbIlIdentitySwizzle);
      break;
    case ArbAluExpansion::kAddressLoad: {
      const bool intoA = p.dst.operand.reg.type == kIlTypeAddress;
      Instruction(intoA ? kIlMova : kIlMov, 0, p.target, {s[0]});
      return Finish(r, p);
    }
    case ArbAluExpansion::kAddressAdd: {
      const ArbIlOperand rotated = WithModifier(s[0], ArbIlSwizzle(kIlSelZ, kIlSelW, kIlSelX, kIlSelY));
      Instruction(kIlAdd, 0, p.target, {s[0], rotated});
      return Finish(r, p);
    }
    case ArbAluExpansion::kAddressRound: {
      ArbIlOperand i6;
      if (!Internal(kInternalConditional, i6, all)) return false;
      Instruction(kIlMov, 0, i6, {s[0]});
      Instruction(kIlRnd, 0, i6, {WithModifier(i6, kArbIlIdentitySwizzle)});
      Instruction(kIlMov, 0, p.target, {WithModifier(i6, kArbIlIdentitySwizzle)});
      return Finish(r, p);
    }
  }
  Op(il, row->control);
  Put(p.target);
  for (const ArbIlOperand& source : s) Put(source);
  return Finish(r, p);
}

}  // namespace orv::arb
