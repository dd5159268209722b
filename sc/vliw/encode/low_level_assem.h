// Instruction-word encoders of the four VLIW generations. Every bit of every
// CF, ALU and fetch word is written and read here, so one assembler serves
// all four: the generations differ only in where a few fields live, which
// the field table (encoder_fields.def) gives per generation.
//
// Setters shift the value to the field's low bit and mask it to the field's
// width; excess bits are dropped by design, so callers that must not lose
// bits test the range themselves (see FieldFits). A field the generation does
// not have is ignored by its setter and reads 0.
#pragma once

#include <cstdint>

namespace orv::sc {
class Compiler;
struct OpcodeCapRow;
}  // namespace orv::sc

namespace orv::sc::vliw {

enum class VliwGeneration : uint8_t { Tovan = 0, Ulvan = 1, Vexan = 2, Wyran = 3 };
inline constexpr int kVliwGenerationCount = 4;

enum class EncField : uint16_t {
#define ENC_FIELD(name, t, u, v, w, flag) name,
#include "sc/vliw/encode/encoder_fields.def"
#undef ENC_FIELD
  Count
};
inline constexpr int kEncFieldCount = static_cast<int>(EncField::Count);

// A field's place in a word: dword, low bit and width (width 0: absent).
struct EncBits {
  uint8_t dword;
  uint8_t lo;
  uint8_t width;
};

// Per-generation constants the assembler asks for (opcodes of the CF and
// memory words it builds and a few flags).
enum class EncQuery : uint8_t {
  ReductionMemOpcode,    // export-form CF opcode of a reduction write
  CfNop,
  CfTexClause,
  CfVtxClause,
  CfLoopStart,
  CfLoopStartDx10,
  CfLoopStartNoAl,
  CfLoopContinue,
  CfLoopBreak,
  CfPush,
  CfElse,
  CfPop,
  CfWaitAck,
  TexCubeArrayIndex,     // TEX_INST of the cube-array index word
  AluNop,
  Mbcnt64Odd,            // pair-form opcodes: odd group slots
  Mbcnt64Even,           // even group slots
  Bcnt64Odd,
  Bcnt64Even,
  HasModeWords,
  ModeWordAluOpcode,
  UnusedConstantA,
  UnusedConstantB,
  Flt32ToFlt16Opcode,
  RatCachedWrite,
  RatUncachedWrite,
  RatCombinedUncachedWrite,
  CfGdsClause,           // CF opcode of a fetch clause of kind 6
  CfJumpTable,
  CfWaveSync,
  CfExportDone,
  CfEndOfProgram,
  RatTypedStore,
  Count
};

// The fixed ALU no-op word of an empty group slot.
struct AluNopWord {
  uint32_t d0;
  uint32_t d1;
};

class TovanLowLevelAssem {
 public:
  TovanLowLevelAssem() = default;
  virtual ~TovanLowLevelAssem() = default;
  // Held, not asked for virtually: every field access reads it.
  VliwGeneration Generation() const { return generation_; }

  // Where the field lives on this generation.
  EncBits Bits(EncField f) const;
  bool HasField(EncField f) const { return Bits(f).width != 0; }
  // Whether the value survives the field's width (absent fields hold nothing but 0).
  bool FieldFits(EncField f, uint64_t value) const;

  void Set(EncField f, uint32_t* word, uint32_t value) const;
  uint32_t Get(EncField f, const uint32_t* word) const;

  // Set constants.
  void SetExportDone(uint32_t* w) const;             // CF_INST := the export-done opcode
  void SetEndOfProgramExportDone(uint32_t* w) const;  // fourth generation only
  bool IsEndOfProgramExportDone(const uint32_t* w) const;
  void SetLdsReadOperation(uint32_t* w, uint32_t value) const;   // 5 when non-zero, else 7
  void SetLdsWriteOperation(uint32_t* w, uint32_t value) const;  // 4 when non-zero, else 6
  void SetGdsFetchOpcode(uint32_t* w) const;  // 2
  void SetGdsOperation(uint32_t* w, uint32_t op) const;  // 4 or 5
  void SetMemKind(uint32_t* w, uint32_t kind) const;     // 0 scratch, 1 reduction, 2 scatter
  void SetMemFetchOpcode(uint32_t* w) const;             // 2
  void SetTexInst9(uint32_t* w) const;

