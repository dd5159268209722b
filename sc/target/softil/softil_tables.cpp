/*
 * Answers which IL opcode an IR opcode has and which IL register type a register kind has. Two
 * short lists hold just the defined pairs; at compile time the Build functions spread them over
 * dense arrays indexed by IR opcode or kind, with -1 in the gaps. The lookups at the end check the
 * range, then index. The capability table in softil_caps.cpp asks SoftIlOpcodeOf too, so a row
 * added or removed here also changes which IR opcodes count as having hardware support.
 */
#include "sc/target/softil/softil_tables.h"

#include <array>
#include <string_view>

#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc {

namespace {

// One defined opcode. The label has to stay within 31 characters to keep its terminator once
// CopyLabel has put it into the 32-byte field.
struct OpcodeEntry {
  uint32_t irOpcode;
  std::string_view label;
  int32_t operands;
  int32_t ilOpcode;
};

// Used as an index like the named opcodes, so it must stay below kSoftIlOpcodeRows (443 of 602).
constexpr uint32_t kRcpVec = 443;  // an IR opcode without a name of its own

// The order of entries is free, but each IR opcode should appear once: a second entry for it would
// silently overwrite the first. Several IR opcodes may share an IL opcode. The four set_relop rows
// of IrSetEFloat to IrSetNEFloat all give 86, so the comparison shows only in the label and cannot
// be told from ilOpcode. The first entry makes IR opcode 0 a defined row with IL opcode 0, which
// passes a test for >= 0.
constexpr OpcodeEntry kOpcodes[] = {
    {0, "unknown", 0, 0},
    {IrOp::IrAddFloat, "add", 2, 3},
    {IrOp::IrMulFloat, "mul", 2, 73},
    {IrOp::IrMulAddFloat, "mad", 3, 64},
    {IrOp::IrFloorFloat, "round_neginf", 1, 181},
    {IrOp::IrFractFloat, "frc", 1, 49},
    {IrOp::IrMaxFloat, "max", 2, 65},
    {IrOp::IrMinFloat, "min", 2, 68},
    {IrOp::IrTruncFloat, "round_z", 1, 183},
    {IrOp::IrDot3, "dp3", 2, 35},
    {IrOp::IrDot4, "dp4", 2, 35},
    {IrOp::IrDot2Add, "dp4", 3, 35},
    {IrOp::IrDst, "dst", 2, 36},
    {IrOp::IrCndEFloat, "cmp_relop(eq)", 3, 13},
    {IrOp::IrCndGEFloat, "cmp_relop(ge)", 3, 13},
    {IrOp::IrCndGTFloat, "cmp_relop(gt)", 3, 13},
    {IrOp::IrSetEFloat, "set_relop(eq)", 2, 86},
    {IrOp::IrSetGTFloat, "set_relop(gt)", 2, 86},
    {IrOp::IrSetGEFloat, "set_relop(ge)", 2, 86},
    {IrOp::IrSetNEFloat, "set_relop(ne)", 2, 86},
    {IrOp::IrMovaRoundFloat, "mova", 1, 72},
    {IrOp::IrExportFloat, "mov", 1, 71},
    {IrOp::IrMovFloat, "mov", 1, 71},
    {IrOp::IrLit, "lit", 1, 57},
    {IrOp::IrExp, "exp_vec", 1, 175},
    {IrOp::IrFract, "frc", 1, 49},
    {IrOp::IrLogClamp, "log", 1, 60},
    {IrOp::IrLogIEEE, "log", 1, 60},
    {IrOp::IrRecipClamp, "rcp_zeroop(fltmax)", 1, 81},
    {IrOp::IrRecipFF, "rcp_zeroop(zero)", 1, 81},
    {IrOp::IrRecipIEEE, "rcp_zeroop(infinity)", 1, 81},
    {IrOp::IrRecipSqrtClamp, "rsq_zeroop(fltmax)", 1, 85},
    {IrOp::IrRecipSqrtFF, "rsq_zeroop(zero)", 1, 85},
    {IrOp::IrRecipSqrtIEEE, "rsq_zeroop(infinity)", 1, 85},
    {IrOp::IrSqrt, "sqrt", 1, 187},
    {IrOp::IrSin, "sin_vec", 1, 185},
    {IrOp::IrCos, "cos_vec", 1, 186},
    {IrOp::IrSetE, "set_relop(eq)", 1, 86},
    {IrOp::IrSetGT, "set_relop(gt)", 1, 86},
    {IrOp::IrSetGE, "set_relop(ge)", 1, 86},
    {IrOp::IrSetNE, "set_relop(ne)", 1, 86},
    {IrOp::IrLoopStart, "loop", 1, 62},
    {IrOp::IrCmp1D, "ifc", 2, 52},
    {IrOp::IrDp3Add, "dp4", 3, 35},
    {IrOp::IrLoad, "dclv", 1, 26},
    {IrOp::IrMovaFlr, "mova", 1, 72},
    {IrOp::IrMulIEEE, "mul", 2, 73},
    {IrOp::IrMaxDx10, "max", 2, 65},
    {IrOp::IrMinDx10, "min", 2, 68},
    {IrOp::IrSetE_Dx10, "eq", 2, 174},
    {IrOp::IrSetGTDx10, "lt", 2, 178},
    {IrOp::IrSetGE_Dx10, "ge", 2, 176},
    {IrOp::IrSetNE_Dx10, "ne", 2, 179},
    {IrOp::IrCeil, "round_plusinf", 1, 182},
    {IrOp::IrRoundNearestEven, "round_nearest", 1, 180},
    {IrOp::IrMovaFloorFloat, "mova", 1, 72},
    {IrOp::IrAndInt, "and", 2, 172},
    {IrOp::IrOrInt, "ior", 2, 143},
    {IrOp::IrXorInt, "ixor", 2, 144},
    {IrOp::IrNotInt, "inot", 1, 142},
    {IrOp::IrAddInt, "iadd", 2, 145},
    {IrOp::IrMaxInt, "imax", 2, 147},
    {IrOp::IrMinInt, "imin", 2, 148},
    {IrOp::IrMaxUInt, "umax", 2, 162},
    {IrOp::IrMinUInt, "umin", 2, 163},
    {IrOp::IrSubInt, "iadd", 2, 145},
    {IrOp::IrSetEInt, "ieq", 2, 151},
    {IrOp::IrSetGTInt, "ilt", 2, 153},
    {IrOp::IrSetGEInt, "ige", 2, 152},
    {IrOp::IrSetGTUint, "ilt", 2, 164},
    {IrOp::IrSetGEUint, "uge", 2, 165},
    {IrOp::IrSetNEInt, "ine", 2, 155},
    {IrOp::IrDot4IEEE, "dp4", 2, 35},
    {IrOp::IrDot3IEEE, "dp3", 2, 35},
    {IrOp::IrF2Int, "ftoi", 1, 168},
    {IrOp::IrInt2F, "itof", 1, 170},
    {IrOp::IrUInt2F, "utof", 1, 171},
    {IrOp::IrLshrInt, "ishr", 2, 157},
    {IrOp::IrLshlInt, "ishl", 2, 156},
    {IrOp::IrMulLowInt, "imul", 2, 149},
    {IrOp::IrMulHiInt, "imul_hi", 2, 150},
    {IrOp::IrMulLowUInt, "umul", 2, 166},
    {IrOp::IrMulHiUInt, "umul_hi", 2, 167},
    {IrOp::IrCndEInt, "cmov_logical", 3, 173},
    {IrOp::IrMulAddIEEE, "mad", 3, 64},
    {IrOp::IrEmit, "emit", 0, 132},
    {IrOp::IrWhileStart, "whileloop", 0, 113},
    {IrOp::IrCbLoad, "mov", 2, 71},
    {IrOp::IrCut, "cut", 0, 129},
    {IrOp::IrEmitThenCut, "emitthencut", 0, 133},
    {IrOp::IrF2UInt, "ftou", 1, 169},
    {IrOp::IrFREXP64, "dfrexp", 1, 191},
    {IrOp::IrAddFlt64, "dadd", 2, 192},
    {IrOp::IrMulFlt64, "dmul", 2, 193},
    {IrOp::IrFlt64To32, "d2f", 1, 194},
    {IrOp::IrFlt32To64, "f2d", 1, 195},
    {IrOp::IrLDEXP64, "dldexp", 2, 196},
    {IrOp::IrFractFlt64, "dfrac", 1, 197},
    {IrOp::IrPredSetGT64, "dlt", 2, 206},
    {IrOp::IrPredSetEQ64, "deq", 2, 204},
    {IrOp::IrPredSetGE64, "dge", 2, 205},
    {IrOp::IrMuladd64, "dmuladd", 3, 198},
    {IrOp::IrDivUInt, "udiv", 2, 159},
    {IrOp::IrShrUInt, "ushr", 2, 158},
    {IrOp::IrModUInt, "umod", 2, 160},
    {IrOp::IrMadUInt, "umad", 3, 161},
    {kRcpVec, "rcp_vec", 1, 350},
    {IrOp::IrMulIntHi24, "imul24_hi", 2, 425},
    {IrOp::IrMulUintHi24, "umul24_hi", 2, 426},
};
// Catches an entry lost or added by accident; change the number together with the list. It does
// not notice a duplicate or a wrong value.
static_assert(std::size(kOpcodes) == 109);

// One defined register kind. Type 0 is a real answer (kind 3 has it), so test for a missing row
// with -1, not with zero. Kinds may share a type: 2, 43 and 45 all give 1.
struct KindEntry {
  uint32_t kind;
  std::string_view label;
  int32_t ilType;
};

// Register kinds by number (their names in the comments).
constexpr KindEntry kKinds[] = {
    {0, "TEMP", 4},                    // R
    {2, "CONST_FLAOT", 1},             // C
    {3, "CONST_BOOL", 0},              // B
    {4, "CONST_INT", 2},               // I
    {6, "POS", 14},                    // EP
    {7, "SPRITE", 13},                 // ES
    {8, "DEPTH", 26},                  // EZ
    {10, "PCOLOR", 25},                // EC
    {13, "LITERAL", 32},               // K
    {16, "BARYCENTRIC_COORD_HOS", 8},  // BARY_HOS
    {17, "PRIMITIVE_INDEX", 9},        // PRIM
    {18, "QUAD_INDEX", 10},            // QUAD
    {21, "OBJECT_INDEX", 7},           // AV
    {23, "INTERP", 15},                // IN
    {24, "TEXCOORD", 17},              // INTEX
    {25, "PRICOLOR", 18},              // INC0
    {26, "SECCOLOR", 19},              // INC1
    {27, "FOG", 16},                   // INFOG
    {29, "VERTEX", 5},                 // V
    {30, "FACE", 21},                  // FACE
    {31, "SPRITECOORD", 20},           // SPRITE
    {34, "INDEX", 6},
    {35, "ADDR", 3},                   // A
    {38, "WINCOORD", 22},              // WP
    {41, "VOUTPUT", 11},               // PIVO
    {42, "ADDR", 3},                   // SA
    {43, "CONST_FLOAT", 1},            // CBI
    {45, "CONST_FLOAT", 1},            // CLI
    {59, "VERTEX", 5},                 // Vx
    {63, "ITEMP", 30},                 // SMB
    {65, "CONST_BUFF", 31},            // cb
    {68, "CLIP", 28},                  // CLD
};
static_assert(std::size(kKinds) == 32);

// Works in constant evaluation and writes all N characters, so the tail is zeroed: "mad" fills
// places 0 to 2 and the other 29 become '\0'. A text of N characters or more is cut at N and left
// without a terminator.
template <std::size_t N>
constexpr void CopyLabel(char (&out)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) out[i] = i < text.size() ? text[i] : '\0';
}

