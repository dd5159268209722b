// SCWaveCFGen: turns the structured pseudo-branches at the ends of region
// headers (if_th_*, if_wv_*, tabjmp) into what a wavefront runs: EXEC-mask
// saves, restores and masking, scalar conditional branches, s_branch where
// the layout does not fall through, the break/continue/call/ret pseudos the
// encoder expands, and s_endpgm. It adds the wave edges liveness follows,
// prepares the main entry (inputs first, one EXEC definition), brackets
// whole-quad blocks, keeps the pixel live mask around memory writes and
// masks geometry emit messages.
//
// Contract:
// - Edits the program in place; wave edges are only ever added; new blocks
//   get the region of the construct that made them; dominator links stay
//   consistent.
// - Reports nothing: a header without a test it knows is left as a uniform
//   construct with no code; a construct stack that runs out on a malformed
//   region tree is simply not popped.
// - A jump table maps its n cases directly (a later equal case value wins),
//   whatever the case values are.
// - A divergent continue in a loop without a break mask gives the footer the
//   mask the body started with, so lanes that continued run on.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/sv/sc_opcodes.h"

namespace orv::sc {

class CFRegion;
class Compiler;
class SCBlock;
class SCCFG;
class SCInst;
struct SCOperand;
class WhileLoop;
class JumpTableRegion;

class SCWaveCFGen {
 public:
  explicit SCWaveCFGen(Compiler* compiler) : compiler(compiler) {}
  virtual ~SCWaveCFGen() = default;

  void Run();

  // Small operations.
  SCInst* NewExecSave();
  SCInst* NewExecRestore(SCInst* save);
  void AppendBranch(SCBlock* block, SCBlock* target);
  void PushConstruct(CFRegion* region, bool divergent, SCInst* entrySave, SCInst* breakSave, SCInst* continueSave);
  void PopConstruct(CFRegion* region);

  // Lowering steps.
  void PrepareEntry();
  void LowerBlock(SCBlock* block);
  void LowerIfHeader(SCBlock* header);
  void LowerWaveTest(SCInst* test);
  void LowerLoopHeader(SCBlock* header, WhileLoop* loop);
  void LowerLoopExit(SCBlock* exit, WhileLoop* loop);
  void LowerFunction(SCBlock* entry);
  void LowerJumpTable(SCBlock* header, JumpTableRegion* table);
  void IfWithBreakStep(SCBlock* block);
  void MaskWithLoopMasks(SCBlock* block);
  void LowerBreak(WhileLoop* loop, SCBlock* block);
  void LowerContinue(WhileLoop* loop, SCBlock* block);
  SCInst* FindLiveMaskWriter(SCBlock* header, SCBlock* block);
  void ApplyLiveMask(SCBlock* block);

  Compiler* compiler;
  ArenaVector loopEntrySaves{};
  ArenaVector loopBreakSaves{};
  ArenaVector loopContinueSaves{};
  ArenaByteArray constructKinds{};
  int32_t openDivergentCount = 0;
  SCInst* execDefinition = nullptr;

 private:
  SCCFG* Cfg() const;
  SCInst* New(SCOpcode opcode) const;
  SCOperand* Exec() const;
  SCInst* NewExecWrite(SCOpcode opcode);
  SCInst* NewBranch(SCOpcode opcode, SCBlock* target);
  bool IsPixel() const;
  bool DerivativesOrDiscard(bool* derivatives) const;
  bool InnermostDivergent() const;
  SCInst* TopLoopSlot(const ArenaVector& v) const;
  void SetTopLoopSlot(ArenaVector* v, SCInst* inst);
  void AddWaveEdgeInto(SCBlock* block);
  void InsertSaveInPreheader(SCBlock* header, SCInst* inst);

  SCInst* liveMaskCopy = nullptr;
  // The body-start mask of each open loop whose continue mask exists, so the
  // footer can bring back the lanes that continued.
  ArenaVector loopBodyMasks{};
};

}  // namespace orv::sc
