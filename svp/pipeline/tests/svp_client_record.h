// A compiled record on its own counting client, for the fuzzers and
// benchmarks that run many inputs against one pipeline. The client stays
// installed as the current one; a compile that fails aborts, since nothing
// run against the record afterwards would mean anything.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"

namespace orv::svp::svptest {

struct ClientRecord {
  ClientScope scope;
  SvpCompileRecord* record = nullptr;
  explicit ClientRecord(bool is64, uint32_t extraFlags = 0) {
    SvpCompileOptions o = ClientOptions(&scope.client, is64);
    o.flags |= extraFlags;
    if (svpCompileDriver(&o) != 0) std::abort();
    record = o.result;
  }
};

// Encodes the record's list into a scratch buffer and patches its branches,
// as a compile's last step does; the code itself is dropped.
inline void EncodeAndDrop(ClientRecord& r, const SvpBuffer* list) {
  X86EmitContext* e = &r.record->emit;
  SvpBuffer out;
  SvpBuffer::Init(&out, &r.record->callbacks.alloc, 0);
  if (X86EncodeList(e, list, &out) != 0 && e->error == 0) X86PatchBranches(e, list);
  SvpBufferRelease(&out);
}

}  // namespace orv::svp::svptest
