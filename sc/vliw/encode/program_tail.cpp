// The end of a program (dropping an effect-free trailing ALU clause, the
// exports a stage must have, the end marking) and the CF, fetch and export
// words of a geometry shader's copy program.
#include <algorithm>
#include <array>
#include <bit>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc::vliw {

namespace {
// CF_INST values of ALU-form words. The extension word has the ALU form too but starts no clause
// of its own, so the tests on the last word below exclude it explicitly.
constexpr uint32_t kAluClause = 8;
constexpr uint32_t kAluPushBefore = 9;
constexpr uint32_t kAluExtension = 12;
constexpr uint32_t kRingBuffer = 159;
constexpr uint32_t kPositionVector0 = 60;
constexpr uint32_t kPositionVector1 = 61;
// Swizzle selectors 0 to 3 pick a channel of the exported register. These two pick none: one
// supplies a constant zero, the other masks the channel.
constexpr uint32_t kSwizzleZero = 4;
constexpr uint32_t kSwizzleMasked = 7;
constexpr uint32_t kExportPosition = 1;
constexpr uint32_t kExportParam = 2;
constexpr int32_t kRingOutputKind = 6;
// Capability row whose opcode, like a jump, must not end a program.
constexpr uint32_t kCapRowNoEnd = 12;
}  // namespace

