// Expansion scripts: the small instruction language class-6 IL opcodes are
// expanded with (op numbers and argument layouts are fixed; the words are
// constant data), and the catalogue that maps the translation tables'
// script references and the call ops' sub-script groups to scripts.
#pragma once

#include <cstdint>
#include <span>

namespace orv::sc {

enum IlScriptOp : int32_t {
  kOpNop1 = 1,
  kOpD0 = 2,  // 3-5: D0.1-D0.3
  kOpD0t = 6,
  kOpS0 = 7,
  kOpS0raw = 8,  // 9-11: S0.1-S0.3; 12-15: S1, S1.1-S1.3; 16, 17: S2, S3
  kOpS3 = 17,
  kOpS0Alt = 20,
  kOpAbs = 21,
  kOpBegin = 22,
  kOpCallA = 23,  // 23-27: callA-callE
  kOpCallE = 27,
  kOpBreak = 28,
  kOpBreakx = 30,
  kOpSwz = 37,
  kOpMask = 38,
  kOpCmpA = 39,
  kOpBias = 40,
  kOpCmpB = 41,
  kOpCmpC = 42,
  kOpContinue = 43,
  kOpCelse = 45,
  kOpElseBlk = 46,
  kOpCendif = 47,
  kOpEndifBlk = 48,
  kOpRet = 49,
  kOpSample = 51,
  kOpLit4 = 52,
  kOpCif = 53,
  kOpOpen = 54,
  kOpKn = 56,
  kOpEndLoopBlk = 57,
  kOpLoopBlk = 58,
  kOpNew = 59,
  kOpKeepMask = 60,
  kOpNeg = 65,
  kOpLitf = 71,
  kOpCallRcp0 = 72,  // 72-78: callRcp0-callRcp6
  kOpCallRcp6 = 78,
  kOpCallN = 79,
  kOpReflect = 80,
  kOpSetA = 83,
  kOpRes = 86,
  kOpResid = 87,
  kOpSetB = 89,
  kOpMovAround = 90,
  kOpInvariant = 91,
  kOpT0 = 92,  // 92-100: T0-T8
  kOpT8 = 100,
  kOpCthen = 103,
  kOpFail13 = 114,
  kOpLiti = 116,
  kOpEndSwitchStep = 118,
  kOpFetchWord = 119,
  kOpLitWave1 = 121,
  kOpLitLdsThread = 122,
  kOpLitLdsBase = 123,
  kOpTbidf = 125,
  kOpItidf = 126,
  kOpLitBits18 = 127,
  kOpZeroK = 128,
  kOpLitLdsGroup = 129,
  kOpLdsMode = 130,
  kOpSrcWide = 131,
  kOpLds = 132,
  kOpAcMask = 133,
  kOpCtrlId = 134,
  kOpGds = 135,
  kOpFlag8 = 137,
  kOpLdsAddr = 138,
  kOpFirstbit = 139,
  kOpPhase = 140,
  kOpInstances = 141,
  kOpEndPhase = 142,
  kOpGdsAddr = 151,
  kOpSeId = 155,
  kOpSimdId = 156,
  kOpWaveId = 157,
  kOpLitMaxLds = 158,
  kOpLitDrvLimit = 159,
  kOpMode4 = 160,
  // The driver's trigonometry table: the resource and sampler of a fetch,
  // and the phase offsets of a sine and a cosine lookup (half a texel, and a
  // quarter turn more) as float literals; a table of no width fails.
  kOpTrigTable = 161,
  kOpLitTrigSine = 162,
  kOpLitTrigCosine = 163,
};

// Conditions of `cif`.
enum IlScriptCondition : int32_t {
  kCondBit18 = 67,
  kCondOption = 68,  // takes the option number as a second argument
  kCondReaderFlag = 102,
  kCondTrue = 111,
  kCondLdsShared = 120,
  kCondLdsFits = 124,
  kCondPixelShader = 136,
  kCondWritesX = 143,  // 143-146: x, y, z, w of D0 written from the result
  kCondWritesW = 146,
};

// Inline argument words that follow op `op` (`cif` reads its condition to
// know whether a second follows); -1 for a word that is no op.
int32_t IlScriptArgumentCount(int32_t op, int32_t nextWord);
bool IlIsScriptOp(int32_t word);

using IlScript = std::span<const int32_t>;

// Sub-script groups of the call ops.
enum class IlScriptGroup : uint32_t {
  A, B, C, D, E,                                      // callA-callE
  Rcp0, Rcp1, Rcp2, Rcp3, Rcp4, Rcp5, Rcp6,           // callRcp0-callRcp6
  Normalise,                                          // callN
  CmpA, CmpB, CmpC,                                   // cmpA-cmpC
  Reflect,                                            // reflect
  SetColumn1, SetColumn2, SetColumn3,                 // setA/setB
  Count
};
// Entry `entry` of a group; empty when the catalogue has none.
IlScript IlGroupScript(IlScriptGroup group, uint32_t entry);
// Entries a group has (the call ops select 0-3, the relational ones 0-5).
uint32_t IlGroupSize(IlScriptGroup group);

// The script a translation-table row references (IlScriptId); empty when
// the catalogue has none.
IlScript IlScriptFor(uint32_t scriptId);

// The one-op scripts every table shares.
IlScript IlSampleScript();
IlScript IlNopScript();

// Whether every opcode name of the catalogue's rows is one the tables know.
bool IlCatalogueNamesKnown();

// Every script the catalogue holds, groups included, for the validator,
// with the families it serves (bit 0 Kivo, 1 Ondrel, 2 SoftIL; groups all).
struct IlCatalogueEntry {
  IlScript script;
  uint32_t families;
};
std::span<const IlCatalogueEntry> IlCatalogue();

}  // namespace orv::sc
