// The legaliser's walk and its operand operations: copies into fresh
// registers, the constant-bus budget of vector instructions, buffer offsets
// and the modifier split of vector moves.
#include "sc/sv/legalize/sc_legalizer.h"

#include <algorithm>

#include "sc/core/compiler.h"
#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

// Takes the instructions of a control-flow graph block by block, gives each to the rule for its
// class, and supplies the operand work those rules share. Many rules end in LegaliseVectorSources,
// which counts constant-bus reads and literals and calls the copy helpers until the instruction
// fits. The helpers put fresh moves in front of the instruction and then point its source at the
// result. Two flags set at construction limit what may change, and failed gathers errors over the
// whole walk.
bool Is(const SCOperand* r, SCOperandKind kind) { return r && r->kind == kind; }

// Kinds whose every read goes over the constant bus.
bool IsScalarRegister(const SCOperand* r) {
  if (!r) return false;
  switch (r->kind) {
    case SCOperandKind::Sgpr:
    case SCOperandKind::M0:
    case SCOperandKind::Exec:
    case SCOperandKind::Vcc:
    case SCOperandKind::VirtualScalar:
    case SCOperandKind::VirtualLaneMask:
    case SCOperandKind::VirtualM0:
      return true;
    default:
      return false;
  }
}

bool IsSpecialScalar(const SCOperand* r) {
  return Is(r, SCOperandKind::M0) || Is(r, SCOperandKind::Exec) || Is(r, SCOperandKind::VirtualM0);
}

bool CountsAsSgpr(const SCOperand* r) { return Is(r, SCOperandKind::Vcc) || SCOperand::IsKind2Or8Or9(r); }

// Rounds up, and gives 1 for 0 bytes so that a source of unknown size still gets a move: 2 bytes
// make 1, 6 make 2, 16 make 4.
uint32_t Dwords(uint32_t bytes) { return std::max(1u, (bytes + 3) / 4); }

// When the recorded size is 0 the operand's own size stands in; a null operand gives 0, which
// Dwords turns into 1.
uint16_t SrcBytes(const SCInst* inst, uint32_t i) {
  const uint16_t size = inst->GetSrcSize(i);
  if (size) return size;
  const SCOperand* r = inst->GetSrcOperand(i);
  return r ? r->size : 0;
}

using Rule = void (SCLegalizer::*)(SCInst*);
struct ClassRule {
  SCClass cls;
  Rule rule;
};

// A class without a row is left untouched. Writelane can share RuleScalarSources because that rule
// just calls LegaliseVectorSources, which tells scalar from vector instructions itself.
constexpr ClassRule kClassRules[] = {
    {SCClass::VectorOp1, &SCLegalizer::RuleVectorOp1},
    {SCClass::VectorOp2, &SCLegalizer::RuleVectorOp2},
    {SCClass::VectorOp2Cndmask, &SCLegalizer::RuleCndmask},
    {SCClass::VectorOp2CarryIn, &SCLegalizer::RuleCarryIn},
    {SCClass::VectorOp2Readlane, &SCLegalizer::RuleReadlane},
    {SCClass::VectorOp2Writelane, &SCLegalizer::RuleScalarSources},
    {SCClass::VectorOp3, &SCLegalizer::RuleVectorOp3},
    {SCClass::VectorOp3WithTwoOperands, &SCLegalizer::RuleVop3Sources},
    {SCClass::VectorVMovB64, &SCLegalizer::RuleVMovB64},
    {SCClass::VectorOp3ReadsVcc, &SCLegalizer::RuleOp3ReadsVcc},
    {SCClass::VectorOp3WritesBool, &SCLegalizer::RuleOp3WritesBool},
    {SCClass::VectorOpc, &SCLegalizer::RuleVectorOpc},
    {SCClass::VectorInterp, &SCLegalizer::RuleInterp},
    {SCClass::ScalarOp1, &SCLegalizer::RuleScalarOp1},
    {SCClass::ScalarOp1CF, &SCLegalizer::RuleScalarOp1},
    {SCClass::ScalarOp2, &SCLegalizer::RuleScalarSources},
    {SCClass::ScalarOpc, &SCLegalizer::RuleScalarSources},
    {SCClass::ScalarOpp, &SCLegalizer::RuleScalarSources},
    {SCClass::ScalarOppMisc, &SCLegalizer::RuleScalarSources},
    {SCClass::ScalarMem, &SCLegalizer::RuleScalarMem},
    {SCClass::DataShareLoad, &SCLegalizer::RuleAddressToVgpr},
    {SCClass::ImageSample, &SCLegalizer::RuleAddressToVgpr},
    {SCClass::ImageGather4, &SCLegalizer::RuleAddressToVgpr},
    {SCClass::ImageLoad, &SCLegalizer::RuleAddressToVgpr},
    {SCClass::ImageMisc, &SCLegalizer::RuleAddressToVgpr},
    {SCClass::DataShareStore, &SCLegalizer::RuleDataShareStore},
    {SCClass::DataShareAtomic, &SCLegalizer::RuleDataShareAtomic},
    {SCClass::DataShareGlobalWaveSync, &SCLegalizer::RuleWaveSync},
    {SCClass::UbufLoad, &SCLegalizer::RuleBufferLoad},
    {SCClass::TbufLoad, &SCLegalizer::RuleBufferLoad},
    {SCClass::UbufStore, &SCLegalizer::RuleBufferStore},
    {SCClass::TbufStore, &SCLegalizer::RuleBufferStore},
    {SCClass::UbufAtomic, &SCLegalizer::RuleBufferStore},
    {SCClass::ImageStore, &SCLegalizer::RuleImageStore},
    {SCClass::ImageAtomic, &SCLegalizer::RuleImageStore},
    {SCClass::Export, &SCLegalizer::RuleExport},
    {SCClass::InternalMisc, &SCLegalizer::RuleInternalMisc},
};

