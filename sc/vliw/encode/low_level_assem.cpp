/*
 * Packs and reads the bit fields of machine words for four encoder generations, so that callers
 * name a field and leave its position to tables. A field goes through kFields and a plain constant
 * through kQueries, both with Gen() as the column. A setter changes its own bits alone, so the
 * caller supplies an initialised word and may fill separate fields in any order. A field that a
 * generation lacks has width zero: writing it does nothing and reading it gives zero. The
 * functions at the end choose the encoder, either a shared static one or one made in the
 * compiler's arena.
 */
#include "sc/vliw/encode/low_level_assem.h"

#include <array>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc::vliw {
namespace {

// Marker of a column that repeats the one to its left.
constexpr EncBits kSame{0xff, 0, 0};

// Takes the highest and lowest bit, both inclusive, and stores the lowest bit and the width: R(1,
// 29, 23) becomes dword 1, lo 23, width 7.
constexpr EncBits R(int dword, int hi, int lo) {
  return EncBits{static_cast<uint8_t>(dword), static_cast<uint8_t>(lo), static_cast<uint8_t>(hi - lo + 1)};
}
// The zero width is what marks a field as absent; the dword of 0 has no meaning here.
constexpr EncBits NO{0, 0, 0};
constexpr EncBits EQ = kSame;

struct FieldRow {
  EncBits gen[kVliwGenerationCount];
  // When set, Set() stores 1 if the low byte of the value is nonzero and 0 otherwise, so 0x100 is
  // stored as 0.
  bool lowByteFlag;
};

constexpr auto kFields = [] {
  std::array<FieldRow, kEncFieldCount> rows{};
  int i = 0;
// Rows are filled by position and looked up by EncField value, so the .def entries must stand in
// the order of the enum. A surplus entry stops the compile, while a shortfall leaves zero-width
// rows at the end, which act as absent fields.
#define ENC_FIELD(name, t, u, v, w, flag) rows[i++] = FieldRow{{t, u, v, w}, flag != 0};
#include "sc/vliw/encode/encoder_fields.def"
#undef ENC_FIELD
  // Going left to right lets markers chain: with {t, EQ, EQ, w}, column 1 takes t and column 2
  // then copies the resolved column 1. Column 0 is not resolved, so it must hold a real layout or
  // NO.
  for (auto& row : rows)
    for (int g = 1; g < kVliwGenerationCount; ++g)
      if (row.gen[g].dword == kSame.dword) row.gen[g] = row.gen[g - 1];
  return rows;
}();

// The fourth generation's export-done form that the end word follows.
constexpr uint32_t kCfExportDoneEnd = 94;

// Full width has a case of its own because shifting a 32-bit value by 32 is undefined.
constexpr uint32_t Mask(uint8_t width) { return width >= 32 ? 0xffffffffu : ((1u << width) - 1u); }

// Per-generation answers of the constant queries (Tovan, Ulvan, Vexan, Wyran).
constexpr std::array<std::array<int32_t, 4>, static_cast<int>(EncQuery::Count)> kQueries = {{
    {37, 37, 0, 0},       // ReductionMemOpcode
    {0, 0, 0, 0},         // CfNop
    {1, 1, 1, 1},         // CfTexClause
    {2, 2, 2, 1},         // CfVtxClause
    {4, 4, 4, 4},         // CfLoopStart
    {6, 6, 6, 6},         // CfLoopStartDx10
    {7, 7, 7, 7},         // CfLoopStartNoAl
    {8, 8, 8, 0},         // CfLoopContinue
    {9, 9, 9, 0},         // CfLoopBreak
    {11, 11, 11, 11},     // CfPush
    {13, 13, 13, 13},     // CfElse
    {14, 14, 14, 14},     // CfPop
    {26, 26, 26, 26},     // CfWaitAck
    {14, 14, 0, 0},       // TexCubeArrayIndex
    {26, 26, 26, 26},     // AluNop
    {0, 0, 179, 179},     // Mbcnt64Odd
    {0, 0, 183, 183},     // Mbcnt64Even
    {0, 0, 170, 170},     // Bcnt64Odd
    {0, 0, 182, 182},     // Bcnt64Even
    {0, 0, 1, 1},         // HasModeWords
    {0, 0, 87, 87},       // ModeWordAluOpcode
    {0, 0, 0, 2},         // UnusedConstantA
    {0, 0, 0, 1},         // UnusedConstantB
    {0, 0, 0, 161},       // Flt32ToFlt16Opcode
    {0, 0, 86, 86},       // RatCachedWrite
    {0, 0, 87, 87},       // RatUncachedWrite
    {0, 0, 92, 92},       // RatCombinedUncachedWrite
    {0, 0, 3, 3},         // CfGdsClause
    {0, 0, 29, 29},       // CfJumpTable
    {0, 0, 30, 30},       // CfWaveSync
    {40, 40, 84, 84},     // CfExportDone
    {0, 0, 0, 32},        // CfEndOfProgram
    {0, 0, 2, 20},        // RatTypedStore
}};

// IR opcode -> local-memory operation of the ALU form (newer generations).
struct LdsOpRow {
  uint16_t irOpcode;
  uint8_t op;
};
// The opcodes have gaps (374 has no row), so the table is searched by opcode and cannot be indexed
// by it.
constexpr LdsOpRow kLdsOps[] = {
    {368, 50}, {369, 51}, {370, 52}, {371, 13}, {372, 14}, {373, 15}, {375, 3},  {376, 4},  {377, 1},
    {378, 2},  {379, 5},  {380, 6},  {381, 7},  {382, 8},  {383, 9},  {384, 10}, {385, 11}, {386, 12},
    {387, 16}, {388, 32}, {389, 35}, {390, 36}, {391, 33}, {392, 34}, {393, 37}, {394, 38}, {395, 39},
    {396, 40}, {397, 41}, {398, 42}, {399, 43}, {400, 44}, {401, 45}, {402, 46}, {403, 48}, {483, 54},
    {484, 56}, {485, 55}, {486, 57}, {487, 18}, {488, 19}};

// The bank pair a constant-cache index selects: the first set or the second.
constexpr EncField kKcacheBank[2] = {EncField::KcacheBank0, EncField::KcacheBank1};
constexpr EncField kKcacheMode[2] = {EncField::KcacheMode0, EncField::KcacheMode1};
constexpr EncField kKcacheAddr[2] = {EncField::KcacheAddr0, EncField::KcacheAddr1};
constexpr EncField kKcacheIndexMode[4] = {EncField::KcacheIndexMode0, EncField::KcacheIndexMode1,
                                          EncField::KcacheIndexMode2, EncField::KcacheIndexMode3};

}  // namespace

