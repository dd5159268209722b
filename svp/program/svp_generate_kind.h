// Generation of one pipeline kind: the fixed entry code, the system
// values, the per-group fetch call, the kind's instructions through the
// opcode generators, its output elements and the loop tail, then the list
// passes and the encoder.
//
// Contract:
// - The code is one function as the frame (stage slots 0 and 1) defines it:
//   everything before the loop head runs once per call, everything after
//   it once per group of four vertices. Each group first calls the routine
//   whose address the batch state holds at kSvpBatchGroupFetch.
// - svpGenerateKind answers 0 or the first failing step's status (the
//   emitter's error word: 1 for an instruction or record the generators
//   refuse, 3 when memory ran out; 3 from the divergent-call marks too).
//   Constant moves to outputs that it hoists out of the group loop are
//   neutralised in `kind`'s decoded program.
// - The hot-constant rows are addressed only while the kind is generated:
//   afterwards the layout's hot-constant words are what they were before,
//   never the kind's list, which does not outlive the compile.
// - svpEncodeKind answers 0 with the machine code in `code`, or the
//   emitter's error. The emit context is left closed either way.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/program/svp_io_lists.h"
#include "svp/program/svp_kind_program.h"

namespace orv::svp {

// Batch-state words of the entry and system-value code.
enum SvpBatchEntryOffset : int32_t {
  kSvpBatchVertexCounter = 3696,  // four lane counters
  kSvpBatchInstanceWord = 4056,
};
// Record flags a generated kind gets.
enum SvpGeneratedFlag : uint32_t {
  kSvpKindGenerated = 0x200,
  kSvpKindSingleMmul = 0x400,
  kSvpKindEncoded = 0x800,
};
// Pipeline flags of the list passes.
enum SvpPassFlag : uint32_t {
  kSvpPassScheduleList = 0x8000000,
  kSvpPassNone = 0x4000000,
  kSvpPassSortStores = 0x20000000,
};
// The build state's statistic of generated code bytes.
inline constexpr uint32_t kSvpCounterGeneratedBytes = 2;
// System-value codes the generated code supplies.
enum SvpSystemValueCode : uint32_t { kSvpSysVertexIdAlt = 9, kSvpSysVertexId = 10, kSvpSysInstanceId = 11 };

struct SvpGenerateInput {
  SvpCompileRecord* record = nullptr;
  SvpKindProgram* kind = nullptr;
  const SvpKindIo* io = nullptr;
  uint32_t kindIndex = 0;  // 0-3
};

// Fills `list` (the caller owns it) with the kind's records.
int svpGenerateKind(const SvpGenerateInput& in, SvpBuffer* list);
// `list` encoded into `code` (the caller owns it); *codeSize its length.
int svpEncodeKind(SvpCompileRecord* record, SvpBuffer* list, SvpBuffer* code, uint32_t* codeSize);

// The two fixed pieces, on an open program.
int svpGenerateEntryCode(const SvpGenerateInput& in, bool hoist);
int svpGenerateSystemValueCode(const SvpGenerateInput& in, uint32_t which);

}  // namespace orv::svp
