// The client side of a software-vertex pipeline record: the callbacks the
// client hands in, the options of one pipeline, the region slot that
// brackets client requests, and the blocks and buffers the record makes
// through the callbacks.
//
// Every block the record allocates goes through the client's allocate or
// allocateExecutable and comes back through release or releaseExecutable
// (the block header says which); a buffer without storage is skipped on
// release, so a record whose set-up stopped half-way can always be freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/runtime/svp_runtime.h"
#include "sc/core/sc_interface.h"

namespace orv::svp {

// The client's callbacks, the record's own copy. `alloc` holds allocate,
// allocateExecutable, release and releaseExecutable.
struct SvpClientCallbacks {
  SvpAllocCallbacks alloc;
  void* userWord = nullptr;
  void* (*cacheCreate)(void* user, uint32_t keySize, uint32_t one) = nullptr;
  void (*cacheDestroy)(void* cache, void* user, uint32_t one) = nullptr;
  int32_t (*cacheInsert)(void* cache, void* user, const void* image, uint32_t imageSize, const void* key,
                         uint32_t one) = nullptr;
  const void* (*cacheLookup)(void* cache, void* user, const void* key, uint32_t one) = nullptr;
  void (*cacheRemove)(void* cache, void* user, const void* key, uint32_t one) = nullptr;
  void* regionUserWord = nullptr;  // never taken from the options
  uint32_t (*registerRegion)(void* user, const char* name) = nullptr;
  void (*unregisterRegion)(void* user, uint32_t handle) = nullptr;
  void (*beginRegion)(void* user, uint32_t handle) = nullptr;
  void (*endRegion)(void* user, uint32_t handle) = nullptr;
  uint32_t activeRegions = 0;
};

inline constexpr uint32_t kSvpLimitCount = 13;
inline constexpr uint32_t kSvpCacheKeyBytes = 36;

// The hardware compiler's entries, used for the software-IL optimisation.
using SvpCreateCompilerFn = sc::SCHandle* (*)(const sc::SCClientRecord*, const void*, uint32_t);
using SvpCompileShaderFn = int32_t (*)(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*);
using SvpDestroyCompilerFn = int32_t (*)(sc::SCHandle*);

struct SvpCompileRecord;

// One pipeline's options, filled by the client for svpCompileDriver.
struct SvpCompileOptions {
  uint32_t flags = 0;
  uint32_t stageFlags = 0;
  int32_t limits[kSvpLimitCount] = {};
  uint32_t features = 0;
  uint32_t model = 0;
  SvpClientCallbacks callbacks;  // regionUserWord and activeRegions are not read
  SvpCreateCompilerFn createCompiler = nullptr;
  SvpCompileShaderFn compileShader = nullptr;
  SvpDestroyCompilerFn destroyCompiler = nullptr;
  SvpCompileRecord* result = nullptr;  // out, on success only
  void (*clientHook)() = nullptr;      // never called
  uint32_t batch[3] = {};
};

// Option flags.
enum SvpOptionFlag : uint32_t {
  kSvpOptInterpretOnly = 0x1,
  kSvpOptExactSpecials = 0x10,
  kSvpOptSilA = 0x20,
  kSvpOptFixedDraw = 0x10000,
  kSvpOptDeferredAttributes = 0x20000,
  kSvpOptWholeProgramOnly = 0x200000,
  kSvpOptNoKindCache = 0x800000,
  kSvpOptSilB = 0x2000000,
};
inline constexpr uint32_t kSvpInterpretFlagMask = 0xFFFF0010;

// Request notification: the region every client request is bracketed by.
struct SvpRegionSlot {
  uint32_t handle = 0;
  uint32_t enabled = 0;
  uint32_t mask = 0;
  char name[16] = {};
};
inline constexpr char kSvpRegionName[] = "SIL_IF";
inline constexpr uint32_t kSvpRegionMask = 0x8000000;

void svpRegisterRegion(SvpRegionSlot& slot, SvpClientCallbacks& callbacks, const char* name, uint32_t mask);
void svpBeginRequest(SvpRegionSlot& slot, SvpClientCallbacks& callbacks);
void svpEndRequest(SvpRegionSlot& slot, SvpClientCallbacks& callbacks);

// ---- Buffers of the record ----------------------------------------------
inline constexpr size_t kSvpInitialCapacity = 3960;

// A buffer with its first storage (3960 bytes, aligned 64): 0, or 3 when the
// block cannot be had (the buffer then has none). `executable` picks
// allocateExecutable.
int svpInitBuffer(SvpBuffer* buffer, const SvpClientCallbacks& callbacks, uint32_t executable = 0);
// A buffer without storage; it grows on first use.
void svpInitEmptyBuffer(SvpBuffer* buffer, const SvpClientCallbacks& callbacks);
// Frees the storage, when there is any.
void svpReleaseBuffer(SvpBuffer* buffer);

}  // namespace orv::svp
