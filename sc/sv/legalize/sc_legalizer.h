// SCLegalizer and SCLegalizerMoveCleanup: before scheduling, every
// instruction is rewritten so that the encoder can express it (operands its
// fields cannot hold go through fresh virtual registers, at most one
// constant-bus read per vector instruction and one literal per scalar one,
// modifiers a form cannot carry are traded for another opcode or a move);
// after scheduling, constant moves the legaliser made twice in a block go.
//
// Contract:
// - Works on virtual registers; new registers take the compiler's next
//   virtual VGPR or SGPR number. Inserted instructions carry
//   kSCInstLegalized, except a literal move shared by four instructions,
//   which the clean-up keeps.
// - Run visits the blocks in list order, reading the next instruction before
//   the current one's rule, so a rule may insert around or unlink it.
//   Instructions a rule inserts are not visited again.
// - Run answers failed: an interpolation selector outside 0-2, a scalar
//   memory access the encoder has no form for, an export channel without a
//   source. The walk goes on; the encoder reports what is still wrong.
// - A copy of a source of n bytes makes max(1, (n + 3) / 4) moves, so a
//   sub-dword source is copied too.
// - The clean-up destroys a legaliser-made move only at its one use.
#pragma once

#include <cstdint>

#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

class Compiler;
class SCTargetInfo;

class SCLegalizer {
 public:
  SCLegalizer(Compiler* compiler, SCTargetInfo* target, bool rewrite, bool copy);
  virtual ~SCLegalizer() = default;

  bool Run();
  // The rule of the instruction's class.
  void Legalize(SCInst* inst);

  void CopyToNewVgpr(SCInst* inst, uint32_t i, bool moveAbs = false, bool moveNeg = false);
  void CopyToNewSgpr(SCInst* inst, uint32_t i);
  void LegaliseVectorSources(SCInst* inst, bool vop3);
  void LegaliseOffset(SCInst* inst, uint32_t i);
  void SplitVMovModifiers(SCInst* inst);
  void CopyDstThroughVgprs(SCInst* inst);

  // Class rules (sc_legalizer_rules.cpp).
  void RuleVectorOp1(SCInst* inst);
  void RuleVectorOp2(SCInst* inst);
  void RuleCndmask(SCInst* inst);
  void RuleCarryIn(SCInst* inst);
  void RuleReadlane(SCInst* inst);
  void RuleVop3Sources(SCInst* inst);
  void RuleVectorOp3(SCInst* inst);
  void RuleVMovB64(SCInst* inst);
  void RuleOp3ReadsVcc(SCInst* inst);
  void RuleOp3WritesBool(SCInst* inst);
  void RuleVectorOpc(SCInst* inst);
  void RuleInterp(SCInst* inst);
  void RuleScalarOp1(SCInst* inst);
  void RuleScalarSources(SCInst* inst);
  void RuleScalarMem(SCInst* inst);
  void RuleAddressToVgpr(SCInst* inst);
  void RuleDataShareStore(SCInst* inst);
  void RuleDataShareAtomic(SCInst* inst);
  void RuleWaveSync(SCInst* inst);
  void RuleBufferLoad(SCInst* inst);
  void RuleBufferStore(SCInst* inst);
  void RuleImageStore(SCInst* inst);
  void RuleExport(SCInst* inst);
  void RuleInternalMisc(SCInst* inst);
  void RuleNothing(SCInst*) {}

  Compiler* compiler;
  SCTargetInfo* target;
  bool rewrite;
  bool copy;
  bool failed = false;

 private:
  SCInst* NewInst(SCOpcode opcode, bool legalized = true);
  SCOperand* NewDst(SCInst* inst, uint32_t i, SCOperandKind kind, uint16_t size);
  void ToVgprUnlessVgpr(SCInst* inst, uint32_t i);
  bool SplitMad(SCInst* inst);
};

class SCLegalizerMoveCleanup {
 public:
  explicit SCLegalizerMoveCleanup(Compiler* compiler) : compiler(compiler) {}
  virtual ~SCLegalizerMoveCleanup() = default;

  // The number of moves removed.
  int32_t Run();

  Compiler* compiler;
};

}  // namespace orv::sc
