// Scratch-array promotion (see the header).
#include "sc/sv/regalloc/sc_scratch_promotion.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

using K = SCOperandKind;

// Arrays at most this many dwords (after the index's shift) are read by a
// compare-and-select chain rather than read_array.
constexpr uint64_t kSelectChainLimit = 4;
// Constant offsets above this many bytes get their index from a move and an add.
constexpr uint32_t kShiftedIndexLimit = 128;

// Opcodes that only hand an array's state on. When the array is placed, Rewrite mirrors each of
// them with a copy of the same opcode that works on the array's vector registers.
constexpr SCOpcode kStateCarriers[] = {SCOpcode::init_opnd, SCOpcode::mem_merge, SCOpcode::merge, SCOpcode::phi};

bool CarriesState(SCOpcode o) { return std::find(std::begin(kStateCarriers), std::end(kStateCarriers), o) != std::end(kStateCarriers); }

// What is known about one scratch array: Survey fills in the size and the access counts, Place
// decides the registers, and the rewriting reads both.
struct Element {
  int32_t id = 0;
  uint64_t size = 0;  // S, dwords
  uint64_t base = 0;  // dwords into scratch
  // The array's first vector register. It stays -1 until Place finds room, and a value of 0 or
  // more is the test for "placed" everywhere below.
  int64_t first = -1;
  uint32_t staticAccesses = 0, dynamicAccesses = 0;
  // Starts true and is only ever cleared, so one unsuitable access is enough to keep the whole
  // array in scratch.
  bool promotable = true;
};

// One per instruction that touches an array's state. The range stays null for loads, which define
// no new state, and for arrays that were not placed.
struct Record {
  Element* element = nullptr;
  SCOperand* range = nullptr;  // the registers holding the array after the instruction
};

// The last recorded writer of each special register in a block. After Survey's second loop, a
// writer the block lacks is the one from the nearest dominator that has it.
struct BlockWriters {
  SCInst *m0 = nullptr, *exec = nullptr, *vcc = nullptr;
};

const SCOperand* FirstSrcOfKind(const SCInst* inst, K kind) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (s && s->kind == kind) return s;
  }
  return nullptr;
}

// For M0 only operand number 0 counts as a write; the other kinds match on the kind alone.
bool WritesKind(const SCInst* inst, K kind) {
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (d && d->kind == kind && (kind != K::M0 || d->number == 0)) return true;
  }
  return false;
}

bool ReadsKind(const SCInst* inst, K kind) { return FirstSrcOfKind(inst, kind) != nullptr; }

// Atomics are excluded here and in the store test, so Survey can handle them on their own and
// reject their arrays.
bool IsBufferLoad(const SCInst* inst) { return inst->IsBuffer() && inst->IsLoad() && !inst->IsAtomic(); }
bool IsBufferStore(const SCInst* inst) { return inst->IsBuffer() && inst->IsStore() && !inst->IsAtomic(); }

class Promotion {
 public:
  Promotion(Compiler* c, SCCFG* cfg, const SCScratchPromotionInput& input) : c(c), cfg(cfg), input(input) {}

  // The first three steps only read the program, so a false result leaves it unchanged. Rewrite
  // places the new code beside the old instructions, which serve as its anchors, and Finish then
  // unlinks them; the two cannot be swapped.
  bool Run() {
    Survey();
    if (!Budget()) return false;
    if (!Place()) return false;
    Rewrite();
    Finish();
    return true;
  }

 private:
  SCInst* New(SCOpcode op) { return SCOpcodeTableOf(c)->NewInst(c, op); }

  // The returned pointer stays valid while further arrays are added, because appending to a deque
  // does not move its elements. An id without a scratch record keeps size 0 and therefore cannot
  // be promoted.
  Element* FindOrAdd(int32_t id) {
    auto it = elements.find(id);
    if (it != elements.end()) return &arrays[it->second];
    Element e;
    e.id = id;
    if (SCShaderInfo* info = c->scShaderInfo) {
      if (id >= 0 && static_cast<uint32_t>(id) < info->ScratchRecordCount()) {
        const ScratchRecord* r = info->ScratchRecordAt(static_cast<uint32_t>(id));
        // 64-bit: two table words may multiply past 32 bits.
        e.size = uint64_t{r->elementCount} * r->elementDwords;
        e.base = r->offsetDwords;
      }
    }
    // The allocator's own spill record stays in scratch whatever its accesses look like.
    if (e.size == 0 || id == input.spillArray) e.promotable = false;
    elements[id] = arrays.size();
    arrays.push_back(e);
    return &arrays.back();
  }

