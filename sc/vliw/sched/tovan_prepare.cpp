// The whole-program pass before scheduling: awkward operands move into
// their own moves, multi-channel instructions split per channel, and dot
// products take the chip's eight-source form, so that every instruction can
// be placed in one group.
#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {

constexpr uint32_t kInstFlagCarried = 13;
constexpr uint32_t kKindSr = 82;
constexpr uint32_t kKindSbi = 95;
constexpr uint32_t kKindTbi = 62;
constexpr uint32_t kKindEnc = 55;
constexpr uint32_t kKindCli = 45;
constexpr uint32_t kKindLds = 90;
constexpr uint32_t kTargetInfoFogWord = 22;
// Block flag: the block reads or writes local data share.
constexpr uint32_t kBlockLdsAccess = 0x20000;
// Capability flags: an ALU operation (bit 3) for the trans unit only (bit 2).
constexpr uint32_t kCapAluTransOnly = 0xC;

// When the flag is set, the last counted source is the previous definition: the earlier value of
// the result that this instruction builds on. Code that changes the source list has to take it off
// first and link it again at the end.
bool IsPredicated(const IRInst* inst) { return (inst->flags[0] & kInstPredicateLast) != 0; }

// A trans-only operation: the trans slot's class, or, on a chip without that
// slot, the vector slots its capability row spreads it over (which hold one
// replicated result, like the trans slot).
bool IsTransOnlyClass(Compiler* c, const IRInst* inst, int32_t unitClass) {
  // Class 2 answers at once. Classes 3 and 7 need both capability bits, so an operation with just
  // one of them does not count, and neither does an opcode without a capability row.
  if (unitClass == 2) return true;
  if (unitClass != 3 && unitClass != 7) return false;
  const OpcodeCapRow* caps = OpcodeCapRowOf(c, inst->Opcode());
  return caps && (caps->words[0] & kCapAluTransOnly) == kCapAluTransOnly;
}

// Counts the operands appended behind the opcode's own sources as well, such as index writers and
// the previous definition. FixedSources leaves those out, so a loop from FixedSources + 1 to
// LastSource visits just the appended ones.
uint32_t LastSource(const IRInst* inst) { return inst->sourceCount > 0 ? static_cast<uint32_t>(inst->sourceCount) : 0; }

uint32_t FixedSources(const IRInst* inst) {
  const int32_t n = inst->NumSources();
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool IsDotForm(uint32_t op) {
  return op == IrOp::IrDot3 || op == IrOp::IrDot4 || op == IrOp::IrDot2Add || op == IrOp::IrDot4IEEE ||
         op == IrOp::IrDot3IEEE || op == IrOp::IrDot2AddIEEE;
}

bool IsEightSourceDot(uint32_t op) { return op == IrOp::IrDot4_8S || op == IrOp::IrDot4IEEE_8S; }

// A fetch: the move goes above the run of fetches right before it.
bool IsFetchClass(const IRInst* inst) { return Has(inst, OpProp::IsMemoryAccess); }

bool SourceHasModifier(const IRInst* inst, uint32_t i) {
  return inst->GetOperandNeg(i) || inst->GetOperandAbs(i);
}

struct SavedSource {
  IRInst* def;
  uint32_t swizzle;
  uint32_t modifiers;
};

SavedSource Save(const IRInst* inst, uint32_t i) {
  // A missing operand gives a null definition that selects nothing. Of the modifiers only negate
  // and absolute value are kept, which is what the rebuilding code puts back.
  const IROperand* op = inst->GetOperand(i);
  if (!op) return {nullptr, kSwizzleNone, 0};
  return {op->source, op->swizzle, op->modifiers & (kModNegate | kModAbs)};
}

// Re-links every source of a new instruction with use tracking.
void TrackSources(IRInst* inst, Compiler* compiler) {
  for (uint32_t s = 1; s <= LastSource(inst); ++s) {
    IROperand* op = inst->GetOperand(s);
    if (!op || !op->source) continue;
    IRInst* def = op->source;
    // The link was made without tracking, by a clone or by SetSource with false. It is cleared
    // first so that the tracked SetSource starts from an empty operand instead of replacing a link
    // whose use was not recorded.
    op->source = nullptr;
    inst->SetSource(s, def, true, compiler);
  }
}

// Drops every source link (and its use) and switches the opcode, so that
// the sources can be linked anew; answers the previous-definition operand.
SavedSource DetachForRebuild(IRInst* inst, uint32_t opcode, Compiler* compiler, bool* predicated) {
  *predicated = IsPredicated(inst);
  // Has to be read before the loop below resets the operands and before the source count drops to
  // zero, because both the operand and its position are lost then.
  const SavedSource pred = *predicated ? Save(inst, LastSource(inst)) : SavedSource{};
  for (uint32_t s = 1; s <= LastSource(inst); ++s) inst->ResetOperand(s, compiler);
  inst->sourceCount = 0;
  inst->flags[0] &= ~kInstPredicateLast;
  // The opcode changes only once the old sources are gone, so operands of the old form are not
  // left under the new one. The caller fills in the new sources and then calls Relink.
  inst->SetOpcodeInfo(opcode, compiler);
  return pred;
}

// Second half of DetachForRebuild. The count is set before SetPredicate because the previous
// definition goes behind the counted sources; its swizzle is then written through LastSource,
// which has to name that operand by then.
void Relink(IRInst* inst, uint32_t count, bool predicated, const SavedSource& pred, Compiler* compiler) {
  inst->sourceCount = static_cast<int32_t>(count);
  if (!predicated) return;
  inst->SetPredicate(pred.def, true, compiler);
  inst->GetOperand(LastSource(inst))->swizzle = pred.swizzle;
}

// A literal value: an ENC value, or a known channel of a K constant.
bool IsLiteralDef(const IRInst* def, uint32_t ch) {
  if (!def) return false;
  const uint32_t kind = ResultKind(def);
  // The test on ch comes before the shift, so a selector that names no channel is refused here. An
  // ENC value passes whatever ch is.
  return kind == kKindEnc || (kind == 13 && Has(def, OpProp::IsLoadConst) && ch < 4 && ((def->knownBits >> ch) & 1));
}

// Position k only, reading selector sel.
uint32_t OnlyPosition(uint32_t k, uint32_t sel) { return WithChannelByte(kSwizzleNone, k, sel); }

}  // namespace

