// The computed components of one instruction, stored once all are
// computed so a source naming the destination reads the values from
// before the instruction; modes 2 and 3 are written as constants.
// Internal to the generators.
#pragma once

#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

struct SvpGenResults {
  SvpOperand value[4];
  bool have[4] = {};
  void Set(uint32_t k, const SvpOperand& v) { value[k] = v, have[k] = true; }
  // Stores, releases and ends the generator (jitFlags bit 0 cleared, use
  // counts back to 0).
  void Finish(SvpJitContext* c, const SvpDecodedInst& inst) {
    for (uint32_t k = 0; k < 4; ++k) {
      if (have[k] && c->emitContext->error == 0) svpStoreResult(c, inst, value[k].x86, 1u << k);
      const uint32_t mode = SvpComponentMode(inst, k);
      if (c->emitContext->error == 0 && (mode == kSvpModeZero || mode == kSvpModeOne))
        svpGenWriteConstant(c, inst, k, mode == kSvpModeOne);
    }
    for (uint32_t k = 0; k < 4; ++k)
      if (have[k]) svpReleaseRegister(c->allocator, value[k].x86);
    c->jitFlags &= ~kSvpJitNegatePending;
    svpClearUseCounts(c);
  }
};

}  // namespace orv::svp