// Closes the open clause, drops a useless trailing ALU clause, adds missing exports, pads words
// that must not come last, and only then marks the end. The order matters because each step looks
// at or changes the last CF word, and the marking must see the final one. The CF stream is kept
// non-empty throughout, since C.back() is read again and again.
void TovanMachineAssembler::EmitProgramTail(bool copyProgram) {
  const TovanLowLevelAssem& enc = Enc();
  const int p = Prog(copyProgram);
  const int32_t stage = shader_ ? shader_->stageKind : 0;
  CloseClause();
  if (Cf(p == 1).empty()) AppendNop(copyProgram);

  CodeStream& C = Cf(p == 1);
  CodeStream& A = Alu(p == 1);
  const uint32_t* last = C.back();
  if (IsAluForm(last) && enc.Get(EncField::AluCfInst, last) != kAluExtension) {
    // For these stages the trailing clause is kept whatever it does, and a NOP follows it. The
    // removal below is never tried for them.
    if (stage == 3 || stage == 4 || (stage == 0 && shader_ && shader_->clientStageWord == 3)) {
      AppendNop(copyProgram);
    } else if (!previousEffect_ && enc.Get(EncField::AluCfInst, last) == kAluClause &&
               uint64_t{enc.Get(EncField::AluCfAddr, last)} + enc.Get(EncField::AluCfCount, last) + 1 == A.size()) {
      // Only a clause whose work ends in its registers may go: a kill or a
      // memory access at the end of the program is still work, and a
      // clause that pushes, pops or takes an else keeps the stack balanced.
      const uint32_t words = enc.Get(EncField::AluCfCount, last) + 1;
      // COUNT holds the number of words less one, so address 10 with COUNT 3 covers words 10 to
      // 13. The test above matches only if the ALU stream holds exactly 14 words, and the
      // truncation leaves 10.
      A.Truncate(A.size() - words);
      // The clause start must step back with the stream, because the workaround clause below takes
      // it as its address. In the example above it goes from 14 to 10, the index the next appended
      // ALU word gets.
      aluClauseStart_[p] = aluClauseStart_[p] >= words ? aluClauseStart_[p] - words : 0;
      C.Truncate(C.size() - 1);
      // An extension word belongs to the clause word right after it, so it goes together with that
      // clause.
      if (!C.empty() && IsAluForm(C.back()) && enc.Get(EncField::AluCfInst, C.back()) == kAluExtension)
        C.Truncate(C.size() - 1);
      // Statistics and the clause count cover only program 0. The statistic is corrected by
      // groups, not by the words truncated above.
      if (p == 0) {
        AddStat(kStatAluInstructions, -keptGroupCount_);
        if (shader_) --shader_->aluClauses;
      }
      // Cleared so that the same groups cannot be subtracted a second time.
      keptGroupCount_ = 0;
      // The dropped clause may have been the only CF word, and the steps below need a last word.
      if (C.empty()) AppendNop(copyProgram);
    }
  }

  // Stages 0 and 5 export parameters only while the target does not run them as an export shader
  // or, for stage 0, as a local shader. The same flags decide below whether a ring export is
  // needed instead.
  const bool paramStage = (stage == 0 && !target_->vsExportShader && !target_->vsLocalShader) ||
                          (stage == 5 && !target_->dsExportShader);
  // A lastExport_ entry holds the CF index of the latest export of its class, and a negative entry
  // means there has been none.
  if (!copyProgram && paramStage && lastExport_[0][kLastParam] < 0) EmitDummyParamExport(false);
  const bool exportStage = (stage == 0 && target_->vsExportShader) || (stage == 5 && target_->dsExportShader);
  if (!copyProgram && exportStage && lastExport_[0][kLastRing] < 0) EmitDummyRingExport();
  // A geometry shader's copy program runs as the vertex stage: when the chip
  // runs that stage as an export shader, the copy program writes the ring.
  if (copyProgram && p == 1 && target_->vsExportShader && lastExport_[1][kLastRing] < 0) EmitDummyRingExport(true);

  // Read again, because the steps above may have removed or appended words since the first look.
  last = C.back();
  if (IsNormalOp(last, HwOpcode(IrOp::IrCondJmp)) || IsNormalOp(last, HwOpcode(IrOp::IrCall)) ||
      IsNormalOp(last, HwOpcode(kCapRowNoEnd)) || IsNormalOp(last, enc.Query(EncQuery::CfPop))) {
    // The NOP takes over the last place, so the end bit does not land on a jump, call or pop.
    AppendNop(copyProgram);
    pendingCount_ = 0;
  }

  // The copy program takes this path whenever the option is on, the main program only in a
  // parameter stage. It appends an ALU clause holding a single no-op and then a CF NOP.
  if (Option(sc::Option::Bug2931Workaround) && ((paramStage && !copyProgram) || copyProgram)) {
    uint32_t a[2] = {};
    enc.Set(EncField::AluInst2, a, static_cast<uint32_t>(enc.Query(EncQuery::AluNop)));
    enc.Set(EncField::AluLast, a, 1);
    A.Append(a);
    // This is one word with LAST set, a complete group, so the clause word's COUNT can stay 0,
    // which stands for one word.
    uint32_t w[2] = {};
    enc.Set(EncField::AluCfInst, w, kAluClause);
    enc.Set(EncField::AluCfBarrier, w, 1);
    SetCf(EncField::AluCfAddr, w, aluClauseStart_[p]);
    // Moves past the word just appended, so that the start again equals the size of the ALU
    // stream.
    ++aluClauseStart_[p];
    AppendCf(copyProgram, w);
    AppendNop(copyProgram);
  }

  if (target_->separateEndWord) {
    uint32_t* end = C.back();
    // The opcode is tested in both layouts, as a plain CF word and as an export word (format 1).
    // The change is made before the end word is appended, while the export is still the last word.
    if (IsNormalOp(end, enc.Query(EncQuery::CfExportDone)) ||
        (enc.Get(EncField::AluCfFormat, end) == 1 &&
         static_cast<int32_t>(enc.Get(EncField::ExpCfInst, end)) == enc.Query(EncQuery::CfExportDone)))
      enc.SetEndOfProgramExportDone(end);
    uint32_t w[2] = {};
    enc.Set(EncField::CfInst, w, static_cast<uint32_t>(enc.Query(EncQuery::CfEndOfProgram)));
    AppendCf(copyProgram, w);
  } else {
    // Bit 21 of an ALU clause word is part of its count: end on a NOP instead.
    if (IsAluForm(C.back())) AppendNop(copyProgram);
    // C.back() is read afresh here, so the bit goes to the NOP if one was just added.
    enc.Set(EncField::CfEndOfProgram, C.back(), 1);
  }
}

// ---- Copy program ----

