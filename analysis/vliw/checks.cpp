// Hardware issue rules checked while a program is walked and printed: slot
// placement, GPR and constant read ports implied by the bank swizzles,
// relative addressing, the LDS queue, clause limits, predicate and kill
// placement, exports and memory writes. A violation writes its message into
// the text and (for most rules) sets the error flag.
#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"

namespace orv::vliw {
namespace {

// Units 0 to 3 are the vector units; a negative unit means the slot could not be placed.
constexpr int kUnitTrans = 4;

// Read cycle of sources 0-2 by vector bank swizzle (6 and 7 have no row).
constexpr int kVecCycle[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
// Read cycle of sources 0-2 by transcendental bank swizzle (4-7: none, -1).
constexpr int kSclCycle[4][3] = {{2, 1, 0}, {1, 2, 2}, {2, 1, 2}, {2, 2, 1}};

// Both ends are included; a single opcode is written with lo equal to hi.
struct OpRange {
  std::uint16_t lo;
  std::uint16_t hi;
};
template <std::size_t N>
constexpr bool InRanges(unsigned op, const OpRange (&r)[N]) {
  for (const OpRange& x : r)
    if (op >= x.lo && op <= x.hi) return true;
  return false;
}

// OP2 opcodes that set the predicate.
constexpr OpRange kPredSetOps[] = {{30, 43}, {66, 69}, {74, 79}, {124, 126}};
// OP2 kill opcodes.
constexpr OpRange kKillOps[] = {{44, 47}, {64, 65}, {70, 73}};
// OP2 MOVA, MOVA_FLOOR, MOVA_INT: write A0.
constexpr OpRange kMovaOps[] = {{21, 22}, {24, 24}};
// Makes the GPR index valid, unlike the MOVA ops above, which are tracked per A0 component.
constexpr std::uint16_t kOpMovaGprInt = 96;
constexpr std::uint16_t kOpGroupBarrier = 84;
constexpr std::uint16_t kOpFltToInt = 107;

// Covers the queue read, the popping queue read and the direct read, since all three are bound to
// the same read cycle.
bool IsLdsA(unsigned sel) { return sel == kSelLdsQa || sel == kSelLdsQaPop || sel == kSelLdsA; }
bool IsLdsB(unsigned sel) { return sel == kSelLdsQb || sel == kSelLdsQbPop || sel == kSelLdsB; }
bool IsCfile(unsigned sel) { return sel >= kSelCfileBegin && sel < kSelCfileEnd; }

// Every field of two slots except the destination channel, write mask and last bit.
bool SameReplicatedFields(const AluStruct& a, const AluStruct& b) {
  auto sameSrc = [](const AluOperand& x, const AluOperand& y) {
    return x.sel == y.sel && x.rel == y.rel && x.chan == y.chan && x.neg == y.neg && x.abs == y.abs;
  };
  return a.isOp2 == b.isOp2 && a.opcode == b.opcode && a.predSel == b.predSel && a.bankSwizzle == b.bankSwizzle &&
         a.updateExecMask == b.updateExecMask && a.updatePred == b.updatePred && a.fogMerge == b.fogMerge &&
         a.execMaskOp == b.execMaskOp && a.dst.gpr == b.dst.gpr && a.dst.rel == b.dst.rel &&
         a.dst.omod == b.dst.omod && a.dst.clamp == b.dst.clamp && a.ldsOp == b.ldsOp &&
         a.ldsOffset == b.ldsOffset && sameSrc(a.src[0], b.src[0]) && sameSrc(a.src[1], b.src[1]) &&
         sameSrc(a.src[2], b.src[2]);
}

// The opcode number alone is not enough: the ranges apply to OP2 encodings only, so isOp2 is
// tested as well.
bool IsPredicateSetOp(const AluStruct& a) { return a.isOp2 && InRanges(a.opcode, kPredSetOps); }
bool IsKillOp(const AluStruct& a) { return a.isOp2 && InRanges(a.opcode, kKillOps); }

}  // namespace

// PV and PS carry results of the preceding group, and the first group of a clause has none to
// read. Stops at the first offending source, so one slot gives one message.
bool TovanDisassembler::CheckFirstSlotPvPs(const AluStruct& a) {
  const int n = CountAluSources(a).sources;
  for (int s = 0; s < n; ++s) {
    if (a.src[s].sel == kSelPv || a.src[s].sel == kSelPs) {
      Fail("Error: First ALU instruction in clause can't reference PV or PS.");
      return false;
    }
  }
  return true;
}

void TovanDisassembler::CheckGroupIssue(std::uint64_t clauseBytes) {
  // 128 slots of 8 bytes make 1024, which is still allowed; one more slot gives 1032 and fails.
  if (clauseBytes > 1024) {
    WriteError("Error: Max clause size exceeded.  Clauses are limited to 128 64-bit slots.");
    WriteLine("       Storage for literals also count against this.");
    error_ = true;
  }
  if (target_ != DisasmTarget::Wyran) return;
  for (int i = 0; i < groupSlots_; ++i) {
    if (slotUnit_[i] == kUnitTrans) {
      Fail("Error: HW doesn't support trans unit slot\n");
    }
  }
  // Finds the first writing slot whose op other targets run on the transcendental unit. Wyran
  // spreads such an op over several vector slots, so the group must hold identical copies of it.
  for (int i = 0; i < groupSlots_; ++i) {
    const AluStruct& a = group_[i];
    if (!a.dst.writeMask || !IsTransOnly(a, DisasmTarget::Wyran)) continue;
    const bool quad = a.opcode >= 115 && a.opcode <= 118;  // MULLO/MULHI (U)INT
    if (quad && groupSlots_ != 4) {
      WriteErrorf("Error: opcode %d must be issued to x, y, z, w slots\n", a.opcode);
      error_ = true;
      return;
    }
    if (!quad && groupSlots_ < 3) {
      WriteErrorf("Error: opcode %d must be issued to x, y, z slots\n", a.opcode);
      error_ = true;
      return;
    }
    // Three copies suffice for the non-quad ops, leaving the fourth slot free for another op. If
    // slot 3 has the same opcode as slot 0, it counts as a copy and must match too.
    const int copies = quad || (groupSlots_ == 4 && group_[3].opcode == group_[0].opcode) ? 4 : 3;
    for (int k = 1; k < copies; ++k) {
      // Copies are compared with slot 0, and one mismatch ends the comparison so the message
      // appears once.
      if (!SameReplicatedFields(group_[0], group_[k])) {
        WriteErrorf("Error: opcode %d sources must be replicated in all slots\n", a.opcode);
        error_ = true;
        break;
      }
    }
    return;  // only the first such slot is checked
  }
}

// Claims a constant read port for the group or shares one already claimed for the same constant.
// Returns false with a message when none is left, but leaves the error flag to the caller.
bool TovanDisassembler::TakeConstPort(unsigned sel, unsigned chan) {
  const bool pairs = !(IsTovanTarget(target_) || target_ == DisasmTarget::UlvanA);
  // Where ports deliver channel pairs, x and y give key 0 and z and w give key 1, so c5.z and c5.w
  // share one port. Otherwise each channel needs its own.
  const std::uint8_t key = static_cast<std::uint8_t>(pairs ? chan / 2 : chan);
  // All ports are searched for a match before a free one is taken; otherwise a repeated constant
  // could use up two.
  for (const auto& p : chk_.constPort)
    if (p.used && p.sel == sel && p.chan == key) return true;
  for (auto& p : chk_.constPort) {
    if (!p.used) {
      p = {true, static_cast<std::uint16_t>(sel), key};
      return true;
    }
  }
  if (pairs)
    WriteErrorf("Error: All cfile read ports are used, cannot reference c%u, channel pair %u", sel - 256, key);
  else
    WriteErrorf("Error: All cfile read ports are used, cannot reference c%u, chan %u", sel - 256, key);
  return false;
}

// Each read cycle can fetch one register per channel, and gprPort holds the register already
// claimed there, or a negative value. Two slots with swizzle 0 that read R1.x and R2.x as source 0
// collide in cycle 0; giving the second swizzle 2 moves its read to cycle 1.
bool TovanDisassembler::CheckVectorReadPorts(const AluStruct& a) {
  const unsigned v = a.bankSwizzle;
  if (v >= 6) return true;  // no read cycles for an unknown swizzle
  const int n = CountAluSources(a).sources;
  for (int s = 0; s < n; ++s) {
    const AluOperand& src = a.src[s];
    const int c = kVecCycle[v][s];
    if (src.sel < kSelGprEnd) {
      // A source 1 equal to source 0 reuses that fetch and claims no port of its own.
      if (s == 1 && a.src[0].sel == src.sel && a.src[0].chan == src.chan) continue;
      int& port = chk_.gprPort[c][src.chan & 3];
      if (port >= 0 && port != src.sel) {
        WriteErrorf("Error: Another scalar op (gpr %d) has already used GPR read port %d for chan %d (gpr %d)", port,
                    c, src.chan & 3, src.sel);
        return false;
      }
      port = src.sel;
    } else if (IsLdsA(src.sel) && c != 0) {
      // The A side is available in cycle 0 only: as source 0 it needs swizzle 0 or 1.
      WriteLine("Error: bad bank swizzle for LDS_*_A source");
      return false;
    } else if (IsLdsB(src.sel) && c != 1) {
      // The B side is available in cycle 1 only: as source 1 it needs swizzle 0 or 5.
      WriteLine("Error: bad bank swizzle for LDS_*_B source");
      return false;
    } else if (IsCfile(src.sel)) {
      if (!TakeConstPort(src.sel, src.chan & 3)) return false;
    }
  }
  return true;
}

// Constants are counted over all sources first, because they occupy the earliest cycles and so
// decide which cycles remain for registers. The second pass then checks the register reads against
// that count.
bool TovanDisassembler::CheckTransReadPorts(const AluStruct& a) {
  const int n = CountAluSources(a).sources;
  int constants = 0;
  for (int s = 0; s < n; ++s) {
    const unsigned sel = a.src[s].sel;
    // Inline constants and literals count towards the limit of two but need no constant file port.
    const bool inlineConst = sel >= 248 && sel <= kSelLiteral;
    if (!inlineConst && !IsCfile(sel)) continue;
    if (++constants == 3) {
      WriteLine("Error: More than two references to a constant in trans operation.");
      return false;
    }
    if (IsCfile(sel)) TakeConstPort(sel, a.src[s].chan & 3);  // an overflow here only writes
  }
  const unsigned v = a.bankSwizzle;
  for (int s = 0; s < n; ++s) {
    const AluOperand& src = a.src[s];
    if ((src.sel >= kSelLdsQa && src.sel <= kSelLdsB) || (src.sel >= kSelParamBegin && src.sel < kSelParamEnd)) {
      WriteLine("Error: trans operation cannot take LDS source");
      return false;
    }
    if (src.sel >= kSelGprEnd) continue;
    // An unknown swizzle gives -1, which is below any constant count, so the test below returns
    // before it could index the port table.
    const int c = v < 4 ? kSclCycle[v][s] : -1;
    // With two constants, cycles 0 and 1 are taken. Under swizzle 0 a register as source 0 is read
    // in cycle 2 and passes, while one as source 1 is read in cycle 1 and fails.
    if (c < constants) {
      WriteLinef("Error: Cycle %d for GPR load conflicts with constant load in trans operation.", c);
      return false;
    }
    // The table is shared with the vector slots of the group, so reads collide across units. A
    // collision here writes its message without failing the slot.
    int& port = chk_.gprPort[c][src.chan & 3];
    if (port >= 0 && port != src.sel)
      WriteErrorf("Error: Another scalar op (gpr %d) has already used GPR read port %d for chan %d (gpr %d)", port,
                  c, src.chan & 3, src.sel);
    else
      port = src.sel;
  }
  return true;
}

// Needs the unit chosen when the slot was placed, since that decides which port rules apply. The
// checks are independent, so one slot can produce several messages.
void TovanDisassembler::CheckSlotIssue(int slot) {
  const AluStruct& a = group_[slot];
  const int unit = slotUnit_[slot];
  // Swizzle 5 is the row that reads sources 0 to 2 in cycles 2, 1, 0, hence VEC_210.
  if (a.isOp2 && a.opcode >= 214 && a.opcode <= 217 && a.bankSwizzle != 5) {
    WriteLinef("Error: Vexan interp op used wrong bank-swizzle, expected: VEC_210, actual: %d", a.bankSwizzle);
    error_ = true;
  }
  if (a.isOp2 && a.opcode >= 224 && a.opcode <= 226 && a.bankSwizzle > 1) {
    WriteLinef("Error: Vexan interp op used wrong bank-swizzle, expected: VEC_012 or VEC_021, actual: %d",
               a.bankSwizzle);
    error_ = true;
  }
  if (unit == kUnitTrans) {
    if (!CheckTransReadPorts(a)) error_ = true;
  } else if (unit >= 0) {
    if (!CheckVectorReadPorts(a)) error_ = true;
  }
  // The remaining rules concern assignment to the transcendental unit, which Wyran does not use.
  if (target_ == DisasmTarget::Wyran) return;
  if (IsTransOnly(a, target_) && unit != kUnitTrans) {
    WriteError("Error: Trans opcode used for following instruction which is not assigned to trans unit.");
    WriteLine("       Review the scalar assignment rules in Shader Instructions.doc.");
    error_ = true;
  }
  if (IsNeverTrans(a) && unit == kUnitTrans) {
    WriteError("Error: Scalar op is assigned to trans unit but is not using a trans opcode.");
    WriteLine("       Review the scalar assignment rules in Shader Instructions.doc.");
    error_ = true;
  }
  if (target_ == DisasmTarget::Vexan && a.isOp2 && a.opcode == kOpFltToInt && unit != kUnitTrans) {
    Fail("Error: FLT_TO_INT must be assigned to trans unit on Brolla to get truncate rounding mode.");
  }
}

// Returns false only for a missing GPR index; the shared GPR message is written without failing.
// Modes 0 and 5 do not need the index.
bool TovanDisassembler::CheckDestAddressing(const AluStruct& a) {
  const unsigned rel = a.dst.rel;
  if (IsTovanTarget(target_) && (rel == 6 || rel == 7)) WriteError("ERROR: shared GPRs is valid for Lunsk and later");
  if (target_ == DisasmTarget::TovanA && rel != 0 && rel != 5 && !chk_.gprIndexValid) {
    WriteError(
        "Error: A MOVA_GPR_INT instruction needs to be executed before base relative addressing can be used.");
    error_ = true;
    return false;
  }
  return true;
}

// Checks source n against state left by earlier instructions: index registers, the waterfall bit,
// the extended constant clause and the LDS queue.
void TovanDisassembler::CheckSourceAddressing(const AluStruct& a, int n) {
  const AluOperand& s = a.src[n];
  const unsigned sel = s.sel;
  const unsigned rel = s.rel;
  if (sel < kSelGprEnd) {
    if (IsTovanTarget(target_) && (rel == 6 || rel == 7))
      WriteError("ERROR: shared GPRs is valid for Lunsk and later");
    // Only modes 1 to 4 depend on the GPR index for a source, a narrower set than for a
    // destination.
    if (target_ == DisasmTarget::TovanA && rel >= 1 && rel <= 4 && !chk_.gprIndexValid) {
      WriteError(
          "Error: A MOVA_GPR_INT instruction needs to be executed before base relative addressing can be used.");
      error_ = true;
    }
    return;
  }
  // Selectors 768 to 799 belong to kc2 and 800 to 831 to kc3, both of which need a preceding
  // CF_ALU_EXTENDED.
  if (sel >= 768 && sel < 832 && !extPending_) {
    WriteErrorf("ERROR: kc%u is used but didn't see CF_ALU_EXTENDED\n", sel < 800 ? 2u : 3u);
    error_ = true;
  }
  if (IsCfile(sel) && rel != 0) {
    if (IsTovanTarget(target_) && !clauseCf_.usesWaterfall) {
      Fail("Error: Use of relative addressing without setting the USES_WATERFALL on ALU CF instruction.");
    }
    // Modes 1 to 4 use A0.x to A0.w and mode 7 uses A0.x again; -1 marks modes that need no A0
    // component.
    static constexpr int kA0Component[8] = {-1, 0, 1, 2, 3, -1, -1, 0};
    const int comp = kA0Component[rel & 7];
    if (comp >= 0 && !chk_.a0Written[comp]) {
      Fail("Error: A  MOVA instruction needs to be executed before base relative addressing can be used.");
    }
  }
  if (sel == kSelLiteral && rel != 0) {
    Fail("Error: Src Relative addressing is illegal for literals.");
  }
  // Only queue reads are tested here; the direct LDS selectors do not depend on queue contents.
  const bool isA = sel == kSelLdsQa || sel == kSelLdsQaPop;
  const bool isB = sel == kSelLdsQb || sel == kSelLdsQbPop;
  if (isA || isB) {
    // The emptiness test must come first, because the head entry means something only while the
    // queue holds one.
    if (ldsCount_ == 0) {
      WriteLine(isA ? "Error: oQA is used but lds-queue is empty" : "Error: oQB is used but lds-queue is empty");
      error_ = true;
    } else if ((isA && !ldsQueue_[ldsHead_].a) || (isB && !ldsQueue_[ldsHead_].b)) {
      WriteLine(isA ? "Error: oQA is used but not written" : "Error: oQB is used but not written");
      error_ = true;
    }
  }
  // 1 is param, 2 queue and 3 direct; 0 means the source is none of these and leaves the recorded
  // mode alone.
  std::uint8_t mode = 0;
  if (sel >= kSelParamBegin && sel < kSelParamEnd) mode = 1;
  if (sel >= kSelLdsQa && sel <= kSelLdsQbPop) mode = 2;
  if (sel == kSelLdsA || sel == kSelLdsB) mode = 3;
  if (mode != 0) {
    if (chk_.ldsMode != 0 && chk_.ldsMode != mode) {
      Fail("ERROR: lds-src must be in the same mode: param, queue, or direct\n");
    }
    // Stored even after a mismatch, so later sources are compared with the latest mode.
    chk_.ldsMode = mode;
  }
}

void TovanDisassembler::CheckLdsIndexSlot(const AluStruct& a) {
  if (a.dst.chan != 0) {
    Fail("Error: lds operation must be at x slot");
  }
}

// Records index registers written by a slot, which the addressing checks of later instructions
// rely on. A MOVA marks the A0 component of the vector unit it runs on, so one on unit 1 makes
// A0.y usable.
void TovanDisassembler::NoteSlotPrinted(int slot) {
  const AluStruct& a = group_[slot];
  if (!a.isOp2) return;
  const int unit = slotUnit_[slot];
  if (slot < 4 && unit >= 0 && unit < 4 && InRanges(a.opcode, kMovaOps)) chk_.a0Written[unit] = true;
  if (a.opcode == kOpMovaGprInt) chk_.gprIndexValid = true;
}

// Gathers facts about a finished group. Some rules can be judged at once, while the predicate and
// barrier state is kept for CheckClauseEnd.
void TovanDisassembler::CheckAfterGroup(bool lastInClause) {
  bool hasKill = false, hasBarrier = false, predSets = false;
  // The last slot's bit stands for the whole group.
  const bool lastUpdatesMask = groupSlots_ > 0 && group_[groupSlots_ - 1].updateExecMask;
  for (int i = 0; i < groupSlots_; ++i) {
    const AluStruct& a = group_[i];
    hasKill = hasKill || IsKillOp(a);
    hasBarrier = hasBarrier || (a.isOp2 && a.opcode == kOpGroupBarrier);
    if (IsPredicateSetOp(a) && lastUpdatesMask) {
      // Counted per slot, so two predicate ops in one group already make two.
      ++chk_.predSetCount;
      predSets = true;
    }
  }
  // Overwritten by every group, so at the end of the clause it describes the last one.
  chk_.latestGroupHeldPredSet = predSets;
  if (stage_ == kStagePixel && hasKill && !lastInClause) {
    Fail("Error: Kill needs to be the last inst in an alu clause.");
  }
  // Once set it stays set for later groups, and the message waits until the clause ends.
  if (hasBarrier && !lastInClause) chk_.barrierOutsideLast = true;
}

// Relies on CheckAfterGroup having run for each group of the clause. The predicate rules apply
// only to clauses that push before executing, and both of their messages can appear.
void TovanDisassembler::CheckClauseEnd() {
  if (chk_.barrierOutsideLast) {
    WriteLine("Error: group_barrier need to be placed in the last vliw of a clause.");
    error_ = true;
  }
  if (clauseCf_.opcode != kAluCfPushBefore) return;
  if (chk_.predSetCount > 1) {
    Fail("Error: More than 1 predset in alu_push_before");
  }
  if (chk_.predSetCount >= 1 && !chk_.latestGroupHeldPredSet) {
    Fail("Error: predset is not the last inst in alu_push_before");
  }
}

// Writes its message without setting the error flag.
void TovanDisassembler::CheckWaitAck() {
  if (IsTovanTarget(target_)) WriteError("ERROR: CF WaitForAck is valid for Lunsk and later");
}

// Accepts the first final export of each type and refuses the next one. Types 0, 1 and 2 are
// pixel, position and parameter, matching the order of the messages.
bool TovanDisassembler::CheckDoneExport(const CfExpStruct& e) {
  static constexpr const char* kMessage[3] = {
      "ERROR: The last export on pixel has already been specified.",
      "ERROR: The last export on pos has already been specified.",
      "ERROR: The last export on param has already been specified.",
  };
  const bool done = e.opcode == kExpExportDone || e.opcode == kExpExportDoneEndIsNext;
  // Also keeps larger type values from indexing past the three messages.
  if (!done || e.type > 2) return true;
  if (chk_.doneExport[e.type]) {
    Fail(kMessage[e.type]);
    return false;
  }
  chk_.doneExport[e.type] = true;
  return true;
}

void TovanDisassembler::CheckRatExport(const CfExpStruct& e) {
  static constexpr const char* kMaskMessage = "ERROR: Combined cacheless mem_RAT has incorrect comp_mask: ";
  // In binary the accepted masks are 1001 and 1011, so only bit 1 may vary.
  if (e.opcode == kExpMemRatCombinedCacheless && e.compMask != 0x9 && e.compMask != 0xB) {
    WriteError(kMaskMessage);
    WriteErrorf("expected_mask = 0x9 or 0xb; actual_mask = 0x%x", e.compMask);
    error_ = true;
  }
  // Other RAT writes need all four components, except instruction 20 on Wyran.
  if (e.opcode == kExpMemRat && e.compMask != 0xF && !(target_ == DisasmTarget::Wyran && e.ratInst == 20)) {
    WriteError(kMaskMessage);
    WriteErrorf("expected_mask = 0xf; actual_mask = 0x%x", e.compMask);
    error_ = true;
  }
  if (e.opcode != kExpMemRatCombinedCacheless) return;
  static constexpr const char* kOpMessage = "ERROR: Cacheless mem_RAT has incorrect rat op: ";
  // Instruction 1 gets only this message, while one such as 5 fails the second test too and gets
  // both. Neither sets the error flag, unlike the mask checks above.
  if (e.ratInst != 2 && e.ratInst != 20) {
    WriteError(kOpMessage);
    WriteErrorf("expect_rat_op = %s or %s, actual_rat_op, %s", "STORE_RAW", "STORE_DWORD__Wyran",
                RatOpName(e.ratInst));
  }
  if (e.ratInst != 1 && e.ratInst != 2 && e.ratInst != 20) {
    WriteError(kOpMessage);
    WriteErrorf("expect_rat_op = %s, %s or %s, actual_rat_op, %s", "STORE_TYPED", "STORE_RAW", "STORE_DWORD__Wyran",
                RatOpName(e.ratInst));
  }
}

// Judges flags collected over the whole program, so it is meaningful only after the last
// instruction. The conditions are tried in order and only the first that holds is reported;
// targets outside the Vexan group pass unchecked.
bool TovanDisassembler::CheckProgramEnd() {
  if (!IsVexanGroup(target_)) return true;
  const char* message = nullptr;
  if (uavRead_ && unmarkedUavWrite_)
    message = "ERROR: Shader reads uav or scatter, missing setting MARK bit on scatter or uav writes \n";
  else if (unmarkedScratchWrite_)
    message = "ERROR: Missing setting MARK bit on scratch writes \n";
  else if (unmarkedAckWrite_)
    message = "ERROR: Missing setting MARK bit on ack'ed writes \n";
  if (message == nullptr) return true;
  Fail(message);
  return false;
}

}  // namespace orv::vliw
