// Hand-built physical-register programs for the post-allocation passes:
// blocks in layout order inside the main function, explicit edges and loop
// regions, and instructions over VGPR/SGPR numbers. A register read takes
// the record of its latest definition in build order; one never written is
// defined by an init_opnd at the top of the entry block.
#pragma once

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/sv/sc_region.h"
#include "sc/sv/tests/sc_dominator_sets.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {

struct PostProgram {
  using K = SCOperandKind;
  using O = SCOpcode;

  SvFixture f;
  SCCFG* cfg = f.Cfg();
  Arena* arena = f.compiler.arenas[kSCShaderArena];
  FuncRegion* main = nullptr;
  SCBlock* entry = nullptr;
  SCBlock* cur = nullptr;
  std::map<std::pair<K, int32_t>, SCOperand*> lastDef;

  PostProgram() {
    entry = cfg->NewBlock();
    main = ArenaMake<FuncRegion>(arena, entry, entry);
    main->isMain = 1;
    cfg->regions.PushBack(main);
    entry->region = main;
    cur = entry;
  }
  Compiler* C() { return f.C(); }

  SCBlock* Block(CFRegion* region = nullptr) {
    SCBlock* b = cfg->NewBlock();
    b->region = region ? region : main;
    main->exit = b;
    return b;
  }
  void Edge(SCBlock* a, SCBlock* b) { SCBlockAddEdge(a, b); }
  // A loop region over header..footer (their regions become the loop).
  WhileLoop* Loop(SCBlock* header, SCBlock* footer, SCBlock* exit, CFRegion* parent = nullptr) {
    auto* l = ArenaMake<WhileLoop>(arena, header, exit, footer);
    l->parent = parent ? parent : main;
    l->depth = l->parent->LoopDepth() + 1;
    return l;
  }

  SCInst* Emit(SCInst* inst, SCBlock* b = nullptr) {
    SCBlockAppend(b ? b : cur, inst);
    return inst;
  }
  SCOperand* Read(K kind, int32_t n, uint16_t size = 4) {
    auto it = lastDef.find({kind, n});
    if (it != lastDef.end()) return it->second;
    SCInst* init = f.New(O::init_opnd);
    init->SetDstReg(C(), 0, kind, n, size);
    SCBlockPrepend(entry, init);
    return lastDef[{kind, n}] = init->GetDstOperand(0);
  }
  void Src(SCInst* inst, uint32_t i, K kind, int32_t n, uint16_t size = 4) {
    inst->SetSrcOperand(i, Read(kind, n, size), C());
    inst->SetSrcSize(i, size);
  }
  SCOperand* Dst(SCInst* inst, uint32_t i, K kind, int32_t n, uint16_t size = 4) {
    inst->SetDstReg(C(), i, kind, n, size);
    return lastDef[{kind, n}] = inst->GetDstOperand(i);
  }