void TovanMachineAssembler::EmitRingFetchClause(const RingRecord* records, int32_t n, int32_t firstRegister,
                                                CodeStream* cf) {
  // Writes one fetch word per record, record i into register firstRegister + i, and then the
  // clause word that covers them all. With no records nothing is written, which also keeps n - 1
  // from wrapping below.
  if (n <= 0) return;
  const TovanLowLevelAssem& enc = Enc();
  // SetCfCount drops excess bits silently, so the range is tested first. COUNT holds n - 1: three
  // bits on Tovan allow 8 fetches, the fourth bit on Ulvan 16, and six bits on the newer two 64.
  if (static_cast<uint32_t>(n - 1) > enc.CfCountLimit()) FailLimit(static_cast<uint32_t>(n));
  CodeStream& X = Fetch(Prog(true) == 1);
  // Taken before any fetch word is appended, since it becomes the address in the clause word.
  const uint32_t start = X.size();
  bool previousStartedPair = false;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t w[4] = {};
    enc.Set(EncField::VtxInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrFetchVertex)));
    enc.Set(EncField::VtxFetchType, w, 2);
    enc.Set(EncField::VtxUseConstFields, w, 1);
    enc.Set(EncField::VtxBufferId, w, kRingBuffer);
    SetCf(EncField::VtxDstGpr, w, static_cast<uint64_t>(firstRegister + i));
    enc.Set(EncField::VtxDstSelX, w, 0);
    enc.Set(EncField::VtxDstSelY, w, 1);
    enc.Set(EncField::VtxDstSelZ, w, 2);
    enc.Set(EncField::VtxDstSelW, w, 3);
    // Record offsets count steps of 16 bytes, so offset 3 becomes byte 48. A negative offset is
    // read as 0.
    SetCf(EncField::VtxOffset, w, 16 * static_cast<uint64_t>(std::max(records[i].offset, 0)));
    if (target_->megaFetch) {
      // Two neighbouring records with consecutive offsets form a pair: the first sets the
      // mega-fetch flag with count 31, the second clears it with count 15. Offsets 4, 5, 6 give a
      // pair and then a single fetch with the flag set and count 15.
      const bool startsPair =
          !previousStartedPair && i + 1 < n && records[i + 1].offset == records[i].offset + 1;
      if (startsPair) {
        enc.Set(EncField::VtxMegaFetch, w, 1);
        enc.Set(EncField::VtxMegaFetchCount, w, 31);
      } else if (previousStartedPair) {
        enc.Set(EncField::VtxMegaFetch, w, 0);
        enc.Set(EncField::VtxMegaFetchCount, w, 15);
      } else {
        enc.Set(EncField::VtxMegaFetch, w, 1);
        enc.Set(EncField::VtxMegaFetchCount, w, 15);
      }
      // The second record of a pair stores false here, so the record after it may start a new
      // pair. Offsets 4, 5, 6, 7 therefore make two pairs, not a chain.
      previousStartedPair = startsPair;
    }
    enc.Set(EncField::FetchPadding, w, 0x0DEADFEC);
    X.Append(w);
  }
  uint32_t w[2] = {};
  enc.Set(EncField::CfInst, w, static_cast<uint32_t>(enc.Query(EncQuery::CfVtxClause)));
  enc.SetCfCount(w, static_cast<uint32_t>(n - 1));
  SetCf(EncField::CfAddr, w, start);
  enc.Set(EncField::CfBarrier, w, 1);
  // A caller that passes its own stream receives the clause word there and has to place it itself.
  // The fetch words go to the program's fetch stream in either case.
  if (cf != nullptr)
    cf->Append(w);
  else
    AppendCf(true, w);
}

// Exports constant zeros to the first position vector. All four selectors are the zero selector,
// so no register value is needed.
void TovanMachineAssembler::EmitDummyPositionExport(bool copyProgram) {
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  enc.Set(EncField::ExpType, w, kExportPosition);
  enc.Set(EncField::ExpArrayBase, w, kPositionVector0);
  for (EncField f : {EncField::ExpSwizzleX, EncField::ExpSwizzleY, EncField::ExpSwizzleZ, EncField::ExpSwizzleW})
    enc.Set(f, w, kSwizzleZero);
  enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportFloat)));
  enc.Set(EncField::ExpBarrier, w, 1);
  lastExport_[Prog(copyProgram)][kLastPosition] = static_cast<int32_t>(AppendCf(copyProgram, w));
}

