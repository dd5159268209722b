// Stage generators that write results out of the register file's lanes:
// the transposed store of an output (slot 2), the packed colour store
// (slot 3) and the float to address-register conversion (slot 7).
//
// Contract:
// - Slot 2: the x, y, z, w vectors of one output become four vertices'
//   (x, y, z, w) at the declared offset of four consecutive vertices of
//   the stream (stride apart). While the position is written (jitFlags
//   0x10) the four vertices go to the position array, which moves on by
//   the position advance; with a kind bit set that is all, and with no kind
//   and no direct output the group's linear area is appended to the linear
//   output buffer too. The four vectors are consumed.
// - Slot 3: four colour vectors already scaled to [0, 255] become one
//   (r, g, b, a) byte word per vertex, rounded to nearest even, saturated
//   (NaN gives 0). The SSE member packs in MMX registers.
// - Slot 7: the value clamped to +-(float constants + 1), rounded to
//   nearest or floored, times 16 (the byte offset of a 16-byte register),
//   as four integers at the destination.
// - A stream number past the batch state's 32 streams is error 1.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

enum SvpStoreSlot : uint32_t {
  kSvpStageStoreTransposed = 2,
  kSvpStageStoreColour = 3,
  kSvpStageAddressFromFloat = 7,
};
// jitFlags bit: the position output is being written.
inline constexpr uint32_t kSvpJitWritingPosition = 0x10;

struct SvpOutputDeclaration {
  uint16_t stream = 0;
  int32_t offset = 0;
};
struct SvpStoreArgs {
  SvpOutputDeclaration output;
  X86Operand vectors[4];  // x, y, z, w (r, g, b, a)
};
struct SvpAddressArgs {
  X86Operand value;        // consumed
  X86Operand destination;  // a register-file home of four u32
  bool roundNearest = false;
};

void svpGenStoreTransposed(SvpJitContext* context, const void* args);
void svpGenStorePackedColourSse2(SvpJitContext* context, const void* args);
void svpGenStorePackedColourSse(SvpJitContext* context, const void* args);
void svpGenAddressFromFloatSse2(SvpJitContext* context, const void* args);
void svpGenAddressFromFloatSse(SvpJitContext* context, const void* args);

void svpFillStoreStages(SvpJitContext* context, bool sse2);

}  // namespace orv::svp
