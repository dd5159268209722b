// Synchronisation: `fence` (memory fences, the group barrier, the global
// wave barrier) and the global wave semaphores.
//
// Contract:
// - A `fence` with the thread-barrier bit in a group larger than one wave
//   puts its fence alone in a barrier block followed by a new block, and
//   records a detached copy of the fence as the CFG's barrier instruction,
//   which the passes after translation copy where a later block needs it. Its UAV operands name only UAV records that
//   exist (the table's size, not a fixed count).
// - A structured store pending for merging does not merge across a fence.
// - Semaphores are told apart by id: a second declaration of an id, or an
//   `init_semaphore`, `semaphore_signal` or semaphore wait of an id never
//   declared, fails with 1 and the instruction's offset.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;
class IlTranslator;

// Fields of the synchronisation instructions: the fence's flag word (the
// memory it orders), and the semaphore id, initial value or barrier count
// and global flag of the wave-sync instructions.
inline constexpr uint32_t kFenceLds = 0x1, kFenceGds = 0x2, kFenceGlobal = 0x4, kFenceShared = 0x8;
inline constexpr uint32_t kWordFenceFlags = 14;
inline constexpr uint32_t kWordGwsId = 9, kWordGwsValue = 10, kWordGwsFlags = 14;

// The fence of a barrier block: it reads the thread's position (temporary
// `threadId`) and an integer constant -1 unless the chip has the hardware form.
IRInst* MakeLdsFence(IlTranslator& t, int32_t threadId);

// Opens a barrier block after the current one and puts `fence` in it as the
// block's barrier; the translation goes on in that block.
void AppendInBarrierBlock(IlTranslator& t, IRInst* fence);

bool TranslateFence(IlTranslator& t);
// `dcl_semaphore`, `init_semaphore`, `semaphore_signal` and the semaphore wait.
bool TranslateSemaphoreOp(IlTranslator& t);

}  // namespace orv::sc
