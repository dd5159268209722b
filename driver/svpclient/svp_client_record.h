// Creating one pipeline of the code generator: the client record with its
// callbacks and limits, the processor words, and the request parameters the
// client sets on a new pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/svpclient/svp_library.h"

namespace orv::svpclient {

// The options of one pipeline: a kind word (bit 4: constant-buffer mode)
// and a switches word.
struct SvpPipelineOptions {
  uint32_t kindWord = 0;
  uint32_t switches = 0;
};

enum SvpSwitch : uint32_t {
  kSvpSwitchNoHardwareCompiler = 0x40,
  kSvpSwitchInterpret = 0x80,
  kSvpSwitchOptimiseIl = 0x100,
};
inline constexpr uint32_t kSvpKindConstantBuffer = 0x10;

// Feature bits of the processor word.
inline constexpr uint32_t kSvpFeatureCodegen = 0x4;       // without it the IL is interpreted
inline constexpr uint32_t kSvpFeature64Bit = 0x80000000;  // x86-64 code
inline constexpr uint32_t kSvpCapability64Bit = 0x800000;

// What the client sets on every pipeline it creates.
inline constexpr uint32_t kSvpClientDataSize = 800;
inline constexpr uint32_t kSvpThirdRequestParam = 404;
inline constexpr uint32_t kSvpFourthRequestParam = 8;

// Stores the capability word and model code into `record` (when non-null)
// and answers the model code.
uint32_t SvpMapProcessor(SvpClientRecord* record, uint32_t processorClass, uint32_t processorModel,
                         uint32_t features);

// The record for one pipeline, as handed to compileDriver.
SvpClientRecord SvpMakeClientRecord(const SvpPipelineOptions& options, uint32_t mode, svpDevice* device,
                                    uint32_t processorClass, uint32_t processorModel, uint32_t features);

// A new pipeline of the installed generator, or null when there is none or
// its compileDriver refuses.
SvpPipeline* SvpCreatePipeline(const SvpPipelineOptions& options, uint32_t mode, svpDevice* device,
                               uint32_t processorClass, uint32_t processorModel, uint32_t features);

// Callbacks of the record.
void* SvpAllocZeroed(size_t size);
// Code memory: the returned block is its write view; its execute view comes
// from os::ExecEntry. No page is writable and executable at once.
void* SvpAllocExecutable(size_t size);
void SvpFree(void* block, size_t size);
void SvpFreeExecutable(void* block, size_t size);
sc::SCHandle* SvpScCreate(const sc::SCClientRecord* record, const void* pointer, uint32_t word);
int32_t SvpScCompile(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output);
int32_t SvpScDestroy(sc::SCHandle* handle);
// The address of one process-wide zeroed word, whatever is asked.
void* SvpGetInterface(void* userData, const char* name);

}  // namespace orv::svpclient
