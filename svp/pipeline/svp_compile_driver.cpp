/*
 * Builds a pipeline record inside a client block through svpCompileDriver and takes it down again
 * with svpReleasePipeline. The capability check chooses between generated code and the
 * interpreter, and the set-up steps then run in dependency order: pipeline state, allocator and
 * code tables, liveness, build state, fixed routines. A failing step goes through Fail, which runs
 * the normal release on the partial record. The rest wraps the optional software-IL compiler,
 * whose memory comes from the same client callbacks through the JIT context.
 */
#include "svp/pipeline/svp_compile_driver.h"

#include <cstring>
#include <new>

#include "driver/runtime/svp_clip.h"
#include "sc/core/stage_output_record.h"
#include "svp/pipeline/svp_build_state.h"
#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/svp_jit_context.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {

constexpr uint32_t kSilSelect = kSvpOptSilA | kSvpOptSilB;
constexpr size_t kHeaderBytes = 16;

// The 16 bytes in front of the record's body: the callback's block, the
// usable size (what release is told) and the block flags.
struct RecordHeader {
  void* block;
  uint32_t usable;
  uint32_t flags;
};
static_assert(sizeof(RecordHeader) == kHeaderBytes);

RecordHeader* HeaderOf(SvpCompileRecord* r) {
  return reinterpret_cast<RecordHeader*>(reinterpret_cast<uint8_t*>(r) - kHeaderBytes);
}

int SilQuery(void*, uint32_t, uint32_t*) { return 1; }
void* SilFileOpen(void*, const char*, uint32_t) { return nullptr; }
int SilFileClose(void*, void*) { return 0; }
uint32_t SilFileWrite(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
uint32_t SilFileRead(void*, void*, void*, uint32_t) { return 0; }
void* SilAllocWithHandle(void*, size_t, void**) { return nullptr; }

// Relies on the release coping with a partly set-up record: the ready flags and null pointers tell
// it what exists. The block itself is gone afterwards, so callers may not touch r.
int32_t Fail(SvpCompileRecord* r, int32_t status) {
  svpReleasePipeline(r);
  return status;
}

}  // namespace

void* svpSilAlloc(void* user, size_t size) {
  const auto* jit = static_cast<const SvpJitContext*>(user);
  if (!jit || !jit->emitContext || !jit->emitContext->callbacks) return nullptr;
  return SvpAlignedAlloc(*jit->emitContext->callbacks, size, kHeaderBytes, 0);
}

int svpSilFree(void* user, void* block) {
  const auto* jit = static_cast<const SvpJitContext*>(user);
  if (block && jit && jit->emitContext && jit->emitContext->callbacks)
    SvpFreeAligned(*jit->emitContext->callbacks, block);
  return 0;
}

uint32_t svpCreateSilCompiler(SvpJitContext* jit) {
  jit->silCompiler = nullptr;
  if (!jit->createCompiler) return 0;
  sc::SCClientRecord& client = jit->silClient;
  client = sc::SCClientRecord{};
  client.family = kSvpSilFamily;
  client.target = kSvpSilTarget;
  client.userData = jit;
  client.alloc = svpSilAlloc;
  client.release = svpSilFree;
  client.query = SilQuery;
  client.fileOpen = SilFileOpen;
  client.fileClose = SilFileClose;
  client.fileWrite = SilFileWrite;
  client.fileRead = SilFileRead;
  client.allocWithHandle = SilAllocWithHandle;
  sc::SCHandle* slot = nullptr;
  jit->silCompiler = jit->createCompiler(&client, &slot, 0);
  return jit->silCompiler ? 1 : 0;
}

namespace {

// The compiler's request bits the software-IL compile sets.
enum SilRequestBit : uint32_t {
  kSilRequestPositionShader = 13,
  kSilRequestAttributeShader = 14,
  kSilRequestSplitIntoScalar = 38,
};
constexpr uint32_t kSilRequestWords = 4;  // 97 request bits
constexpr uint32_t kSilVertexShader = 0;

// Bit 38 lands in word 1 as 1 << 6, bit 13 in word 0 as 1 << 13.
void SetRequestBit(uint32_t* words, uint32_t bit) { words[bit / 32] |= 1u << (bit % 32); }

}  // namespace