constexpr std::array<SoftIlOpcodeRow, kSoftIlOpcodeRows> BuildOpcodeRows() {
  std::array<SoftIlOpcodeRow, kSoftIlOpcodeRows> rows{};
  // The defaults must go in before the entries, or they would wipe them. They are also needed: a
  // row left at its zero initial value would have ilOpcode 0 and look defined.
  for (SoftIlOpcodeRow& r : rows) {
    CopyLabel(r.label, "Not defined");
    r.operands = 0;
    r.ilOpcode = -1;
  }
  for (const OpcodeEntry& e : kOpcodes) {
    // An irOpcode past the end of the array is a compile error here, since the table is built in a
    // constant expression. For IrMulAddFloat the row becomes "mad", 3 operands, IL opcode 64.
    CopyLabel(rows[e.irOpcode].label, e.label);
    rows[e.irOpcode].operands = e.operands;
    rows[e.irOpcode].ilOpcode = e.ilOpcode;
  }
  return rows;
}

constexpr std::array<SoftIlRegisterRow, kSoftIlRegisterKindRows> BuildKindRows() {
  std::array<SoftIlRegisterRow, kSoftIlRegisterKindRows> rows{};
  // Same two steps as for the opcodes. Kind 1 has no entry and keeps "?Reg?" and -1, while kind 13
  // ends up with type 32, the value of kIlTypeLiteral.
  for (SoftIlRegisterRow& r : rows) {
    CopyLabel(r.label, "?Reg?");
    r.ilType = -1;
  }
  for (const KindEntry& e : kKinds) {
    CopyLabel(rows[e.kind].label, e.label);
    rows[e.kind].ilType = e.ilType;
  }
  return rows;
}