// Answers the move that source i reads afterwards, which may be one the block already had, or null
// when there is no operand or no block. Callers that held the old definition must fetch the source
// again, since the operand now points at the move.
IRInst* TovanSchedModel::InsertSourceCopy(IRInst* inst, uint32_t i) {
  IROperand* op = inst ? inst->GetOperand(i) : nullptr;
  if (!op || !inst->block) return nullptr;
  Block* block = inst->block;
  IRInst* def = op->source;
  const bool wide = OpcodeCapWord4(compiler, inst->Opcode()) == 10;
  IRInst* move = NewIRInst(wide ? IrOp::IrMov64 : IrOp::IrMovFloat, compiler);
  move->resultCount = 1;
  move->ops[0].number = move->id;
  move->ops[0].kind = 0;
  // Linked without use tracking because the move may yet be dropped in favour of an equal one.
  // TrackSources records the use further down, once the move is known to stay.
  move->SetSource(1, def, false, compiler);
  if (!def) {
    // Without a defining instruction the operand names its register directly, so that name is
    // carried over by hand.
    move->GetOperand(1)->reg = op->reg;
    move->GetOperand(1)->number = op->number;
    move->GetOperand(1)->kind = op->kind;
  }
  // The move passes the channels that are read straight through, each in its own place, so the
  // selectors on the instruction stay valid. If the operand selects only y, the move copies y to y
  // and the instruction still selects y.
  uint32_t read = SwizzleChannelsRead(op->swizzle);
  uint32_t swizzle = SwizzleKeepFlagged(kIdentitySwizzle, read);
  uint32_t mask = FlagsToWriteMask(read);
  if (wide && ChannelByte(read, 2) && ChannelByte(read, 3)) {
    swizzle = PackChannels(ChannelByte(swizzle, 2), ChannelByte(swizzle, 3), kSelectorUnused, kSelectorUnused);
    read = 0x00000101u;  // the pair now arrives in x, y
  }
  move->GetOperand(1)->swizzle = swizzle;
  move->ops[0].swizzle = mask;
  move->writeChannels = read;
  // The modifiers change sides, so that they are applied once, by the move. A phi keeps its own.
  // This is done before the lookup below, which has to see the move in its final form.
  if (inst->Opcode() != IrOp::IrPhi) {
    move->GetOperand(1)->modifiers = op->modifiers & (kModNegate | kModAbs);
    op->modifiers &= ~(kModNegate | kModAbs);
  }
  IRInst* shared = block->FindOrAddMove(move);
  if (shared != move) {
    // An equal move already exists in the block: read it instead.
    inst->SetSource(i, shared, true, compiler);
    return shared;
  }
  TrackSources(move, compiler);
  // Counts moves that really enter the block; a shared move has returned above.
  if (block->cfg) ++block->cfg->insertedCopyCount;
  if (IsFetchClass(inst)) {
    // Walks back over the fetches in front of this one, but stops at the definition, since the
    // move must follow what it reads. With add, fetch1, fetch2 and then this fetch, the move lands
    // after add; if fetch1 defines the value, it lands between fetch1 and fetch2. When the walk
    // runs into the block's start, the move goes after the phis.
    IRInst* at = inst->previous && inst->previous != block->entryMarker ? static_cast<IRInst*>(inst->previous)
                                                                          : nullptr;
    while (at && at != block->entryMarker && IsFetchClass(at) && at != def)
      at = at->previous && at->previous != block->entryMarker ? static_cast<IRInst*>(at->previous) : nullptr;
    if (at) block->InsertAfter(at, move);
    else block->InsertAfterPhis(move);
  } else {
    block->InsertBefore(inst, move);
  }
  inst->SetSource(i, move, true, compiler);
  if (inst->TestFlag(kInstFlagCarried)) move->SetFlag(kInstFlagCarried);
  return move;
}

// Like InsertSourceCopy, but the move also takes over the selection, so that the instruction can
// read the result with an identity swizzle. If the move cannot be changed, the plain copy stands
// and the instruction keeps its own selectors.
IRInst* TovanSchedModel::InsertSourceCopyCompact(IRInst* inst, uint32_t i) {
  const uint32_t original = inst ? inst->GetOperandSwizzle(i) : 0;
  IRInst* move = InsertSourceCopy(inst, i);
  if (!move || move->block != inst->block) return move;
  // Changing what the move selects would change the value for its other readers, so this is done
  // only when this operand is its single use.
  if (move->GetOperand(1) && inst->GetSourceInst(i) == move && move->UseCount(compiler->cfg) <= 1) {
    // For an operand reading z and w in positions x and y, the move now puts z and w into x and y
    // and writes just those two, and the instruction reads x and y in place.
    move->GetOperand(1)->swizzle = original;
    move->ops[0].swizzle = FlagsToWriteMask(SwizzleUsedPositions(original));
    inst->SetOperandSwizzle(i, IdentitySwizzleForMask(move->ops[0].swizzle));
  }
  return move;
}

