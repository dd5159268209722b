/*
 * Holds the patch-vertex maximum shared by the whole process, fills compile requests and link
 * options with their defaults, and forwards option bits to the message sinks. A compiler keeps one
 * request, which later calls adjust in place. The log lookup at the end finds a handle's sink
 * through its As... casts.
 */
#include "glsl/tree/handles.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

namespace orv::glsl {

namespace {

std::atomic<int32_t> gMaxPatchVertices{0};

}  // namespace

int32_t GetMaxPatchVertices() { return gMaxPatchVertices.load(std::memory_order_relaxed); }
void SetMaxPatchVertices(int32_t count) { gMaxPatchVertices.store(count, std::memory_order_relaxed); }

// Both counts are read once, at construction, so a later SetMaxPatchVertices does not reach
// requests that already exist.
TCompileInfo::TCompileInfo()
    : controlPatchVertices(GetMaxPatchVertices()), evaluationPatchVertices(GetMaxPatchVertices()) {}

TCompiler::TCompiler(int32_t stage, TMessageSink* sink)
    : sink_(sink), stage_(stage), lock_(os::LockCreate(nullptr)) {}

TCompiler::~TCompiler() { os::LockDestroy(lock_); }

void TCompiler::ApplyBlockUse(int32_t used) {
  if (used == 1 && request_.constantMode == 1) {
    request_.constantMode = 0;
    singleSource = 0;
  }
}

void TCompiler::SetCompileOptions(TCompileInfo options) {
  // The whole request is replaced, so marks set earlier by MarkPerSampleShading or
  // RequestDoubleEmulation survive only if `options` carries them.
  request_ = std::move(options);
  if (sink_ != nullptr) sink_->SetRequestFlag((request_.SinkOptionBits() & 1) != 0);
}

void TCompiler::MarkPerSampleShading(uint8_t flag) {
  if (flag != 0 && request_.perSampleShading == 0) request_.perSampleShading = 1;
}

void TCompiler::RequestDoubleEmulation(uint8_t flag) {
  if (flag != 0 && request_.doubleEmulationRequested == 0) request_.doubleEmulationRequested = 1;
}

TLinkOptions::TLinkOptions() {
  words.fill(0);
  // Ordinal word numbers: 14th is index 13.
  words[13] = 3;
  words[21] = 3;
  words[22] = 3;
  words[23] = 2;
  words[14] = 0;
  words[24] = 0;
  // Floats are stored by bit pattern: 1.0f becomes 0x3F800000, which FloatWord turns back.
  for (size_t i = 15; i <= 20; ++i) words[i] = std::bit_cast<uint32_t>(1.0f);
}

float TLinkOptions::FloatWord(size_t i) const { return std::bit_cast<float>(words.at(i)); }

uint64_t TLinker::SetOption64(uint64_t v) {
  // Low half first: 0x0000000100000002 puts 2 in options_[2] and 1 in options_[3].
  options_[2] = static_cast<int32_t>(static_cast<uint32_t>(v));
  options_[3] = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
  return v;
}

void TLinker::CopyRequestFlag(uint32_t word) {
  if (sink_ != nullptr) sink_->SetRequestFlag((word & 1u) != 0);
}

const char* GetHandleInfoLog(TShHandleBase* handle) {
  if (handle == nullptr) return nullptr;
  TMessageSink* sink = nullptr;
  if (TCompiler* c = handle->AsCompiler())
    sink = c->GetMessageSink();
  else if (TLinker* l = handle->AsLinker())
    sink = l->GetMessageSink();
  else if (TUniformMap* u = handle->AsUniformMap())
    sink = u->GetMessageSink();
  if (sink == nullptr) return "";
  // Points into the sink's own string, so it lasts only until that log changes or the sink goes.
  return sink->InfoLog().c_str();
}

}  // namespace orv::glsl
