/*
 * Rebuilds IR instructions in place: as a move, a two-source operation, a copy of another
 * instruction, a pair that splits the written channels, or a multiply-add chain. Most rewrites
 * copy the operand records they still need, detach the old sources, then attach the copies to the
 * changed instruction, so the copy has to come first. Whether the graph is in linked form decides
 * the bookkeeping: sources are then links between instructions, while in register form each
 * register records its definitions and uses. The remaining functions only answer questions about
 * an instruction, such as whether a source is zero, or swap two operands.
 */
#include "sc/opt/vnfold/rewrite_primitives.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"

namespace orv::sc {

namespace {

// Register kinds read here (names as the kind table gives them).
constexpr uint32_t kRegKindMem = 49;
constexpr uint32_t kRegKindSmi = 64;

// A compiler without a CFG counts as register form, so callers then keep the use records on the
// registers.
bool LinkedForm(const Compiler* compiler) { return compiler->cfg && compiler->cfg->LinkedMode(); }

// Drops every fixed source (their definitions lose the use) and turns the
// instruction into a one-source move; the predicate stays last.
void ClearToMove(IRInst* inst, Compiler* compiler) {
  const int32_t fixed = inst->NumSources();
  for (int32_t k = 1; k <= fixed; ++k) {
    const auto i = static_cast<uint32_t>(k);
    // The use is taken off the register while the operand still names it; ResetOperand below wipes
    // that record.
    if (VRegInfo* reg = inst->GetOperandReg(i); reg && !LinkedForm(compiler)) reg->RemoveUse(inst);
    inst->SetSource(i, nullptr, true, compiler);
    inst->ResetOperand(i, compiler);
  }
  inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
}

// Source 1 reads `value`'s result: linked to it, or through its register.
void ReadResultOf(IRInst* inst, IRInst* value, uint32_t swizzle, Compiler* compiler) {
  if (LinkedForm(compiler)) {
    inst->SetSource(1, value, true, compiler);
  } else {
    VRegInfo* reg = value->GetOperandReg(0);
    inst->SetOperandReg(1, reg, compiler);
    if (reg) reg->AddUse(1, inst, compiler);
  }
  // Number and kind come from the value's result in both forms. Negate and absolute value left
  // from an earlier operand are cleared, so a caller that wants negation must set it after this
  // call.
  IROperand* op = inst->GetOperand(1);
  op->number = value->ops[0].number;
  op->kind = value->ops[0].kind;
  op->swizzle = swizzle;
  op->modifiers &= ~(kModNegate | kModAbs);
}

uint32_t Replicate(uint32_t channel) { return PackChannels(channel, channel, channel, channel); }

bool IsSmallMagnitudeConstant(uint32_t bits) {
  const float f = std::bit_cast<float>(bits);
  return f == 1.0f || f == -1.0f || f == 2.0f || f == -2.0f;
}

// All exponent bits set with a nonzero mantissa: 0x7fc00000 is a NaN, 0x7f800000 is infinity and
// is not.
bool IsNaNBits(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0; }

// The single constant source i reads over the written channels, modifiers
// applied; false when a channel is not constant or the channels disagree.
bool SourceConstScalar(const IRInst* inst, uint32_t i, uint32_t* value) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v)) return false;
    // Absolute value is applied before negation, so both together give -|v|: 0xc0000000 (-2.0)
    // becomes 0x40000000 and then 0xc0000000 again.
    if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
    if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
    // Bit patterns are compared, not floats, so +0 in one channel and -0 in another count as
    // disagreement.
    if (any && v != *value) return false;
    *value = v;
    any = true;
  }
  // With no written channel the answer is false and *value is not set, so callers may read it only
  // after true.
  return any;
}