// Leaves one written channel in each instruction. The copies go in front in channel order and the
// original keeps the last channel, so its users still find the complete result there. Answers the
// first copy, or null when there was nothing to split off. For a mask of x, y and z, the copies
// write x and y and the original writes z.
IRInst* TovanSchedModel::SplitPerChannel(IRInst* inst, int32_t) {
  if (!inst || !inst->block) return nullptr;
  const uint32_t mask = inst->GetWriteMask();
  // A trans-only operation may read a fixed position whatever it writes
  // (a replicated scalar result): its sources keep what its reading rule
  // reads for the one channel, not the selectors of that channel alone.
  const bool trans = IsTransOnlyClass(compiler, inst, GetUnitClass(inst));
  auto narrowSources = [this, trans](IRInst* i) {
    if (!trans) return RestrictSourcesToWritten(i);
    for (int32_t k = 1; k <= i->NumSources(); ++k)
      if (i->GetOperand(static_cast<uint32_t>(k))) TrimSourceSwizzle(i, static_cast<uint32_t>(k), compiler->cfg);
  };
  int32_t left = 0;
  // Stopping the loop below at one remaining channel is what keeps the last one for the original
  // instruction.
  for (uint32_t c = 0; c < 4; ++c) left += ChannelByte(mask, c) != kMaskKeep;
  IRInst* first = nullptr;
  for (uint32_t c = 0; c < 4 && left > 1; ++c) {
    if (ChannelByte(mask, c) == kMaskKeep) continue;
    // Cloned from the instruction while it still has its full sources and its current previous
    // definition. The second copy therefore chains to the first one, and the sources of the
    // original may be narrowed only after the loop.
    IRInst* copy = CloneDetached(*inst, compiler, false);
    copy->ops[0].swizzle = WithChannelByte(kWriteNone, c, ChannelByte(mask, c));
    narrowSources(copy);
    inst->block->InsertBefore(inst, copy);
    TrackSources(copy, compiler);
    if (IsPredicated(inst)) {
      // The copy takes over the previous definition; the rest chains to it.
      const IROperand* pred = inst->GetOperand(LastSource(inst));
      // Saved before SetPredicate relinks the operand, so that the selection of the earlier value
      // survives the change of definition.
      const uint32_t swz = pred ? pred->swizzle : kIdentitySwizzle;
      inst->SetPredicate(copy, true, compiler);
      inst->GetOperand(LastSource(inst))->swizzle = swz;
    } else {
      // There was no earlier value to merge with. From here on the instruction is predicated, so
      // the next round takes the other branch.
      inst->SetPredicate(copy, true, compiler);
      inst->GetOperand(LastSource(inst))->swizzle = kIdentitySwizzle;
    }
    if (!first) first = copy;
    --left;
  }
  // The last written channel stays in the instruction itself.
  uint32_t rest = kWriteNone;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(mask, c) != kMaskKeep) rest = WithChannelByte(kWriteNone, c, ChannelByte(mask, c));
  inst->ops[0].swizzle = rest;
  narrowSources(inst);
  return first;
}

// Rewrites a dot product in place as four explicit multiplier pairs. Pair k, counted from 0, sits
// in sources 2k + 1 and 2k + 2 and is read at position k alone. DotProductBucket and
// ExpandInstruction rely on this layout and on which side holds the filler literals.
void TovanSchedModel::ConvertToEightSourceDot(IRInst* inst) {
  if (!inst || !compiler->cfg) return;
  const uint32_t op = inst->Opcode();
  if (!IsDotForm(op)) return;
  const bool ieee = op == IrOp::IrDot4IEEE || op == IrOp::IrDot3IEEE || op == IrOp::IrDot2AddIEEE;
  const bool dot2 = op == IrOp::IrDot2Add || op == IrOp::IrDot2AddIEEE;
  const uint32_t pairs = (op == IrOp::IrDot4 || op == IrOp::IrDot4IEEE) ? 4 : dot2 ? 2 : 3;
  // All operands are saved first, because DetachForRebuild resets them.
  const SavedSource a = Save(inst, 1), b = Save(inst, 2), third = dot2 ? Save(inst, 3) : SavedSource{};
  bool predicated = false;
  const SavedSource pred = DetachForRebuild(inst, ieee ? IrOp::IrDot4IEEE_8S : IrOp::IrDot4_8S, compiler, &predicated);
  inst->sourceCount = 8;
  auto link = [&](uint32_t i, const SavedSource& s, uint32_t k, uint32_t position) {
    inst->SetSource(i, s.def, true, compiler);
    IROperand* o = inst->GetOperand(i);
    o->swizzle = OnlyPosition(k, ChannelByte(s.swizzle, position));
    o->modifiers = (o->modifiers & ~(kModNegate | kModAbs)) | s.modifiers;
  };
  // The four components are the same value, so the channel chosen does not matter; when the
  // literal comes back with a selector that names no channel, position k selects channel k.
  auto literal = [&](uint32_t i, float v, uint32_t k) {
    inst->SetSource(i, nullptr, true, compiler);
    SetSourceLiteralFloat(inst, compiler->cfg, i, v, v, v, v);
    IROperand* o = inst->GetOperand(i);
    o->swizzle = OnlyPosition(k, ChannelByte(o->swizzle, k) <= 3 ? ChannelByte(o->swizzle, k) : k);
    o->modifiers &= ~(kModNegate | kModAbs);
  };
  for (uint32_t k = 0; k < pairs; ++k) {
    link(2 * k + 1, a, k, k);
    link(2 * k + 2, b, k, k);
  }
  uint32_t filled = pairs;
  if (dot2) {
    // The addend becomes a product with one in pair 2, that is sources 5 and 6: a.x * b.x + a.y *
    // b.y + c * 1.0.
    link(5, third, 2, 2);
    literal(6, 1.0f, 2);
    filled = 3;
  }
  if (filled < 4) {
    // The unused last pair yields -0.0 * 0.0 = -0.0, which leaves any sum unchanged. A product of
    // +0.0 would turn a sum of -0.0 into +0.0.
    literal(7, std::bit_cast<float>(0x80000000u), 3);
    literal(8, 0.0f, 3);
  }
  Relink(inst, 8, predicated, pred, compiler);
}

// Answers the index, from 0, of the highest pair that still needs a multiply, by the same rules
// ExpandInstruction uses to find its top pair. An absolute value on either of the first two
// sources gives 0 before the opcode is looked at.
int32_t TovanSchedModel::DotProductBucket(IRInst* inst) {
  if (!inst) return 0;
  if (inst->GetOperandAbs(1) || inst->GetOperandAbs(2)) return 0;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrDot4IEEE_8S && HasSideLinks(inst) && OpcodeCapBit(compiler, 255, 11)) return 0;
  if (op == IrOp::IrDot3 || op == IrOp::IrDp3Add) return 2;
  if (op == IrOp::IrDot4) return 3;
  if (op == IrOp::IrDot2Add) return inst->GetOperandAbs(3) ? 0 : 1;
  if (!IsEightSourceDot(op)) return 0;
  // Looks at the second source of each pair, from the last pair down. A multiplier of zero drops
  // the pair, and a one marks it as the addend, so the answer is the pair below. A converted
  // two-component dot with add skips k = 4 (zero), finds one at k = 3 and answers 1, the same as
  // its unconverted form.
  for (uint32_t k = 4; k >= 1; --k) {
    const IRInst* m = inst->GetSourceInst(2 * k);
    const uint32_t sel = ChannelByte(inst->GetOperandSwizzle(2 * k), k - 1);
    // A selector that is not one of the four channels falls back to the position itself.
    const uint32_t ch = sel <= 3 ? sel : k - 1;
    if (!IsLiteralDef(m, ch)) return static_cast<int32_t>(k) - 1;
    const uint32_t v = GetConstComponent(m, ch);
    if (v == 0) {
      if (k == 1) return 0;
      continue;
    }
    if (v == 0x3f800000u) return static_cast<int32_t>(k) - 2;
    return static_cast<int32_t>(k) - 1;
  }
  return 0;
}