// Low words equal and no wider than `dwords`: the same literal.
bool SameLiteral(const SCInst* inst, uint32_t k, uint32_t low, uint32_t dwords) {
  const SCOperand* r = inst->GetSrcOperand(k);
  return NeedsLiteral(r) && r->valueLow == low && Dwords(SrcBytes(inst, k)) <= dwords;
}

bool HasSameLiteral(const SCInst* inst, uint32_t low, uint32_t dwords) {
  for (uint32_t k = 0; k < inst->SrcCount(); ++k) {
    if (SameLiteral(inst, k, low, dwords)) return true;
  }
  return false;
}

}  // namespace

// The rewrite flag permits changing opcodes and replacing instructions; the copy flag permits
// moving sources through fresh registers. Folding a buffer offset in LegaliseOffset needs neither.
SCLegalizer::SCLegalizer(Compiler* c, SCTargetInfo* t, bool rewriteFlag, bool copyFlag)
    : compiler(c), target(t), rewrite(rewriteFlag), copy(copyFlag) {}

bool SCLegalizer::Run() {
  SCCFG* cfg = compiler->scCfg;
  if (!cfg) return failed;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* inst = b->FirstInst(); inst;) {
      SCInst* next = SCBlock::Next(inst);
      Legalize(inst);
      inst = next;
    }
  }
  return failed;
}

void SCLegalizer::Legalize(SCInst* inst) {
  for (const ClassRule& r : kClassRules) {
    if (r.cls == inst->Class()) {
      (this->*r.rule)(inst);
      return;
    }
  }
}

SCInst* SCLegalizer::NewInst(SCOpcode opcode, bool legalized) {
  SCInst* inst = SCOpcodeTableOf(compiler)->NewInst(compiler, opcode);
  if (inst && legalized) inst->flags |= kSCInstLegalized;
  return inst;
}

// Gives destination i a new virtual register. A caller that still needs the old destination must
// hand it to another instruction first, as CopyDstThroughVgprs does.
SCOperand* SCLegalizer::NewDst(SCInst* inst, uint32_t i, SCOperandKind kind, uint16_t size) {
  inst->SetDstReg(compiler, i, kind, NextVirtualRegister(compiler, kind), size);
  return inst->GetDstOperand(i);
}

void SCLegalizer::ToVgprUnlessVgpr(SCInst* inst, uint32_t i) {
  const SCOperand* r = inst->GetSrcOperand(i);
  if (r && !SCOperand::IsKind1Or7(r)) CopyToNewVgpr(inst, i);
}

