// The software-vertex compiler client: the object a back-end context keeps
// to compile vertex programs into processor code, four pipelines of the
// code generator (32-bit and x86-64 code, for compile kind 0 and for the
// others) whose program caches it holds, and the plain entries the back
// end calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "analysis/container/soft_vap_il.h"
#include "driver/svpclient/svp_client_record.h"
#include "driver/svpclient/svp_library.h"
#include "driver/svpclient/svp_program_cache.h"

namespace orv::svpclient {

// What a pipeline reports its caches to.
class svpDevice {
 public:
  svpDevice();
  virtual ~svpDevice();
  svpDevice(const svpDevice&) = delete;
  svpDevice& operator=(const svpDevice&) = delete;
  virtual int32_t RegisterHandle(void* handle, uint32_t kind) = 0;
  virtual int32_t UnregisterHandle(void* handle, uint32_t kind) = 0;

  // Devices alive in the process.
  static int32_t LiveCount();

 private:
  static std::atomic<int32_t> live_;
};

inline constexpr uint32_t kSvpPipelineCount = 4;

// The four pipelines, in creation order; each pair differs only in x86-64 code.
struct SvpPipelineSpec {
  uint32_t kindWord;
  uint32_t features;
};
inline constexpr SvpPipelineSpec kSvpPipelineSpecs[kSvpPipelineCount] = {
    {2, 7}, {2, 0x80000007}, {18, 7}, {18, 0x80000007}};
inline constexpr uint32_t kSvpPipelineSwitches = 0x100;
inline constexpr uint32_t kSvpProcessorClass = 2;
inline constexpr uint32_t kSvpProcessorModel = 26;

class svpCompiler final : public svpDevice {
 public:
  svpCompiler();
  ~svpCompiler() override;

  // Kind 1 handles take the first free cache slot; other kinds are ignored.
  int32_t RegisterHandle(void* handle, uint32_t kind) override;
  int32_t UnregisterHandle(void* handle, uint32_t kind) override;

  // Compiles `count` IL tokens into both groups of `record`: kind 0 through
  // pipelines 0 and 1, other kinds through 2 and 3. 1 on success; on 0 the
  // record holds no entry this compile made. Calls are serialised.
  int32_t Compile(const uint32_t* tokens, uint32_t count, SoftVapIl& record, uint32_t kind);

  void* CacheSlot(uint32_t k) const { return k < kSvpPipelineCount ? caches_[k] : nullptr; }
  SvpPipeline* Pipeline(uint32_t k) const { return k < kSvpPipelineCount ? pipelines_[k] : nullptr; }
  // Why the last compile failed, or null.
  const char* Message() const { return message_; }

 private:
  struct Export {
    bool done = false;
    uint32_t count = 0;
  };
  bool CompilePipeline(const uint32_t* tokens, uint32_t count, SoftVapIl& record, uint32_t k, uint32_t group,
                       Export& exported);

  std::mutex lock_;  // two vertex stages of one context may compile at once
  void* caches_[kSvpPipelineCount] = {};
  SvpPipeline* pipelines_[kSvpPipelineCount] = {};
  const char* message_ = nullptr;
};

// The plain entries. svpCreateCompiler answers null when memory is
// exhausted; svpDestroyCompiler ignores null; svpCompile answers 1 or 0.
svpCompiler* svpCreateCompiler();
void svpDestroyCompiler(svpCompiler* compiler);
int32_t svpCompile(svpCompiler* compiler, const uint32_t* tokens, uint32_t count, SoftVapIl* record, uint32_t kind);

}  // namespace orv::svpclient
