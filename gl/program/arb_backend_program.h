// ArbBackendProgram: the back end's view (backend::ArbProgram) of a compiled
// ARB program object. It borrows the program, which must outlive it.
//
// Contract:
// - AppendSymbols runs the program's BuildSymbols: the slot map becomes the
//   input-register table, the scratch block its index table, and each
//   symbol record one BeiSymbol (semantic, kind, vertex-column register).
//   A program out of input registers answers status 9 with a log line.
// - FillSlots runs EmitIL over the tables AppendSymbols made (so it must
//   come second) and puts the texture-coordinate registers it reports into
//   the resource map's array of the stage. A failed emission answers
//   status 1 with the program's message.
// - Parameters are the program's parameter table in slot order; a matrix
//   row names its matrix's 16-row block with the variant's row offset and
//   the row folded into the register inside it.
// - InputNumbers are the position, fog and added-fog entries (the IL `v`
//   numbers; the slot map holds each entry's register), -1 for none.
// - Word answers by the program field each number stands for; the program
//   word has no field and answers 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arb/arb_program.h"
#include "gl/backend/arb_program.h"

namespace orv::SCL {

// The line a program out of input registers leaves in the log.
inline constexpr char kArbOutOfInputsText[] = "out of input registers";

class ArbBackendProgram final : public backend::ArbProgram {
 public:
  explicit ArbBackendProgram(arb::ArbProgram& program);

  std::span<const uint32_t> Tokens() const override;
  int32_t Word(backend::ArbWord word) const override;
  uint8_t FlagByte() const override;
  std::span<const backend::ArbParameterBinding> Parameters() const override { return parameters_; }
  std::array<int32_t, 3> InputNumbers() const override;
  std::array<uint8_t, 32> FreeConstants(int which) const override;
  backend::ArbStepStatus FillSlots(std::vector<int32_t>& slotMap, std::span<int32_t> scratch,
                                   backend::StageResourceMap& map) override;
  backend::ArbStepStatus AppendSymbols(std::vector<int32_t>& slotMap, std::span<int32_t> scratch,
                                       std::vector<backend::BeiSymbol>& symbols,
                                       const ResourceLimits* limits) override;
  void SetSamplerTypes(backend::SamplerTables& tables) override;
  void ReleaseOwnedArrays() override;

  const arb::ArbProgram& Program() const { return program_; }

 private:
  arb::ArbProgram& program_;
  std::vector<backend::ArbParameterBinding> parameters_;
  arb::ArbInputTables inputs_;
  arb::ArbTexcoordSlots texcoords_;
  std::vector<arb::ArbSymbolRecord> records_;
};

}  // namespace orv::SCL
