// Integer rules that make new literals: constant shift pairs combined or
// turned into masks and bit-field extracts, masks of masks, and extracts of
// shifted values.
#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

using Values = std::array<uint32_t, 4>;

// Operand i of inst reads the integer values (one per position).
void SetIntLiteral(IRInst* inst, uint32_t i, const Values& v, Compiler* compiler) {
  // The casts keep the bit pattern, so a mask such as 0xffffff00 travels as -256 and comes out as
  // the same 32 bits.
  SetSourceLiteralInt(inst, RuleCfg(compiler), i, static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                      static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]));
}

// Unwritten positions repeat the first written one.
void FillUnwritten(const IRInst* inst, Values& v) {
  // Callers fill only written positions and leave the others 0. With only channel y written and an
  // offset of 12, {0, 12, 0, 0} becomes {12, 12, 12, 12}. An empty write mask has no value to
  // repeat and leaves v alone.
  const int32_t first = WriteMaskFirstChannel(inst->GetWriteMask());
  if (first < 0) return;
  for (uint32_t c = 0; c < 4; ++c)
    if (!IsWrittenChannel(inst, c)) v[c] = v[static_cast<uint32_t>(first)];
}

// The instruction becomes extract(source 1 of p, offset, width); the channels
// it does not write repeat its first written channel's values.
void BecomeExtract(IRInst* inst, uint32_t extract, IRInst* p, Values offset, Values width, Compiler* compiler) {
  // offset and width are by-value copies, so filling them leaves the caller's arrays as they were.
  // p goes last because operand 1 is still copied out of it after the opcode change.
  FillUnwritten(inst, offset);
  FillUnwritten(inst, width);
  inst->ChangeOpcode(extract, compiler);
  TakeOperandOf(inst, 1, p, 1, compiler);
  SetIntLiteral(inst, 2, offset, compiler);
  SetIntLiteral(inst, 3, width, compiler);
  RemoveIfDead(p, compiler);
}

bool IsShift(uint32_t opcode) {
  return opcode == IrOp::IrAshrInt || opcode == IrOp::IrLshrInt || opcode == IrOp::IrLshlInt;
}

// For every written channel c of outer: its constant at operand i, and the
// constant of inner (outer's source 1) at operand j for the channel read.
struct PairedConstants {
  Values outer{};
  // Indexed by outer's channel, not inner's: if outer's x reads inner's y, inner[0] is the
  // constant inner uses for its y.
  Values inner{};
};

// Fails as soon as one written channel lacks a known constant on either side, and out may then be
// partly filled. Callers must use it only after a true result.
bool ReadPaired(const IRInst* outer, uint32_t i, const IRInst* inner, uint32_t j, PairedConstants* out) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(outer, c)) continue;
    const uint32_t sel = outer->GetOperandSwizzleByte(1, c);
    if (sel > 3 || !SourceConstAt(outer, i, c, &out->outer[c]) || !SourceConstAt(inner, j, sel, &out->inner[c]))
      return false;
    any = true;
  }
  // An instruction that writes no channel gives no constants, and the rules would otherwise go on
  // with the zeros the arrays start from.
  return any;
}