namespace {

// The value of a literal multiplier as read at position j, when it is one.
bool LiteralAt(const IRInst* inst, uint32_t i, uint32_t j, uint32_t* value) {
  // The value is written only when the answer is true, so callers must test the result before they
  // use it.
  const IRInst* def = inst->GetSourceInst(i);
  const uint32_t sel = ChannelByte(inst->GetOperandSwizzle(i), j);
  const uint32_t ch = sel <= 3 ? sel : j;
  if (!IsLiteralDef(def, ch)) return false;
  *value = GetConstComponent(def, ch);
  return true;
}

// Compares bits, so just +0.0 matches. A multiplier of -0.0 keeps its pair.
bool IsZero(uint32_t v) { return v == 0; }

}  // namespace

// Builds one multiply, or multiply-add, that stands for a single pair of the dot product, and
// looks for a pair and channel where CanPlace accepts it. The dot itself is not changed. The
// answer is in no block and its sources are linked without use tracking. The outputs are written
// only on success, and null means that no combination fitted.
IRInst* TovanSchedModel::ExpandInstruction(IRInst* dot, int32_t* pairOut, int32_t* channelOut) {
  if (!dot) return nullptr;
  const uint32_t op = dot->Opcode();
  uint32_t opcode;
  int32_t top;
  int32_t bottom = 0;
  int32_t addendPair = -1;
  uint32_t addendPosition = 0;
  const bool eight = IsEightSourceDot(op);
  const bool ieee = op == IrOp::IrDot4IEEE_8S;
  if (op == IrOp::IrDot3 || op == IrOp::IrDot4) {
    opcode = IrOp::IrMulFloat;
    top = op == IrOp::IrDot3 ? 2 : 3;
  } else if (op == IrOp::IrDot2Add || op == IrOp::IrDp3Add) {
    opcode = IrOp::IrMulAddFloat;
    top = op == IrOp::IrDot2Add ? 1 : 2;
    // The position at which the addend is read: right behind the multiplied components, so 2 after
    // two products and 3 after three.
    addendPosition = op == IrOp::IrDot2Add ? 2 : 3;
  } else if (eight) {
    int32_t last = 3;
    uint32_t value = 0;
    while (last >= 0 && LiteralAt(dot, 2 * last + 2, static_cast<uint32_t>(last), &value) && IsZero(value)) --last;
    if (last >= 0 && LiteralAt(dot, 2 * last + 2, static_cast<uint32_t>(last), &value) && value == 0x3f800000u) {
      // Once the zero pairs at the end are gone, a multiplier of one means that the pair only adds
      // its first source. For a converted two-component dot with add, pair 3 is dropped, pair 2
      // becomes the addend and top ends up as 1.
      addendPair = last--;
      opcode = ieee ? IrOp::IrMulAddIEEE : IrOp::IrMulAddFloat;
    } else {
      opcode = ieee ? IrOp::IrMulIEEE : IrOp::IrMulFloat;
    }
    // No pair is left to multiply.
    if (last < 0) return nullptr;
    top = last;
    // The IEEE form offers only its top pair, since the search below then has a single step for
    // each channel.
    if (ieee) bottom = last;
  } else {
    return nullptr;
  }
  // The same instruction serves every attempt, so each round must overwrite the mask, the sources,
  // the selectors and the modifiers of the one before.
  IRInst* mul = NewIRInst(opcode, compiler);
  mul->resultCount = 1;
  mul->ops[0].kind = 0;
  mul->ops[0].number = mul->id;
  // Channels form the outer loop: every pair is tried in x, from the top one down, before any is
  // tried in y. The first combination accepted wins.
  for (uint32_t c = 0; c < 4; ++c) {
    mul->ops[0].swizzle = WithChannelByte(kWriteNone, c, kMaskWrite);
    mul->writeChannels = WrittenOrConstChannelFlags(mul->ops[0].swizzle);
    for (int32_t k = top; k >= bottom; --k) {
      const auto kk = static_cast<uint32_t>(k);
      // In the eight-source form pair 2 is sources 5 and 6. The shorter forms keep all their
      // components in sources 1 and 2, and the pair number picks the position instead.
      const uint32_t a = eight ? 2 * kk + 1 : 1;
      const uint32_t b = eight ? 2 * kk + 2 : 2;
      for (uint32_t s = 0; s < 2; ++s) {
        const uint32_t from = s == 0 ? a : b;
        const IROperand* src = dot->GetOperand(from);
        mul->SetSource(s + 1, src ? src->source : nullptr, false, compiler);
        IROperand* to = mul->GetOperand(s + 1);
        // The component moves from position kk of the dot to position c, because the multiply
        // writes channel c and reads its sources there.
        to->swizzle = OnlyPosition(c, src ? ChannelByte(src->swizzle, kk) : kSelectorUnused);
        to->modifiers = src ? src->modifiers & (kModNegate | kModAbs) : 0;
      }
      if (opcode == IrOp::IrMulAddFloat || opcode == IrOp::IrMulAddIEEE) {
        // The odd source of the addend pair, for example source 5 for pair 2. Its partner is the
        // literal one and can be left out.
        const uint32_t from = eight ? 2 * static_cast<uint32_t>(addendPair) + 1 : 3;
        const uint32_t position = eight ? static_cast<uint32_t>(addendPair) : addendPosition;
        const IROperand* src = dot->GetOperand(from);
        mul->SetSource(3, src ? src->source : nullptr, false, compiler);
        IROperand* to = mul->GetOperand(3);
        to->swizzle = OnlyPosition(c, src ? ChannelByte(src->swizzle, position) : kSelectorUnused);
        to->modifiers = src ? src->modifiers & (kModNegate | kModAbs) : 0;
      }
      if (CanPlace(mul)) {
        if (pairOut) *pairOut = k;
        if (channelOut) *channelOut = static_cast<int32_t>(c);
        return mul;
      }
    }
  }
  return nullptr;
}