int32_t svpRunSilCompile(SvpJitContext* jit, const uint32_t* tokens, uint32_t tokenCount, uint32_t shaderType,
                         uint32_t* count, const uint8_t** instructions) {
  if (!count || !instructions) return 1;
  *count = 0;
  *instructions = nullptr;
  if (!jit || !jit->silCompiler || !jit->compileShader || !tokens || tokenCount == 0) return 1;
  if (shaderType != kSilVertexShader) return 4;

  // Both records live only for this call. A refused one is a failure the
  // caller must see: an empty answer would build a kind with no code.
  auto* input = static_cast<sc::SCCompileInput*>(svpSilAlloc(jit, sizeof(sc::SCCompileInput)));
  auto* output = static_cast<sc::VertexOutputRecord*>(svpSilAlloc(jit, sizeof(sc::VertexOutputRecord)));
  if (!input || !output) {
    svpSilFree(jit, input);
    svpSilFree(jit, output);
    return 3;
  }
  std::memset(static_cast<void*>(input), 0, sizeof *input);
  std::memset(static_cast<void*>(output), 0, sizeof *output);
  uint32_t request[kSilRequestWords] = {};
  // A kind that is neither position nor attribute sets no shader-kind bit; the split request goes
  // out regardless.
  const uint32_t kind = jit->jitFlags & kSvpJitKindMask;
  if (kind == kSvpJitKindPosition) SetRequestBit(request, kSilRequestPositionShader);
  else if (kind == kSvpJitKindAttribute) SetRequestBit(request, kSilRequestAttributeShader);
  SetRequestBit(request, kSilRequestSplitIntoScalar);
  input->optionWords = request;
  input->program = tokens;
  input->programWord = tokenCount;
  output->head.size = sc::kVertexRecordSize;

  int32_t status = 1;
  const int32_t result = jit->compileShader(jit->silCompiler, input, &output->head);
  if (result == 4) {
    status = 4;
  } else if (result == 0) {
    // No array at all, or one that is no whole number of records, is no
    // program: the caller keeps to the interpreter rather than run garbage.
    const uint32_t bytes = output->head.softIlRecordBytes;
    // 152 bytes are 2 records; 100 bytes are refused with status 1. Zero bytes with an array
    // present count as success with no instructions.
    if (output->head.softIlRecords && bytes % kSvpSilRecordBytes == 0) {
      *count = bytes / kSvpSilRecordBytes;
      *instructions = output->head.softIlRecords;
      status = 0;
    }
  }
  svpSilFree(jit, input);
  svpSilFree(jit, output);
  return status;
}

