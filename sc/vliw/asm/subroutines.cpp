// Calls and subroutines: the CALL word of a call block (patched when its
// subroutine comes later), the subroutine's entry with its callers' stack
// depth and its RETURN, and the stack accounting of a call.
#include <algorithm>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kBlockSoftware = 0x1000;
constexpr uint32_t kInstGroupNext = 0x4;
constexpr uint32_t kInstClauseStart = 0x400;

// The call block's words: the CALL's CF index (negative until emitted), the
// callee's first CF index, the call count.
int32_t& CallIndex(CallBlock* k) { return k->word1; }
int32_t& CalleeStart(CallBlock* k) { return k->word2; }
int32_t CallCount(const CallBlock* k) { return k->word3; }
// The deepest stack any caller of the subroutine has when it calls.
int32_t& MaxCallerDepth(SubrEntryBlock* e) { return e->words[0]; }

bool IsLiveCode(const IRInst* inst) { return inst->TestFlag(0); }

}  // namespace

void TovanProgramAssembler::EmitCallBlock(Block* block, DList* list, Compiler*) {
  auto* k = static_cast<CallBlock*>(block);
  SubrEntryBlock* callee = k->callee;
  if (!callee) compiler()->Fail(kStatusAssemblerContract, 0);
  const int32_t a = ConstructKind();
  int32_t pop = -1;
  if (a != 0) {
    // Only the pixels the software construct still runs make the call.
    SetLoopDepth(list, a);
    Translate(list);
    CloseClause();
    pop = EmitBreakPredicate(a);
  } else {
    if (callee->flags & kBlockSoftware) {
      // A software-form subroutine starts from level 0 in temp.w.
      IRInst* reset = TempOp(IrOp::IrMovFloat, false, false, 0, 0);
      reset->flags[0] |= kInstClauseStart;
      IRInst* last = nullptr;
      for (IRInst* p = k->FirstInst(); p; p = k->NextInst(p))
        if (IsLiveCode(p)) last = p;
      if (last) last->flags[0] &= ~kInstGroupNext;
      k->Append(reset);
      if (shader_) ++shader_->addedInstructions;
    }
    Translate(list);
    CloseClause();
  }
  // The call holds its entries only while the callee runs.
  AddStackDepth(target()->entriesPerCall);
  MaxCallerDepth(callee) = std::max(MaxCallerDepth(callee), baseDepth_ + depth_);
  depth_ -= target()->entriesPerCall;
  uint32_t w[2] = {};
  SetCf(EncField::CfAddr, w, static_cast<uint32_t>(std::max(CalleeStart(k), 0)));
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrCall)));
  Enc().Set(EncField::CfCond, w, 0);
  Enc().Set(EncField::CfBarrier, w, 1);
  SetCf(EncField::CfCallCount, w, static_cast<uint32_t>(std::max(CallCount(k), 0)));
  CallIndex(k) = static_cast<int32_t>(PushCf(w));
  if (pop >= 0) PatchToHere(static_cast<uint32_t>(pop));
}

void TovanProgramAssembler::EmitSubrEntryBlock(Block* block, DList* list, Compiler*) {
  auto* e = static_cast<SubrEntryBlock*>(block);
  baseDepth_ = MaxCallerDepth(e);
  const uint32_t here = Cf().size();
  if (e->callSites)
    for (uint32_t i = 0; i < e->callSites->size; ++i) {
      auto* k = reinterpret_cast<CallBlock*>(e->callSites->data[i]);
      if (!k) continue;
      CalleeStart(k) = static_cast<int32_t>(here);
      // A call still to come cannot name its caller depth yet: the stack
      // size takes the conservative form.
      if (CallIndex(k) < 0)
        subroutine_ = true;
      else
        PatchToHere(static_cast<uint32_t>(CallIndex(k)));
    }
  if (e->flags & kBlockSoftware) {
    PushConstructKind(kConstructSoftware);
    SetLoopDepth(list, kConstructSoftware);
  }
  Translate(list);
  CloseClause();
}

void TovanProgramAssembler::EmitSubrExitBlock(Block*, DList* list, Compiler*) {
  if (const int32_t a = ConstructKind(); a != 0) {
    SetLoopDepth(list, a);
    PopConstructKind();
  }
  Translate(list);
  CloseClause();
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrRet)));
  Enc().Set(EncField::CfCond, w, 0);
  Enc().Set(EncField::CfBarrier, w, 1);
  PushCf(w);
}

}  // namespace orv::sc::vliw
