// Normalised records of VLIW machine code: every CF, ALU and fetch word of the
// four VLIW generations decodes into one of these generation-independent
// records, shared by the disassembly printers and the statistics analyzer.
#pragma once

#include <cstdint>
#include <cstring>

#include "analysis/chips/chip_table.h"

namespace orv::vliw {

using orv::DisasmTarget;

inline constexpr bool IsValidTarget(DisasmTarget t) {
  return static_cast<std::uint32_t>(t) <= static_cast<std::uint32_t>(DisasmTarget::Wyran);
}
inline constexpr bool IsTovanTarget(DisasmTarget t) {
  return t == DisasmTarget::TovanA || t == DisasmTarget::TovanB;
}
inline constexpr bool IsUlvanTarget(DisasmTarget t) {
  return t == DisasmTarget::UlvanA || t == DisasmTarget::UlvanB;
}
// The Tovan group is the Tovan and Ulvan targets.
inline constexpr bool IsTovanGroup(DisasmTarget t) { return IsTovanTarget(t) || IsUlvanTarget(t); }
inline constexpr bool IsVexanGroup(DisasmTarget t) {
  return t == DisasmTarget::Vexan || t == DisasmTarget::Wyran;
}

// Field extraction: n bits of w starting at bit lo.
inline constexpr std::uint32_t Bits(std::uint32_t w, unsigned lo, unsigned n) {
  return (w >> lo) & ((n >= 32) ? 0xffffffffu : ((1u << n) - 1u));
}
inline constexpr bool Bit(std::uint32_t w, unsigned b) { return ((w >> b) & 1u) != 0; }

// Reads the little-endian word at byte offset off; callers range-check first.
inline std::uint32_t LoadWord(const std::uint8_t* code, std::uint64_t off) {
  std::uint32_t w;
  std::memcpy(&w, code + off, 4);
  return w;
}

// Encoding class of a CF instruction (w1 bits 28-29).
enum : std::uint8_t { kCfClassNormal = 0, kCfClassExport = 1, kCfClassAlu = 2 };

// Normalised CF opcodes the walk and printers tell apart.
enum CfOp : std::uint8_t {
  kCfNop = 0, kCfTex = 1, kCfVtx = 2, kCfVtxTc = 3,
  kCfLoopStart = 4, kCfLoopEnd = 5, kCfLoopStartDx10 = 6, kCfLoopStartNoAl = 7,
  kCfLoopContinue = 8, kCfLoopBreak = 9, kCfJump = 10, kCfPush = 11, kCfPushElse = 12,
  kCfElse = 13, kCfPop = 14, kCfCall = 18, kCfCallFs = 19, kCfReturn = 20,
  kCfEmitVertex = 21, kCfEmitCutVertex = 22, kCfCutVertex = 23, kCfKill = 24,
  kCfWaitAck = 26, kCfTexVexan = 30, kCfVtxVexan = 31, kCfGds = 32, kCfJumpTable = 35,
  kCfGlobalWaveSync = 36, kCfEnd = 38, kCfInvalid = 255,
};

// ALU clause CF opcodes (the 4-bit field, always 8-15).
enum AluCfOp : std::uint8_t {
  kAluCf = 8, kAluCfPushBefore = 9, kAluCfPopAfter = 10, kAluCfPop2After = 11,
  kAluCfExtended = 12, kAluCfContinue = 13, kAluCfBreak = 14, kAluCfElseAfter = 15,
};

struct CfNormalStruct {
  std::uint8_t encoding;
  std::uint8_t opcode;
  bool barrier;
  bool wholeQuad;
  bool validPixel;
  bool endOfProgram;
  std::uint8_t count;  // clause slots minus one
  std::uint32_t addr;
  std::uint8_t popCount;
  std::uint8_t cfConst;
  std::uint8_t cond;
  std::uint8_t callCount;
};

struct CfAluStruct {
  std::uint8_t encoding;
  std::uint8_t opcode;  // 8-15
  bool barrier;
  bool wholeQuad;
  std::uint8_t count;  // slots minus one
  // Constant caches 0 and 1 (2 and 3 for the extended form).
  std::uint8_t bank[2];
  std::uint8_t mode[2];
  std::uint8_t lineAddr[2];
  std::uint32_t addr;  // 64-bit units
  std::uint8_t bankIndexMode[4];  // extended form only
  bool usesWaterfall;
  bool unprintedFlag;
};

// Normalised export / memory-write opcodes with their own behaviour.
enum ExpOp : std::uint8_t {
  kExpMemScratch = 36, kExpMemReduction = 37, kExpExport = 39, kExpExportDone = 40,
  kExpMemExport = 58, kExpMemRat = 86, kExpMemRatCacheless = 87,
  kExpMemRatCombinedCacheless = 92, kExpMemRatCombined = 93, kExpExportDoneEndIsNext = 94,
  kExpInvalid = 255,
};
inline constexpr bool IsExportForm(unsigned op) { return op == 39 || op == 40 || op == 94; }
inline constexpr bool IsRatForm(unsigned op) { return op == 86 || op == 87 || op == 92 || op == 93; }

struct CfExpStruct {
  std::uint8_t encoding;
  std::uint8_t opcode;
  bool barrier;
  bool wholeQuad;
  bool validPixel;
  bool endOfProgram;
  std::uint16_t arrayBase;
  std::uint8_t elemSize;
  std::uint8_t type;
  std::uint8_t rwGpr;
  bool rwRel;
  std::uint8_t indexGpr;
  std::uint8_t burstCount;
  std::uint8_t sel[4];
  std::uint16_t arraySize;
  std::uint8_t compMask;
  bool mark;
  std::uint8_t ratId;
  std::uint8_t ratInst;
  std::uint8_t ratIndexMode;
};

struct JumpTableStruct {
  bool barrier;
  bool wholeQuad;
  bool validPixel;
  bool endOfProgram;
  std::uint8_t cfConst;
  std::uint8_t cond;
  std::uint32_t addr;
  std::uint8_t select;
};

struct GwsOpStruct {
  std::uint16_t value;
  std::uint8_t resourceId;
  bool isSigned;
  std::uint8_t valueIndexMode;
  std::uint8_t resourceIndexMode;
  std::uint8_t operation;  // 0 sema V, 1 sema P, 2 barrier, 3 init
  bool barrier;
  std::uint8_t cond;
};

// Special ALU source selects.
enum : std::uint16_t {
  kSelGprEnd = 128,
  kSelLdsQa = 219, kSelLdsQb = 220, kSelLdsQaPop = 221, kSelLdsQbPop = 222,
  kSelLdsA = 223, kSelLdsB = 224,
  kSelLiteral = 253, kSelPv = 254, kSelPs = 255,
  kSelCfileBegin = 256, kSelCfileEnd = 512,
  kSelParamBegin = 960, kSelParamEnd = 994,
};

struct AluOperand {
  std::uint16_t sel;
  std::uint8_t rel;  // 0, or index mode + 1
  std::uint8_t chan;
  bool neg;
  bool abs;
};

struct AluDest {
  std::uint16_t gpr;
  std::uint8_t rel;
  std::uint8_t chan;
  std::uint8_t omod;
  bool clamp;
  bool writeMask;
};

inline constexpr std::uint16_t kAluOpInvalid = 65535;
inline constexpr std::uint16_t kOp3LdsIdx = 41;

struct AluStruct {
  bool isOp2;
  std::uint16_t opcode;
  std::uint8_t predSel;
  std::uint8_t bankSwizzle;
  bool updateExecMask;
  bool updatePred;
  bool fogMerge;
  bool last;
  std::uint8_t execMaskOp;
  AluDest dst;
  std::uint8_t ldsOp;
  AluOperand src[3];
  std::uint8_t ldsOffset;
};

// A GPR operand of a fetch instruction.
struct FetchReg {
  std::uint16_t gpr;
  std::uint8_t rel;
  std::uint8_t sel[4];
};

struct TexStruct {
  std::uint8_t opcode;
  std::uint8_t resourceId;
  std::uint8_t samplerId;
  std::uint8_t lodBias;  // 7-bit two's complement, 4 fraction bits
  std::uint8_t offset[3];  // 5-bit two's complement, 1 fraction bit
  bool fetchWholeQuad;
  bool coordNormalised[4];
  bool unprintedFlag;
  bool fracMode;
  std::uint8_t instMod;
  std::uint8_t resourceIndexMode;
  std::uint8_t samplerIndexMode;
  FetchReg dst;
  FetchReg src;
};

enum : std::uint8_t { kVtxFetch = 0, kVtxSemantic = 1, kVtxMem = 2, kVtxBufInfo = 14 };

struct VtxStruct {
  std::uint8_t opcode;
  std::uint8_t bufferId;
  std::uint16_t offset;
  bool fetchWholeQuad;
  std::uint8_t fetchType;
  bool megaFetch;
  std::uint8_t megaFetchCount;
  bool useConstFields;
  std::uint8_t dataFormat;
  std::uint8_t numFormat;
  bool formatComp;
  bool srcMode;
  std::uint8_t endianSwap;
  bool constBufNoStride;
  bool unprintedFlag;
  std::uint8_t bufferIndexMode;
  bool coalescedRead;
  FetchReg dst;
  std::uint8_t semanticId;
  FetchReg src;  // only sel[0] is used
};

// Normalised memory operations.
enum : std::uint8_t {
  kMemRdScratch = 0, kMemRdReduc = 1, kMemRdScatter = 2, kMemLocalDsWrite = 4,
  kMemLocalDsRead = 5, kMemGlobalDsWrite = 6, kMemGlobalDsRead = 7, kMemGds = 8,
  kMemTfWrite = 9, kMemInvalid = 63,
};

struct MemRdStruct {
  std::uint8_t memOp;
  std::uint16_t arrayBase;
  std::uint16_t arraySize;
  std::uint8_t elemSize;
  bool fetchWholeQuad;
  bool megaFetch;
  std::uint8_t dataFormat;
  std::uint8_t numFormat;
  bool formatComp;
  bool srcMode;
  std::uint8_t burstCount;
  std::uint8_t endianSwap;
  bool indexed;
  bool uncached;
  bool coalescedRead;
  FetchReg dst;
  FetchReg src;  // only sel[0] is used
};

struct MemDsrStruct {
  std::uint8_t memOp;
  std::uint8_t readOffset;
  std::uint8_t readMode;
  bool waterfall;
  bool broadcast;
  std::uint16_t dstGpr;
  std::uint8_t dstRel;
  bool writeEnable[4];
  FetchReg src;  // sel[0], sel[1]
};

struct MemDswStruct {
  std::uint8_t memOp;
  bool simdRelative;
  std::uint8_t writeValue;
  std::uint8_t stride;
  FetchReg src;
};

struct GdsOpStruct {
  std::uint8_t memOp;
  std::uint8_t gdsOp;
  std::uint8_t offset;
  std::uint8_t unprinted2;
  std::uint8_t uavId;
  bool allocConsume;
  bool unprintedFlag;
  FetchReg dst;
  FetchReg src;  // sel[0..2]
};

}  // namespace orv::vliw