// Handles two shifts by constants in a row: the same opcode twice adds the amounts, while opposite
// directions by equal amounts only clear bits and become an AND. Each failing return comes before
// the first change to inst, so a caller can go on to try another rule.
bool CombineConstantShifts(IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  const uint32_t outer = inst->Opcode();
  // A channel that p does not write holds an older value rather than p's shift result, so such a
  // read rules the pair out.
  if (!p || InstCapBit2(compiler, inst) || !IsShift(p->Opcode()) || !ReadsOnlyWrittenChannels(inst, 1, p)) return false;
  const uint32_t inner = p->Opcode();
  const bool same = inner == outer;
  // An arithmetic right shift of a left shift is not a pair here, since it copies a sign bit
  // downwards and no mask can do that; ShiftPairToBitExtract takes it. In the opposite order the
  // copied sign bits are shifted out again, so a mask is enough.
  const bool pair = (outer == IrOp::IrLshrInt && inner == IrOp::IrLshlInt) ||
                    (outer == IrOp::IrLshlInt && (inner == IrOp::IrLshrInt || inner == IrOp::IrAshrInt));
  PairedConstants k;
  if ((!same && !pair) || !ReadPaired(inst, 2, p, 2, &k)) return false;
  if (same) {
    // With another reader p would have to stay, and merging would save no instruction.
    if (!p->HasSingleUse(RuleCfg(compiler))) return false;
    Values total{};
    for (uint32_t c = 0; c < 4; ++c) {
      if (!IsWrittenChannel(inst, c)) continue;
      // Each amount is cut to its low five bits before adding, as the shift itself would do: 33
      // counts as 1.
      total[c] = (k.outer[c] & 31) + (k.inner[c] & 31);
      // Logical shifts by 20 and 15 clear the whole value, but a single amount of 35 would act as
      // 3, so the pair stays. An arithmetic shift has only copies of the sign left by then, which
      // a shift by 31 gives as well.
      if (total[c] > 31) {
        if (outer != IrOp::IrAshrInt) return false;
        total[c] = 31;
      }
    }
    TakeOperandOf(inst, 1, p, 1, compiler);
    SetIntLiteral(inst, 2, total, compiler);
    RemoveIfDead(p, compiler);
    return true;
  }
  // One mask serves every channel: the amounts must agree everywhere.
  int32_t amount = -1;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t s = k.outer[c] & 31;
    if (s != (k.inner[c] & 31) || (amount >= 0 && static_cast<uint32_t>(amount) != s)) return false;
    amount = static_cast<int32_t>(s);
  }
  TakeOperandOf(inst, 1, p, 1, compiler);
  // Two shifts by 0 change nothing, and the mask formula below would shift a 32-bit one by 32,
  // which C++ leaves undefined.
  if (amount == 0) {
    ConvertToMoveOfSource(inst, 1, compiler);
  } else {
    const auto s = static_cast<uint32_t>(amount);
    // For s = 8 this gives 0x00ffffff, the bits that survive a left then a right shift. When the
    // left shift comes last the low bits are the lost ones, and the mask moves up to 0xffffff00.
    uint32_t mask = (1u << (32 - s)) - 1;
    if (outer != IrOp::IrLshrInt) mask <<= s;
    inst->ChangeOpcode(IrOp::IrAndInt, compiler);
    SetIntLiteral(inst, 2, Values{mask, mask, mask, mask}, compiler);
  }
  RemoveIfDead(p, compiler);
  return true;
}

// shr(shl(y, t), d) with d >= t is the field of width 32 - d at d - t.
bool ShiftPairToBitExtract(IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  const uint32_t extract = inst->Opcode() == IrOp::IrAshrInt ? IrOp::IrBitExtractInt : IrOp::IrBitExtractUint;
  PairedConstants k;
  if (!p || p->Opcode() != IrOp::IrLshlInt || !ReadsOnlyWrittenChannels(inst, 1, p) ||
      !compiler->chip->IsKnownOpcodeKind(extract, compiler) || !ReadPaired(inst, 2, p, 2, &k))
    return false;
  Values offset{}, width{};
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t d = k.outer[c] & 31, t = k.inner[c] & 31;
    // With d < t the result has zeros below the field, which an extract cannot produce. d = 0
    // would need a width of 32, which does not fit in five bits. For d = 24 and t = 8 the field is
    // 8 bits wide at offset 16.
    if (d < t || d == 0) return false;
    offset[c] = d - t;
    width[c] = 32 - d;
  }
  BecomeExtract(inst, extract, p, offset, width, compiler);
  return true;
}

// (y & c1) & c2 is y & (c1 & c2).
bool AndOfAnd(IRInst* inst, Compiler* compiler) {
  IRInst* a = inst->GetSourceInst(1);
  PairedConstants k;
  if (!a || a->Opcode() != IrOp::IrAndInt || !ReadsOnlyWrittenChannels(inst, 1, a) || !ReadPaired(inst, 2, a, 2, &k))
    return false;
  Values mask{};
  // Unwritten positions give 0 & 0 here and are filled in afterwards.
  for (uint32_t c = 0; c < 4; ++c) mask[c] = k.outer[c] & k.inner[c];
  FillUnwritten(inst, mask);
  TakeOperandOf(inst, 1, a, 1, compiler);
  SetIntLiteral(inst, 2, mask, compiler);
  RemoveIfDead(a, compiler);
  return true;
}

