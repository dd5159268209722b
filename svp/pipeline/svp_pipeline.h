// The records of one software-vertex pipeline: the pipeline state that
// interpreted and generated code share, the interpreter table, the JIT
// context, the build state with its kind records, the liveness state, and
// the compile record that holds them all.
//
// A record lives in one block from the client's allocate; its parts are
// set up in a fixed order by svpCompileDriver and freed by
// svpReleasePipeline, which copes with any prefix of that order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "driver/runtime/svp_clip.h"
#include "driver/runtime/svp_fetch.h"
#include "driver/runtime/svp_interp.h"
#include "driver/runtime/svp_runtime.h"
#include "svp/pipeline/svp_client.h"
#include "svp/x86/x86_inst.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

struct SvpPipelineState;
struct SvpJitContext;
struct SvpDrawStreams;  // the draw layer's

// ---- Pipeline state ------------------------------------------------------
inline constexpr uint32_t kSvpMaxWorkers = 1;
inline constexpr uint32_t kSvpRegisterTypes = 65;
inline constexpr uint32_t kSvpFixedRoutineCount = 80;
inline constexpr uint32_t kSvpBatchStateBytes = 4160;
inline constexpr uint32_t kSvpStreamOpCount = 13;

// Limit words, as stored (the fourth plus 32, the sixth plus 1 when set).
enum SvpLimit : uint32_t {
  kSvpLimitInputs = 2,
  kSvpLimitTemps = 3,
  kSvpLimitAddress = 4,
  kSvpLimitConstants = 5,
  kSvpLimitOutputs = 6,
  kSvpLimitIntConstants = 8,
  kSvpLimitBoolConstants = 9,
  kSvpLimitLoops = 10,
  kSvpLimitInputBanks = 12,
};

// Byte offsets in a worker's batch state that the set-up writes.
enum SvpBatchStateOffset : uint32_t {
  kSvpBatchClipScale = 2944,   // seven 1.0 groups: clip scales, viewport scale
  kSvpBatchViewOffset = 3056,  // three 0.0 groups
  kSvpBatchUserPlaneCount = 4044,
};
inline constexpr uint32_t kSvpMaxUserPlaneCount = 6;

struct SvpWorkerJob {
  uint32_t worker = 0;
  SvpPipelineState* pipeline = nullptr;
};

// The draw being run, written and read by the vertex-stream operations.
struct SvpDrawFields {
  uint32_t drawFlags = 0;
  uint32_t primitiveType = 0;  // 0-12
  void* drawRecord = nullptr;  // the client's SvpDrawRecord
  const void* conversionRecord = nullptr;
  uint32_t primitiveCount = 0;
  uint32_t indexCount = 0;
  uint32_t vertexCount = 0;
  uint32_t indexSize = 0;  // 2 or 4
  const void* indices = nullptr;
  void* outputIndices = nullptr;
  const uint8_t* primitiveDataIn = nullptr;
  uint8_t* primitiveDataOut = nullptr;
  uint32_t firstVertex = 0;
  uint32_t minIndex = 0;
  uint32_t maxIndex = 0;
  uint32_t rangeStart = 0;
  uint32_t rangeLength = 0;
  uint32_t rangeOffset = 0;
  uint32_t strategyLimit = 0;  // above 2: no deferred attributes, one worker
  uint32_t outputCount = 0;
  uint32_t clipCount = 0;
  SvpDrawStreams* streams = nullptr;
};

// What the output layout step records of the client's output vertices.
struct SvpDrawClient {
  void (*notify)(void* user, uint32_t type, uint32_t byteOffset, uint32_t count) = nullptr;
  // Draw flag 8: the client assembles the primitives; answers 3 x the
  // primitives it wrote.
  uint32_t (*draw)(void* user, const float* positions, const uint32_t* flagWords, void* output, const void* indices,
                   uint32_t indexCount, uint32_t maxIndex) = nullptr;
  void* user = nullptr;
  uint8_t* outputVertices = nullptr;
  uint32_t recordSize = 0;
  uint32_t dataOffset = 0;
  uint32_t dataWords = 0;
  uint32_t wholeRecordData = 0;
};

// One pipeline kind's output records.
struct SvpOutputRecordDesc {
  uint32_t recordSize = 0;
  uint32_t dataOffset = 0;
  uint32_t explicitDataOffset = 0;  // 1: dataOffset is the pipeline's own
  uint32_t fieldOffsets[4] = {};    // 0: the field is absent
  uint32_t flags = 0;               // kSvpOutputWholeRecord
};
inline constexpr uint32_t kSvpOutputWholeRecord = 0x2000;
// outputFlags bit: outputs go straight to the client's streams.
inline constexpr uint32_t kSvpOutputDirect = 0x2;
inline constexpr uint32_t kSvpBatchPositionArray = 0x4 | 0x8;

