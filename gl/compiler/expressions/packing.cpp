// The packing built-ins: float vectors into one unsigned integer and back
// (unorm, snorm and half forms), and a double as its two 32-bit words.
#include <bit>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

constexpr uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Pack literal (scale, 0, 1, wrap) by operator.
struct PackRow {
  int32_t op;
  float scale, wrap;
};
constexpr PackRow kPackRows[] = {
    {glsl::EOpPackUnorm2x16, 65535.0f, 256.0f}, {glsl::EOpPackUnorm4x8, 255.0f, 256.0f},
    {glsl::EOpPackSnorm4x8, 127.0f, 256.0f},    {glsl::EOpPackHalf2x16, 255.0f, 256.0f},
    {glsl::EOpPackSnorm2x16, 32767.0f, 65536.0f},
};

// Unpack literal (x, 255, 127, wrap) by operator; x is the scale of the
// 16-bit forms and -1 for the others.
struct UnpackRow {
  int32_t op;
  uint32_t x, w;
};
constexpr UnpackRow kUnpackRows[] = {
    {glsl::EOpUnpackUnorm2x16, 0x477FFF00u, 0xC0010204u}, {glsl::EOpUnpackSnorm2x16, 0x46FFFE00u, 0xC0000100u},
    {glsl::EOpUnpackUnorm4x8, 0xBF800000u, 0xC0010204u},  {glsl::EOpUnpackSnorm4x8, 0xBF800000u, 0xC0010204u},
    {glsl::EOpUnpackHalf2x16, 0xBF800000u, 0xC0010204u},
};

// cmp controls: relation ge against 0; relation le against 1.0.
constexpr uint32_t kCmpNotNegative = 2u << 16;
constexpr uint32_t kCmpAtMostOne = 0x84u << 16;
// Zero-operation control "inf_else_max" of divides.
constexpr uint32_t kInfElseMax = 3u << 16;

GLOperand Repeated(GLOperand o, uint32_t selector) {
  o.SetSwizzle(selector, selector, selector, selector);
  return o;
}

GLOperand FirstOnly(GLOperand o, uint32_t selector) {
  o.SetSwizzle(selector, kSelAbsent, kSelAbsent, kSelAbsent);
  return o;
}

GLOperand Writing(GLOperand o, int k) {
  o.components = (o.components & ~operand_bits::kSelectorMask) | (static_cast<uint32_t>(k + 1) << (3 * k));
  return o;
}

GLOperand Negated(GLOperand o) {
  o.components ^= operand_bits::kNegateAll;
  return o;
}

// One instruction from the stack with the opcode word as given.
void FromStack(GLCompiler& c, uint32_t word, int n) {
  il::IlInstruction record;
  record.Init(word & 0xFFFFu, nullptr);
  record.token = word;
  c.EmitFromOperandStack(record, n);
}

// The register offset and two word selectors of an operand's first double:
// double 1 is xy, 2 zw, 3 and 4 the same pairs of the next register.
GLOperand FirstDoubleWords(GLOperand o) {
  const uint32_t first = SelectorOf(o.components, 0);
  const uint32_t low = first == kSelY || first == kSelW ? kSelZ : kSelX;
  if (first == kSelZ || first == kSelW) {
    const uint32_t offset = ((o.components >> operand_bits::kRegisterOffsetShift) & 7u) + 1;
    o.components = (o.components & ~(7u << operand_bits::kRegisterOffsetShift)) |
                   ((offset & 7u) << operand_bits::kRegisterOffsetShift);
  }
  // A negated double read as words negates its high word only.
  if ((o.components & operand_bits::kNegateAll) != 0) {
    o.components &= ~operand_bits::kNegateAll;
    o.components ^= (1u << (operand_bits::kNegateXShift + 1)) | (1u << (operand_bits::kNegateXShift + 3));
  }
  o.SetSwizzle(low, low + 1, kSelAbsent, kSelAbsent);
  return o;
}

// Internal opcodes of the emulated double form's input and output.
constexpr uint32_t kOpConvertInput = 555;
constexpr uint32_t kOpConvertOutput = 556;

}  // namespace

bool EmitPackingFunction(GLCompiler& c, glsl::TIntermUnary* node) {
  const int32_t op = node->GetOp();
  if (op == glsl::EOpPackDouble2x32) {
    c.EmitPackDouble2x32(node);
    return true;
  }
  if (op == glsl::EOpUnpackDouble2x32) {
    c.EmitUnpackDouble2x32(node);
    return true;
  }
  for (const PackRow& row : kPackRows)
    if (row.op == op) {
      c.EmitPack(node, op);
      return true;
    }
  for (const UnpackRow& row : kUnpackRows)
    if (row.op == op) {
      c.EmitUnpack(node, op);
      return true;
    }
  return false;
}

