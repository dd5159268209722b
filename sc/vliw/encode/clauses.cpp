// Clause formation: the clause an instruction needs, closing ALU and fetch
// clauses into their CF words, merging an ALU clause into the previous one
// with the constant-cache banks reconciled, and the CF words of the
// control-flow constructs.
#include <algorithm>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc::vliw {

namespace {
// Gathers instruction words into one open clause and, when that clause closes, writes the CF word
// holding its start, length and modes. The append methods fix the clause kind at the first word
// and advance counters that hold the last index, so -1 means empty and the length is the counter
// plus one. CloseClause picks the closing routine, offering an ALU clause to the previous clause
// first, and then resets the counters. The jump and loop builders write to the same CF stream, and
// the jump targets and loop starts they record keep a merge from moving words across them.
constexpr uint32_t kFetchPadding = 0x0DEADFEC;
// Select base of constant-cache bank 0..3.
constexpr int32_t kBankBase[4] = {128, 160, 256, 288};
constexpr uint32_t kAluClause = 8;
constexpr uint32_t kAluPushBefore = 9;
constexpr uint32_t kAluExtension = 12;
constexpr uint32_t kRegKindLds = 90;
constexpr uint32_t kInstJoinsClause = 0x10;
}  // namespace

// ---- Words of the open clause ----

void TovanMachineAssembler::AppendAluWord(const uint32_t* word, AluWordKind kind, bool copyProgram) {
  // The first word decides the kind. A later word joins whatever clause is open, so a caller that
  // needs another kind has to close the current clause first.
  if (clauseKind_ == kClauseNone) clauseKind_ = copyProgram ? kClauseCopyAlu : kClauseAlu;
  ++clauseSlots_;
  if (kind != AluWordKind::Literal) {
    // The map marks slots that hold instructions. Literal slots stay clear because their bits are
    // plain data that later passes must not decode or rewrite. A group of three instructions and
    // two literals ends with clauseSlots_ at 4, map bits 0 to 2 set and clauseInsts_ at 0.
    openMap_.Set(static_cast<uint32_t>(clauseSlots_));
    // Groups are counted by their last-instruction bit, so clauseInsts_ + 1 is the number of
    // groups, not of words.
    if (Enc().Get(EncField::AluLast, word) != 0) ++clauseInsts_;
    if (kind == AluWordKind::EffectInstruction) clauseEffect_ = true;
  }
  Alu(Prog(copyProgram) == 1).Append(word);
}

// Counts in clauseInsts_ and leaves clauseSlots_ alone, as a fetch clause is measured in whole
// fetch instructions. The padding goes into a local copy, so the caller's word is unchanged.
void TovanMachineAssembler::AppendFetchWord(const uint32_t* word, ClauseKind kind) {
  if (clauseKind_ == kClauseNone) clauseKind_ = kind;
  uint32_t w[4] = {word[0], word[1], word[2], word[3]};
  Enc().Set(EncField::FetchPadding, w, kFetchPadding);
  ++clauseInsts_;
  Fetch().Append(w);
}

// ---- Clause kinds ----

ClauseKind TovanMachineAssembler::ClauseKindOf(ClauseKind k, const IRInst* inst) {
  const OpcodeInfo* info = inst->info;
  auto bit = [info](uint32_t byte, int b) { return ((info->FlagByte(byte) >> b) & 1) != 0; };
  auto resultKind = [](const IRInst* i) { return i && i->GetOperand(0) ? i->GetOperand(0)->kind : 0u; };
  if (bit(16, 0)) return kClauseTexture;
  if (bit(16, 3) || bit(19, 2)) {
    if (bit(16, 3)) AddStat(kStatClauseKindTests, 1);
    // Vertex clauses are chosen here on plain revisions alone; the others send these fetches
    // through a texture clause. The option moves immediate constant loads there on plain revisions
    // too.
    if ((Option(sc::Option::ConstantBufferFetchThroughTexture) && info->opcode == IrOp::IrImmedConstLoad) ||
        !target_->IsPlainRevision())
      return kClauseTexture;
    return kClauseVertex;
  }
  if (bit(20, 5) || bit(20, 7)) return kClauseTexture;
  // This case looks at the kind of the register that source 1's instruction produces, while the
  // next one looks at the instruction's own result. A missing source or operand reads as kind 0
  // and so gives a vertex clause.
  if (bit(20, 2)) return resultKind(inst->GetSourceInst(1)) == kRegKindLds ? kClauseTextureLds : kClauseVertex;
  if (bit(20, 3)) return resultKind(inst) == kRegKindLds ? kClauseTextureLds : kClauseVertex;
  if (info->opcode == IrOp::IrCbLoad)
    return Option(sc::Option::ConstantBufferFetchThroughTexture) || !target_->IsPlainRevision() ? kClauseTexture
                                                                                                : kClauseVertex;
  if (bit(16, 7)) return kClauseAlu;
  if (bit(22, 7)) return kClauseOther;
  return (inst->flags[0] & kInstJoinsClause) != 0 ? k : kClauseNone;
}

