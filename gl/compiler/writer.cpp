// The IL instruction writer and the entry of double emulation.
#include "gl/compiler/writer.h"

#include <array>
#include <string>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_tokens.h"
#include "gl/compiler/operand_view.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// Internal opcodes past the IL table: the writer expands them.
constexpr int32_t kInline = -1;

// Each row ties an opcode to its subroutine slot, source count and signature. No row has slot 17,
// so looking that slot up gives null. frexp counts one source although its signature also names an
// integer, because the exponent is an output.
constexpr std::array<EmulatedDoubleOp, 21> kEmulatedOps = {{
    {kOpConvertOutput, 0, 1, "__ZEVX_IFI_DPEMU_CONVERTOUTPUT_D1(d1;"},
    {kOpConvertInput, 1, 1, "__ZEVX_IFI_DPEMU_CONVERTINPUT_D1(d1;"},
    {IlOp("d2f"), 2, 1, "__ZEVX_IFI_DPEMU_D2F_D1(d1;"},
    {IlOp("f2d"), 3, 1, "__ZEVX_IFI_DPEMU_F2D_D1(f1;"},
    {IlOp("dsqrt"), 4, 1, "__ZEVX_IFI_DPEMU_SQRT_D1(d1;"},
    {IlOp("drcp"), 5, 1, "__ZEVX_IFI_DPEMU_RCP_D1(d1;"},
    {IlOp("drsq"), 6, 1, "__ZEVX_IFI_DPEMU_RSQ_D1(d1;"},
    {IlOp("dfrac"), 7, 1, "__ZEVX_IFI_DPEMU_FRAC_D1(d1;"},
    {IlOp("frexp"), 8, 1, "__ZEVX_IFI_DPEMU_FREXP_D1(d1;i1;"},
    {IlOp("ldexp"), 9, 2, "__ZEVX_IFI_DPEMU_LDEXP_D1(d1;i1;"},
    {IlOp("dadd"), 10, 2, "__ZEVX_IFI_DPEMU_ADD_D1(d1;d1;"},
    {IlOp("dmul"), 11, 2, "__ZEVX_IFI_DPEMU_MUL_D1(d1;d1;"},
    {IlOp("ddiv"), 12, 2, "__ZEVX_IFI_DPEMU_DIV_D1(d1;d1;"},
    {IlOp("dlt"), 13, 2, "__ZEVX_IFI_DPEMU_LT_D1(d1;d1;"},
    {IlOp("dge"), 14, 2, "__ZEVX_IFI_DPEMU_GE_D1(d1;d1;"},
    {IlOp("deq"), 15, 2, "__ZEVX_IFI_DPEMU_EQ_D1(d1;d1;"},
    {IlOp("dne"), 16, 2, "__ZEVX_IFI_DPEMU_NE_D1(d1;d1;"},
    {IlOp("dmad"), kInline, 3, "dmad"},
    {IlOp("dmax"), kInline, 2, "dmax"},
    {IlOp("dmin"), kInline, 2, "dmin"},
    {IlOp("dmovc"), kInline, 3, "dmovc"},
}};

bool IsEvaluationOp(uint32_t opcode) {
  return opcode == IlOp("eval_snapped") || opcode == IlOp("eval_sample_index") || opcode == IlOp("eval_centroid");
}

// An operand without a symbol counts as one slot, so a destination of that kind moves one register
// per step.
int32_t SlotsOf(const GLOperand& operand) {
  return operand.symbol != nullptr ? operand.symbol->typeDesc.SlotsPerColumn() : 1;
}

// Register step of expansion step `step`, saturated (the token field takes
// the low 16 bits; allocation already refused registers past them).
int32_t StepRegisters(int32_t step, int32_t slots) {
  // The product is formed in 64 bits so that the clamp sees its true value. Step 3 of a two-slot
  // operand gives 6.
  const int64_t r = int64_t{step} * slots;
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

// Nearly every operand is a token and its modifier: those two words
// straight, anything longer through the operand's own writer.
template <class Operand>
uint32_t* WriteOperandWords(const Operand& operand, uint32_t* out) {
  constexpr uint32_t kPair = Operand::kToken | Operand::kModifier;
  // The test is for equality, not for the two bits being set: an operand with a further word would
  // lose it on this short path.
  if (operand.presence == kPair) {
    out[0] = operand.token;
    out[1] = operand.modifier;
    return out + 2;
  }
  return operand.WriteWords(out);
}

}  // namespace

const EmulatedDoubleOp* FindEmulatedDoubleOp(uint32_t opcode) {
  for (const EmulatedDoubleOp& op : kEmulatedOps)
    if (op.opcode == opcode) return &op;
  return nullptr;
}

const EmulatedDoubleOp* FindEmulationSlot(int32_t slot) {
  // The sign test keeps the inline rows, which carry -1, from answering a lookup of slot -1.
  for (const EmulatedDoubleOp& op : kEmulatedOps)
    if (op.slot >= 0 && op.slot == slot) return &op;
  return nullptr;
}

