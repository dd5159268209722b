// Resource queries and the instructions around them: `resinfo`,
// `sampleinfo`, `samplepos`, `bufinfo`, the evaluation opcodes
// (`eval_snapped`, `eval_sample_index`, `eval_centroid`), the
// shader-resource buffer loads (`srv_raw_load`, `srv_struct_load`) and
// `sample_return_code`; and the driver-constant loads they share.
//
// An undeclared resource outside the extended forms answers 0 (`resinfo`,
// `sampleinfo`, the buffer loads) whatever IgnoreUndeclaredResources says.
// Bad input: resource and UAV ids at or past the chip's limits fail with 5;
// a driver constant the chip model does not place fails with 13 (value -1).
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class ILReader;
class IlResourceTable;
class IlTempEmitter;
struct IlBuildState;

// R `dest` := the driver vector at address `source`.x of buffer `bufferId`:
// a constant-buffer load (scalar back end) with `word` as its write mask, or
// a buffer load with `word` as its channel word (per result channel 0-3 the
// component loaded, 4 none, 5 the constant 0).
void LoadDriverVector(IlTempEmitter& emit, int32_t dest, int32_t source, int32_t bufferId, uint32_t word);

// R `dest`.xy := the position of sample `source`.x from the driver's sample
// tables (0 past the count); `value` replaces the chip's dword unless `flag`.
// `offsetReg` >= 0 is added to the table's address.
void LoadOffsetDriverConstants(IlTempEmitter& emit, int32_t dest, int32_t source, bool flag, int32_t value,
                               int32_t offsetReg);

void TranslateResinfo(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block);
void TranslateSampleinfo(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block);
void TranslateSamplepos(IlBuildState& state, ILReader& reader, Block* block);
void TranslateBufinfo(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block);
// `eval_snapped`, `eval_sample_index` and `eval_centroid`.
void TranslateEvaluation(IlBuildState& state, ILReader& reader, Block* block);
// `srv_raw_load` and `srv_struct_load`; a non-zero `preciseMask` (the
// `prefix` channels of this instruction) marks the load precise.
void TranslateSrvLoad(IlBuildState& state, ILReader& reader, IlResourceTable& resources, uint32_t preciseMask,
                      Block* block);
void TranslateSampleReturnCode(IlBuildState& state, ILReader& reader, Block* block);

}  // namespace orv::sc
