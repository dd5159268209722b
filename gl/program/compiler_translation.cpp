#include "gl/program/compiler_translation.h"

#include <algorithm>
#include <climits>
#include <string>

#include "gl/compiler/builtins/builtin_calls.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/linkinfo/uniform_blocks.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/member_info.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/program/stage_compilers.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

int32_t CompilerTranslation::AllocateRegisters(GLStageCompiler& c, GLSymbol& symbol, const glsl::TType& type,
                                               RegisterSource source) {
  switch (source) {
    case RegisterSource::kInput: return c.AllocateInputRegisters(symbol, type, false);
    case RegisterSource::kInputPerVertex: return c.AllocateInputRegisters(symbol, type, true);
    case RegisterSource::kOutput: return c.TakeCounted(c.nextOutputRegister, symbol.typeDesc, symbol.name);
    case RegisterSource::kTemporary: return c.AllocateTempRegisters(symbol.typeDesc);
  }
  return -1;
}

void CompilerTranslation::Declare(GLStageCompiler& c, DeclareAction action, GLSymbol& symbol,
                                  glsl::TIntermSymbol& node, bool indexed) {
  switch (action) {
    case DeclareAction::kTemporary: c.AssignSymbolRegisters(&symbol, indexed); return;
    case DeclareAction::kUniform: c.DeclareUniform(&symbol, &node); return;
    case DeclareAction::kBindable: c.DeclareBindableUniform(&symbol, &node); return;
    case DeclareAction::kArrayBuffer: c.DeclareArrayBuffer(&symbol, node.GetType(), false); return;
    case DeclareAction::kParameter:
      c.DeclareParameter(&symbol, &node, node.GetTypePointer()->GetQualifier());
      return;
    case DeclareAction::kVertexOutput: {
      // Varyings and the other pre-fragment outputs take output registers
      // in declaration order; the link renumbers them.
      symbol.kind = kSymStageOutput;
      symbol.registerNumber = c.nextOutputRegister;
      const int64_t next = int64_t{c.nextOutputRegister} + int64_t{symbol.typeDesc.RegisterCount()} *
                                                                std::max<int64_t>(symbol.typeDesc.arraySize, 1);
      if (next > INT32_MAX) {
        c.ReportError("'" + symbol.name + "': too many output registers\n");
        return;
      }
      c.nextOutputRegister = static_cast<int32_t>(next);
      c.DeclareStageOutputs(false, &symbol, &node);
      return;
    }
    case DeclareAction::kBlock: DeclareUniformBlockSymbol(c, &symbol, &node); return;
  }
}

GLSymbol* CompilerTranslation::GetOrCreateUniformBlock(GLStageCompiler& c, glsl::TIntermSymbol& node) {
  const glsl::TTypeList* members = node.GetTypePointer()->BlockFields();
  if (members == nullptr) return nullptr;
  return SCL::GetOrCreateUniformBlock(c, *members, node.GetName());
}

// A fresh list each time: a holder refilled per group must not carry the
// previous group's leaves.
bool CompilerTranslation::FillStructElementInfo(GLStageCompiler&, GLSymbol& symbol, const glsl::TType& type,
                                                std::string_view prefix) {
  const glsl::TTypeList* fields = type.StructFields() != nullptr ? type.StructFields() : type.BlockFields();
  if (fields == nullptr) return false;
  auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
  const bool opaque = BuildStructElementInfo(list, *fields, std::string(prefix));
  symbol.SetStructElementInfo(list);
  return opaque;
}

InterpolationClass CompilerTranslation::GetInterpolationMode(int32_t storage, int32_t interpolation) {
  int32_t defaulted = 0;
  const int32_t mode = SCL::GetInterpolationMode(storage, interpolation, &defaulted);
  return {mode, defaulted};
}

int32_t CompilerTranslation::InputInterpolationMode(int32_t interpolationClass, int32_t basicKind, bool perSample) {
  return GetInputInterpolationMode(interpolationClass, basicKind, perSample);
}

void CompilerTranslation::Emit(GLStageCompiler& c, EmitterFamily family, glsl::TIntermAggregate& node,
                               const EmitParams& params) {
  if (family == EmitterFamily::kFunctionDefinition) {
    c.TranslateFunctionDefinition(&node);
    return;
  }
  if (family == EmitterFamily::kFunctionCall) {
    c.TranslateFunctionCall(&node);
    return;
  }
  if (family == EmitterFamily::kTexture) {
    PrepareSampleArguments(c, node, params.argumentCount, params.projective, params.offset, false);
    return;
  }
  if (c.EmitAggregateOperator(&node)) return;
  if (EmitBuiltInAggregate(c, node)) return;
  // Texel fetches, sizes, calls, user functions and the other families are
  // not bound yet: the compile fails naming what it met.
  switch (family) {
    case EmitterFamily::kTexelFetch:
    case EmitterFamily::kGather:
    case EmitterFamily::kTextureSize:
    case EmitterFamily::kSparseSampling:
      c.ReportError("texel fetches, gathers and size queries are not translated yet\n");
      return;
    case EmitterFamily::kSubroutineCall: c.TranslateSubroutineCall(&node); return;
    default:
      c.ReportUntranslatedOperator(node.GetOp());
      return;
  }
}

void CompilerTranslation::WarnDeprecatedTextureFunction(GLStageCompiler& c, glsl::TIntermAggregate&, int32_t op,
                                                        int32_t genericOp) {
  SCL::WarnDeprecatedTextureFunction(c, op, genericOp, c.translatorFlags.deprecationOff);
}

StageTranslation& CompilerTranslationInstance() {
  static CompilerTranslation instance;
  return instance;
}

void BindCompilerTranslation(GLStageCompiler& c, const glsl::TCompileInfo& info) {
  c.SetTranslation(&CompilerTranslationInstance());
  // The chip's double word allows the double types and their d-opcodes;
  // under the emulation the writer turns each into its subroutine call (the
  // float opcodes would read the doubles' words as floats). The other words keep
  // the defaults of a GL compile: one indexed array shared by the variables,
  // array backing stores in indexed arrays, outputs by register, the old
  // texture names warned about in 1.30 shaders, the 1.30 qualifier warnings
  // and the interface reports off unless the request asks for them. The
  // outputs kept unread are the request's.
  GLCompiler::TranslatorFlags flags;
  flags.nativeDoubles = info.doublePrecisionWord == 1 ? 1 : 0;
  flags.keptOutputs = info.keptOutputNames;
  flags.warningOptions = info.warningOptionWord;
  flags.inputInterfaceReport = info.inputInterfaceReport;
  flags.outputInterfaceReport = info.outputInterfaceReport;
  c.translatorFlags = flags;
}

}  // namespace orv::SCL
