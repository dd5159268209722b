// The legaliser's per-class rules: opcode changes and operand swaps that
// keep the short forms, and the copies each memory and export form needs.
#include <algorithm>

#include "sc/core/compiler.h"
#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// Decides by instruction class what has to change before an instruction can be encoded, preferring
// the short form. The vector rules look at modifiers, VCC use and where the VGPRs sit, fold a
// negation or exchange sources if rewriting is allowed, and then call LegaliseVectorSources with a
// flag for the long form. The memory, data-share and export rules put address and data sources
// into VGPRs. What a rule cannot express it records in failed, and the walk goes on.
bool Is(const SCOperand* r, SCOperandKind kind) { return r && r->kind == kind; }
bool IsVgpr(const SCOperand* r) { return SCOperand::IsKind1Or7(r); }
bool IsSgpr(const SCOperand* r) { return SCOperand::IsKind2Or8Or9(r); }
bool IsScalarReg(const SCOperand* r) { return Is(r, SCOperandKind::Sgpr) || Is(r, SCOperandKind::VirtualScalar); }

bool HasModifier(const SCInst* inst, uint32_t i) { return inst->GetSrcAbs(i) || inst->GetSrcNeg(i); }

bool ResultModifiers(const SCInst* inst) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && (v->clamp != 0 || v->outputShift != 0);
}

// Reading the sources the other way round: the same opcode, or its reverse.
struct SwapRow {
  SCOpcode from;
  SCOpcode to;
};
// Where the order of the sources matters, the exchange needs the reverse opcode: v_sub_f32(5, 3)
// equals v_subrev_f32(3, 5), both 2, and v_lshl_b32(1, 4) equals v_lshlrev_b32(4, 1), both 16.
// RuleVectorOp2 takes the long form for an opcode without a row.
constexpr SwapRow kSwaps[] = {
    {SCOpcode::v_addc_u32, SCOpcode::v_addc_u32},
    {SCOpcode::v_add_f32, SCOpcode::v_add_f32},
    {SCOpcode::v_add_f64, SCOpcode::v_add_f64},
    {SCOpcode::v_add_i32, SCOpcode::v_add_i32},
    {SCOpcode::v_and_b32, SCOpcode::v_and_b32},
    {SCOpcode::v_max_f32, SCOpcode::v_max_f32},
    {SCOpcode::v_max_i32, SCOpcode::v_max_i32},
    {SCOpcode::v_max_legacy_f32, SCOpcode::v_max_legacy_f32},
    {SCOpcode::v_max_u32, SCOpcode::v_max_u32},
    {SCOpcode::v_min_f32, SCOpcode::v_min_f32},
    {SCOpcode::v_min_i32, SCOpcode::v_min_i32},
    {SCOpcode::v_min_legacy_f32, SCOpcode::v_min_legacy_f32},
    {SCOpcode::v_min_u32, SCOpcode::v_min_u32},
    {SCOpcode::v_mul_f32, SCOpcode::v_mul_f32},
    {SCOpcode::v_mul_f64, SCOpcode::v_mul_f64},
    {SCOpcode::v_mul_hi_i32, SCOpcode::v_mul_hi_i32},
    {SCOpcode::v_mul_hi_u32, SCOpcode::v_mul_hi_u32},
    {SCOpcode::v_mul_legacy_f32, SCOpcode::v_mul_legacy_f32},
    {SCOpcode::v_mul_lo_i32, SCOpcode::v_mul_lo_i32},
    {SCOpcode::v_mul_lo_u32, SCOpcode::v_mul_lo_u32},
    {SCOpcode::v_or_b32, SCOpcode::v_or_b32},
    {SCOpcode::v_xor_b32, SCOpcode::v_xor_b32},
    {SCOpcode::v_ashr_i32, SCOpcode::v_ashrrev_i32},
    {SCOpcode::v_lshl_b32, SCOpcode::v_lshlrev_b32},
    {SCOpcode::v_lshr_b32, SCOpcode::v_lshrrev_b32},
    {SCOpcode::v_subb_u32, SCOpcode::v_subbrev_u32},
    {SCOpcode::v_subrev_f32, SCOpcode::v_sub_f32},
    {SCOpcode::v_sub_f32, SCOpcode::v_subrev_f32},
    {SCOpcode::v_subrev_i32, SCOpcode::v_sub_i32},
    {SCOpcode::v_sub_i32, SCOpcode::v_subrev_i32},
};

