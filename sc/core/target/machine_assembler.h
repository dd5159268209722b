// The emitter interface the machine assemblers implement: each IR instruction
// emits itself by calling the one operation of its category, and each block
// hands itself to the operation of its structured kind.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class Block;
class Compiler;
class DList;
class IRInst;

class CFG;
struct MachineAssemblerDriver;

// Operations in slot order. Pure operations are the ones every assembler must
// supply; the others have a neutral default (the spares do nothing in every
// assembler and only keep the slots).
class MachineAssembler {
 public:
  virtual ~MachineAssembler() = default;

  // Program-level operations the assembly driver calls around the block walk.
  // Read after the run: true fails the compile.
  virtual bool HasAssemblyFailed() { return false; }
  virtual void EndProgram() {}
  // Binds the assembler to the driver record and the compiler before the
  // run; implementations that override it call this one.
  virtual void Attach(MachineAssemblerDriver* record, int32_t /*value*/, Compiler* c) {
    driver = record;
    compiler = c;
  }
  virtual void BeginProgram() {}
  virtual void SpareA() {}
  // Program output: the code size in bytes as the driver budgets it, and the
  // code image handed to the client (its size in dwords); the driver's last step.
  virtual int32_t GetCodeSize() { return 0; }
  virtual void FinishCode(int32_t* sizeDwords, Compiler*) { *sizeDwords = 0; }