// shr(y, s) & (2^w - 1) with s + w <= 32 is the unsigned field (y, s, w).
bool AndOfShiftToBitExtract(IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  PairedConstants k;
  if (!p || (p->Opcode() != IrOp::IrLshrInt && p->Opcode() != IrOp::IrAshrInt) ||
      !ReadsOnlyWrittenChannels(inst, 1, p) || !compiler->chip->IsKnownOpcodeKind(IrOp::IrBitExtractUint, compiler) ||
      !ReadPaired(inst, 2, p, 2, &k))
    return false;
  Values offset{}, width{};
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t m = k.outer[c], s = k.inner[c] & 31;
    // Searches for the w whose run of low ones equals m: 0xff stops at 8. Zero, a mask with gaps
    // and all ones run on to 32 and are refused below.
    uint32_t w = 1;
    while (w < 32 && m != (1u << w) - 1) ++w;
    // A field past bit 31 would take in bits the right shift made up, which are copies of the sign
    // for an arithmetic shift, and y does not hold them. s = 24 with w = 8 just fits; s = 28 with
    // w = 8 does not.
    if (w > 31 || s + w > 32) return false;
    offset[c] = s;
    width[c] = w;
  }
  BecomeExtract(inst, IrOp::IrBitExtractUint, p, offset, width, compiler);
  return true;
}

// extract(ashr(y, s), o, w) with o + s + w <= 32 is extract(y, o + s, w).
bool ExtractOfArithmeticShift(IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  PairedConstants k;
  if (!p || p->Opcode() != IrOp::IrAshrInt || !ReadsOnlyWrittenChannels(inst, 1, p) || !ReadPaired(inst, 2, p, 2, &k))
    return false;
  Values offset{};
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t w = 0;
    if (!SourceConstAt(inst, 3, c, &w)) return false;
    const uint32_t o = k.outer[c] & 31, s = k.inner[c] & 31;
    // The field must end within y's own bits, because beyond them the shift supplied copies of the
    // sign. With o = 4, s = 8 and w = 8 the new offset is 12; the width operand stays as it is.
    if (o + s + (w & 31) > 32) return false;
    offset[c] = o + s;
  }
  FillUnwritten(inst, offset);
  TakeOperandOf(inst, 1, p, 1, compiler);
  SetIntLiteral(inst, 2, offset, compiler);
  RemoveIfDead(p, compiler);
  return true;
}

// shl(shr(y, s) & c, s) is y & (c << s).
bool ShlOfMaskedRightShift(IRInst* inst, Compiler* compiler) {
  IRInst* a = inst->GetSourceInst(1);
  if (!a || a->Opcode() != IrOp::IrAndInt || InstCapBit2(compiler, inst) || !ReadsOnlyWrittenChannels(inst, 1, a))
    return false;
  IRInst* r = a->GetSourceInst(1);
  if (!r || (r->Opcode() != IrOp::IrLshrInt && r->Opcode() != IrOp::IrAshrInt)) return false;
  Values mask{};
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t sel = inst->GetOperandSwizzleByte(1, c);
    const uint32_t sel2 = sel <= 3 ? a->GetOperandSwizzleByte(1, sel) : 4;
    uint32_t s = 0, m = 0, t = 0;
    // The channel is traced by hand through two swizzles, inst to a and a to r, and r must write
    // the channel reached. Both shift amounts must match in each channel, though they may differ
    // between channels because the mask is built per channel.
    if (sel2 > 3 || r->GetWriteMaskByte(sel2) != kMaskWrite || !SourceConstAt(inst, 2, c, &s) ||
        !SourceConstAt(a, 2, sel, &m) || !SourceConstAt(r, 2, sel2, &t) || (s & 31) != (t & 31))
      return false;
    // With m = 0xff and s = 4 the mask is 0xff0. Its low s bits are 0, as the left shift would
    // leave them, and sign copies from an arithmetic right shift fall off the top, so both kinds
    // of right shift qualify.
    mask[c] = m << (s & 31);
  }
  FillUnwritten(inst, mask);
  // Two steps, in this order: operand 1 first reads r as a did, then y as r did, and each step
  // composes the swizzle with the one before.
  TakeOperandOf(inst, 1, a, 1, compiler);
  TakeOperandOf(inst, 1, r, 1, compiler);
  inst->ChangeOpcode(IrOp::IrAndInt, compiler);
  SetIntLiteral(inst, 2, mask, compiler);
  RemoveIfDead(a, compiler);
  return true;
}

// Where channel ch of def's value comes from: followed back through
// previous values that leave the channel unwritten and through plain copies.
struct ValueOrigin {
  IRInst* inst;
  uint32_t channel;
};