// A fresh temporary for a split-off channel: in linked form the
// instruction's own id names it; in register form a register numbered far
// below the reader's per-instruction temporaries.
VRegInfo* FreshTemporary(IRInst* inst, Compiler* compiler) {
  // Null tells the caller to number the result by the instruction's id instead.
  if (LinkedForm(compiler)) return nullptr;
  constexpr int32_t kSplitTemporaryBase = -(1 << 20);
  // Different ids give different registers: id 5 gives -1048576 - 5 = -1048581.
  return VregFindOrCreate(compiler, 0, kSplitTemporaryBase - inst->id, 0);
}

// Moves the definition record from the old result register to `reg`. A null `reg` leaves a result
// known by its number alone, with kind 0.
void SetResultRegister(IRInst* inst, VRegInfo* reg, int32_t number, Compiler* compiler) {
  IROperand* op = inst->GetOperand(0);
  if (VRegInfo* old = op->reg) old->RemoveDef(inst);
  op->reg = reg;
  op->number = number;
  op->kind = reg ? reg->kind : 0;
  if (reg) reg->AddDef(inst, compiler);
}

// Every linked reader of `from` other than `to` reads `to` instead.
void RedirectUsers(IRInst* from, IRInst* to, Compiler* compiler) {
  // Relinking edits the list: collect the readers first.
  std::vector<IRInst*> users;
  for (IRInst* user : UsersOf(from)) users.push_back(user);
  for (IRInst* user : users) {
    // `to` may itself read `from`, as the clone in SplitChannelOff does for its kept channel;
    // redirecting that link would make it read its own result.
    if (user == to) continue;
    for (int32_t k = 1; k <= user->sourceCount; ++k)
      if (user->GetSourceInst(static_cast<uint32_t>(k)) == from) user->SetSource(static_cast<uint32_t>(k), to, true, compiler);
  }
}

// Dot products and the chain each becomes: a multiply of the last terms
// (or a multiply-add onto the addend's z), then multiply-adds down to x.
struct DotExpansion {
  IrOp dot;
  IrOp mul;
  IrOp mad;
  // Counts the products only; the addend of the 2-add forms is a separate third source.
  uint8_t terms;
  bool addend;
};

constexpr DotExpansion kDotExpansions[] = {
    {IrOp::IrDot3, IrOp::IrMulFloat, IrOp::IrMulAddFloat, 3, false},
    {IrOp::IrDot4, IrOp::IrMulFloat, IrOp::IrMulAddFloat, 4, false},
    {IrOp::IrDot2Add, IrOp::IrMulFloat, IrOp::IrMulAddFloat, 2, true},
    {IrOp::IrDot3IEEE, IrOp::IrMulIEEE, IrOp::IrMulAddIEEE, 3, false},
    {IrOp::IrDot4IEEE, IrOp::IrMulIEEE, IrOp::IrMulAddIEEE, 4, false},
    {IrOp::IrDot2AddIEEE, IrOp::IrMulIEEE, IrOp::IrMulAddIEEE, 2, true},
};

const DotExpansion* DotExpansionOf(uint32_t opcode) {
  for (const DotExpansion& row : kDotExpansions)
    if (row.dot == opcode) return &row;
  return nullptr;
}

// Operand `op` read at position p alone, replicated.
IROperand TermOf(const IROperand& op, uint32_t p) {
  // Register, link and modifiers are kept and only the swizzle changes. If the operand reads w at
  // position 2, TermOf(op, 2) reads w in all four channels.
  IROperand t = op;
  t.swizzle = Replicate(ChannelByte(op.swizzle, p) & 0xff);
  return t;
}

// Operand i of x reads `from` (link or register, swizzle, modifiers).
void SetOperandTo(IRInst* x, uint32_t i, const IROperand& from, Compiler* compiler) {
  CopyOperandRecord(x, i, from, compiler);
  if (from.reg && !LinkedForm(compiler)) from.reg->AddUse(i, x, compiler);
}

}  // namespace

