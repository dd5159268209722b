// The fetch-shader request: the caller's attribute descriptions become
// attribute records, the subroutine of the request's generation is built
// and wrapped with the "inputs" records and the hardware information into
// a container of the fetch stage.
//
// Descriptions are the caller's data: an out-of-range buffer index,
// component count, format or number kind, or an unsupported (format,
// component count),
// fails the request instead of building a program without those
// attributes. Generations past 6 have no builder and fail likewise.
#pragma once

#include <cstdint>

#include "gl/backend/fetch/fetch_records.h"

namespace orv::backend {

// Records made for the descriptions that are not skipped, in order; 0 when
// any description is out of range or unsupported (also when all are
// skipped: check `ok`).
uint32_t ConvertFetchAttributes(const FetchDescription* descriptions, uint32_t count, FetchAttribute* out,
                                bool* ok);

// 1 with the container (os::MemAlloc, the caller frees it) and its size,
// else 0 with both untouched. Null option pointers read as all zero.
int BuildFetchShader(int32_t generation, uint32_t count, const FetchDescription* descriptions, void** container,
                     uint32_t* containerSize, int32_t flag, const FetchOptionWords* fetchOptions,
                     const VliwFetchOptions* vliwOptions);

// The compile entry's fetch-shader handler over a raw description block.
int FetchShaderHandler(const void* attributes, int32_t generation, uint32_t count, void** code, uint32_t* size,
                       int32_t flag, const int32_t* fetchOptionWords, const int32_t* vliwOptionWords);

}  // namespace orv::backend
