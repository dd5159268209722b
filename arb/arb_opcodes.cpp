/*
 * Describes each opcode by its printed name, operand form and the stages it belongs to, and names
 * the condition codes. The rows are written as a list and copied at compile time into a table
 * indexed by opcode number, so a query is one bounds check and one array access. A number with no
 * row yields a default row instead of an error, so callers get a valid reference for any input.
 * Condition names use a separate array, offset by the first condition code.
 */
#include "arb/arb_opcodes.h"

namespace orv::arb {
namespace {

using F = ArbForm;
using E = ArbExpansion;
// Short names for the stage column. The values are bits, 1 for vertex and 2 for fragment, and both
// is their union 3, so a row can be tested against a stage with a mask.
constexpr std::uint8_t V = kAffectsVertex, P = kAffectsFragment, B = kAffectsBoth;

// The fields are positional and trailing ones fall back to their defaults, so a row that names an
// expansion must also spell out the true before it. Rows of form kNone, such as LABEL or SAVECC,
// have no keyword in the vocabulary: no source word produces them, and they are here so that their
// numbers have a name and a stage. The order is free, since each row carries its own number.
constexpr ArbOpcodeInfo kRows[] = {
    {kOpAbs, "ABS", F::kVectorUnary, B},
    {kOpAdd, "ADD", F::kVectorBinary, B},
    {kOpArl, "ARL", F::kAddressLoad, V},
    {kOpBuf, "BUF", F::kBuffer, B, false},
    {kOpCmp, "CMP", F::kTernary, P},
    {kOpCos, "COS", F::kScalarUnary, B},
    {kOpDdx, "DDX", F::kVectorUnary, P},
    {kOpDdy, "DDY", F::kVectorUnary, P},
    {kOpDp3, "DP3", F::kVectorBinary, B},
    {kOpDp4, "DP4", F::kVectorBinary, B},
    {kOpDph, "DPH", F::kVectorBinary, B},
    {kOpDst, "DST", F::kVectorBinary, B},
    {kOpEx2, "EX2", F::kScalarUnary, B},
    {kOpExp, "EXP", F::kScalarUnary, V},
    {kOpFlr, "FLR", F::kVectorUnary, B},
    {kOpFrc, "FRC", F::kVectorUnary, B},
    {kOpKil, "KIL", F::kKill, P, false},
    {kOpLg2, "LG2", F::kScalarUnary, B},
    {kOpLog, "LOG", F::kScalarUnary, V},
    {kOpLit, "LIT", F::kVectorUnary, B},
    {kOpLrp, "LRP", F::kTernary, P},
    {kOpMad, "MAD", F::kTernary, B},
    {kOpMax, "MAX", F::kVectorBinary, B},
    {kOpMin, "MIN", F::kVectorBinary, B},
    {kOpMov, "MOV", F::kVectorUnary, B},
    {kOpMul, "MUL", F::kVectorBinary, B},
    {kOpPow, "POW", F::kScalarBinary, B},
    {kOpRcp, "RCP", F::kScalarUnary, B},
    {kOpRsq, "RSQ", F::kScalarUnary, B},
    {kOpScs, "SCS", F::kScalarUnary, P},
    {kOpSge, "SGE", F::kVectorBinary, B},
    {kOpSin, "SIN", F::kScalarUnary, B},
    {kOpSlt, "SLT", F::kVectorBinary, B},
    {kOpSub, "SUB", F::kVectorBinary, B},
    {kOpSwz, "SWZ", F::kSwizzle, B},
    {kOpTex, "TEX", F::kTexture, B, false},
    {kOpTms, "TMS", F::kTextureSample, B, false},
    {kOpTxb, "TXB", F::kTexture, B, false},
    {kOpTxl, "TXL", F::kTexture, B, false},
    {kOpTxp, "TXP", F::kTexture, B, false},
    {kOpVstex, "VSTEX", F::kTexture, B, false},
    {kOpXpd, "XPD", F::kVectorBinary, B},
    {kOpAra, "ARA", F::kAddressAdd, V},
    {kOpArr, "ARR", F::kAddressLoad, V},
    {kOpPopa, "POPA", F::kAddressStack, V},
    {kOpPusha, "PUSHA", F::kAddressStack, V},
    {kOpSeq, "SEQ", F::kVectorBinary, B},
    {kOpSfl, "SFL", F::kVectorBinary, B},
    {kOpSgt, "SGT", F::kVectorBinary, B},
    {kOpSle, "SLE", F::kVectorBinary, B},
    {kOpSne, "SNE", F::kVectorBinary, B},
    {kOpSsg, "SSG", F::kVectorUnary, V},
    {kOpStr, "STR", F::kVectorBinary, B},
    {kOpIshl, "ISHL", F::kVectorBinary, P},
    {kOpUshr, "USHR", F::kVectorBinary, P},
    {kOpOr, "OR", F::kVectorBinary, P},
    {kOpAnd, "AND", F::kVectorBinary, P},
    {kOpXor, "XOR", F::kVectorBinary, P},
    {kOpFtou, "FTOU", F::kVectorUnary, P},
    {kOpUtof, "UTOF", F::kNone, P},
    {kOpClamp, "CLAMP", F::kNone, B},
    {kOpPk2h, "PK2H", F::kVectorUnary, P, true, E::kPk2h},
    {kOpPk2us, "PK2US", F::kVectorUnary, P, true, E::kPk2us},
    {kOpPk4b, "PK4B", F::kVectorUnary, P, true, E::kPk4b},
    {kOpPk4ub, "PK4UB", F::kVectorUnary, P, true, E::kPk4ub},
    {kOpRfl, "RFL", F::kVectorBinary, P, true, E::kRfl},
    {kOpReflect2, "REFLECT", F::kNone, P},
    {kOpTxd, "TXD", F::kTextureGrad, P, false},
    {kOpUp2h, "UP2H", F::kScalarUnary, P, true, E::kUp2h},
    {kOpUp2us, "UP2US", F::kScalarUnary, P, true, E::kUp2us},
    {kOpUp4b, "UP4B", F::kScalarUnary, P, true, E::kUp4b},
    {kOpUp4ub, "UP4UB", F::kScalarUnary, P, true, E::kUp4ub},
    {kOpX2d, "X2D", F::kTernary, P, true, E::kX2d},
    {kOpNrm, "NRM", F::kVectorUnary, P},
    {kOpDiv, "DIV", F::kVectorBinary, P},
    {kOpDp2, "DP2", F::kVectorBinary, P},
    {kOpDp2a, "DP2A", F::kTernary, P, true, E::kDp2a},
    {kOpDot2Add, "DP2ADD", F::kNone, P},
    {kOpCal, "CAL", F::kFlow, B},
    {kOpBra, "BRA", F::kFlow, B},
    {kOpBrk, "BRK", F::kFlow, B},
    {kOpIf, "IF", F::kFlow, B},
    {kOpElse, "ELSE", F::kFlow, B},
    {kOpEndif, "ENDIF", F::kFlow, B},
    {kOpLoop, "LOOP", F::kFlow, B},
    {kOpEndloop, "ENDLOOP", F::kFlow, B},
    {kOpRep, "REP", F::kFlow, B},
    {kOpEndrep, "ENDREP", F::kFlow, B},
    {kOpLoopUntilBreak, "WHILE", F::kNone, B},
    {kOpEndLoopUntilBreak, "ENDWHILE", F::kNone, B},
    {kOpRet, "RET", F::kFlow, B},
    {kOpLabel, "LABEL", F::kNone, B},
    {kOpFunction, "FUNC", F::kNone, B},
    {kOpSaveCondition, "SAVECC", F::kNone, B},
    {kOpLoadCondition, "LOADCC", F::kNone, B},
    {kOpUavLoad, "UAV_LOAD", F::kUavLoad, P},
    {kOpUavStore, "UAV_STORE", F::kUavStore, P},
    {kOpUavAdd, "UAV_ADD", F::kUavStore, P},
    {kOpUavSub, "UAV_SUB", F::kUavStore, P},
    {kOpUavRsub, "UAV_RSUB", F::kUavStore, P},
    {kOpUavAnd, "UAV_AND", F::kUavStore, P},
    {kOpUavOr, "UAV_OR", F::kUavStore, P},
    {kOpUavXor, "UAV_XOR", F::kUavStore, P},
    {kOpUavMax, "UAV_MAX", F::kUavStore, P},
    {kOpUavMin, "UAV_MIN", F::kUavStore, P},
    {kOpUavUmax, "UAV_UMAX", F::kUavStore, P},
    {kOpUavUmin, "UAV_UMIN", F::kUavStore, P},
    {kOpUavReadAdd, "UAV_READ_ADD", F::kUavReturn, P},
    {kOpUavReadSub, "UAV_READ_SUB", F::kUavReturn, P},
    {kOpUavReadRsub, "UAV_READ_RSUB", F::kUavReturn, P},
    {kOpUavReadAnd, "UAV_READ_AND", F::kUavReturn, P},
    {kOpUavReadOr, "UAV_READ_OR", F::kUavReturn, P},
    {kOpUavReadXor, "UAV_READ_XOR", F::kUavReturn, P},
    {kOpUavReadMax, "UAV_READ_MAX", F::kUavReturn, P},
    {kOpUavReadMin, "UAV_READ_MIN", F::kUavReturn, P},
    {kOpUavReadUmax, "UAV_READ_UMAX", F::kUavReturn, P},
    {kOpUavReadUmin, "UAV_READ_UMIN", F::kUavReturn, P},
    {kOpUavCmp, "UAV_CMP", F::kUavCompare, P},
    {kOpUavReadXchg, "UAV_READ_XCHG", F::kUavReturn, P},
    {kOpUavReadCmpXchg, "UAV_READ_CMP_XCHG", F::kUavReturnCompare, P},
    {kOpFtoi, "FTOI", F::kVectorUnary, P},
    {kOpItof, "ITOF", F::kVectorUnary, P},
};

// Slots that no row fills keep the default value. Two rows with the same number would not be
// reported: the later one replaces the earlier. A number beyond kArbOpcodeSlots does fail the
// build, because an out-of-range write is not allowed in a constant expression; ITOF, 146, must
// therefore still fit.
constexpr std::array<ArbOpcodeInfo, kArbOpcodeSlots> BuildTable() {
  std::array<ArbOpcodeInfo, kArbOpcodeSlots> table{};
  for (const ArbOpcodeInfo& row : kRows) table[row.opcode] = row;
  return table;
}
constexpr std::array<ArbOpcodeInfo, kArbOpcodeSlots> kTable = BuildTable();
// Stands in for numbers outside the table. It has static storage, so the reference ArbOpcodeRow
// returns stays valid, and it equals an unfilled slot, so callers need not tell the two cases
// apart.
constexpr ArbOpcodeInfo kFree{};

// The order must follow ArbCondition exactly: eight names, the same eight with 0, then with 1,
// which makes 24 for the codes 94 to 117.
constexpr std::string_view kConditionNames[] = {
    "EQ", "GE", "GT", "LE", "LT", "NE", "TR", "FL", "EQ0", "GE0", "GT0", "LE0", "LT0", "NE0", "TR0", "FL0",
    "EQ1", "GE1", "GT1", "LE1", "LT1", "NE1", "TR1", "FL1"};

}  // namespace

// The parameter is unsigned, so a negative number converted by a caller becomes a large one and
// also ends at the default row.
const ArbOpcodeInfo& ArbOpcodeRow(unsigned opcode) { return opcode < kTable.size() ? kTable[opcode] : kFree; }

std::string_view ArbConditionName(unsigned rule) {
  // The lower bound keeps the subtraction below from wrapping around. Anything outside the range
  // gives an empty view, so a caller can test for it with empty().
  if (rule < kCondEq || rule > kCondLast) return {};
  // For example GT0 is 96 + 8 = 104, and 104 - 94 = 10 is its place in the list.
  return kConditionNames[rule - kCondEq];
}

}  // namespace orv::arb