ValueOrigin FollowValue(IRInst* def, uint32_t ch) {
  // The step limit ends the walk on a cyclic graph. Stopping early still names a place that holds
  // the value; a null instruction or a channel above 3 means no origin was found.
  for (int steps = 0; def && ch <= 3 && steps < 64; ++steps) {
    if (def->GetWriteMaskByte(ch) == kMaskKeep) {
      def = def->GetPredicateSource();
    } else if (IsPlainCopy(def) && def->GetSourceInst(1)) {
      ch = def->GetOperandSwizzleByte(1, ch);
      def = def->GetSourceInst(1);
    } else {
      break;
    }
  }
  return {def, ch};
}

// (x1 & m1) | (x2 & m2): one and of the same value, or a bit-field insert
// of complementary masks.
bool BitfieldInsertFromOr(IRInst* inst, Compiler* compiler) {
  IRInst* a1 = inst->GetSourceInst(1);
  IRInst* a2 = inst->GetSourceInst(2);
  if (!a1 || !a2 || a1->Opcode() != IrOp::IrAndInt || a2->Opcode() != IrOp::IrAndInt ||
      !ReadsOnlyWrittenChannels(inst, 1, a1) || !ReadsOnlyWrittenChannels(inst, 2, a2))
    return false;
  Values m1{}, m2{};
  IRInst* x = nullptr;
  uint32_t xSwizzle = kSwizzleNone;
  // The same value read once with a modifier and once without is two different inputs, so the
  // modifiers must agree before the masks can be merged.
  bool same = a1->GetOperand(1)->modifiers == a2->GetOperand(1)->modifiers;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t s1 = inst->GetOperandSwizzleByte(1, c), s2 = inst->GetOperandSwizzleByte(2, c);
    if (!SourceConstAt(a1, 2, s1, &m1[c]) || !SourceConstAt(a2, 2, s2, &m2[c])) return false;
    const ValueOrigin o1 = FollowValue(a1->GetSourceInst(1), a1->GetOperandSwizzleByte(1, s1));
    const ValueOrigin o2 = FollowValue(a2->GetSourceInst(1), a2->GetOperandSwizzleByte(1, s2));
    // One operand can read only one instruction, so all written channels must lead to the same x,
    // though each may select its own channel of it.
    same = same && o1.inst && o1.inst == o2.inst && o1.channel == o2.channel && o1.channel <= 3 &&
           (!x || x == o1.inst);
    x = o1.inst;
    xSwizzle = WithChannelByte(xSwizzle, c, o1.channel);
  }
  if (same && x) {
    Values mask{};
    bool allOnes = true;
    for (uint32_t c = 0; c < 4; ++c) {
      // Masks 0xff00 and 0x00ff merge to 0xffff. If every written channel reaches all ones, as
      // with 0xffff0000 and 0x0000ffff, the AND would keep each bit and a move replaces it.
      mask[c] = m1[c] | m2[c];
      allOnes = allOnes && (!IsWrittenChannel(inst, c) || mask[c] == 0xffffffffu);
    }
    FillUnwritten(inst, mask);
    CopyOperandRecord(inst, 1,
                      IROperand{x->ops[0].reg, x, x->ops[0].number, x->ops[0].kind, xSwizzle,
                                a1->GetOperand(1)->modifiers},
                      compiler);
    inst->SetSource(2, nullptr, true, compiler);
    if (allOnes) {
      inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
    } else {
      inst->ChangeOpcode(IrOp::IrAndInt, compiler);
      SetIntLiteral(inst, 2, mask, compiler);
    }
  } else {
    // Only the insert needs support from the chip, so the test comes after the merge above, which
    // does without it.
    if (!compiler->chip->IsKnownOpcodeKind(IrOp::IrBitInsertUint, compiler)) return false;
    for (uint32_t c = 0; c < 4; ++c)
      if (IsWrittenChannel(inst, c) && m2[c] != ~m1[c]) return false;
    FillUnwritten(inst, m1);
    // The inputs move up one position, a1's from operand 1 to 2 and a2's from 2 to 3, so each must
    // be composed through the swizzle of its old position. Both are saved before the operands are
    // overwritten.
    const uint32_t t1 = inst->GetOperandSwizzle(1), t2 = inst->GetOperandSwizzle(2);
    inst->ChangeOpcode(IrOp::IrBitInsertUint, compiler);
    TakeOperandThrough(inst, 3, a2, 1, t2, compiler);
    TakeOperandThrough(inst, 2, a1, 1, t1, compiler);
    inst->SetSource(1, nullptr, true, compiler);
    SetIntLiteral(inst, 1, m1, compiler);
  }
  RemoveIfDead(a1, compiler);
  RemoveIfDead(a2, compiler);
  return true;
}