// Being constexpr, both tables are complete before any code runs, so a lookup does not depend on
// initialisation order, even from another static's initialiser.
constexpr std::array<SoftIlOpcodeRow, kSoftIlOpcodeRows> kOpcodeRows = BuildOpcodeRows();
constexpr std::array<SoftIlRegisterRow, kSoftIlRegisterKindRows> kKindRows = BuildKindRows();

// Stand for every index past the tables. They hold the same values as an unfilled row, so a caller
// cannot tell an out-of-range index from an undefined one, and need not.
constexpr SoftIlOpcodeRow kUndefinedOpcode = {"Not defined", 0, -1};
constexpr SoftIlRegisterRow kUndefinedKind = {"?Reg?", -1};

}  // namespace

// The returned reference points to static data and stays valid for the whole run. Index 601 is the
// last one read from the table; 602 and up get the fallback, as does a negative number converted
// to uint32_t.
const SoftIlOpcodeRow& SoftIlOpcodeRowOf(uint32_t irOpcode) {
  return irOpcode < kSoftIlOpcodeRows ? kOpcodeRows[irOpcode] : kUndefinedOpcode;
}

// Kinds 0 to 123 come from the table, under the same rules as the opcode rows.
const SoftIlRegisterRow& SoftIlRegisterRowOf(uint32_t kind) {
  return kind < kSoftIlRegisterKindRows ? kKindRows[kind] : kUndefinedKind;
}

// The result is signed so that -1 can mark a missing row; check it before using it as an unsigned
// value.
int32_t SoftIlOpcodeOf(uint32_t irOpcode) { return SoftIlOpcodeRowOf(irOpcode).ilOpcode; }
int32_t SoftIlRegisterTypeOf(uint32_t kind) { return SoftIlRegisterRowOf(kind).ilType; }

}  // namespace orv::sc