// Makes one v_mov_b32 for each dword of source i, joins several with a merge, and puts them before
// the instruction. A 12-byte source at offset 0 gives three moves reading offsets 0, 4 and 8. A
// null source or an instruction outside a block is left alone.
void SCLegalizer::CopyToNewVgpr(SCInst* inst, uint32_t i, bool moveAbs, bool moveNeg) {
  SCOperand* src = inst->GetSrcOperand(i);
  if (!src || !inst->block) return;
  const uint16_t bytes = SrcBytes(inst, i);
  const uint16_t offset = inst->GetSrcOffset(i);
  const uint32_t n = Dwords(bytes);
  if (n == 4 && !SCKindIsPrivate(src->kind) && src->definer && src->definer->opcode == SCOpcode::merge) {
    // The merge writes a VGPR quadruple directly; every reader sees it.
    src->kind = SCOperandKind::VirtualVector;
    src->number = NextVirtualRegister(compiler, SCOperandKind::VirtualVector);
    src->size = 16;
    return;
  }
  const bool vector = inst->AsVectorAlu() != nullptr;
  const uint32_t low = src->valueLow, high = src->valueHigh;
  const bool immediate = src->kind == SCOperandKind::Immediate;
  SCInst* merge = nullptr;
  if (n > 1) {
    merge = NewInst(SCOpcode::merge);
    NewDst(merge, 0, SCOperandKind::VirtualVector, static_cast<uint16_t>(n * 4));
  }
  SCOperand* last = nullptr;
  for (uint32_t j = 0; j < n; ++j) {
    SCInst* mov = NewInst(SCOpcode::v_mov_b32);
    last = NewDst(mov, 0, SCOperandKind::VirtualVector, 4);
    if (immediate) {
      mov->SetSrcImmed(0, j == 0 ? low : j == 1 ? high : 0, compiler);
    } else {
      mov->SetSrcOperandPart(0, src, static_cast<uint16_t>(offset + 4 * j), 4, compiler);
    }
    // Modifiers can ride on a move only where that move holds the sign bit: the single dword, or
    // the high dword of a 64-bit value. With three or four dwords they stay on the instruction.
    const bool carries = vector && (n == 1 || (n == 2 && j == 1));
    if (carries && moveAbs && inst->GetSrcAbs(i)) {
      mov->SetSrcAbs(0, true);
      inst->SetSrcAbs(i, false);
    }
    if (carries && moveNeg && inst->GetSrcNeg(i)) {
      mov->SetSrcNeg(0, true);
      inst->SetSrcNeg(i, false);
    }
    SCBlockInsertBefore(inst->block, inst, mov);
    if (merge) merge->SetSrcOperandPart(j, last, 0, 4, compiler);
  }
  if (merge) {
    SCBlockInsertBefore(inst->block, inst, merge);
    last = merge->GetDstOperand(0);
  }
  // The source keeps its own width, so a 2-byte read stays 2 bytes although the new register has
  // 4.
  inst->SetSrcOperandPart(i, last, 0, bytes ? bytes : last->size, compiler);
}

void SCLegalizer::CopyToNewSgpr(SCInst* inst, uint32_t i) {
  if (!inst->GetSrcOperand(i) || !inst->block) return;
  SCInst* mov = NewInst(SCOpcode::s_mov_b32);
  SCOperand* d = NewDst(mov, 0, SCOperandKind::VirtualScalar, 4);
  mov->CopySrcFrom(0, inst, i, compiler);
  SCBlockInsertBefore(inst->block, inst, mov);
  const uint16_t bytes = SrcBytes(inst, i);
  inst->SetSrcOperandPart(i, d, 0, bytes && bytes <= 4 ? bytes : 4, compiler);
}