EncBits TovanLowLevelAssem::Bits(EncField f) const {
  return kFields[static_cast<int>(f)].gen[Gen()];
}

// Set() cuts a value that is too large without notice, so this is the test to make beforehand. The
// 64-bit argument lets a sum past 32 bits be seen before it is narrowed. An absent field fits zero
// alone, as any other value would be lost.
bool TovanLowLevelAssem::FieldFits(EncField f, uint64_t value) const {
  const EncBits b = Bits(f);
  if (b.width == 0) return value == 0;
  return b.width >= 32 ? value <= 0xffffffffull : value <= Mask(b.width);
}

void TovanLowLevelAssem::Set(EncField f, uint32_t* word, uint32_t value) const {
  const FieldRow& row = kFields[static_cast<int>(f)];
  const EncBits b = row.gen[Gen()];
  if (b.width == 0) return;
  // The flag is reduced before the shift; otherwise a one-bit field would keep just bit 0 and a
  // value of 2 would be stored as 0.
  if (row.lowByteFlag) value = (value & 0xff) != 0 ? 1 : 0;
  // The old field bits are cleared first so that a second Set replaces the first one, and the
  // masked value cannot spill into neighbouring fields.
  const uint32_t mask = Mask(b.width) << b.lo;
  word[b.dword] = (word[b.dword] & ~mask) | ((value << b.lo) & mask);
}

// A zero result does not tell an absent field from a stored zero.
uint32_t TovanLowLevelAssem::Get(EncField f, const uint32_t* word) const {
  const EncBits b = Bits(f);
  if (b.width == 0) return 0;
  return (word[b.dword] >> b.lo) & Mask(b.width);
}

void TovanLowLevelAssem::SetExportDone(uint32_t* w) const {
  Set(EncField::CfInst, w, static_cast<uint32_t>(Query(EncQuery::CfExportDone)));
}

// Writes the same CfInst field as SetExportDone, so on Wyran the later of the two calls decides
// the opcode. On the other generations the word stays as it was.
void TovanLowLevelAssem::SetEndOfProgramExportDone(uint32_t* w) const {
  if (Generation() == VliwGeneration::Wyran) Set(EncField::CfInst, w, kCfExportDoneEnd);
}

