// SCInst: one scalar/vector machine instruction or pseudo-instruction with its
// opcode, destination records and source records, in a block's list.
//
// Contract:
// - Instructions come only from SCOpcodeTable (MakeInst / NewInst), in an
//   arena; every record and vector an instruction later makes comes from the
//   same arena. Ids come from Compiler::scNextInstId.
// - Destinations are records the instruction defines (definer = it); register
//   sources are the definers' very records, shared; immediates and labels are
//   copied into records the reader owns. Records of an operand table with
//   opcode sc_opnd_table are never overwritten by the destination setters.
// - Getters never grow the operand vectors: past the count they answer null
//   or 0. Setters grow the vectors to the index they name.
// - The operand vectors start in slots inside the instruction; only an
//   instruction with more operands than those takes arena memory for them.
// - The kind predicates answer from the instruction's class and opcode row.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/dlist.h"
#include "sc/sv/sc_class_traits.h"
#include "sc/sv/sc_opcodes.h"
#include "sc/sv/sc_operand.h"

namespace orv::sc {

class Compiler;
class SCInstVectorAlu;
struct Arena;

struct SCInstPhaseData {};

// The compiler arena that holds the program for the whole compile.
inline constexpr int kSCShaderArena = 1;

// Operand slots inside every instruction: enough for nearly all of them, so
// making one (each inserted wait, each move) allocates nothing for operands.
inline constexpr uint32_t kSCInlineDsts = 2;
inline constexpr uint32_t kSCInlineSrcs = 4;

// Fields IsEquivalent may ignore: word 0 class fields (bit 0 lets the opcodes
// differ), word 1 export/image channel bytes, words 2 and 3 per-source negate
// and absolute modifiers.
struct SCInstIgnoreMask {
  uint32_t words[4] = {};
};

// Bits of SCInstIgnoreMask word 0.
inline constexpr uint32_t kIgnoreOpcode = 1u << 0;
inline constexpr uint32_t kIgnoreCondition = 1u << 1;
inline constexpr uint32_t kIgnoreInputKind = 1u << 2;
inline constexpr uint32_t kIgnoreInputIndex = 1u << 3;
inline constexpr uint32_t kIgnoreMiscFlag = 1u << 4;
inline constexpr uint32_t kIgnoreOutputShift = 1u << 5;
inline constexpr uint32_t kIgnoreDenormMode = 1u << 6;
inline constexpr uint32_t kIgnoreRoundMode = 1u << 7;
inline constexpr uint32_t kIgnoreClamp = 1u << 8;
inline constexpr uint32_t kIgnoreRelaxedExempt = 1u << 9;
inline constexpr uint32_t kIgnoreMessageKind = 1u << 10;
inline constexpr uint32_t kIgnoreStream = 1u << 11;
inline constexpr uint32_t kIgnoreGds = 1u << 12;
inline constexpr uint32_t kIgnoreDsOffset = 1u << 13;
inline constexpr uint32_t kIgnoreDsOffset0 = 1u << 14;
inline constexpr uint32_t kIgnoreDsOffset1 = 1u << 15;
inline constexpr uint32_t kIgnoreWaveSyncResource = 1u << 16;
inline constexpr uint32_t kIgnoreGlc = 1u << 17;
inline constexpr uint32_t kIgnoreSlc = 1u << 18;
inline constexpr uint32_t kIgnoreIdxen = 1u << 19;
inline constexpr uint32_t kIgnoreOffen = 1u << 20;
inline constexpr uint32_t kIgnoreBufferOffset = 1u << 21;
inline constexpr uint32_t kIgnoreLds = 1u << 22;
inline constexpr uint32_t kIgnoreDimension = 1u << 23;
inline constexpr uint32_t kIgnoreUnorm = 1u << 24;
inline constexpr uint32_t kIgnoreTfe = 1u << 25;
inline constexpr uint32_t kIgnoreLwe = 1u << 26;

// Instruction flags with a meaning across passes.
inline constexpr uint32_t kSCInstRemoved = 0x1;
inline constexpr uint32_t kSCInstIrFlag1 = 0x2;
inline constexpr uint32_t kSCInstIrFlag2 = 0x4;
inline constexpr uint32_t kSCInstIrFloatFlag = 0x8;
inline constexpr uint32_t kSCInstCopy = 0x10;
inline constexpr uint32_t kSCInstIrFlag5 = 0x20;
inline constexpr uint32_t kSCInstNoCode = 0x40;
inline constexpr uint32_t kSCInstIrFlag7 = 0x80;
inline constexpr uint32_t kSCInstBracket = 0x100;
inline constexpr uint32_t kSCInstLegalized = 0x400;

// The next number of a virtual register kind (7, 8, 9, 10) from the
// compiler's counter; -1 for any other kind.
int32_t NextVirtualRegister(Compiler* compiler, SCOperandKind kind);

class SCInst : public DListNode {
 public:
  // Made in arena memory (the arena pointer in front of the object).
  SCInst(Compiler* compiler, SCOpcode opcode, int32_t id, SCClass cls);
  // Gives back the vectors, the records it defines and its private sources;
  // does not unlink the instruction.
  ~SCInst() override;

