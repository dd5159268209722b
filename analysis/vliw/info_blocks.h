// Program-information blocks that a hardware disassembly printer can append
// after the text when its dump flag is set: semantic mappings, resource and
// constant usage, register settings, merge and stream-out information.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/vliw/output_callback.h"
#include "analysis/vliw/vliw_formats.h"

namespace orv::vliw {

// A hardware shader description as the blocks show it; each label names the
// field it prints.
struct StageInfoRecord {
  // The nested types have no default initialisers, unlike the record's own scalar members, so a
  // plain local VsInput holds indeterminate values. Create entries with braces, as in VsInput{},
  // before filling them in.
  struct VsInput {
    std::uint32_t gpr, usage, usageIndex, originalV, gsbVertex;
  };
  struct OutputMapping {
    std::uint32_t slot, semantic, semanticIndex;
    // Valid indices are 0 to 8, because the string has nine characters: {0, 1, 2, 8} reads as
    // xyz_, and index 6 gives the character 0. The type itself allows values up to 255, so the
    // code that fills the record has to keep to the range.
    std::uint8_t swizzle[4];  // indices into "xyzwst01_"
  };
  struct PsInput {
    std::uint32_t reg, semantic, semanticIndex, vNumber;
    std::uint8_t swizzle[4];
    std::uint32_t defaultVal;  // 0..3
    bool flatShade, lsample, centroid, linear;
  };
  struct CsInput {
    std::uint32_t gpr, vNumber;
  };
  struct FloatConst {
    std::uint32_t index;
    float v[4];
  };
  struct IntConst {
    std::uint32_t index;
    std::uint32_t v[3];
  };
  struct BoolConst {
    std::uint32_t index, v;
  };
  struct InternalConst {
    std::uint32_t index, comp, srcType, srcNum;
    float srcVal;
    // A bare pointer that the record does not own. The text must live at least as long as the
    // record is used, which a string literal does.
    const char* srcTypeName;  // shown for the boolean ones
  };
  struct StreamOutDecl {
    std::uint32_t index;
    std::int32_t memOffset, outputSlot;
    std::uint32_t writeMask;
  };
  struct UavRtnBufInfo {
    std::int32_t stride, isTypedUav, dataType;
  };

  // Semantic mappings and stage values.
  std::vector<VsInput> vsInputs;
  std::vector<OutputMapping> outputs;
  std::vector<PsInput> psInputs;
  std::vector<CsInput> csInputs;
  // The scalars and fixed-size arrays of the record itself start at zero or false and the vectors
  // start empty, so a producer can fill in just what applies to its stage. A zero therefore does
  // not tell whether a field was set.
  std::uint32_t exportCount = 0;
  std::uint32_t memExportSize = 0;
  std::uint32_t vsOutSemanticMode = 0;
  std::uint32_t gsMode = 0;
  bool pointSprite = false;
  std::uint32_t usesVertexId = 0, usesPrimId = 0;
  std::uint32_t memExportVertexSize = 0, maxOutputVertexCount = 0;
  bool sampleFreq = false;
  std::int32_t maxReductionBufferSize = 0;
  std::uint32_t numTexStages = 0, texCubeMaskBits = 0;

  // Program information.
  std::int32_t gprPoolSize = 0;
  std::uint32_t codeLen = 0, pgmEndCf = 0, pgmEndAlu = 0, pgmEndFetch = 0, maxScratchRegsNeeded = 0;
  bool sampleLFound = false;
  float aluPacking = 0.0f, powerThrottleRate = 0.0f;
  std::int32_t aluClauses = 0;
  std::uint32_t texResourceUsage[8] = {}, fetch4ResourceUsage[8] = {};
  std::uint32_t texSamplerUsage = 0, constBufUsage = 0;
  // Eight 32-bit words give 256 bits per row, the same number as the counters in
  // numFetchesPerTexResource. This array takes 32 * 8 * 4 = 1024 bytes and the next one another
  // 1024, so the record is costly to copy; the dump functions take it by pointer.
  std::uint32_t samplerResourceMapping[32][8] = {};
  std::uint32_t numFetchesPerTexResource[256] = {};
  std::uint32_t dstChannelUsesPerResource[4][8] = {};
  std::uint32_t resourcesAffectAlphaOutput[8] = {};
  // Buffer 2, index 5, component 3 and usage 1 pack to 2 | 5 << 8 | 3 << 22 | 1 << 24 =
  // 0x01C00502. The index has 14 bits, so it ends at 16383; a larger one would spill into the
  // component bits.
  std::vector<std::uint32_t> constBufConstUsages;  // buffer 0-7, index 8-21, component 22-23, usage 24-31
  std::uint32_t bConstantUsage[8] = {}, iConstantUsage[8] = {}, fConstantUsage[8] = {},
                fArrayConstantUsage[8] = {};
  std::vector<FloatConst> defFloat;
  std::vector<IntConst> defInt;
  std::vector<BoolConst> defBool;
  std::vector<InternalConst> internalFloat, internalInt, internalBool;

