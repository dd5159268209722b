// Image loads, stores and atomics, and the buffer-size query.
#include "gl/compiler/builtins/image_builtins.h"

#include <array>
#include <string>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// Translates image loads, stores and atomics into uav_ instructions, and buffer-size queries into
// bufinfo. An image call is checked for its operator, multisample support and argument count
// before its arguments are traversed; the operands are then popped in reverse, checked and
// assembled into one instruction record. The resource's register number goes into the token
// itself, while coordinate, compare value and data follow as sources. Both emitters append to the
// current function's instruction stream through an ILEmitter, and the buffer query relies on its
// caller having put the destination on the stack.
constexpr int kDiagDataNotInt = 45;
constexpr int kDiagCoordinateNotInt = 46;
constexpr int kDiagMultisampleImage = 374;

constexpr int32_t kOpImageLoad = 357, kOpImageStore = 358, kOpImageAtomicMin = 361, kOpImageAtomicMax = 362,
                  kOpImageCompSwap = 369;
// Bit 28 is set when the resource operand carries an index register, that is, when the resource
// number in the token is not the whole selection.
constexpr uint32_t kIndexedResourceBit = 0x10000000u;

// uav_ opcodes of operators 357-369, with the unsigned forms of min and max.
struct ImageRow {
  int32_t op;
  uint32_t opcode, unsignedOpcode;
};
// The two opcode columns differ only for 361 and 362, since signed and unsigned values order
// differently in a minimum or maximum.
constexpr ImageRow kImageRows[] = {
    {357, IlOp("uav_load"), IlOp("uav_load")},
    {358, IlOp("uav_store"), IlOp("uav_store")},
    {359, IlOp("uav_read_add"), IlOp("uav_read_add")},
    {360, IlOp("uav_read_sub"), IlOp("uav_read_sub")},
    {361, IlOp("uav_read_min"), IlOp("uav_read_umin")},
    {362, IlOp("uav_read_max"), IlOp("uav_read_umax")},
    {363, IlOp("uav_read_uinc"), IlOp("uav_read_uinc")},
    {364, IlOp("uav_read_udec"), IlOp("uav_read_udec")},
    {365, IlOp("uav_read_and"), IlOp("uav_read_and")},
    {366, IlOp("uav_read_or"), IlOp("uav_read_or")},
    {367, IlOp("uav_read_xor"), IlOp("uav_read_xor")},
    {368, IlOp("uav_read_xchg"), IlOp("uav_read_xchg")},
    {369, IlOp("uav_read_cmp_xchg"), IlOp("uav_read_cmp_xchg")},
};

bool IsUnsignedImage(int32_t kind) { return kind >= 84 && kind <= 94; }
bool IsMultisampleImage(int32_t kind) {
  return kind == 71 || kind == 72 || kind == 82 || kind == 83 || kind == 93 || kind == 94;
}

// Resource dimensions by shape: (first shape, last shape, code).
struct DimensionRow {
  // Both bounds are inclusive: shape 25 lies within the row 24-26 and gives code 2. The rows do
  // not overlap, so their order does not affect the lookup; a new row must keep it that way.
  int16_t first, last;
  int8_t code;
};
constexpr DimensionRow kDimensions[] = {
    {13, 13, 1}, {23, 23, 1}, {33, 33, 1}, {44, 44, 1},                                      // 1D
    {14, 14, 2}, {24, 26, 2}, {34, 34, 2}, {37, 37, 2}, {45, 45, 2}, {48, 48, 2},            // 2D
    {20, 20, 3}, {35, 35, 3}, {46, 46, 3},                                                   // 3D
    {22, 22, 4}, {27, 27, 4}, {36, 36, 4}, {47, 47, 4},                                      // cube
    {15, 15, 5}, {31, 31, 5}, {42, 42, 5}, {53, 53, 5},                                      // 2D multisample
    {21, 21, 6},                                                                             // rectangle
    {55, 61, 7},                                                                             // buffer
    {16, 16, 8}, {18, 18, 8}, {38, 38, 8}, {49, 49, 8},                                      // 1D array
    {17, 17, 9}, {19, 19, 9}, {39, 39, 9}, {50, 50, 9},                                      // 2D array
    {32, 32, 10}, {43, 43, 10}, {54, 54, 10},                                                // 2D multisample array
    {28, 29, 13}, {40, 40, 13}, {51, 51, 13},                                                // cube array
};