// A negated source folded into the opcode.
struct NegRow {
  uint32_t source;
  SCOpcode from;
  SCOpcode to;
};
// v_add_f32(7, -3) becomes v_sub_f32(7, 3), giving 4, and v_subrev_f32(-3, 7) becomes v_add_f32(3,
// 7), giving 10. A negated source 0 of v_sub_f32 has no row, since -a - b is neither the sum nor a
// difference of a and b.
constexpr NegRow kNegFolds[] = {
    {1, SCOpcode::v_add_f32, SCOpcode::v_sub_f32},
    {1, SCOpcode::v_sub_f32, SCOpcode::v_add_f32},
    {0, SCOpcode::v_add_f32, SCOpcode::v_subrev_f32},
    {0, SCOpcode::v_subrev_f32, SCOpcode::v_add_f32},
};

// Compare conditions with the operands exchanged.
constexpr int32_t kSwappedCondition[kCompareConditionCount] = {0, 1, 2, 5, 6, 3, 4, 7, 10, 11, 8, 9, 12};

constexpr SCOpcode kOpcodesWithImmediateSource[] = {
    SCOpcode::v_mbcnt_hi_u32_b32, SCOpcode::v_mbcnt_lo_u32_b32, SCOpcode::v_readlane_b32, SCOpcode::v_writelane_b32};

constexpr SCOpcode kAtomicsCopyingSource2[] = {
    SCOpcode::ds_cmpst_b32,     SCOpcode::ds_cmpst_f32,     SCOpcode::ds_cmpst_rtn_b32,       SCOpcode::ds_cmpst_rtn_f32,
    SCOpcode::ds_mskor_b32,     SCOpcode::ds_mskor_rtn_b32, SCOpcode::ds_wrxchg2st64_rtn_b32, SCOpcode::ds_wrxchg2_rtn_b32,
};

constexpr SCOpcode kWaveSyncWithValue[] = {SCOpcode::ds_gws_barrier, SCOpcode::ds_gws_init, SCOpcode::ds_gws_sema_br};

template <size_t N>
bool OneOf(SCOpcode op, const SCOpcode (&list)[N]) {
  return std::find(std::begin(list), std::end(list), op) != std::end(list);
}

// The part records are indexed like the sources and must move with them. Modifiers need no
// exchange, as both callers have ruled them out or folded them away by then.
void SwapSources01(SCInst* inst) {
  std::swap(inst->srcs.data[0], inst->srcs.data[1]);
  std::swap(inst->srcParts.data[0], inst->srcParts.data[1]);
}

}  // namespace

// ---- Vector ALU ----

void SCLegalizer::RuleVectorOp1(SCInst* inst) {
  SCOperand* dst = inst->GetDstOperand(0);
  // v_readfirstlane_b32 writes an SGPR, so another destination is fed from a fresh scalar by an
  // s_mov_b32 placed after it. The move takes the old destination before NewDst replaces it.
  if (rewrite && inst->opcode == SCOpcode::v_readfirstlane_b32 && dst && !IsSgpr(dst)) {
    SCInst* mov = NewInst(SCOpcode::s_mov_b32);
    mov->SetDstOperand(0, dst);
    SCOperand* scalar = NewDst(inst, 0, SCOperandKind::VirtualScalar, 4);
    mov->SetSrcOperand(0, scalar, compiler);
    SCBlockInsertAfter(inst->block, inst, mov);
  }
  if (!HasModifier(inst, 0) && !ResultModifiers(inst)) {
    LegaliseVectorSources(inst, false);
    return;
  }
  LegaliseVectorSources(inst, true);
  // SplitVMovModifiers may unlink the instruction, so it comes last.
  if (inst->opcode == SCOpcode::v_mov_b32) SplitVMovModifiers(inst);
}

