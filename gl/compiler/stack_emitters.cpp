// The emitting operations of the operand stack.
#include <array>
#include <new>
#include <string>
#include <type_traits>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_view.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

// Also sizes the array in PoppedSources, so the count check in PopOperation must never let more
// sources through than this.
constexpr int kMaxStackSources = GLCompiler::kMaxWriterSources;
// itof/utof: invert, negate-all, register offset and clamp act on the move
// after the conversion, not on the conversion.
constexpr uint32_t kMovedModifiers = 0x3Fu << 12;

// Replaces each absent selector after the first with its left neighbour, so x, y, absent, absent
// becomes x, y, y, y. The loop runs left to right so that a filled value carries on; an absent
// first selector stays absent.
void FillFromLeft(GLOperand& op) {
  uint32_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = SelectorOf(op.components, i);
  for (int i = 1; i < 4; ++i)
    if (s[i] == kSelAbsent) s[i] = s[i - 1];
  op.SetSwizzle(s[0], s[1], s[2], s[3]);
}

il::IlInstruction RecordFrom(uint32_t opcode, const GLOperand* first) {
  il::IlInstruction record;
  if (first != nullptr) {
    const GLOperandView view(*first);
    record.Init(opcode, &view);
  } else {
    record.Init(opcode, nullptr);
  }
  return record;
}

}  // namespace

void GLCompiler::ResetOperandSwizzle(GLOperand& operand) const { operand.ResetSwizzle(); }

namespace {

// The sources of one popped operation. Only the popped ones are made:
// filling all four first (a string store the next copies stall on) cost
// more than the copies themselves on this path.
struct PoppedSources {
  // The empty body leaves the union without live elements. An element may be read only after
  // PopOperation has constructed it.
  PoppedSources() {}
  GLOperand* data() { return values; }
  GLOperand& operator[](size_t k) { return values[k]; }
  union {
    GLOperand values[kMaxStackSources];
  };
};
// The union destroys none of its elements, which is sound only while GLOperand needs no
// destructor.
static_assert(std::is_trivially_destructible_v<GLOperand> && std::is_trivially_copyable_v<GLOperand>);

}  // namespace

// Pops the destination and n - 1 sources (source 0 directly below it);
// false with an internal error for a count the writer cannot take.
static bool PopOperation(GLCompiler& c, int n, int maxSources, GLOperand& destination, PoppedSources& sources) {
  // n counts the destination, so n = 1 has no sources. The check precedes the first pop, so a
  // refused count leaves the stack as it was.
  if (n < 1 || n - 1 > maxSources) {
    if (c.compileOk) c.ReportError("internal error: an operation of " + std::to_string(n) + " operands");
    return false;
  }
  destination = c.PopOperand();
  // Placement new starts the element's lifetime; a plain assignment would write to an object that
  // does not exist yet.
  for (int k = 0; k < n - 1; ++k) ::new (static_cast<void*>(&sources[static_cast<size_t>(k)])) GLOperand(c.PopOperand());
  return true;
}

static std::vector<uint32_t>* InstructionStream(GLCompiler& c) {
  std::vector<uint32_t>* stream = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr && c.compileOk) c.ReportError("internal error: an instruction outside a function");
  return stream;
}

// Takes n operands off and puts the destination back, so the stack shrinks by n - 1. That also
// holds when there is no instruction stream.
void GLCompiler::EmitFromOperandStack(const il::IlInstruction& record, int n) {
  GLOperand destination;
  PoppedSources sources;
  if (!PopOperation(*this, n, kMaxStackSources, destination, sources)) return;
  if (std::vector<uint32_t>* stream = InstructionStream(*this))
    ILEmitter(*this, *stream).emitInstruction(record, destination, sources.data(), n - 1, false);
  PushOperand(destination);
}

void GLCompiler::EmitStackOp(uint32_t opcode, int n) {
  // The destination is on top, so source 0 is the second entry from the end. The record is built
  // from it before the pops, while the pointer is still valid.
  const GLOperand* first = n >= 2 && operandStack.size() >= 2 ? &operandStack[operandStack.size() - 2] : nullptr;
  EmitFromOperandStack(RecordFrom(opcode, first), n);
}

void GLCompiler::EmitComponentwiseFromStack(uint32_t opcode, int n) {
  GLOperand destination;
  PoppedSources sources;
  // Accepts one source fewer than EmitFromOperandStack does.
  if (!PopOperation(*this, n, kMaxStackSources - 1, destination, sources)) return;
  for (int k = 0; k < n - 1; ++k) FillFromLeft(sources[static_cast<size_t>(k)]);
  // Made after the fill, so the record sees source 0 with its completed swizzle.
  const il::IlInstruction record = RecordFrom(opcode, n >= 2 ? &sources[0] : nullptr);
  if (std::vector<uint32_t>* stream = InstructionStream(*this))
    ILEmitter(*this, *stream).emitInstruction(record, destination, sources.data(), n - 1, true);
  PushOperand(destination);
}

// Pops its single operand and pushes nothing back, unlike the other emitters here.
void GLCompiler::EmitUnaryFromStack(uint32_t opcode) {
  const GLOperand operand = PopOperand();
  if (std::vector<uint32_t>* stream = InstructionStream(*this)) ILEmitter(*this, *stream).EmitSourceOnly(opcode, operand);
}

void GLCompiler::EmitConversionFromStack(uint32_t opcode) {
  GLOperand destination = PopOperand();
  const GLOperand source = PopOperand();
  std::vector<uint32_t>* stream = InstructionStream(*this);
  if (stream != nullptr && source.symbol != nullptr && destination.symbol != nullptr) {
    ILEmitter emitter(*this, *stream);
    // The mov applies the source's modifiers while the value is still floating point; the
    // conversion then reads a plain temporary.
    if (opcode == IlOp("ftoi") || opcode == IlOp("ftou")) {
      GLOperand temp{NewTempSymbol(source.symbol->typeDesc)};
      ResetOperandSwizzle(temp);
      emitter.EmitOp(IlOp("mov"), temp, &source, 1);
      emitter.EmitOp(opcode, destination, &temp, 1);
    } else if (opcode == IlOp("itof") || opcode == IlOp("utof")) {
      GLOperand temp{NewTempSymbol(source.symbol->typeDesc)};
      ResetOperandSwizzle(temp);
      GLOperand plain = source;
      // Clears bits 12 to 17 (0x3F000) in the copy only; `source` keeps them for the mov below.
      plain.components &= ~kMovedModifiers;
      emitter.EmitOp(opcode, temp, &plain, 1);
      GLOperand moved = temp;
      // Only the component word comes from the source; symbol and indexing stay those of the
      // temporary.
      moved.components = source.components;
      emitter.EmitOp(IlOp("mov"), destination, &moved, 1);
    } else if (opcode == IlOp("d2f") || opcode == IlOp("f2d")) {
      // Shaped like the destination but of the source's basic kind, since it holds the value
      // before conversion.
      GLOperand temp{CreateTempSymbol(destination.symbol->typeDesc, source.symbol->typeDesc.basicKind)};
      ResetOperandSwizzle(temp);
      emitter.EmitOp(IlOp("mov"), temp, &source, 1);
      emitter.EmitOp(opcode, destination, &temp, 1);
    }
  }
  PushOperand(destination);
}

}  // namespace orv::SCL