// Returns the extra slots a sample needs for its gradients: 0 when the opcode takes none or when
// the sample just before it set up the same ones, otherwise 2.
int32_t TovanMachineAssembler::GradientSetupSlots(const IRInst* inst) const {
  if (((inst->info->FlagByte(16) >> 4) & 1) == 0) return 0;
  // The gradients set up for the sample just before it in the open clause serve it too.
  const bool fetchOpen = clauseKind_ != kClauseNone && clauseKind_ != kClauseAlu && clauseKind_ != kClauseCopyAlu &&
                         clauseInsts_ >= 0;
  // The cast gives null both when there is no previous node and when that node is not an IRInst,
  // and either way the setup is counted in full.
  const auto* before = dynamic_cast<const IRInst*>(inst->previous);
  if (!fetchOpen || before == nullptr || before->info == nullptr || before->info->opcode != inst->info->opcode)
    return 2;
  const int32_t samplerA = inst->sampler ? static_cast<int32_t>(inst->sampler->samplerId) : -1;
  const int32_t samplerB = before->sampler ? static_cast<int32_t>(before->sampler->samplerId) : -1;
  // Reuse needs the same sources 2 and 3, the same resource and the same sampler. A missing
  // sampler counts as -1, so two samples without one still match.
  if (before->GetSourceInst(2) == inst->GetSourceInst(2) && before->GetSourceInst(3) == inst->GetSourceInst(3) &&
      GetResourceId(before) == GetResourceId(inst) && samplerA == samplerB)
    return 0;
  return 2;
}

// ---- Closing ----

void TovanMachineAssembler::CloseClause() {
  switch (clauseKind_) {
    case kClauseAlu:
      // A successful merge extends the previous CF word, and no new one is pushed. A refused merge
      // leaves the streams and the clause state untouched, so the ordinary close can follow.
      if (!(Option(sc::Option::MergeAluClauses) && TryMergeAluClause())) CloseAluClause();
      break;
    case kClauseCopyAlu: CloseCopyAluClause(); break;
    case kClauseTexture:
    case kClauseTextureLds:
    case kClauseVertex:
    case kClauseOther: CloseFetchClause(); break;
    case kClauseNone: break;
  }
  clauseKind_ = kClauseNone;
  // Back to -1, so that the first word of the next clause gets slot 0.
  clauseSlots_ = -1;
  clauseInsts_ = -1;
}

void TovanMachineAssembler::CloseAluClause() {
  const TovanLowLevelAssem& enc = Enc();
  // The clause word has room for banks 0 and 1 without index modes. Locks on banks 2 and 3, or an
  // index mode on any bank, need an extension word, which must sit directly before the clause word
  // because the merge looks for it there.
  bool extension = locks_[2].mode != 0 || locks_[3].mode != 0;
  for (const KcacheLock& l : locks_) extension = extension || l.indexMode != 0;
  if (extension) {
    uint32_t e[2] = {};
    enc.Set(EncField::AluCfInst, e, kAluExtension);
    if (Option(sc::Option::AluExtBarrierSet)) enc.Set(EncField::AluCfBarrier, e, 1);
    for (int i = 2; i < 4; ++i)
      if (locks_[i].mode != 0) {
        enc.SetKcacheBank(e, static_cast<uint32_t>(locks_[i].buffer), i);
        enc.SetKcacheMode(e, static_cast<uint32_t>(locks_[i].mode), i);
        // The field counts in steps of 16 constants: a lock at address 48 is stored as 3, and
        // MergeKcacheBanks multiplies it back.
        enc.SetKcacheAddr(e, static_cast<uint32_t>(locks_[i].address / 16), i);
      }
    for (int i = 0; i < 4; ++i)
      if (locks_[i].indexMode != 0) enc.SetKcacheIndexMode(e, static_cast<uint32_t>(locks_[i].indexMode), i);
    PushCf(e);
  }
  uint32_t w[2] = {};
  enc.Set(EncField::AluCfInst, w, kAluClause);
  enc.Set(EncField::AluCfWaterfall, w, waterfall_ ? 1 : 0);
  enc.Set(EncField::AluCfBarrier, w, 1);
  enc.Set(EncField::AluCfWholeQuad, w, wholeQuad_ ? 1 : 0);
  SetCf(EncField::AluCfAddr, w, aluClauseStart_[0]);
  for (int i = 0; i < 2; ++i)
    if (locks_[i].mode != 0) {
      enc.SetKcacheBank(w, static_cast<uint32_t>(locks_[i].buffer), i);
      enc.SetKcacheMode(w, static_cast<uint32_t>(locks_[i].mode), i);
      enc.SetKcacheAddr(w, static_cast<uint32_t>(locks_[i].address / 16), i);
    }
  // The field holds the word count minus one, which is what clauseSlots_ already is: five words
  // are stored as 4.
  SetCf(EncField::AluCfCount, w, static_cast<uint64_t>(clauseSlots_));
  PushCf(w);

  if (shader_) ++shader_->aluClauses;
  AddStat(kStatAluInstructions, clauseInsts_ + 1);
  // The next clause starts right after this one's words. ClauseBlocksMerge relies on that to find
  // the previous clause's words by counting back from here.
  aluClauseStart_[0] += static_cast<uint32_t>(clauseSlots_ + 1);
  // The open clause becomes the previous one: its flags move from entries 0 and 2 to entries 1 and
  // 3, and its instruction map to previousMap_, where the next merge attempt reads them.
  clauseFlags_[1] = clauseFlags_[0];
  clauseFlags_[3] = clauseFlags_[2];
  clauseFlags_[0] = clauseFlags_[2] = false;
  removableHead_ = 0;
  for (KcacheLock& l : locks_) l = KcacheLock{};
  previousMap_ = openMap_;
  openMap_.Clear();
  keptGroupCount_ = clauseInsts_ + 1;
  previousEffect_ = clauseEffect_;
  clauseEffect_ = false;
  waterfall_ = false;
}