void GLCompiler::EmitPack(glsl::TIntermUnary* node, int32_t op) {
  const PackRow* row = nullptr;
  for (const PackRow& r : kPackRows)
    if (r.op == op) row = &r;
  const size_t depth = operandStack.size();
  GLSymbol* literal = NewFloatLiteralSymbol(Bits(row->scale), 0, Bits(1.0f), Bits(row->wrap));
  const GLOperand P = WholeOperand(literal);
  VisitUnaryOperand(node);
  if (!compileOk || operandStack.size() != depth + 1 || operandStack.back().symbol == nullptr) {
    PopOperandsTo(depth);
    PushNodeResultTemp(node);
    return;
  }
  const SCLTypeDesc vDesc = operandStack.back().symbol->typeDesc;
  const GLOperand F = WholeOperand(NewTempSymbol(vDesc));
  SCLTypeDesc nodeDesc;
  DescribeNode(nodeDesc, node);
  const GLOperand R = WholeOperand(CreateTempSymbol(nodeDesc, glsl::kTypeUInt));
  const bool signedForm = op == glsl::EOpPackSnorm4x8 || op == glsl::EOpPackSnorm2x16;
  if (signedForm) {
    const GLOperand H = WholeOperand(NewTempSymbol(vDesc));
    const GLOperand v = PopOperand();
    PushOperand(Repeated(P, kSelZ));
    PushOperand(Negated(Repeated(P, kSelZ)));
    PushOperand(v);
    PushOperand(H);
    FromStack(*this, IlOp("clamp"), 4);  // H = clamp(v, -1, 1)
    PushOperand(Repeated(P, kSelX));
    PushOperand(H);
    FromStack(*this, IlOp("mul"), 3);  // H = scale H
    // Toward zero before the wrap: a negative value is then exact, so it
    // packs as the front end folds it (-0.3 gives -38, not -39).
    PushOperand(H);
    FromStack(*this, IlOp("trc"), 2);
    PushOperand(Repeated(P, kSelW));
    PushOperand(F);
    FromStack(*this, IlOp("add"), 3);  // F = wrap + H
    PushOperand(H);
    PushOperand(H);
    PushOperand(F);
    FromStack(*this, IlOp("cmp") | kCmpNotNegative, 4);  // F = H >= 0 ? H : F
  } else if (op == glsl::EOpPackHalf2x16) {
    PushOperand(F);
    FromStack(*this, IlOp("f2f16"), 2);
  } else {
    operandStack.back().components |= operand_bits::kClamp;
    PushOperand(Repeated(P, kSelX));
    PushOperand(F);
    FromStack(*this, IlOp("mul"), 3);  // F = scale clamp01(v)
  }
  if (op == glsl::EOpPackUnorm4x8 || op == glsl::EOpPackSnorm4x8) {
    PushOperand(R);
    FromStack(*this, IlOp("f2u4"), 2);
    return;
  }
  if (op != glsl::EOpPackHalf2x16) {
    PushOperand(F);
    FromStack(*this, IlOp("ftou"), 2);
  }
  // R = F.y * 0x10000 + F.x.
  operandStack.back() = Repeated(operandStack.back(), kSelX);
  const GLOperand F1 = operandStack.back();
  PushOperand(FirstOnly(WholeOperand(NewLiteralSymbol(0x10000u, 0, 0, 0)), kSelX));
  PushOperand(Repeated(F1, kSelY));
  PushOperand(R);
  FromStack(*this, IlOp("umad"), 4);
}

