// The fetch subroutines of the VLIW generations (0-2 Tovan and Ulvan, 3-4
// Vexan and Wyran): one control-flow program that fetches every attribute
// into the vertex shader's inputs, computes instance indices, converts
// integer data where asked, and returns to its caller.
//
// The result is one zero-filled block of 28-byte records: record 0 the
// program's sizes, record 1 its registers and step rates, one record per
// buffer (indexed by buffer index + 2; the header is sized for the highest
// buffer index), then the code in three areas at multiples of 64 bytes:
// control flow, ALU clauses, fetch instructions.
//
// A builder answers 1 with the block, or 0 with the outputs untouched when
// the block cannot be allocated or the request asks for what it does not
// build: an unknown generation or variant, a multi-fetch slot beyond the
// semantic table, or the long multi-fetch prologue (not provided; the ALU
// area of generations 0-2 has no room for it either).
#pragma once

#include <cstdint>

#include "analysis/container/hw_shader_records.h"
#include "gl/backend/fetch/fetch_records.h"

namespace orv::backend {

inline constexpr uint32_t kFetchRecordBytes = 28;
// Info word of generations 0-2: 1 when fetches are grouped (clause opcode 2).
inline constexpr uint32_t kInfoWordFetchGrouping = 36;

// Generations 0-2; sets the grouping word of `info`.
int BuildTovanFetchSubroutine(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                              void** block, uint32_t* size, HwShaderInfo& info);
// Generations 3-4.
int BuildVexanFetchSubroutine(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                              void** block, uint32_t* size);
void FreeVliwFetchSubroutine(void* block);

}  // namespace orv::backend