// Writes a plain clause word with no constant-cache banks. When Prog gives 1, the word goes to the
// copy program's own CF stream and the shader's clause and instruction counts are left alone.
void TovanMachineAssembler::CloseCopyAluClause() {
  const TovanLowLevelAssem& enc = Enc();
  const int p = Prog(true);
  uint32_t w[2] = {};
  enc.Set(EncField::AluCfInst, w, kAluClause);
  enc.Set(EncField::AluCfBarrier, w, 1);
  SetCf(EncField::AluCfAddr, w, aluClauseStart_[p]);
  SetCf(EncField::AluCfCount, w, static_cast<uint64_t>(clauseSlots_));
  aluClauseStart_[p] += static_cast<uint32_t>(clauseSlots_ + 1);
  openMap_.Clear();
  clauseEffect_ = false;
  if (p == 1) {
    Cf(true).Append(w);
    return;
  }
  PushCf(w);
  if (shader_) ++shader_->aluClauses;
  AddStat(kStatAluInstructions, clauseInsts_ + 1);
}

void TovanMachineAssembler::CloseFetchClause() {
  const TovanLowLevelAssem& enc = Enc();
  const uint32_t count = static_cast<uint32_t>(clauseInsts_ + 1);
  // Checked before the subtraction below is used, since an empty clause would turn count - 1 into
  // a huge unsigned value.
  if (count == 0 || count - 1 > enc.CfCountLimit()) FailLimit(count);
  uint32_t w[2] = {};
  enc.Set(EncField::CfBarrier, w, 1);
  // Both texture kinds use this opcode; the two tests below replace it for vertex clauses and for
  // kClauseOther.
  int32_t op = enc.Query(EncQuery::CfTexClause);
  if (clauseKind_ == kClauseVertex) op = enc.Query(EncQuery::CfVtxClause);
  if (clauseKind_ == kClauseOther) op = enc.Query(EncQuery::CfGdsClause);
  enc.Set(EncField::CfInst, w, static_cast<uint32_t>(op));
  if (clauseKind_ != kClauseVertex && !noValidPixel_ && shader_ && shader_->stageKind == 1 &&
      Option(sc::Option::ValidPixelMode))
    enc.Set(EncField::CfValidPixelMode, w, 1);
  enc.SetCfCount(w, count - 1);
  SetCf(EncField::CfAddr, w, fetchClauseStart_[0]);
  // Fetch addresses count whole fetch instructions: a clause of 3 starting at 10 stores address 10
  // and count 2, and the next one starts at 13.
  fetchClauseStart_[0] += count;
  noValidPixel_ = false;
  PushCf(w);
  if (shader_) ++shader_->fetchClauses;
  AddStat(kStatFetchWords, static_cast<int32_t>(count));
  for (KcacheLock& l : locks_) l = KcacheLock{};
}

// ---- Merging ----

