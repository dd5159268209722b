// The integer, bit-field, media and barrier built-ins.
#include "gl/compiler/builtins/integer_builtins.h"

#include <array>

#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Emits carry, borrow, extended-multiply, bit-field, conditional-swap, media and barrier
// built-ins. Calls that write output arguments pop their operands into a local array and use an
// ILEmitter, since one call needs two instructions with different destinations. Calls with a
// single result leave their sources on the operand stack, declare the result on top and let
// EmitStackOp take them from there. Type, support and argument-count checks come before the
// arguments are traversed, so a refused call has pushed nothing.
constexpr int kDiagUaddc = 33;
constexpr int kDiagUsubb = 34;
constexpr int kDiagNoAlign = 35;
constexpr int kDiagNoSad = 38;

// fence with the _memory flag (bit 18).
constexpr uint32_t kMemoryFenceToken = IlOp("fence") | 1u << 18;
// Pins the encoded word: bit 18 is 0x40000, and the fence opcode supplies the 0xDA.
static_assert(kMemoryFenceToken == 0x000400DA);

struct OpcodeOfOperator {
  int32_t op;
  uint32_t opcode;
};
constexpr OpcodeOfOperator kThreeSourceMedia[] = {
    {glsl::EOpBitAlignInt, IlOp("bitalign")}, {glsl::EOpByteAlignInt, IlOp("bytealign")},
    {glsl::EOpLerpUint, IlOp("u4lerp")},      {glsl::EOpSad, IlOp("sad")},
    {glsl::EOpSadHi, IlOp("sadhi")},          {glsl::EOpSad4, IlOp("sad4")},
};

// Translates the arguments in order while the compile is good; false when
// it is not (an argument failed, or it had failed before).
bool TraverseArguments(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  for (glsl::TIntermNode* argument : node.GetSequence()) {
    if (!compiler.compileOk) return false;
    compiler.TraverseChild(argument);
  }
  return compiler.compileOk != 0;
}

// The arguments as operands when there are exactly `count` of them.
bool PopArguments(GLCompiler& compiler, glsl::TIntermAggregate& node, size_t count, GLOperand* out) {
  if (node.GetSequence().size() != count) {
    compiler.ReportError("internal error: a built-in call with " + std::to_string(node.GetSequence().size()) +
                         " arguments");
    return false;
  }
  if (!TraverseArguments(compiler, node)) return false;
  // The last argument is on top, so filling from the end puts the first argument in out[0]. The
  // index is tested before it is decremented: a count of 3 visits 2, 1, 0 and stops without acting
  // on the unsigned wrap.
  for (size_t k = count; k-- > 0;) out[k] = compiler.PopOperand();
  return compiler.compileOk != 0;
}

// The error is raised only while the compile is still good, so an earlier failure does not gain a
// second message; callers need only test for null.
std::vector<uint32_t>* CodeStream(GLCompiler& compiler) {
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr && compiler.compileOk) compiler.ReportError("internal error: a built-in call outside a function");
  return stream;
}

// op T, x, y after op2 out, x, y; T is pushed.
void CarryOrBorrow(GLCompiler& compiler, glsl::TIntermAggregate& node, uint32_t flagOpcode, bool negateY) {
  std::array<GLOperand, 3> args;  // x, y, out
  if (!PopArguments(compiler, node, 3, args.data())) return;
  std::vector<uint32_t>* stream = CodeStream(compiler);
  if (stream == nullptr) return;
  ILEmitter emitter(compiler, *stream);
  const std::array<GLOperand, 2> flagSources = {args[0], args[1]};
  // The carry or borrow goes straight into the third argument; the sum or difference below becomes
  // the value of the call.
  emitter.EmitOp(flagOpcode, args[2], flagSources.data(), 2);
  compiler.DeclareFromType(&node);
  const GLOperand result = compiler.PopOperand();
  GLOperand y = args[1];
  // The bits are toggled, not set, so a y that is already negated turns positive again and x -
  // (-a) becomes x + a. For x = 3 and y = 5 the iadd gives 0xFFFFFFFE, the difference modulo 2^32.
  if (negateY) y.components ^= operand_bits::kNegateAll;
  const std::array<GLOperand, 2> sumSources = {args[0], y};
  emitter.EmitOp(IlOp("iadd"), result, sumSources.data(), 2);
  compiler.PushOperand(result);
}

}  // namespace

// The type test looks at the node's own result type, before any argument is translated.
void EmitUaddc(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  if (node.GetBasicType() != glsl::kTypeUInt) {
    compiler.Report(kDiagUaddc);
    return;
  }
  CarryOrBorrow(compiler, node, IlOp("icarry"), false);
}

void EmitUsubb(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  if (node.GetBasicType() != glsl::kTypeUInt) {
    compiler.Report(kDiagUsubb);
    return;
  }
  CarryOrBorrow(compiler, node, IlOp("iborrow"), true);
}