void GLCompiler::EmitUnpack(glsl::TIntermUnary* node, int32_t op) {
  const UnpackRow* row = nullptr;
  for (const UnpackRow& r : kUnpackRows)
    if (r.op == op) row = &r;
  const GLOperand U = WholeOperand(NewFloatLiteralSymbol(row->x, Bits(255.0f), Bits(127.0f), row->w));
  SCLTypeDesc nodeDesc;
  DescribeNode(nodeDesc, node);
  GLSymbol* t1 = CreateTempSymbol(nodeDesc, glsl::kTypeFloat);
  const GLOperand T1 = WholeOperand(t1);
  const GLOperand T2 = WholeOperand(CreateTempSymbol(t1->typeDesc, glsl::kTypeFloat));
  const size_t depth = operandStack.size();
  VisitUnaryOperand(node);
  if (!compileOk || operandStack.size() != depth + 1) {
    PopOperandsTo(depth);
    PushOperand(T1);
    return;
  }
  const GLOperand u = PopOperand();
  const bool bytes = op == glsl::EOpUnpackUnorm4x8 || op == glsl::EOpUnpackSnorm4x8;
  if (bytes) {
    for (int k = 0; k < 4; ++k) {
      PushOperand(u);
      PushOperand(Writing(T2, k));
      FromStack(*this, IlOp("unpack0") + static_cast<uint32_t>(k), 2);  // T2.k = byte k of u
      PopOperand();
    }
    PushOperand(FirstOnly(U, op == glsl::EOpUnpackUnorm4x8 ? kSelY : kSelZ));
    PushOperand(T2);
    PushOperand(T1);
    FromStack(*this, IlOp("div") | kInfElseMax, 3);  // T1 = T2 / (255 or 127)
  } else {
    // The halves: y from the high sixteen bits, x from the low.
    const GLOperand K = WholeOperand(NewLiteralSymbol(16, 0xFFFFu, 0, 0));
    const bool half = op == glsl::EOpUnpackHalf2x16;
    if (!half) PushOperand(Repeated(U, kSelX));
    const GLOperand O = half ? T2 : WholeOperand(CreateTempSymbol(t1->typeDesc, glsl::kTypeUInt));
    PushOperand(Repeated(K, kSelX));
    PushOperand(u);
    PushOperand(Writing(O, 1));
    FromStack(*this, IlOp("ushr"), 3);
    PopOperand();
    PushOperand(Repeated(K, kSelY));
    PushOperand(u);
    PushOperand(Writing(O, 0));
    FromStack(*this, IlOp("iand"), 3);
    operandStack.back() = O;
    if (half) {
      PushOperand(T1);
      FromStack(*this, IlOp("f162f"), 2);
      return;
    }
    PushOperand(T2);
    FromStack(*this, IlOp("utof"), 2);
    PushOperand(T1);
    FromStack(*this, IlOp("div") | kInfElseMax, 3);  // T1 = T2 / scale
  }
  if (op != glsl::EOpUnpackSnorm4x8 && op != glsl::EOpUnpackSnorm2x16) return;
  // A value above 1.0 was negative: take it less the wrap, at least -1.
  GLOperand minusOne;
  if (op == glsl::EOpUnpackSnorm4x8) {
    minusOne = Repeated(U, kSelX);
  } else {
    // U.x holds the scale here; the constant selections carry no modifiers.
    minusOne = Repeated(WholeOperand(NewFloatLiteralSymbol(Bits(-1.0f), Bits(-1.0f), Bits(-1.0f), Bits(-1.0f))), kSelX);
  }
  PushOperand(Repeated(U, kSelW));
  PushOperand(T2);
  FromStack(*this, IlOp("add"), 3);  // T2 = T1 + wrap
  PushOperand(minusOne);
  PushOperand(T2);
  FromStack(*this, IlOp("max"), 3);  // T2 = max(-1, T2)
  PushOperand(T1);
  PushOperand(T1);
  PushOperand(T1);
  FromStack(*this, IlOp("cmp") | kCmpAtMostOne, 4);  // T1 = T1 <= 1 ? T1 : T2
}

void GLCompiler::EmitPackDouble2x32(glsl::TIntermUnary* node) {
  const size_t depth = operandStack.size();
  VisitUnaryOperand(node);
  const GLOperand D = NewResultTemp(node);
  if (!compileOk || operandStack.size() != depth + 1 || D.symbol == nullptr) {
    PopOperandsTo(depth);
    PushOperand(D);
    return;
  }
  const GLOperand S = PopOperand();
  const SCLTypeDesc saved = D.symbol->typeDesc;
  if (S.symbol != nullptr) D.symbol->typeDesc = S.symbol->typeDesc;
  D.symbol->typeDesc.basicKind = glsl::kTypeUInt;
  PushOperand(S);
  PushOperand(FirstDoubleWords(D));
  FromStack(*this, IlOp("mov"), 2);
  PopOperand();
  D.symbol->typeDesc = saved;
  D.symbol->typeDesc.basicKind = glsl::kTypeDouble;
  if (Request().doubleEmulationRequested != 0) EmitOperation(kOpConvertInput, D, {D});
  PushOperand(D);
}

void GLCompiler::EmitUnpackDouble2x32(glsl::TIntermUnary* node) {
  const size_t depth = operandStack.size();
  VisitUnaryOperand(node);
  const GLOperand D = NewResultTemp(node);
  if (!compileOk || operandStack.size() != depth + 1) {
    PopOperandsTo(depth);
    PushOperand(D);
    return;
  }
  GLOperand T = PopOperand();
  if (Request().doubleEmulationRequested != 0) {
    const GLOperand S = T;
    T = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
    EmitOperation(kOpConvertOutput, T, {S});
  }
  if (T.symbol == nullptr) {
    PushOperand(D);
    return;
  }
  const SCLTypeDesc saved = T.symbol->typeDesc;
  T.symbol->typeDesc.shape = kShapeVec2;
  T.symbol->typeDesc.basicKind = glsl::kTypeUInt;
  PushOperand(FirstDoubleWords(T));
  PushOperand(D);
  FromStack(*this, IlOp("mov"), 2);
  T.symbol->typeDesc = saved;
  T.symbol->typeDesc.basicKind = glsl::kTypeDouble;
}

}  // namespace orv::SCL