bool HasFoldableResult(const IRInst* inst) {
  // A null instruction, or one without opcode info or a result, answers false, so callers need not
  // test first.
  if (!inst || !inst->info || inst->resultCount <= 0) return false;
  if (!(RegKindFlagBit0(ResultKind(inst)))) return false;
  if (inst->flags[0] & (0x2u | 0x40u | 0x20000000u)) return false;
  return !inst->info->Has(OpProp::IsTextureInst);
}

IRInst* RewriteAsMoveOf(IRInst* inst, uint32_t i, Compiler* compiler) {
  ConvertToMoveOfSource(inst, i, compiler);
  return inst;
}

IRInst* ReplaceByShiftedMove(IRInst* inst, uint32_t i, int32_t shift, Compiler* compiler) {
  RewriteAsMoveOf(inst, i, compiler);
  // The shift replaces the old one and is not added to it; a caller that wants the old scaling
  // kept must include it in `shift`.
  inst->outputShift = shift;
  return inst;
}

IRInst* ReplaceByChannelMove(IRInst* inst, uint32_t i, uint32_t p, int32_t shift, Compiler* compiler) {
  // Taken by value because ClearToMove resets every fixed source, including the one being read.
  const IROperand from = TermOf(*inst->GetOperand(i), p & 3);
  ClearToMove(inst, compiler);
  SetOperandTo(inst, 1, from, compiler);
  inst->outputShift = shift;
  return inst;
}

IRInst* ReplaceByBinary(IRInst* inst, uint32_t opcode, uint32_t b, uint32_t c, Compiler* compiler) {
  // Both records are copied before either slot is overwritten, so b and c may name the sources in
  // any order, or the same source twice.
  const IROperand first = *inst->GetOperand(b), second = *inst->GetOperand(c);
  ClearToMove(inst, compiler);
  inst->ChangeOpcode(opcode, compiler);
  SetOperandTo(inst, 1, first, compiler);
  SetOperandTo(inst, 2, second, compiler);
  return inst;
}

void MakeNoOpKeeping(IRInst* inst, uint32_t i, Compiler* compiler) {
  // Only channels marked as written turn into kept ones; the other bytes of the mask stay as they
  // are.
  uint32_t mask = inst->GetWriteMask();
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(mask, c) == kMaskWrite) mask = WithChannelByte(mask, c, kMaskKeep);
  inst->SetOperandSwizzle(0, mask);
  // An existing predicate already supplies the previous value, so masking the channels is enough.
  if (inst->flags[0] & kInstPredicateLast) return;
  IROperand keep = *inst->GetOperand(i);
  // A linked source is read straight through, by its maker's own mask, not by the swizzle inst
  // used. With neither link nor register, inst's own result record stands in.
  if (IRInst* def = inst->GetSourceInst(i)) keep.swizzle = IdentitySwizzleForMask(def->GetWriteMask());
  else if (!keep.reg) keep = *inst->GetOperand(0);
  keep.modifiers &= ~(kModNegate | kModAbs);
  // The old sources stay and the predicate goes behind them: with two sources it becomes operand
  // 3. The count must grow with it, since loops up to sourceCount have to reach it.
  const auto last = static_cast<uint32_t>(inst->sourceCount + 1);
  SetOperandTo(inst, last, keep, compiler);
  inst->sourceCount = static_cast<int32_t>(last);
  inst->flags[0] |= kInstPredicateLast;
  inst->GetOperand(last)->swizzle = keep.swizzle;
}

IRInst* ReplaceByMoveOf(IRInst* inst, IRInst* value, uint32_t swizzle, bool negate, Compiler* compiler) {
  ClearToMove(inst, compiler);
  ReadResultOf(inst, value, swizzle, compiler);
  inst->SetOperandNeg(1, negate);
  // `value` stands for the finished result, so scaling or clamping again would change it: with a
  // shift of 1, 3.0 would come out as 6.0.
  inst->clamp = 0;
  inst->outputShift = 0;
  return inst;
}

