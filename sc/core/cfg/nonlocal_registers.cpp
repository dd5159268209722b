// Registers live across blocks: the non-local set that value numbering asks,
// and the temporaries' per-block liveness.
#include <algorithm>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

// Finds the registers a block reads before writing them itself, and solves backward liveness for
// temporaries over the whole graph. FindNonLocalRegisters needs one walk over the blocks, while
// ComputeTempLiveness first collects reads and writes per block and then iterates to a fixed
// point. The two do not depend on each other's sets, but share the index taken from a register's
// secondNumber and the bit count from RegisterCount. Their bit vectors come from compiler arena 1.
constexpr uint32_t kKindTemp = 0;
constexpr uint32_t kKindMem = 49;

// Liveness indexes run below the register count; anything else has none.
uint32_t RegisterCount(const CFG* cfg) {
  const VRegTable* t = cfg->regTable;
  if (!t) return 1;
  // The extra one makes the highest counter value itself a valid index: counters 40 and 12 give 41
  // bits, indexes 0 to 40. Negative counters count as 0.
  return static_cast<uint32_t>(std::max({t->serialCounter, t->tempCounter, 0})) + 1;
}

bool LivenessIndex(const VRegInfo* reg, uint32_t bits, uint32_t* index) {
  // The sign is tested before the cast, which would turn a negative number into a huge index.
  if (!reg || reg->secondNumber < 0 || static_cast<uint32_t>(reg->secondNumber) >= bits) return false;
  *index = static_cast<uint32_t>(reg->secondNumber);
  return true;
}

void MarkNonLocal(CFG* cfg, VRegInfo* reg, uint32_t bits) {
  uint32_t index;
  // Null registers and those without an index are passed over, so callers need not check first.
  if (LivenessIndex(reg, bits, &index)) {
    BitVectorSet(cfg->nonLocalRegisters, index);
    reg->flags |= 1u;
  }
}

bool HasResult(const IRInst* inst) { return inst->resultCount > 0 && !inst->TestFlag(1); }

constexpr uint32_t kKindTbi = 62;
constexpr uint32_t kKindVli = 46;

// Index-register writes that add the stage's index base: those of TBI whose
// per-opcode byte 2 is clear, and loop-index writes of VLI.
bool AddsIndexBase(const IRInst* inst) {
  const uint32_t kind = inst->ops[0].kind;
  if (inst->Opcode() == IrOp::IrLoopIndex) return kind == kKindVli;
  return inst->info && (inst->info->FlagByte(19) & 0x80) && ((inst->OpWord(9) >> 16) & 0xff) == 0 &&
         kind == kKindTbi;
}

bool SameBits(const BitVector* a, const BitVector* b) {
  // The bound comes from a alone, so both vectors must be equally long; those compared here are
  // created with one bit count.
  for (uint32_t w = 0; w < a->wordCount; ++w)
    if (a->words()[w] != b->words()[w]) return false;
  return true;
}

void CopyBits(BitVector* to, const BitVector* from) {
  for (uint32_t w = 0; w < to->wordCount; ++w) to->words()[w] = from->words()[w];
}

}  // namespace

