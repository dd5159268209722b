// A program builder whose compiler has a target, a stage and client words,
// and the scheduler run on it.
#pragma once

#include <vector>

#include "sc/core/sc_interface.h"
#include "sc/core/scalar_client_words.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing {

using W = ScalarClientWord;

// Indices into the target description, not client words; the scheduler falls back to these limits
// unless both client budgets are set.
inline constexpr uint32_t kTargetVectorLimitWord = 2;
inline constexpr uint32_t kTargetScalarLimitWord = 3;

struct SchedProgram : ProgramBuilder {
  SCHandle handle{};
  SCCompileInput input{};
  // All zero at first, which means no client budgets and mode 0. Tests may change entries up to
  // Schedule, but must not resize the vector, because `input` keeps a pointer to its storage.
  std::vector<uint32_t> words = std::vector<uint32_t>(2640, 0);

  // Writes the limits first, then links compiler, handle, input and words, and only then makes the
  // target and shader info. The links point into this object, so a copied or moved program would
  // still refer to the old one.
  explicit SchedProgram(int32_t stage = kSCStagePixel) {
    words[kTargetVectorLimitWord] = 256;
    words[kTargetScalarLimitWord] = 104;
    handle.inputSlots[kStageSlotOrder[0]] = &input;
    f.compiler.handle = &handle;
    input.targetDescription = words.data();
    input.targetDescriptionWords = static_cast<uint32_t>(words.size());
    f.compiler.scCfg = cfg;
    f.compiler.scTargetInfo = MakeSCTargetInfo(f.C(), 10);
    MakeSCShaderInfo(f.C(), stage);
  }

  Compiler* C() { return f.C(); }
  SCInstScheduler* Schedule() {
    SCInstScheduler* s = SCMakeInstScheduler(f.C());
    s->Run();
    return s;
  }

  // Physical register helpers.
  SCInst* PhysDef(SCOpcode op, SCOperandKind kind, int32_t number, std::vector<SCOperand*> srcs = {},
                  uint32_t imm = 1) {
    SCInst* i = f.New(op);
    i->SetDstReg(f.C(), 0, kind, number, 4);
    if (srcs.empty()) {
      i->SetSrcImmed(0, imm, f.C());
    } else {
      for (uint32_t k = 0; k < srcs.size(); ++k) i->SetSrcOperand(k, srcs[k], f.C());
    }
    return Emit(i);
  }
  SCInst* Load(SCOperand* address, int32_t offset) {
    auto* l = static_cast<SCInstMemBuf*>(f.Def(SCOperandKind::VirtualVector, SCOpcode::buffer_load_dword));
    l->SetSrcOperand(0, address, f.C());
    l->offset = offset;
    return Emit(l);
  }
  SCInst* ScalarLoad(uint32_t imm) {
    SCInst* l = f.Def(SCOperandKind::VirtualScalar, SCOpcode::s_load_dword);
    l->SetSrcImmed(0, imm, f.C());
    return Emit(l);
  }
};

}  // namespace orv::sc::testing
