// The SoftIL machine assembler: the allocated and scheduled CFG becomes an
// array of 76-byte instruction records, one IL-style operation per record,
// with the literal pool's records in front. ALU work goes out channel by
// channel, adjacent records of one operation merged; structured flow
// becomes loop/whileloop, ifc, ifnz, else, endif, endloop, break,
// continue, breakc and continuec records. Fetches, textures, memory
// accesses, kills and ring exports produce nothing.
//
// Contract:
// - Records and pool nodes come from the client one at a time; a refused
//   block fails the compile with 2, as does a refused array.
// - The array goes to the vertex output record (`softIlRecords`,
//   `softIlRecordBytes`); the chip model owns it (SoftIL::TakeCode).
// - A record has three source slots: an instruction with more sources
//   makes HasAssemblyFailed true (the compile fails with 4).
// - A conditional break or continue with other than one condition source
//   is not taken as one: its blocks go out as ifc and break records.
// - Equal literal values share one pool slot, found through an index.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

class SoftIL;

inline constexpr uint32_t kSoftIlRecordWords = 19;
inline constexpr int32_t kSoftIlFirstPoolRegister = 64;

struct SoftIlRecord {
  uint32_t words[kSoftIlRecordWords];
};
static_assert(sizeof(SoftIlRecord) == 76, "the client reads 76-byte records");

// One bit field of a record: word, first bit, width.
struct RecordField {
  uint8_t word;
  uint8_t shift;
  uint8_t width;
  constexpr uint32_t Get(const SoftIlRecord& r) const {
    return (r.words[word] >> shift) & ((width == 32 ? 0 : (1u << width)) - 1u);
  }
  constexpr void Set(SoftIlRecord& r, uint32_t v) const {
    const uint32_t mask = ((width == 32 ? 0 : (1u << width)) - 1u) << shift;
    r.words[word] = (r.words[word] & ~mask) | ((v << shift) & mask);
  }
  // The same field in source slot j (0-2), for fields given relative to s0.
  constexpr RecordField InSource(uint32_t j) const {
    return {static_cast<uint8_t>(word + 7 + 4 * j), shift, width};
  }
};

namespace rec {
inline constexpr RecordField kDstRegister{0, 0, 16};
inline constexpr RecordField kDstType{0, 16, 7};
inline constexpr RecordField kWriteMask{1, 0, 8};
inline constexpr RecordField kClamp{1, 8, 1};
inline constexpr RecordField kOpcode{1, 10, 14};
inline constexpr RecordField kControl{2, 0, 14};
inline constexpr RecordField kShift{2, 14, 4};
inline constexpr RecordField kDstRelative{5, 0, 2};
inline constexpr RecordField kDstIndexChannel{6, 7, 3};
inline constexpr RecordField kDstLoopIndex{6, 10, 1};
// Source fields, relative to source slot 0 (use InSource).
inline constexpr RecordField kSrcRegister{0, 0, 16};
inline constexpr RecordField kSrcType{0, 16, 7};
inline constexpr RecordField kSrcAbs{1, 20, 1};
inline constexpr RecordField kSrcRelative{2, 0, 2};
inline constexpr RecordField kSrcCbOffset{2, 2, 12};
inline constexpr RecordField kSrcIndexChannel{3, 7, 3};
inline constexpr RecordField kSrcLoopIndex{3, 10, 1};
inline constexpr RecordField kSrcIndexRegister{3, 0, 16};
inline constexpr RecordField kSrcIndexSelector{3, 16, 3};
// Selector of channel c and its negate bit, in s1.
constexpr RecordField SrcSelector(uint32_t c) { return {1, static_cast<uint8_t>(2 + 4 * c), 3}; }
constexpr RecordField SrcNegate(uint32_t c) { return {1, static_cast<uint8_t>(5 + 4 * c), 1}; }
// Two mask bits per channel; 1 = written.
constexpr RecordField WriteMaskOf(uint32_t c) { return {1, static_cast<uint8_t>(2 * c), 2}; }
inline constexpr uint32_t kSourceSlots = 3;
inline constexpr uint32_t kSelectorZero = 4;
inline constexpr uint32_t kSelectorOne = 5;
}  // namespace rec

class SoftILMachineAssembler final : public MachineAssembler {
 public:
  SoftILMachineAssembler(SoftIL* chip, Compiler* compiler);
  ~SoftILMachineAssembler() override;

