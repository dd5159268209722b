// Predicates, replace hooks and set-ups of the memory pattern families:
// address constants folded into data-share and buffer offsets, masks and
// extensions dropped at byte and short stores and loads, and channel or byte
// selection chains after loads.
//
// Contract:
// - Offsets are formed and compared as unsigned 32-bit values; a predicate
//   accepts only what its instruction's encoded field holds (buffer offset
//   12 bits, single data-share offset 16 bits, two-offset fields 8 bits in
//   their units), and the hooks write exactly the accepted values.
// - Hooks never read a source or destination the examined instruction lacks.
// - The opcode lists are installed by the set-ups as alternatives of the
//   root and of the replacement node that repeats it, in the rows' order, so
//   a rewrite keeps the examined opcode.
#pragma once

#include <cstdint>

#include "sc/peephole/peephole_optimizer.h"

namespace orv::sc {

// Copies what a buffer instruction carries to the one replacing it: the
// cache-policy bits and flag 0x100. (The model keeps no varying-result bit
// nor stride on the instruction.)
void CopyCarriedBufferAttributes(const SCInst* from, SCInst* to);

// Data-share offsets.
bool DsSingleOffsetFits(PeepholeMatch& match);
bool DsSingleOffsetImmediateFits(PeepholeMatch& match);
bool DsAtomicOffsetFits(PeepholeMatch& match);
bool DsAtomicOffsetImmediateFits(PeepholeMatch& match);
bool DsPairOffsetsFit(PeepholeMatch& match);
bool DsPairOffsetsImmediateFit(PeepholeMatch& match);
bool DsExchangePairDeclines(PeepholeMatch& match);
void DsSetSingleOffset(PeepholeMatch& match);
void DsSetPairOffsets(PeepholeMatch& match);
void SetupDsRead(PeepholePattern* pattern, Compiler* compiler);
void SetupDsReadImmediate(PeepholePattern* pattern, Compiler* compiler);
void SetupDsWrite(PeepholePattern* pattern, Compiler* compiler);
void SetupDsWrite2(PeepholePattern* pattern, Compiler* compiler);
void SetupDsAtomic(PeepholePattern* pattern, Compiler* compiler);
void SetupDsExchange2(PeepholePattern* pattern, Compiler* compiler);

// Buffer offsets.
bool FoldOffsetAddressPredicate(PeepholeMatch& match);
void FoldOffsetAddressHook(PeepholeMatch& match);
bool FoldOffsetImmediatePredicate(PeepholeMatch& match);
void FoldOffsetImmediateHook(PeepholeMatch& match);
void SetupBufferStores(PeepholePattern* pattern, Compiler* compiler);
void SetupBufferLoads(PeepholePattern* pattern, Compiler* compiler);
void SetupBufferAtomics(PeepholePattern* pattern, Compiler* compiler);
void SetupTypedStores(PeepholePattern* pattern, Compiler* compiler);
void SetupTypedLoads(PeepholePattern* pattern, Compiler* compiler);

// Byte and short stores.
bool StoreByteMaskKeepsByte(PeepholeMatch& match);
bool StoreShortMaskKeepsShort(PeepholeMatch& match);
bool StoreByteExtractKeepsByte(PeepholeMatch& match);
bool StoreShortExtractKeepsShort(PeepholeMatch& match);
void StoreCarryFields(PeepholeMatch& match);

// Sub-dword loads.
bool SignedByteMaskIsExact(PeepholeMatch& match);
bool UnsignedByteMaskKeepsByte(PeepholeMatch& match);
bool SignedShortMaskIsExact(PeepholeMatch& match);
bool UnsignedShortMaskKeepsShort(PeepholeMatch& match);
void NarrowedLoadCarryFields(PeepholeMatch& match);

}  // namespace orv::sc

namespace orv::sc {

// Channel selection after loads. The set-up makes the load's inline use (the
// select arm for channel 0) read bytes 0-3 of the loaded value, as the other
// arms name their offsets.
void SetupChannelSelect(PeepholePattern* pattern, Compiler* compiler);
void ChannelSelectMtbufHook(PeepholeMatch& match);
bool ChannelSelectMubufPredicate(PeepholeMatch& match);
void ChannelSelectMubufHook(PeepholeMatch& match);

}  // namespace orv::sc
