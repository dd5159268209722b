/* Public C interface of libOrvane_GL.so: the three analysis entry points and
 * their versioned argument records. A record field is read or written only
 * when the record's version reaches that field's threshold. */
#ifndef ORVANE_ANALYSIS_API_H
#define ORVANE_ANALYSIS_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ORV_API __attribute__((visibility("default")))
#else
#define ORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Caller shader kinds (ShaderAnalysisInput.shaderKind, version >= 286). */
enum {
  ORV_KIND_GLSL_VERTEX = 1,
  ORV_KIND_GLSL_FRAGMENT = 2,
  ORV_KIND_GLSL_GEOMETRY = 3,
  ORV_KIND_ARB_VERTEX = 4,
  ORV_KIND_ARB_FRAGMENT = 5
};

/* Input of all three exports; owned by the caller and only read.
 * 64-bit layout (the 32-bit layout with 8-byte pointers, gaps kept):
 *   offset  0 version                 always read
 *   offset  4 reserved0[8]            never read
 *   offset 12 efficiencyFactor        >= 258; used when 0 < v < 1, else 0.97
 *   offset 16 averageLoopIterations   >= 261; used when 0 < v <= 255, else 128
 *   offset 20 maxLoopIterations       >= 261; used when 1 <= v <= 255, else 255
 *   offset 24 source                  always read; NUL-terminated text
 *   offset 32 reserved1[12]           never read
 *   offset 44 compileOnly             >= 280; default 0
 *   offset 48 companionSource         >= 280; default null
 *   offset 56 shaderKind              >= 286; 1..5, anything else: detect
 *   size 64 */
typedef struct ShaderAnalysisInput {
  uint32_t version;
  uint8_t reserved0[8];
  float efficiencyFactor;
  float averageLoopIterations;
  uint32_t maxLoopIterations;
  const char* source;
  uint8_t reserved1[12];
  uint32_t compileOnly;
  const char* companionSource;
  uint32_t shaderKind;
} ShaderAnalysisInput;

/* Bottleneck codes of HwStatsRecord.bottleneck*. */
enum {
  ORV_BOTTLENECK_ALU = 1,
  ORV_BOTTLENECK_TEXTURE = 2,
  ORV_BOTTLENECK_VERTEX_FETCH = 4,
  ORV_BOTTLENECK_EXPORT = 8,
  ORV_BOTTLENECK_INTERPOLATION = 64,
  ORV_BOTTLENECK_EMIT = 128
};

/* Statistics of one compiled shader; the caller owns it and sets version.
 * 108 bytes, the same on every platform. Fields past a version threshold
 * are left untouched for older versions; gaps are never written. */
typedef struct HwStatsRecord {
  uint32_t version;              /*   0 */
  uint16_t aluGroupCount;        /*   4 */
  uint16_t textureFetchCount;    /*   6 */
  uint16_t vertexFetchCount;     /*   8 */
  uint16_t inputCount;           /*  10 */
  uint16_t cfInstructionCount;   /*  12 */
  uint16_t exportInstructionCount; /* 14 */
  uint8_t gap16[2];              /*  16 */
  uint16_t reservedZero;         /*  18 */
  uint16_t aluSlotsUsed;         /*  20 */
  uint8_t gap22[2];              /*  22 */
  uint16_t aluSlotsEmpty;        /*  24 */
  uint8_t gap26[6];              /*  26 */
  float minCycles;               /*  32 */
  float maxCycles;               /*  36 */
  float avgCyclesBlend;          /*  40 */
  float avgCycles;               /*  44 */
  float avgCycles12;             /*  48 */
  float avgCycles14;             /*  52 */
  float aluToTexRatio;           /*  56 */
  float aluToTexRatio12;         /*  60 */
  float aluToTexRatio14;         /*  64 */
  uint32_t bottleneck;           /*  68 */
  uint32_t bottleneck12;         /*  72 */
  uint32_t bottleneck14;         /*  76 */
  float throughput;              /*  80, version >= 266 */
  float throughput12;            /*  84, version >= 266 */
  float throughput14;            /*  88, version >= 266 */
  float itemsPerClock;           /*  92, version >= 271 */
  float itemsPerClock12;         /*  96, version >= 271 */
  float itemsPerClock14;         /* 100, version >= 271 */
  uint16_t codeHeaderWord;       /* 104, version >= 276 */
  uint16_t emitInstructionCount; /* 106 */
} HwStatsRecord;