// The short form has no modifiers, writes its carry to VCC and needs a VGPR in source 1. One
// negation may be folded into the opcode and the sources may be exchanged to reach it; otherwise
// the sources are legalised for the long form.
void SCLegalizer::RuleVectorOp2(SCInst* inst) {
  if (copy) {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* r = inst->GetSrcOperand(i);
      const uint16_t bytes = inst->GetSrcSize(i) ? inst->GetSrcSize(i) : (r ? r->size : 0);
      if (bytes > 4 && NeedsLiteral(r)) CopyToNewVgpr(inst, i);
    }
  }
  const int32_t c = inst->CarryOutDstIndex();
  const bool carryElsewhere = c >= 0 && !Is(inst->GetDstOperand(static_cast<uint32_t>(c)), SCOperandKind::Vcc);
  const bool mods = HasModifier(inst, 0) || HasModifier(inst, 1) || ResultModifiers(inst) || carryElsewhere;
  if (mods) {
    if (!rewrite) {
      LegaliseVectorSources(inst, true);
      return;
    }
    const bool otherMods = inst->GetSrcAbs(0) || inst->GetSrcAbs(1) || ResultModifiers(inst) || carryElsewhere;
    const bool neg0 = inst->GetSrcNeg(0), neg1 = inst->GetSrcNeg(1);
    const NegRow* fold = nullptr;
    if (!otherMods && neg0 != neg1) {
      for (const NegRow& r : kNegFolds) {
        if (r.from == inst->opcode && r.source == (neg1 ? 1u : 0u)) fold = &r;
      }
    }
    if (!fold) {
      LegaliseVectorSources(inst, true);
      return;
    }
    inst->SetOpcode(fold->to);
    inst->SetSrcNeg(fold->source, false);
  }
  if (!IsVgpr(inst->GetSrcOperand(1)) && IsVgpr(inst->GetSrcOperand(0))) {
    const SwapRow* swap = nullptr;
    for (const SwapRow& r : kSwaps) {
      if (r.from == inst->opcode) swap = &r;
    }
    if (!rewrite || !swap) {
      LegaliseVectorSources(inst, true);
      return;
    }
    SwapSources01(inst);
    inst->SetOpcode(swap->to);
  }
  const SCOperand* s0 = inst->GetSrcOperand(0);
  const SCOperand* s1 = inst->GetSrcOperand(1);
  // An inline constant costs no bus read, so the long form can keep it in place where the short
  // path would spend a move on source 1.
  if (!NeedsLiteral(s0) && !NeedsLiteral(s1) &&
      (Is(s0, SCOperandKind::Immediate) || Is(s1, SCOperandKind::Immediate)) &&
      !OneOf(inst->opcode, kOpcodesWithImmediateSource)) {
    LegaliseVectorSources(inst, true);
    return;
  }
  if (copy) ToVgprUnlessVgpr(inst, 1);
  LegaliseVectorSources(inst, false);
}

void SCLegalizer::RuleCndmask(SCInst* inst) {
  const bool shortForm = Is(inst->GetSrcOperand(0), SCOperandKind::Vcc) && IsVgpr(inst->GetSrcOperand(2)) &&
                         !HasModifier(inst, 1) && !HasModifier(inst, 2) && !ResultModifiers(inst);
  if (!shortForm) {
    LegaliseVectorSources(inst, true);
    return;
  }
  // VCC, as the selector, already uses the one bus read, so an SGPR in source 1 has to move.
  if (copy && IsSgpr(inst->GetSrcOperand(1))) CopyToNewVgpr(inst, 1);
  LegaliseVectorSources(inst, false);
}

// Short when the carry comes in through VCC, goes out through VCC or nowhere, and source 1 is a
// VGPR. An SGPR in source 0 is then copied, as the carry-in has taken the bus.
void SCLegalizer::RuleCarryIn(SCInst* inst) {
  const int32_t c = inst->CarryOutDstIndex();
  const SCOperand* carry = c >= 0 ? inst->GetDstOperand(static_cast<uint32_t>(c)) : nullptr;
  const bool shortForm = Is(inst->GetSrcOperand(2), SCOperandKind::Vcc) && IsVgpr(inst->GetSrcOperand(1)) &&
                         (!carry || carry->kind == SCOperandKind::Vcc);
  if (!shortForm) {
    LegaliseVectorSources(inst, true);
    return;
  }
  if (copy && IsSgpr(inst->GetSrcOperand(0))) CopyToNewVgpr(inst, 0);
  LegaliseVectorSources(inst, false);
}

