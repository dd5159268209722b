// The emitter the translation files share: register mapping, operand
// writing, the condition routines, and one entry per opcode group. Private to
// arb_il_*.cpp; the public contract is arb_il_translate.h.
//
// Each group entry appends one instruction's tokens to a buffer that goes to
// the program only when the whole instruction translated, so a failure never
// leaves half an instruction in the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arb/arb_il_opcodes.h"
#include "arb/arb_il_operands.h"
#include "arb/arb_il_translate.h"
#include "arb/arb_program.h"

namespace orv::arb {

// One operand as written: the mapped register and its modifier word.
struct ArbIlOperand {
  ArbIlSource reg;
  std::uint32_t modifier = 0;
};

// MapDestination's result.
struct ArbIlDestination {
  ArbIlOperand operand;       // register (or x[] element) with the destination modifier
  bool result = false;        // a shader output
  std::uint32_t writeMask = 0;
};

class ArbIlEmitter {
 public:
  explicit ArbIlEmitter(ArbProgram& program, const ArbMainEpilogue* epilogue = nullptr);

  ArbBodyResult EmitInstructions();
  ArbBodyResult EmitPositionTransform();

  // --- mapping (both stages) ---
  bool MapDestination(const ArbProgramInstruction& record, ArbIlDestination& out);
  bool MapSource(const ArbProgramInstruction& record, unsigned k, ArbIlOperand& out);

 private:
  using Record = ArbProgramInstruction;

  // --- groups (arb_il_alu.cpp, arb_il_texture.cpp, arb_il_flow.cpp) ---
  bool EmitAlu(const Record& r);
  bool EmitTexture(const Record& r);
  bool EmitFetch(const Record& r);
  bool EmitFlow(const Record& r);
  bool EmitStack(const Record& r);
  bool EmitConditionMove(const Record& r);
  bool EmitUav(const Record& r);
  bool EmitKill(const Record& r);

  // --- shared routines ---
  bool Dispatch(const Record& r);
  // The destination an instruction computes into (I6 under a condition
  // mask), the sources mapped with their relative-address preludes.
  struct Prepared {
    ArbIlDestination dst;     // the real destination
    ArbIlOperand target;      // where the instruction writes
    bool conditional = false;
    std::vector<ArbIlOperand> sources;
  };
  bool Prepare(const Record& r, unsigned sources, Prepared& out, bool destination = true);
  // After the instruction: the conditional write and the condition update.
  bool Finish(const Record& r, const Prepared& p);
  bool EmitConditionTest(std::uint16_t rule, const ArbSwizzle& swizzle, const ArbIlOperand& target);
  bool EmitConditionalWrite(std::uint16_t rule, const ArbSwizzle& swizzle, const ArbIlDestination& dst);
  // set target := cc relation 0.0 (TR and FL compare 0.0 with itself).
  bool EmitConditionSet(std::uint16_t rule, const ArbIlOperand& target);

  // --- registers ---
  bool Internal(unsigned slot, ArbIlOperand& out, std::uint32_t modifier);
  ArbIlOperand Scratch(unsigned k, std::uint32_t modifier) const;  // r(T + k)
  ArbIlOperand Temp(std::uint32_t number, std::uint32_t modifier) const;
  bool AddressRegister(ArbBindingKind kind, std::uint32_t number, ArbIlOperand& out, std::uint32_t modifier);
  static ArbIlOperand WithModifier(ArbIlOperand operand, std::uint32_t modifier) {
    operand.modifier = modifier;
    return operand;
  }

  // --- writing ---
  void Op(std::uint32_t opcode, std::uint32_t control = 0) { buffer_.push_back(opcode | control << kIlControlShift); }
  void Put(const ArbIlOperand& operand) { AppendArbSourceOperand(buffer_, operand.reg, operand.modifier); }
  void Instruction(std::uint32_t opcode, std::uint32_t control, const ArbIlOperand& dst,
                   std::initializer_list<ArbIlOperand> sources);
  bool Fail(std::string message);
  // The caller's epilogue, where main ends; then endmain.
  bool RunEpilogue();
  bool EndMain();

  bool Vertex() const { return vertex_ != nullptr; }
  std::uint32_t T() const { return program_.Temporaries(); }

  ArbProgram& program_;
  ArbVertexProgram* vertex_ = nullptr;
  std::size_t index_ = 0;  // the record being translated
  ArbTokens buffer_;
  std::string error_;
  const ArbMainEpilogue* epilogue_ = nullptr;
  bool wroteResult_ = false;
  std::uint32_t blocks_ = 0;  // if and loop blocks open around the record
};

}  // namespace orv::arb