int32_t svpCompileDriver(SvpCompileOptions* o) {
  if (!o) return 3;
  SvpClientCallbacks local = o->callbacks;
  local.regionUserWord = nullptr;
  local.activeRegions = 0;
  if (!local.alloc.allocZeroed) return 3;
  // The extra alignof bytes pay for rounding the body up, and the header fits in front because
  // rounding starts 16 bytes into the block. With an alignment of 64, a block at 0x1010 would put
  // the body at 0x1040 and the header at 0x1030.
  const size_t total = sizeof(SvpCompileRecord) + kHeaderBytes + alignof(SvpCompileRecord);
  if (total > UINT32_MAX) return 3;
  void* block = local.alloc.allocZeroed(total);
  if (!block) return 3;
  uintptr_t body = reinterpret_cast<uintptr_t>(block) + kHeaderBytes;
  body = (body + alignof(SvpCompileRecord) - 1) & ~uintptr_t{alignof(SvpCompileRecord) - 1};
  auto* r = new (reinterpret_cast<void*>(body)) SvpCompileRecord();
  *HeaderOf(r) = {block, uint32_t(total - kHeaderBytes), 0};
  r->callbacks = local;
  r->flags = o->flags;

  // The capability check's refusal interprets; its allocation failure fails.
  bool generated = false;
  if (!(o->flags & kSvpOptInterpretOnly)) {
    // Set before the check so that the release also cleans the emit context after a refusal or an
    // allocation failure.
    r->emitReady = 1;
    const int level = svpCapabilityLevel(&r->emit, &r->callbacks.alloc, o->features, o->model, &r->pipeline.layout);
    if (level == 3) return Fail(r, 3);
    generated = level == 0;
  }
  r->generatedCode = generated ? 1 : 0;
  SvpPipelineState& s = r->pipeline;
  int32_t status = 0;
  if (generated) {
    status = svpSetUpPipelineState(&s, o->limits, &r->callbacks, &r->emit, nullptr, o->flags, o->batch);
  } else {
    status = svpSetUpPipelineState(&s, o->limits, &r->callbacks, &r->emit, &r->interpreter,
                                   o->flags & kSvpInterpretFlagMask, nullptr);
    if (status == 0) {
      svpInstallInterpreterOps(&r->interpreter, &s);
      s.streamOps = svpStreamOpTable(kSvpStreamsGeneric);
    }
  }
  if (status != 0) return Fail(r, status);
  // svpSetUpBuildState reads this flag further down and would fail with 3 if it tried to create a
  // cache without the callback.
  if (!r->callbacks.cacheCreate) s.flags |= kSvpOptNoKindCache;
  SvpClipperSetup(r->emit.flags & (kSvpCapSse | kSvpCapSse2), s.clipper);

  if (generated) {
    r->allocatorReady = 1;
    if ((status = svpInitRegisterAllocator(&r->allocator, &r->emit, &s)) != 0) return Fail(r, status);
    if ((status = svpSelectCodegenTables(&r->jit, &r->emit, &r->allocator, &s)) != 0) return Fail(r, status);
    s.jitContext = &r->jit;
    const uint32_t sil = o->flags & kSilSelect;
    // Exactly one of the two bits must be set: 0x20 or 0x2000000 pass, 0x2000020 does not.
    if ((sil == kSvpOptSilA || sil == kSvpOptSilB) && o->createCompiler && o->compileShader && o->destroyCompiler) {
      r->jit.silEnabled = 1;
      r->jit.createCompiler = o->createCompiler;
      r->jit.compileShader = o->compileShader;
      r->jit.destroyCompiler = o->destroyCompiler;
      // The answer is not needed: with a null silCompiler, svpRunSilCompile returns 1 and the
      // set-up carries on.
      svpCreateSilCompiler(&r->jit);
    }
  }
  if ((status = svpSetUpLiveness(&r->liveness, &r->callbacks, o->flags)) != 0) return Fail(r, status);
  if ((status = svpSetUpBuildState(&r->build, &r->jit, &r->emit, &r->liveness, &s, &r->callbacks, o->flags)) != 0)
    return Fail(r, status);
  if (generated) {
    if ((status = svpFinishPipeline(&s)) != 0) return Fail(r, status);
    svpApplyDenormalsProbe(&r->emit, &s);
    // Reads the fixedRoutines offsets that svpFinishPipeline has just filled, so it cannot move
    // ahead of it.
    svpBindClipperRoutines(&s);
  }
  r->pipelineAddress = &s;
  r->owner = r;
  s.stageFlags = o->stageFlags;
  // Registered once no step can fail any more; a record released by Fail has a disabled slot and
  // sends no region callbacks.
  svpRegisterRegion(r->region, r->callbacks, kSvpRegionName, kSvpRegionMask);
  o->result = r;
  return 0;
}

// Works on finished and partial records alike, and null does nothing. The teardown is itself a
// bracketed client request, so the region is unregistered after the parts are released.
int32_t svpReleasePipeline(SvpCompileRecord* r) {
  if (!r) return 0;
  SvpClientCallbacks& cb = r->callbacks;
  svpBeginRequest(r->region, cb);
  svpReleaseBuildState(&r->build);
  // Destroying the compiler can call back into svpSilFree, which reaches the client through the
  // emit context, so this comes ahead of X86ReleaseContext.
  if (r->jit.silCompiler && r->jit.destroyCompiler) {
    r->jit.destroyCompiler(r->jit.silCompiler);
    r->jit.silCompiler = nullptr;
  }
  if (r->allocatorReady) svpReleaseAllocator(&r->allocator);
  svpReleaseLiveness(&r->liveness);
  if (r->emitReady) X86ReleaseContext(&r->emit);
  svpReleasePipelineState(&r->pipeline);
  svpEndRequest(r->region, cb);
  if (r->region.enabled && cb.unregisterRegion) {
    cb.unregisterRegion(cb.regionUserWord, r->region.handle);
    r->region.enabled = 0;
    r->region.mask = 0;
  }
  // The header and callbacks are copied out because both live in the block that is about to be
  // freed.
  const RecordHeader header = *HeaderOf(r);
  const SvpAllocCallbacks alloc = cb.alloc;
  r->~SvpCompileRecord();
  // Bit 0 of the block flags selects the executable release; the driver writes 0, so its records
  // go back through alloc.release.
  auto* release = (header.flags & 1) ? alloc.releaseExecutable : alloc.release;
  if (release) release(header.block, header.usable);
  return 0;
}

}  // namespace orv::svp