// The clone does the fetch, while the original instruction turns into a move of its result. Users,
// side links, clamp and output shift thus stay attached to the original. Answers the clone, which
// is the instruction that still needs the remaining fetch rules.
IRInst* TovanSchedModel::SplitLinkedFetch(IRInst* inst) {
  IRInst* fetch = CloneDetached(*inst, compiler, false);
  fetch->ops[0].number = fetch->id;
  fetch->sideLinks[0] &= ~0xffu;
  fetch->sideLinks[1] = 0;
  // Clamp and output shift remain on the move, so they are cleared here to be applied once.
  fetch->clamp = 0;
  fetch->outputShift = 0;
  if (IsPredicated(fetch)) {
    // The previous definition stays with the move.
    fetch->GetOperand(LastSource(fetch))->source = nullptr;
    // The clone's links are not tracked yet, so the operand can be dropped by hand. This has to
    // come before TrackSources, which would otherwise record a use for it.
    --fetch->sourceCount;
    fetch->flags[0] &= ~kInstPredicateLast;
  }
  inst->block->InsertBefore(inst, fetch);
  TrackSources(fetch, compiler);
  SavedSource pred{};
  const bool predicated = IsPredicated(inst);
  if (predicated) pred = Save(inst, LastSource(inst));
  // The clone has recorded its own uses by now, so the fetched operands keep a reader while the
  // original lets go of them.
  for (uint32_t s = 1; s <= LastSource(inst); ++s) inst->ResetOperand(s, compiler);
  inst->sourceCount = 0;
  inst->flags[0] &= ~kInstPredicateLast;
  inst->ChangeOpcodeTruncate(IrOp::IrMovFloat, compiler);
  inst->SetSource(1, fetch, true, compiler);
  inst->sourceCount = 1;
  // The fetch has already put each value in its channel, so the move reads the channels it writes
  // in place.
  inst->SetOperandSwizzle(1, IdentitySwizzleForMask(inst->GetWriteMask()));
  if (predicated) {
    inst->SetPredicate(pred.def, true, compiler);
    inst->GetOperand(LastSource(inst))->swizzle = pred.swizzle;
  }
  return fetch;
}