bool TovanMachineAssembler::TryMergeAluClause() {
  const TovanLowLevelAssem& enc = Enc();
  CodeStream& C = Cf();
  CodeStream& A = Alu();
  // Pending entries are jumps patched to the next CF index. Words merged into the clause before
  // that index would be skipped by those jumps.
  if (C.empty() || pendingCount_ != 0) return false;
  // The innermost open loop has its body start at this index, so the words have to stay after it.
  if (loopStarts_.size != 0 && loopStarts_.data[loopStarts_.size - 1] == C.size()) return false;
  uint32_t pIndex = C.size() - 1;
  const uint32_t* P = C.at(pIndex);
  if (!IsAluForm(P)) return false;
  const uint32_t pOp = enc.Get(EncField::AluCfInst, P);
  if (pOp != kAluClause && pOp != kAluPushBefore) return false;
  int32_t eIndex = -1;
  if (pIndex > 0 && IsAluForm(C.at(pIndex - 1)) && enc.Get(EncField::AluCfInst, C.at(pIndex - 1)) == kAluExtension)
    eIndex = static_cast<int32_t>(pIndex - 1);
  const uint32_t pCount = enc.Get(EncField::AluCfCount, P);
  // Both counts are stored minus one, so adding 2 gives the total number of words. Clauses of 100
  // and 28 words give 99 + 27 + 2 = 128 and still fit; one more word is refused.
  if (pCount + static_cast<uint32_t>(clauseSlots_) + 2 > 128) return false;
  // One clause word carries one waterfall setting for all its words, so the two must agree. Where
  // the encoding has no such field, the open clause's flag is taken as unset.
  if ((enc.Get(EncField::AluCfWaterfall, P) != 0) != (waterfall_ && enc.HasField(EncField::AluCfWaterfall)))
    return false;
  if ((enc.Get(EncField::AluCfWholeQuad, P) != 0) != wholeQuad_) return false;
  KcacheLock merged[4];
  int32_t deltas[4] = {};
  if (!MergeKcacheBanks(P, eIndex >= 0 ? C.at(static_cast<uint32_t>(eIndex)) : nullptr, merged, deltas)) return false;
  if (ClauseBlocksMerge(P)) return false;

  if (deltas[0] != 0 || deltas[1] != 0 || deltas[2] != 0 || deltas[3] != 0) {
    for (int32_t c = 0; c <= clauseSlots_; ++c) {
      // Literal slots are skipped, since a constant that happens to look like a bank select would
      // be changed.
      if (!openMap_.Test(static_cast<uint32_t>(c))) continue;
      uint32_t* word = A.at(aluClauseStart_[0] + static_cast<uint32_t>(c));
      RebaseKcacheSel(word, 0, deltas);
      RebaseKcacheSel(word, 1, deltas);
      // The third source is rebased just for words with a nonzero op class; in the others those
      // bits do not hold a source select.
      if (enc.Get(EncField::AluOpClass, word) != 0) RebaseKcacheSel(word, 2, deltas);
    }
  }

  bool needsExtension = merged[2].mode != 0 || merged[3].mode != 0;
  for (const KcacheLock& l : merged) needsExtension = needsExtension || l.indexMode != 0;
  if (eIndex < 0 && needsExtension) {
    // The clause word stays last: its content moves on, its place becomes the extension word.
    const uint32_t copy[2] = {C.at(pIndex)[0], C.at(pIndex)[1]};
    // The word is copied out first and both words are looked up again after the push, so no
    // pointer taken earlier is used past this point. With the clause at index 7, it moves to 8 and
    // 7 becomes the extension, so a jump to 7 still runs both.
    PushCf(copy);
    uint32_t* e = C.at(pIndex);
    e[0] = e[1] = 0;
    enc.Set(EncField::AluCfInst, e, kAluExtension);
    if (Option(sc::Option::AluExtBarrierSet)) enc.Set(EncField::AluCfBarrier, e, 1);
    eIndex = static_cast<int32_t>(pIndex);
    pIndex = C.size() - 1;
  }

  // Drops the open clause's first word, which counts as a group of its own. Every later word moves
  // down one slot, so the instruction map is shifted to match before it is joined to the previous
  // clause's map.
  if (Option(sc::Option::Unnamed101) && removableHead_ != 0 && clauseSlots_ >= 0) {
    A.RemoveAt(aluClauseStart_[0]);
    --clauseSlots_;
    --clauseInsts_;
    if (shader_) --shader_->addedInstructions;
    ClauseWordMap shifted;
    for (uint32_t c = 1; c < 128; ++c)
      if (openMap_.Test(c)) shifted.Set(c - 1);
    openMap_ = shifted;
  }

  for (int32_t c = 0; c <= clauseSlots_; ++c)
    if (openMap_.Test(static_cast<uint32_t>(c))) previousMap_.Set(pCount + 1 + static_cast<uint32_t>(c));
  openMap_.Clear();

  uint32_t* p = C.at(pIndex);
  enc.Set(EncField::AluCfBarrier, p, 1);
  for (int i = 0; i < 2; ++i) {
    enc.SetKcacheBank(p, static_cast<uint32_t>(merged[i].buffer), i);
    enc.SetKcacheMode(p, static_cast<uint32_t>(merged[i].mode), i);
    enc.SetKcacheAddr(p, static_cast<uint32_t>(merged[i].address / 16), i);
  }
  if (eIndex >= 0) {
    uint32_t* e = C.at(static_cast<uint32_t>(eIndex));
    for (int i = 2; i < 4; ++i) {
      enc.SetKcacheBank(e, static_cast<uint32_t>(merged[i].buffer), i);
      enc.SetKcacheMode(e, static_cast<uint32_t>(merged[i].mode), i);
      enc.SetKcacheAddr(e, static_cast<uint32_t>(merged[i].address / 16), i);
    }
    for (int i = 0; i < 4; ++i) enc.SetKcacheIndexMode(e, static_cast<uint32_t>(merged[i].indexMode), i);
  }
  // If dropping the head emptied the clause, clauseSlots_ is -1 and the unsigned sum wraps round
  // to pCount, leaving the old length as it was.
  enc.Set(EncField::AluCfCount, p, pCount + static_cast<uint32_t>(clauseSlots_) + 1);
  waterfall_ = false;

  // The previous clause now holds the groups of both, so the count adds up here, where
  // CloseAluClause replaces it.
  keptGroupCount_ += clauseInsts_ + 1;
  aluClauseStart_[0] += static_cast<uint32_t>(clauseSlots_ + 1);
  AddStat(kStatAluInstructions, clauseInsts_ + 1);
  if (shader_) ++shader_->clauseMerges;
  clauseFlags_[1] = clauseFlags_[0];
  clauseFlags_[3] = clauseFlags_[2];
  clauseFlags_[0] = clauseFlags_[2] = false;
  // The next clause's head is its own: kept set, a later merge would drop its first word.
  removableHead_ = 0;
  for (KcacheLock& l : locks_) l.mode = 0;
  // An effect in either part makes the joined clause one with an effect.
  previousEffect_ = previousEffect_ || clauseEffect_;
  clauseEffect_ = false;
  return true;
}

