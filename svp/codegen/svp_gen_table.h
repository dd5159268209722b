// The per-opcode generator table of generated code and the generators every
// table shares.
//
// Contract:
// - svpFillOpcodeGenTable sets every one of the 554 entries: an opcode the
//   generated path produces code for gets its generator; an opcode that
//   makes no code by design (declarations, the skipped-instruction mark,
//   the conditional calls) gets svpGenNothing; an opcode the interpreter
//   computes but generated code cannot (acos, asin, atan, the texture load,
//   switch with its case, default and endswitch) gets svpGenUnsupported, so
//   the kind fails with 1 and the program runs interpreted instead of
//   silently missing its results.
// - A family whose generators are not built yet is svpGenNotBuilt: error 1,
//   never a silent no-op.
// - svpFillFlowGenTable then overwrites the flow-control entries and func.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpFillOpcodeGenTable(SvpJitContext* context);
SvpJitContext* svpFillFlowGenTable(SvpJitContext* context);

// Generators that emit nothing: the opcode form, and the format form the
// element table uses.
void svpGenNothing(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenNothing(SvpJitContext* context, const void* element, const void* destination);
// An instruction generated code cannot run: error 1.
void svpGenUnsupported(SvpJitContext* context, const SvpDecodedInst* inst);
// Entries not built yet: error 1 on the context's emitter.
void svpGenNotBuilt(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFormatNotBuilt(SvpJitContext* context, const void* element, const void* destination);
void svpGenStageNotBuilt(SvpJitContext* context, const void* args);

}  // namespace orv::svp