// Scalar instructions shed surplus Exec reads and all literals but one. Vector instructions get
// down to one constant-bus read, and the three-word form gives up its literals too, having no room
// for them. Copies start at the last source, so source 0 is the likeliest to stay.
void SCLegalizer::LegaliseVectorSources(SCInst* inst, bool vop3) {
  if (!copy) return;
  const uint32_t count = inst->SrcCount();
  for (uint32_t i = 0; i < count; ++i) {
    // Wide literals go first: an encoded literal has 32 bits, and the counts below treat a
    // remaining literal as one dword.
    if (SrcBytes(inst, i) > 4 && NeedsLiteral(inst->GetSrcOperand(i))) CopyToNewVgpr(inst, i);
  }
  int32_t special = 0, sreg = 0, bus = 0, lits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SCOperand* r = inst->GetSrcOperand(i);
    special += IsSpecialScalar(r);
    sreg += CountsAsSgpr(r);
    bus += IsScalarRegister(r) || NeedsLiteral(r);
    lits += NeedsLiteral(r);
  }
  if (inst->IsScalar()) {
    for (int32_t i = static_cast<int32_t>(count) - 1; i >= 0 && special > 1; --i) {
      if (Is(inst->GetSrcOperand(static_cast<uint32_t>(i)), SCOperandKind::Exec)) {
        CopyToNewSgpr(inst, static_cast<uint32_t>(i));
        --special;
      }
    }
    for (int32_t i = static_cast<int32_t>(count) - 1; i >= 0 && lits > 1; --i) {
      if (NeedsLiteral(inst->GetSrcOperand(static_cast<uint32_t>(i)))) {
        CopyToNewSgpr(inst, static_cast<uint32_t>(i));
        --lits;
      }
    }
    return;
  }
  if (!inst->IsVector()) return;
  const bool threeWord = vop3 || inst->IsVop3();
  // m is how many bus reads have to go. Two literals and no scalar register give bus 2 and lits 2:
  // the three-word form then has m 2 and loses both literals, while a short form has m 1 and keeps
  // one.
  int32_t m = lits > 0 && threeWord && bus <= lits ? lits : bus - 1;

  // A literal the next three vector instructions read too goes once into a
  // VGPR that all of them read.
  for (uint32_t i = 0; bus >= 1 && i < count; ++i) {
    const SCOperand* lit = inst->GetSrcOperand(i);
    if (!NeedsLiteral(lit)) continue;
    const uint32_t low = lit->valueLow;
    const uint32_t dwords = Dwords(SrcBytes(inst, i));
    bool shared = true;
    SCInst* k = SCBlock::Next(inst);
    for (int s = 0; s < 3 && shared; ++s, k = k ? SCBlock::Next(k) : nullptr) {
      shared = k && k->IsVector() && HasSameLiteral(k, low, dwords);
    }
    if (!shared) continue;
    CopyToNewVgpr(inst, i);
    SCOperand* vgpr = inst->GetSrcOperand(i);
    if (vgpr->definer) vgpr->definer->flags &= ~kSCInstLegalized;
    --m;
    --bus;
    // Reaches past the three instructions checked above, up to the block's end or to a vector
    // instruction that has other literals but not this one. Scalar instructions are stepped over.
    for (SCInst* j = SCBlock::Next(inst); j; j = SCBlock::Next(j)) {
      if (!j->IsVector()) continue;
      bool replaced = false, conflict = false;
      for (uint32_t s = 0; s < j->SrcCount(); ++s) {
        if (!NeedsLiteral(j->GetSrcOperand(s))) continue;
        if (SameLiteral(j, s, low, dwords)) {
          // Never narrower than the literal was: the 24-bit mads' addend
          // is read whole.
          const uint16_t size = std::max<uint16_t>(SCRow(j->opcode).srcSize, SrcBytes(j, s));
          j->SetSrcOperandPart(s, vgpr, 0, size, compiler);
          replaced = true;
        } else {
          conflict = true;
        }
      }
      if (conflict && !replaced) break;
    }
  }
  if (sreg <= 1 && m <= 0) return;
  const bool mad24 = inst->opcode == SCOpcode::v_mad_i32_i24 || inst->opcode == SCOpcode::v_mad_u32_u24;
  for (int32_t i = static_cast<int32_t>(count) - 1; i >= 0 && m > 0; --i) {
    const auto u = static_cast<uint32_t>(i);
    if (!NeedsLiteral(inst->GetSrcOperand(u))) continue;
    // The last bus read of a three-word form may stay as an SGPR. With literals in sources 1 and
    // 2, source 2 goes to a VGPR and bus drops from 2 to 1, then source 1 goes to an SGPR. The
    // 24-bit mads take a VGPR even then.
    if (bus <= 1 && threeWord && !mad24) {
      CopyToNewSgpr(inst, u);
      ++sreg;
    } else {
      CopyToNewVgpr(inst, u);
      --bus;
    }
    --m;
  }
  if (sreg <= 1 && m <= 0) return;
  // Registers move after the literals have freed what they could. Two SGPRs and a literal start
  // with bus 3; the literal's copy leaves 2, and the later SGPR moves here to leave 1. Vcc, Exec
  // and M0 are passed over.
  for (int32_t i = static_cast<int32_t>(count) - 1; i >= 0 && bus > 1; --i) {
    const SCOperand* r = inst->GetSrcOperand(static_cast<uint32_t>(i));
    if (Is(r, SCOperandKind::Sgpr) || Is(r, SCOperandKind::VirtualScalar)) {
      CopyToNewVgpr(inst, static_cast<uint32_t>(i));
      --bus;
    }
  }
}