// Tells whether the previous clause holds something that later words may not be joined to: a flag
// recorded when it closed, an instruction that updates the execution mask, or a fence.
bool TovanMachineAssembler::ClauseBlocksMerge(const uint32_t* p) {
  if (clauseFlags_[3]) return true;
  const TovanLowLevelAssem& enc = Enc();
  const uint32_t count = enc.Get(EncField::AluCfCount, p) + 1;
  if (count > aluClauseStart_[0]) return true;  // the words are not where the clause says
  // The previous clause ends where the open one starts. With a start of 40 and 10 words it covers
  // 30 to 39, and the loop walks them from the last to the first.
  const uint32_t first = aluClauseStart_[0] - count;
  const int32_t fence = HwOpcode(IrOp::IrFence);
  for (uint32_t c = count; c-- > 0;) {
    if (!previousMap_.Test(c)) continue;
    const uint32_t* w = Alu().at(first + c);
    // The execute-mask and AluInst2 fields are read for op class 0 alone, as other classes lay out
    // their words differently.
    if (enc.Get(EncField::AluOpClass, w) != 0) continue;
    if (enc.Get(EncField::AluUpdateExecMask, w) != 0 || static_cast<int32_t>(enc.Get(EncField::AluInst2, w)) == fence)
      return true;
  }
  return false;
}

// ---- Constant cache ----

void TovanMachineAssembler::LockKcacheBank(int32_t bank, int32_t buffer, int32_t address, int32_t mode,
                                           int32_t indexMode) {
  if (bank < 0 || bank >= std::min(target_->kcacheBankCount, 4)) compiler_->Fail(kStatusAssemblerContract, 0);
  KcacheLock& l = locks_[bank];
  // The first lock of a bank in a clause wins. A later call on a locked bank does not change it,
  // so the caller must already know that the held range serves its constants.
  if (l.mode == 0) l = KcacheLock{buffer, address, mode, indexMode};
  if (stats_) {
    // Buffer ids past the word's 32 bits read as all buffers, like an indexed one.
    const bool fits = indexMode == 0 && buffer >= 0 && buffer < 32;
    stats_[kStatConstBuffers] |= fits ? static_cast<int32_t>(1u << buffer) : -1;
  }
  const KcacheLock& a = locks_[0];
  const KcacheLock& b = locks_[1];
  if (a.mode != 0 && b.mode != 0 && a.buffer != b.buffer && a.buffer >= 0 && a.buffer < 32 && b.buffer >= 0 &&
      b.buffer < 32) {
    // A mode that KcacheModeLines gives no length for counts as one address. Mode 1 at 32 covers
    // 32 to 47 and mode 2 at 16 covers 16 to 47, so these two overlap.
    const int32_t aEnd = a.address + std::max(KcacheModeLines(a.mode), 1);
    const int32_t bEnd = b.address + std::max(KcacheModeLines(b.mode), 1);
    if (a.address < bEnd && b.address < aEnd) {
      // Recorded in both directions, so either buffer can be looked up. The record lives on the
      // target and is not cleared when the clause closes.
      target_->overlappingBuffers[a.buffer] |= 1u << b.buffer;
      target_->overlappingBuffers[b.buffer] |= 1u << a.buffer;
    }
  }
}

