// Atomic counters through the global data share or the append buffer.
#include "gl/compiler/builtins/atomic_counters.h"

#include <string>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_tokens.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Turns one atomic-counter call into instruction tokens, working on the global data share or on an
// append buffer as gdsCounters selects. The counter expression is traversed to reach its symbol,
// whose type offset n then names the counter on both paths. The result operand is declared and
// taken off the stack before either path writes its tokens, serves as their destination, and is
// pushed back as the last step. The data-share path pushes raw token words into the stream, while
// the append path hands instruction records to an ILEmitter.
constexpr int kDiagCounterNotVariable = 349;
constexpr int32_t kOpIncrement = 419, kOpDecrement = 420, kOpRead = 421;
constexpr int32_t kBytesPerCounter = 4;

// Source modifier word: x replicated.
constexpr uint32_t kReadX = 0x0000;
constexpr uint32_t kWriteXOnly = 1;
constexpr uint32_t kSourceWithModifier = 0x400000;

uint32_t NegatedX() {
  uint32_t word = 0;
  il::IlMakeSrcModifier(&word, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0);
  return word;
}

// The mask keeps the register number in the low 16 bits, so it cannot run into the register type
// that the destination word carries from bit 16 up.
uint32_t RegisterWord(const GLSymbol& symbol) {
  return static_cast<uint32_t>(SymbolRegisterBase(&symbol)) & 0xFFFF;
}

// A source takes two words here: bit 22 of the first announces the modifier word that follows, so
// the two pushes must stay together and in this order.
void AppendLiteralSource(std::vector<uint32_t>& out, const GLSymbol& literal, uint32_t modifier) {
  out.push_back(RegisterWord(literal) | il::IlOperandToken(kIlRegLiteral, 0) | kSourceWithModifier);
  out.push_back(modifier);
}

}  // namespace

void EmitAtomicCounterOp(GLCompiler& compiler, glsl::TIntermUnary& node, int32_t op, int32_t gdsCounters) {
  if (op != kOpIncrement && op != kOpDecrement && op != kOpRead) {
    compiler.ReportError("internal error: an unexpected atomic-counter operator");
    return;
  }
  glsl::TIntermTyped* counter = node.GetOperand();
  compiler.TraverseChild(counter);
  if (!compiler.compileOk) return;
  // The operand itself is dropped because the code below works from the symbol's offset; popping
  // it keeps the stack balanced.
  compiler.PopOperand();
  int32_t n = 0;
  glsl::TIntermSymbol* variable = counter != nullptr ? counter->AsSymbol() : nullptr;
  if (variable != nullptr && variable->GetBasicType() == glsl::kTypeAtomicUint) {
    n = variable->GetType().Offset();
    if (n < 0) {
      // No address: any number made up here would share another counter.
      compiler.ReportError("atomic counter '" + std::string(variable->GetName()) + "' has no offset");
      return;
    }
  } else {
    compiler.Report(kDiagCounterNotVariable);
  }
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    compiler.ReportError("internal error: an atomic counter outside a function");
    return;
  }

  compiler.DeclareFromType(&node);
  const GLOperand result = compiler.PopOperand();
  if (!compiler.compileOk || result.symbol == nullptr) return;

  if (gdsCounters != 0) {
    compiler.usesGds = 1;
    const uint32_t opcode = op == kOpIncrement ? IlOp("gds_read_add")
                            : op == kOpDecrement ? IlOp("gds_read_sub")
                                                 : IlOp("gds_load");
    // Bits 16-21 hold the register type, and 0x40 shifted by 16 sets bit 22, which announces the
    // write-mask word pushed after it.
    const uint32_t destination =
        ((static_cast<uint32_t>(result.symbol->GetILRegisterType()) & 0x3F) | 0x40) << 16 | RegisterWord(*result.symbol);
    stream->push_back(opcode);
    stream->push_back(destination);
    stream->push_back(kWriteXOnly);
    // The share is addressed in bytes: n = 3 gives the literal 12.
    const GLSymbol* address =
        compiler.NewLiteralSymbol(static_cast<uint32_t>(n) * kBytesPerCounter, 0, 0, 0);
    AppendLiteralSource(*stream, *address, kReadX);
    if (op != kOpRead) {
      const GLSymbol* one = compiler.NewLiteralSymbol(1, 0, 0, 0);
      AppendLiteralSource(*stream, *one, kReadX);
      // With a count of 5 the share returns 5, and adding the negated one makes the result 4.
      if (op == kOpDecrement) {
        // The share hands back the value before the decrement; the
        // function returns the value after it.
        stream->push_back(IlOp("iadd"));
        stream->push_back(destination);
        stream->push_back(kWriteXOnly);
        stream->push_back(destination);
        stream->push_back(kReadX);
        AppendLiteralSource(*stream, *one, NegatedX());
      }
    }
    compiler.PushOperand(result);
    return;
  }

  // Append buffer: alloc hands back the count before its increment, consume
  // the count after its decrement.
  ILEmitter emitter(compiler, *stream);
  // The counter number sits in bits 16-23 of the token, so n = 3 adds 0x00030000.
  const uint32_t counterField = (static_cast<uint32_t>(n) & 0xFF) << 16;
  il::IlInstruction record;
  record.token = (op == kOpDecrement ? IlOp("append_buf_consume") : IlOp("append_buf_alloc")) | counterField;
  record.presence = il::IlInstruction::kToken;
  emitter.emitInstruction(record, result, nullptr, 0, false);
  if (op == kOpRead) {
    // Reading undoes the alloc at once; the alloc's value is the count.
    compiler.DeclareFromType(&node);
    // The consume gets a destination of its own so that it does not overwrite the alloc's value:
    // with a count of 7, result keeps 7 while the count goes to 8 and back.
    const GLOperand undo = compiler.PopOperand();
    il::IlInstruction consume;
    consume.token = IlOp("append_buf_consume") | counterField;
    consume.presence = il::IlInstruction::kToken;
    emitter.emitInstruction(consume, undo, nullptr, 0, false);
  }
  compiler.PushOperand(result);
}

}  // namespace orv::SCL
