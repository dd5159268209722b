// Test-only stage compiler for the texture built-ins: symbols get registers
// as they are met (samplers their resource numbers, gl_FragColor output 0,
// other variables inputs), constants become literals, assignments moves, and
// the texture calls go to the built-ins with the parameters the aggregate
// dispatch gives them.
#pragma once

#include <map>
#include <string>

#include "gl/compiler/builtins/atomic_counters.h"
#include "gl/compiler/builtins/builtin_calls.h"
#include "gl/compiler/builtins/integer_builtins.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "glsl/tree/operators.h"

namespace orv::SCL::testing {

// Turns a parsed GLSL tree into IL words for the tests, with simple rules in place of full symbol
// allocation. The On... visitors push operands on operandStack, and the emitters consume them, so
// the order in which children are visited fixes both operand order and register numbers. Texture
// calls are looked up in kTextureCallRows and go to PrepareSampleArguments; fetches, size queries
// and other built-ins have their own branches. Options such as fetchWords and deprecationOff have
// to be set before compiling, and Program joins literals and code afterwards.
struct TextureCallRow {
  int32_t op;
  // Counts the arguments of the basic form, not those of a given call: texture has 2 here, yet
  // texture(s, uv, 1.5) also carries a bias.
  int32_t arguments;
  bool projective, offset, sparse;
};

// An op without a row falls through to the later branches of OnAggregate, so a test that uses
// another sampling function needs a row here.
inline constexpr TextureCallRow kTextureCallRows[] = {
    {glsl::EOpTexture2D, 2, false, false, false},
    {204, 2, true, false, false},   // texture2DProj
    {217, 2, false, false, false},  // shadow2D
    {331, 2, false, false, false},  // texture
    {332, 2, true, false, false},   // textureProj
    {333, 3, false, false, false},  // textureLod
    {334, 3, false, true, false},   // textureOffset
    {341, 4, false, false, false},  // textureGrad
    {345, 2, false, false, false},  // textureCubeArray
    {427, 4, false, false, true},   // sparseTextureLod
};

class TextureTestCompiler : public EmitTestCompiler {
 public:
  explicit TextureTestCompiler(int32_t stage) : EmitTestCompiler(stage) {}

  // Registers are handed out at first sight and reused by name, so two variables with the same
  // name share one symbol even in different scopes.
  bool OnSymbol(glsl::TIntermSymbol* node) override {
    const std::string name(node->GetName());
    // A reference into the map: a new name starts as null, and the assignment below fills the
    // entry.
    GLSymbol*& symbol = byName_[name];
    if (symbol == nullptr) {
      symbol = NewGLSymbol(node->GetType().IsArray(), false);
      symbols.push_back(symbol);
      symbol->name = name;
      DescribeType(symbol->typeDesc, node->GetType());
      const int32_t basic = node->GetBasicType();
      // Tested before the names, so a sampler called "tex" still gets a resource number and not a
      // temporary.
      if (basic >= glsl::kTypeSampler1D && symbol->typeDesc.shape >= kShapeFirstSampler) {
        symbol->kind = kSymFloatConstant;
        symbol->registerNumber = nextSampler++;
      } else if (name == "gl_FragColor" || name.rfind("out", 0) == 0) {
        symbol->kind = kSymOutput;
        symbol->registerNumber = nextOutput++;
      } else if (name.rfind("tex", 0) == 0) {
        symbol->kind = kSymTemporary;
        symbol->registerNumber = AllocateTempRegisters(symbol->typeDesc);
      } else {
        symbol->kind = kSymInput;
        symbol->registerNumber = nextInput++;
      }
    }
    GLOperand operand;
    operand.symbol = symbol;
    ResetOperandSwizzle(operand);
    PushOperand(operand);
    return false;
  }

  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override {
    std::array<uint32_t, 4> words = {0, 0, 0, 0};
    // The limit of 4 keeps the loop inside the words array; components not given stay 0.
    const int n = std::min(node->GetType().GetNominalSize(), 4);
    for (int i = 0; i < n; ++i) {
      const glsl::TConstValue& v = node->GetConstArray()[i];
      if (v.Tag() == glsl::TConstValue::kFloat) {
        const float f = v.GetFloat();
        // Copies the bit pattern, not the number: 1.5 is stored as 0x3FC00000.
        std::memcpy(&words[static_cast<size_t>(i)], &f, 4);
      } else {
        words[static_cast<size_t>(i)] = static_cast<uint32_t>(v.GetInt());
      }
    }
    GLOperand operand;
    operand.symbol = node->GetBasicType() == glsl::kTypeFloat
                         ? NewFloatLiteralSymbol(words[0], words[1], words[2], words[3])
                         : NewLiteralSymbol(words[0], words[1], words[2], words[3]);
    // Selectors past the constant's size repeat x, so a scalar reads xxxx and a vec2 reads xyxx,
    // and the zero padding is not used as a value.
    operand.SetSwizzle(kSelX, n > 1 ? kSelY : kSelX, n > 2 ? kSelZ : kSelX, n > 3 ? kSelW : kSelX);
    PushOperand(operand);
    return false;
  }

  bool OnBinary(bool, glsl::TIntermBinary* node) override {
    if (node->GetOp() == glsl::EOpAdd) {
      // The right side comes first, which leaves the left operand above it on the stack. The
      // destination is pushed last, so the add reads destination, left, right from the top.
      TraverseChild(node->GetRight());
      TraverseChild(node->GetLeft());
      DeclareFromType(node);
      EmitStackOp(IlOp("add"), 3);
      return false;
    }
    if (node->GetOp() != glsl::EOpAssign) return RecordingCompiler::OnBinary(true, node);
    TraverseChild(node->GetRight());
    TraverseChild(node->GetLeft());
    EmitStackOp(IlOp("mov"), 2);
    // The move leaves its destination on the stack; dropping it here keeps statements from piling
    // up operands.
    PopOperand();
    // The children were visited above, and false keeps the traverser from visiting them a second
    // time.
    return false;
  }