// Both halves go to output arguments, so nothing is pushed as a result. For 0x10000 times 0x10000
// the unsigned form writes 1 to msb and 0 to lsb.
void EmitMulExtended(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  std::array<GLOperand, 4> args;  // x, y, msb, lsb
  if (!PopArguments(compiler, node, 4, args.data())) return;
  std::vector<uint32_t>* stream = CodeStream(compiler);
  if (stream == nullptr) return;
  const bool isUnsigned = node.GetOp() == glsl::EOpUmulExtended;
  ILEmitter emitter(compiler, *stream);
  const std::array<GLOperand, 2> sources = {args[0], args[1]};
  emitter.EmitOp(isUnsigned ? IlOp("umul_high") : IlOp("imul_high"), args[2], sources.data(), 2);
  emitter.EmitOp(isUnsigned ? IlOp("umul") : IlOp("imul"), args[3], sources.data(), 2);
}

void EmitBitfieldOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op) {
  // The two insert operators take four sources and the extracts three; this number drives the
  // argument check, the reversal and the operand count below.
  const int sources = op == glsl::EOpBfi || op == glsl::EOpBitfieldInsert ? 4 : 3;
  if (node.GetSequence().size() != static_cast<size_t>(sources)) {
    compiler.ReportError("internal error: a bit-field call with " + std::to_string(node.GetSequence().size()) +
                         " arguments");
    return;
  }
  // This default serves both insert operators, which do not depend on signedness.
  uint32_t opcode = IlOp("ubit_insert");
  switch (op) {
    case glsl::EOpUbfe: opcode = IlOp("ubit_extract"); break;
    case glsl::EOpIbfe: opcode = IlOp("ibit_extract"); break;
    // The generic extract takes its signedness from the type of its first argument: int selects
    // the sign-extending form, anything else the unsigned one.
    case glsl::EOpBitfieldExtract: {
      const glsl::TIntermTyped* value = node.GetSequence().front()->AsTyped();
      opcode = value != nullptr && value->GetBasicType() == glsl::kTypeInt ? IlOp("ibit_extract")
                                                                           : IlOp("ubit_extract");
      break;
    }
    default: break;
  }
  if (!TraverseArguments(compiler, node)) return;
  // The older names take their sources in argument order; the GLSL 4
  // names in reverse.
  if (op == glsl::EOpUbfe || op == glsl::EOpIbfe || op == glsl::EOpBfi) compiler.ReverseOperandStackTop(sources);
  compiler.DeclareFromType(&node);
  // The extra one is the destination that DeclareFromType has just pushed: 4 operands for an
  // extract, 5 for an insert.
  compiler.EmitStackOp(opcode, sources + 1);
}

// Both selects test src0 and list src1 and src2 in opposite order, so dst0 receives one of the two
// values and dst1 the other. The results live in the output arguments, and nothing is pushed.
void EmitSwapc(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  std::array<GLOperand, 5> args;  // dst0, dst1, src0, src1, src2
  if (!PopArguments(compiler, node, 5, args.data())) return;
  std::vector<uint32_t>* stream = CodeStream(compiler);
  if (stream == nullptr) return;
  ILEmitter emitter(compiler, *stream);
  const std::array<GLOperand, 3> first = {args[2], args[3], args[4]};
  emitter.EmitOp(IlOp("cmov_logical"), args[0], first.data(), 3);
  const std::array<GLOperand, 3> second = {args[2], args[4], args[3]};
  emitter.EmitOp(IlOp("cmov_logical"), args[1], second.data(), 3);
}

namespace {

// The caller supplies the diagnostic for a compile without media instructions; apart from that the
// table decides everything. The three sources are reversed on the stack before the destination is
// declared, so the destination ends up on top, and the count of 4 includes it.
void ThreeSourceMedia(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, bool mediaInstructions,
                      int diagnostic) {
  if (!mediaInstructions) {
    compiler.Report(diagnostic);
    return;
  }
  const OpcodeOfOperator* row = nullptr;
  for (const OpcodeOfOperator& r : kThreeSourceMedia)
    if (r.op == op) row = &r;
  if (row == nullptr || node.GetSequence().size() != 3) {
    compiler.ReportError("internal error: an unexpected media built-in call");
    return;
  }
  if (!TraverseArguments(compiler, node)) return;
  compiler.ReverseOperandStackTop(3);
  compiler.DeclareFromType(&node);
  compiler.EmitStackOp(row->opcode, 4);
}

}  // namespace

// Also serves the lerp operator, which therefore shares the align diagnostic.
void EmitAlignOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, bool mediaInstructions) {
  ThreeSourceMedia(compiler, node, op, mediaInstructions, kDiagNoAlign);
}

void EmitSadOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, bool mediaInstructions) {
  ThreeSourceMedia(compiler, node, op, mediaInstructions, kDiagNoSad);
}

// The fence is one complete token without operands, so it goes directly into the stream and the
// operand stack is left alone.
void EmitMemoryBarrier(GLCompiler& compiler, glsl::TIntermAggregate&) {
  if (!compiler.compileOk) return;
  if (std::vector<uint32_t>* stream = CodeStream(compiler)) stream->push_back(kMemoryFenceToken);
}

}  // namespace orv::SCL