void SCLegalizer::RuleReadlane(SCInst* inst) {
  if (copy) ToVgprUnlessVgpr(inst, 0);
  LegaliseVectorSources(inst, false);
}

void SCLegalizer::RuleVop3Sources(SCInst* inst) { LegaliseVectorSources(inst, true); }

// mad(a, b, literal) with one constant-bus factor: mul then add keeps both
// short forms (the mad rounds its product anyway).
bool SCLegalizer::SplitMad(SCInst* inst) {
  const bool legacy = inst->opcode == SCOpcode::v_mad_legacy_f32;
  if (!rewrite || (inst->opcode != SCOpcode::v_mad_f32 && !legacy) || ResultModifiers(inst) ||
      HasModifier(inst, 0) || HasModifier(inst, 1) || !NeedsLiteral(inst->GetSrcOperand(2)))
    return false;
  auto onBus = [&](uint32_t i) { return NeedsLiteral(inst->GetSrcOperand(i)) || IsSgpr(inst->GetSrcOperand(i)); };
  // With no factor on the bus the literal has it to itself, and with two the multiply would exceed
  // it, so the split is made for exactly one.
  if (onBus(0) == onBus(1)) return false;
  // mad(v1, s2, literal) gives k = 1: the multiply reads s2 then v1, and the add reads the literal
  // then the product. That leaves a VGPR in source 1 of both, as the short form needs.
  const uint32_t k = onBus(0) ? 0 : 1;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  SCInst* mul = NewInst(legacy ? SCOpcode::v_mul_legacy_f32 : SCOpcode::v_mul_f32);
  SCOperand* product = NewDst(mul, 0, SCOperandKind::VirtualVector, 4);
  mul->CopySrcFrom(0, inst, k, compiler);
  mul->CopySrcFrom(1, inst, 1 - k, compiler);
  SCInst* add = NewInst(SCOpcode::v_add_f32);
  add->SetDstOperand(0, inst->GetDstOperand(0));
  add->CopySrcFrom(0, inst, 2, compiler);
  add->SetSrcOperandPart(1, product, 0, 4, compiler);
  // Same float modes, so the split rounds as the mad did.
  for (SCInst* made : {mul, add}) {
    SCInstVectorAlu* m = made->AsVectorAlu();
    m->denormMode = v->denormMode;
    m->roundMode = v->roundMode;
  }
  SCBlockInsertBefore(inst->block, inst, mul);
  SCBlockInsertBefore(inst->block, inst, add);
  SCBlockUnlink(inst);
  return true;
}

void SCLegalizer::RuleVectorOp3(SCInst* inst) {
  if (!SplitMad(inst)) LegaliseVectorSources(inst, true);
}

void SCLegalizer::RuleVMovB64(SCInst* inst) {
  LegaliseVectorSources(inst, true);
  SplitVMovModifiers(inst);
}

void SCLegalizer::RuleOp3ReadsVcc(SCInst* inst) {
  RuleVectorOp3(inst);
  // Listing VCC as a second destination records that its old value is lost. The count test keeps
  // it from being added to an instruction that has a second destination already.
  if (!Is(inst->GetSrcOperand(3), SCOperandKind::Vcc) && inst->DstCount() == 1) {
    // The encoder writes VCC.
    inst->SetDstReg(compiler, 1, SCOperandKind::Vcc, 0, SCKindSize(SCOperandKind::Vcc));
  }
}

void SCLegalizer::RuleOp3WritesBool(SCInst* inst) {
  if (copy) {
    // The two-destination form has no absolute field.
    for (uint32_t i = 0; i < 3; ++i) {
      // The copying move takes over the absolute value, while a negation stays on the source.
      if (inst->GetSrcAbs(i)) CopyToNewVgpr(inst, i, true, false);
    }
  }
  RuleVectorOp3(inst);
}