IRInst* ReplaceByLiteral(IRInst* inst, const uint32_t values[4], Compiler* compiler) {
  ClearToMove(inst, compiler);
  // With the identity swizzle, channel c of the move reads values[c].
  inst->SetOperandSwizzle(1, kIdentitySwizzle);
  SetSourceLiteralFloat(inst, compiler->cfg, 1, std::bit_cast<float>(values[0]), std::bit_cast<float>(values[1]),
                        std::bit_cast<float>(values[2]), std::bit_cast<float>(values[3]));
  return inst;
}

// The instruction's clamp and output shift still act on the constant read here: with a shift of 1,
// a held 1.0 yields 2.0. A caller holding an already shifted value has to clear them.
IRInst* ReplaceByConstantMove(IRInst* inst, IRInst* holder, uint32_t channel, bool negate, Compiler* compiler) {
  ClearToMove(inst, compiler);
  ReadResultOf(inst, holder, Replicate(channel & 3), compiler);
  inst->SetOperandNeg(1, negate);
  return inst;
}

void ReplaceWithCopyOf(IRInst* inst, IRInst* other, Compiler* compiler) {
  // Copying onto itself would first drop the very sources that are to be copied.
  if (inst == other) return;
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    const auto i = static_cast<uint32_t>(k);
    if (VRegInfo* reg = inst->GetOperandReg(i); reg && !LinkedForm(compiler)) reg->RemoveUse(inst);
    inst->SetSource(i, nullptr, true, compiler);
  }
  // Being in a block is a property of inst's own place, while CloneFrom brings the other
  // instruction's flags, so this bit is saved and put back.
  const uint32_t inBlock = inst->flags[0] & kInstInBlock;
  inst->CloneFrom(*other, compiler);
  inst->flags[0] = (inst->flags[0] & ~kInstInBlock) | inBlock;
  // The copied operands are uses of inst's own.
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    const auto i = static_cast<uint32_t>(k);
    IROperand* op = inst->GetOperand(i);
    IRInst* src = op->source;
    // The cloned link was never counted as a use of inst. Emptying the slot first lets SetSource
    // register it as a new link.
    op->source = nullptr;
    if (src) inst->SetSource(i, src, true, compiler);
    if (op->reg && !LinkedForm(compiler)) op->reg->AddUse(i, inst, compiler);
  }
  inst->ops[0].number = inst->id;
  inst->ops[0].kind = 0;
  // A tracked instruction stays where it is and keeps its readers.
  if (other->flags[0] & kInstTracked) return;
  // Readers move to inst before `other` is removed, so that none is left linked to a removed
  // instruction.
  if (LinkedForm(compiler)) RedirectUsers(other, inst, compiler);
  if (other->flags[0] & kInstInBlock) other->RemoveWithUses(compiler);
}

