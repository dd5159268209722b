// The emitter interface the machine assemblers implement: each IR instruction
// emits itself by calling the one operation of its category. The block-walk
// operations join with the assembly driver.
#pragma once

#include <cstdint>

namespace orv::sc {

// Sets the contract between IR instructions and whatever turns them into a machine program. All
// operations share one shape: the instruction, a pass number and the compiler go in, and an
// int32_t comes back. In ondrel.cpp, Ondrel::CreateMachineAssembler hands out an IRTranslator
// through this interface, so an implementation may build another program form.
class Compiler;
class IRInst;

// Each operation is pure virtual, so a concrete assembler has to define them all before it can be
// created. Adding one here stops every implementer from building until it has a body too.
class MachineAssembler {
 public:
  // Virtual so that destroying an implementation through a MachineAssembler pointer runs its own
  // destructor.
  virtual ~MachineAssembler() = default;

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
};

}  // namespace orv::sc
