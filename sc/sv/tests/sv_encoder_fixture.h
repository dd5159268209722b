// Hand-built physical-register programs for the encoder: a compiler with a
// target and stage information, a main function of blocks, and helpers that
// give instructions register and immediate operands directly.
#pragma once

#include <cstring>
#include <vector>

#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/sv_client_fixture.h"
#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::sc::testing {

struct EncoderFixture : SvClientFixture {
  Arena* arena = compiler.arenas[kSCShaderArena];
  SCTargetInfo* target = nullptr;
  SCShaderInfo* info = nullptr;
  FuncRegion* main = nullptr;
  SCBlock* cur = nullptr;
  std::vector<uint32_t> words;
  int32_t result = -1;

  explicit EncoderFixture(int32_t stage = kSCStageCompute) {
    target = MakeSCTargetInfo(C(), 10);
    compiler.scTargetInfo = target;
    info = MakeSCShaderInfo(C(), stage);
    compiler.scCfg = Cfg();
    cur = cfg->NewBlock();
    main = ArenaMake<FuncRegion>(arena, cur, cur);
    main->isMain = 1;
    cfg->regions.PushBack(main);
    cur->region = main;
  }

  // A new block after the current one (in list order), made current.
  SCBlock* NextBlock() {
    SCBlock* b = cfg->NewBlock();
    b->region = main;
    SCBlockAddEdge(cur, b);
    main->exit = b;
    cur = b;
    return b;
  }

  SCOperand* Reg(SCOperandKind kind, int32_t number, uint16_t size = 4) {
    auto* r = ArenaMake<SCOperand>(arena);
    r->kind = kind;
    r->number = number;
    r->size = size;
    return r;
  }
  SCOperand* V(int32_t n, uint16_t size = 4) { return Reg(SCOperandKind::Vgpr, n, size); }
  SCOperand* S(int32_t n, uint16_t size = 4) { return Reg(SCOperandKind::Sgpr, n, size); }

  // An instruction with destinations and sources: a record, or null for an
  // immediate taken in order from `imms`.
  SCInst* Inst(SCOpcode op, std::vector<SCOperand*> dsts, std::vector<SCOperand*> srcs,
               std::vector<uint64_t> imms = {}, std::vector<uint16_t> immSizes = {}) {
    SCInst* inst = New(op);
    for (uint32_t i = 0; i < dsts.size(); ++i)
      if (dsts[i]) inst->SetDstReg(C(), i, dsts[i]->kind, dsts[i]->number, dsts[i]->size);
    size_t k = 0;
    for (uint32_t i = 0; i < srcs.size(); ++i) {
      if (srcs[i]) {
        inst->SetSrcOperand(i, srcs[i], C());
        continue;
      }
      const uint64_t v = imms[k];
      const uint16_t size = k < immSizes.size() ? immSizes[k] : 4;
      ++k;
      if (size == 8) {
        inst->SetSrcImmed64(i, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), C());
      } else {
        inst->SetSrcImmed(i, static_cast<uint32_t>(v), C());
        if (size != 4) inst->GetSrcOperand(i)->size = size;
      }
    }
    return inst;
  }
  SCInst* Add(SCInst* inst) {
    SCBlockAppend(cur, inst);
    return inst;
  }
  template <class T>
  T* AddAs(SCInst* inst) {
    return static_cast<T*>(Add(inst));
  }

  // Runs the encoder; the words are copied out of the stage information.
  int32_t Assemble() {
    if (!main->exit) main->exit = cur;
    SCAssembler* a = target->NewAssembler();
    result = a->Assemble();
    // The assembler's own words: a failed assembly hands none over.
    words.clear();
    for (uint32_t i = 0; i < a->CodeWords(); ++i) words.push_back(a->Word(i));
    return result;
  }

  // Every word decodes, and nothing is left over.
  std::vector<DecodedInst> Decoded() const {
    std::vector<DecodedInst> d = DecodeAll(words);
    return d;
  }
};

}  // namespace orv::sc::testing
