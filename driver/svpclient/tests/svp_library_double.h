// A recording double of the code generator: each pipeline makes its program
// cache through the client's callbacks and, per compile, inserts a chosen
// number of variants whose keys and code follow from the IL, so records
// can be compared; ending the request removes them again.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/svpclient/svp_library.h"

namespace orv::svpclient::testing {

struct DoublePipeline {
  SvpPipeline pipeline;
  SvpClientRecord record;  // as the client filled it
  uint32_t index = 0;      // creation order
  void* cache = nullptr;
};

struct DoubleVariant {
  uint32_t key[kSvpKeyBytes / 4];
  uint8_t code[24];
};

struct DoubleProgram {
  DoublePipeline* pipeline = nullptr;
  std::vector<DoubleVariant> variants;
};

class SvpLibraryDouble {
 public:
  // One compileProgram call as the generator saw it.
  struct Call {
    uint32_t pipeline;
    uint32_t flags;
    const uint32_t* tokens;
    uint32_t count;
    uint32_t clientDataSize;
  };

  SvpLibraryDouble() {
    current_ = this;
    previous_ = SetSvpLibrary({&Driver, &Destroy, &Compile, &End});
  }
  ~SvpLibraryDouble() {
    SetSvpLibrary(previous_);
    current_ = nullptr;
  }

  // Knobs, by creation order of the pipeline.
  uint32_t variants[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int32_t compileStatus[8] = {};
  int32_t driverStatus[8] = {};
  bool driverWritesResult = true;

  std::vector<Call> calls;
  std::vector<std::string> log;  // every entry the client called, in order
  std::vector<DoublePipeline*> pipelines;
  uint32_t created = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};

  // Destroys the pipelines the client never got (made with
  // `driverWritesResult` off), while their device still lives.
  void DestroyUnhanded() {
    while (!pipelines.empty()) Destroy(&pipelines.back()->pipeline);
  }

 private:
  static SvpLibraryDouble& Me() { return *current_; }

  static int32_t Driver(SvpClientRecord* record) {
    SvpLibraryDouble& d = Me();
    const uint32_t index = d.created++;
    d.log.push_back("driver " + std::to_string(index));
    if (d.driverStatus[index % 8] != 0) return d.driverStatus[index % 8];
    auto* p = new DoublePipeline;
    p->record = *record;
    p->index = index;
    p->pipeline.compile.workingArea = p;
    p->pipeline.end.workingArea = p;
    p->pipeline.end.program = p;  // the client clears it
    if (record->cacheCreate) p->cache = record->cacheCreate(record->device, kSvpKeyBytes, 1);
    d.pipelines.push_back(p);
    if (d.driverWritesResult) record->result = &p->pipeline;
    return 0;
  }

  static int32_t Destroy(SvpPipeline* pipeline) {
    auto* p = static_cast<DoublePipeline*>(pipeline->compile.workingArea);
    Me().log.push_back("destroy " + std::to_string(p->index));
    if (p->record.cacheDestroy) p->record.cacheDestroy(p->cache, p->record.device, 1);
    std::erase(Me().pipelines, p);
    delete p;
    return 0;
  }

  static int32_t Compile(SvpRequest* request) {
    SvpLibraryDouble& d = Me();
    if (d.inside.fetch_add(1) != 0) d.overlaps.fetch_add(1);
    auto* p = static_cast<DoublePipeline*>(request->workingArea);
    d.calls.push_back({p->index, request->flags, request->tokens, request->tokenCount, request->clientDataSize});
    d.log.push_back("compile " + std::to_string(p->index));
    int32_t status = d.compileStatus[p->index % 8];
    if (status == 0) {
      auto* program = new DoubleProgram;
      program->pipeline = p;
      uint32_t sum = 0;
      for (uint32_t i = 0; i < request->tokenCount; ++i) sum = sum * 31 + request->tokens[i];
      program->variants.resize(d.variants[p->index % 8]);
      // Insert in reverse key order: the export must come out sorted.
      for (uint32_t v = static_cast<uint32_t>(program->variants.size()); v-- > 0;) {
        DoubleVariant& var = program->variants[v];
        for (uint32_t w = 0; w < kSvpKeyBytes / 4; ++w) var.key[w] = sum + w;
        var.key[8] = v;
        for (uint32_t b = 0; b < sizeof var.code; ++b) var.code[b] = static_cast<uint8_t>(sum + v + b + p->index);
        p->record.cacheInsert(p->cache, p->record.device, &var, sizeof var, var.key, 1);
      }
      request->result = program;
    }
    d.inside.fetch_sub(1);
    return status;
  }

  static int32_t End(SvpEndRecord* end) {
    auto* program = static_cast<DoubleProgram*>(end->program);
    Me().log.push_back("end");
    if (!program) return 0;
    DoublePipeline* p = program->pipeline;
    for (DoubleVariant& var : program->variants) p->record.cacheRemove(p->cache, p->record.device, var.key, 1);
    delete program;
    end->program = nullptr;
    return 0;
  }

  static inline SvpLibraryDouble* current_ = nullptr;
  SvpLibrary previous_;
};

}  // namespace orv::svpclient::testing
