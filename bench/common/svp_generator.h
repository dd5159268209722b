// A software-vertex compile record that generates one program at a time as a
// kind's generation does (head, run, tail, encoded) and keeps its buffers
// from one call to the next, for the generator benchmarks.
#pragma once

#include <cstdlib>
#include <vector>

#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::bench {

struct Generator {
  svptest::ClientScope scope;
  SvpCompileRecord* record = nullptr;
  SvpBuffer list, out;
  size_t records = 0;  // instruction records of the last program
  Generator() {
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
    if (svpCompileDriver(&o) != 0) std::abort();
    record = o.result;
    SvpBuffer::Init(&list, &record->callbacks.alloc, 0);
    SvpBuffer::Init(&out, &record->callbacks.alloc, 0);
  }
  ~Generator() {
    SvpBufferRelease(&list);
    SvpBufferRelease(&out);
    svpReleasePipeline(record);
  }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // The code's size, 0 on failure.
  size_t Generate(const std::vector<SvpDecodedInst>& program) {
    X86EmitContext* e = &record->emit;
    SvpJitContext* j = &record->jit;
    e->error = 0;
    svpResetAllocator(&record->allocator);
    // The generators' view of the internal rows, as a kind's generation sets it.
    record->allocator.internalRows = record->pipeline.typeStart[kSvpTypeInternal];
    if (SvpBufferReserve(&list, kSvpInitialCapacity) != 0) return 0;
    list.length = 0;
    if (X86BeginProgram(e, &list, 0, nullptr, 0, nullptr, nullptr, 0) != 0) return 0;
    j->stageGenerators[kSvpStageHead](j, nullptr);
    if (svpGenerateRun(j, program.data(), uint32_t(program.size())) != 0) return 0;
    SvpEpilogueArgs tail;
    j->stageGenerators[kSvpStageTail](j, &tail);
    records = X86RecordCount(&list);
    out.length = 0;
    const size_t n = X86EncodeList(e, &list, &out);
    if (e->error != 0 || n == 0) return 0;
    X86PatchBranches(e, &list);
    return e->error == 0 ? n : 0;
  }
};

}  // namespace orv::svp::bench