// All four channels are masked, so the export carries no data and exists only to be present. It
// still counts in paramExportCount, like a real parameter.
void TovanMachineAssembler::EmitDummyParamExport(bool copyProgram) {
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  enc.Set(EncField::ExpType, w, kExportParam);
  for (EncField f : {EncField::ExpSwizzleX, EncField::ExpSwizzleY, EncField::ExpSwizzleZ, EncField::ExpSwizzleW})
    enc.Set(f, w, kSwizzleMasked);
  enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportFloat)));
  enc.Set(EncField::ExpBarrier, w, 1);
  lastExport_[Prog(copyProgram)][kLastParam] = static_cast<int32_t>(AppendCf(copyProgram, w));
  ++target_->paramExportCount;
}

void TovanMachineAssembler::EmitDummyRingExport(bool copyProgram) {
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportRing)));
  enc.Set(EncField::ExpBarrier, w, 1);
  lastExport_[Prog(copyProgram)][kLastRing] = static_cast<int32_t>(AppendCf(copyProgram, w));
  // It writes register 0 as an output of kind 6 with no channel of its own.
  if (compiler_->cfg) compiler_->cfg->MarkRegisterUsed(0);
  // Without a chip model only the export word is written and no output is declared.
  if (compiler_->chip) {
    const int32_t declaration[11] = {0, kRingOutputKind, 0, static_cast<int32_t>(kSwizzleNone), 0, 0, 0, 0, 0, 0,
                                     static_cast<int32_t>(kSwizzleNone)};
    compiler_->chip->DeclareOutput(declaration, compiler_->cfg);
  }
}

// Packs up to three values into the x, z and w channels of the second position vector. If all
// records share a register, one export with a swizzle is enough. Otherwise the values are either
// gathered into R0 first or exported one by one, depending on the option.
void TovanMachineAssembler::EmitCopyExports(const CopyOutput* outputs, int32_t n) {
  if (n <= 0) return;
  const TovanLowLevelAssem& enc = Enc();
  // Buckets: every kind but 17 and 18 (x), kind 17 (z), kind 18 (w); the last record of each counts.
  struct Bucket {
    bool present = false;
    int32_t reg = 0;
    uint32_t chan = 0;
  } buckets[3];
  bool sameRegister = true;
  for (int32_t i = 0; i < n; ++i) {
    const int b = outputs[i].kind == 17 ? 1 : outputs[i].kind == 18 ? 2 : 0;
    buckets[b].present = true;
    buckets[b].reg = outputs[i].valueRegister;
    const uint32_t mask = outputs[i].channelMask & 0xf;
    // Takes the lowest channel of the mask: 0b0100 gives 2. An empty mask is handled apart because
    // countr_zero would return 32, which is no channel.
    buckets[b].chan = mask != 0 ? static_cast<uint32_t>(std::countr_zero(mask)) : 0;
    sameRegister = sameRegister && outputs[i].valueRegister == outputs[0].valueRegister;
  }
  static constexpr EncField kSwizzleOf[3] = {EncField::ExpSwizzleX, EncField::ExpSwizzleZ, EncField::ExpSwizzleW};
  auto exportWord = [&](int32_t reg, const uint32_t swizzle[4]) {
    uint32_t w[2] = {};
    SetCf(EncField::ExpRwGpr, w, static_cast<uint64_t>(reg));
    enc.Set(EncField::ExpSwizzleX, w, swizzle[0]);
    enc.Set(EncField::ExpSwizzleY, w, swizzle[1]);
    enc.Set(EncField::ExpSwizzleZ, w, swizzle[2]);
    enc.Set(EncField::ExpSwizzleW, w, swizzle[3]);
    enc.Set(EncField::ExpType, w, kExportPosition);
    enc.Set(EncField::ExpArrayBase, w, kPositionVector1);
    enc.Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportFloat)));
    enc.Set(EncField::ExpBarrier, w, 1);
    lastExport_[Prog(true)][kLastPosition] = static_cast<int32_t>(AppendCf(true, w));
  };
  if (sameRegister) {
    // A record of kind 17 alone with channel 2 gives the selectors 7, 4, 2, 7: y is constant zero
    // and absent values are masked.
    const uint32_t swizzle[4] = {buckets[0].present ? buckets[0].chan : kSwizzleMasked, kSwizzleZero,
                                 buckets[1].present ? buckets[1].chan : kSwizzleMasked,
                                 buckets[2].present ? buckets[2].chan : kSwizzleMasked};
    exportWord(outputs[0].valueRegister, swizzle);
    return;
  }
  if (Option(sc::Option::NoMaskOnAuxExports)) {
    // Gather the values into R0.y, R0.z and R0.w, one single-move group each.
    static constexpr uint32_t kGatherChan[3] = {1, 2, 3};
    for (int b = 0; b < 3; ++b) {
      if (!buckets[b].present) continue;
      uint32_t w[2] = {};
      enc.Set(EncField::AluInst2, w, static_cast<uint32_t>(HwOpcode(IrOp::IrMov)));
      SetCf(EncField::AluSrc0Sel, w, static_cast<uint64_t>(buckets[b].reg));
      enc.Set(EncField::AluSrc0Chan, w, buckets[b].chan);
      enc.Set(EncField::AluDstGpr, w, 0);
      enc.Set(EncField::AluDstChan, w, kGatherChan[b]);
      enc.Set(EncField::AluWriteMask, w, 1);
      enc.Set(EncField::AluLast, w, 1);
      AppendAluWord(w, AluWordKind::Instruction, true);
    }
    // Ends the moves' clause before the export is appended, so that R0 is filled when the export
    // reads it.
    CloseClause();
    // Selectors 1, 2 and 3 are the R0 channels the moves wrote, so the original channels no longer
    // matter here.
    const uint32_t swizzle[4] = {buckets[0].present ? 1u : kSwizzleMasked, kSwizzleZero,
                                 buckets[1].present ? 2u : kSwizzleMasked, buckets[2].present ? 3u : kSwizzleMasked};
    exportWord(0, swizzle);
    return;
  }
  // Each present value gets its own export to the same vector with the other three channels
  // masked. Unlike the single-export forms, y is masked here too and gets no zero.
  for (int b = 0; b < 3; ++b) {
    if (!buckets[b].present) continue;
    uint32_t swizzle[4] = {kSwizzleMasked, kSwizzleMasked, kSwizzleMasked, kSwizzleMasked};
    swizzle[kSwizzleOf[b] == EncField::ExpSwizzleX ? 0 : kSwizzleOf[b] == EncField::ExpSwizzleZ ? 2 : 3] =
        buckets[b].chan;
    exportWord(buckets[b].reg, swizzle);
  }
}

