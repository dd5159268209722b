// SCAssembler: the scalar/vector back end's last pass. It encodes every
// instruction of the physical-register program into machine words, fixes
// branch offsets and export done bits, and hands the code and the register
// counts to the stage information.
//
// Contract:
// - Assemble answers 0, or 1 when any field could not be encoded. A failure
//   never stops the walk: the offending field is written as 0 and the
//   words keep their places, so branch offsets stay meaningful.
// - Fields are never cut to fit: registers outside the files (VGPR 255,
//   SGPR 103), virtual (unallocated) registers, export targets, attribute
//   numbers and memory offsets wider than their fields fail.
// - The code is copied into client memory (SCHandle::AllocateShaderCode,
//   or ClientAlloc without a handle); the stage information records it.
//   A failed assembly hands nothing over (nobody would return the block);
//   its words stay readable through CodeWords/Word.
// - Made in the shader arena by SCTargetInfo::NewAssembler; one Assemble.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/sv/encode/sv_formats.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

class Compiler;
class SCTargetInfo;

struct AssemblyBlockInfo : SCBlockPhaseData {
  int32_t start = 0;
  int32_t controlFlowPosition = 0;
  int32_t end = 0;
  int32_t hazardCountdown = 0;
  uint32_t hazardMask[4] = {};
};

// The previous instruction of the same block, null at its start.
const SCInst* PrevInBlock(const SCInst* inst);

inline constexpr uint32_t kSVLastVgpr = 255;
inline constexpr uint32_t kSVLastSgpr = 103;
inline constexpr uint32_t kSVNopWord = 0x7E000000u;
inline constexpr uint32_t kSVDoneBit = 0x800;
inline constexpr uint32_t kSVClearSkipWord = 0xBF108080u;

class SCAssembler {
 public:
  explicit SCAssembler(Compiler* compiler);
  virtual ~SCAssembler() = default;

  int32_t Assemble();

  // Operand encoders (an error sets failed and answers 0 unless noted).
  uint32_t EncodeVgpr(const SCInst* inst, uint32_t i);
  uint32_t EncodeSrc9(const SCInst* inst, uint32_t i);
  uint32_t EncodeScalarSrc(const SCInst* inst, uint32_t i);
  uint32_t EncodeVectorDst(const SCInst* inst, uint32_t i);
  uint32_t EncodeScalarDst(const SCInst* inst, uint32_t i);
  uint32_t EncodeLaneMaskDst(const SCInst* inst, uint32_t i);
  uint32_t EncodeResourceSgpr(const SCInst* inst, uint32_t i);
  uint32_t EncodeSmrdBase(const SCInst* inst, uint32_t i);
  uint32_t EncodeExportTarget(const SCInst* inst);
  // An immediate source's code; a non-inline 32-bit value makes the literal
  // pending.
  uint32_t EncodeImmediate(const SCOperand* imm);

  // Emission.
  int32_t EmitWord(uint32_t w);
  int32_t EmitWordPair(uint32_t w0, uint32_t w1);
  // Emits a packed format; a refused field fails the instruction.
  void Emit(const SVWords& words);
  void EmitVop1(uint32_t op, uint32_t vdst, uint32_t src0);
  void EmitVop3(uint32_t op, uint32_t vdst, uint32_t src0, uint32_t src1, uint32_t src2, uint32_t abs, uint32_t clamp,
                uint32_t neg, uint32_t omod);
  void EmitSop1(uint32_t op, uint32_t sdst, uint32_t ssrc0);
  void EmitSop2(uint32_t op, uint32_t sdst, uint32_t ssrc0, uint32_t ssrc1);
  void EmitSopk(uint32_t op, uint32_t sdst, uint32_t simm16);
  void EmitSopp(uint32_t op, uint32_t simm16);
  void EmitSopc(uint32_t op, uint32_t ssrc0, uint32_t ssrc1);
  void EmitVop2(uint32_t op, uint32_t vdst, uint32_t vsrc1, uint32_t src0);
  void EmitLongJump(SCInst* inst);
  bool EmitSkipCheck(const SCInst* inst);