  // Registers.
  std::uint32_t sqPgmResources = 0, sqPgmResources2 = 0;
  std::uint32_t paClVsOutCntl = 0;
  std::uint32_t mergeFlags = 0, mergeFetchFlags = 0;
  bool streamOutEnable = false;
  std::vector<StreamOutDecl> streamOutDecls;
  std::int32_t streamOutStride[4] = {};
  std::uint32_t vgtStrmoutConfig = 0;
  std::int32_t lsStride = 0, hsNumInputCp = 0, hsNumOutputCp = 0, hsNumPatchConst = 0, hsCpStride = 0,
               hsNumThread = 0, hsTessFactorStride = 0, hsTessFactorBufferTfMajor = 0, tsDomain = 0,
               tsPartition = 0, tsOutputPrimitive = 0, primIdExportSlot = 0;
  float tsMaxTessFactor = 0.0f;
  std::uint32_t streamVertexSize[4] = {};
  std::uint32_t vgtGsOutPrimType = 0;
  std::uint32_t vgtGsInstanceCnt = 0, gsInstanceEnable = 0, gsInstanceCount = 0;
  std::uint32_t spiPsInControl0 = 0, spiPsInControl1 = 0, spiPsInControl2 = 0;
  std::uint32_t lineStippleTexEna = 0, lineStippleTexAddr = 0;
  std::uint32_t spiBarycCntl = 0;
  std::uint32_t provideZToSpi = 0;
  std::uint32_t cbShaderMask = 0, cbShaderControl = 0, dbShaderControl = 0;
  std::uint32_t psExportMode = 0, colorExportCount = 0;
  bool exportsDepth = false;
  std::uint32_t hasFogMerge = 0;
  std::uint32_t ldsAllocPs = 0, ldsAllocSize = 0;
  // A presence flag kept apart from its number leaves 0 usable as a real count. Set the flag and
  // the number together, since a number without its flag cannot be told from the default.
  bool hasNumSharedGprUser = false, hasNumSharedGprTotal = false;
  std::int32_t numSharedGprUser = 0, numSharedGprTotal = 0;
  bool csSetupFast = false;
  bool hasNumThreadPerGroup = false, hasTotalNumThreadGroup = false, hasNumWavefrontPerSimd = false;
  std::int32_t numThreadPerGroup = 0, totalNumThreadGroup = 0, numWavefrontPerSimd = 0;
  bool isMaxNumWavePerSimd = false;
  std::int32_t numThreadPerGroupFlattened = 0, numThreadPerGroupXyz[3] = {};
  bool setBufferForNumGroup = false;
  std::vector<UavRtnBufInfo> uavRtnBufInfo;
  std::uint32_t globalRtnBufSlot = 0, globalRtnBufSlotShort = 0, globalRtnBufSlotByte = 0, ratOpIsUsed = 0,
                ratAtomicOpIsUsed = 0;
};

// One block per stage and generation form; the printers use the Vexan-group
// form for Vexan and Wyran and the Tovan form otherwise.
using InfoBlockFn = void (*)(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
// These declarations share the signature of InfoBlockFn, so a printer can choose a block through a
// function pointer; a change to one parameter list has to be made in the alias and in the other
// declarations too. The target is still passed because one form can serve several targets, as the
// Vexan form does for Vexan and Wyran.
void DumpVsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpVsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpGsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpGsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpCopyShaderInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpCopyShaderInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpPsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpPsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpCsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);
void DumpCsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target);

}  // namespace orv::vliw
