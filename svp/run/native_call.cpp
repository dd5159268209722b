/*
 * Calls generated code through its raw address; a null entry or another code mode answers 2
 * without a call.
 */
#include "svp/run/native_call.h"

namespace orv::svp {

int svpCallBatchEntry(const void* entry, SvpCodeMode mode, void* registerFile, uint64_t vertexCount,
                      void* batchState) {
  if (!entry || mode != kSvpHostCodeMode) return 2;
  reinterpret_cast<SvpBatchEntry>(const_cast<void*>(entry))(registerFile, vertexCount, batchState);
  return 0;
}

}  // namespace orv::svp
