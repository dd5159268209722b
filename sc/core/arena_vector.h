// Growable vector of pointer-sized slots living in an arena. Slots at and
// beyond the size read as zero; indexing through VectorSlotAt creates the slot.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"

namespace orv::sc {

using Slot = uintptr_t;

struct ArenaVector {
  uint32_t capacity = 0;
  uint32_t size = 0;
  Slot* data = nullptr;
  Arena* arena = nullptr;
};

// Bytes with the same growth rule.
struct ArenaByteArray {
  uint32_t capacity = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
  Arena* arena = nullptr;
};

void ArenaVectorInit(ArenaVector* vector, Arena* arena);
// Capacity 0: the data comes with the first element. For vectors most
// owners never fill, so that an empty one costs no arena memory.
void ArenaVectorInitEmpty(ArenaVector* vector, Arena* arena);
// A vector object of its own in the arena (arena pointer in front), capacity 2.
ArenaVector* ArenaVectorNew(Arena* arena);
Slot* ArenaVectorGrow(ArenaVector* vector, uint32_t i);
// Room for at least `count` slots, so that filling them moves nothing; the
// size stays.
void ArenaVectorReserve(ArenaVector* vector, uint32_t count);
// Slot i when it does not exist yet: grows the size (and the data) to it.
Slot* ArenaVectorSlotPast(ArenaVector* vector, uint32_t i);
// Inline for a slot that exists: operand setters write through it.
inline Slot* VectorSlotAt(ArenaVector* vector, uint32_t i) {
  return i < vector->size ? &vector->data[i] : ArenaVectorSlotPast(vector, i);
}
void ArenaVectorPushRef(ArenaVector* vector, const Slot* value);
// With room left the push stays inline (the register and hash lists push
// once for every operand they record).
inline void ArenaVectorPush(ArenaVector* vector, Slot value) {
  if (vector->size < vector->capacity) {
    vector->data[vector->size++] = value;
    return;
  }
  ArenaVectorPushRef(vector, &value);
}
Slot* ArenaVectorInsertAt(ArenaVector* vector, uint32_t i);
Slot* ArenaVectorBack(ArenaVector* vector);
Slot ArenaVectorPop(ArenaVector* vector);
// Removes slot i; later elements move down and the freed slot is zeroed.
void ArenaVectorRemoveAt(ArenaVector* vector, uint32_t i);

void ArenaByteArrayInit(ArenaByteArray* bytes, Arena* arena, uint32_t capacity);
uint8_t* ByteArrayGrow(ArenaByteArray* bytes, uint32_t i);

}  // namespace orv::sc
