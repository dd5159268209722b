// The emitter interface the machine assemblers implement: each IR instruction
// emits itself by calling the one operation of its category, and each block
// hands itself to the operation of its structured kind.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class Compiler;
class DList;
class IRInst;

class MachineAssembler {
 public:
  virtual ~MachineAssembler() = default;

  // Program output: the code size in bytes as the driver budgets it, and the
  // code image handed to the client (its size in dwords).
  virtual int32_t GetCodeSize() { return 0; }
  virtual void FinishCode(int32_t* sizeDwords, Compiler*) { *sizeDwords = 0; }
  // A jump on a boolean constant (inverted), or always; answers its CF index.
  virtual int32_t EmitCondJump(bool /*invert*/, int32_t /*constant*/, bool /*always*/) { return -1; }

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
  virtual int32_t EmitLdVpmAcMask(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitScratchStore(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitScratchStoreAlt(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitScratchLoadAlt(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitAlu(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitExport(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitExportRing(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitMove(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitMoveBase(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitKill1(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitKill2(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitFetch(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitTexture(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitGws(IRInst*, int32_t pass, Compiler*) = 0;
  virtual int32_t EmitCalleeDef(IRInst*, int32_t pass, Compiler*) = 0;

  // Block operations, called through Block::Accept. An assembler that does
  // not walk blocks (one that only emits instructions) leaves them empty.
  virtual void BeginBlock(Block*) {}
  // A block without structure of its own: its instructions, and whether the
  // block asks for its assembler flag (block flag 0x4000).
  virtual void TranslateBlock(DList* /*instructions*/, bool /*assemblerFlag*/) {}
  virtual void EmitLoopHeader(Block*, DList*, Compiler*) {}
  virtual void EmitIfHeader(Block*, DList*, Compiler*) {}
  virtual void EmitIfHeaderStatic(Block*, DList*, Compiler*) {}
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
};

// The assembly driver's record as the blocks see it: the assembler of the
// shader being assembled. The driver keeps its program state beside it.
struct MachineAssemblerDriver {
  MachineAssembler* assembler = nullptr;
};

}  // namespace orv::sc