// Completes the control flow around one stream's code once the CF indices are known. The select
// clause becomes the pushing form and keeps its address and count; the words at jump and pop are
// rewritten as a whole. Both lead to target and pop one level, which matches the single push. All
// three indices must already exist in the CF stream.
void TovanMachineAssembler::PatchStreamJumps(uint32_t select, uint32_t jump, uint32_t pop, uint32_t target) {
  CodeStream& C = Cf(Prog(true) == 1);
  if (select >= C.size() || jump >= C.size() || pop >= C.size()) compiler_->Fail(kStatusAssemblerContract, 0);
  const TovanLowLevelAssem& enc = Enc();
  enc.Set(EncField::AluCfInst, C.at(select), kAluPushBefore);
  for (auto [index, op] : {std::pair{jump, HwOpcode(IrOp::IrCondJmp)}, std::pair{pop, enc.Query(EncQuery::CfPop)}}) {
    uint32_t* w = C.at(index);
    // Cleared first so that no field of the word being replaced survives.
    w[0] = w[1] = 0;
    enc.Set(EncField::CfInst, w, static_cast<uint32_t>(op));
    SetCf(EncField::CfAddr, w, target);
    enc.Set(EncField::CfPopCnt, w, 1);
    enc.Set(EncField::CfBarrier, w, 1);
  }
}

}  // namespace orv::sc::vliw

