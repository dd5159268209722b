/*
 * Starts both program kinds with all parameter slots marked free and a lone end record, so
 * InstructionCount, which subtracts one, gives 0.
 */
#include "arb/arb_program.h"

namespace orv::arb {

ArbProgram::ArbProgram(ArbStage stage, const ArbProgramSettings& settings) : stage_(stage), settings_(settings) {
  freeParameters_.set();
  // Even a program never transferred ends in its end record.
  instructions_.resize(1);
  instructions_.back().opcode = kArbEndOpcode;
}

// Copies the text, so the caller's buffer may go away afterwards.
void ArbProgram::SetError(std::string_view text, std::int32_t position) {
  errorText_.assign(text);
  errorPosition_ = position;
}

ArbVertexProgram::ArbVertexProgram(const ArbProgramSettings& settings) : ArbProgram(ArbStage::kVertex, settings) {}

ArbFragmentProgram::ArbFragmentProgram(const ArbProgramSettings& settings)
    : ArbProgram(ArbStage::kFragment, settings) {}

}  // namespace orv::arb