// Length of a lock in the same units as its address. Mode 3 gives 0, so range checks do not work
// for it and MergeKcacheBanks compares its address exactly.
int32_t TovanMachineAssembler::KcacheModeLines(int32_t mode) {
  return mode == 1 ? 16 : mode == 2 ? 32 : 0;
}

// True for two locks that cover part of the same buffer from different starts. Equal starts are
// not reported, because such locks can share one bank. Mode 2 at 0 and mode 1 at 16 do overlap, as
// both cover 16 to 31.
bool TovanMachineAssembler::KcacheRangesOverlap(const KcacheLock& a, const KcacheLock& b) {
  if (a.mode == 0 || b.mode == 0 || a.buffer != b.buffer || a.address == b.address) return false;
  return a.address < b.address + KcacheModeLines(b.mode) && b.address < a.address + KcacheModeLines(a.mode);
}

// Rebuilds the previous clause's locks from its CF words, then finds a bank for each lock of the
// open clause. The array deltas is indexed by the open clause's bank and says how far its selects
// must move. A false may leave both arrays half filled, but nothing else has been changed.
bool TovanMachineAssembler::MergeKcacheBanks(const uint32_t* p, const uint32_t* e, KcacheLock merged[4],
                                             int32_t deltas[4]) {
  const TovanLowLevelAssem& enc = Enc();
  const int banks = std::clamp(target_->kcacheBankCount, 0, 4);
  for (int i = 0; i < 4; ++i) {
    merged[i] = KcacheLock{};
    deltas[i] = 0;
  }
  for (int i = 0; i < 2; ++i) {
    merged[i].buffer = static_cast<int32_t>(enc.GetKcacheBank(p, i));
    merged[i].mode = static_cast<int32_t>(enc.GetKcacheMode(p, i));
    merged[i].address = static_cast<int32_t>(enc.GetKcacheAddr(p, i)) * 16;
  }
  if (e != nullptr) {
    for (int i = 2; i < 4; ++i) {
      merged[i].buffer = static_cast<int32_t>(enc.GetKcacheBank(e, i));
      merged[i].mode = static_cast<int32_t>(enc.GetKcacheMode(e, i));
      merged[i].address = static_cast<int32_t>(enc.GetKcacheAddr(e, i)) * 16;
    }
    for (int i = 0; i < 4; ++i) merged[i].indexMode = static_cast<int32_t>(enc.GetKcacheIndexMode(e, i));
  }
  for (int i = 0; i < 4; ++i)
    if (locks_[i].mode != 0 && locks_[i].indexMode != 0 && clauseFlags_[1]) return false;
  if (target_->kcacheOverlapCheck)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        if (KcacheRangesOverlap(merged[i], locks_[j])) return false;
  for (int i = 0; i < banks; ++i) {
    const KcacheLock& n = locks_[i];
    if (n.mode == 0) continue;
    int match = -1;
    for (int j = 0; j < banks && match < 0; ++j) {
      const KcacheLock& o = merged[j];
      if (o.mode == 0 || o.buffer != n.buffer || o.indexMode != n.indexMode) continue;
      if (n.mode == 3) {
        // The old lock may grow upward to 32 constants, but its start stays put because the
        // previous clause's words are not rewritten. With the old lock at 64, a 16-long lock at 80
        // fits, while one at 48 needs another bank.
        if (o.mode == 3 && o.address == n.address) match = j;
      } else if (o.mode != 3 && o.address <= n.address && n.address + KcacheModeLines(n.mode) <= o.address + 32) {
        match = j;
      }
    }
    if (match >= 0) {
      KcacheLock& o = merged[match];
      if (n.mode == 3 || (o.address == n.address && n.mode != 2)) {
        deltas[i] = kBankBase[match] - kBankBase[i];
      } else {
        // Adds the distance between the two starts to the change of bank. Moving bank 1 at address
        // 80 into bank 0 at 64 gives 128 + 80 - 160 - 64 = -16: select 165, constant 85, becomes
        // 149, which is 64 + 21.
        deltas[i] = kBankBase[match] + n.address - kBankBase[i] - o.address;
        o.mode = 2;
      }
      continue;
    }
    int free = -1;
    for (int k = 0; k < banks && free < 0; ++k)
      if (merged[k].mode == 0) free = k;
    // Every usable bank is taken by another range, so the clauses cannot share one set of locks.
    if (free < 0) return false;
    // Entered into merged at once, so later locks of the open clause can match it or find the bank
    // taken.
    merged[free] = n;
    deltas[i] = kBankBase[free] - kBankBase[i];
  }
  return true;
}