// The short compare needs VCC as destination, no modifiers and a VGPR in source 1. When rewriting,
// a VGPR in source 0 will do if the target lists a swapped opcode; without a target or table entry
// it will not.
void SCLegalizer::RuleVectorOpc(SCInst* inst) {
  if (!rewrite && !copy) return;
  const bool mods = HasModifier(inst, 0) || HasModifier(inst, 1);
  const bool vccDst = Is(inst->GetDstOperand(0), SCOperandKind::Vcc);
  const bool vgpr0 = IsVgpr(inst->GetSrcOperand(0)), vgpr1 = IsVgpr(inst->GetSrcOperand(1));
  bool vop3 = !vccDst || mods || !vgpr1;
  if (rewrite) {
    const VopcTableEntry* e = target ? target->VopcEntry(target->VopcOpcode(inst)) : nullptr;
    const bool swapped = e && e->swappedOpcode >= 0;
    vop3 = !vccDst || mods || (!vgpr1 && (!vgpr0 || !swapped));
    auto* cmp = static_cast<SCInstVectorOpc*>(inst);
    if (!vop3 && !vgpr1 && cmp->condition >= 0 && cmp->condition < kCompareConditionCount) {
      SwapSources01(inst);
      // Exchanged operands need the mirrored condition: 3 becomes 5 and 5 becomes 3, while 7 stays
      // 7.
      cmp->condition = kSwappedCondition[cmp->condition];
    }
  }
  LegaliseVectorSources(inst, vop3);
}

void SCLegalizer::RuleInterp(SCInst* inst) {
  if (inst->opcode == SCOpcode::v_interp_mov_f32) {
    const SCOperand* sel = inst->GetSrcOperand(1);
    if (!Is(sel, SCOperandKind::Immediate) || sel->Value64() > 2) failed = true;
    return;
  }
  if (inst->opcode == SCOpcode::v_interp_mac2_f32 && copy) ToVgprUnlessVgpr(inst, 1);
}

// ---- Scalar ----

void SCLegalizer::RuleScalarOp1(SCInst* inst) {
  LegaliseVectorSources(inst, false);
  // The join takes its operand from an SGPR, so an immediate or another kind of register is moved
  // there first.
  if (inst->opcode == SCOpcode::s_cbranch_join && inst->GetSrcOperand(0) && !IsScalarReg(inst->GetSrcOperand(0)))
    CopyToNewSgpr(inst, 0);
}

void SCLegalizer::RuleScalarSources(SCInst* inst) { LegaliseVectorSources(inst, false); }

// Takes two opcodes, with an SGPR base and an immediate or SGPR offset; anything else fails and
// stays unchanged. The immediate is in bytes but encoded in dwords: 1020 fits as 255, while 1024
// would be 256 and goes to an SGPR.
void SCLegalizer::RuleScalarMem(SCInst* inst) {
  const SCOperand* offset = inst->GetSrcOperand(1);
  if ((inst->opcode != SCOpcode::s_load_dword && inst->opcode != SCOpcode::s_buffer_load_dword) ||
      !IsSgpr(inst->GetSrcOperand(0)) || !(Is(offset, SCOperandKind::Immediate) || IsSgpr(offset))) {
    failed = true;
    return;
  }
  // The 8-bit dword offset field.
  if (copy && Is(offset, SCOperandKind::Immediate) && (offset->valueLow & ~3u) >= 1024) CopyToNewSgpr(inst, 1);
  SCOperand* dst = inst->GetDstOperand(0);
  if (rewrite && dst) {
    const uint32_t dwords = (dst->size + 3u) / 4u;
    // Loads come in 1, 2, 4, 8 or 16 dwords, and three are widened to four. Five dwords give 5 & 4
    // = 4, not zero, and fail; zero would pass the power-of-two test and so has its own check.
    if ((dwords & (dwords - 1)) != 0 || dst->size > 64 || dwords == 0) {
      if (dwords == 3) {
        dst->size = 16;
      } else {
        failed = true;
      }
    }
  }
  LegaliseVectorSources(inst, false);
}

// ---- Memory and export ----