// Applies the operand rules one after another, each seeing the moves that earlier ones inserted.
// Answers true for an ALU instruction, which also goes through the constant limits at the end, and
// false for anything else.
bool TovanSchedModel::PrepareInstruction(IRInst* inst) {
  if (!inst || !inst->block) return false;
  const uint32_t op = inst->Opcode();
  // Exports read a register: constants and index values get a move.
  if (Has(inst, OpProp::IsExport) || Has(inst, OpProp::IsExportRing)) {
    const IRInst* def = inst->GetSourceInst(1);
    if (inst->GetOperand(1) && (IsConstantLikeSource(inst, 1) || (def && WritesIndexReg(def))))
      InsertSourceCopy(inst, 1);
    // Read again, because the copy above may have replaced the source.
    IRInst* fog = inst->GetSourceInst(1);
    if (fog && fog->Opcode() == IrOp::IrPsColorFog && inputs.TargetInfoWord(kTargetInfoFogWord) != 0 &&
        WrittenChannels(inst) == 4 && fog->GetOperand(1) &&
        !SwizzlesCompatible(inst->GetOperandSwizzle(1), 0x04020100)) {
      // The fog output is swizzled at its source so that the export reads it as is.
      fog->SetOperandSwizzle(1, SwizzleCompose(fog->GetOperandSwizzle(1), inst->GetOperandSwizzle(1)));
      fog->ops[0].swizzle = kWriteAll;
      inst->SetOperandSwizzle(1, kIdentitySwizzle);
    }
  }
  // An index writer never reads another index writer directly.
  if (Has(inst, OpProp::IsMova) && WritesIndexReg(inst)) {
    const IRInst* def = inst->GetSourceInst(1);
    if (def && WritesIndexReg(def)) InsertSourceCopy(inst, 1);
  }
  // Constant-cache and index reads.
  if (!Has(inst, OpProp::IsProjection) && !Has(inst, OpProp::IsLoopIndex)) {
    ConstantSet sets[4];
    int32_t setCount = chipModel->GetConstantE();
    if (setCount > 4) setCount = 4;
    // Starts with the class of the result and then follows the sources that stay in place. If
    // source 1 sets it to one class, a source 2 of another class gets a move, and a source 3 of
    // the first class may stay, provided that it uses the same index.
    uint32_t running = GetSourceKindClass(inst, 0);
    IRInst* indexSource = nullptr;
    if (IsIndexClass(running)) {
      // An indexed result has its index writer among the appended operands. It is the reference
      // that the sources are compared with.
      for (uint32_t s = FixedSources(inst) + 1; s <= LastSource(inst); ++s) {
        IRInst* d = inst->GetSourceInst(s);
        if (d && WritesIndexReg(d)) {
          indexSource = d;
          break;
        }
      }
    }
    for (uint32_t s = 1; s <= FixedSources(inst); ++s) {
      IRInst* d = inst->GetSourceInst(s);
      if (!d) continue;
      if (GetSourceKindClass(inst, s) == 0x401 && ResultKind(d) == kKindCli) {
        chipModel->EmitOutputCopy(inst, static_cast<int32_t>(s), compiler);
        d = inst->GetSourceInst(s);
        if (!d) continue;
      }
      if (WritesConstCacheReg(d)) {
        // The definition has to be in the block that reads it, so one from elsewhere is cloned
        // right in front of the instruction.
        if (d->block != inst->block) {
          IRInst* copy = CloneDetached(*d, compiler, false);
          inst->block->InsertBefore(inst, copy);
          TrackSources(copy, compiler);
          inst->SetSource(s, copy, true, compiler);
          d = copy;
        }
        // The sets are shared by all sources of this instruction. A constant that finds no room in
        // them is read through a move.
        if (setCount > 0 && !AllocateConstantSet(d, setCount, sets)) InsertSourceCopy(inst, s);
        continue;
      }
      const uint32_t code = GetSourceKindClass(inst, s);
      if (code == 0) continue;
      bool copy = running != 0 && code != running;
      if (!copy && code == running && indexSource) {
        // Two sources of the same class may stay together only if their definitions take the index
        // from the same value and the same channels.
        copy = d->GetSourceInst(1) != indexSource->GetSourceInst(1) ||
               d->GetOperandSwizzle(1) != indexSource->GetOperandSwizzle(1);
      }
      if (copy) {
        InsertSourceCopy(inst, s);
        continue;
      }
      // Reached only by a source that stays in place; a copied one leaves the running class and
      // index as they were.
      running = code;
      indexSource = d;
    }
  }
  // Replicated index operand of scratch and constant-buffer loads.
  if ((Has(inst, OpProp::IsScratchOrCbLoad) || Has(inst, OpProp::IsScratchStore)) && inst->GetOperand(2)) {
    const uint32_t sw = inst->GetOperandSwizzle(2);
    const bool replicated = op == IrOp::IrCbLoad ? IsReplicateSwizzle(sw) : (sw == 0 || sw == 0x04040400);
    const IRInst* d = inst->GetSourceInst(2);
    const uint32_t sel = ChannelByte(sw, 0);
    if (!replicated && d && IsConstantLikeSource(inst, 2) && Has(d, OpProp::IsLoadConst) && ResultKind(d) != 64 &&
        sel < 4 && ((d->knownBits >> sel) & 1)) {
      const uint32_t value = GetConstComponent(d, sel);
      // A swizzle of 0 makes every position read channel 0, so the selected value has to be there.
      // For a constant (4, 9, ...) read through y, 9 differs from 4, and a literal of four nines
      // replaces it. If both channels agree, changing the swizzle is enough.
      if (value != GetConstComponent(d, 0) && compiler->cfg) {
        const auto v = static_cast<int32_t>(value);
        SetSourceLiteralInt(inst, compiler->cfg, 2, v, v, v, v);
      }
      inst->SetOperandSwizzle(2, 0);
    }
  }
  // A previous definition loaded from the constant cache is read through a move.
  if (!Has(inst, OpProp::IsProjection) && !Has(inst, OpProp::IsLoopIndex) && IsPredicated(inst)) {
    const uint32_t last = LastSource(inst);
    IRInst* def = inst->GetSourceInst(last);
    if (def && WritesConstCacheReg(def)) {
      const uint32_t swizzle = inst->GetOperandSwizzle(last);
      IRInst* move = NewIRInst(IrOp::IrMovFloat, compiler);
      move->resultCount = 1;
      move->ops[0].number = move->id;
      move->ops[0].kind = 0;
      move->ops[0].swizzle = SwizzleUsedMask(swizzle);
      move->SetSource(1, def, true, compiler);
      move->SetOperandSwizzle(1, swizzle);
      if (compiler->cfg) TrimSourceSwizzle(move, 1, compiler->cfg);
      inst->block->InsertBefore(inst, move);
      if (inst->TestFlag(kInstFlagCarried)) move->SetFlag(kInstFlagCarried);
      inst->SetSource(last, move, true, compiler);
    }
  }
  // The stored value has to arrive in identity order, so the move does the rearranging.
  if (op == IrOp::IrScratchStore && inst->GetOperand(1) &&
      !SwizzlesCompatible(inst->GetOperandSwizzle(1), kIdentitySwizzle))
    InsertSourceCopyCompact(inst, 1);
  // LDS operations read plain values.
  if (Has(inst, OpProp::IsLds) || Has(inst, OpProp::IsGds)) {
    for (uint32_t s = 1; s <= FixedSources(inst); ++s)
      if (SourceHasModifier(inst, s)) InsertSourceCopy(inst, s);
  }
  const bool fetch = IsFetchClass(inst);
  if (FixedSources(inst) > 2 || fetch) {
    for (uint32_t s = 1; s <= FixedSources(inst); ++s) {
      if (!inst->GetOperand(s)) continue;
      if (fetch) {
        bool keep = false;
        if (s == 2 && IsConstantLikeSource(inst, s) &&
            (op == IrOp::IrScratchLoad || Has(inst, OpProp::IsScratchStore))) {
          const IRInst* d = inst->GetSourceInst(2);
          // A small constant may stay on scratch accesses: 8191 is kept and 8192 gets a move.
          // Component 0 is the one to test because the replication step above makes a rewritten
          // operand read it.
          keep = d && ResultKind(d) != 64 && HasConstComponent(d, 0) && GetConstComponent(d, 0) < 8192;
        }
        if (!keep && (SourceHasModifier(inst, s) || IsConstantLikeSource(inst, s))) InsertSourceCopy(inst, s);
      } else if (inst->GetOperandAbs(s)) {
        InsertSourceCopy(inst, s);
      }
    }
  }
  // A fetch whose result has a side link hands it to a move of its value.
  if (fetch && (inst->sideLinks[0] & 0xff) != 0) inst = SplitLinkedFetch(inst);
  // Texture-index sources.
  if ((Has(inst, OpProp::IsVertexFetch) && FixedSources(inst) > 0) || Has(inst, OpProp::IsScratchFetch) ||
      Has(inst, OpProp::IsDsLoad) || Has(inst, OpProp::IsDsStore) || Has(inst, OpProp::IsUavLoad) ||
      Has(inst, OpProp::IsRbufLoad) || Has(inst, OpProp::IsGds)) {
    // After a split this is the fetch clone, not the instruction passed in. The opcode read at the
    // start still holds for it, since the clone kept it.
    const IRInst* d = inst->GetSourceInst(1);
    if (d && ResultKind(d) == kKindTbi) InsertSourceCopy(inst, 1);
  }
  // Stream-output exports read their value whole: the stream writes what the
  // register holds, not what the export's swizzle selects.
  if ((inputs.strategy == 0 || inputs.strategy == 4 || inputs.strategy == 5) &&
      (Has(inst, OpProp::IsExport) || Has(inst, OpProp::IsExportRing)) && inst->GetOperand(1) &&
      inst->streamFlag == 0 && inst->GetOperandSwizzle(1) != kIdentitySwizzle && chipModel &&
      chipModel->UsesOutputStreams(compiler) && chipModel->HasStreamOutRegister(inst->OpWord(kWordStreamKey), compiler))
    InsertSourceCopyCompact(inst, 1);
  // Ordered registers are read through moves outside ALU and LDS-access opcodes.
  if (!Has(inst, OpProp::IsAlu) && !Has(inst, OpProp::IsDsLoad) && !Has(inst, OpProp::IsDsStore)) {
    for (uint32_t s = 1; s <= FixedSources(inst); ++s) {
      const IRInst* d = inst->GetSourceInst(s);
      if (d && (ResultKind(d) == kKindSr || ResultKind(d) == kKindSbi)) InsertSourceCopy(inst, s);
    }
  }
  if (IsPredicated(inst)) {
    const uint32_t last = LastSource(inst);
    const IRInst* prev = inst->GetSourceInst(last);
    const uint32_t own = ResultKind(inst);
    // An instruction that writes an ordered register itself may chain to one directly, but with
    // the second kind only if it is a move.
    const bool ownOrdered = own == kKindSr || (own == kKindSbi && Has(inst, OpProp::IsMove));
    if (prev && (ResultKind(prev) == kKindSr || ResultKind(prev) == kKindSbi) && !ownOrdered)
      InsertSourceCopy(inst, last);
  }
  // Stores read plain, identity-swizzled registers.
  if (Has(inst, OpProp::IsUavStore)) {
    for (uint32_t s = 1; s <= FixedSources(inst); ++s) {
      if (!inst->GetOperand(s)) continue;
      if (IsConstantLikeSource(inst, s) || SourceHasModifier(inst, s) ||
          !SwizzlesCompatible(inst->GetOperandSwizzle(s), kIdentitySwizzle))
        InsertSourceCopyCompact(inst, s);
    }
  }
  if (!Has(inst, OpProp::IsAlu)) return false;
  // Comes after the operand moves, so the pairs are built from the final sources, and before the
  // source count is taken, which differs in the eight-source form.
  if (IsDotForm(inst->Opcode())) ConvertToEightSourceDot(inst);
  const bool pairRule = rules->UsesConstantPairRule();
  const bool plain = IsPlainVectorOp(inst) && HasPlainRegisterResult(inst);
  const int32_t n = WrittenChannels(inst);
  const uint32_t fixed = FixedSources(inst);
  // Leaves the first `keep` constant sources and moves the others. With constants in sources 1 and
  // 3 and a limit of 1, source 1 stays and source 3 gets a move.
  auto copyLaterConstants = [&](int32_t keep) {
    int32_t seen = 0;
    for (uint32_t s = 1; s <= fixed; ++s) {
      if (!IsConstantLikeSource(inst, s)) continue;
      if (++seen > keep) InsertSourceCopy(inst, s);
    }
  };
  // Without the pair rule, a plain vector operation that writes at most one channel skips this
  // check. Otherwise a failed collection is answered by the form of the instruction: split it,
  // move one side of the dot, or keep a single constant.
  if (!(!pairRule && plain && n < 2)) {
    GroupConstants lists;
    if (!CollectConstantReads(inst, &lists, compiler, pairRule)) {
      if (plain && n > 1) {
        if (pairRule) copyLaterConstants(2);
        SplitPerChannel(inst, n);
      } else if (IsEightSourceDot(inst->Opcode())) {
        for (uint32_t s = 1; s <= 2; ++s) {
          if (!IsConstantLikeSource(inst, s)) continue;
          // Remembered before the copy, because the source then points at the move. The loop below
          // needs the old definition to find the other pairs on the same side: a constant in
          // source 2 is also looked for in 4, 6 and 8.
          IRInst* d = inst->GetSourceInst(s);
          InsertSourceCopy(inst, s);
          for (uint32_t t = s + 2; t <= 8; t += 2)
            if (d && inst->GetSourceInst(t) == d) InsertSourceCopy(inst, t);
          break;
        }
      } else {
        copyLaterConstants(1);
      }
    }
  }
  // Applies even when the collection above succeeded: a trans operation with three sources keeps
  // at most two constants.
  if (FixedSources(inst) > 2 && GetUnitClass(inst) == 2) copyLaterConstants(2);
  return true;
}