  void Fail() { failed = true; }
  int32_t CodePosition() const { return codePosition; }
  uint32_t Word(uint32_t i) const { return static_cast<uint32_t>(code.data[i]); }
  uint32_t CodeWords() const { return code.size; }
  void SetWord(uint32_t i, uint32_t w) { code.data[i] = w; }
  void CountVgprs(uint32_t end);
  void CountSgprs(uint32_t end);
  AssemblyBlockInfo* InfoOf(const SCBlock* block) const;
  void SetSgprHazard(const SCInst* inst);

  // Per-class encoders, reached through the class table.
  void EncodeInst(SCInst* inst);
  // Vector ALU (ALU encodings file).
  void EncodeVop1(SCInst* inst);
  void EncodeVop2(SCInst* inst);
  void EncodeVop3(SCInst* inst);
  void EncodeVop3ReadsVcc(SCInst* inst);
  void EncodeVop3b(SCInst* inst);
  void EncodeVMovB64(SCInst* inst);
  void EncodeCndmask(SCInst* inst);
  void EncodeCarryIn(SCInst* inst);
  void EncodeReadlane(SCInst* inst);
  void EncodeWritelane(SCInst* inst);
  void EncodeCompare(SCInst* inst);
  void EncodeInterp(SCInst* inst);
  void EncodeSop1(SCInst* inst);
  void EncodeSop2(SCInst* inst);
  void EncodeSopk(SCInst* inst);
  void EncodeSopc(SCInst* inst);
  void EncodeBranch(SCInst* inst);
  void EncodeSoppMisc(SCInst* inst);
  // Memory, export and sequences (memory encodings file).
  void EncodeScalarMem(SCInst* inst);
  void EncodeDataShare(SCInst* inst);
  void EncodeBuffer(SCInst* inst);
  void EncodeTbuffer(SCInst* inst);
  void EncodeImage(SCInst* inst);
  void EncodeExport(SCInst* inst);
  void EncodeInternalCF(SCInst* inst);
  void EncodeInternalMisc(SCInst* inst);
  void EncodeInputDecl(SCInst* inst);
  void EncodeNothing(SCInst*) {}
  // Float-mode switching around the plain vector ALU classes.
  void EncodeVectorWithMode(SCInst* inst, void (SCAssembler::*encode)(SCInst*));

  Compiler* compiler;
  bool literalPending = false;
  bool failed = false;
  int32_t codePosition = 0;
  uint32_t literalValue = 0;
  ArenaVector code{};
  SCTargetInfo* target = nullptr;
  ArenaVector exitBranches{};
  uint32_t vgprCount = 0;
  uint32_t sgprCount = 0;
  bool inputRegisterFlag = false;
  bool positionExport = false;
  int32_t positionExportWord = 0;
  bool colourVariant = false;
  int32_t colourVariantMrt = 0;
  bool depthExport = false;
  int32_t depthExportWord = 0;
  int32_t hazardCountdown = 0;
  uint32_t hazardMask[4] = {};
  uint32_t stageSettings[20] = {};
  SCBlock* currentBlock = nullptr;

 private:
  void FixBranches();
  void FixExitBranches();
  void SetDoneBits();
  void HandOver();
  void InsertFetchShaderCall();
  void RestoreExecBeforeLastExport();
  void NoteInputRegister(const SCOperand* dst);
  uint32_t ComputeFloatMode(const SCInstVectorAlu* v) const;
  void EmitSetMode(const SCInst* inst, uint32_t mode);
  bool ExportIsLast(const SCInst* inst) const;
  // Builds variant f of a colour or depth export into four words.
  void BuildExportVariant(const SCInstExport* e, uint32_t f, bool last, uint32_t out[4]);
  void EmitVariantWords(const uint32_t words[4], bool depth);
  uint32_t Omod(const SCInstVectorAlu* v);
};

}  // namespace orv::sc