  // CF COUNT: three bits, a fourth at d1 19 on Ulvan, six bits on the newer two.
  void SetCfCount(uint32_t* w, uint32_t value) const;
  uint32_t CfCountLimit() const;  // largest COUNT the word holds

  // Constant-cache bank i (0-3) of an ALU clause word and its extension word.
  void SetKcacheBank(uint32_t* w, uint32_t value, int i) const;
  uint32_t GetKcacheBank(const uint32_t* w, int i) const;
  void SetKcacheMode(uint32_t* w, uint32_t value, int i) const;
  uint32_t GetKcacheMode(const uint32_t* w, int i) const;
  void SetKcacheAddr(uint32_t* w, uint32_t value, int i) const;
  uint32_t GetKcacheAddr(const uint32_t* w, int i) const;
  void SetKcacheIndexMode(uint32_t* w, uint32_t value, int i) const;
  uint32_t GetKcacheIndexMode(const uint32_t* w, int i) const;

  // Local-memory ALU forms (newer two generations): operation from the IR
  // opcode, the scattered six-bit offset, interpolation source select and channel.
  void SetLdsOpFromIrOpcode(uint32_t* w, uint32_t irOpcode) const;
  void SetLdsOffset(uint32_t* w, uint32_t offset) const;
  void SetInterpSel(uint32_t* w, int source, uint32_t value) const;
  void SetInterpChan(uint32_t* w, int source, uint32_t value) const;
  // The two-source opcodes 214-217 and 224-226 (newer two generations).
  bool IsSpecialOp2(const uint32_t* w) const;

  AluNopWord NopWord(int slot) const;  // slot 0-4: x, y, z, w, t
  int32_t Query(EncQuery q) const;
  // ALU opcode of the chained (previous-result) form of an IR opcode, or 0.
  int32_t ChainedAluOpcode(uint32_t irOpcode) const;
  int32_t ClauseModeTranslation(bool flag, int32_t k) const;
  int32_t StreamWriteOpcode(int32_t stream, int32_t buffer) const;
  int32_t RingWriteOpcode(int32_t stream) const;
  // A plain CF word that starts a clause of its own kind (the GDS clause).
  bool IsExtraClauseWord(const uint32_t* w) const;
  // Opcode of a capability-table row under the chip's ISA variant bits.
  int32_t RemapOpcode(uint32_t variant, int32_t opcode) const;

 protected:
  explicit TovanLowLevelAssem(VliwGeneration g) : generation_(g) {}
  int Gen() const { return static_cast<int>(generation_); }
  bool IsNewer() const { return generation_ >= VliwGeneration::Vexan; }

 private:
  VliwGeneration generation_ = VliwGeneration::Tovan;
};

class UlvanLowLevelAssem : public TovanLowLevelAssem {
 public:
  UlvanLowLevelAssem() : TovanLowLevelAssem(VliwGeneration::Ulvan) {}
};

class VexanLowLevelAssem : public TovanLowLevelAssem {
 public:
  VexanLowLevelAssem() : TovanLowLevelAssem(VliwGeneration::Vexan) {}

 protected:
  explicit VexanLowLevelAssem(VliwGeneration g) : TovanLowLevelAssem(g) {}
};

class WyranLowLevelAssem : public VexanLowLevelAssem {
 public:
  WyranLowLevelAssem() : VexanLowLevelAssem(VliwGeneration::Wyran) {}
};

// The encoder object of a generation, one per process (they hold no data).
const TovanLowLevelAssem* VliwEncoderFor(VliwGeneration g);

// The generation whose words a Kivo-family chip model of generation index g writes.
VliwGeneration KivoEncoderGeneration(int32_t generationIndex);
const TovanLowLevelAssem* KivoEncoder(int32_t generationIndex);

// What a chip model calls to create its encoder: the object lives in the
// compiler's main arena. The fourth generation also installs its hardware
// opcode of IrFlt32ToFlt16 in the chip's capability table (rows: its size).
const TovanLowLevelAssem* CreateLowLevelAssem(Compiler* compiler, VliwGeneration g, OpcodeCapRow* capTable,
                                              uint32_t rows);

}  // namespace orv::sc::vliw
