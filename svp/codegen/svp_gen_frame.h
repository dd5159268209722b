// The frame of a generated vertex function: its head (stage slot 0) and its
// loop tail (stage slot 1).
//
// The function is called with the register-file base, the vertex count (a
// multiple of four) and the worker's batch state: 32-bit code takes them in
// ecx, edx and on the stack (ret 4); 64-bit code in the host's first three
// argument registers. While it runs ebx holds the register file and esi the
// batch state.
//
// Contract:
// - The head saves the caller's MXCSR at kSvpBatchSavedMxcsr and, whenever
//   it differs from the fully defined one the code needs (exceptions
//   masked, round to nearest, flush-to-zero clear, denormals-are-zero when
//   the capability level has it), loads that one and sets bit 0 of
//   kSvpBatchMxcsrLoaded; the tail restores the saved MXCSR only then.
// - The head records the loop head (the record after it) in the context;
//   the tail branches back there while the group counter stays non-zero.
// - The tail advances every listed output stream by four vertices when the
//   outputs go straight to the streams (or kind 3); kind 2 also advances
//   the position stream, once. Kind 2 through the linear area copies each
//   flagged vertex of the group to the linear output buffer, which moves on
//   one vertex per vertex; its result is the skip block that the batch
//   test (slot 14) branches to, which moves the buffer on four vertices.
// - Slot 14 (kind 2 only) counts and skips groups none of whose vertices
//   is flagged, and copies the group's positions to the position stream;
//   its result is the list index of its skip branch (0 for other kinds).
// - Failures go to the emitter's error word (1: a stream number outside
//   the batch state, a register file without its scratch row).
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// Batch-state words the frame uses.
enum SvpBatchFrameOffset : int32_t {
  kSvpBatchOutputPointers = 512,  // 8 bytes per stream
  kSvpBatchOutputStrides = 768,   // 4 bytes per stream
  kSvpBatchLinearArea = 896,
  kSvpBatchLinearOutput = 3768,   // pointer
  kSvpBatchFlagWords = 3776,      // pointer, 16 bytes per group
  kSvpBatchPositionPointer = 3784,  // pointer
  kSvpBatchLinearVertexBytes = 4040,
  kSvpBatchPositionAdvance = 4052,
  kSvpBatchSkippedGroups = 4064,
  kSvpBatchSavedMxcsr = 4068,
  kSvpBatchMxcsrLoaded = 4072,
  kSvpBatchGroupCount = 4076,
};
inline constexpr uint32_t kSvpOutputStreams = 32;

// MXCSR of generated code: every exception masked, round to nearest, no
// flush-to-zero; denormals-are-zero is added by capability.
inline constexpr uint32_t kSvpMxcsrDefined = 0x1F80;
inline constexpr uint32_t kSvpMxcsrDenormalsZero = 0x40;
inline constexpr uint32_t kSvpMxcsrStatusBits = 0x3F;

// What slot 1 is given and answers.
struct SvpEpilogueArgs {
  const uint32_t* streams = nullptr;
  uint32_t count = 0;
  uint32_t result = 0;  // the record where the stream advance starts, or 0
};

// What slot 14 answers.
struct SvpBatchTestArgs {
  uint32_t result = 0;
};

void svpEmitFunctionHead(SvpJitContext* context, const void* args);
void svpEmitKind2Batch(SvpJitContext* context, const void* args);
void svpGenEpilogue(SvpJitContext* context, const void* args);

}  // namespace orv::svp
