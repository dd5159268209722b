// Small steps every generator family shares: whether the emission already
// failed, the check on entry to a generator, and a scratch register.
#pragma once

#include "svp/codegen/svp_operand_load.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::gen {

inline bool Failed(SvpJitContext* c) { return c->emitContext->error != 0; }

// A generator with no context, no instruction or an earlier failure emits
// nothing; where a context exists it is marked failed.
inline bool Usable(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (c && inst && c->emitContext && !Failed(c)) return true;
  if (c && c->emitContext) svpSetError(c);
  return false;
}

inline X86Operand Temp(SvpJitContext* c) {
  X86Operand t;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  return t;
}

}  // namespace orv::svp::gen