IRInst* SplitChannelOff(IRInst* inst, uint32_t c, Compiler* compiler) {
  const uint32_t mask = inst->GetWriteMask();
  // The range test comes first because c indexes a byte of the mask. Splitting needs channel c
  // written together with at least one other channel.
  if (c > 3 || IsSingleChannelWriteMask(mask) || ChannelByte(mask, c) != kMaskWrite) return nullptr;
  // Shared registers are never split.
  if (WritesSR(inst)) return nullptr;
  // The clone has to be inserted behind inst, which needs a block.
  if (!inst->block) return nullptr;

  // Cloned before inst's result and mask change, so the clone still has the original operation,
  // sources and old register number.
  IRInst* clone = CloneDetached(*inst, compiler, false);
  // The clone holds copies of the sources: each copy is a use of its own.
  for (int32_t k = 1; k <= clone->sourceCount; ++k) {
    const auto i = static_cast<uint32_t>(k);
    IROperand* op = clone->GetOperand(i);
    IRInst* src = op->source;
    op->source = nullptr;
    if (src) clone->SetSource(i, src, true, compiler);
    if (op->reg && !LinkedForm(compiler)) op->reg->AddUse(i, clone, compiler);
  }
  // The clone starts without readers; in linked form they are moved over at the end.
  clone->useCounter = 0;
  ClearUses(clone);

  // The instruction computes channel c alone into the temporary.
  VRegInfo* oldReg = inst->GetOperandReg(0);
  VRegInfo* temp = FreshTemporary(inst, compiler);
  SetResultRegister(inst, temp, temp ? temp->number : inst->id, compiler);
  if (!temp) inst->GetOperand(0)->kind = 0;
  inst->SetOperandSwizzle(0, WithChannelByte(kWriteNone, c, kMaskWrite));

  // The clone writes the other channels of the old register over it.
  if (oldReg) oldReg->AddDef(clone, compiler);
  // For a mask writing x, y, z and w with c = 3, inst now writes w alone, and the clone writes x,
  // y and z and keeps w from its predicate.
  clone->SetOperandSwizzle(0, WithChannelByte(mask, c, kMaskKeep));
  if (LinkedForm(compiler)) {
    clone->SetPredicate(inst, true, compiler);
    clone->GetOperand(static_cast<uint32_t>(clone->sourceCount))->swizzle = kIdentitySwizzle;
  } else if (clone->flags[0] & kInstPredicateLast) {
    const auto last = static_cast<uint32_t>(clone->sourceCount);
    // The clone's last source is its old predicate; the temporary takes over that slot, so the old
    // register loses the use first.
    if (VRegInfo* prev = clone->GetOperandReg(last)) prev->RemoveUse(clone);
    clone->SetOperandReg(last, temp, compiler);
    if (temp) temp->AddUse(last, clone, compiler);
  } else {
    clone->AppendSourceReg(temp, compiler);
    clone->flags[0] |= kInstPredicateLast;
    const auto last = static_cast<uint32_t>(clone->sourceCount);
    clone->GetOperand(last)->swizzle = kIdentitySwizzle;
    if (temp) temp->AddUse(last, clone, compiler);
  }
  // The clone must follow inst, because it reads the channel inst has just computed.
  inst->block->InsertAfter(inst, clone);
  // In linked form the users read the merged value from the clone.
  if (LinkedForm(compiler)) RedirectUsers(inst, clone, compiler);
  if (WritesSR(clone))
    clone->flags[0] |= kInstTracked;
  return clone;
}

bool ShouldSplitOffW(const IRInst* inst, const Compiler* compiler) {
  if (!InstCapBit1Not7(compiler, inst) || ResultKind(inst) == kRegKindMem) return false;
  const uint32_t mask = inst->GetWriteMask();
  // The same mask test SplitChannelOff makes for c = 3. That function also checks for shared
  // registers and a block, so it may still return null after a true answer here.
  return ChannelByte(mask, 3) == kMaskWrite && !IsSingleChannelWriteMask(mask);
}

void SwapOperands(IRInst* inst, uint32_t i, uint32_t j) { SwapOperandRecords(inst, i, j); }

bool CanonicalizeCommutedSources(IRInst* inst, Compiler* compiler) {
  const uint32_t op = inst->Opcode();
  if (!OpcodeCapBit0(compiler, op) || op == IrOp::IrScratchLoad || op == IrOp::IrScratchStore) return false;
  if (inst->NumSources() < 2) return false;
  uint32_t k1 = 0, k2 = 0;
  // A source counts as constant only if all written channels read the same bits; a vector of
  // differing constants is treated as a plain value. k1 and k2 are meaningful only when c1 and c2
  // are true.
  const bool c1 = SourceConstScalar(inst, 1, &k1);
  const bool c2 = SourceConstScalar(inst, 2, &k2);
  // With a NaN constant on either side the operands stay in place.
  if ((c1 && IsNaNBits(k1)) || (c2 && IsNaNBits(k2))) return false;
  bool swap = false;
  if (!c1) {
    const IRInst* d1 = inst->GetSourceInst(1);
    const IRInst* d2 = inst->GetSourceInst(2);
    const bool f1 = d1 && RegKindFlagBit7(ResultKind(d1));
    const bool f2 = d2 && RegKindFlagBit7(ResultKind(d2));
    // When both makers are flagged, or neither is, the order stays.
    swap = f1 && !f2;
  } else if (c2) {
    // For 0.5 and 2.0 the operands swap and 2.0 goes first; on a second run it is already first
    // and nothing changes. Two constants of the small group also stay put.
    swap = IsSmallMagnitudeConstant(k2) && !IsSmallMagnitudeConstant(k1);
  } else {
    swap = true;
  }
  if (swap) SwapOperands(inst, 1, 2);
  return swap;
}