namespace orv::sc::vliw {

namespace {
// Source select that reads a literal placed after the group. The source channel then says which
// literal dword is meant.
constexpr uint32_t kSelLiteral = 253;

bool IsPositionClass(int32_t kind) {
  return kind == 0 || kind == 1 || kind == 7 || kind == 8 || kind == 17 || kind == 18;
}
}  // namespace

// Compares the stream id in R0.y with the given stream and sets predicate and execute mask from
// the result. With multiStream, R0.x is first split into offset and id. Without it R0.y is read as
// it stands, so it must already hold the id.
void TovanMachineAssembler::EmitStreamSelect(bool multiStream, uint32_t stream) {
  const TovanLowLevelAssem& enc = Enc();
  auto alu = [&](uint32_t irOpcode, uint32_t src0Chan, uint32_t literalChan, uint32_t dstChan, bool last) {
    uint32_t w[2] = {};
    enc.Set(EncField::AluInst2, w, static_cast<uint32_t>(HwOpcode(irOpcode)));
    enc.Set(EncField::AluSrc0Sel, w, 0);
    enc.Set(EncField::AluSrc0Chan, w, src0Chan);
    enc.Set(EncField::AluSrc1Sel, w, kSelLiteral);
    enc.Set(EncField::AluSrc1Chan, w, literalChan);
    enc.Set(EncField::AluDstGpr, w, 0);
    enc.Set(EncField::AluDstChan, w, dstChan);
    enc.Set(EncField::AluWriteMask, w, 1);
    enc.Set(EncField::AluLast, w, last ? 1 : 0);
    return std::array<uint32_t, 2>{w[0], w[1]};
  };
  if (multiStream) {
    // R0.x keeps the vertex offset, R0.y receives the stream id.
    AppendAluWord(alu(IrOp::IrAndInt, 0, 0, 0, false).data(), AluWordKind::Instruction, true);
    // Shares a group with the AND, so both read R0.x as it was before the group. From 0x80000010
    // the AND leaves 0x10 in x and the shift by 30 puts 2 in y. In a later group the shift would
    // see the masked value and always give 0.
    AppendAluWord(alu(IrOp::IrLshrInt, 0, 1, 1, true).data(), AluWordKind::Instruction, true);
    const uint32_t literals[2] = {0x3fffffffu, 0x1eu};
    AppendAluWord(literals, AluWordKind::Literal, true);
  }
  auto select = alu(IrOp::IrPredSetEInt, 1, 0, 2, true);
  enc.Set(EncField::AluUpdatePred, select.data(), 1);
  enc.Set(EncField::AluUpdateExecMask, select.data(), 1);
  AppendAluWord(select.data(), AluWordKind::Instruction, true);
  // Literals are appended as a two-dword word, so the unused second one is filled with 0.
  const uint32_t literals[2] = {stream, 0};
  AppendAluWord(literals, AluWordKind::Literal, true);
  CloseClause();
}

// Appends count two-dword CF words as they are. Each is recorded as the latest parameter export
// without a look at its type, so after the loop the entry names the last word. A count of 0 leaves
// it unchanged.
void TovanMachineAssembler::AppendCfWords(const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    lastExport_[Prog(true)][kLastParam] = static_cast<int32_t>(AppendCf(true, words + 2 * i));
}

// Copies the records to sorted in export order and reports which sorts are present. The caller
// provides room for n records, which must not overlap the input, as the split form reads the input
// several times. Both flags are set to false even when there are no records.
void TovanMachineAssembler::OrderCopyOutputs(const CopyRecord* records, int32_t n, bool split, bool* anyPosition,
                                             bool* anyOther, CopyRecord* sorted) {
  *anyPosition = false;
  *anyOther = false;
  if (n <= 0) return;
  for (int32_t i = 0; i < n; ++i) {
    // Only kind 0 counts as position here. The other kinds of the position class, such as 17, set
    // anyOther.
    if (records[i].kind == 0) *anyPosition = true;
    else *anyOther = true;
  }
  int32_t k = 0;
  if (split) {
    for (int32_t i = 0; i < n; ++i)
      if (IsPositionClass(records[i].kind)) sorted[k++] = records[i];
    for (int32_t i = 0; i < n; ++i)
      if (!IsPositionClass(records[i].kind)) sorted[k++] = records[i];
    // The target's flags are only ever raised here, and only in the split form.
    for (int32_t i = 0; i < n; ++i) {
      if (records[i].kind == 17) target_->extraOutput17 = true;
      if (records[i].kind == 18) target_->extraOutput18 = true;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) sorted[k++] = records[i];
  }
  // Records with equal order keep their input sequence. Take (kind 0, order 5), (kind 2, order 1),
  // (kind 17, order 3): split gives kinds 17, 0, 2, and without split plain order gives 2, 17, 0.
  std::stable_sort(sorted, sorted + n, [split](const CopyRecord& a, const CopyRecord& b) {
    if (split && IsPositionClass(a.kind) != IsPositionClass(b.kind)) return IsPositionClass(a.kind);
    return a.order < b.order;
  });
}

}  // namespace orv::sc::vliw