struct SvpInterpreterTable;

struct SvpPipelineState {
  SvpRegisterLayout layout;  // what the interpreter's register addressing reads
  int32_t limits[kSvpLimitCount] = {};
  int64_t typeStart[kSvpRegisterTypes] = {};  // -1: no storage
  const uint32_t* countTable = nullptr;
  uint32_t interpretOnly = 0;
  uint32_t requestKind = 0;
  uint32_t registerStride = 64;
  uint32_t groupShift = 4;
  uint32_t workerCount = 1;
  SvpBuffer workerMemory;
  uint64_t workerFileBytes = 0;
  uint8_t* workerFiles[kSvpMaxWorkers] = {};
  uint8_t* workerBatch[kSvpMaxWorkers] = {};
  SvpWorkerJob workerJobs[kSvpMaxWorkers];
  uint32_t batch = 0;
  uint32_t chunkSize = 0;
  uint32_t batchSizeB = 0;
  uint32_t programWords[3] = {};
  SvpOutputRecordDesc outputRecords[4];
  uint8_t outputTables[2][128] = {};
  uint32_t spareWords[2] = {};
  SvpBuffer flagWordBuffers[kSvpMaxWorkers];
  SvpBuffer positionArray;
  uint32_t batchFlags = 0;
  SvpBuffer tailBuffer;
  uint32_t groupSize = 4;
  const void* streamOps = nullptr;
  uint32_t stageFlags = 0;
  uint32_t batchMode = 0;
  SvpDrawFields draw;
  SvpBuffer convertedIndices;
  uint32_t converted = 0;
  SvpBuffer internalBuffer;
  uint32_t internalVertexBytes = 0;
  SvpClipperState clipper;
  SvpDrawClient drawClient;
  SvpClientCallbacks* callbacks = nullptr;
  SvpInterpreterTable* interpreterTable = nullptr;
  X86EmitContext* emitContext = nullptr;
  SvpJitContext* jitContext = nullptr;
  uint32_t outputFlags = 0;
  uint32_t positionStream = 0;  // the output stream of the position
  uint32_t flags = 0;
  int32_t fixedRoutines[kSvpFixedRoutineCount] = {};
  SvpBuffer codeBuffer;
  uint32_t error = 0;
};

// The three vertex-stream operation tables; their entries are the draw
// layer's, so only their identity is fixed here.
enum SvpStreamTableKind : uint32_t { kSvpStreamsGeneric, kSvpStreamsSse, kSvpStreamsSse2 };
const void* svpStreamOpTable(SvpStreamTableKind kind);

// ---- Interpreter table -----------------------------------------------------
// The interpreter's own state comes first: its handler table is the front.
struct SvpInterpreterTable {
  SvpInterpState state;
  std::array<SvpVertexRoutine, kSvpVertexRoutineCount> converters{};
  SvpPipelineState* pipeline = nullptr;
};

// ---- JIT context -----------------------------------------------------------
using SvpOpcodeGenerator = void (*)(SvpJitContext* context, const SvpDecodedInst* inst);
using SvpFormatGenerator = void (*)(SvpJitContext* context, const void* element, const void* destination);
using SvpStageGenerator = void (*)(SvpJitContext* context, const void* args);
inline constexpr uint32_t kSvpStageGeneratorCount = 18;
enum SvpStageSlot : uint32_t { kSvpStageHead = 0, kSvpStageTail = 1, kSvpStageBatchTest = 14 };
inline constexpr uint32_t kSvpFormatGeneratorCount = 95;
inline constexpr uint32_t kSvpRelativeCacheEntries = 128;
inline constexpr size_t kSvpSilWorkAreaBytes = 11264;

enum SvpJitFlag : uint32_t {
  kSvpJitTablesSelected = 0x2,
  // Bits 8-11: the kind being built, which picks the software-IL compile's
  // shader flavour.
  kSvpJitKindMask = 0xF00,
  kSvpJitKindPosition = 0x100,
  kSvpJitKindAttribute = 0x200,  // kind 2
  kSvpJitKindUnnarrowed = 0x800,  // kind 3
};

// A register named by a cache entry.
struct SvpRegRef {
  uint32_t type = 0;
  uint32_t index = 0;
  uint32_t component = 0;
};
// A relatively addressed constant whose four lanes are held at [ebx + home].
struct SvpRelConstantEntry {
  uint32_t inUse = 0;
  uint32_t stored = 0;
  SvpRegRef constant;
  SvpRegRef address;
  uint32_t home = 0;
  uint32_t position = 0;
};
// A computed relative index held at [ebx + home].
struct SvpRelIndexEntry {
  uint32_t inUse = 0;
  uint32_t stored = 0;
  uint32_t laneGroup = 0;
  uint32_t base = 0;
  SvpRegRef address;
  uint32_t home = 0;
  uint32_t position = 0;
};

