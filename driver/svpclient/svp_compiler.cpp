/*
 * Turns one token stream into the two code groups of a record, using four pipelines made in the
 * constructor. While a pipeline is made, its cache arrives through RegisterHandle and lands in
 * caches_. Compile takes the lock, picks a pair of pipelines by kind and has CompilePipeline
 * compile, export and end the request on each. The generator has to be installed before the
 * compiler is made and stay installed until it is destroyed, because the destructor looks up
 * destroyPipeline in the current table.
 */
#include "driver/svpclient/svp_compiler.h"

#include <new>

namespace orv::svpclient {

std::atomic<int32_t> svpDevice::live_{0};

svpDevice::svpDevice() { live_.fetch_add(1, std::memory_order_relaxed); }

svpDevice::~svpDevice() { live_.fetch_sub(1, std::memory_order_relaxed); }

int32_t svpDevice::LiveCount() { return live_.load(std::memory_order_relaxed); }

svpCompiler::svpCompiler() {
  // Each pipeline registers its cache while it is made, so slot k is pipeline k's.
  for (uint32_t k = 0; k < kSvpPipelineCount; ++k) {
    const SvpPipelineSpec& spec = kSvpPipelineSpecs[k];
    // The generator may call RegisterHandle on this object during the call; caches_ is already all
    // null, as member initialisers run before the constructor body.
    pipelines_[k] = SvpCreatePipeline({spec.kindWord, kSvpPipelineSwitches}, 0, this, kSvpProcessorClass,
                                      kSvpProcessorModel, spec.features);
  }
}

svpCompiler::~svpCompiler() {
  const SvpLibrary& library = GetSvpLibrary();
  for (SvpPipeline*& pipeline : pipelines_) {
    // This has to happen here and not in the base destructor: UnregisterHandle is still callable
    // now, but pure virtual once only svpDevice is left.
    if (pipeline && library.destroyPipeline) library.destroyPipeline(pipeline);
    pipeline = nullptr;
  }
}

int32_t svpCompiler::RegisterHandle(void* handle, uint32_t kind) {
  if (kind != kSvpProgramCacheKind) return 1;
  for (void*& slot : caches_) {
    if (!slot) {
      slot = handle;
      break;
    }
  }
  return 1;
}

int32_t svpCompiler::UnregisterHandle(void* handle, uint32_t kind) {
  if (kind != kSvpProgramCacheKind) return 1;
  for (void*& slot : caches_) {
    if (slot == handle) {
      slot = nullptr;
      break;
    }
  }
  return 1;
}

bool svpCompiler::CompilePipeline(const uint32_t* tokens, uint32_t count, SoftVapIl& record, uint32_t k,
                                  uint32_t group, Export& exported) {
  SvpPipeline* pipeline = pipelines_[k];
  const SvpLibrary& library = GetSvpLibrary();
  if (!pipeline) return false;
  SvpRequest& request = pipeline->compile;
  request.tokenCount = count;
  request.tokens = tokens;
  request.flags = 0;
  if (library.compileProgram(&request) != 0) return false;
  // Export before endRequest: the cache holds bare program pointers, and ending the request drops
  // the reference to the program. A failed export does not fail this call; it shows in
  // exported.done.
  exported.done = SvpCacheExport(static_cast<const SvpProgramCache*>(caches_[k]), record, group) != 0;
  exported.count = exported.done ? record.count : 0;
  pipeline->end.program = request.result;
  library.endRequest(&pipeline->end);
  return true;
}

int32_t svpCompiler::Compile(const uint32_t* tokens, uint32_t count, SoftVapIl& record, uint32_t kind) {
  std::lock_guard<std::mutex> hold(lock_);
  message_ = nullptr;
  if (!SvpLibraryBound()) {
    message_ = kSvpNoGeneratorMessage;
    return 0;
  }
  const uint32_t first = kind == 0 ? 0 : 2;
  Export exports[SoftVapIl::kGroupCount];
  if (!CompilePipeline(tokens, count, record, first, 0, exports[0])) return 0;
  const bool second = CompilePipeline(tokens, count, record, first + 1, 1, exports[1]);
  // The record keeps one count for both groups: a pair that disagrees, or a
  // second compile that failed after the first exported, would leave stale
  // or null entries for the container writer.
  const bool agree = exports[0].done == exports[1].done && exports[0].count == exports[1].count;
  if (second && agree) return 1;
  if (exports[0].done || exports[1].done) {
    // Each group is freed by its own export's count, since record.count holds just the last one
    // written. With 2 and 3 entries, 2 are freed in group 0 and 3 in group 1.
    for (uint32_t g = 0; g < SoftVapIl::kGroupCount; ++g)
      if (exports[g].done) SvpReleaseGroup(record, g, exports[g].count);
    record.Clear();
  }
  return 0;
}

svpCompiler* svpCreateCompiler() { return new (std::nothrow) svpCompiler; }

void svpDestroyCompiler(svpCompiler* compiler) { delete compiler; }

int32_t svpCompile(svpCompiler* compiler, const uint32_t* tokens, uint32_t count, SoftVapIl* record, uint32_t kind) {
  if (!compiler || !record) return 0;
  return compiler->Compile(tokens, count, *record, kind);
}

}  // namespace orv::svpclient