// extract_u(v, o, w) where v is, through plain moves, lshr(y, s): the field
// starts s bits further into y.
bool ExtractOfLogicalShift(IRInst* inst, Compiler* compiler) {
  IRInst* shift = nullptr;
  Values offset{};
  uint32_t swizzle = kSwizzleNone;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    IRInst* x = inst->GetSourceInst(1);
    uint32_t ch = inst->GetOperandSwizzleByte(1, c);
    // A move that clamps, shifts or modifies its input changes the value, so the walk stops there
    // and the opcode test below then refuses it.
    for (int steps = 0; x && ch <= 3 && steps < 64 && (x->info->FlagByte(19) & 0x20) && !x->HasOperandModifier(1) &&
                        !x->clamp && !x->outputShift;
         ++steps) {
      ch = x->GetOperandSwizzleByte(1, ch);
      x = x->GetSourceInst(1);
    }
    uint32_t s = 0, o = 0, w = 0;
    // All channels must end at the same shift, since the new operand 1 can read only one source.
    // With o = 8, s = 4 and w = 8 the field starts at bit 12 of y; a field reaching past bit 31 is
    // refused.
    if (!x || ch > 3 || x->Opcode() != IrOp::IrLshrInt || (shift && x != shift) ||
        x->GetWriteMaskByte(ch) != kMaskWrite || !SourceConstAt(x, 2, ch, &s) || !SourceConstAt(inst, 2, c, &o) ||
        !SourceConstAt(inst, 3, c, &w) || (o & 31) + (s & 31) + (w & 31) > 32)
      return false;
    shift = x;
    offset[c] = (o & 31) + (s & 31);
    swizzle = WithChannelByte(swizzle, c, x->GetOperandSwizzleByte(1, ch));
  }
  if (!shift) return false;
  FillUnwritten(inst, offset);
  // Kept before operand 1 is redirected, because the first move of the chain, or the shift itself,
  // may lose its last reader by that.
  IRInst* head = inst->GetSourceInst(1);
  IROperand y = *shift->GetOperand(1);
  // The copied operand keeps the shift's modifiers, but its swizzle is replaced by the one
  // gathered channel by channel, which includes any reordering by the moves.
  y.swizzle = swizzle;
  CopyOperandRecord(inst, 1, y, compiler);
  SetIntLiteral(inst, 2, offset, compiler);
  RemoveIfDead(head, compiler);
  return true;
}

}  // namespace

uint32_t RewriteBitExtractUint(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return compiler->IsOption(Option::BitfieldRewrites) && ExtractOfLogicalShift(inst, compiler) ? 2 : 0;
}

uint32_t RewriteOrInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  // BitfieldInsertFromOr fails only before its first change, so the chain rule below still sees
  // the OR as it was.
  if (compiler->IsOption(Option::BitfieldRewrites) && BitfieldInsertFromOr(inst, compiler)) return 1;
  return RewriteChainOnly(user, operand, inst, compiler);
}

bool RewriteShlOfMaskedRightShift(IRInst* inst, Compiler* compiler) { return ShlOfMaskedRightShift(inst, compiler); }

uint32_t RewriteShiftRight(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::BitfieldRewrites)) return 0;
  // The order decides when both rules fit: a logical right shift by 8 of a left shift by 8 becomes
  // an AND with 0x00ffffff, not an extract, and needs no chip support for extracts.
  return CombineConstantShifts(inst, compiler) || ShiftPairToBitExtract(inst, compiler) ? 1 : 0;
}

bool RewriteShiftLeftPair(IRInst* inst, Compiler* compiler) { return CombineConstantShifts(inst, compiler); }

bool RewriteAndOfConstants(IRInst* inst, Compiler* compiler) {
  // The two rules ask for different opcodes in source 1, an AND or a right shift, so at most one
  // can match and their order does not matter.
  return AndOfAnd(inst, compiler) || AndOfShiftToBitExtract(inst, compiler);
}

uint32_t RewriteBitExtractInt(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return compiler->IsOption(Option::BitfieldRewrites) && ExtractOfArithmeticShift(inst, compiler) ? 2 : 0;
}

}  // namespace orv::sc