struct SvpJitContext {
  SvpFormatGenerator formatGenerators[kSvpFormatGeneratorCount] = {};
  SvpOpcodeGenerator opcodeGenerators[kSvpHandlerCount] = {};
  SvpFormatGenerator copyGenerator = nullptr;
  uint32_t jitFlags = 0;
  SvpStageGenerator stageGenerators[kSvpStageGeneratorCount] = {};
  SvpRegAllocator* allocator = nullptr;
  X86EmitContext* emitContext = nullptr;
  SvpPipelineState* pipeline = nullptr;
  SvpRelConstantEntry relConstants[kSvpRelativeCacheEntries];
  SvpRelIndexEntry relIndices[kSvpRelativeCacheEntries];
  // The instruction cursor of the run being generated.
  uint32_t generating = 0;
  const SvpDecodedInst* instructions = nullptr;
  uint32_t currentInstruction = 0;
  uint32_t instructionCount = 0;
  // The record the generated function's tail branches back to.
  uint32_t loopHead = 0;
  uint32_t silEnabled = 0;
  sc::SCHandle* silCompiler = nullptr;
  sc::SCClientRecord silClient{};
  SvpCreateCompilerFn createCompiler = nullptr;
  SvpCompileShaderFn compileShader = nullptr;
  SvpDestroyCompilerFn destroyCompiler = nullptr;
};

// ---- Liveness state ----------------------------------------------------------
inline constexpr uint32_t kSvpArenaChunks = 255;
inline constexpr uint32_t kSvpArenaChunkBytes = 4064;

struct SvpArena {
  const SvpAllocCallbacks* callbacks = nullptr;
  uint8_t* chunks[kSvpArenaChunks] = {};
  uint32_t allocated = 0;
  uint32_t next = 0;
  uint8_t* position = nullptr;
  uint32_t left = 0;
};

struct SvpLivenessState {
  uint32_t flags = 0;
  SvpArena nodes;
  SvpBuffer buffers[4];
};

// ---- Build state ---------------------------------------------------------------
inline constexpr uint32_t kSvpKindCount = 4;
inline constexpr uint32_t kSvpKindBuffers = 12;
inline constexpr size_t kSvpKindWorkBytes = 2972;

enum SvpBuildFlag : uint32_t { kSvpBuildSplitKinds = 0x4 };

struct SvpKindRecord {
  SvpBuffer buffers[kSvpKindBuffers];
};

struct SvpBuildState {
  uint32_t flags = 0;
  uint32_t currentKind = 0;
  uint8_t kindWork[kSvpKindCount][kSvpKindWorkBytes] = {};
  SvpKindRecord kinds[kSvpKindCount];
  uint32_t flowMarks[2] = {};
  SvpDecodedInst defaultInst{};
  SvpBuffer scratch[4];
  uint32_t counters[6] = {};
  uint32_t hitsPerKind[kSvpKindCount] = {};
  uint32_t generatedPerKind[kSvpKindCount] = {};
  SvpLivenessState* liveness = nullptr;
  SvpJitContext* jit = nullptr;
  X86EmitContext* emit = nullptr;
  SvpPipelineState* pipeline = nullptr;
  SvpClientCallbacks* callbacks = nullptr;
  uint32_t kindOutputs[kSvpKindCount] = {};
  void* kindCache = nullptr;
  uint32_t programCounter = 0;
};

// ---- Compile record ------------------------------------------------------------
inline constexpr uint32_t kSvpSignatureWords = 16;

struct SvpCompileRecord {
  uint32_t signatures[kSvpSignatureWords] = {};
  SvpCompileRecord* owner = nullptr;  // of every request block
  uint32_t clientAreaSize = 0;
  SvpPipelineState* pipelineAddress = nullptr;
  uint32_t flags = 0;
  uint32_t generatedCode = 0;  // the path the driver took
  SvpPipelineState pipeline;
  SvpInterpreterTable interpreter;
  SvpBuildState build;
  SvpLivenessState liveness;
  SvpJitContext jit;
  SvpRegAllocator allocator;
  X86EmitContext emit;
  SvpClientCallbacks callbacks;
  SvpRegionSlot region;
  // Set-up steps reached, so the release frees exactly what exists.
  uint32_t allocatorReady = 0;
  uint32_t emitReady = 0;
};

}  // namespace orv::svp