  // Sorts the access into constant or dynamic and clears promotable when registers cannot stand in
  // for it. An immediate address counts as constant and is added to the instruction's offset.
  void Count(Element* e, SCInst* inst, uint32_t dataBytes) {
    auto* m = static_cast<SCInstMemBuf*>(inst);
    const SCOperand* address = inst->GetSrcOperand(0);
    const bool dynamic = m->offen && address && address->kind != K::Immediate;
    (dynamic ? e->dynamicAccesses : e->staticAccesses) += 1;
    const uint64_t immediate = m->offen && address && address->kind == K::Immediate ? address->valueLow : 0;
    const uint64_t at = static_cast<uint64_t>(static_cast<uint32_t>(m->offset)) + immediate;
    // Only single-dword accesses without an index register qualify, and the constant part must
    // fall in the array's bytes. With a base of 16 dwords and a size of 8, that means byte offsets
    // 64 to 95.
    if (dataBytes != 4 || m->idxen || at < 4 * e->base || at >= 4 * (e->base + e->size)) e->promotable = false;
    // A constant element must lie inside the array too.
    if (!dynamic && (at % 4 != 0)) e->promotable = false;
  }

  // The map gives lookup by instruction; the vector keeps the order of the block walk, which the
  // later passes follow.
  void Note(SCInst* inst, Element* e) {
    records[inst] = Record{e, nullptr};
    recorded.push_back(inst);
  }