  virtual int32_t EmitJumpTable(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitCbLoad(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitScratchLoad(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitFenceOrTimer(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitLdsLoad(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitLdsStore(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitUavStore(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitUavStoreCombined(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitUavLoad(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitGdsOp(IRInst*, int32_t pass, Compiler*) = 0;
  // The active-mask load (EmitActiveMaskLoad).
  virtual int32_t EmitLdVpmAcMask(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitScratchStore(IRInst*, int32_t pass, Compiler*) = 0;
  // Spares B and C: reached only through a chip flag no chip sets.
  virtual int32_t EmitScratchStoreAlt(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitScratchLoadAlt(IRInst*, int32_t pass, Compiler*) = 0;

  // Emits one block (VisitBlock): by default the block accepts the driver
  // record, whose block operations below do the work.
  virtual void BeginBlock(Block*);
  // A block without structure of its own (EmitInstructions): its
  // instructions, and whether the block asks for its assembler flag (block
  // flag 0x4000).
  virtual void TranslateBlock(DList* /*instructions*/, bool /*assemblerFlag*/) {}

  virtual int32_t EmitAlu(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitExport(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitExportRing(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitMove(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitMoveBase(IRInst*, int32_t pass, Compiler*) = 0;
  // The plain and the conditional kill (EmitKill, EmitKillConditional).
  virtual int32_t EmitKill1(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitKill2(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitFetch(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitTexture(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitGws(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitCalleeDef(IRInst*, int32_t pass, Compiler*) = 0;

  // Block operations, called through Block::Accept. An assembler that does
  // not walk blocks (one that only emits instructions) leaves them empty.
  virtual void EmitLoopHeader(Block*, DList*, Compiler*) {}
  virtual void EmitIfHeader(Block*, DList*, Compiler*) {}
  // A static if (on a boolean constant): the header's instructions, then a
  // conditional jump on the constant's register (inverted unless the
  // condition kind is 1), whose handle waits on the pending branches for
  // EmitIfFooterStatic.
  virtual void EmitIfHeaderStatic(Block* block, DList* list, Compiler* compiler);
  // May emit a whole conditional break or continue at once (TryEmitIfAsBranch);
  // true makes the driver go on after the construct's footer.
  virtual bool EmitConditionalBreak(Block* /*ifHeader*/, DList*, int32_t /*isContinue*/, int32_t /*unused*/,
                                    uint32_t /*data*/) {
    return false;
  }
  virtual void EmitIfFooter(Block*, DList*, Compiler*) {}
  // Closes a static if; the footer's instructions follow through TranslateBlock.
  virtual void EmitIfFooterStatic() {}
  virtual void EmitJumpTableHeader(Block*, DList*, Compiler*) {}
  virtual void EmitJumpTableFooter(Block*, DList*, Compiler*) {}
  virtual void EmitLoopFooter(Block*, DList*, Compiler*) {}
  virtual void EmitPostLoopFooter(Block*, DList*, Compiler*) {}
  virtual void EmitBreakBlock(Block*, DList*, Compiler*) {}
  virtual void EmitContinueBlock(Block*, DList*, Compiler*) {}
  virtual void EmitSyncBarrierBlock(Block*, DList*, Compiler*) {}
  virtual void EmitCallBlock(Block*, DList*, Compiler*) {}
  virtual void EmitSubrEntryBlock(Block*, DList*, Compiler*) {}
  virtual void EmitSubrExitBlock(Block*, DList*, Compiler*) {}

  // Records the literal values of a constant-defining instruction in the
  // compile output, by its result kind: float constants (C, K) per written
  // channel under the allocated register, or all four channels under the
  // result's own number when the literal buffer is requested; integers
  // (I, KI) and booleans (B, 1 or 0) per written channel.
  virtual void EmitLiteralOperand(IRInst*);
  // Raw bits of a literal for the compile output: the record's value word.
  virtual uint32_t GetLiteralBits(const uint32_t* literal) { return literal ? literal[0] : 0; }
  // Starts an if's else part (EmitElse).
  virtual void BeginElse(Block* /*ifHeader*/, uint32_t /*data*/, Compiler*) {}
  virtual void SpareD() {}
  // A jump on a boolean constant (inverted), or always, patched later
  // (EmitBranch); answers its CF index.
  virtual int32_t EmitCondJump(bool /*invert*/, int32_t /*constant*/, bool /*always*/) { return -1; }
  virtual void SpareE() {}
  virtual void SpareF() {}
  virtual void SpareG() {}
  virtual void SpareH() {}

 protected:
  MachineAssemblerDriver* driver = nullptr;
  Compiler* compiler = nullptr;
};

// The assembly driver's record for one run: the blocks reach the assembler
// through it, and the assembler keeps its program state in it.
struct MachineAssemblerDriver {
  Compiler* compiler = nullptr;
  // Counters the assembler fills during the run; added to the CFG's totals.
  int32_t statistics[7] = {};
  MachineAssembler* assembler = nullptr;
  // Handles of the static ifs' branches, patched by their footers.
  ArenaVector* pendingBranches = nullptr;
  ArenaVector* list2 = nullptr;
  ArenaVector* list3 = nullptr;
  int32_t index = -1;
  CFG* cfg = nullptr;
};

// Checks made once the program is assembled; the compile driver passes its
// compile-attempt controller.
class AfterAssemblyCheck {
 public:
  virtual ~AfterAssemblyCheck() = default;
  // True abandons the compile so that it runs again with another strategy.
  virtual bool AsksAnotherAttempt(Compiler*, CFG*) = 0;
};

// Assembles the CFG's blocks with the chip model's machine assembler: `value`
// goes to Attach, `sizeDwords` to FinishCode. Fails the compile
// with 6 when a block is nested deeper than the chip allows, 4 when the
// assembler reports a failure, 23 when `check` asks for another attempt
// (chips whose wavefront size is not 1), 13 when the chip makes no assembler.
void AssembleProgram(CFG* cfg, int32_t* sizeDwords, int32_t value, AfterAssemblyCheck* check);

// Hands the CFG to a translating assembler (the scalar/vector chips'): its
// BeginProgram, every block of the block list in list order, EndProgram,
// then the CFG's statistics step. Fails with 13 when the chip makes no
// assembler.
void TranslateProgram(CFG* cfg);

// Fails the compile with 6 (value 0) when a block is nested deeper than the
// chip allows. Nesting is final once the CFG passes have run: the driver
// asks then, so that a program that cannot be assembled does not pay for
// its scheduling and allocation first.
void FailWhenNestedTooDeep(CFG* cfg);

}  // namespace orv::sc