bool TovanLowLevelAssem::IsEndOfProgramExportDone(const uint32_t* w) const {
  return Generation() == VliwGeneration::Wyran && Get(EncField::CfInst, w) == kCfExportDoneEnd;
}

void TovanLowLevelAssem::SetLdsReadOperation(uint32_t* w, uint32_t value) const {
  Set(EncField::LdsRdOperation, w, value != 0 ? 5 : 7);
}

void TovanLowLevelAssem::SetLdsWriteOperation(uint32_t* w, uint32_t value) const {
  Set(EncField::LdsWrOperation, w, value != 0 ? 4 : 6);
}

void TovanLowLevelAssem::SetGdsFetchOpcode(uint32_t* w) const { Set(EncField::GdsInst, w, 2); }

void TovanLowLevelAssem::SetGdsOperation(uint32_t* w, uint32_t op) const { Set(EncField::GdsOperation, w, op); }

void TovanLowLevelAssem::SetMemKind(uint32_t* w, uint32_t kind) const {
  // The newer generations have no reduction reads.
  if (kind == 1 && IsNewer()) return;
  // A kind 1 dropped by the return above leaves the field's earlier bits in place; it does not
  // clear them.
  Set(EncField::MemKind, w, kind);
}

void TovanLowLevelAssem::SetMemFetchOpcode(uint32_t* w) const { Set(EncField::MemInst, w, 2); }

void TovanLowLevelAssem::SetTexInst9(uint32_t* w) const {
  if (IsNewer()) Set(EncField::TexInst, w, 9);
}

// The count is split at bit 3: the low field takes what its width holds and the high field gets
// the rest, so 13 puts 13 >> 3 = 1 in the high field. Nothing is checked here; CfCountLimit gives
// the largest value to pass.
void TovanLowLevelAssem::SetCfCount(uint32_t* w, uint32_t value) const {
  Set(EncField::CfCountLow, w, value);
  Set(EncField::CfCountHigh, w, value >> 3);
}

// The limits are all ones in 3, 4 and 6 bits. After the shift in SetCfCount they leave at most 0,
// 1 and 7 for the high field.
uint32_t TovanLowLevelAssem::CfCountLimit() const {
  switch (Generation()) {
    case VliwGeneration::Tovan: return 7;
    case VliwGeneration::Ulvan: return 15;
    default: return 63;
  }
}

// Tovan and Ulvan: index 0 is the first set, every other index the second;
// the newer two alternate, banks 2 and 3 living in the extension word.
static int KcacheSet(bool newer, int i) { return newer ? (i & 1) : (i == 0 ? 0 : 1); }

// On the newer generations indexes 0 and 2 reach the same bits, as do 1 and 3. The caller must
// therefore pass the extension word for banks 2 and 3, or it overwrites banks 0 and 1. The mode
// and address accessors follow the same rule.
void TovanLowLevelAssem::SetKcacheBank(uint32_t* w, uint32_t value, int i) const {
  Set(kKcacheBank[KcacheSet(IsNewer(), i)], w, value);
}
uint32_t TovanLowLevelAssem::GetKcacheBank(const uint32_t* w, int i) const {
  return Get(kKcacheBank[KcacheSet(IsNewer(), i)], w);
}
void TovanLowLevelAssem::SetKcacheMode(uint32_t* w, uint32_t value, int i) const {
  Set(kKcacheMode[KcacheSet(IsNewer(), i)], w, value);
}
uint32_t TovanLowLevelAssem::GetKcacheMode(const uint32_t* w, int i) const {
  return Get(kKcacheMode[KcacheSet(IsNewer(), i)], w);
}
void TovanLowLevelAssem::SetKcacheAddr(uint32_t* w, uint32_t value, int i) const {
  Set(kKcacheAddr[KcacheSet(IsNewer(), i)], w, value);
}
uint32_t TovanLowLevelAssem::GetKcacheAddr(const uint32_t* w, int i) const {
  return Get(kKcacheAddr[KcacheSet(IsNewer(), i)], w);
}
// Unlike the bank, mode and address, each of the four index modes has a field of its own, so no
// set is chosen. An index outside 0 to 3 is ignored here and reads back as zero.
void TovanLowLevelAssem::SetKcacheIndexMode(uint32_t* w, uint32_t value, int i) const {
  if (i >= 0 && i < 4) Set(kKcacheIndexMode[i], w, value);
}
uint32_t TovanLowLevelAssem::GetKcacheIndexMode(const uint32_t* w, int i) const {
  return i >= 0 && i < 4 ? Get(kKcacheIndexMode[i], w) : 0;
}

