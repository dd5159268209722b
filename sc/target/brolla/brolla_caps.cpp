// The generation's capability table: Kivo's rows with this generation's
// flag, translation-kind and hardware-opcode edits applied once.
#include <array>

#include "sc/target/brolla/brolla.h"

namespace orv::sc {

namespace {

using enum IrOp;

// Each entry is a bit position, not a mask, and must lie in 0 to 31, since a wider shift is
// undefined and the constexpr edit table would then fail to compile. Bits({7, 9, 19}) gives 0x80 |
// 0x200 | 0x80000 = 0x80280. A repeated position is harmless because the bits are OR-ed, and an
// empty list gives 0.
constexpr uint32_t Bits(std::initializer_list<uint32_t> bits) {
  uint32_t w = 0;
  for (uint32_t b : bits) w |= 1u << b;
  return w;
}

// Flag edits on a range of opcodes [first, last]: clear, then set.
struct FlagEdit {
  // The range follows the numeric order of the IR opcodes, so an opcode numbered between the two
  // ends is edited as well. Renumbering or inserting opcodes can silently change which rows a
  // range covers. A single row has first equal to last.
  uint32_t first;
  // Inclusive; if it were below first, the edit would touch no row.
  uint32_t last;
  // Applied before set, so a bit named in both ends up set. Bits named in neither keep the value
  // they had.
  uint32_t clear;
  uint32_t set;
};

// OR-ed into flag word 0 of the rows in kFloatAluRows. IrMuladd64 and the 64-bit square root and
// reciprocal rows are not in that list and get the same bit through their own entries in
// kFlagEdits.
constexpr uint32_t kBit18 = 1u << 18;
// As a clear mask this drops every inherited flag, so the row's word 0 becomes exactly the set
// value. IrFMA, for instance, ends as 0xa, bits 1 and 3, whatever Kivo's row held.
constexpr uint32_t kAll = 0xffffffffu;

// ALU rows the IEEE and denormal options treat as float arithmetic.
constexpr uint32_t kFloatAluRows[] = {
    IrAddFloat,        IrMulFloat,         IrFloorFloat,       IrFractFloat,       IrMaxFloat,
    IrMax4,            IrMinFloat,         IrKillEFloat,       IrKillGTFloat,      IrKillGEFloat,
    IrKillNEFloat,     IrCndEFloat,        IrCndGEFloat,       IrCndGTFloat,       IrSetEFloat,
    IrSetGTFloat,      IrSetGEFloat,       IrSetNEFloat,       IrPredSetEPush,     IrPredSetNEPush,
    IrPredSetGTPush,   IrPredSetGEPush,    IrAdd,              IrMul,              IrFloor,
    IrFract,           IrPredSetE,         IrPredSetNE,        IrPredSetGT,        IrPredSetGE,
    IrPredSetInv,      IrPredSetPop,       IrPredSetRst,       IrSetE,             IrMulIEEE,
    IrMaxDx10,         IrMinDx10,          IrSetE_Dx10,        IrSetGTDx10,        IrSetGE_Dx10,
    IrSetNE_Dx10,      IrCeil,             IrPredSetEPushInt,  IrPredSetNEPushInt, IrPredSetGTPushInt,
    IrPredSetGEPushInt, IrPredSetLTPushInt, IrPredSetLEPushInt, IrCndE,            IrCndGT,
    IrCndGE,           IrFREXP64,          IrAddFlt64,         IrMulFlt64,         IrFlt64To32,
    IrFlt32To64,       IrLDEXP64,          IrFractFlt64,       IrPredSetGT64,      IrPredSetEQ64,
    IrPredSetGE64,     IrMaxFlt64,         IrMinFlt64,         IrSetE64,           IrSetNE64,
    IrSetGT64,         IrSetGE64,          IrMov64,
};
// Catches a row dropped or added by accident; a change to the list must change this count too. It
// can't notice one opcode swapped for another or listed twice.
static_assert(std::size(kFloatAluRows) == 68);

// Applied top to bottom on word 0, so where two entries cover the same opcode the later one works
// on the earlier one's result. For IrAshrInt, clearing bits 2 and 8 (0x104) and setting bit 1
// turns an inherited 0x104 into 0x2. The entry for 322 and 323 uses bare opcode numbers, which
// must stay in step with the same numbers in kHardwareEdits.
constexpr FlagEdit kFlagEdits[] = {
    {IrLDSRead, IrLDSCmpXchg, 0, Bits({7, 9, 19})},
    {IrLDSReadByte, IrLDSWriteShort, 0, Bits({7, 9, 19})},
    {IrGDSRead, IrGDSCmpXchg, 0, Bits({19})},
    {IrI64EqInt, IrU64ShrInt, 0, Bits({1, 3, 4, 14})},
    {IrMulUint24, IrMulUint24, 0, Bits({0, 1, 3, 4, 14})},
    {IrMulInt24, IrMulInt24, 0, Bits({0, 1, 3, 4, 14})},
    {IrMulIntHi24, IrMulIntHi24, 0, Bits({0, 1, 3, 4, 14})},
    {IrMulUintHi24, IrMulUintHi24, 0, Bits({0, 1, 3, 4, 14})},
    {IrMulAddUint24, IrMulAddUint24, 0, Bits({1, 3, 14})},
    {IrMulAddInt24, IrMulAddInt24, 0, Bits({1, 3, 14})},
    {322, 323, Bits({7}), Bits({1, 3, 4, 14})},
    {IrSetCFIndex, IrSetCFIndex, Bits({7}), Bits({1, 3, 4, 14})},
    {IrAshrInt, IrAshrInt, Bits({2, 8}), Bits({1})},
    {IrLshrInt, IrLshrInt, Bits({2, 8}), Bits({1})},
    {IrLshlInt, IrLshlInt, Bits({2, 8}), Bits({1})},
    {IrFlt16ToFlt32, IrFlt16ToFlt32, Bits({2, 8}), Bits({1})},
    {IrFlt32ToFlt16, IrFlt32ToFlt16, Bits({2, 3, 8}), Bits({1})},
    {IrFlt32ToFlt16Near, IrFlt32ToFlt16Near, Bits({2, 3, 8}), Bits({1})},
    {IrFlt32ToFlt16NegInf, IrFlt32ToFlt16NegInf, Bits({2, 3, 8}), Bits({1})},
    {IrFlt32ToFlt16PlusInf, IrFlt32ToFlt16PlusInf, Bits({2, 3, 8}), Bits({1})},
    {IrInterpXY, IrInterpXY, 0, Bits({1, 9})},
    {IrInterpZW, IrInterpZW, 0, Bits({1, 9})},
    {IrInterpLoadP0, IrInterpLoadP0, 0, Bits({1, 4, 9})},
    {IrSad, IrSad, 0, Bits({14})},
    {IrSadHi, IrSadHi, 0, Bits({14})},
    {IrByteAlign, IrByteAlign, Bits({4}), 0},
    {IrBitAlign, IrBitAlign, Bits({4}), 0},
    {IrF2Int, IrF2Int, 0, Bits({16})},
    {IrMulAddIEEE, IrMulAddIEEE, 0, Bits({11})},
    {IrMuladd64, IrMuladd64, 0, Bits({11, 18})},
    {IrSad4, IrSad4, kAll, 0x43c1},
    {IrF2u4, IrF2u4, kAll, 0x1c0},
    {IrFMA, IrFMA, kAll, 0xa},
    {IrSqrt64, IrSqrt64, Bits({1, 7, 9}), Bits({2, 8, 18})},
    {IrRcp64, IrRcp64, Bits({1, 7, 9}), Bits({2, 8, 18})},
    {IrRcpClamped64, IrRcpClamped64, Bits({1, 7, 9}), Bits({2, 8, 18})},
    {IrRsq64, IrRsq64, Bits({1, 7, 9}), Bits({2, 8, 18})},
    {IrRsqClamped64, IrRsqClamped64, Bits({1, 7, 9}), Bits({2, 8, 18})},
};

// Replaces word 4 of a row outright, where a flag edit merges into the old value.
struct KindEdit {
  uint32_t opcode;
  uint32_t kind;
};

// The five rows given kind 11 are the same five that share one flag edit above, so a new opcode of
// that family needs an entry in both tables, plus its hardware number. IrFMA has its flags
// replaced but no entry here, so it keeps the kind in Kivo's row.
constexpr KindEdit kKindEdits[] = {
    {IrSad4, 3}, {IrF2u4, 3}, {IrSqrt64, 11}, {IrRcp64, 11}, {IrRcpClamped64, 11}, {IrRsq64, 11}, {IrRsqClamped64, 11},
};

// Several IR opcodes may share one hardware number: the LDS rows here all use 17, and the four
// IrFlt32ToFlt16 variants all use 162. A hardware number therefore can't be mapped back to a
// single IR opcode.
struct HardwareEdit {
  uint32_t opcode;
  // Signed so that four of the mova rows can hold -1, which is stored in the unsigned word as
  // 0xffffffff.
  int32_t hardware;
};

// In IR opcode order.
constexpr HardwareEdit kHardwareEdits[] = {
    {IrMulAddFloat, 20},        {IrMax4, 193},              {IrCube, 192},              {IrDot4, 190},
    {IrCndEFloat, 25},          {IrCndGEFloat, 27},         {IrCndGTFloat, 26},         {IrMovaRoundFloat, -1},
    {IrExportFloat, 83},        {IrExp, 129},               {IrLogClamp, 130},          {IrLogIEEE, 131},
    {IrRecipClamp, 132},        {IrRecipFF, 133},           {IrRecipIEEE, 134},         {IrRecipSqrtClamp, 135},
    {IrRecipSqrtFF, 136},       {IrRecipSqrtIEEE, 137},     {IrSqrt, 138},              {IrSin, 141},
    {IrCos, 142},               {IrMovaFlr, -1},            {IrScatter, 85},            {IrScratchLoad, 80},
    {IrScratchStore, 80},       {IrMovaFloorFloat, -1},     {IrMovaFloorGprInt, -1},    {IrMovaFloorInt, 204},
    {IrCountbitsInt, 170},      {IrFirstbitHighInt, 173},   {IrFirstbitHighUint, 171},  {IrFirstbitLowInt, 172},
    {IrCarryInt, 82},           {IrBorrowInt, 83},          {IrBitExtractInt, 5},       {IrBitExtractUint, 4},
    {IrBitReverseUint, 81},     {IrBitInsertUint, 6},       {IrBitMaskUint, 160},       {IrDot4IEEE, 191},
    {IrF2Int, 80},              {IrF2IntRpi, 176},          {IrF2IntFloor, 177},        {IrInt2F, 155},
    {IrUInt2F, 156},            {IrAshrInt, 21},            {IrLshrInt, 22},            {IrLshlInt, 23},
    {IrMulLowInt, 143},         {IrMulHiInt, 144},          {IrMulLowUInt, 145},        {IrMulHiUInt, 146},
    {IrRecipInt, 147},          {IrRecipUInt, 148},         {IrFlt32ToFlt16, 162},      {IrFlt32ToFlt16Near, 162},
    {IrFlt32ToFlt16NegInf, 162}, {IrFlt32ToFlt16PlusInf, 162}, {IrFlt16ToFlt32, 163},   {IrMulAddIEEE, 24},
    {IrMulAdd, 20},             {IrCndE, 25},               {IrCndGT, 26},              {IrCndGE, 27},
    {IrMulLit, 31},             {IrDot4_8S, 190},           {IrDot4IEEE_8S, 191},       {IrExportRing, 82},
    {IrF2UInt, 154},            {IrFetch4, 21},             {IrFetch4CA, 21},           {IrGather4_O, 23},
    {IrGather4_C, 29},          {IrGather4_C_O, 31},        {IrFetch4Ext, 21},          {IrGather4_O_EXT, 23},
    {IrGather4_C_EXT, 29},      {IrGather4_C_O_EXT, 31},    {322, 88},                  {323, 89},
    {IrGetBufferInfo, 14},      {IrGetBufferInfoExt, 14},   {IrFREXP64, 196},           {IrAddFlt64, 203},
    {IrMulFlt64, 202},          {IrFlt64To32, 205},         {IrFlt32To64, 206},         {IrLDEXP64, 197},
    {IrFractFlt64, 198},        {IrPredSetGT64, 199},       {IrPredSetEQ64, 200},       {IrPredSetGE64, 201},
    {IrMuladd64, 10},           {IrMaxFlt64, 189},          {IrMinFlt64, 188},          {IrFence, 84},
    {IrGdsAlloc, 32},           {IrGdsConsume, 33},         {IrLDSRead, 17},            {IrLDSReadRel, 17},
    {IrLDSRead2, 17},           {IrLDSWrite, 17},           {IrLDSWriteRel, 17},        {IrLDSWrite2, 17},
    {IrLDSAdd, 17},             {IrLDSInc, 17},             {IrLDSDec, 17},             {IrLDSSub, 17},
    {IrLDSRSub, 17},            {IrLDSMin, 17},             {IrLDSMax, 17},             {IrLDSUMin, 17},
    {IrLDSUMax, 17},            {IrLDSAnd, 17},             {IrLDSOr, 17},              {IrLDSXor, 17},
    {IrLDSMskor, 17},           {IrLDSCmp, 17},             {IrLDSReadAdd, 17},         {IrLDSReadInc, 17},
    {IrLDSReadDec, 17},         {IrLDSReadSub, 17},         {IrLDSReadRSub, 17},        {IrLDSReadMin, 17},
    {IrLDSReadMax, 17},         {IrLDSReadUMin, 17},        {IrLDSReadUMax, 17},        {IrLDSReadAnd, 17},
    {IrLDSReadOr, 17},          {IrLDSReadXor, 17},         {IrLDSReadMskor, 17},       {IrLDSReadXchg, 17},
    {IrLDSReadXchgRel, 17},     {IrLDSCmpXchg, 17},         {IrInterpXY, 214},          {IrInterpZW, 215},
    {IrInterpLoadP0, 224},      {IrMulUint24, 181},         {IrMulAddUint24, 16},       {IrUnpack0, 164},
    {IrUnpack1, 165},           {IrUnpack2, 166},           {IrUnpack3, 167},           {IrByteAlign, 13},
    {IrBitAlign, 12},           {IrU4lerp, 11},             {IrSad, 14},                {IrSadHi, 15},
    {IrSad4, 207},              {IrF2u4, 174},              {IrSqrt64, 153},            {IrRcp64, 149},
    {IrRcpClamped64, 150},      {IrRsq64, 151},             {IrRsqClamped64, 152},      {IrSetE64, 184},
    {IrSetNE64, 185},           {IrSetGT64, 186},           {IrSetGE64, 187},           {IrFetchLoadFptr, 3},
    {IrFetchLoadFptrExt, 3},    {IrRecipIEEEAlias, 134},         {IrTimer, 25},              {IrGDSRead, 50},
    {IrGDSWrite, 13},           {IrGDSAdd, 0},              {IrGDSSub, 1},              {IrGDSRSub, 2},
    {IrGDSInc, 3},              {IrGDSDec, 4},              {IrGDSMin, 5},              {IrGDSMax, 6},
    {IrGDSUMin, 7},             {IrGDSUMax, 8},             {IrGDSAnd, 9},              {IrGDSOr, 10},
    {IrGDSXor, 11},             {IrGDSMskor, 12},           {IrGDSCmpStore, 16},        {IrGDSReadAdd, 32},
    {IrGDSReadSub, 33},         {IrGDSReadRSub, 34},        {IrGDSReadInc, 35},         {IrGDSReadDec, 36},
    {IrGDSReadMin, 37},         {IrGDSReadMax, 38},         {IrGDSReadUMin, 39},        {IrGDSReadUMax, 40},
    {IrGDSReadAnd, 41},         {IrGDSReadOr, 42},          {IrGDSReadXor, 43},         {IrGDSReadMskor, 44},
    {IrGDSReadXchg, 45},        {IrGDSCmpXchg, 48},         {IrFMA, 7},                 {IrMulInt24, 91},
    {IrMulAddInt24, 8},         {IrLDSReadByte, 17},        {IrLDSReadShort, 17},       {IrLDSReadUByte, 17},
    {IrLDSReadUShort, 17},      {IrLDSWriteByte, 17},       {IrLDSWriteShort, 17},      {IrMulIntHi24, 92},
    {IrMulUintHi24, 178},       {GwsSemaV, 0},              {GwsSemaP, 1},              {GwsBarrier, 2},
    {GwsInit, 3},
};

// Works on a private copy, so Kivo's own table stays as it was and a row without an edit behaves
// as it does there. The edit loops index by IR opcode with no range check, so each opcode in the
// edit tables must be below kIrOpcodeCount.
std::array<OpcodeCapRow, kIrOpcodeCount> BuildTable() {
  std::array<OpcodeCapRow, kIrOpcodeCount> rows{};
  const OpcodeCapRow* kivo = KivoOpcodeCapTable();
  // Kivo's table must hold at least kIrOpcodeCount rows in the same IR opcode order, because rows
  // are matched by position alone.
  std::copy(kivo, kivo + kIrOpcodeCount, rows.begin());
  // Runs before the flag edits, so an edit that clears bit 18, or clears with kAll, has the last
  // word on a row found in both lists.
  for (uint32_t op : kFloatAluRows) rows[op].words[0] |= kBit18;
  // The upper end is included, so IrLDSRead to IrLDSCmpXchg edits both of those rows and
  // everything numbered between them.
  for (const FlagEdit& e : kFlagEdits)
    for (uint32_t op = e.first; op <= e.last; ++op) rows[op].words[0] = (rows[op].words[0] & ~e.clear) | e.set;
  // Word 4 is written by no other step, so this loop could run before or after the flag and
  // hardware loops with the same result.
  for (const KindEdit& e : kKindEdits) rows[e.opcode].words[4] = e.kind;
  // Word 3 is overwritten, so if an opcode were listed twice the later entry would win.
  for (const HardwareEdit& e : kHardwareEdits) rows[e.opcode].words[3] = static_cast<uint32_t>(e.hardware);
  return rows;
}

}  // namespace

// Rows are indexed by IR opcode. The table has static storage, so callers may keep the pointer and
// must not free it.
const OpcodeCapRow* BrollaOpcodeCapTable() {
  // Built on the first call, which is also when Kivo's table is fetched, rather than during static
  // initialization. The language makes this first initialization thread-safe, and later calls
  // return the same finished rows.
  static const std::array<OpcodeCapRow, kIrOpcodeCount> table = BuildTable();
  return table.data();
}

}  // namespace orv::sc
