// Scratch buffers: numbering, sizes and the one layout the IL reader, the
// register allocator, the input layout and the machine assembler share, and
// the instructions that open a buffer and name one of its slots.
//
// Buffer n of the CFG starts at the summed sizes of buffers 0..n-1
// (CFG::ScratchBufferOffset); numbers are reused lowest first and a freed
// number's size is 0. An opening IrMemInit has result kind `SMB`, result
// number n and these words: size (twice), number, offset. An IrMemIndex
// names slot i of a buffer: result kind `SMI`, result number i.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

inline constexpr uint32_t kKindScratchBuffer = 63;  // SMB
inline constexpr uint32_t kKindScratchIndex = 64;   // SMI
// Buffer numbers come from IL declarations: bounded like the IL arrays.
inline constexpr int32_t kMaxScratchBufferNumber = 4096;
// The registers all buffers together may take; past it the compile fails
// with kStatusScratchLimit.
inline constexpr int64_t kScratchRegisterLimit = 0xfff;
inline constexpr int32_t kStatusScratchLimit = 5;
// Slots of the spill buffer the allocator can hand out.
inline constexpr int32_t kSpillSlotCount = 8096;

// Words of an opening IrMemInit.
inline constexpr uint32_t kWordScratchSize = 9;
inline constexpr uint32_t kWordScratchNumber = 10;
inline constexpr uint32_t kWordScratchOffset = 11;
inline constexpr uint32_t kWordScratchDeclaredSize = 13;  // what the assembler and the IL reader read
// Words of an IrMemIndex.
inline constexpr uint32_t kWordMemIndexBuffer = 10;
inline constexpr uint32_t kWordMemIndexSlot = 14;
// Word of an IrScratchStore: the registers it writes past the first, each
// the next register up, to the next elements (its extra sources, from 4 on).
inline constexpr uint32_t kWordScratchStoreBurst = 15;
// The most registers one store writes.
inline constexpr int32_t kScratchStoreRun = 16;

// A new opening instruction of buffer n at `offset`, appended to the entry block.
IRInst* NewScratchMemInit(CFG* cfg, int32_t n, int32_t offset);
// A new slot declaration of `buffer`, put at the start of the entry block;
// a slot of the spill buffer leaves the set still to initialise.
IRInst* NewScratchMemIndex(CFG* cfg, int32_t buffer, int32_t slot);

}  // namespace orv::sc
