// Routes the built-in calls of this folder by operator, and declares the
// internal uniform arrays the texture built-ins read their per-sampler
// words from.
#include "gl/compiler/builtins/builtin_calls.h"

#include "gl/compiler/builtins/atomic_counters.h"
#include "gl/compiler/builtins/image_builtins.h"
#include "gl/compiler/builtins/integer_builtins.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// Dispatches built-in calls to their emitters by operator number and reports whether the operator
// was one of its own. The aggregate and unary entries test operator ranges first, and the
// aggregate one then falls through to a switch over single operators. Compile words are read from
// the compiler's translator flags here and passed down as arguments, the texel-fetch ones bundled
// into one struct. Fetches and size queries also receive TexBufferSwizzleElement as a callback,
// through which they can obtain an element of the internal swizzle array. Diagnostics and operands
// travel through the shared compiler object.
TexelFetchWords FetchWords(const GLCompiler& compiler) {
  TexelFetchWords words;
  words.fragmentMaskFetch = compiler.translatorFlags.fragmentMaskFetch != 0;
  words.fragmentMaskBase = compiler.translatorFlags.fragmentMaskBase;
  words.bufferSwizzle = compiler.translatorFlags.bufferSwizzle != 0;
  return words;
}

// Size queries can arrive as aggregate or as unary nodes, so both dispatchers share this test and
// must keep agreeing on it.
bool IsSizeOperator(int32_t op) { return op == glsl::EOpTextureSize || (op >= 247 && op <= 257); }

}  // namespace

// Declares or finds the whole array under its name, then makes an operand for element k. The range
// test comes first, so an index outside the array declares nothing. The array type has
// kMaxSamplerResources elements whatever k is, so calls with the same name, kind and component
// count ask for the same type.
GLOperand InternalArrayElement(GLCompiler& compiler, const char* name, int32_t basicKind, int32_t components,
                               int32_t k) {
  if (k < 0 || k >= kMaxSamplerResources) return {};
  glsl::TType type;
  type.SetArraySize1(static_cast<glsl::TBasicType>(basicKind), components, 1, false, kMaxSamplerResources);
  type.SetQualifier(glsl::kQualUniform);
  const GLOperand array = compiler.GetBuiltinUniformOperand(name, basicKind, type);
  if (array.symbol == nullptr) return {};
  for (int32_t i = 0; i < kMaxSamplerResources; ++i) array.symbol->MarkElementUsed(i);
  GLOperand element = array.symbol->MakeElementOperand(k);
  if (element.symbol == nullptr) return {};
  compiler.AdoptSymbol(element.symbol);
  // The link leads from the element back to the array it was cut from.
  element.symbol->parent = array.symbol;
  return element;
}

GLOperand TexBufferSwizzleElement(GLCompiler& compiler, int32_t k) {
  return InternalArrayElement(compiler, kTexBufferSwizzleName, glsl::kTypeUInt, 4, k);
}

// True means that the operator belongs here, not that its translation succeeded; a failed compile
// shows in the compiler's own state.
bool EmitBuiltInAggregate(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  const int32_t op = node.GetOp();
  const GLCompiler::TranslatorFlags& flags = compiler.translatorFlags;
  if ((op >= 225 && op <= 240) || op == glsl::EOpTexelFetch || op == glsl::EOpTexelFetchOffset) {
    // Of the numbered fetch operators, 231-236 are the forms with an offset argument; 225-230 and
    // 237-240 have none.
    const bool offset = (op >= 231 && op <= 236) || op == glsl::EOpTexelFetchOffset;
    PrepareFetchArguments(compiler, node, offset, FetchWords(compiler), &TexBufferSwizzleElement);
    return true;
  }
  if ((op >= 241 && op <= 246) || op == glsl::EOpTextureGatherOffsets) {
    EmitTextureGather(compiler, node);
    return true;
  }
  if (IsSizeOperator(op)) {
    EmitTextureSize(compiler, node, &TexBufferSwizzleElement);
    return true;
  }
  if (op >= glsl::EOpSparseTexture && op <= glsl::EOpSparseTextureProjGradOffset) {
    EmitSparseTextureSample(compiler, node);
    return true;
  }
  if (op == glsl::EOpVertexFetch) {
    // They stand for inputs the vertex stage declares for a sampler and
    // index (EmitVertexFetch looks them up), but nothing says which inputs
    // those are: no declaration fills the function record's fetch map.
    compiler.ReportError(
        "vertex fetches are not translated yet: no vertex input is declared for a vertex sampler and index\n");
    return true;
  }
  // The bound is inclusive, so this covers thirteen consecutive operators and depends on their
  // staying contiguous in the enumeration.
  if (op >= glsl::EOpImageLoad && op <= glsl::EOpImageLoad + 12) {
    EmitImageOp(compiler, node, op, flags.multisampleImages);
    return true;
  }
  switch (op) {
    case glsl::EOpUaddc: EmitUaddc(compiler, node); return true;
    case glsl::EOpUsubb: EmitUsubb(compiler, node); return true;
    case glsl::EOpImulExtended:
    case glsl::EOpUmulExtended: EmitMulExtended(compiler, node); return true;
    case glsl::EOpUbfe:
    case glsl::EOpIbfe:
    case glsl::EOpBfi:
    case glsl::EOpBitfieldExtract:
    case glsl::EOpBitfieldInsert: EmitBitfieldOp(compiler, node, op); return true;
    case glsl::EOpSwapc: EmitSwapc(compiler, node); return true;
    case glsl::EOpBitAlignInt:
    case glsl::EOpByteAlignInt:
    case glsl::EOpLerpUint: EmitAlignOp(compiler, node, op, flags.mediaInstructions != 0); return true;
    case glsl::EOpSad:
    case glsl::EOpSadHi:
    case glsl::EOpSad4: EmitSadOp(compiler, node, op, flags.mediaInstructions != 0); return true;
    case glsl::EOpMemoryBarrier: EmitMemoryBarrier(compiler, node); return true;
    default: return false;
  }
}

bool EmitBuiltInUnary(GLCompiler& compiler, glsl::TIntermUnary& node) {
  const int32_t op = node.GetOp();
  if (IsSizeOperator(op)) {
    EmitTextureSize(compiler, node, &TexBufferSwizzleElement);
    return true;
  }
  // The order matters: the buffer operand is popped before the result is declared, because
  // EmitBufferInfo writes to whatever operand is on top of the stack and leaves it there as the
  // call's value.
  if (op == glsl::EOpBufferSize) {
    compiler.TraverseChild(node.GetOperand());
    if (!compiler.compileOk) return true;
    const GLOperand buffer = compiler.PopOperand();
    compiler.DeclareFromType(&node);
    EmitBufferInfo(compiler, buffer);
    return true;
  }
  if (op >= glsl::EOpAtomicCounterIncrement && op <= glsl::EOpAtomicCounter) {
    EmitAtomicCounterOp(compiler, node, op, compiler.translatorFlags.gdsCounters);
    return true;
  }
  return false;
}

}  // namespace orv::SCL