void TovanLowLevelAssem::SetLdsOpFromIrOpcode(uint32_t* w, uint32_t irOpcode) const {
  if (!IsNewer()) return;
  uint32_t op = 0;
  for (const LdsOpRow& row : kLdsOps)
    if (row.irOpcode == irOpcode) op = row.op;
  // Written even when no row matched, so an opcode without a row sets the field to 0 and does not
  // keep an older operation.
  Set(EncField::AluLdsOp, w, op);
}

void TovanLowLevelAssem::SetLdsOffset(uint32_t* w, uint32_t offset) const {
  if (!IsNewer()) return;
  struct Place {
    uint8_t dword, bit;
  };
  // Entry i is the home of offset bit i; the six bits are scattered over both dwords. Offset 5
  // (binary 101) sets bits 27 and 28 of dword 1 and clears the other four places. Offset bits from
  // 6 up are dropped.
  static constexpr Place kPlaces[6] = {{1, 27}, {1, 12}, {1, 28}, {1, 31}, {0, 12}, {0, 25}};
  for (int i = 0; i < 6; ++i) {
    const uint32_t m = 1u << kPlaces[i].bit;
    w[kPlaces[i].dword] = (w[kPlaces[i].dword] & ~m) | (((offset >> i) & 1u) << kPlaces[i].bit);
  }
}

// The selects are biased by 448, so value 2 is stored as 450. Any source other than 0 means the
// second operand.
void TovanLowLevelAssem::SetInterpSel(uint32_t* w, int source, uint32_t value) const {
  if (IsNewer()) Set(source == 0 ? EncField::AluSrc0Sel : EncField::AluSrc1Sel, w, value + 448);
}

void TovanLowLevelAssem::SetInterpChan(uint32_t* w, int source, uint32_t value) const {
  if (IsNewer()) Set(source == 0 ? EncField::AluSrc0Chan : EncField::AluSrc1Chan, w, value);
}

// The class is tested first so that the opcode ranges are compared only in words of class 0.
bool TovanLowLevelAssem::IsSpecialOp2(const uint32_t* w) const {
  if (!IsNewer() || Get(EncField::AluOpClass, w) != 0) return false;
  const uint32_t op = Get(EncField::AluInst2, w);
  return (op >= 214 && op <= 217) || (op >= 224 && op <= 226);
}

AluNopWord TovanLowLevelAssem::NopWord(int slot) const {
  static constexpr uint32_t kD0[5] = {0x001FC0FE, 0x009FC4FE, 0x011FC8FE, 0x019FCCFE, 0x001FE0FF};
  if (slot < 0 || slot > 4) slot = 4;
  const uint32_t base = Generation() == VliwGeneration::Tovan ? 0x00001A00u : 0x00000D00u;
  // The slot number goes in from bit 29 up: slot 2 gives 0x40000D00 on every generation but Tovan.
  // A slot outside 0 to 3 was mapped to entry 4 above and gets the base alone.
  const uint32_t d1 = slot < 4 ? base + static_cast<uint32_t>(slot) * 0x20000000u : base;
  return AluNopWord{kD0[slot], d1};
}

// Zero can be a real answer, as for CfNop, or stand for nothing to use, as CreateLowLevelAssem
// reads it for Flt32ToFlt16Opcode. The caller must know which applies to its query.
int32_t TovanLowLevelAssem::Query(EncQuery q) const {
  return kQueries[static_cast<int>(q)][Gen()];
}

// Returns 0 when the opcode has no chained form, which on the older two generations is the case
// for every opcode.
int32_t TovanLowLevelAssem::ChainedAluOpcode(uint32_t irOpcode) const {
  if (!IsNewer()) return 0;
  switch (irOpcode) {
    case 17: return 211;
    case 18: return 209;
    case 19: return 212;
    case 173: return 210;
    case 255: return 213;
    default: return 0;
  }
}

int32_t TovanLowLevelAssem::ClauseModeTranslation(bool flag, int32_t k) const {
  if (IsNewer() && flag) return 3;
  return k == 16 ? 1 : 2;
}

// The older two ignore the stream, and a buffer out of range falls back to 32. The newer two give
// each stream four opcodes in a row: stream 2, buffer 3 is 64 + 8 + 3 = 75. Values out of range
// wrap and still yield an opcode, so EmitStreamOut tests both ranges itself.
int32_t TovanLowLevelAssem::StreamWriteOpcode(int32_t stream, int32_t buffer) const {
  if (!IsNewer()) return buffer >= 0 && buffer <= 3 ? 32 + buffer : 32;
  return 64 + 4 * (stream & 3) + (buffer & 3);
}