// With this query MarkBranchFlags does not set the software form on any if header, because that
// takes an answer of false.
bool ConditionKeepsBranch(const IfHeader*) { return true; }

// Decides which ifs may use the software form. A header sets its flag on its own visit, and blocks
// inside clear it again when they need real branches, so a header has to be visited before the
// blocks it encloses.
void MarkBranchFlags(Block* block, IfConditionQuery keepsBranch) {
  if (!block) return;
  // The walk runs from `start` up the dominator chain and stops before `stop`.
  Block* start = block;
  // Equal ends mean no walk at all, which is the case for an ordinary block unless it holds a
  // fetch.
  Block* stop = block;
  if (block->IsIfHeader()) {
    auto* header = static_cast<IfHeader*>(block);
    if (!block->IsStatic() && !keepsBranch(header) && (block->flags & kBlockSoftwareCandidate))
      block->flags |= kBlockSoftwareForm;
    start = stop = block->idom;
  } else if (block->IsLoopHeader()) {
    start = stop = block->idom;
  } else if (block->IsBreak() || block->IsContinue()) {
    Block* target = static_cast<BreakOrContinueBlock*>(block)->target;
    if (target && target->IsLoopHeader()) {
      const auto* loop = static_cast<const LoopHeader*>(target);
      // The jump leaves through every if between it and a loop kept as a
      // branch, so those ifs must stay branches too.
      if (!loop->marker || !(loop->flags & kBlockSoftwareForm)) {
        start = block->idom;
        stop = target;
      }
    }
  }
  // A fetch needs every enclosing if as a branch, so the walk has no stop block and ends at the
  // top or at a loop in software form.
  if (block->flags & kBlockHasFetch) stop = nullptr;
  // A dominator chain is acyclic; the bound only guards malformed links.
  int32_t steps = 0;
  for (Block* b = start; b && b != stop && steps < (1 << 20); ++steps) {
    // A closed construct does not enclose the block: go on above it.
    Block* closes = nullptr;
    if (b->IsIfFooter()) closes = static_cast<IfFooter*>(b)->header;
    else if (b->IsPostLoopFooter()) closes = static_cast<PostLoopFooter*>(b)->header;
    if (closes) {
      if (closes == stop) break;
      // Goes on from above the closed construct's header, so that an if which ended before this
      // block keeps its flag.
      b = closes->idom;
      continue;
    }
    if (b->IsIfHeader()) b->flags &= ~kBlockSoftwareForm;
    else if (b->IsLoopHeader() && (b->flags & kBlockSoftwareForm)) break;
    b = b->idom;
  }
}