  bool OnUnary(bool, glsl::TIntermUnary* node) override {
    if (node->GetOp() >= 419 && node->GetOp() <= 421) {  // the atomic counters
      EmitAtomicCounterOp(*this, *node, node->GetOp(), gdsCounters);
      return false;
    }
    if (IsSizeQuery(node->GetOp())) {
      EmitTextureSize(*this, *node, swizzleElement);
      return false;
    }
    if (EmitBuiltInUnary(*this, *node)) return false;
    return RecordingCompiler::OnUnary(true, node);
  }

  bool OnAggregate(bool, glsl::TIntermAggregate* node) override {
    for (const TextureCallRow& row : kTextureCallRows) {
      if (row.op != node->GetOp()) continue;
      PrepareSampleArguments(*this, *node, row.arguments, row.projective, row.offset, row.sparse);
      // For texture2D the suggested replacement is texture (331). Other rows pass their own op
      // twice, so they name no different replacement.
      WarnDeprecatedTextureFunction(*this, row.op, row.op == glsl::EOpTexture2D ? 331 : row.op, deprecationOff);
      return false;
    }
    if (EmitIntegerBuiltIn(*node)) return false;
    if (IsSizeQuery(node->GetOp())) {
      EmitTextureSize(*this, *node, swizzleElement);
      return false;
    }
    if (node->GetOp() == 335 || node->GetOp() == 336) {  // texelFetch, texelFetchOffset
      PrepareFetchArguments(*this, *node, node->GetOp() == 336, fetchWords, swizzleElement);
      return false;
    }
    // The rest as the product routes them.
    if (EmitBuiltInAggregate(*this, *node)) return false;
    // For plain sequences and function bodies the children are walked here, and whatever operands
    // they leave are dropped back to the depth on entry.
    const size_t depth = operandStack.size();
    for (glsl::TIntermNode* child : node->GetSequence()) TraverseChild(child);
    PopOperandsTo(depth);
    return false;
  }

  static bool IsSizeQuery(int32_t op) { return op == 330 || (op >= 247 && op <= 257); }

  // Descriptor k of the buffer swizzle: constant register 100 + k.
  static GLOperand SwizzleDescriptor(GLCompiler& compiler, int32_t k) {
    auto* symbol = new GLSymbol();
    compiler.symbols.push_back(symbol);
    symbol->name = kTexBufferSwizzleName;
    symbol->kind = kSymFloatConstant;
    // Samplers are float constants as well, numbered from 0, so starting at 100 keeps the
    // descriptors apart from them in the expected text: descriptor 0 is c100.
    symbol->registerNumber = 100 + k;
    symbol->typeDesc.basicKind = glsl::kTypeUInt;
    symbol->typeDesc.shape = kShapeVec4;
    GLOperand operand;
    operand.symbol = symbol;
    return operand;
  }

  // The integer, bit-field, media and barrier built-ins, as the aggregate
  // dispatch routes them.
  bool EmitIntegerBuiltIn(glsl::TIntermAggregate& node) {
    const int32_t op = node.GetOp();
    switch (op) {
      case glsl::EOpUaddc: EmitUaddc(*this, node); return true;
      case glsl::EOpUsubb: EmitUsubb(*this, node); return true;
      case glsl::EOpImulExtended:
      case glsl::EOpUmulExtended: EmitMulExtended(*this, node); return true;
      case glsl::EOpUbfe:
      case glsl::EOpIbfe:
      case glsl::EOpBfi:
      case glsl::EOpBitfieldExtract:
      case glsl::EOpBitfieldInsert: EmitBitfieldOp(*this, node, op); return true;
      case glsl::EOpSwapc: EmitSwapc(*this, node); return true;
      case glsl::EOpBitAlignInt:
      case glsl::EOpByteAlignInt:
      case glsl::EOpLerpUint: EmitAlignOp(*this, node, op, mediaInstructions); return true;
      case glsl::EOpSad:
      case glsl::EOpSadHi:
      case glsl::EOpSad4: EmitSadOp(*this, node, op, mediaInstructions); return true;
      case glsl::EOpMemoryBarrier: EmitMemoryBarrier(*this, node); return true;
      default: return false;
    }
  }

  // The program the test checks: literal declarations, then the code.
  std::vector<uint32_t> Program() const {
    // Works on a copy, so the instructions vector still holds code alone and tests can index it.
    // The literals go first because a declaration has to precede its use.
    std::vector<uint32_t> body = literals;
    body.insert(body.end(), instructions.begin(), instructions.end());
    return VertexProgram(body);
  }

  int32_t nextSampler = 0;
  int32_t nextInput = 0;
  int32_t nextOutput = 0;
  int32_t deprecationOff = 0;
  int32_t gdsCounters = 0;
  TexelFetchWords fetchWords;
  // Supplies the descriptors for both the buffer fetch and the buffer size query.
  BufferSwizzleElement swizzleElement = &SwizzleDescriptor;
  bool mediaInstructions = true;

 private:
  // Used for lookup alone; the same pointers are also in the symbols list.
  std::map<std::string, GLSymbol*> byName_;
};

}  // namespace orv::SCL::testing