  const SCOpcodeRow& Row() const { return SCRow(opcode); }
  SCClass Class() const { return cls; }
  Arena* OwnArena() const;

  // Kind predicates (inline: the passes ask them of every instruction).
  bool IsInternal() const { return ClassHas(class_traits::kInternal); }
  bool IsVector() const { return ClassHas(class_traits::kVector); }
  bool IsScalar() const;
  bool IsControlFlow() const { return ClassHas(class_traits::kControlFlow); }
  bool IsAlu() const { return ClassHas(class_traits::kAlu); }
  bool IsShift() const;
  bool IsMemory() const { return ClassHas(class_traits::kMemory); }
  bool IsSample() const { return ClassHas(class_traits::kSample); }
  bool IsDataShare() const { return ClassHas(class_traits::kDataShare); }
  bool IsBuffer() const { return ClassHas(class_traits::kBuffer); }
  bool IsImage() const { return ClassHas(class_traits::kImage); }
  bool IsLoad() const { return ClassHas(class_traits::kLoad); }
  bool IsStore() const { return ClassHas(class_traits::kStore); }
  bool IsAtomic() const { return ClassHas(class_traits::kAtomic); }
  bool IsCompare() const { return ClassHas(class_traits::kCompare); }
  bool IsExport() const { return ClassHas(class_traits::kExport); }
  bool IsGather4() const { return ClassHas(class_traits::kGather4); }
  bool IsInterp() const { return ClassHas(class_traits::kInterp); }
  bool IsEndProgram() const;
  bool IsVop3() const { return ClassHas(class_traits::kVop3); }
  bool IsGlobalWaveSync() const { return ClassHas(class_traits::kWaveSync); }
  bool IsBranch() const;
  bool IsVectorAlu() const { return IsVector() && IsAlu(); }
  // The class's number of sources (phi, merge, mem_merge: the current count).
  uint32_t NumSources() const;
  virtual uint8_t MiscByte() const { return 0; }
  SCInstVectorAlu* AsVectorAlu();
  const SCInstVectorAlu* AsVectorAlu() const;
  virtual bool IsSrcLaneMask(uint32_t i) const;
  bool IsDstLaneMask() const;
  bool IsDstDouble() const;
  bool IsDst64BitInt() const;
  int32_t CarryOutDstIndex() const;
  virtual int32_t GetCondition() const { return 0; }

  // Equal opcode (or the twin rule), flags 0x2 and 0x10 (and 0x8 for float
  // results), no more sources or destinations than `other`, then the class
  // fields the mask does not ignore. Asymmetric on purpose: callers that
  // need equal source counts compare them themselves.
  bool IsEquivalent(const SCInst* other, const SCInstIgnoreMask* mask, Compiler* compiler) const;
  virtual bool SameSrcModifiers(uint32_t i, const SCInst* other, uint32_t j, const SCInstIgnoreMask* mask) const;
  // A new instruction of the opcode with the flags and class fields; no
  // operands, not linked. Null for an operand table.
  SCInst* Clone(Arena* arena, Compiler* compiler) const;
  // Clone plus fresh virtual destinations and this instruction's sources.
  SCInst* CloneWithOperands(Arena* arena, Compiler* compiler) const;

  // Operand access.
  uint32_t DstCount() const { return dsts.size; }
  uint32_t SrcCount() const { return srcs.size; }
  SCOperand* GetDstOperand(uint32_t i) const {
    return i < dsts.size ? reinterpret_cast<SCOperand*>(dsts.data[i]) : nullptr;
  }
  SCOperand* GetSrcOperand(uint32_t i) const {
    return i < srcs.size ? reinterpret_cast<SCOperand*>(srcs.data[i]) : nullptr;
  }
  uint16_t GetSrcSize(uint32_t i) const {
    return i < srcParts.size ? static_cast<uint16_t>(srcParts.data[i] & 0xffff) : 0;
  }
  uint16_t GetSrcOffset(uint32_t i) const {
    return i < srcParts.size ? static_cast<uint16_t>(srcParts.data[i] >> 16) : 0;
  }
  void SetSrcSize(uint32_t i, uint16_t size);
  void SetSrcOffset(uint32_t i, uint16_t offset);
  // Switches between opcodes of this instruction's class; false (and no
  // change) for an opcode of another class.
  bool SetOpcode(SCOpcode newOpcode);
  bool GetSrcNeg(uint32_t i) const;
  bool GetSrcAbs(uint32_t i) const;
  void SetSrcNeg(uint32_t i, bool on);
  void SetSrcAbs(uint32_t i, bool on);
  void SetDsOffset0(int32_t value);
  void SetDsOffset1(int32_t value);

