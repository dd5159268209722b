/*
 * Hands out scratch buffer numbers, records their sizes and builds the instructions that open a
 * buffer or name a slot. A number passes from AllocScratchBuffer to EnsureScratchBuffer, which
 * widens the bit sets before MarkScratchBufferUsed sets its bit and resets its size to 0, so the
 * size has to be recorded after that. ScratchBufferOffset sums the sizes of the lower numbers, so
 * its result holds only for the sizes recorded when it is called. The number sets and the size
 * table live in one compiler arena.
 */
#include "sc/core/cfg/scratch_buffers.h"

#include <algorithm>
#include <cstring>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc {
namespace {

Arena* CfgArena(CFG* cfg) {
  Compiler* c = cfg->compiler;
  // The arena may not exist yet, so this has to come before the pointer is read.
  c->EnsureArena(1);
  return c->arenas[1];
}

// A set of `bits` bits holding the old set's bits (null: all clear).
BitVector* Widened(const BitVector* old, uint32_t bits, Arena* arena) {
  BitVector* grown = BitVector::Create(bits, arena);
  // Word counts are in 32-bit units, hence the factor 4; the smaller count keeps the copy inside
  // both sets.
  if (old) std::memcpy(grown->words(), old->words(), std::size_t{std::min(old->wordCount, grown->wordCount)} * 4);
  return grown;
}

}  // namespace

int32_t CFG::AllocScratchBuffer() {
  // If no bit is clear, the number just past the set is taken and EnsureScratchBuffer grows the
  // sets: 4 used bits give n = 4 and a capacity of 8.
  int32_t n = scratchBufferNumbers ? static_cast<int32_t>(scratchBufferNumbers->bitCount) : 0;
  if (scratchBufferNumbers) {
    for (uint32_t k = 0; k < scratchBufferNumbers->bitCount; ++k)
      if (!BitVectorTest(scratchBufferNumbers, k)) {
        n = static_cast<int32_t>(k);
        break;
      }
  }
  return EnsureScratchBuffer(n);
}

int32_t CFG::EnsureScratchBuffer(int32_t n) {
  if (n < 0 || n >= kMaxScratchBufferNumber) compiler->Fail(kStatusInternal, static_cast<uint32_t>(n));
  const auto number = static_cast<uint32_t>(n);
  // A capacity of 0 would never double past n.
  if (scratchBufferCapacity == 0) scratchBufferCapacity = 1;
  while (scratchBufferCapacity <= number) scratchBufferCapacity *= 2;
  Arena* arena = CfgArena(this);
  if (!scratchBufferNumbers || scratchBufferNumbers->bitCount < scratchBufferCapacity)
    scratchBufferNumbers = Widened(scratchBufferNumbers, scratchBufferCapacity, arena);
  // Each of these sets is checked on its own, since it may be null or narrower than the number
  // set.
  for (BitVector*& set : allocatorScratchBuffers)
    if (!set || set->bitCount < scratchBufferCapacity) set = Widened(set, scratchBufferCapacity, arena);
  MarkScratchBufferUsed(n);
  return n;
}

void CFG::MarkScratchBufferUsed(int32_t n) {
  // A number outside the set is ignored rather than grown for; EnsureScratchBuffer has widened the
  // set before it calls this.
  if (n < 0 || !scratchBufferNumbers || static_cast<uint32_t>(n) >= scratchBufferNumbers->bitCount) return;
  BitVectorSet(scratchBufferNumbers, static_cast<uint32_t>(n));
  if (!scratchBufferSizes) scratchBufferSizes = ArenaVectorNew(CfgArena(this));
  *VectorSlotAt(scratchBufferSizes, static_cast<uint32_t>(n)) = 0;
}