bool GLCompiler::IsEmulatedDoubleOp(uint32_t opcode) const {
  return Request().doubleEmulationRequested != 0 && FindEmulatedDoubleOp(opcode) != nullptr;
}

// Answers the stream index of the opcode word, or kNoInstruction when the opcode was emulated, the
// destination was refused or the arguments were rejected. For frexp, sources[1] is not read as an
// input: it names where the exponent goes.
size_t GLCompiler::WriteILInstruction(std::vector<uint32_t>& stream, const il::IlInstruction& record,
                                      const GLOperand& destination, const GLOperand* sources, int count,
                                      int32_t step, bool noDestination, bool keepDestination) {
  // The word buffer further down is sized for kMaxWriterSources, so a larger count has to stop
  // here.
  if (count < 0 || count > kMaxWriterSources || (count > 0 && sources == nullptr)) {
    if (compileOk) ReportError("internal error: an instruction with " + std::to_string(count) + " sources");
    return kNoInstruction;
  }
  const uint32_t opcode = il::IlOpcodeOf(record.token);
  const bool evaluation = IsEvaluationOp(opcode);
  const bool frexp = opcode == IlOp("frexp");
  GLOperand working = destination;
  int n = count;
  if (frexp) {
    if (count < 2) {
      if (compileOk) ReportError("internal error: frexp without its exponent output");
      return kNoInstruction;
    }
    // frexp first writes a fresh four-component integer temporary, with the exponent in y and the
    // two words of the mantissa in z and w. Only sources[0] remains an input, so n drops to 1.
    working = GLOperand{};
    working.symbol = NewTempOfKind(kShapeVec4, glsl::kTypeInt);
    SetWriteMaskForShape(working.symbol->typeDesc, working.components);
    n = 1;
  }

  size_t start = kNoInstruction;
  const bool emulated = IsEmulatedDoubleOp(opcode);
  if (emulated) ExpandEmulatedDoubleOp(stream, sources, working, step, opcode);
  il::IlDstOperand dst;
  // keepDestination pins the destination to step 0 while the sources still advance. If
  // BuildDstOperand answers false, neither the instruction nor its index loads reach the stream.
  const bool written = !emulated && (noDestination || BuildDstOperand(dst, working, keepDestination ? 0 : StepRegisters(step, SlotsOf(working))));
  if (written) {
    // One instruction's words gathered first, then added in one step; each
    // source's index load goes out before them as its group is built.
    std::array<uint32_t, il::IlInstruction::kMaxWords + il::IlDstOperand::kMaxWords +
                             kMaxWriterSources * il::IlSrcOperand::kMaxWords>
        words;
    uint32_t* end = record.WriteWords(words.data());
    if (!noDestination) end = WriteOperandWords(dst, end);
    int loopCounter = 0;
    il::IlSrcOperand group;
    for (int k = 0; k < n; ++k) {
      const GLOperand& source = sources[k];
      const int32_t sourceStep = source.symbol != nullptr ? StepRegisters(step, SlotsOf(source)) : step;
      const int before = loopCounter;
      BuildSrcOperand(group, source, sourceStep, loopCounter, evaluation);
      // A changed counter means this source needs an index load. The load goes straight into the
      // stream under the number held before the change, so it lands ahead of the instruction still
      // being gathered in words.
      if (loopCounter != before) il::emitComponentMove(stream, before, GLOperandView(source));
      end = WriteOperandWords(group, end);
    }
    // Taken after the index loads, so the answer points at the opcode and not at a load before it.
    start = stream.size();
    stream.insert(stream.end(), words.data(), end);
  }

  // With emulation, the moves are left out once the compile has failed. Without it, they follow
  // the instruction directly.
  if (frexp && (!emulated || compileOk)) {
    // The exponent goes to the one position the output's first selector
    // names, the mantissa double to the caller's destination.
    GLOperand exponent = sources[1];
    const uint32_t first = SelectorOf(exponent.components, 0);
    // Subtracting 1 turns the selector into a component position. A first selector outside x to w
    // leaves the components as they are.
    if (first >= kSelX && first <= kSelW) exponent.KeepComponent(static_cast<int>(first) - 1);
    il::IlInstruction mov;
    mov.Init(IlOp("mov"), nullptr);
    GLOperand value = working;
    value.SetSwizzle(kSelY, kSelY, kSelY, kSelY);
    WriteILInstruction(stream, mov, exponent, &value, 1, 0, false, false);
    // Repeating z and w lets a destination that writes either xy or zw receive the two words in
    // order. Both moves call this method again with mov, so the recursion goes one level deep.
    value.SetSwizzle(kSelZ, kSelW, kSelZ, kSelW);
    WriteILInstruction(stream, mov, destination, &value, 1, 0, false, false);
  }
  return start;
}

}  // namespace orv::SCL
