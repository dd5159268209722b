// The gather family: fetch4 and its comparison and offset forms. The
// component a gather reads is a constant that goes into the instruction's
// extension word; textureGatherOffsets becomes four offset gathers, each
// giving the texel at its own offset in w.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_view.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

constexpr int kDiagComponentNotConstant = 31;
constexpr int32_t kIlRegTemporary = 4;
constexpr int32_t kIlRegLiteralType = 32;

// `offset` says how many arguments to expect and pop, `offsetUsed` whether the instruction reads
// the value; the two differ for operator 246.
struct GatherRow {
  int32_t op;
  bool gatherClass;  // textureGather names: a shadow form takes a separate reference
  bool offset;       // an offset argument is given
  bool offsetUsed;   // ... and applied
};
constexpr GatherRow kGatherRows[] = {
    {241, false, false, false},  // texture4
    {242, false, false, false},  // texture4Cube
    {243, false, true, true},    // texture4Offset
    {244, true, false, false},   // textureGather
    {245, true, true, true},     // textureGatherOffset
    {246, true, true, false},    // textureGatherOffset without the offset extension
    {415, true, true, true},     // textureGatherOffsets
};

// fetch4 by (comparison, offset applied).
constexpr std::array<std::array<uint32_t, 2>, 2> kGatherOpcodes = {{
    {IlOp("fetch4"), IlOp("fetch4po")},
    {IlOp("fetch4c"), IlOp("fetch4poc")},
}};

// Null for an operator outside the table, which EmitTextureGather reports as an internal error.
const GatherRow* FindGatherRow(int32_t op) {
  for (const GatherRow& row : kGatherRows)
    if (row.op == op) return &row;
  return nullptr;
}

// Fractions are cut towards zero, so 2.7 selects component 2. Only unsigned values are reduced to
// 0-3 here; signed ones pass unchanged and are masked when the instruction is written, where -1
// becomes 3.
int32_t ComponentValue(const glsl::TConstValue& v) {
  switch (v.Tag()) {
    case glsl::TConstValue::kFloat: {
      const float f = v.GetFloat();
      // Converting a NaN, an infinity or a float too large for int32_t is undefined in C++, so
      // such values become 0 first.
      return std::isfinite(f) && std::fabs(f) < 1e9f ? static_cast<int32_t>(f) : 0;
    }
    case glsl::TConstValue::kDouble: {
      const double d = v.GetDouble();
      return std::isfinite(d) && std::fabs(d) < 1e9 ? static_cast<int32_t>(d) : 0;
    }
    case glsl::TConstValue::kBool: return v.GetBool() ? 1 : 0;
    case glsl::TConstValue::kUInt: return static_cast<int32_t>(v.GetUInt() & 3u);
    default: return v.GetInt();
  }
}

// Offsets must be temporaries or literals; anything else is copied first.
GLOperand OffsetInRegister(GLCompiler& compiler, ILEmitter& emitter, const GLOperand& offset) {
  if (offset.symbol == nullptr) return offset;
  const int32_t type = offset.symbol->GetILRegisterType();
  if (type == kIlRegTemporary || type == kIlRegLiteralType) return offset;
  // The copy has the type of the original, so its components line up with those of the offset.
  const GLOperand copy = FullReadOperand(compiler, compiler.NewTempSymbol(offset.symbol->typeDesc));
  emitter.EmitOp(IlOp("mov"), copy, &offset, 1);
  return copy;
}

// The decoded call: the flags are settled from the argument count before anything is visited, the
// operands are filled in once they are popped.
struct GatherCall {
  GLOperand sampler, coordinate, reference, offset;
  bool shadow = false, hasReference = false, offsetUsed = false, componentGiven = false;
  int32_t component = 0;
};