void CFG::FindNonLocalRegisters() {
  compiler->EnsureArena(1);
  Arena* arena = compiler->arenas[1];
  const uint32_t bits = RegisterCount(this);
  nonLocalRegisters = BitVector::Create(bits, arena);
  BitVector* written = BitVector::Create(bits, arena);
  Block* function = nullptr;
  for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
    // Later blocks in list order inherit this entry until the next one appears; blocks ahead of
    // the first get null.
    if (b->IsEntry() || b->IsSubrEntry()) function = b;
    b->subroutineEntry = function;
    // Writes count within one block only, so a register written in one block and read in the next
    // is marked at that read.
    written->ClearAll();
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      // Done before the source scan, so that the appended index base is itself examined as a read
      // of this instruction.
      if (stage >= 0 && stage < 3 && indexBaseInst[stage] && AddsIndexBase(inst))
        if (VRegInfo* base = indexBaseInst[stage]->GetOperandReg(0)) inst->AppendSourceReg(base, compiler);
      for (int32_t i = inst->sourceCount; i >= 1; --i) {
        VRegInfo* reg = inst->GetOperandReg(static_cast<uint32_t>(i));
        if (!reg) continue;
        uint32_t index;
        if (LivenessIndex(reg, bits, &index)) {
          if (!BitVectorTest(written, index)) MarkNonLocal(this, reg, bits);
        } else if (reg->kind == kKindMem) {
          readsMemory = 1;
          reg->flags |= 1u;
        }
      }
      uint32_t index;
      // Recorded after the sources: an instruction that reads and writes the same register reads
      // the value from before, which must still count as coming from outside.
      if (HasResult(inst) && LivenessIndex(inst->GetOperandReg(0), bits, &index)) BitVectorSet(written, index);
      // A scratch store reads its source 1 whether or not the block wrote it.
      if (inst->info && inst->info->Has(OpProp::IsScratchStore)) MarkNonLocal(this, inst->GetOperandReg(1), bits);
    }
  }
}

void CFG::ComputeTempLiveness() {
  compiler->EnsureArena(1);
  Arena* arena = compiler->arenas[1];
  const uint32_t bits = RegisterCount(this);
  for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
    // Slot 0 holds temporaries read before a write in the block, 1 those written, 2 those live on
    // entry and 3 those live on exit.
    b->tempSets = static_cast<BitVector**>(ArenaCalloc(arena, 4, sizeof(BitVector*)));
    BitVector* use = b->tempSets[0] = BitVector::Create(bits, arena);
    BitVector* def = b->tempSets[1] = BitVector::Create(bits, arena);
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      for (int32_t i = inst->sourceCount; i >= 1; --i) {
        const VRegInfo* reg = inst->GetOperandReg(static_cast<uint32_t>(i));
        uint32_t index;
        if (reg && reg->kind == kKindTemp && LivenessIndex(reg, bits, &index) && !BitVectorTest(def, index))
          BitVectorSet(use, index);
      }
      const VRegInfo* result = inst->GetOperandReg(0);
      uint32_t index;
      if (HasResult(inst) && result && result->kind == kKindTemp && LivenessIndex(result, bits, &index))
        BitVectorSet(def, index);
    }
    b->tempSets[2] = BitVector::Create(bits, arena);
    b->tempSets[3] = BitVector::Create(bits, arena);
  }
  Block** dfs = DfsOrder();
  const int32_t count = OrderCount();
  BitVector* out = BitVector::Create(bits, arena);
  BitVector* in = BitVector::Create(bits, arena);
  // Sets only grow and are bounded, so the passes end.
  for (bool changed = true; changed;) {
    changed = false;
    // Liveness flows backwards, so walking the order from its end lets many successors be updated
    // first. If t is written in A and read in C along A, B, C, one pass carries it from C through
    // B to the exit of A; a second finds no change.
    for (int32_t k = count; k >= 1; --k) {
      Block* b = dfs[k];
      // Slots may be empty. Blocks absent from this order keep empty entry and exit sets.
      if (!b || !b->tempSets) continue;
      out->ClearAll();
      for (uint32_t s = 0; s < b->NumSuccessors(); ++s)
        if (Block* succ = b->Successor(s); succ && succ->tempSets) out->Or(*succ->tempSets[2]);
      if (!SameBits(out, b->tempSets[3])) {
        CopyBits(b->tempSets[3], out);
        changed = true;
      }
      in->ClearAll();
      in->Or(*b->tempSets[0]);
      // Adds what is live on exit and not written here to the block's own early reads. In the
      // example above, A writes t, so t is not live on entry to A.
      out->OrAndNot(in, *b->tempSets[1]);
      if (!SameBits(in, b->tempSets[2])) {
        CopyBits(b->tempSets[2], in);
        changed = true;
      }
    }
  }
}

}  // namespace orv::sc
