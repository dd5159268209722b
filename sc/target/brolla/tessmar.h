// The chip model of the fourth VLIW generation (generation indexes 8 and 11)
// and its holder. It schedules with the four-slot Wyran model and has no
// trans unit: the assembler spreads a trans-only operation over the vector
// slots. A shader fails with kStatusInternal only when the scheduling model
// could not be made.
//
// Where the bodies live: construction and answers in tessmar.cpp; the
// per-shader IL and capability rows and the expansion scripts in
// tessmar_scripts.cpp; the domain-stage prologue in tessmar_prologue.cpp.
#pragma once

#include "sc/target/brolla/brolla.h"

namespace orv::sc {

class Tessmar : public Brolla {
 public:
  Tessmar(Compiler* compiler, int32_t generation, const KivoSeams* seams, bool buildTables);

  int32_t tessmarField = 0;

  // The Wyran resource model and a Tovan thread model.
  void CreateSchedulingModels(Compiler*) override;
  // Brolla's per-shader reset with this generation's stack values; fails
  // with kStatusInternal without a scheduling model.
  void BeginShader(Compiler*) override;
  // Kivo's assembler for a chip without a trans unit and with a separate
  // end-of-program word.
  MachineAssembler* CreateMachineAssembler(Compiler*) override;
  void InitStageTables(Compiler*) override;
  std::span<const int32_t> GetChipScript(uint32_t scriptId) override;
  // For a domain shader with the descriptor flag: a branch on the patch
  // word's top bit between the body and a clone of it that reads its
  // tessellation inputs from LDS.
  void InsertStagePrologue(Compiler*) override;
  vliw::VliwGeneration GetLowLevelAssemblerKind() const override;
  bool IsRestrictedAluOp(IRInst*, Compiler*, Block*) override;
  void SetTessmarField(int32_t v) override { tessmarField = v; }
  int32_t GetTessmarField() override { return tessmarField; }
  int32_t GetDriverConst31(Compiler*) override;
  int32_t GetDriverConst32(Compiler*) override;
  bool HasFeatureD() override { return true; }
  bool HasFeatureE() override { return true; }
  bool HasFeatureH() override { return true; }
  bool HasFeatureS() override { return true; }
  bool HasMulInt24() override { return true; }
  bool HasFeatureT() const override { return true; }
  bool HasFeatureG() override { return false; }
  bool HasFeatureU() const override { return false; }
  int32_t GetConstantH() override { return 2; }
  int32_t GetConstantI() const override { return 3; }
};

// Whether `inst` reads a tessellation input (`G`) as its first source through
// an opcode that takes one.
bool ReadsTessellationInput(const IRInst* inst);

class TessmarChip final : public VliwChipHolder {
 public:
  static TessmarChip* Create(Compiler* compiler, int32_t generation, const KivoSeams* seams);
};

// The chip factory of the VLIW generations this build models: the holder of
// a Kivo, Brolla or Tessmar row (the compiler owns it from its first step),
// null for any other row or a generation index the row's family lacks.
HwChip* BuildVliwChipHolder(Compiler* compiler, const ChipModelRow& row, const KivoSeams* seams);

}  // namespace orv::sc