// Sources go in a fixed order: coordinate, then the reference of a shadow sampler, then the
// offset. A shadow gather with an offset thus has three sources and uses fetch4poc, a plain one
// has a single source and uses fetch4.
void WriteGatherInstruction(GLCompiler& compiler, ILEmitter& emitter, std::vector<uint32_t>& stream,
                            const GLOperand& destination, const GatherCall& call, const GLOperand& offset) {
  const uint32_t opcode = kGatherOpcodes[call.shadow ? 1 : 0][call.offsetUsed ? 1 : 0];
  il::IlInstruction record;
  // The record's own offset fields stay off, because the offset of a gather travels as a source
  // operand and not as a packed constant.
  record.InitResourceOp(opcode, GLOperandView(call.sampler), false, 0, call.componentGiven,
                        static_cast<uint32_t>(call.component) & 3u, 0, 0, 0);
  std::array<GLOperand, 3> sources;
  int count = 0;
  sources[static_cast<size_t>(count++)] = call.coordinate;
  if (call.shadow) {
    // Without a separate reference the depth is part of the coordinate: z when it has three
    // components, otherwise w.
    sources[static_cast<size_t>(count++)] =
        call.hasReference ? call.reference
                          : MakeShadowReferenceOperand(call.coordinate, call.coordinate.ComponentCount() == 3
                                                                            ? kShadowInZ
                                                                            : kShadowInW);
  }
  if (call.offsetUsed) sources[static_cast<size_t>(count++)] = offset;
  emitter.emitInstruction(record, destination, sources.data(), count, false);
  if (call.sampler.indexReg > 0 && compiler.compileOk) AppendTwoYSources(stream, call.sampler.indexReg);
}

}  // namespace

void AppendTwoYSources(std::vector<uint32_t>& stream, int32_t indexRegister) {
  // The run-time sampler index, read as yyyy, follows the instruction twice.
  const uint32_t token = il::IlOperandToken(kIlRegTemporary, static_cast<uint32_t>(indexRegister)) |
                         il::kIlModifierFollows;
  // Appends four words, a register token and its selector word, twice over. Callers must do this
  // right after emitting the resource instruction and before anything else reaches the stream.
  for (int k = 0; k < 2; ++k) {
    stream.push_back(token);
    stream.push_back(0x1111u);
  }
}