// Moves one source select by the delta of the bank whose 32-wide window holds it; selects outside
// the four windows, such as 200, stay as they are. With a delta of -32 for bank 1, select 170
// becomes 138.
void TovanMachineAssembler::RebaseKcacheSel(uint32_t* word, int source, const int32_t deltas[4]) const {
  static constexpr EncField kSel[3] = {EncField::AluSrc0Sel, EncField::AluSrc1Sel, EncField::AluSrc2Sel};
  const TovanLowLevelAssem& enc = Enc();
  const int32_t sel = static_cast<int32_t>(enc.Get(kSel[source], word));
  for (int bank : {3, 2, 1, 0}) {
    if (sel >= kBankBase[bank] && sel < kBankBase[bank] + 32) {
      if (deltas[bank] != 0) enc.Set(kSel[source], word, static_cast<uint32_t>(sel + deltas[bank]));
      return;
    }
  }
}

// ---- Predicates of the block kinds ----

TovanMachineAssembler::PredicateOpcodes TovanMachineAssembler::PredicateOpcodesFor(int32_t compareType) {
  // Types 4, 5, 8, 9, 12, 13 share a row with the type two below (their sources swap).
  static constexpr PredicateOpcodes kRows[14] = {
      {38, 44, 43, 81},    {41, 44, 44, 82},    {39, 44, 45, 83},    {40, 44, 46, 84},    {39, 44, 45, 83},
      {40, 44, 46, 84},    {195, 214, 213, 205}, {200, 214, 214, 208}, {195, 214, 213, 205}, {200, 214, 214, 208},
      {196, 214, 215, 206}, {197, 214, 216, 207}, {196, 214, 215, 206}, {197, 214, 216, 207}};
  // No opcode sets a predicate for another type: building one would emit an empty opcode row.
  if (compareType < 0 || compareType > 13) compiler_->Fail(kStatusAssemblerContract, static_cast<uint32_t>(compareType));
  return kRows[compareType];
}

// ---- CF word builders ----

int32_t TovanMachineAssembler::EmitPush(bool flag) {
  AddPushDepth(target_->entriesPerPush, flag);
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(Enc().Query(EncQuery::CfPush)));
  Enc().Set(EncField::CfBarrier, w, 1);
  return static_cast<int32_t>(PushCf(w));
}

int32_t TovanMachineAssembler::EmitPop(int32_t n) {
  // Takes back the stack entries of n pushes, so n has to match the pushes being left or the
  // tracked depth drifts.
  depth_ -= n * target_->entriesPerPush;
  pushEntries_ -= n * target_->entriesPerPush;
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(Enc().Query(EncQuery::CfPop)));
  SetCf(EncField::CfPopCnt, w, static_cast<uint64_t>(std::max(n, 0)));
  Enc().Set(EncField::CfBarrier, w, 1);
  // The address is the word after this pop: if the pop lands at index 20, it continues at 21.
  SetCf(EncField::CfAddr, w, uint64_t{Cf().size()} + 1);
  return static_cast<int32_t>(PushCf(w));
}

// The target is left unset; PatchToHere fills it in through the returned index once the end of the
// block is reached.
int32_t TovanMachineAssembler::EmitElse() {
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(Enc().Query(EncQuery::CfElse)));
  Enc().Set(EncField::CfBarrier, w, 1);
  return static_cast<int32_t>(PushCf(w));
}

int32_t TovanMachineAssembler::EmitJump() {
  // The open clause's CF word must come before the jump, or its instructions would run after the
  // branch.
  CloseClause();
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrCondJmp)));
  Enc().Set(EncField::CfCond, w, 1);
  Enc().Set(EncField::CfBarrier, w, 1);
  return static_cast<int32_t>(PushCf(w));
}

int32_t TovanMachineAssembler::EmitCondJump(bool invert, int32_t constant, bool always) {
  CloseClause();
  // On plain revisions, a nop goes in first when earlier jumps are still pending for this spot, so
  // that they do not land directly on the conditional jump.
  if (target_->IsPlainRevision() && pendingCount_ != 0) AppendNop(false);
  uint32_t w[2] = {};
  SetCf(EncField::CfConst, w, static_cast<uint32_t>(constant));
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrCondJmp)));
  // An unconditional request overrides invert.
  Enc().Set(EncField::CfCond, w, always ? 0 : invert ? 3 : 2);
  Enc().Set(EncField::CfBarrier, w, 1);
  return static_cast<int32_t>(PushCf(w));
}