int32_t TovanLowLevelAssem::RingWriteOpcode(int32_t stream) const {
  if (!IsNewer()) return 38;
  switch (stream) {
    case 1: return 88;
    case 2: return 89;
    case 3: return 90;
    default: return 82;
  }
}

bool TovanLowLevelAssem::IsExtraClauseWord(const uint32_t* w) const {
  return IsNewer() && ((w[1] >> 22) & 0xff) == 3;
}

int32_t TovanLowLevelAssem::RemapOpcode(uint32_t variant, int32_t op) const {
  const uint32_t v = variant & 0xff;
  // Each of the low eight variant bits switches on one substitution. The tests look at op and not
  // at r, so a replaced opcode is not replaced again.
  auto bit = [v](int n) { return ((v >> n) & 1u) != 0; };
  int32_t r = op;
  if (!IsNewer()) {
    if (bit(0) && op == 2) r = 1;
    if (bit(1) && op >= 20 && op <= 23) r = op - 4;
    if (bit(2) && op == 81) r = 80;
    if (bit(3) && op == 99) return 98;
    // When both bits are set the higher one wins: op 102 with bits 4 and 5 becomes 100. The same
    // holds for 105 with bits 6 and 7, and for the matching pairs of the newer generations.
    if (op == 102) return bit(5) ? 100 : bit(4) ? 101 : r;
    if (op == 105) return bit(7) ? 103 : bit(6) ? 104 : r;
    return r;
  }
  if (bit(0) && op == 2) r = 1;
  if (bit(1) && op == 24) r = 20;
  if (bit(2) && op == 175) r = 208;
  if (bit(2) && op == 191) r = 190;
  if (bit(3) && op == 131) return 130;
  if (op == 134) return bit(5) ? 132 : bit(4) ? 133 : r;
  if (op == 137) return bit(7) ? 135 : bit(6) ? 136 : r;
  return r;
}

const TovanLowLevelAssem* VliwEncoderFor(VliwGeneration g) {
  // The shared encoders are built on first use and live until the program ends, so callers must
  // not free them.
  static const TovanLowLevelAssem tovan;
  static const UlvanLowLevelAssem ulvan;
  static const VexanLowLevelAssem vexan;
  static const WyranLowLevelAssem wyran;
  switch (g) {
    case VliwGeneration::Ulvan: return &ulvan;
    case VliwGeneration::Vexan: return &vexan;
    case VliwGeneration::Wyran: return &wyran;
    default: return &tovan;
  }
}

VliwGeneration KivoEncoderGeneration(int32_t generationIndex) {
  return generationIndex == 3 || generationIndex == 5 ? VliwGeneration::Ulvan : VliwGeneration::Tovan;
}

const TovanLowLevelAssem* KivoEncoder(int32_t generationIndex) {
  return VliwEncoderFor(KivoEncoderGeneration(generationIndex));
}

const TovanLowLevelAssem* CreateLowLevelAssem(Compiler* compiler, VliwGeneration g, OpcodeCapRow* capTable,
                                              uint32_t rows) {
  // The arena must exist before arenas[0] is read. The encoder made in it belongs to the arena,
  // not to the caller.
  compiler->EnsureArena(0);
  Arena* arena = compiler->arenas[0];
  TovanLowLevelAssem* enc = nullptr;
  switch (g) {
    case VliwGeneration::Tovan: enc = ArenaMake<TovanLowLevelAssem>(arena); break;
    case VliwGeneration::Ulvan: enc = ArenaMake<UlvanLowLevelAssem>(arena); break;
    case VliwGeneration::Vexan: enc = ArenaMake<VexanLowLevelAssem>(arena); break;
    case VliwGeneration::Wyran: enc = ArenaMake<WyranLowLevelAssem>(arena); break;
  }
  // The capability row is changed only when the generation has its own opcode, which is Wyran with
  // 161. A null table or one too short to hold the row is left alone.
  const int32_t flt16 = enc->Query(EncQuery::Flt32ToFlt16Opcode);
  if (flt16 != 0 && capTable != nullptr && IrOp::IrFlt32ToFlt16 < rows)
    capTable[IrOp::IrFlt32ToFlt16].words[3] = static_cast<uint32_t>(flt16);
  return enc;
}

}  // namespace orv::sc::vliw