void CFG::ReleaseScratchBuffer(int32_t number) {
  if (number < 0) return;
  const auto n = static_cast<uint32_t>(number);
  if (scratchBufferNumbers && n < scratchBufferNumbers->bitCount) BitVectorClear(scratchBufferNumbers, n);
  if (scratchBufferSizes && n < scratchBufferSizes->size) scratchBufferSizes->data[n] = 0;
  // Without this, GetSpillScratchInit would keep returning the opening instruction of a freed
  // number.
  if (spillScratchInit && spillScratchInit->ops[0].number == number) spillScratchInit = nullptr;
}

void CFG::SetScratchBufferSize(IRInst* memInit, uint32_t size) {
  memInit->OpWord(kWordScratchDeclaredSize) = size;
  memInit->OpWord(kWordScratchSize) = size;
  const int32_t n = static_cast<int32_t>(memInit->OpWord(kWordScratchNumber));
  if (n < 0 || n >= kMaxScratchBufferNumber) compiler->Fail(kStatusInternal, static_cast<uint32_t>(n));
  if (!scratchBufferSizes) scratchBufferSizes = ArenaVectorNew(CfgArena(this));
  *VectorSlotAt(scratchBufferSizes, static_cast<uint32_t>(n)) = size;
}

int32_t CFG::ScratchBufferOffset(int32_t n) {
  if (n <= 0) return 0;
  if (n > kMaxScratchBufferNumber) n = kMaxScratchBufferNumber;
  if (!scratchBufferSizes) scratchBufferSizes = ArenaVectorNew(CfgArena(this));
  // Touching entry n - 1 makes the table long enough for the loop to read n entries.
  if (scratchBufferSizes->size < static_cast<uint32_t>(n)) VectorSlotAt(scratchBufferSizes, static_cast<uint32_t>(n - 1));
  // Sizes are 32-bit declaration values: summed wide so the limit check sees them.
  int64_t sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    sum += static_cast<uint32_t>(scratchBufferSizes->data[k]);
    // A sum of 4095 passes and 4096 fails with the buffer that crossed the limit. Sizes 4, 0 and 6
    // put buffer 3 at 10.
    if (sum > kScratchRegisterLimit) compiler->Fail(kStatusScratchLimit, static_cast<uint32_t>(k));
  }
  return static_cast<int32_t>(sum);
}

IRInst* CFG::GetSpillScratchInit() {
  if (spillScratchInit) return spillScratchInit;
  const int32_t n = AllocScratchBuffer();
  spillScratchInit = NewScratchMemInit(this, n, ScratchBufferOffset(n));
  return spillScratchInit;
}

IRInst* NewScratchMemInit(CFG* cfg, int32_t n, int32_t offset) {
  Compiler* c = cfg->compiler;
  IRInst* init = NewIRInst(IrOp::IrMemInit, c);
  init->SetOperandNumKind(0, n, kKindScratchBuffer, c);
  init->OpWord(kWordScratchNumber) = static_cast<uint32_t>(n);
  init->OpWord(kWordScratchOffset) = static_cast<uint32_t>(offset);
  cfg->entry->Append(init);
  return init;
}

IRInst* NewScratchMemIndex(CFG* cfg, int32_t buffer, int32_t slot) {
  Compiler* c = cfg->compiler;
  IRInst* index = NewIRInst(IrOp::IrMemIndex, c);
  index->SetOperandNumKind(0, slot, kKindScratchIndex, c);
  index->OpWord(kWordMemIndexBuffer) = static_cast<uint32_t>(buffer);
  index->OpWord(kWordMemIndexSlot) = static_cast<uint32_t>(slot);
  index->useCounter = cfg->useCountBase;
  cfg->entry->Prepend(index);
  BitVector* pending = cfg->spillSlotsToInit;
  // Only slots of the current spill buffer are tracked as pending, so a slot of another buffer
  // with the same number must not clear a bit here.
  if (cfg->spillScratchInit && cfg->spillScratchInit->ops[0].number == buffer && pending && slot >= 0 &&
      static_cast<uint32_t>(slot) < pending->bitCount)
    BitVectorClear(pending, static_cast<uint32_t>(slot));
  return index;
}

}  // namespace orv::sc