  // Destination setters: an existing record (not an operand table's) changes
  // in place for all its readers.
  bool SetDstRegAutoSize(Compiler* compiler, uint32_t i, SCOperandKind kind, int32_t number);
  SCOperandKind SetDstReg(Compiler* compiler, uint32_t i, SCOperandKind kind, int32_t number, uint16_t size);
  void SetDstOperand(uint32_t i, SCOperand* record);

  // Source setters.
  void SetSrcRaw(uint32_t i, SCOperand* record);
  void SetSrcOperand(uint32_t i, SCOperand* record, Compiler* compiler);
  // Part (offset, size) of `record`; a part of an immediate becomes an
  // immediate of its own (0 when the offset leaves the 64-bit value).
  void SetSrcOperandPart(uint32_t i, SCOperand* record, uint16_t offset, uint16_t size, Compiler* compiler);
  void ReplaceSrcOperand(uint32_t i, SCOperand* record, Compiler* compiler);
  void CopySrcFrom(uint32_t i, const SCInst* other, uint32_t j, Compiler* compiler);
  void SetSrcFromDst(uint32_t i, const SCInst* other, uint32_t j, Compiler* compiler);
  void SetSrcImmed(uint32_t i, uint32_t value, Compiler* compiler);
  void SetSrcImmed64(uint32_t i, uint32_t low, uint32_t high, Compiler* compiler);
  void SetSrcFloat(uint32_t i, float value, Compiler* compiler);
  void SetSrcDouble(uint32_t i, double value, Compiler* compiler);
  void SetSrcLabel(uint32_t i, SCBlock* target, Compiler* compiler);
  // Later sources (with sizes, offsets and vector-ALU modifier bits) move
  // down; nothing for i at or past the count. The record is not freed.
  void RemoveSrc(uint32_t i, Compiler* compiler);

  // Shared utilities of the CFG passes (sc_inst_utils.cpp).
  // Reads source i through s_mov/v_mov/merge copies to the value they copy,
  // carrying move modifiers into a vector-ALU reader; true when rewritten.
  bool PropagateCopyToSrc(uint32_t i, Compiler* compiler);
  // A vector-ALU immediate source with negate/absolute bits takes them into
  // its value.
  void FoldSrcModifiersIntoImmed(uint32_t i, Compiler* compiler);
  // The index of the one value all sources carry (ignoring null sources and
  // the instruction's own destination 0), or -1.
  int32_t UniqueSrcIndex() const;

  int32_t id;
  SCOpcode opcode;
  ArenaVector dsts{};
  ArenaVector srcs{};
  // Per source: byte size | byte offset << 16.
  ArenaVector srcParts{};
  SCBlock* block = nullptr;
  uint32_t flags = 0;
  int32_t sourceIndex = -1;
  SCInstPhaseData* phaseData = nullptr;

 protected:
  // Class fields equal to `other`'s (which has passed the base rule) unless
  // the mask ignores them.
  virtual bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const;
  virtual void CopyFieldsTo(SCInst* clone) const;

 private:
  bool ClassHas(uint32_t predicate) const { return (class_traits::Predicates(cls) & predicate) != 0; }
  SCOperand* NewRecord();
  void SetImmediate(uint32_t i, uint32_t low, uint32_t high, uint16_t size);

  SCClass cls;
  // Where dsts, srcs and srcParts start; a vector that outgrows them moves
  // to the arena.
  Slot inlineDsts[kSCInlineDsts];
  Slot inlineSrcs[kSCInlineSrcs];
  Slot inlineParts[kSCInlineSrcs];
};

// Opcode a matches b: equal, or a is b's scalar twin while no destination of
// `other` carries the peephole's used mark (read from its operand phase data).
bool SCOpcodeMatches(SCOpcode a, const SCInst* other, SCOpcode b, Compiler* compiler);

// A move that gives its source unchanged: a scalar move, or a vector move
// without modifiers, clamp or output shift, of an equal-sized whole operand.
bool SCIsPlainCopy(const SCInst* inst);

}  // namespace orv::sc