bool SourceIsZeroEverywhere(const IRInst* inst, uint32_t i) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    any = true;
    uint32_t sel = inst->GetOperandSwizzleByte(i, c);
    const IRInst* at = inst->GetSourceInst(i);
    // Bounded: a move chain in broken IR must not loop.
    for (uint32_t steps = 0; at && sel <= 3 && steps < 4096 && (at->info->Has(OpProp::IsMove)); ++steps) {
      // `sel` is the channel being followed. If the move writes it, the search goes on in the
      // channel its source reads there: z written from x turns sel from 2 to 0. Otherwise the
      // channel passes through, so the predicate is searched with sel unchanged.
      if (at->GetWriteMaskByte(sel) == kMaskWrite) {
        const uint32_t next = at->GetOperandSwizzleByte(1, sel);
        at = at->GetSourceInst(1);
        sel = next;
      } else {
        at = at->GetPredicateSource();
      }
    }
    // The walk has to end at a loaded constant with a selector naming a real channel; an undefined
    // source or any other maker answers false.
    if (!at || sel > 3 || !at->info || !(at->info->Has(OpProp::IsLoadConst)) || ResultKind(at) == kRegKindSmi) return false;
    if (!HasConstComponent(at, sel)) return false;
    const uint32_t v = GetConstComponent(at, sel);
    const bool exact = at->Opcode() == IrOp::IrCmp2 && CompareConditionCode(at) > 7;
    if (!(v == 0 || (!exact && v == 0x80000000u))) return false;
  }
  // An instruction that writes no channel answers false, not vacuously true.
  return any;
}

}  // namespace orv::sc

namespace orv::sc {

// Sums from the highest term down to x. For a Dot3 of (1, 2, 3) and (4, 5, 6) the steps give 3*6 =
// 18, 2*5 + 18 = 28 and 1*4 + 28 = 32.
bool ExpandDotProduct(IRInst* inst, Compiler* compiler) {
  const DotExpansion* row = DotExpansionOf(inst->Opcode());
  if (!row || !inst->block) return false;
  const bool linked = LinkedForm(compiler);
  // The operand records are copied because inst's own slots are reset below and then reused for
  // the first step.
  const IROperand a = *inst->GetOperand(1), b = *inst->GetOperand(2);
  const IROperand addend = row->addend ? *inst->GetOperand(3) : IROperand{};
  const IROperand result = *inst->GetOperand(0);
  const bool partial = (inst->flags[0] & kInstPredicateLast) != 0;
  const IROperand predicate = partial ? *inst->GetOperand(static_cast<uint32_t>(inst->sourceCount)) : IROperand{};
  const uint8_t clamp = inst->clamp;
  const int32_t shift = inst->outputShift;

  // The chain after the first step, in block order.
  const uint32_t first = row->addend ? 1u : row->terms - 1u;
  IRInst* chain[4] = {inst};
  uint32_t length = 1;
  for (uint32_t p = first; p-- > 0;) chain[length++] = NewIRInst(row->mad, compiler);
  IRInst* last = chain[length - 1];
  // Users read the dot product's value from the chain's end.
  if (linked) RedirectUsers(inst, last, compiler);

  // The dot product itself becomes the first step.
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    const auto i = static_cast<uint32_t>(k);
    if (VRegInfo* reg = inst->GetOperandReg(i); reg && !linked) reg->RemoveUse(inst);
    inst->SetSource(i, nullptr, true, compiler);
    inst->ResetOperand(i, compiler);
  }
  // The loop above ran to sourceCount and so dropped the predicate too; the flag must go with it.
  // A 2-add form with a predicate has four sources, hence the cap at three.
  inst->flags[0] &= ~kInstPredicateLast;
  inst->sourceCount = std::min(inst->sourceCount, 3);
  inst->ChangeOpcodeTruncate(row->addend ? row->mad : row->mul, compiler);
  VRegInfo* temp = FreshTemporary(inst, compiler);
  SetResultRegister(inst, temp, temp ? temp->number : inst->id, compiler);
  if (!temp) inst->GetOperand(0)->kind = 0;
  inst->SetOperandSwizzle(0, kWriteW);
  // Clamp and shift belong to the whole sum. Clamping early would turn 2.0 - 1.5 = 0.5 into 1.0 -
  // 1.5 = -0.5, which then clamps to 0.
  inst->clamp = 0;
  inst->outputShift = 0;
  SetOperandTo(inst, 1, TermOf(a, first), compiler);
  SetOperandTo(inst, 2, TermOf(b, first), compiler);
  if (row->addend) SetOperandTo(inst, 3, TermOf(addend, 2), compiler);

