// Pipeline state set-up, the interpreter table, the interpreter's denormal
// flush, and the two primitive routines of the draw path: the conversion
// of strips, adjacency and non-indexed draws into independent primitives,
// and the clipped emission of the converted primitives.
//
// svpConvertPrimitiveIndices sizes its output in 64 bits and refuses (3)
// a list above kSvpMaxConvertedBytes; every window it reads lies inside the
// client's index count. svpClipAndEmitPrimitives reads flag words and
// output records only for vertex indices below the draw's vertex count: a
// primitive with any other vertex never reaches the clipper.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint64_t kSvpMaxConvertedBytes = uint64_t{1} << 30;

// 0, or 3 when a buffer cannot be had (those made stay for the release).
int svpSetUpPipelineState(SvpPipelineState* state, const int32_t limits[kSvpLimitCount], SvpClientCallbacks* callbacks,
                          X86EmitContext* emit, SvpInterpreterTable* interpreter, uint32_t flags,
                          const uint32_t* batch);
int svpCreateRegisterStorage(SvpPipelineState* state);
// Frees every buffer of the state that has storage.
void svpReleasePipelineState(SvpPipelineState* state);

int svpInstallInterpreterOps(SvpInterpreterTable* table, SvpPipelineState* state);
// The interpreter's decoder until the program decoder exists: refuses every
// instruction, so the interpreter stops with its failure word set.
bool svpDecodeIlInstruction(const SvpInterpState& state, const uint32_t* tokens, uint32_t count,
                            SvpDecodedInst* form);

// A float source value as the interpreter reads it: under option 0x10 a
// denormal source of a float opcode becomes a zero of its sign.
uint32_t svpFlushDenormalSource(const SvpPipelineState* state, const SvpDecodedInst* inst, uint32_t value);

// Strips, adjacency and non-indexed draws become independent primitives in
// convertedIndices: 0; 3 when the list cannot grow or would pass
// kSvpMaxConvertedBytes; 2 for a primitive type past 12.
int svpConvertPrimitiveIndices(SvpPipelineState* state);
// The stream entry that draws primitive type `type` once converted (the
// type itself past 12).
uint32_t svpEntryAfterConversion(uint32_t type);
// The conversion kind of primitive type `type` (0-4: 1, 2, 3, 4 or 6
// vertices per primitive) and whether its list is a strip; kind 5 and no
// strip past type 12.
uint32_t svpConversionKindOf(uint32_t type);
bool svpIsStripType(uint32_t type);
// Vertices per primitive and the advance between strip primitives of a
// conversion kind (0 past 4).
uint32_t svpConversionVertices(uint32_t kind);
uint32_t svpConversionAdvance(uint32_t kind);
// 0; 2 for a primitive type above 3.
int svpClipAndEmitPrimitives(SvpPipelineState* state, SvpDrawClient* client, const uint32_t* flagWords);

}  // namespace orv::svp
