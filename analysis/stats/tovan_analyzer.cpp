// The analyzer's walk: one pass over the CF program from the first
// instruction to the one with the end-of-program bit, counting clauses,
// groups and fetches into the current cost level.
#include "analysis/stats/tovan_analyzer.h"

#include <array>

namespace orv::stats {

using vliw::AluStruct;
using vliw::CfAluStruct;
using vliw::CfExpStruct;
using vliw::CfNormalStruct;
using vliw::DisasmTarget;

namespace {

// Normal-class CF opcodes by what the walk does with them.
enum class CfAction : std::uint8_t {
  None, TexClause, VtxClause, LoopStart, LoopEnd, LoopContinue, LoopBreak, Else, Call, CallFs, Push,
  PushElse, Pop, Emit, OwnHandler,
};
// Opcodes not listed stay None: the walk counts them as CF instructions but gives them no cost.
constexpr auto kCfActions = [] {
  std::array<CfAction, 256> a{};
  for (auto& x : a) x = CfAction::None;
  a[1] = a[30] = CfAction::TexClause;
  a[2] = a[31] = a[3] = CfAction::VtxClause;
  a[4] = a[6] = a[7] = CfAction::LoopStart;
  a[5] = CfAction::LoopEnd;
  a[8] = CfAction::LoopContinue;
  a[9] = CfAction::LoopBreak;
  a[13] = CfAction::Else;
  a[18] = CfAction::Call;
  a[19] = CfAction::CallFs;
  a[11] = CfAction::Push;
  a[12] = CfAction::PushElse;
  a[14] = CfAction::Pop;
  a[21] = a[22] = a[23] = CfAction::Emit;
  a[26] = a[32] = a[35] = CfAction::OwnHandler;  // WAIT_ACK, GDS clause, JUMPTABLE
  return a;
}();

constexpr bool InConstCache23(unsigned sel) { return sel >= 768 && sel < 832; }

}  // namespace

// Resets the state of the previous run, so one analyzer can serve many programs. The code is
// borrowed for the walk, not copied. Returns false on missing input, a failed walk or unbalanced
// levels.
bool TovanAnalyzer::ComputeStats(const void* code, std::uint32_t sizeBytes, HwStatsRecord* stats,
                                 const ChipRecord* chip, float weight, float avgLoopIterations,
                                 int maxLoopIterations, int /*unused*/, int fetchShaderCost) {
  if (code == nullptr || sizeBytes == 0 || stats == nullptr || chip == nullptr) return false;
  d_ = weight;
  avgIter_ = avgLoopIterations;
  maxIter_ = maxLoopIterations;
  fetchShaderCost_ = fetchShaderCost;
  SetTarget(ChipToDisasmTarget(chip->id));

  ResetWalk();
  code_ = static_cast<const std::uint8_t*>(code);
  size_ = sizeBytes;
  n_ = {};
  predicated_ = false;
  waterfall_ = false;
  overflow_ = false;
  execUpdates_ = 0;
  loopExit_ = execPredicated_ = false;
  for (bool& d : doneExport_) d = false;
  levels_.clear();
  pending_.clear();
  predicates_.clear();
  loops_.clear();
  levels_.emplace_back();  // the root

  // Everything is computed into a copy; the caller's record changes only on success.
  HwStatsRecord local = *stats;
  // Some checks only set error_ and let the walk go on, so a walk that returns true must still be
  // tested here.
  const bool walked = Walk() && !error_ && !overflow_;
  bool ok = false;
  if (walked) {
    // Kept before scaling, so the raw group and fetch costs can still be read after the levels are
    // cleared.
    rootRaw_ = Current();
    FinalStatistics(local, *chip);
    // Only the root may remain. An unclosed PUSH_ELSE, for example, leaves a second level, and the
    // finished statistics are then dropped.
    ok = levels_.size() == 1 && pending_.empty() && predicates_.empty();
  }
  levels_.clear();
  pending_.clear();
  if (ok) *stats = local;
  return ok;
}

bool TovanAnalyzer::Walk() {
  while (!eopSeen_) {
    // cfIndex_ names the instruction handled last, so the next one starts 8 bytes further on. The
    // 64-bit offset keeps the range test below from wrapping.
    const std::uint64_t off = static_cast<std::uint64_t>(cfIndex_ + 1) * 8;
    if (off + 8 > size_) return false;  // no end-of-program bit before the end of the code
    std::uint32_t w[2];
    vliw::LoadWords(code_, off, w, 2);
    if (!HandleCf(w)) return false;
  }
  return true;
}

bool TovanAnalyzer::HandleCf(const std::uint32_t* w) {
  ++cfIndex_;
  ++n_.cfInstructions;
  const std::uint32_t cls = vliw::Bits(w[1], 28, 2);
  if (cls == vliw::kCfClassExport || cls == vliw::kCfClassNormal) {
    // Any instruction but an ALU clause leaves an extended ALU instruction incomplete.
    if (extPending_) error_ = true;
    // Clearing the flag does not undo the failure: error_ stays set and ComputeStats rejects the
    // run even if the handler returns true.
    extPending_ = false;
  }
  if (cls == vliw::kCfClassExport) return HandleExport(w);
  if (cls == vliw::kCfClassNormal) return HandleNormal(w);
  return HandleAluCf(w);
}

bool TovanAnalyzer::HandleExport(const std::uint32_t* w) {
  CfExpStruct e;
  ConvertCfRawBitsToCfExpStruct(w, &e, target_);
  if (e.endOfProgram) eopSeen_ = true;
  const unsigned op = e.opcode;
  if (op > 94) {
    error_ = true;
    return false;
  }
  if (op == vliw::kExpExport || op == vliw::kExpExportDone) {
    // Types 0 to 2 each have a flag, and the test also keeps the index in range. The flag is
    // checked before it is set, so a second EXP_DONE of the same type fails just as a later EXP
    // does.
    if (e.type < 3) {
      if (doneExport_[e.type]) {
        error_ = true;
        return false;
      }
      if (op == vliw::kExpExportDone) doneExport_[e.type] = true;
    }
  }
  if (op == vliw::kExpMemRat || op == vliw::kExpMemRatCacheless || op == vliw::kExpMemRatCombinedCacheless) {
    if (!(e.ratInst < 52 && (e.type == 1 || e.type == 3))) {
      error_ = true;
      return false;
    }
  }
  ++n_.exports;
  // The burst field holds the count minus one: a burst of 3 costs 4, yet it counts as one export
  // instruction.
  AddCost(kCostExp, static_cast<float>(e.burstCount + 1u));
  return true;
}

bool TovanAnalyzer::HandleNormal(const std::uint32_t* w) {
  CfNormalStruct cf;
  ConvertCfRawBitsToCfNormalStruct(w, &cf, target_);
  if (cf.endOfProgram) eopSeen_ = true;
  const LevelOpener opener{vliw::kCfClassNormal, cf.opcode};
  switch (kCfActions[cf.opcode]) {
    case CfAction::TexClause:
      return AnalyzeFetchClause(cf.addr, cf.count, true);
    case CfAction::VtxClause:
      return AnalyzeFetchClause(cf.addr, cf.count, false);
    case CfAction::LoopStart:
      // The address is kept so that a break anywhere inside the loop can tag its level with the
      // innermost loop.
      loops_.push_back(cf.addr);
      return PushLevel(opener, cf.addr);
    case CfAction::LoopEnd: {
      // The loop is closed while its entry is still on loops_. A LOOP_END without a start finds
      // the stack empty and fails.
      const bool closed = CloseLoop();
      if (loops_.empty()) return false;
      loops_.pop_back();
      return closed;
    }
    case CfAction::LoopContinue:
      return PushLevel(opener, cf.addr);
    case CfAction::LoopBreak:
      return PushLevel(opener, loops_.empty() ? -1 : loops_.back());
    case CfAction::Else:
      // The then side is set aside and a fresh level collects the else side; the two are merged
      // later. Sides of 3 and 1 ALU groups give min 1, max 3 and average 2.
      return MoveToPending() && PushLevel(opener, -1);
    case CfAction::Call:
      if (static_cast<std::int64_t>(cf.addr) > highestCall_) highestCall_ = cf.addr;
      return true;
    case CfAction::CallFs:
      // The count is rounded up to whole fetches of eight while the cost stays exact: a cost of 9
      // adds 2 fetches but 9 to the vertex cost.
      n_.vertexFetches += static_cast<std::uint32_t>((fetchShaderCost_ + 7) / 8);
      AddCost(kCostVtx, static_cast<float>(fetchShaderCost_));
      return true;
    case CfAction::Push:
      // Only a predicate entry is made here; the cost level opens when an ALU clause updates the
      // exec mask. PUSH_ELSE has no such clause to wait for and opens its level at once.
      PushPredicate();
      return true;
    case CfAction::PushElse:
      PushPredicate();
      return PushLevel(opener, -1);
    case CfAction::Pop:
      PopPredicates(cf.popCount);
      PopLevels(cf.popCount);
      return true;
    case CfAction::Emit:
      ++n_.emits;
      AddCost(kCostEmit, 1.0f);
      return true;
    case CfAction::OwnHandler:
      return PrintCfNormal(cf, w);  // prints nothing here; walks the GDS clause, decodes the jump table
    case CfAction::None:
      return true;
  }
  return true;
}

bool TovanAnalyzer::HandleAluCf(const std::uint32_t* w) {
  CfAluStruct cf;
  ConvertCfRawBitsToCfAluStruct(w, &cf, target_);
  const unsigned k = cf.opcode;
  const LevelOpener opener{vliw::kCfClassAlu, cf.opcode};
  loopExit_ = false;
  // The entry must exist before the clause runs, because the clause itself may open the level that
  // belongs to it.
  if (k == vliw::kAluCfPushBefore) PushPredicate();
  if (k == vliw::kAluCfContinue || k == vliw::kAluCfBreak) loopExit_ = true;
  if (k == vliw::kAluCfExtended) {
    extPending_ = true;  // the second half follows; no clause now
    return true;
  }
  const bool noWaterfall = vliw::IsUlvanTarget(target_) || target_ == DisasmTarget::Vexan;
  // Bit 25 of the instruction: recorded as USES_WATERFALL for the Tovan targets, unnamed for Wyran.
  waterfall_ = noWaterfall ? false : (cf.usesWaterfall || cf.unprintedFlag);
  // The result is held back so that the pops and pushes below happen after the clause: its groups
  // must be charged to the level that is still open.
  const bool ok = AnalyzeAluClause(cf);
  extPending_ = false;
  switch (k) {
    case vliw::kAluCf:
      // A Wyran clause can break through its exec-mask operation under the plain ALU opcode; it
      // then needs the same predicate entry as ALU_BREAK.
      if (execPredicated_) PushPredicate();
      break;
    case vliw::kAluCfBreak:
      PushPredicate();
      break;
    case vliw::kAluCfPopAfter:
      PopPredicates(1);
      PopLevels(1);
      break;
    case vliw::kAluCfPop2After:
      PopPredicates(2);
      PopLevels(2);
      break;
    case vliw::kAluCfElseAfter:
      if (MoveToPending()) PushLevel(opener, -1);
      break;
    default:
      break;
  }
  return ok;
}

bool TovanAnalyzer::SourcesPass(const AluStruct& a) {
  const int n = CountAluSources(a).sources;
  // The waterfall flag matters only for the remaining targets, which otherwise may not address the
  // constant file relatively.
  const bool relCfileAllowed = vliw::IsUlvanTarget(target_) || target_ == DisasmTarget::Vexan || waterfall_;
  for (int s = 0; s < n; ++s) {
    const vliw::AluOperand& src = a.src[s];
    // Constant caches 2 and 3 can be reached only if an extended ALU instruction came directly
    // before this clause.
    if (InConstCache23(src.sel) && !extPending_) return false;
    if (src.sel == vliw::kSelLiteral && src.rel != 0) return false;
    if (src.sel >= vliw::kSelCfileBegin && src.sel < vliw::kSelCfileEnd && src.rel != 0 && !relCfileAllowed)
      return false;
    // LDS queue reads (219, 220) are accepted: the analyzer keeps no queue.
  }
  return true;
}

bool TovanAnalyzer::AnalyzeAluClause(const CfAluStruct& cf) {
  predicated_ = false;
  execPredicated_ = false;
  // The range is checked before any word is loaded. Slots are 8 bytes, and the count field is one
  // less than their number.
  if (!CheckClauseRange(cf.addr, cf.count, 8)) return false;
  const std::uint64_t base = static_cast<std::uint64_t>(cf.addr) * 8;
  const std::uint64_t slots = static_cast<std::uint64_t>(cf.count) + 1;
  const int perGroup = target_ == DisasmTarget::Wyran ? 4 : 5;
  const LevelOpener opener{vliw::kCfClassAlu, cf.opcode};

  std::uint64_t slot = 0;
  int inGroup = 0;
  while (slot < slots) {
    std::uint32_t w[2];
    vliw::LoadWords(code_, base + slot * 8, w, 2);
    AluStruct spill;
    // Slots beyond the buffer are decoded into a throwaway, so a damaged group cannot overrun
    // group_. They are still counted: seven slots report seven used and none empty.
    AluStruct& a = inGroup < kMaxGroupSlots ? group_[inGroup] : spill;
    ConvertAluRawBitsToAluStruct(w, &a, target_);
    ++inGroup;
    ++slot;
    if (!a.last && !error_) continue;

    // The group is complete; its literals follow it.
    const int held = inGroup < kMaxGroupSlots ? inGroup : kMaxGroupSlots;
    const int nlit = CountGroupLiterals(held, base + slot * 8);
    if (nlit < 0) return false;  // literals past the end of the code
    // Two 32-bit literals fill one slot. Without this skip they would be decoded as ALU
    // instructions.
    slot += static_cast<std::uint64_t>(nlit / 2);
    execUpdates_ = 0;
    for (int i = 0; i < held; ++i) {
      const AluStruct& g = group_[i];
      if (!SourcesPass(g)) error_ = true;
      if (g.isOp2 && g.updateExecMask) {
        ++execUpdates_;
        predicated_ = true;
      }
      if (target_ == DisasmTarget::Wyran && g.execMaskOp == 1) loopExit_ = execPredicated_ = true;
    }
    ++n_.aluGroups;
    // The group is charged before its exec-mask updates open levels, so a predicate group belongs
    // to the outer level and only later groups to the inner one.
    AddCost(kCostAlu, 1.0f);
    n_.slotsUsed += static_cast<std::uint32_t>(inGroup);
    if (inGroup < perGroup) n_.slotsEmpty += static_cast<std::uint32_t>(perGroup - inGroup);
    if (error_) return false;
    // Each update in the group opens its own level. On a loop exit the level carries the innermost
    // loop's address, or -1 outside a loop.
    for (int u = 0; u < execUpdates_; ++u) {
      const bool ok = loopExit_ ? PushLevel(opener, loops_.empty() ? -1 : loops_.back(), execPredicated_)
                                : PushLevel(opener, -1, false);
      if (!ok) return false;
    }
    inGroup = 0;
  }
  return true;
}

bool TovanAnalyzer::AnalyzeFetchClause(std::uint32_t addr, std::uint32_t count, bool texture) {
  if (!CheckClauseRange(addr, count, 16)) return false;
  const std::uint64_t base = static_cast<std::uint64_t>(addr) * 8;
  // The count is one less than the number of fetches, so a count of 3 walks four. Each takes 16
  // bytes, of which the first three words are decoded.
  for (std::uint64_t i = 0; i <= count; ++i) {
    std::uint32_t w[3];
    vliw::LoadWords(code_, base + i * 16, w, 3);
    if (texture) {
      vliw::TexStruct t;
      ConvertTexRawBitsToTexStruct(w, &t, target_);
      ++n_.textureFetches;
      AddCost(kCostTex, 1.0f);
    } else {
      vliw::VtxStruct v;
      ConvertVtxRawBitsToVtxStruct(w, &v, target_);
      ++n_.vertexFetches;
      AddCost(kCostVtx, 1.0f);
    }
    // This also stops a clause that follows an incomplete extended ALU instruction, since HandleCf
    // has set error_ by then.
    if (error_) return false;
  }
  return true;
}

}  // namespace orv::stats
