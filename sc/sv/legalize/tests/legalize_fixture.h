// Virtual-register programs for the legaliser: one block of the encoder
// fixture, registers defined by inputs, and the legaliser and clean-up runs.
#pragma once

#include <vector>

#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/tests/sv_encoder_fixture.h"

namespace orv::sc::testing {

struct LegalizeFixture : EncoderFixture {
  // A fresh virtual register of `kind` defined by an input.
  SCOperand* Input(SCOperandKind kind, uint16_t size = 0) {
    SCInst* in = New(SCOpcode::init_opnd);
    in->SetDstReg(C(), 0, kind, NextVirtualRegister(C(), kind), size ? size : SCKindSize(kind));
    Add(in);
    return in->GetDstOperand(0);
  }
  SCOperand* VV() { return Input(SCOperandKind::VirtualVector); }
  SCOperand* VS() { return Input(SCOperandKind::VirtualScalar); }

  // An instruction writing a new virtual register of `dstKind`; sources are
  // records or (null) 32-bit immediates taken in order.
  SCInst* Op(SCOpcode op, std::vector<SCOperand*> srcs, std::vector<uint32_t> imms = {},
             SCOperandKind dstKind = SCOperandKind::VirtualVector) {
    SCInst* inst = New(op);
    inst->SetDstReg(C(), 0, dstKind, NextVirtualRegister(C(), dstKind), SCKindSize(dstKind));
    size_t k = 0;
    for (uint32_t i = 0; i < srcs.size(); ++i) {
      if (srcs[i]) {
        inst->SetSrcOperand(i, srcs[i], C());
      } else {
        inst->SetSrcImmed(i, imms[k++], C());
      }
    }
    return Add(inst);
  }

  bool Legalize(bool rewrite = true, bool copy = true) {
    SCLegalizer legalizer(C(), target, rewrite, copy);
    return legalizer.Run();
  }
  int32_t Cleanup() {
    SCLegalizerMoveCleanup cleanup(C());
    return cleanup.Run();
  }

  // The instruction defining source i of `inst` (null for immediates).
  static SCInst* DefOf(const SCInst* inst, uint32_t i) {
    const SCOperand* r = inst->GetSrcOperand(i);
    return r && !SCKindIsPrivate(r->kind) ? r->definer : nullptr;
  }
  std::vector<SCInst*> Insts() const {
    std::vector<SCInst*> out;
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) out.push_back(i);
    }
    return out;
  }
  int Count(SCOpcode op) const {
    int n = 0;
    for (SCInst* i : Insts()) n += i->opcode == op;
    return n;
  }
};

}  // namespace orv::sc::testing