// Reports the error itself, so callers just return on null.
std::vector<uint32_t>* Stream(GLCompiler& compiler) {
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) compiler.ReportError("internal error: an image built-in outside a function");
  return stream;
}

// An operand without a symbol yields kind 0 instead of a null dereference, which lets the kind
// checks run before the symbol checks.
int32_t KindOf(const GLOperand& operand) {
  return operand.symbol != nullptr ? operand.symbol->typeDesc.basicKind : 0;
}

// The coordinate selected as wide as its type (nothing without a register).
void SelectByShape(GLOperand& coordinate) {
  if (coordinate.symbol == nullptr) return;
  if (coordinate.symbol->registerNumber == -1) {
    coordinate.components &= ~operand_bits::kSelectorMask;
    return;
  }
  SetWriteMaskForShape(coordinate.symbol->typeDesc, coordinate.components);
}

}  // namespace

int32_t ResourceDimensionCode(const GLSymbol& symbol) {
  const int32_t shape = symbol.typeDesc.shape;
  for (const DimensionRow& row : kDimensions)
    if (shape >= row.first && shape <= row.last) return row.code;
  return 0;
}

void EmitImageOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, int32_t multisampleImages) {
  const ImageRow* row = nullptr;
  for (const ImageRow& r : kImageRows)
    if (r.op == op) row = &r;
  glsl::TIntermAggregate::Sequence& arguments = node.GetSequence();
  if (row == nullptr || arguments.empty() || arguments.front() == nullptr || arguments.front()->AsTyped() == nullptr) {
    compiler.ReportError("internal error: an unexpected image built-in");
    return;
  }
  // The kind is read from the node's type, before any traversal, so a refused multisample image
  // has put no operands on the stack.
  const bool multisample = IsMultisampleImage(arguments.front()->AsTyped()->GetBasicType());
  if (multisample && multisampleImages == 0) {
    compiler.Report(kDiagMultisampleImage);
    return;
  }
  // Image and coordinate are always there; sample, compare value and data are added as the call
  // needs them. A plain load expects 2, a multisample compare-and-swap 2 + 1 + 1 + 1 = 5.
  const size_t expected = 2 + (multisample ? 1 : 0) + (op == kOpImageCompSwap ? 1 : 0) + (op != kOpImageLoad ? 1 : 0);
  if (arguments.size() != expected) {
    compiler.ReportError("internal error: an image built-in with " + std::to_string(arguments.size()) +
                         " arguments");
    return;
  }
  for (glsl::TIntermNode* argument : arguments) {
    if (!compiler.compileOk) return;
    compiler.TraverseChild(argument);
  }
  if (!compiler.compileOk) return;
  std::vector<uint32_t>* stream = Stream(compiler);
  if (stream == nullptr) return;

  // The pops run from the last argument to the first: data, compare value, sample, coordinate,
  // image. Each condition must match the count above, or the later pops would take the wrong
  // operands.
  GLOperand data, compare, sample;
  if (op != kOpImageLoad) {
    data = compiler.PopOperand();
    // A store may carry data of other kinds; the atomics need int or uint.
    if (op != kOpImageStore && KindOf(data) != glsl::kTypeInt && KindOf(data) != glsl::kTypeUInt)
      compiler.Report(kDiagDataNotInt);
  }
  if (op == kOpImageCompSwap) compare = compiler.PopOperand();
  if (multisample) sample = compiler.PopOperand();
  GLOperand coordinate = compiler.PopOperand();
  if (KindOf(coordinate) != glsl::kTypeInt) compiler.Report(kDiagCoordinateNotInt);
  const GLOperand image = compiler.PopOperand();
  // The register number becomes the resource number in the token, and a negative one would fill
  // that field with wrong bits.
  if (image.symbol == nullptr || image.symbol->registerNumber < 0) {
    compiler.ReportError("internal error: an image built-in on an image without a resource");
    return;
  }

  il::IlInstruction record;
  const bool unsignedForm = (op == kOpImageAtomicMin || op == kOpImageAtomicMax) && IsUnsignedImage(KindOf(image));
  // The resource number occupies bits 16-23: register 3 adds 0x00030000.
  record.token = (unsignedForm ? row->unsignedOpcode : row->opcode) |
                 (static_cast<uint32_t>(image.symbol->registerNumber) & 0xFFu) << 16;
  if (image.indexReg != 0) record.token |= kIndexedResourceBit;
  record.presence = il::IlInstruction::kToken;

  ILEmitter emitter(compiler, *stream);
  if (multisample) {
    // The sample number travels in the coordinate's w.
    GLOperand moved;
    // A fresh four-component temporary is used so that the write to w does not change the caller's
    // coordinate.
    moved.symbol = compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
    compiler.ResetOperandSwizzle(moved);
    // The whole coordinate is moved first; done after the write to w, this move would overwrite
    // the sample number.
    emitter.EmitOp(IlOp("mov"), moved, &coordinate, 1);
    GLOperand w = moved;
    w.KeepComponent(3);
    // The sample's first selector is repeated in all four places, so the w lane reads the right
    // component: a sample taken from y becomes yyyy.
    const uint32_t first = SelectorOf(sample.components, 0);
    sample.SetSwizzle(first, first, first, first);
    emitter.EmitOp(IlOp("mov"), w, &sample, 1);
    coordinate = moved;
  }
  SelectByShape(coordinate);

  GLOperand result;
  // A store has no value, so result stays an empty operand and nothing is pushed at the end.
  if (op != kOpImageStore) {
    SCLTypeDesc desc;
    compiler.DescribeNode(desc, &node);
    result.symbol = compiler.NewTempSymbol(desc);
    if (result.symbol == nullptr) return;
    result.symbol->typeDesc.basicKind = node.GetBasicType();
    compiler.ResetOperandSwizzle(result);
    // An atomic yields a single value, so only x is written; a load keeps the full swizzle.
    if (op != kOpImageLoad) result.KeepComponent(0);
  }
  // Sources keep argument order without the image and sample: a load passes 1, a store 2 and a
  // compare-and-swap 3, with the compare value ahead of the data.
  std::array<GLOperand, 3> sources;
  int count = 0;
  sources[static_cast<size_t>(count++)] = coordinate;
  if (op == kOpImageCompSwap) sources[static_cast<size_t>(count++)] = compare;
  if (op != kOpImageLoad) sources[static_cast<size_t>(count++)] = data;
  emitter.emitInstruction(record, result, sources.data(), count, false);
  if (op != kOpImageStore) compiler.PushOperand(result);
}

