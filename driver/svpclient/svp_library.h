// The client's side of the software-vertex code generator: the record that
// describes a pipeline to it, the request records a pipeline shows its
// client, and the generator's entries as one table. The product installs
// no generator yet (an empty table); tests install a double.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/sc_interface.h"

namespace orv::svpclient {

class svpDevice;
struct SvpPipeline;

inline constexpr uint32_t kSvpLimitCount = 13;
inline constexpr uint32_t kSvpKeyBytes = 36;

// Client record flags.
enum SvpClientFlag : uint32_t {
  kSvpClientInterpret = 0x1,        // run the IL interpreter, no code
  kSvpClientInterpretVariant = 0x2,
  kSvpClientConstantBuffer = 0x10,
  kSvpClientOptimiseIl = 0x20,      // optimise with the hardware compiler
};

// The thirteen register limits, by position.
enum SvpLimit : uint32_t {
  kSvpLimitUnused0,
  kSvpLimitUnused1,
  kSvpLimitInputs,
  kSvpLimitTemporaries,
  kSvpLimitAddress,
  kSvpLimitFloatConstants,
  kSvpLimitOutputs,
  kSvpLimitUnused7,
  kSvpLimitIntConstants,
  kSvpLimitBoolConstants,
  kSvpLimitType6,
  kSvpLimitUnused11,
  kSvpLimitInputArraySwitch,
};

using SvpCacheCreateFn = void* (*)(void* device, uint32_t keyBytes, uint32_t kind);
using SvpCacheDestroyFn = void (*)(void* cache, void* device, uint32_t kind);
using SvpCacheInsertFn = int32_t (*)(void* cache, void* device, const void* program, uint32_t size, const void* key,
                                     uint32_t kind);
using SvpCacheLookupFn = const void* (*)(void* cache, void* device, const void* key, uint32_t kind);
using SvpCacheRemoveFn = void (*)(void* cache, void* device, const void* key, uint32_t kind);
using SvpScCreateFn = sc::SCHandle* (*)(const sc::SCClientRecord*, const void*, uint32_t);
using SvpScCompileFn = int32_t (*)(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*);
using SvpScDestroyFn = int32_t (*)(sc::SCHandle*);

// Describes one pipeline to the generator's compileDriver.
struct SvpClientRecord {
  uint32_t flags = 0;
  uint32_t codegenFlags = 0;
  int32_t limits[kSvpLimitCount] = {};
  uint32_t capability = 0;
  uint32_t model = 0;
  void* (*allocZeroed)(size_t size) = nullptr;
  void* (*allocExecutable)(size_t size) = nullptr;
  void (*release)(void* block, size_t size) = nullptr;
  void (*releaseExecutable)(void* block, size_t size) = nullptr;
  svpDevice* device = nullptr;  // the user data of every cache callback
  SvpCacheCreateFn cacheCreate = nullptr;
  SvpCacheDestroyFn cacheDestroy = nullptr;
  SvpCacheInsertFn cacheInsert = nullptr;
  SvpCacheLookupFn cacheLookup = nullptr;
  SvpCacheRemoveFn cacheRemove = nullptr;
  SvpScCreateFn scCreate = nullptr;
  SvpScCompileFn scCompile = nullptr;
  SvpScDestroyFn scDestroy = nullptr;
  uint32_t reserved = 0;
  void* (*getInterface)(void* userData, const char* name) = nullptr;
  void (*releaseInterface)(void* userData) = nullptr;
  void (*enter)(void* userData) = nullptr;
  void (*leave)(void* userData) = nullptr;
  SvpPipeline* result = nullptr;  // written by compileDriver
  void (*notify)() = nullptr;
  uint32_t codegenParams[3] = {};
};

// A compile request of a pipeline.
struct SvpRequest {
  void* workingArea = nullptr;  // the pipeline's, set by the generator
  uint32_t flags = 0;
  const uint32_t* tokens = nullptr;  // from the language token
  uint32_t tokenCount = 0;
  uint32_t clientDataSize = 0;  // per compiled program
  const void* suppliedKeys[4] = {};
  void* result = nullptr;  // the compiled program
};

// Ends a request: drops its reference to the program.
struct SvpEndRecord {
  void* workingArea = nullptr;
  void* program = nullptr;
};

// What compileDriver hands back: the pipeline's request records.
struct SvpPipeline {
  SvpRequest compile;
  SvpEndRecord end;
  uint32_t thirdRequestParam = 0;
  uint32_t fourthRequestParam = 0;
};

// The code generator's entries; all null until a generator is bound.
struct SvpLibrary {
  // 0 with record->result set, else a status (2 unsupported, 3 memory).
  int32_t (*compileDriver)(SvpClientRecord* record) = nullptr;
  int32_t (*destroyPipeline)(SvpPipeline* pipeline) = nullptr;
  // 0 with request->result set, else a status.
  int32_t (*compileProgram)(SvpRequest* request) = nullptr;
  int32_t (*endRequest)(SvpEndRecord* end) = nullptr;
};

// Installs a table and answers the one it replaces.
SvpLibrary SetSvpLibrary(const SvpLibrary& library);
const SvpLibrary& GetSvpLibrary();
bool SvpLibraryBound();

inline constexpr char kSvpNoGeneratorMessage[] = "the software-vertex code generator is not built yet";

}  // namespace orv::svpclient