// Classifies the arguments by count, visits them, removes the component operand, has the
// destination pushed, and then pops everything in argument order. These steps depend on one
// another through the operand stack, so their order must be kept.
void EmitTextureGather(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  const GatherRow* row = FindGatherRow(node.GetOp());
  glsl::TIntermAggregate::Sequence& arguments = node.GetSequence();
  const auto total = static_cast<int32_t>(arguments.size());
  if (row == nullptr || total < 2) {
    compiler.ReportError("internal error: a gather with " + std::to_string(total) + " arguments");
    return;
  }
  const auto& parameterTypes = node.ParamBasicTypes();
  // The parameter types recorded on the node take precedence; the type of the first argument is
  // the fallback when none are recorded.
  const int32_t samplerType = !parameterTypes.empty() ? parameterTypes.front()
                              : arguments.front() != nullptr && arguments.front()->AsTyped() != nullptr
                                  ? arguments.front()->AsTyped()->GetBasicType()
                                  : 0;
  GatherCall call;
  call.shadow = ShadowKindOfBasicKind(samplerType) != kNoShadow;
  // An argument beyond sampler, coordinate and offset is the reference for a shadow sampler and
  // the component otherwise. textureGather with three arguments has one extra; textureGatherOffset
  // with three has none.
  const int32_t fixed = 2 + (row->offset ? 1 : 0);
  call.componentGiven = !call.shadow && total > fixed;
  call.hasReference = call.shadow && row->gatherClass && total > fixed;
  call.offsetUsed = row->offset && row->offsetUsed;
  if (total > fixed + 1) {
    compiler.ReportError("internal error: a gather with " + std::to_string(total) + " arguments");
    return;
  }

  for (int32_t i = 0; i < total; ++i) {
    // The check is repeated after the loop to catch a failure in the last argument.
    if (!compiler.compileOk) return;
    compiler.TraverseChild(arguments[static_cast<size_t>(i)]);
    if (i == 1 || (call.shadow && i == 2)) compiler.ConvertArgumentOperand(&node, i);
  }
  if (!compiler.compileOk) return;
  if (call.componentGiven) {
    // The value is taken from the tree, not from the operand that the visit pushed, since it goes
    // into the instruction word.
    glsl::TIntermTyped* argument = arguments.back() != nullptr ? arguments.back()->AsTyped() : nullptr;
    glsl::TIntermConstantUnion* constant = argument != nullptr ? argument->AsConstantUnion() : nullptr;
    if (constant != nullptr && constant->GetConstArray() != nullptr) {
      call.component = ComponentValue(constant->GetConstArray()[0]);
    } else {
      // Still gathered, from component 0, so the translation goes on.
      compiler.Report(kDiagComponentNotConstant);
    }
    // The component was visited last, so its operand is on top. It has to go before the
    // destination is pushed over it.
    compiler.PopOperand();
  }
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    compiler.ReportError("internal error: a texture call outside a function");
    return;
  }
  compiler.DeclareFromType(&node);
  // One more for the destination, one less for a removed component. textureGatherOffset with a
  // component has four arguments and again four operands: sampler, coordinate, offset and
  // destination.
  const int32_t count = total + 1 - (call.componentGiven ? 1 : 0);
  if (static_cast<size_t>(count) > compiler.operandStack.size()) {
    compiler.ReportError("internal error: a gather with " + std::to_string(count) + " operands");
    return;
  }
  compiler.ReverseOperandStackTop(count);
  call.sampler = compiler.PopOperand();
  call.coordinate = compiler.PopOperand();
  if (call.hasReference) call.reference = compiler.PopOperand();
  // Tests `offset` and not `offsetUsed`: an ignored offset was still pushed, and leaving it would
  // make the next pop take it for the destination.
  if (row->offset) call.offset = compiler.PopOperand();
  GLOperand destination = compiler.PopOperand();
  if (call.sampler.symbol == nullptr || call.sampler.symbol->registerNumber < 0) {
    compiler.ReportError("internal error: a gather from a sampler without a resource");
    return;
  }
  ILEmitter emitter(compiler, *stream);

  // With an offset that is not an array this operator falls through to the single gather below.
  if (row->op == 415 && call.offset.symbol != nullptr && call.offset.symbol->IsArray()) {
    // One gather per offset; each gives its own texel in w.
    const int32_t resultKind = destination.symbol != nullptr ? destination.symbol->typeDesc.basicKind : glsl::kTypeFloat;
    // One temporary serves all four gathers, because the w of each is moved out before the next
    // one overwrites it.
    const GLOperand gathered = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeVec4, resultKind));
    for (int32_t i = 0; i < 4 && compiler.compileOk; ++i) {
      GLOperand element = call.offset.symbol->MakeElementOperand(i);
      if (element.symbol == nullptr) {
        compiler.ReportError("internal error: no offset element " + std::to_string(i));
        return;
      }
      compiler.AdoptSymbol(element.symbol);
      // A run-time index on the offset array itself has to carry over to its elements.
      element.indexReg = call.offset.indexReg;
      const GLOperand offset = OffsetInRegister(compiler, emitter, element);
      WriteGatherInstruction(compiler, emitter, *stream, gathered, call, offset);
      GLOperand target = destination;
      // Gather 0 fills x of the destination and gather 3 fills w.
      target.KeepComponent(i);
      GLOperand w = gathered;
      // Replicated so that w is read whichever channel the move writes.
      w.SetSwizzle(kSelW, kSelW, kSelW, kSelW);
      emitter.EmitOp(IlOp("mov"), target, &w, 1);
    }
    compiler.PushOperand(destination);
    return;
  }
  // An empty operand is enough when no offset applies, since WriteGatherInstruction then does not
  // read it.
  const GLOperand offset = call.offsetUsed ? OffsetInRegister(compiler, emitter, call.offset) : GLOperand{};
  WriteGatherInstruction(compiler, emitter, *stream, destination, call, offset);
  compiler.PushOperand(destination);
}

}  // namespace orv::SCL