// The destination must already be on the stack; the emptiness test here protects the back() call
// further down.
void EmitBufferInfo(GLCompiler& compiler, const GLOperand& buffer) {
  if (!compiler.compileOk) return;
  if (buffer.symbol == nullptr || buffer.symbol->registerNumber < 0 || compiler.operandStack.empty()) {
    compiler.ReportError("internal error: a buffer size of a buffer without a resource");
    return;
  }
  std::vector<uint32_t>* stream = Stream(compiler);
  if (stream == nullptr) return;
  il::IlInstruction record;
  // Bit 31 goes together with kExtension in the presence flags: the token announces the extension
  // word that the record carries.
  record.token = IlOp("bufinfo") | (static_cast<uint32_t>(buffer.symbol->registerNumber) & 0xFFu) << 16 | 0x80000000u;
  record.presence = il::IlInstruction::kToken | il::IlInstruction::kExtension;
  record.extensionWord = 0x10;  // the resource is an unordered-access view
  // An indexed resource also needs its dimension stated, so the type word is filled from the
  // symbol's shape and flagged as present.
  if (buffer.indexReg != 0) {
    record.token |= kIndexedResourceBit;
    record.presence |= il::IlInstruction::kType;
    record.typeWord = static_cast<uint32_t>(ResourceDimensionCode(*buffer.symbol));
  }
  // The top operand is copied, not popped, so it remains as the call's value.
  const GLOperand destination = compiler.operandStack.back();
  ILEmitter emitter(compiler, *stream);
  emitter.emitInstruction(record, destination, nullptr, 0, false);
}

}  // namespace orv::SCL
