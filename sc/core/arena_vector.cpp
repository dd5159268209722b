/*
 * Supplies the slow paths and editing operations of growable arrays whose storage comes from an
 * arena. VectorSlotAt and ArenaVectorPush in the header stay inline while the slot or the room
 * exists; otherwise control reaches ArenaVectorSlotPast, which extends the size in place or hands
 * over to ArenaVectorGrow. Growth copies into a new zeroed array, so a slot pointer obtained
 * earlier may no longer point into the vector. The byte array grows by the same scheme.
 */
#include "sc/core/arena_vector.h"

#include <cstring>

#include "sc/core/failure.h"

namespace orv::sc {

namespace {

// Doubles until the capacity exceeds i. A capacity of 0 starts at 1 so the
// doubling ends; a capacity beyond 32 bits is out of memory.
uint32_t GrownCapacity(uint32_t capacity, uint32_t i) {
  // With capacity 2 and i = 5 this runs 2, 4, 8. In 32 bits the doubling could wrap to 0 and never
  // end.
  uint64_t c = capacity == 0 ? 1 : capacity;
  while (c <= i) c *= 2;
  if (c > UINT32_MAX) RaiseOutOfMemory();
  return static_cast<uint32_t>(c);
}

}  // namespace

void ArenaVectorInit(ArenaVector* vector, Arena* arena) {
  vector->capacity = 2;
  vector->size = 0;
  vector->arena = arena;
  vector->data = static_cast<Slot*>(ArenaAlloc(arena, 2 * sizeof(Slot)));
}

void ArenaVectorInitEmpty(ArenaVector* vector, Arena* arena) {
  vector->capacity = 0;
  vector->size = 0;
  vector->arena = arena;
  vector->data = nullptr;
}

ArenaVector* ArenaVectorNew(Arena* arena) {
  ArenaVector* v = ArenaMake<ArenaVector>(arena);
  ArenaVectorInit(v, arena);
  return v;
}

Slot* ArenaVectorGrow(ArenaVector* vector, uint32_t i) {
  const uint32_t capacity = GrownCapacity(vector->capacity, i);
  auto* data = static_cast<Slot*>(ArenaCalloc(vector->arena, capacity, sizeof(Slot)));
  // Only the used slots are copied; those from the old size up to i stay zero from ArenaCalloc.
  if (vector->size) std::memcpy(data, vector->data, vector->size * sizeof(Slot));
  ArenaFreeLast(vector->arena, vector->data);
  vector->data = data;
  vector->capacity = capacity;
  // i + 1 cannot wrap here, because i is below a capacity that fits in 32 bits.
  if (vector->size < i + 1) vector->size = i + 1;
  return &data[i];
}

void ArenaVectorReserve(ArenaVector* vector, uint32_t count) {
  if (count <= vector->capacity) return;
  // Takes exactly `count` slots, without rounding up to a doubled capacity.
  auto* data = static_cast<Slot*>(ArenaCalloc(vector->arena, count, sizeof(Slot)));
  if (vector->size) std::memcpy(data, vector->data, vector->size * sizeof(Slot));
  ArenaFreeLast(vector->arena, vector->data);
  vector->data = data;
  vector->capacity = count;
}

Slot* ArenaVectorSlotPast(ArenaVector* vector, uint32_t i) {
  if (i >= vector->capacity) return ArenaVectorGrow(vector, i);
  if (i >= vector->size) {
    // ArenaVectorInit does not ask for zeroed memory, so the gap is cleared here: with capacity 8,
    // size 3 and i = 6, slots 3 to 6.
    std::memset(&vector->data[vector->size], 0, (i + 1 - vector->size) * sizeof(Slot));
    vector->size = i + 1;
  }
  return &vector->data[i];
}

void ArenaVectorPushRef(ArenaVector* vector, const Slot* value) {
  const Slot v = *value;  // the slot may move when the vector grows
  *VectorSlotAt(vector, vector->size) = v;
}

Slot* ArenaVectorInsertAt(ArenaVector* vector, uint32_t i) {
  const uint32_t oldSize = vector->size;
  if (i >= oldSize) return VectorSlotAt(vector, i);
  // Adds a slot at the end, which may move the data, so the data pointer is read again below. With
  // size 5 and i = 2, slots 2 to 4 then move to 3 to 5.
  VectorSlotAt(vector, oldSize);
  std::memmove(&vector->data[i + 1], &vector->data[i], (oldSize - i) * sizeof(Slot));
  vector->data[i] = 0;
  return &vector->data[i];
}

Slot* ArenaVectorBack(ArenaVector* vector) {
  return vector->size ? &vector->data[vector->size - 1] : nullptr;
}

Slot ArenaVectorPop(ArenaVector* vector) {
  // An empty vector gives 0, just as a stored zero does; callers that must tell them apart check
  // the size first.
  if (vector->size == 0) return 0;
  Slot v = vector->data[--vector->size];
  vector->data[vector->size] = 0;
  return v;
}

void ArenaVectorRemoveAt(ArenaVector* vector, uint32_t i) {
  if (i >= vector->size) return;
  std::memmove(&vector->data[i], &vector->data[i + 1], (vector->size - i - 1) * sizeof(Slot));
  vector->data[--vector->size] = 0;
}

void ArenaByteArrayInit(ArenaByteArray* bytes, Arena* arena, uint32_t capacity) {
  bytes->capacity = capacity;
  bytes->size = 0;
  bytes->arena = arena;
  bytes->data = static_cast<uint8_t*>(ArenaAlloc(arena, capacity));
}

uint8_t* ByteArrayGrow(ArenaByteArray* bytes, uint32_t i) {
  const uint32_t capacity = GrownCapacity(bytes->capacity, i);
  auto* data = static_cast<uint8_t*>(ArenaCalloc(bytes->arena, capacity, 1));
  if (bytes->size) std::memcpy(data, bytes->data, bytes->size);
  ArenaFreeLast(bytes->arena, bytes->data);
  bytes->data = data;
  bytes->capacity = capacity;
  if (bytes->size < i + 1) bytes->size = i + 1;
  return &data[i];
}

}  // namespace orv::sc