int32_t TovanMachineAssembler::EmitLoopStart(int32_t constant, bool noAddressLoop, bool dx10Loop, bool validPixel) {
  CloseClause();
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  SetCf(EncField::CfConst, w, static_cast<uint32_t>(constant));
  // A DX10 loop takes precedence when both loop flags are set.
  const EncQuery op = dx10Loop ? EncQuery::CfLoopStartDx10 : noAddressLoop ? EncQuery::CfLoopStartNoAl
                                                                           : EncQuery::CfLoopStart;
  enc.Set(EncField::CfInst, w, static_cast<uint32_t>(enc.Query(op)));
  if (validPixel) enc.Set(EncField::CfValidPixelMode, w, 1);
  enc.Set(EncField::CfBarrier, w, 1);
  const uint32_t index = PushCf(w);
  if (loopStarts_.arena == nullptr) ArenaVectorInit(&loopStarts_, compiler_->arenas[0]);
  // Taken after the push, so it is the index of the body's first word. TryMergeAluClause compares
  // against it, and PopLoopStart hands it back to the code that ends the loop.
  ArenaVectorPush(&loopStarts_, Cf().size());
  return static_cast<int32_t>(index);
}

uint32_t TovanMachineAssembler::PopLoopStart() {
  // A loop end without its start is a broken block structure.
  if (loopStarts_.size == 0) compiler_->Fail(kStatusAssemblerContract, 0);
  return static_cast<uint32_t>(ArenaVectorPop(&loopStarts_));
}

// Points an earlier CF word at the next one to be written and notes it as pending. Call it when
// the stream has reached the target, and with the index of a word already written.
void TovanMachineAssembler::PatchToHere(uint32_t index) {
  if (index >= Cf().size()) compiler_->Fail(kStatusAssemblerContract, index);
  SetCf(EncField::CfAddr, Cf().at(index), Cf().size());
  if (pendingCount_ == pendingCapacity_) {
    // Room for 16 entries at first, then doubled. The old list is left to the arena, which is why
    // nothing is freed.
    const uint32_t capacity = std::max<uint32_t>(16, pendingCapacity_ * 2);
    auto* list = static_cast<uint32_t*>(ArenaAlloc(compiler_->arenas[0], std::size_t{capacity} * 4));
    std::copy(pending_, pending_ + pendingCount_, list);
    pending_ = list;
    pendingCapacity_ = capacity;
  }
  pending_[pendingCount_++] = index;
}

// Gives the largest pop count a CF word can take on: 1 for an else, the target's limit for a push,
// pop or conditional jump, and 0 for other words.
int32_t TovanMachineAssembler::MaxPopCount(const uint32_t* w) const {
  const TovanLowLevelAssem& enc = Enc();
  if (IsNormalOp(w, enc.Query(EncQuery::CfElse))) return 1;
  if (IsNormalOp(w, enc.Query(EncQuery::CfPush)) || IsNormalOp(w, enc.Query(EncQuery::CfPop)) ||
      IsNormalOp(w, HwOpcode(IrOp::IrCondJmp)))
    return target_->maxPopCount;
  return 0;
}

void TovanMachineAssembler::EmitWaitAck() {
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(Enc().Query(EncQuery::CfWaitAck)));
  Enc().Set(EncField::CfBarrier, w, 1);
  PushCf(w);
}

void TovanMachineAssembler::EmitMemWriteAck(bool memoryWriteFlagged) {
  // The first workaround applies to flagged memory writes alone, while the second applies to every
  // call.
  if (!(memoryWriteFlagged && Option(sc::Option::UavNonUavSyncBug216513Workaround1)) &&
      !Option(sc::Option::UavNonUavSyncBug216513Workaround2))
    return;
  EmitWaitAck();
  // A negative value means no slots are reserved yet. The pair is taken once from the target's
  // counter and reused by later calls: a counter at 6 gives slots 6 and 7 and moves on to 8.
  if (ringSlots_ < 0) {
    ringSlots_ = target_->ringCounter;
    target_->ringCounter += 2;
  }
  const TovanLowLevelAssem& enc = Enc();
  for (int k = 0; k < 2; ++k) {
    uint32_t w[2] = {};
    enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrScratchStore)));
    enc.Set(EncField::ExpMark, w, 1);
    enc.Set(EncField::ExpArraySize, w, 1);
    enc.Set(EncField::ExpCompMask, w, 1);
    enc.Set(EncField::ExpElemSize, w, 3);
    enc.Set(EncField::ExpType, w, k == 0 ? 0 : 2);
    SetCf(EncField::ExpArrayBase, w, static_cast<uint32_t>(ringSlots_ + k));
    PushCf(w);
  }
}

}  // namespace orv::sc::vliw
