/*
 * Builds the record that describes one pipeline to the code generator and sets the request
 * parameters on the pipeline that comes back. SvpCreatePipeline is the way in: it has
 * SvpMakeClientRecord fill callbacks, limits and flags, which in turn calls SvpMapProcessor for
 * the capability and model words, and then passes the record to compileDriver. The tables at the
 * top drive these derivations. The functions at the end are callbacks stored in the record, mostly
 * thin forwards to the os and sc layers.
 */
#include "driver/svpclient/svp_client_record.h"

#include <cstring>

#include "analysis/os/exec_memory.h"
#include "analysis/os/memory.h"
#include "driver/svpclient/svp_program_cache.h"

namespace orv::svpclient {

namespace {

struct ModelCode {
  uint32_t processorModel;
  uint32_t code;
};
// A processor model without a row maps to code 0: model 26 gives 1, model 33 gives 0.
constexpr ModelCode kModelCodes[] = {
    {8, 7},  {9, 8},  {10, 9}, {11, 10}, {12, 11}, {13, 12}, {22, 2}, {25, 2},
    {27, 2}, {26, 1}, {29, 4}, {30, 5},  {31, 3},  {32, 6},
};

// Highest feature bit first.
struct FeatureCapability {
  uint32_t bit;
  uint32_t capability;
};
// The scan stops at its first match, so the order matters and just the highest listed bit counts:
// features 0x204 give 398, not 3.
constexpr FeatureCapability kCapabilities[] = {
    {0x200, 398}, {0x100, 135}, {0x40, 111}, {0x20, 47}, {0x10, 15}, {0x8, 7}, {0x4, 3}, {0x2, 1},
};

// Code-generation flags by the low six bits of the mode byte.
struct ModeFlags {
  uint32_t mode;
  uint32_t flags;
};
constexpr ModeFlags kModeFlags[] = {{4, 0x1000}, {5, 0x6000}, {6, 0x4000}, {7, 0x8000}, {8, 0x200}};
constexpr uint32_t kModeBit6Flags = 0x600, kModeBit7Flags = 0xA00;

struct LimitValue {
  SvpLimit limit;
  int32_t value;
};
constexpr LimitValue kFixedLimits[] = {
    {kSvpLimitUnused0, 32},       {kSvpLimitUnused1, 32},       {kSvpLimitInputs, 32},
    {kSvpLimitTemporaries, 4096}, {kSvpLimitAddress, 1},        {kSvpLimitOutputs, 32},
    {kSvpLimitUnused7, 32},       {kSvpLimitIntConstants, 16},  {kSvpLimitBoolConstants, 16},
    {kSvpLimitType6, 4},          {kSvpLimitUnused11, 15},
};
constexpr int32_t kFloatConstants = 256, kInputArraySwitch = 2;

// The low six bits must equal a table mode exactly, while bits 6 and 7 add their flags on top.
// Mode 0x84 gives 0x1000 | 0xA00 = 0x1A00; mode 0x43 has no row for 3 and gives 0x600 alone.
uint32_t CodegenFlags(uint32_t mode) {
  uint32_t flags = 0;
  for (const ModeFlags& m : kModeFlags)
    if ((mode & 0x3F) == m.mode) flags = m.flags;
  if (mode & 0x40) flags |= kModeBit6Flags;
  if (mode & 0x80) flags |= kModeBit7Flags;
  return flags;
}

void Nothing(void*) {}
void NoNotification() {}

}  // namespace

uint32_t SvpMapProcessor(SvpClientRecord* record, uint32_t processorClass, uint32_t processorModel,
                         uint32_t features) {
  // Class and model both 0 drop every feature, the 64-bit one included; model 0 with another class
  // keeps them.
  if (processorModel == 0 && processorClass == 0) features = 0;
  uint32_t model = 0;
  for (const ModelCode& m : kModelCodes)
    if (m.processorModel == processorModel) model = m.code;
  uint32_t capability = 0;
  for (const FeatureCapability& c : kCapabilities) {
    if (features & c.bit) {
      capability = c.capability;
      break;
    }
  }
  // Added after the scan, which would otherwise overwrite it: features 0x80000007 give 3 |
  // 0x800000 = 0x800003.
  if (features & kSvpFeature64Bit) capability |= kSvpCapability64Bit;
  if (record) {
    record->capability = capability;
    record->model = model;
  }
  return model;
}

SvpClientRecord SvpMakeClientRecord(const SvpPipelineOptions& options, uint32_t mode, svpDevice* device,
                                    uint32_t processorClass, uint32_t processorModel, uint32_t features) {
  SvpClientRecord r;
  r.allocZeroed = &SvpAllocZeroed;
  r.allocExecutable = &SvpAllocExecutable;
  r.release = &SvpFree;
  r.releaseExecutable = &SvpFreeExecutable;
  r.device = device;
  r.cacheCreate = &SvpCacheCreate;
  r.cacheDestroy = &SvpCacheDestroy;
  r.cacheInsert = &SvpCacheInsert;
  r.cacheLookup = &SvpCacheLookup;
  r.cacheRemove = &SvpCacheRemove;
  r.getInterface = &SvpGetInterface;
  r.releaseInterface = &Nothing;
  r.enter = &Nothing;
  r.leave = &Nothing;
  r.notify = &NoNotification;
  // With the switch set, the three sc entries stay null and the optimise switch has no effect,
  // since its flag is set only in this branch.
  if (!(options.switches & kSvpSwitchNoHardwareCompiler)) {
    r.scCreate = &SvpScCreate;
    r.scCompile = &SvpScCompile;
    r.scDestroy = &SvpScDestroy;
    // A plain assignment loses nothing because flags is still 0 here; the later steps must OR.
    if (options.switches & kSvpSwitchOptimiseIl) r.flags = kSvpClientOptimiseIl;
  }
  for (const LimitValue& l : kFixedLimits) r.limits[l.limit] = l.value;
  // In constant-buffer mode the two limits of the other branch keep their initial 0.
  if (options.kindWord & kSvpKindConstantBuffer) {
    r.flags |= kSvpClientConstantBuffer;
  } else {
    r.limits[kSvpLimitFloatConstants] = kFloatConstants;
    r.limits[kSvpLimitInputArraySwitch] = kInputArraySwitch;
  }
  SvpMapProcessor(&r, processorClass, processorModel, features);
  if (!(features & kSvpFeatureCodegen) || (options.switches & kSvpSwitchInterpret)) r.flags |= kSvpClientInterpret;
  r.flags |= options.switches & 0xFFFF0000;
  r.codegenFlags = CodegenFlags(mode);
  return r;
}

SvpPipeline* SvpCreatePipeline(const SvpPipelineOptions& options, uint32_t mode, svpDevice* device,
                               uint32_t processorClass, uint32_t processorModel, uint32_t features) {
  const SvpLibrary& library = GetSvpLibrary();
  if (!library.compileDriver) return nullptr;
  SvpClientRecord record = SvpMakeClientRecord(options, mode, device, processorClass, processorModel, features);
  // The record is a local, so the generator must not keep its address after this call. Status 0
  // without a result counts as a refusal too.
  if (library.compileDriver(&record) != 0 || !record.result) return nullptr;
  SvpPipeline* pipeline = record.result;
  pipeline->compile.clientDataSize = kSvpClientDataSize;
  pipeline->end.program = nullptr;
  pipeline->thirdRequestParam = kSvpThirdRequestParam;
  pipeline->fourthRequestParam = kSvpFourthRequestParam;
  return pipeline;
}

void* SvpAllocZeroed(size_t size) {
  void* block = os::MemAlloc(0, size);
  // The zero-size marker is handed on as it is and never written to.
  if (block && block != os::ZeroSizeMarker()) std::memset(block, 0, size);
  return block;
}

void* SvpAllocExecutable(size_t size) { return os::ExecAlloc(size); }

void SvpFree(void* block, size_t) { os::MemFree(0, block); }

void SvpFreeExecutable(void* block, size_t) { os::ExecFree(block); }

sc::SCHandle* SvpScCreate(const sc::SCClientRecord* record, const void* pointer, uint32_t word) {
  return SCCreateCompiler(record, pointer, word);
}

int32_t SvpScCompile(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
  return SCCompileShader(handle, input, output);
}

int32_t SvpScDestroy(sc::SCHandle* handle) { return SCDestroyCompiler(handle); }

void* SvpGetInterface(void*, const char*) {
  // One word serves every caller, so a write through the returned pointer would be seen by all of
  // them.
  static uint32_t word = 0;
  return &word;
}

}  // namespace orv::svpclient