// Folds an immediate in source i into the offset field, which holds up to 4095, and leaves 0 in
// the source. The cast is unchecked, so the instruction must be a buffer one. A field of 4080 can
// take 15; 16 would make 4096, so it goes to an SGPR and the field stays 4080.
void SCLegalizer::LegaliseOffset(SCInst* inst, uint32_t i) {
  const SCOperand* r = inst->GetSrcOperand(i);
  if (!r || SCOperand::IsKind2Or8Or9(r) || r->kind != SCOperandKind::Immediate) return;
  auto* buffer = static_cast<SCInstMemBuf*>(inst);
  // Unsigned: a wrapped sum must not pass for a small offset.
  const uint64_t sum = static_cast<uint64_t>(r->valueLow) + static_cast<uint32_t>(buffer->offset);
  if (buffer->offset >= 0 && sum < 4096) {
    buffer->offset = static_cast<int32_t>(sum);
    inst->SetSrcImmed(i, 0, compiler);
  } else if (copy && r->Value64() != 0) {
    CopyToNewSgpr(inst, i);
  }
}

// Trades a move with modifiers for a maximum of the source with itself, which returns that value
// and can carry them. For -|x| with x = 3 both operands become -3, and so does the result. The
// move is unlinked, so callers do this last.
void SCLegalizer::SplitVMovModifiers(SCInst* inst) {
  if (!rewrite) return;
  SCInstVectorAlu* v = inst->AsVectorAlu();
  if (!v || !inst->block) return;
  const bool abs = inst->GetSrcAbs(0), neg = inst->GetSrcNeg(0);
  if (!abs && !neg && v->clamp == 0 && v->outputShift == 0) return;
  const bool wide = inst->opcode == SCOpcode::v_mov_b64;
  SCInst* max = NewInst(wide ? SCOpcode::v_max_f64 : SCOpcode::v_max_f32);
  SCOperand* dst = inst->GetDstOperand(0);
  max->SetDstOperand(0, dst);
  SCInstVectorAlu* mv = max->AsVectorAlu();
  mv->clamp = v->clamp;
  mv->outputShift = v->outputShift;
  const SCOperand* s0 = inst->GetSrcOperand(0);
  const bool reg = Is(s0, SCOperandKind::Vgpr) || Is(s0, SCOperandKind::Sgpr) || SCOperand::IsKind1Or7(s0) ||
                   SCOperand::IsKind2Or8Or9(s0);
  const bool inlineConstant = Is(s0, SCOperandKind::Immediate) && !NeedsLiteral(s0);
  // The maximum reads its source twice, so a literal, or another operand outside the register
  // kinds and inline constants, first goes into one VGPR.
  if (copy && !reg && !inlineConstant) {
    SCInst* mov = NewInst(inst->opcode);
    SCOperand* d = NewDst(mov, 0, SCOperandKind::VirtualVector, dst ? dst->size : 4);
    mov->CopySrcFrom(0, inst, 0, compiler);
    SCBlockInsertBefore(inst->block, inst, mov);
    for (uint32_t k = 0; k < 2; ++k) max->SetSrcOperandPart(k, d, 0, d->size, compiler);
  } else {
    for (uint32_t k = 0; k < 2; ++k) max->CopySrcFrom(k, inst, 0, compiler);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    max->SetSrcAbs(k, abs);
    max->SetSrcNeg(k, neg);
  }
  SCBlockInsertBefore(inst->block, inst, max);
  SCBlockUnlink(inst);
}

// Routes a scalar result to a destination the instruction cannot write: it writes a fresh scalar,
// moves lift that into VGPRs, and a merge writes the old operand, whose readers need no change. An
// 8-byte result takes two moves, reading offsets 0 and 4.
void SCLegalizer::CopyDstThroughVgprs(SCInst* inst) {
  SCOperand* old = inst->GetDstOperand(0);
  if (!old || !inst->block) return;
  const uint16_t size = old->size;
  SCInst* merge = NewInst(SCOpcode::merge);
  merge->SetDstOperand(0, old);
  SCOperand* scalar = NewDst(inst, 0, SCOperandKind::VirtualScalar, size);
  SCInst* at = inst;
  for (uint32_t j = 0; j < Dwords(size); ++j) {
    SCInst* mov = NewInst(SCOpcode::v_mov_b32);
    SCOperand* d = NewDst(mov, 0, SCOperandKind::VirtualVector, 4);
    mov->SetSrcOperandPart(0, scalar, static_cast<uint16_t>(4 * j), 4, compiler);
    SCBlockInsertAfter(inst->block, at, mov);
    // Advancing the insertion point keeps the moves in order and puts the merge after the last.
    at = mov;
    merge->SetSrcOperandPart(j, d, 0, 4, compiler);
  }
  SCBlockInsertAfter(inst->block, at, merge);
}

}  // namespace orv::sc