  bool HasAssemblyFailed() override { return failed; }
  int32_t GetCodeSize() override { return static_cast<int32_t>(recordCount * sizeof(SoftIlRecord)); }
  void FinishCode(int32_t* sizeDwords, Compiler*) override;

  int32_t EmitJumpTable(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitCbLoad(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchLoad(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitFenceOrTimer(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitLdsLoad(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitLdsStore(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitUavStore(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitUavStoreCombined(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitUavLoad(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitGdsOp(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitLdVpmAcMask(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchStore(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchStoreAlt(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchLoadAlt(IRInst*, int32_t, Compiler*) override { return 0; }

  void TranslateBlock(DList* instructions, bool) override;

  int32_t EmitAlu(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitExport(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitExportRing(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitMove(IRInst* inst, int32_t pass, Compiler* c) override { return EmitAlu(inst, pass, c); }
  int32_t EmitMoveBase(IRInst* inst, int32_t pass, Compiler* c) override { return EmitAlu(inst, pass, c); }
  int32_t EmitKill1(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitKill2(IRInst* inst, int32_t pass, Compiler* c) override { return EmitAlu(inst, pass, c); }
  int32_t EmitFetch(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitTexture(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitGws(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitCalleeDef(IRInst*, int32_t, Compiler*) override { return 0; }

  void EmitLoopHeader(Block*, DList*, Compiler*) override;
  void EmitIfHeader(Block*, DList*, Compiler*) override;
  bool EmitConditionalBreak(Block* ifHeader, DList*, int32_t isContinue, int32_t, uint32_t) override;
  void EmitIfFooter(Block*, DList*, Compiler*) override;
  void EmitIfFooterStatic() override { AppendOpcodeRecord(kEndifOpcode); }
  void EmitPostLoopFooter(Block*, DList*, Compiler*) override;
  void EmitBreakBlock(Block*, DList*, Compiler*) override;
  void EmitContinueBlock(Block*, DList*, Compiler*) override;
  void BeginElse(Block* ifHeader, uint32_t, Compiler*) override;
  int32_t EmitCondJump(bool conditional, int32_t reg, bool) override;

  // The steps, open to the tests.
  void EmitPerChannel(IRInst* inst);
  void EmitSingleRecord(IRInst* inst);
  // Answers false when the value has no pool slot (no allocation fails
  // quietly: a refused node fails the compile).
  bool AddPoolLiteral(uint32_t value, int32_t* reg, int32_t* slot);
  SoftIlRecord* AppendRecord();
  void EncodeDestination(IRInst* inst, SoftIlRecord& r, uint32_t channel);
  void EncodeSource(IRInst* inst, uint32_t index, SoftIlRecord& r, uint32_t slot, uint32_t channel, bool plain);
  void EmitConditionRecord(IRInst* condition, int32_t ilOpcode);

  int32_t RecordCount() const { return recordCount; }
  int32_t PoolNodeCount() const { return poolNodes; }
  // Records in list order (tests).
  template <class F>
  void ForEachRecord(F&& f) const {
    for (const RecordNode* n = firstRecord; n; n = n->next) f(n->record);
  }

 private:
  static constexpr int32_t kEndifOpcode = 41;

  struct RecordNode {
    SoftIlRecord record;
    RecordNode* next;
  };
  struct PoolNode {
    int32_t reg;
    uint32_t values[4];
    PoolNode* next;
  };
  struct PoolSlot {
    int32_t reg;
    int32_t slot;
  };

  void AppendOpcodeRecord(int32_t ilOpcode);
  void EmitList(DList* instructions);
  bool MergesIntoLast(const SoftIlRecord& r) const;
  void FreeNodes();

  SoftIL* chip;
  RecordNode* firstRecord = nullptr;
  RecordNode* lastRecord = nullptr;
  int32_t recordCount = 0;
  PoolNode* firstPool = nullptr;
  PoolNode* lastPool = nullptr;
  int32_t poolNodes = 0;
  int32_t poolPosition = 0;
  int32_t nextPoolRegister = kSoftIlFirstPoolRegister;
  std::unordered_map<uint32_t, PoolSlot> poolIndex;
  bool failed = false;
};

// The assembler in the compiler's arena (the driver gives it back there).
MachineAssembler* NewSoftIlAssembler(SoftIL* chip, Compiler* compiler);

}  // namespace orv::sc
