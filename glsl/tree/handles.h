// Compiler and linker handles through which the GL program layer drives the
// front end: each owns a message sink; the compiler handle also carries the
// per-shader compile request.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/os/lock.h"
#include "glsl/tree/info_sink.h"

namespace orv::glsl {

class TCompiler;
class TLinker;
class TIntermNode;
class TSymbolStack;

// A handle that owns a message sink and maps uniforms; the GL layer
// implements it.
class TUniformMap {
 public:
  virtual ~TUniformMap() = default;
  virtual TMessageSink* GetMessageSink() = 0;
};

class TShHandleBase {
 public:
  TShHandleBase() = default;
  TShHandleBase(const TShHandleBase&) = delete;
  TShHandleBase& operator=(const TShHandleBase&) = delete;
  virtual ~TShHandleBase() = default;
  virtual TCompiler* AsCompiler() { return nullptr; }
  virtual TLinker* AsLinker() { return nullptr; }
  virtual TUniformMap* AsUniformMap() { return nullptr; }
};

// Global maximum patch-vertex count; the GL layer sets it (32), until then 0.
int32_t GetMaxPatchVertices();
void SetMaxPatchVertices(int32_t count);

// The per-shader compile request. Words the front end does not read are
// kept for the GL layers, which fill and read them.
struct TCompileInfo {
  TCompileInfo();

  int32_t generateCode = 0;
  int32_t allowDoubleUnderscoreWord = 0;
  int32_t spare2 = 0;
  int32_t doublePrecisionWord = 0;
  int32_t spare4 = 0;
  int32_t unreadFlagWord = 0;
  int32_t spare6 = 0;
  int32_t constantMode = 1;
  int32_t spare8 = 0;
  int32_t allowVersion420 = 0;
  int32_t spare10 = 0;
  std::array<int32_t, 3> contextWords = {0, 0, 0};
  std::array<int32_t, 4> maxVertices = {6, 6, 6, 6};
  int32_t geometryInputSize = 6;
  int32_t geometryInputPrimitive = 0;
  std::array<int32_t, 4> outputPrimitive = {3, 3, 3, 3};
  int32_t controlPatchVertices;
  int32_t evaluationPatchVertices;
  int32_t tessMode = 0;
  int32_t tessSpacing = 0;
  int32_t tessOrder = 0;
  int32_t tessPointMode = 0;
  int32_t spare30 = 0;
  int32_t debugBits = 0;
  std::string text;
  uint8_t textFlag = 0;
  std::vector<uint8_t> buffer;
  int32_t spare39 = 0;
  int32_t spare40 = 0;
  int32_t spare41 = 0;
  int32_t defaultOneWord = 1;
  int32_t perSampleShading = 0;
  int32_t invocations = 0;
  int32_t fragmentLayout = 0;
  int32_t spare46 = 0;
  int32_t esSource = 0;
  int32_t doubleEmulationRequested = 0;
  int32_t singleSourceResult = 1;
  std::array<int32_t, 3> spare50 = {0, 0, 0};
  int32_t perVertexRedeclarationWord = 0;
  std::array<int32_t, 5> spare54 = {0, 0, 0, 0, 0};
  int32_t perVertexCheckOff = 0;
  int32_t spare60 = 0;
  int32_t spare61 = 0;
  int32_t allowVectorTruncationWord = 1;
  // Translator words the GL layer fills; the front end reads none of them.
  int32_t shaderModel5 = 0;
  int32_t doubleUnpackAtLastStage = 0;
  int32_t doubleUnpackGuarded = 0;
  // Outputs the next stage does not read that the application keeps
  // (names, "name[..." elements, "block.member" members).
  std::vector<std::string> keptOutputNames;
  // Warning options (bits 1 and 2: the 1.30 qualifier warnings) and whether
  // the stage's inputs and outputs join the program's interface lists.
  int32_t warningOptionWord = 0;
  int32_t inputInterfaceReport = 0;
  int32_t outputInterfaceReport = 0;

  // Bit 0 is the sink's request flag; the word doubles as the first context
  // word handed to the GL layer.
  int32_t SinkOptionBits() const { return contextWords[0]; }
};

class TCompiler : public TShHandleBase {
 public:
  // Stage codes: 0 vertex, 1 geometry, 2 fragment, 3 tessellation
  // evaluation, 4 tessellation control, 5 compute.
  TCompiler(int32_t stage, TMessageSink* sink);
  ~TCompiler() override;

  TCompiler* AsCompiler() override { return this; }
  virtual TMessageSink* GetMessageSink() { return sink_; }
  // Translates the tree; false on failure with messages in the sink.
  virtual bool Compile(TIntermNode* root, TSymbolStack& symbols) = 0;
  virtual uint8_t HandleFlagByte() const { return static_cast<uint8_t>(handleFlag_ & 0xff); }
  // Readies a cached compiler for another use; nothing to do here.
  virtual void Reset() {}

  // Installs the request (a deep copy) and the sink's request flag.
  void SetCompileOptions(TCompileInfo options);
  // Set the request's word once when the flag is given; never cleared.
  void MarkPerSampleShading(uint8_t flag);
  void RequestDoubleEmulation(uint8_t flag);

  // A parse that used subroutines or blocks clears the single-source marks.
  void ApplyBlockUse(int32_t used);

  int32_t Stage() const { return stage_; }
  TCompileInfo& Request() { return request_; }
  const TCompileInfo& Request() const { return request_; }
  os::LockObject* Lock() { return lock_; }

  int32_t version = 110;
  int32_t profile = 0;
  int32_t barycentricKind = 0;
  int32_t barycentricFlag = 0;
  int32_t singleSource = 1;

 private:
  TMessageSink* sink_;
  int32_t stage_;
  int32_t handleFlag_ = 0;
  TCompileInfo request_;
  os::LockObject* lock_;
};

// The 31-word link-option block, exchanged whole with the GL linker.
struct TLinkOptions {
  static constexpr size_t kWords = 31;
  TLinkOptions();
  float FloatWord(size_t i) const;
  std::array<uint32_t, kWords> words;
};
static_assert(sizeof(TLinkOptions) == 124);

class TLinker : public TShHandleBase {
 public:
  explicit TLinker(TMessageSink* sink) : sink_(sink) {}

  TLinker* AsLinker() override { return this; }
  virtual bool Link() = 0;
  virtual void SetOption0(int32_t v) { options_[0] = v; }
  virtual void SetOption1(int32_t v) { options_[1] = v; }
  // Sets the third and fourth option words as one value and returns it.
  virtual uint64_t SetOption64(uint64_t v);
  virtual int32_t Word() const { return word_; }
  virtual TMessageSink* GetMessageSink() { return sink_; }
  virtual void SetLinkOptions(const TLinkOptions& options) { linkOptions_ = options; }
  // Copies bit 0 of the caller's word into the sink's request flag.
  virtual void CopyRequestFlag(uint32_t word);
  virtual TLinkOptions CopyLinkOptions() const { return linkOptions_; }

  int32_t Option(int i) const { return options_.at(static_cast<size_t>(i)); }

 protected:
  void SetWord(int32_t v) { word_ = v; }

 private:
  TMessageSink* sink_;
  std::array<int32_t, 4> options_ = {0, 0, 0, 0};
  int32_t word_ = 0;
  TLinkOptions linkOptions_;
};

// The info log of a compiler, linker or uniform-map handle; null for a null
// handle, "" when there is no log.
const char* GetHandleInfoLog(TShHandleBase* handle);

}  // namespace orv::glsl