void SCLegalizer::RuleAddressToVgpr(SCInst* inst) {
  if (copy) ToVgprUnlessVgpr(inst, 0);
}

void SCLegalizer::RuleDataShareStore(SCInst* inst) {
  if (!copy) return;
  ToVgprUnlessVgpr(inst, 0);
  ToVgprUnlessVgpr(inst, 1);
  if (static_cast<SCInstDataShare*>(inst)->IsTwoOffset()) ToVgprUnlessVgpr(inst, 2);
}

// Append and consume are left alone, and a swizzle has just source 0 moved. The listed
// compare-and-store, masked-or and double-exchange opcodes carry a second value in source 2.
void SCLegalizer::RuleDataShareAtomic(SCInst* inst) {
  if (!copy || inst->opcode == SCOpcode::ds_append || inst->opcode == SCOpcode::ds_consume) return;
  ToVgprUnlessVgpr(inst, 0);
  if (inst->opcode != SCOpcode::ds_swizzle_b32) ToVgprUnlessVgpr(inst, 1);
  if (OneOf(inst->opcode, kAtomicsCopyingSource2)) ToVgprUnlessVgpr(inst, 2);
}

void SCLegalizer::RuleWaveSync(SCInst* inst) {
  if (copy && OneOf(inst->opcode, kWaveSyncWithValue)) ToVgprUnlessVgpr(inst, 0);
}

// Source 0 matters when an index, offset or 64-bit address mode reads it. The offset step runs
// without the copy flag too, because folding adds no instruction.
void SCLegalizer::RuleBufferLoad(SCInst* inst) {
  const auto* b = static_cast<const SCInstMemBuf*>(inst);
  if (copy && (b->idxen || b->offen || b->addr64)) ToVgprUnlessVgpr(inst, 0);
  LegaliseOffset(inst, 2);
}

void SCLegalizer::RuleBufferStore(SCInst* inst) {
  const auto* b = static_cast<const SCInstMemBuf*>(inst);
  if (copy) {
    if (b->idxen || b->offen || b->addr64) ToVgprUnlessVgpr(inst, 0);
    ToVgprUnlessVgpr(inst, 1);
  }
  // The data sits in source 1, which puts the offset one place later than in a load.
  LegaliseOffset(inst, 3);
}

void SCLegalizer::RuleImageStore(SCInst* inst) {
  if (!copy) return;
  ToVgprUnlessVgpr(inst, 0);
  ToVgprUnlessVgpr(inst, 1);
}

// Fills missing sources with 0 so that four are present, which counts as a failure if the channel
// is enabled. Those zeros stay immediates, while sources that were present go to VGPRs.
void SCLegalizer::RuleExport(SCInst* inst) {
  auto* e = static_cast<SCInstExport*>(inst);
  for (uint32_t i = 0; i < 4; ++i) {
    if (!inst->GetSrcOperand(i)) {
      inst->SetSrcImmed(i, 0, compiler);
      if (e->channels[i]) failed = true;
      continue;
    }
    if (copy) ToVgprUnlessVgpr(inst, i);
  }
  const SCOperand* target0 = inst->GetDstOperand(0);
  if (rewrite && (Is(target0, SCOperandKind::ExportColour) || Is(target0, SCOperandKind::ExportDepth))) {
    // Scratch registers for packing the channel pairs.
    NewDst(inst, 1, SCOperandKind::VirtualVector, 4);
    const bool xy = e->channels[0] || e->channels[1];
    const bool zw = e->channels[2] || e->channels[3];
    // Channels x and y alone need the one register above; x and w together touch both pairs and
    // get three.
    if (xy && zw) {
      NewDst(inst, 2, SCOperandKind::VirtualVector, 4);
      NewDst(inst, 3, SCOperandKind::VirtualVector, 4);
    }
  }
}

void SCLegalizer::RuleInternalMisc(SCInst* inst) {
  const SCOperand* d = inst->GetDstOperand(0);
  // s_memtime writes SGPRs, so a result wanted elsewhere needs the detour.
  if (copy && inst->opcode == SCOpcode::s_memtime && d && !IsScalarReg(d)) CopyDstThroughVgprs(inst);
}

}  // namespace orv::sc
