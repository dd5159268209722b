// A machine assembler that does nothing: every instruction operation an
// assembler must supply answers 0. Test assemblers derive from it and override what
// they record.
#pragma once

#include "sc/core/target/machine_assembler.h"

namespace orv::sc::testing {

class NullAssembler : public MachineAssembler {
 public:
#define ORV_NULL_EMIT(name) \
  int32_t name(IRInst*, int32_t, Compiler*) override { return 0; }
  ORV_NULL_EMIT(EmitJumpTable) ORV_NULL_EMIT(EmitCbLoad) ORV_NULL_EMIT(EmitScratchLoad)
  ORV_NULL_EMIT(EmitFenceOrTimer) ORV_NULL_EMIT(EmitLdsLoad) ORV_NULL_EMIT(EmitLdsStore)
  ORV_NULL_EMIT(EmitUavStore) ORV_NULL_EMIT(EmitUavStoreCombined) ORV_NULL_EMIT(EmitUavLoad)
  ORV_NULL_EMIT(EmitGdsOp) ORV_NULL_EMIT(EmitLdVpmAcMask) ORV_NULL_EMIT(EmitScratchStore)
  ORV_NULL_EMIT(EmitScratchStoreAlt) ORV_NULL_EMIT(EmitScratchLoadAlt) ORV_NULL_EMIT(EmitAlu)
  ORV_NULL_EMIT(EmitExport) ORV_NULL_EMIT(EmitExportRing) ORV_NULL_EMIT(EmitMove) ORV_NULL_EMIT(EmitMoveBase)
  ORV_NULL_EMIT(EmitKill1) ORV_NULL_EMIT(EmitKill2) ORV_NULL_EMIT(EmitFetch) ORV_NULL_EMIT(EmitTexture)
  ORV_NULL_EMIT(EmitGws) ORV_NULL_EMIT(EmitCalleeDef)
#undef ORV_NULL_EMIT
};

}  // namespace orv::sc::testing