/* Each returns 1 on success and 0 on failure. Calls are serialised inside
 * the library; they never run concurrently.
 *
 * Text exports: *size holds the capacity of out on entry and, on return,
 * the bytes the whole text needs including its NUL. out always ends up
 * NUL-terminated (when the capacity is at least 1) and holds as much text as
 * fits; the result is 1 only when the shader compiled and the whole text fit.
 * On a compile failure out holds the compiler's log. The IL export needs only
 * the IL: a shader whose hardware compile failed after translation still
 * answers with its IL. */
ORV_API int ORV_CalcHWStats(const ShaderAnalysisInput* input, int chipId, HwStatsRecord* stats);
ORV_API int ORV_DisassembleHWShader(const ShaderAnalysisInput* input, int chipId, char* out, int* size);
ORV_API int ORV_DisassembleILShader(const ShaderAnalysisInput* input, char* out, int* size);

typedef int (*ORV_CalcHWStatsFn)(const ShaderAnalysisInput*, int, HwStatsRecord*);
typedef int (*ORV_DisassembleHWShaderFn)(const ShaderAnalysisInput*, int, char*, int*);
typedef int (*ORV_DisassembleILShaderFn)(const ShaderAnalysisInput*, char*, int*);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(HwStatsRecord) == 108, "HwStatsRecord is 108 bytes");
static_assert(offsetof(HwStatsRecord, aluGroupCount) == 4);
static_assert(offsetof(HwStatsRecord, textureFetchCount) == 6);
static_assert(offsetof(HwStatsRecord, vertexFetchCount) == 8);
static_assert(offsetof(HwStatsRecord, inputCount) == 10);
static_assert(offsetof(HwStatsRecord, cfInstructionCount) == 12);
static_assert(offsetof(HwStatsRecord, exportInstructionCount) == 14);
static_assert(offsetof(HwStatsRecord, reservedZero) == 18);
static_assert(offsetof(HwStatsRecord, aluSlotsUsed) == 20);
static_assert(offsetof(HwStatsRecord, aluSlotsEmpty) == 24);
static_assert(offsetof(HwStatsRecord, minCycles) == 32);
static_assert(offsetof(HwStatsRecord, maxCycles) == 36);
static_assert(offsetof(HwStatsRecord, avgCyclesBlend) == 40);
static_assert(offsetof(HwStatsRecord, avgCycles) == 44);
static_assert(offsetof(HwStatsRecord, avgCycles12) == 48);
static_assert(offsetof(HwStatsRecord, avgCycles14) == 52);
static_assert(offsetof(HwStatsRecord, aluToTexRatio) == 56);
static_assert(offsetof(HwStatsRecord, aluToTexRatio12) == 60);
static_assert(offsetof(HwStatsRecord, aluToTexRatio14) == 64);
static_assert(offsetof(HwStatsRecord, bottleneck) == 68);
static_assert(offsetof(HwStatsRecord, bottleneck12) == 72);
static_assert(offsetof(HwStatsRecord, bottleneck14) == 76);
static_assert(offsetof(HwStatsRecord, throughput) == 80);
static_assert(offsetof(HwStatsRecord, throughput12) == 84);
static_assert(offsetof(HwStatsRecord, throughput14) == 88);
static_assert(offsetof(HwStatsRecord, itemsPerClock) == 92);
static_assert(offsetof(HwStatsRecord, itemsPerClock12) == 96);
static_assert(offsetof(HwStatsRecord, itemsPerClock14) == 100);
static_assert(offsetof(HwStatsRecord, codeHeaderWord) == 104);
static_assert(offsetof(HwStatsRecord, emitInstructionCount) == 106);

static_assert(sizeof(void*) != 8 || sizeof(ShaderAnalysisInput) == 64);
static_assert(offsetof(ShaderAnalysisInput, efficiencyFactor) == 12);
static_assert(offsetof(ShaderAnalysisInput, averageLoopIterations) == 16);
static_assert(offsetof(ShaderAnalysisInput, maxLoopIterations) == 20);
static_assert(offsetof(ShaderAnalysisInput, source) == 24);
static_assert(sizeof(void*) != 8 || offsetof(ShaderAnalysisInput, compileOnly) == 44);
static_assert(sizeof(void*) != 8 || offsetof(ShaderAnalysisInput, companionSource) == 48);
static_assert(sizeof(void*) != 8 || offsetof(ShaderAnalysisInput, shaderKind) == 56);
#endif

#endif /* ORVANE_ANALYSIS_API_H */