  // buffer_load_dword v[dst..] from address v0, resource s[0:3].
  SCInst* Load(int32_t dst, uint16_t size = 4) {
    SCInst* i = f.New(size > 4 ? O::buffer_load_dwordx2 : O::buffer_load_dword);
    Src(i, 0, K::Vgpr, 0);
    Src(i, 1, K::Sgpr, 0, 16);
    i->SetSrcImmed(2, 0, C());
    Dst(i, 0, K::Vgpr, dst, size);
    return Emit(i);
  }
  // buffer_store_dword of v[data] at address v0.
  SCInst* Store(int32_t data) {
    SCInst* i = f.New(O::buffer_store_dword);
    Src(i, 0, K::Vgpr, 0);
    Src(i, 1, K::Vgpr, data);
    Src(i, 2, K::Sgpr, 0, 16);
    i->SetSrcImmed(3, 0, C());
    i->SetDstReg(C(), 0, K::MemUav, 0, 4);
    return Emit(i);
  }
  SCInst* ScalarLoad(int32_t dst) {
    SCInst* i = f.New(O::s_load_dword);
    Src(i, 0, K::Sgpr, 8, 8);
    i->SetSrcImmed(1, 0, C());
    Dst(i, 0, K::Sgpr, dst);
    return Emit(i);
  }
  SCInst* LdsRead(int32_t dst) {
    SCInst* i = f.New(O::ds_read_b32);
    Src(i, 0, K::Vgpr, 0);
    Dst(i, 0, K::Vgpr, dst);
    return Emit(i);
  }
  // v_add_i32 v[dst] = v[a] + v[b].
  SCInst* Add(int32_t dst, int32_t a, int32_t b) {
    SCInst* i = f.New(O::v_add_i32);
    Src(i, 0, K::Vgpr, a);
    Src(i, 1, K::Vgpr, b);
    Dst(i, 0, K::Vgpr, dst);
    return Emit(i);
  }
  SCInst* VMov(int32_t dst, int32_t src) {
    SCInst* i = f.New(O::v_mov_b32);
    Src(i, 0, K::Vgpr, src);
    Dst(i, 0, K::Vgpr, dst);
    return Emit(i);
  }
  SCInst* VMovImm(int32_t dst, uint32_t value) {
    SCInst* i = f.New(O::v_mov_b32);
    i->SetSrcImmed(0, value, C());
    Dst(i, 0, K::Vgpr, dst);
    return Emit(i);
  }
  SCInst* SMov(int32_t dst, int32_t src) {
    SCInst* i = f.New(O::s_mov_b32);
    Src(i, 0, K::Sgpr, src);
    Dst(i, 0, K::Sgpr, dst);
    return Emit(i);
  }
  SCInst* SMovImm(int32_t dst, uint32_t value) {
    SCInst* i = f.New(O::s_mov_b32);
    i->SetSrcImmed(0, value, C());
    Dst(i, 0, K::Sgpr, dst);
    return Emit(i);
  }
  // s_add_i32 s[dst] = s[a] + imm.
  SCInst* SAdd(int32_t dst, int32_t a, uint32_t imm) {
    SCInst* i = f.New(O::s_add_i32);
    Src(i, 0, K::Sgpr, a);
    i->SetSrcImmed(1, imm, C());
    Dst(i, 0, K::Sgpr, dst);
    return Emit(i);
  }
  SCInst* ExportColour(std::vector<int32_t> vgprs, int32_t target = 0) {
    SCInst* e = f.New(O::exp);
    e->SetDstReg(C(), 0, K::ExportColour, target, 16);
    for (uint32_t k = 0; k < vgprs.size(); ++k) Src(e, k, K::Vgpr, vgprs[k]);
    return Emit(e);
  }
  SCInst* Wait(uint32_t value) {
    SCInst* w = f.New(O::s_waitcnt);
    w->SetSrcImmed(0, value, C());
    return Emit(w);
  }
  SCInst* Branch(O op, SCBlock* target, SCBlock* b = nullptr) {
    SCInst* i = f.New(op);
    i->SetSrcLabel(0, target, C());
    return Emit(i, b);
  }

  // Sets the dominator links from a fresh computation over the block list.
  void Finish() { SetDominatorsBySets(cfg); }

  static std::vector<SCInst*> Insts(const SCBlock* b) {
    std::vector<SCInst*> out;
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) out.push_back(i);
    return out;
  }
  // The s_waitcnt immediate right before `inst`, or -1.
  static int64_t WaitBefore(const SCInst* inst) {
    auto* p = inst->previous;
    if (!p || p == &inst->block->insts.head) return -1;
    const auto* w = static_cast<const SCInst*>(p);
    if (w->opcode != SCOpcode::s_waitcnt) return -1;
    return w->GetSrcOperand(0)->valueLow;
  }
  uint32_t CountWaits() const {
    uint32_t n = 0;
    for (DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
      for (SCInst* i : Insts(static_cast<SCBlock*>(b))) n += i->opcode == SCOpcode::s_waitcnt;
    }
    return n;
  }
};

// The fields of an s_waitcnt immediate.
struct WaitFields {
  uint32_t vm, exp, lgkm;
};
inline WaitFields DecodeWait(uint32_t v) { return {v & 0xF, v >> 4 & 0x7, v >> 8 & 0x1F}; }

}  // namespace orv::sc::testing