  void Survey() {
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      auto* b = static_cast<SCBlock*>(n);
      BlockWriters& w = writers[b];
      for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
        // Any mention of M0, read or written, sets the flag, and the search stops at the first
        // one. SaveM0 does nothing while the flag is false.
        for (uint32_t side = 0; side < 2 && !m0Used; ++side) {
          const uint32_t count = side ? inst->SrcCount() : inst->DstCount();
          for (uint32_t i = 0; i < count; ++i) {
            const SCOperand* r = side ? inst->GetSrcOperand(i) : inst->GetDstOperand(i);
            if (r && r->kind == K::M0) m0Used = true;
          }
        }
        // A load names its array through a source operand, whereas stores, atomics and carriers
        // name it through destination 0, which is checked next.
        if (const SCOperand* state = FirstSrcOfKind(inst, K::MemScratch); state && IsBufferLoad(inst)) {
          Element* e = FindOrAdd(state->number);
          Note(inst, e);
          Count(e, inst, SCRow(inst->opcode).dstSize);
        }
        const SCOperand* defined = inst->DstCount() ? inst->GetDstOperand(0) : nullptr;
        if (defined && defined->kind == K::MemScratch) {
          Element* e = FindOrAdd(defined->number);
          if (inst->IsAtomic()) {
            Note(inst, e);
            e->promotable = false;
          } else if (IsBufferStore(inst)) {
            Note(inst, e);
            Count(e, inst, SCRow(inst->opcode).srcSize);
          } else if (CarriesState(inst->opcode)) {
            Note(inst, e);
          } else {
            // Anything else that writes the state keeps the array where it is.
            Note(inst, e);
            e->promotable = false;
          }
        }
        // Later writers overwrite earlier ones as the walk goes down the block, so the last one
        // remains.
        if (inst->IsScalar() || inst->opcode == SCOpcode::sys_input) {
          if (WritesKind(inst, K::Vcc)) w.vcc = inst;
          if (WritesKind(inst, K::Exec)) w.exec = inst;
          if (WritesKind(inst, K::M0)) w.m0 = inst;
        }
      }
    }
    // Writers a block does not have come from its immediate dominator.
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      auto* b = static_cast<SCBlock*>(n);
      if (b == cfg->GetMainEntryBlock()) continue;
      BlockWriters& w = writers[b];
      int guard = 0;
      // The nearest dominator wins because only missing entries are filled. The guard bounds the
      // walk up the dominator chain.
      for (SCBlock* d = b->idom; d && guard < 100000; d = d->idom, ++guard) {
        const BlockWriters& from = writers[d];
        if (!w.vcc) w.vcc = from.vcc;
        if (!w.exec) w.exec = from.exec;
        if (!w.m0) w.m0 = from.m0;
        if (w.vcc && w.exec && w.m0) break;
      }
    }
  }

  // Picks the temporary registers just above the highest ones in use, and fails before anything is
  // changed when they do not fit or no array is promotable.
  bool Budget() {
    bool any = false;
    for (const Element& e : arrays) any |= e.promotable;
    if (!any || !c->scTargetInfo) return false;
    scalarCount = std::min<int64_t>(c->scTargetInfo->GetScalarRegisterLimit(), kSCScalarFileSize);
    vectorCount = std::min<int64_t>(c->scTargetInfo->GetVectorRegisterLimit(), kSCVectorFileSize);
    o = input.highestScalarUsed + 1;
    // Keeps the 64-bit pairs on even registers. With 9 as the highest used, o is 10, d and mSave
    // are 11, and the pairs start at 12, 14 and 16, so 17 is the top. With 10 as the highest, o
    // and d are both 11, so mSave moves above the pairs to 18.
    if (o % 2 == 0) {
      d = o + 1;
      mSave = d;
    } else {
      d = o;
      mSave = d + 7;
    }
    execSave = d + 1;
    pairA = d + 3;
    pairB = d + 5;
    // Sharing this pair is possible because a load takes either the indexed path, which clobbers
    // pairB, or the select chain, which saves VCC in it, and not both.
    vccSave = pairB;
    indexReg = input.highestVectorUsed + 1;
    selectReg = input.highestVectorUsed + 2;
    highestScalar = std::max<int64_t>(mSave, d + 6);
    return highestScalar < scalarCount && selectReg < vectorCount;
  }

  // Gives each array a contiguous run of vector registers above selectReg. Sizes ascend among the
  // promotable arrays, so once one does not fit, no later one does either.
  bool Place() {
    std::vector<Element*> order;
    for (Element& e : arrays) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const Element* a, const Element* b) {
      if (a->promotable != b->promotable) return a->promotable;
      if (a->size != b->size) return a->size < b->size;
      if (a->dynamicAccesses != b->dynamicAccesses) return a->dynamicAccesses < b->dynamicAccesses;
      return a->staticAccesses > b->staticAccesses;
    });
    // u + S in 64 bits: an array beyond the file is not placed.
    uint64_t u = static_cast<uint64_t>(selectReg);
    bool placed = false;
    for (Element* e : order) {
      if (!e->promotable) continue;
      // u is the last register taken, so an array occupies u + 1 to u + size. With u at 21 and a
      // size of 8 it gets 22 to 29, and the next array starts at 30.
      if (u + e->size < static_cast<uint64_t>(vectorCount)) {
        e->first = static_cast<int64_t>(u + 1);
        u += e->size;
        placed = true;
      } else {
        e->promotable = false;
      }
    }
    lastVector = static_cast<int64_t>(u);
    return placed;
  }

  bool Placed(const SCInst* inst) const {
    auto it = records.find(inst);
    return it != records.end() && it->second.element->first >= 0;
  }

  // Translates a scratch state into the registers holding the array at that point, by way of the
  // instruction that defined the state. The answer is null when that instruction has no record or
  // no range.
  SCOperand* RangeOf(const SCOperand* state) {
    auto it = state && state->definer ? records.find(state->definer) : records.end();
    return it == records.end() ? nullptr : it->second.range;
  }

  // The operand record holding the register's current value in front of
  // `at`: the nearest writer above (a reader names it too), else the
  // dominators' recorded writer, else further up the dominators.
  SCOperand* Current(SCInst* at, K kind) {
    auto match = [&](SCInst* i) -> SCOperand* {
      for (uint32_t k = 0; k < i->DstCount(); ++k) {
        SCOperand* r = i->GetDstOperand(k);
        if (r && r->kind == kind && (kind != K::M0 || r->number == 0)) return r;
      }
      // A reader above sees the same value as long as no writer lies between, and the upward scan
      // would have met such a writer first. Destinations are tested before sources because an
      // instruction doing both leaves its new value behind.
      for (uint32_t k = 0; k < i->SrcCount(); ++k) {
        SCOperand* r = i->GetSrcOperand(k);
        if (r && r->kind == kind && r->definer) return r;
      }
      return nullptr;
    };
    SCBlock* b = at->block;
    // The list head is a sentinel rather than an instruction, so reaching it means the block has
    // nothing further up.
    SCInst* i = at->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(at->previous);
    for (int guard = 0; b && guard < 100000; ++guard) {
      for (; i; i = i->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(i->previous)) {
        if (records.count(i)) continue;
        if (SCOperand* r = match(i)) return r;
      }
      if (b == cfg->GetMainEntryBlock() || !b->idom) return nullptr;
      b = b->idom;
      const BlockWriters& w = writers[b];
      if (SCInst* recorded = kind == K::Exec ? w.exec : (kind == K::Vcc ? w.vcc : w.m0)) {
        if (SCOperand* r = match(recorded)) return r;
      }
      i = b->LastInst();
    }
    return nullptr;
  }

  // Live after `x` in its block, or past its end when the first predecessor
  // has a recorded writer.
  bool LiveAfter(SCInst* x, K kind) {
    // Reads are tested before writes, so an instruction that reads and then overwrites the
    // register still counts as a reader.
    for (SCInst* i = SCBlock::Next(x); i; i = SCBlock::Next(i)) {
      if (ReadsKind(i, kind)) return true;
      if (WritesKind(i, kind)) return false;
    }
    SCBlock* p = x->block->PredCount() ? SCBlockPredecessor(x->block, 0) : nullptr;
    if (!p) return false;
    const BlockWriters& w = writers[p];
    return (kind == K::Vcc ? w.vcc : w.m0) != nullptr;
  }

  SCInst* Move(SCOpcode op, K kind, int32_t reg, uint16_t size, SCOperand* src, SCInst* before) {
    SCInst* m = New(op);
    m->SetDstReg(c, 0, kind, reg, size);
    if (src) m->SetSrcOperand(0, src, c);
    SCBlockInsertBefore(before->block, before, m);
    return m;
  }
  SCInst* MoveAfter(SCOpcode op, K kind, int32_t reg, uint16_t size, SCOperand* src, SCInst* after) {
    SCInst* m = New(op);
    m->SetDstReg(c, 0, kind, reg, size);
    if (src) m->SetSrcOperand(0, src, c);
    SCBlockInsertAfter(after->block, after, m);
    return m;
  }

  // v[E] = (address + c) >> 2, without writing VCC.
  SCOperand* EmitDwordIndex(SCInst* x, uint32_t constant) {
    SCBlock* b = x->block;
    // Everything goes directly in front of x, so successive calls appear in the order they are
    // made. Each step overwrites indexReg with its own result, and one temporary is enough.
    auto place = [&](SCInst* i) {
      SCBlockInsertBefore(b, x, i);
      return i->GetDstOperand(0);
    };
    // Here the full sum is formed before the shift: with address 8 and constant 200, the result is
    // 208 >> 2 = 52. The multiply-add with a factor of 1 serves as an addition that leaves VCC
    // alone.
    if (constant > kShiftedIndexLimit) {
      SCInst* mov = New(SCOpcode::v_mov_b32);
      mov->SetDstReg(c, 0, K::Vgpr, indexReg, 4);
      mov->SetSrcImmed(0, constant, c);
      SCOperand* v = place(mov);
      SCInst* mad = New(SCOpcode::v_mad_i32_i24);
      mad->SetDstReg(c, 0, K::Vgpr, indexReg, 4);
      mad->CopySrcFrom(0, x, 0, c);
      mad->SetSrcImmed(1, 1, c);
      mad->SetSrcOperand(2, v, c);
      SCOperand* sum = place(mad);
      SCInst* shift = New(SCOpcode::v_lshrrev_b32);
      shift->SetDstReg(c, 0, K::Vgpr, indexReg, 4);
      shift->SetSrcImmed(0, 2, c);
      shift->SetSrcOperand(1, sum, c);
      return place(shift);
    }
    // The "rev" shift takes the count as source 0 and the value as source 1.
    SCInst* shift = New(SCOpcode::v_lshrrev_b32);
    shift->SetDstReg(c, 0, K::Vgpr, indexReg, 4);
    shift->SetSrcImmed(0, 2, c);
    shift->CopySrcFrom(1, x, 0, c);
    SCOperand* index = place(shift);
    // Shifts both parts separately: address 8 and constant 12 give 2 + 3 = 5, the same as 20 >> 2.
    // This equality relies on the low two bits of the two parts not carrying into the dword index.
    if (constant >= 1) {
      SCInst* mad = New(SCOpcode::v_mad_i32_i24);
      mad->SetDstReg(c, 0, K::Vgpr, indexReg, 4);
      mad->SetSrcOperand(0, index, c);
      mad->SetSrcImmed(1, 1, c);
      mad->SetSrcImmed(2, constant >> 2, c);
      index = place(mad);
    }
    return index;
  }

  // Declares what the array instruction may overwrite, starting at destination 1 because
  // destination 0 holds the result. mSave and execSave are not in the list, so the values saved
  // there survive the access.
  void AddClobbers(SCInst* array) {
    uint32_t k = 1;
    array->SetDstReg(c, k++, K::Sgpr, static_cast<int32_t>(o), 4);
    array->SetDstReg(c, k++, K::Sgpr, static_cast<int32_t>(pairA), 8);
    array->SetDstReg(c, k++, K::Sgpr, static_cast<int32_t>(pairB), 8);
    array->SetDstReg(c, k++, K::M0, 0, 4);
    array->SetDstReg(c, k++, K::Exec, 0, 8);
  }

  // M0 and EXEC saved in front of an indexed access, restored after it.
  void AroundIndexed(SCInst* x, SCInst* access, SCOperand* m0Before) {
    BlockWriters& w = writers[x->block];
    SCInst* execSaveInst = nullptr;
    if (w.exec && w.exec->opcode == SCOpcode::s_mov_b64 && w.exec->block == x->block && w.exec->SrcCount() &&
        w.exec->GetSrcOperand(0) && w.exec->GetSrcOperand(0)->kind == K::Sgpr &&
        w.exec->GetSrcOperand(0)->number == execSave) {
      execSaveInst = w.exec->GetSrcOperand(0)->definer;
    }
    if (!execSaveInst) {
      SCOperand* exec = Current(access, K::Exec);
      if (exec) execSaveInst = Move(SCOpcode::s_mov_b64, K::Sgpr, static_cast<int32_t>(execSave), 8, exec, access);
    }
    SCInst* restore = MoveAfter(SCOpcode::s_mov_b64, K::Exec, 0, 8,
                                execSaveInst ? execSaveInst->GetDstOperand(0) : nullptr, access);
    // Without a saved value M0 keeps whatever the access left in it, which is acceptable only
    // because SaveM0 judged it not live.
    if (m0Before) MoveAfter(SCOpcode::s_mov_b32, K::M0, 0, 4, m0Before, restore);
    // With the recorded writers dropped, Current scans this block from its last instruction when
    // it climbs here from a dominated block, and so meets the restoring moves.
    w.m0 = nullptr;
    w.exec = nullptr;
  }

  // A null result means there is nothing to restore: the program does not mention M0, it is not
  // live after x, or no current value was found. It has to run before the array instruction is
  // placed, since the save goes in front of x.
  SCOperand* SaveM0(SCInst* x) {
    if (!m0Used || !LiveAfter(x, K::M0)) return nullptr;
    const BlockWriters& w = writers[x->block];
    if (w.m0 && w.m0->opcode == SCOpcode::s_mov_b32 && w.m0->block == x->block && w.m0->SrcCount() &&
        w.m0->GetSrcOperand(0) && w.m0->GetSrcOperand(0)->kind == K::Sgpr && w.m0->GetSrcOperand(0)->number == mSave) {
      return w.m0->GetSrcOperand(0);
    }
    SCOperand* m0 = Current(x, K::M0);
    if (!m0) return nullptr;
    return Move(SCOpcode::s_mov_b32, K::Sgpr, static_cast<int32_t>(mSave), 4, m0, x)->GetDstOperand(0);
  }

  // Replaces a load in one of three ways: a plain move for a constant element, a
  // compare-and-select chain for few candidates, or read_array for the rest. Each hands the load's
  // destination record to the new instruction, so existing readers need no change.
  void RewriteLoad(SCInst* x, Element* e) {
    auto* m = static_cast<SCInstMemBuf*>(x);
    SCOperand* range = RangeOf(FirstSrcOfKind(x, K::MemScratch));
    SCOperand* address = x->GetSrcOperand(0);
    // Byte distance of the constant offset from the array's start: offset 72 with a base of 16
    // dwords gives 8. It is signed because an immediate address may supply the part that reaches
    // the base.
    const int64_t h = static_cast<int64_t>(static_cast<uint32_t>(m->offset)) - static_cast<int64_t>(4 * e->base);
    const bool constant = !m->offen || (address && address->kind == K::Immediate);
    if (!range) return;
    if (constant) {
      const int64_t at = h + (m->offen && address ? address->valueLow : 0);
      SCInst* mov = New(SCOpcode::v_mov_b32);
      mov->SetDstOperand(0, x->GetDstOperand(0));
      mov->SetSrcOperandPart(0, range, static_cast<uint16_t>(at), 4, c);
      SCBlockInsertBefore(x->block, x, mov);
      return;
    }
    // k is the address stride as a power of two in dwords, taken from the shift that built the
    // address. An index shifted left by 4 moves in steps of 16 bytes, so k is 2. When no such
    // shift is found, k stays 0 and every dword is a candidate.
    int32_t k = 0;
    if (address && address->definer && address->definer->opcode == SCOpcode::v_lshlrev_b32) {
      const SCOperand* shift = address->definer->GetSrcOperand(0);
      if (shift && shift->kind == K::Immediate && shift->valueLow >= 2 && shift->valueLow < 34) {
        k = static_cast<int32_t>(shift->valueLow) - 2;
      }
    }
    // Counts candidates rather than dwords: 8 dwords with k = 2 leave 2 and use the chain, while 8
    // dwords with k = 0 exceed the limit and use read_array.
    if ((e->size >> k) > kSelectChainLimit) {
      SCOperand* m0 = SaveM0(x);
      SCOperand* index = EmitDwordIndex(x, static_cast<uint32_t>(std::max<int64_t>(h, 0)));
      SCInst* read = New(SCOpcode::read_array);
      read->SetDstOperand(0, x->GetDstOperand(0));
      AddClobbers(read);
      read->SetSrcOperand(0, index, c);
      read->SetSrcOperand(1, range, c);
      SCBlockInsertBefore(x->block, x, read);
      AroundIndexed(x, read, m0);
      return;
    }
    SCOperand* vccSaved = nullptr;
    // The compares of the chain overwrite VCC, so a live value is saved first and restored after
    // x, which puts the restore behind the whole chain.
    if (LiveAfter(x, K::Vcc)) {
      if (SCOperand* vcc = Current(x, K::Vcc)) {
        vccSaved = Move(SCOpcode::s_mov_b64, K::Sgpr, static_cast<int32_t>(vccSave), 8, vcc, x)->GetDstOperand(0);
      }
    }
    // The chain starts from zero, so a load whose address matches none of the candidates returns
    // 0.
    SCInst* zero = New(SCOpcode::v_mov_b32);
    zero->SetDstReg(c, 0, K::Vgpr, static_cast<int32_t>(selectReg), 4);
    zero->SetSrcImmed(0, 0, c);
    SCBlockInsertBefore(x->block, x, zero);
    SCOperand* previous = zero->GetDstOperand(0);
    const uint64_t step = uint64_t{1} << k;
    // Rounds the constant's dword down to a multiple of the stride. For h = 20 and a stride of 4
    // dwords, a is 4. Candidate i = 0 is then byte 4, reached by address -16, and i = 4 is byte
    // 20, reached by address 0.
    const int64_t a = ((h / 4) / static_cast<int64_t>(step)) * static_cast<int64_t>(step);
    std::vector<uint64_t> steps;
    for (uint64_t i = 0; i < e->size; i += step) {
      const int64_t byte = h + 4 * (static_cast<int64_t>(i) - a);
      // An element outside the range cannot be the one addressed.
      if (byte >= 0 && byte + 4 <= static_cast<int64_t>(4 * e->size)) steps.push_back(i);
    }
    for (size_t s = 0; s < steps.size(); ++s) {
      const int64_t i = static_cast<int64_t>(steps[s]);
      auto* cmp = static_cast<SCInstVectorOpc*>(New(SCOpcode::v_cmp_i32));
      cmp->SetDstReg(c, 0, K::Vcc, 0, 8);
      cmp->SetSrcImmed(0, static_cast<uint32_t>(4 * (i - a)), c);
      cmp->CopySrcFrom(1, x, 0, c);
      cmp->condition = static_cast<int32_t>(SCCondition::Eq);
      SCBlockInsertBefore(x->block, x, cmp);
      SCInst* select = New(SCOpcode::v_cndmask_b32);
      // Only the last select writes the load's own destination. The earlier ones use selectReg, so
      // the address can still be compared even if the result shares its register.
      if (s + 1 == steps.size()) {
        select->SetDstOperand(0, x->GetDstOperand(0));
      } else {
        select->SetDstReg(c, 0, K::Vgpr, static_cast<int32_t>(selectReg), 4);
      }
      // Source 0 is the condition, source 1 the value kept when it is false, and source 2 the
      // array dword taken when the address matches.
      select->SetSrcOperand(0, cmp->GetDstOperand(0), c);
      select->SetSrcOperand(1, previous, c);
      select->SetSrcOperandPart(2, range, static_cast<uint16_t>(h + 4 * (i - a)), 4, c);
      SCBlockInsertBefore(x->block, x, select);
      previous = select->GetDstOperand(0);
    }
    // Without candidates there is no select to define the load's destination, so it gets the zero
    // directly.
    if (steps.empty()) {
      SCInst* mov = New(SCOpcode::v_mov_b32);
      mov->SetDstOperand(0, x->GetDstOperand(0));
      mov->SetSrcOperand(0, zero->GetDstOperand(0), c);
      SCBlockInsertBefore(x->block, x, mov);
    }
    if (vccSaved) MoveAfter(SCOpcode::s_mov_b64, K::Vcc, 0, 8, vccSaved, x);
  }

  // A store produces a new array state, so it needs both the range before it and the range after
  // it. Both name the same registers, which is why a constant store costs one move.
  void RewriteStore(SCInst* x, Element* e) {
    auto* m = static_cast<SCInstMemBuf*>(x);
    SCOperand* incoming = RangeOf(x->SrcCount() > 4 ? x->GetSrcOperand(4) : FirstSrcOfKind(x, K::MemScratch));
    SCOperand* range = records[x].range;
    SCOperand* address = x->GetSrcOperand(0);
    const bool constant = !m->offen || (address && address->kind == K::Immediate);
    if (!range) return;
    if (constant) {
      // The subtraction cannot wrap for a placed array, because Count rejected constant accesses
      // below the base or off a dword boundary.
      const uint64_t at = static_cast<uint32_t>(m->offset) + (m->offen && address ? address->valueLow : 0) - 4 * e->base;
      const uint64_t j = at / 4;
      SCInst* mov = New(SCOpcode::v_mov_b32);
      mov->SetDstReg(c, 0, K::Vgpr, static_cast<int32_t>(e->first + static_cast<int64_t>(j)), 4);
      mov->CopySrcFrom(0, x, 1, c);
      SCBlockInsertBefore(x->block, x, mov);
      // Rebuilds the state from the untouched part below, the new dword and the untouched part
      // above. For 4 dwords and j = 1, these are bytes 0 to 3, the moved value, and bytes 8 to 15.
      // At either end of the array the empty part is left out, and k keeps the sources contiguous.
      SCInst* merge = New(SCOpcode::merge);
      merge->SetDstOperand(0, range);
      uint32_t k = 0;
      if (j > 0 && incoming) merge->SetSrcOperandPart(k++, incoming, 0, static_cast<uint16_t>(4 * j), c);
      merge->SetSrcOperand(k++, mov->GetDstOperand(0), c);
      if (j + 1 < e->size && incoming) {
        merge->SetSrcOperandPart(k++, incoming, static_cast<uint16_t>(4 * (j + 1)),
                                 static_cast<uint16_t>(4 * (e->size - j - 1)), c);
      }
      // Every part already sits in the range's registers.
      merge->flags |= kSCInstNoCode;
      SCBlockInsertBefore(x->block, x, merge);
      return;
    }
    const int64_t h = static_cast<int64_t>(static_cast<uint32_t>(m->offset)) - static_cast<int64_t>(4 * e->base);
    SCOperand* m0 = SaveM0(x);
    SCOperand* index = EmitDwordIndex(x, static_cast<uint32_t>(std::max<int64_t>(h, 0)));
    SCInst* write = New(SCOpcode::write_array);
    write->SetDstOperand(0, range);
    AddClobbers(write);
    write->SetSrcOperand(0, index, c);
    write->CopySrcFrom(1, x, 1, c);
    SCBlockInsertBefore(x->block, x, write);
    AroundIndexed(x, write, m0);
  }

  void Rewrite() {
    // Every state writer gets its range before any access is rewritten, because a phi at a loop's
    // head can name a state that is defined further down.
    for (SCInst* inst : recorded) {
      Record& r = records[inst];
      if (r.element->first < 0) continue;
      const SCOperand* d = inst->DstCount() ? inst->GetDstOperand(0) : nullptr;
      if (!d || d->kind != K::MemScratch) continue;
      // The range's operand record; the instruction that takes it over
      // (a merge, write_array or carrier copy) becomes its definer.
      SCInst* holder = New(SCOpcode::init_opnd);
      holder->SetDstReg(c, 0, K::Vgpr, static_cast<int32_t>(r.element->first), static_cast<uint16_t>(4 * r.element->size));
      r.range = holder->GetDstOperand(0);
      rangeHolders.push_back(holder);
    }
    std::vector<std::pair<SCInst*, SCInst*>> carriers;
    for (SCInst* x : recorded) {
      Record& r = records[x];
      Element* e = r.element;
      if (e->first < 0) continue;
      if (IsBufferLoad(x)) {
        RewriteLoad(x, e);
      } else if (IsBufferStore(x)) {
        RewriteStore(x, e);
      } else if (CarriesState(x->opcode) && r.range) {
        SCInst* copy = New(x->opcode);
        copy->SetDstOperand(0, r.range);
        // Placing the copy right after its original keeps copies of phis among the phis at the
        // start of the block.
        SCBlockInsertAfter(x->block, x, copy);
        carriers.emplace_back(x, copy);
      }
    }
    for (const auto& [x, copy] : carriers) {
      if (x->opcode == SCOpcode::init_opnd) continue;
      // Keeps each source at its original index, so the operands of a copied phi still line up
      // with the block's predecessors.
      for (uint32_t l = 0; l < x->SrcCount(); ++l) {
        if (SCOperand* range = RangeOf(x->GetSrcOperand(l))) copy->SetSrcOperand(l, range, c);
      }
    }
  }

  // Removes the originals only now, because RangeOf finds ranges through their definers and the
  // new code was inserted relative to them.
  void Finish() {
    bool accessLeft = false;
    for (SCInst* x : recorded) {
      if (Placed(x)) {
        cfg->Unpin(x);
        SCBlockUnlink(x);
      } else if (IsBufferLoad(x) || IsBufferStore(x) || x->IsAtomic()) {
        accessLeft = true;
      }
    }
    if (SCShaderInfo* info = c->scShaderInfo) {
      if (!accessLeft) info->scratchRecords.size = 0;
      // Register counts are one above the highest number, and they are only raised: a last vector
      // of 29 needs a count of 30.
      info->vectorRegisterCount = std::max<uint32_t>(info->vectorRegisterCount, static_cast<uint32_t>(lastVector + 1));
      info->scalarRegisterCount = std::max<uint32_t>(info->scalarRegisterCount, static_cast<uint32_t>(highestScalar + 1));
    }
  }

  Compiler* c;
  SCCFG* cfg;
  SCScratchPromotionInput input;
  std::deque<Element> arrays;  // stable addresses for the records
  // Maps an array's id to its position in the deque.
  std::unordered_map<int32_t, size_t> elements;
  std::unordered_map<const SCInst*, Record> records;
  std::vector<SCInst*> recorded;
  std::unordered_map<const SCBlock*, BlockWriters> writers;
  std::vector<SCInst*> rangeHolders;
  bool m0Used = false;
  int64_t scalarCount = 0, vectorCount = 0;
  // Scalar register numbers chosen by Budget. They are shared by all rewritten accesses, so no
  // value may stay in them from one access to the next.
  int64_t o = 0, d = 0, mSave = 0, execSave = 0, pairA = 0, pairB = 0, vccSave = 0, highestScalar = 0;
  int64_t indexReg = 0, selectReg = 0, lastVector = 0;
};

}  // namespace

// Returns true only when at least one array was moved into registers and the program was
// rewritten. The new code names physical registers directly, so the highest used numbers passed in
// must cover everything the program already occupies.
bool SCRunScratchPromotion(Compiler* compiler, SCCFG* cfg, const SCScratchPromotionInput& input) {
  if (!compiler || !cfg) return false;
  Promotion promotion(compiler, cfg, input);
  return promotion.Run();
}

}  // namespace orv::sc
