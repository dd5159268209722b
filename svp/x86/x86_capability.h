// Capability level of the processor the client describes, the emitter
// context's set-up, opening a program for emission and its block list.
//
// svpCapabilityLevel: 0 when generated code may be used (the context is
// initialised and closed, error 1), 2 when the description is refused or an
// argument is null, 3 when a buffer cannot be allocated.
// X86BeginProgram: 0, or 3 when the list has no storage or a buffer cannot
// grow. X86ComputeBlockList: 0, or 3 when its buffer cannot grow.
#pragma once

#include <cstdint>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

// Feature bits of the client's processor description.
enum X86FeatureBit : uint32_t {
  kX86Feature64 = 0x800000,
};

int svpCapabilityLevel(X86EmitContext* ctx, const SvpAllocCallbacks* callbacks, uint32_t features, uint32_t model,
                       const SvpRegisterLayout* layout);
// Frees the context's buffers (the list belongs to its caller).
void X86ReleaseContext(X86EmitContext* ctx);

int X86BeginProgram(X86EmitContext* ctx, SvpBuffer* list, uint32_t decodedCount, const void* declarations,
                    uint32_t declarationCount, const SvpBuffer* indexedRecords, const uint32_t* hotSources,
                    uint32_t hotSourceCount);

// Sorted, unique block starts of the context's list, ending in the record
// count; also the last position and the loop start and end. Branch targets
// are record numbers: they are mapped to positions here.
int X86ComputeBlockList(X86BlockList* blockList);

inline const uint32_t* X86BlockPositions(const X86BlockList& b, uint32_t* count) {
  *count = b.positions.data ? uint32_t(b.positions.length / 4) : 0;
  return reinterpret_cast<const uint32_t*>(b.positions.data);
}

}  // namespace orv::svp
