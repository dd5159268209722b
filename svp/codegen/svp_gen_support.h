// Small steps the generator families share: whether the emission already
// failed, the check on entry to a generator, a scratch register, and the
// float families' operand steps.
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

// Component k of a source, loaded as a float.
inline SvpOperand Load(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k) {
  SvpOperand o;
  svpLoadSourceComponent(c, s, k, &o, kSvpLoadFloat);
  return o;
}

// A single operand placed in a register of its own.
inline SvpOperand Alone(SvpJitContext* c, SvpOperand a) {
  SvpOperand r;
  svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
  return r;
}

inline void Release(SvpJitContext* c, const SvpOperand& o) { svpReleaseRegister(c->allocator, o.x86); }

}  // namespace orv::svp::gen