void TovanSchedModel::PrepareProgram(CFG* cfg) { PrepareProgram(cfg, ProgramVisitor{}); }

// Walks the blocks in list order, prepares each instruction and hands it to the visitor once its
// surroundings are settled. Answers whether the visitor was used; on false a caller that needs the
// visits has to make them itself.
bool TovanSchedModel::PrepareProgram(CFG* cfg, ProgramVisitor visitor) {
  if (!cfg) return false;
  const bool split = compiler->IsOption(Option::SplitIntoScalar) || compiler->IsOption(Option::PresplitChannels);
  const bool branchFlags = compiler->IsOption(Option::BranchFlags);
  // Splitting replaces instructions that earlier ones (phis) may read: then
  // nothing is visited here.
  const bool visits = visitor.call && !split;
  for (Block* block = cfg->FirstBlock(); block; block = cfg->NextBlock(block)) {
    if (branchFlags) MarkBranchFlags(block);
    // Visited in list order up to the last instruction after which nothing
    // is inserted any more: a fetch's source copy goes after the nearest
    // earlier instruction that is not a fetch (or after the phis), so the
    // visits wait at a run of fetches.
    DListNode* visited = nullptr;
    // Goes on behind the last visited instruction, so moves inserted in the meantime are picked up
    // in list order. For fetch1, fetch2, add, nothing is visited until add; then come the moves
    // placed above fetch1, both fetches and add. A null argument runs to the end of the block.
    auto visitThrough = [&](const DListNode* last) {
      if (!visits) return;
      DListNode* p = visited ? visited->next : block->instructions.First();
      while (p && p != block->instructions.End()) {
        DListNode* after = p->next;
        visitor.call(visitor.self, block, static_cast<IRInst*>(p));
        visited = p;
        if (p == last) break;
        p = after;
      }
    };
    for (IRInst* q = block->FirstInst(); q;) {
      // Taken before anything is inserted. New instructions go in front of this one, so this loop
      // does not prepare them again.
      IRInst* next = block->NextInst(q);
      // An instruction without this flag is not prepared, but it still takes its turn with the
      // visitor.
      if (!(q->flags[0] & kInstInBlock)) {
        if (!IsFetchClass(q)) visitThrough(q);
        q = next;
        continue;
      }
      const uint32_t op = q->Opcode();
      const IRInst* s1 = q->GetSourceInst(1);
      if ((Has(q, OpProp::IsDsLoad) && s1 && ResultKind(s1) == kKindLds) ||
          ((Has(q, OpProp::IsDsStore) || op == IrOp::IrPhi) && ResultKind(q) == kKindLds))
        block->flags |= kBlockLdsAccess;
      // The trans slot writes one channel: a trans-only operation whose
      // result is replicated into several channels is split as well.
      if (split && Has(q, OpProp::IsAlu) && (IsPlainVectorOp(q) || IsTransOnlyClass(compiler, q, GetUnitClass(q))) &&
          HasPlainRegisterResult(q) && WrittenChannels(q) > 1) {
        if (IRInst* first = SplitPerChannel(q, WrittenChannels(q))) {
          // Starts again at the first copy, so that each of the new single-channel instructions,
          // and finally the original, is prepared as well.
          q = first;
          continue;
        }
      }
      if (op == IrOp::IrInterpXY || op == IrOp::IrInterpZW) rules->AdjustInterpolator(q);
      // The index is written to x alone, which matches the swizzle of 0 given to the projections
      // that read it below.
      if (op == IrOp::IrSetCFIndex) q->ops[0].swizzle = kWriteX;
      if (Has(q, OpProp::IsProjection)) {
        IRInst* s1 = q->GetSourceInst(1);
        if (s1 && s1->Opcode() == IrOp::IrSetCFIndex) q->SetOperandSwizzle(1, 0);
      }
      if (op != IrOp::IrPhi) PrepareInstruction(q);
      // The opcode was read before PrepareInstruction, so a fetch that has just become a move does
      // not enter here.
      if (op == IrOp::IrMovFloat || op == IrOp::IrExportFloat) {
        const IRInst* src = q->GetSourceInst(1);
        if (src && src->info && (src->info->FlagByte(20) & 1)) q->ops[0].swizzle = kWriteNone;
      }
      // The index writer has to stand directly in front of the instruction that uses it for its
      // result. This runs after PrepareInstruction because the moves inserted there can come
      // between the two; a fresh clone then restores the order.
      if (IsIndexClass(GetSourceKindClass(q, 0)) && !Has(q, OpProp::IsProjection)) {
        for (uint32_t s = FixedSources(q) + 1; s <= LastSource(q); ++s) {
          IRInst* d = q->GetSourceInst(s);
          if (!d || !WritesIndexReg(d)) continue;
          if (d != q->previous) {
            IRInst* copy = CloneDetached(*d, compiler, false);
            block->InsertBefore(q, copy);
            TrackSources(copy, compiler);
            q->SetSource(s, copy, true, compiler);
          }
          break;
        }
      }
      if (!IsFetchClass(q)) visitThrough(q);
      q = next;
    }
    // Visits what is left, such as a run of fetches that ends the block.
    visitThrough(nullptr);
  }
  return visits;
}

}  // namespace orv::sc
