// The chip model of the fourth VLIW generation (generation indexes 8 and 11)
// and its holder. Its scheduling model is not part of this build: a Tessmar
// compiler is created, answers its capability questions, and fails every
// shader with kStatusInternal rather than scheduling with another
// generation's model.
#pragma once

#include "sc/target/brolla/brolla.h"

namespace orv::sc {

class Tessmar : public Brolla {
 public:
  Tessmar(Compiler* compiler, int32_t generation, const KivoSeams* seams, bool buildTables);

  int32_t tessmarField = 0;

  // No scheduling models: the compile fails at its first shader.
  void CreateSchedulingModels(Compiler*) override {}
  void BeginShader(Compiler*) override;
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

class TessmarChip final : public VliwChipHolder {
 public:
  static TessmarChip* Create(Compiler* compiler, int32_t generation, const KivoSeams* seams);
};

// The chip factory of the VLIW generations this build models: the holder of
// a Kivo, Brolla or Tessmar row (the compiler owns it from its first step),
// null for any other row or a generation index the row's family lacks.
HwChip* BuildVliwChipHolder(Compiler* compiler, const ChipModelRow& row, const KivoSeams* seams);

}  // namespace orv::sc