  IRInst* previous = inst;
  for (uint32_t k = 1; k < length; ++k) {
    IRInst* mad = chain[k];
    const uint32_t p = first - k;
    SetOperandTo(mad, 1, TermOf(a, p), compiler);
    SetOperandTo(mad, 2, TermOf(b, p), compiler);
    // Reads w in every channel, where the previous step wrote its sum, with no modifiers. In
    // register form all steps share one temporary.
    const IROperand accumulated{temp, linked ? previous : nullptr, previous->ops[0].number, previous->ops[0].kind,
                                0x03030303u, 0};
    SetOperandTo(mad, 3, accumulated, compiler);
    if (mad == last) {
      mad->ops[0].reg = result.reg;
      mad->ops[0].number = result.number;
      mad->ops[0].kind = result.kind;
      if (result.reg) result.reg->AddDef(mad, compiler);
      // Every operand is replicated, so each channel in the original mask receives the same sum.
      mad->SetOperandSwizzle(0, result.swizzle);
      mad->clamp = clamp;
      mad->outputShift = shift;
      if (partial && linked) {
        mad->SetPredicateFrom(predicate, true, compiler);
      } else if (partial) {
        // In register form the previous value is whatever the result register held before, so that
        // register is appended as the predicate.
        mad->AppendSourceKeepResult(result.reg, compiler);
        mad->flags[0] |= kInstPredicateLast;
        if (result.reg) result.reg->AddUse(static_cast<uint32_t>(mad->sourceCount), mad, compiler);
      }
    } else {
      mad->ops[0].number = temp ? temp->number : mad->id;
      mad->ops[0].kind = 0;
      if (temp) {
        mad->ops[0].reg = temp;
        temp->AddDef(mad, compiler);
      }
      mad->SetOperandSwizzle(0, kWriteW);
    }
    // Each step goes directly behind the one it reads, which keeps every sum computed before its
    // use.
    previous->block->InsertAfter(previous, mad);
    previous = mad;
  }
  if (result.reg && !linked) result.reg->RemoveDef(inst);
  return true;
}

uint32_t ExpandDotProducts(CFG* cfg) {
  uint32_t expanded = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst;) {
      // The chain goes in after the dot product: the walk steps over it.
      IRInst* next = b->NextInst(inst);
      // Instructions without flag 0 are passed over. The count is of dot products, not of new
      // instructions: a Dot4 adds one although four instructions now stand in its place.
      if (inst->TestFlag(0) && ExpandDotProduct(inst, cfg->compiler)) ++expanded;
      inst = next;
    }
  return expanded;
}

}  // namespace orv::sc
