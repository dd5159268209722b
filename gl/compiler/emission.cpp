// Emission of one logical operation over registers and components.
#include "gl/compiler/emission.h"

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_view.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/writer.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// All operand bits outside the four selectors. These include the register offset field and the
// sign modifiers, so copying these bits copies those too.
constexpr uint32_t kModifierBits = ~operand_bits::kSelectorMask;
// The control value of a source-only operation sits in bits 16 to 18 of its token.
constexpr uint32_t kControlShift = 16;
constexpr uint32_t kControlMask = 7u << kControlShift;

// False for an operand without a symbol, so callers can pass an absent destination or source.
bool IsDouble(const GLOperand& op) {
  return op.symbol != nullptr && op.symbol->typeDesc.basicKind == glsl::kTypeDouble;
}

// False when PrepareMaskedDestination would return the operand unchanged.
bool NeedsMaskedDestination(const GLOperand& op) {
  // The component index is tested as greater than 0, so both 0 and negative values mean that no
  // run-time index is present.
  return op.symbol != nullptr && (op.componentIndexReg > 0 || op.HasSwizzle());
}

// False when PrepareSource would return the operand unchanged: no array
// buffer, no run-time column or component, and no double to convert,
// split or gather.
bool NeedsSourcePreparation(const GLOperand& op) {
  return op.symbol != nullptr && (op.symbol->kind == kSymArrayBuffer || op.altIndexReg > 0 ||
                                  op.componentIndexReg > 0 || IsDouble(op));
}

// Works on its own copy: the caller's operand keeps its selection, and one literal can be splatted
// several ways.
GLOperand Splat(GLOperand op, uint32_t selector) {
  op.SetSwizzle(selector, selector, selector, selector);
  return op;
}

// While alive, the symbols read as plain words (uint4 per register), so a
// pair of words is moved as it stands and not taken for a double again.
class WordView {
 public:
  // Null symbols are skipped, so a caller may pass the symbol of an empty operand. The view
  // changes the symbol itself, so every operand that shares the symbol reads as words until the
  // view ends.
  explicit WordView(std::initializer_list<GLSymbol*> symbols) {
    for (GLSymbol* s : symbols) {
      if (s == nullptr) continue;
      saved_.emplace_back(s, s->typeDesc);
      s->typeDesc.basicKind = glsl::kTypeUInt;
      s->typeDesc.shape = kShapeVec4;
    }
  }
  ~WordView() {
    // Restored in reverse: if one symbol was listed twice, its second saved descriptor is already
    // the uint4 one, and the true one must be written back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) it->first->typeDesc = it->second;
  }
  // A copy would restore the descriptors a second time, possibly after they had been changed for
  // another purpose.
  WordView(const WordView&) = delete;
  WordView& operator=(const WordView&) = delete;

 private:
  std::vector<std::pair<GLSymbol*, SCLTypeDesc>> saved_;
};

// The offset is a three-bit field, so a value is reached within eight registers of its start.
uint32_t RegisterOffsetOf(const GLOperand& op) { return (op.components >> operand_bits::kRegisterOffsetShift) & 7u; }

// The words of double k of an operand whose register offset is `base`:
// register base + k / 2, pair x, y or z, w; selectors repeat the pair.
// Words move as they stand: the value's negation stays with its reader.
constexpr uint32_t kSourceModifiers =
    operand_bits::kInvert | operand_bits::kNegateAll | (0xFu << operand_bits::kNegateXShift);

// For example, base 1 and k = 3 give register 1 + 3 / 2 = 2 and the pair z, w, selected as zwzw.
// The sum is shifted in without a mask, so base + k / 2 must stay within 0 to 7 or it spills into
// the bits above the field. The component index is cleared because k already names the double.
GLOperand DoubleWords(const GLOperand& op, uint32_t base, int32_t k) {
  GLOperand words = op;
  words.componentIndexReg = 0;
  words.components = (op.components & ~operand_bits::kSelectorMask & ~(7u << operand_bits::kRegisterOffsetShift) &
                      ~kSourceModifiers) |
                     ((base + static_cast<uint32_t>(k / 2)) << operand_bits::kRegisterOffsetShift);
  const uint32_t first = k % 2 == 0 ? kSelX : kSelZ;
  words.SetSwizzle(first, first + 1, first, first + 1);
  return words;
}

// The destination words of double k: its register and the pair's mask.
GLOperand DoubleWordMask(const GLOperand& op, uint32_t base, int32_t k) {
  // Starts from the same register as the reading form, then replaces the repeated pair by a write
  // mask: double 2 with base 0 is written as xy of register 1, double 3 as zw of it.
  GLOperand words = DoubleWords(op, base, k);
  if (k % 2 == 0)
    words.SetSwizzle(kSelX, kSelY, kSelAbsent, kSelAbsent);
  else
    words.SetSwizzle(kSelAbsent, kSelAbsent, kSelZ, kSelW);
  return words;
}

// Register types whose IL operands take a run-time index themselves.
bool TakesRuntimeIndex(int32_t registerType) {
  // Columns held in these register types are passed on with their index. For the others
  // LoadIndexedColumnSource builds a compare and branch ladder, so adding a type here turns the
  // ladder off for it.
  static constexpr int32_t kTypes[] = {0, 1, 5, kRegIndexedTemporary, kRegConstantBuffer, kRegInput,
                                       kRegGlobal, kRegInputControlPoint, kRegOutputControlPoint};
  for (int32_t t : kTypes)
    if (t == registerType) return true;
  return false;
}

// The descriptor of one column (row when row-major) of a value.
SCLTypeDesc ColumnDesc(const SCLTypeDesc& of) {
  // The index of the last component serves directly as the vector shape: a column of three
  // components has last index 2, which is also the shape of a three-component vector. The array
  // size is 1 because one column of one element is described.
  SCLTypeDesc d;
  d.basicKind = of.basicKind;
  d.shape = LastComponentForShape(of.shape);
  d.precision = of.precision;
  d.arraySize = 1;
  return d;
}

// Leading selectors x, xy, xyz or xyzw.
uint32_t LeadingSelection(int count) {
  // Three bits per position, selector i + 1 at position i. A count of 3 gives 1 | 2 << 3 | 3 << 6
  // = 209, which reads xyz with the fourth position absent.
  uint32_t word = 0;
  for (int i = 0; i < count && i < 4; ++i) word |= static_cast<uint32_t>(i + 1) << (3 * i);
  return word;
}

// Columns of a step expansion: registers of all elements over registers per column.
int64_t StepCount(const GLOperand& destination, const GLOperand& prepared) {
  // An operation without a destination is still written once.
  if (destination.symbol == nullptr || prepared.symbol == nullptr) return 1;
  const SCLTypeDesc& d = prepared.symbol->typeDesc;
  const int64_t slots = std::max(d.SlotsPerColumn(), 1);
  // The product is taken in 64 bits so a large array cannot overflow it. An array size of 0 or
  // less gives no registers, hence no steps and no instruction. With 6 registers and 2 slots a
  // column the result is 3 steps.
  const int64_t registers = int64_t{d.RegisterCount()} * std::max(d.arraySize, 0);
  // Nearly every operand takes one slot a column: no division for it.
  return slots == 1 ? registers : registers / slots;
}

}  // namespace

GLOperand ILEmitter::Whole(GLSymbol* symbol) {
  GLOperand op;
  op.symbol = symbol;
  op.components = 0;
  // A symbol whose register number is -1 keeps an empty selection. The mask follows the symbol's
  // current descriptor, so calling this while a WordView is alive gives the mask of a uint4, not
  // of the real type.
  if (symbol != nullptr && symbol->registerNumber != -1) SetWriteMaskForShape(symbol->typeDesc, op.components);
  return op;
}

// Component k of this literal holds the integer k. A splat of selector i + 1 therefore yields i,
// and subtracting the whole literal from an index compares it with four positions at once.
GLOperand ILEmitter::IndexLiteral() { return Whole(compiler_.NewLiteralSymbol(0, 1, 2, 3)); }

// Turns the register number stored in an operand's index field into a scalar operand that can be
// computed with.
GLOperand ILEmitter::IndexView(int32_t reg) { return Whole(compiler_.NewTempAtRegister(kShapeScalar, reg)); }

void ILEmitter::Unsupported(const char* what) {
  // Nothing is reported once the compile has failed, so the first error is not buried under its
  // consequences.
  if (compiler_.compileOk) compiler_.ReportError(std::string("internal error: ") + what + " is not translated yet");
}

void ILEmitter::EmitOp(uint32_t opcode, const GLOperand& destination, const GLOperand* sources, int count,
                       bool split) {
  il::IlInstruction record;
  if (count > 0 && sources != nullptr) {
    // The record is initialised from the first source as the caller gave it, before any
    // preparation replaces that source by a temporary.
    const GLOperandView view(sources[0]);
    record.Init(opcode, &view);
  } else {
    record.Init(opcode, nullptr);
  }
  emitInstruction(record, destination, sources, count, split);
}

// Writes an operation that has sources and no destination, such as a branch. The last write goes
// straight to the writer, so the sources get none of the preparation that emitInstruction does; a
// run-time column or component must be loaded by the caller first.
void ILEmitter::EmitSourceOnly(uint32_t opcode, const GLOperand& source, uint32_t control, const GLOperand* second) {
  std::array<GLOperand, 2> sources = {source, second != nullptr ? *second : GLOperand{}};
  const int32_t kind = source.symbol != nullptr ? source.symbol->typeDesc.basicKind : glsl::kTypeFloat;
  // ifc compares floats, so an integer first source is converted into a float temporary. That
  // conversion goes through EmitOp and is therefore prepared as usual. The second source is
  // written as given.
  if (opcode == IlOp("ifc") && (kind == glsl::kTypeInt || kind == glsl::kTypeUInt)) {
    GLOperand converted = Whole(compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
    EmitOp(kind == glsl::kTypeInt ? IlOp("itof") : IlOp("utof"), converted, &source, 1);
    sources[0] = converted;
  }
  il::IlInstruction record;
  record.Init(opcode, nullptr);
  // The control is cut to three bits and replaces the field, so the rest of the token set by Init
  // survives.
  record.token = (record.token & ~kControlMask) | ((control << kControlShift) & kControlMask);
  compiler_.WriteILInstruction(stream_, record, GLOperand{}, sources.data(), second != nullptr ? 2 : 1, 0, true,
                               false);
}

// Works in three stages: destinations and sources the writer cannot address are replaced by
// temporaries, the operation is written step by step on those, and the temporaries are copied back
// to the real destination. The helpers emit their own moves and compares through EmitOp, so this
// method is re-entered; each helper must hand over operands that need less preparation than those
// it received, or the recursion does not end.
void ILEmitter::emitInstruction(const il::IlInstruction& record, const GLOperand& destination,
                                const GLOperand* sources, int count, bool split) {
  // The local source arrays below hold kMaxWriterSources operands, so a larger count has to stop
  // here.
  if (count < 0 || count > GLCompiler::kMaxWriterSources || (count > 0 && sources == nullptr)) {
    if (compiler_.compileOk) compiler_.ReportError("internal error: an operation with " + std::to_string(count) + " sources");
    return;
  }
  // A double destination is kept off this path even when it is plain, because doubles are written
  // one component at a time.
  if (!split && destination.altIndexReg <= 0 && !NeedsMaskedDestination(destination) && !IsDouble(destination)) {
    // Nearly every operation: nothing to prepare, split or write back.
    bool plain = true;
    for (int k = 0; k < count && plain; ++k) plain = !NeedsSourcePreparation(sources[k]);
    if (plain) {
      const bool noDestination = destination.symbol == nullptr;
      const int64_t steps = StepCount(destination, destination);
      // The compile state is tested at each step, so a failure in the writer ends a long array
      // operation early.
      for (int64_t i = 0; i < steps && compiler_.compileOk; ++i)
        compiler_.WriteILInstruction(stream_, record, destination, sources, count, static_cast<int32_t>(i), noDestination,
                                     false);
      return;
    }
  }
  bool indexed = false, masked = false;
  // Most operands are written as they stand: the preparations run only
  // where they may replace one.
  const GLOperand d1 = destination.altIndexReg > 0 ? PrepareIndexedDestination(destination, indexed) : destination;
  const GLOperand d2 = NeedsMaskedDestination(d1) ? PrepareMaskedDestination(d1, masked) : d1;
  const bool noDestination = destination.symbol == nullptr;
  auto writeSteps = [&](const GLOperand* operands) {
    // One double operand is enough, so a conversion from double to a narrower type is split as
    // well.
    bool isDouble = IsDouble(d2);
    for (int k = 0; k < count; ++k) isDouble = isDouble || IsDouble(operands[k]);
    il::IlInstruction step = record;
    // The opcode is the low 16 bits of the token. The control bits above it are carried over to
    // the new opcode.
    if (isDouble && il::IlOpcodeOf(step.token) == IlOp("mov")) step.token = (step.token & ~0xFFFFu) | IlOp("dmov");
    const bool perComponent = split || isDouble;
    const int64_t steps = StepCount(destination, d2);
    for (int64_t i = 0; i < steps && compiler_.compileOk; ++i) {
      const int32_t at = static_cast<int32_t>(i);
      if (!perComponent) {
        compiler_.WriteILInstruction(stream_, step, d2, operands, count, at, noDestination, false);
        continue;
      }
      // One instruction per written component, each with the destination narrowed to that
      // component.
      for (int j = 0; j < 4; ++j) {
        if (SelectorOf(d2.components, j) == kSelAbsent) continue;
        GLOperand d = d2;
        d.SetComponent(d2.components, j);
        std::array<GLOperand, GLCompiler::kMaxWriterSources> one;
        for (int k = 0; k < count; ++k) {
          GLOperand& s = one[static_cast<size_t>(k)];
          s = operands[k];
          uint32_t selector = kSelAbsent;
          // A source with fewer selectors than the destination repeats its last one: for
          // destination component z and a source that selects x alone, positions 2 and 1 are
          // absent and position 0 supplies x. With nothing selected at or below j the selector
          // stays absent.
          for (int m = j; m >= 0 && selector == kSelAbsent; --m) selector = SelectorOf(s.components, m);
          s.SetSwizzle(selector, selector, selector, selector);
        }
        compiler_.WriteILInstruction(stream_, step, d, one.data(), count, at, noDestination, false);
      }
    }
  };
  bool prepare = false;
  for (int k = 0; k < count && !prepare; ++k) prepare = NeedsSourcePreparation(sources[k]);
  if (prepare) {
    std::array<GLOperand, GLCompiler::kMaxWriterSources> prepared;
    for (int k = 0; k < count; ++k) {
      // The original destination is passed, not its temporary, because the double conversion looks
      // at whether the real target is a matrix.
      prepared[static_cast<size_t>(k)] =
          NeedsSourcePreparation(sources[k]) ? PrepareSource(sources[k], destination.symbol) : sources[k];
    }
    writeSteps(prepared.data());
  } else {
    writeSteps(sources);
  }

  GLOperand mask;
  bool haveMask = false;
  // The component goes into the column temporary first, and the column then goes into the matrix.
  // In the other order the column would be stored without the new component. The mask is handed on
  // because the other components of a fresh column temporary hold no values and must not overwrite
  // the matrix.
  if (masked) haveMask = WriteBackMasked(d2, indexed ? d1 : destination, mask);
  if (indexed) WriteBackIndexedColumn(d1, haveMask ? &mask : nullptr, destination);
}

GLOperand ILEmitter::PrepareIndexedDestination(const GLOperand& destination, bool& substituted) {
  substituted = false;
  const GLSymbol* s = destination.symbol;
  // An indexed temporary takes the column index itself, so it is written directly with no
  // write-back.
  if (destination.altIndexReg <= 0 || s == nullptr || s->GetILRegisterType() == kRegIndexedTemporary)
    return destination;
  // A single double is stored by StoreDoubleComponent, which leaves no mask for the column
  // write-back. The whole column is then copied back, so its other doubles must already be correct
  // in the temporary.
  if (IsDouble(destination) && destination.componentIndexReg > 0) {
    // One double of the column is replaced and the whole column written
    // back: the temporary starts with the column's values.
    GLOperand whole = destination;
    // The load has to fetch the full column, so the component index and selection are removed here
    // and put back on the temporary afterwards.
    whole.componentIndexReg = 0;
    whole.components = (destination.components & kModifierBits) | kIdentitySelection;
    GLOperand column = LoadIndexedColumnSource(whole);
    // The same symbol comes back when the register type takes the index itself. There is then no
    // temporary, and substituted stays false so nothing is written back.
    if (column.symbol == s) return destination;
    column.components = destination.components;
    column.componentIndexReg = destination.componentIndexReg;
    substituted = true;
    return column;
  }
  // This temporary starts without the column's values. It keeps the destination's selection and
  // component index, and the write-back stores just the selected or masked components.
  GLOperand column = Whole(compiler_.CreateTempSymbol(ColumnDesc(s->typeDesc), s->typeDesc.basicKind));
  column.components = destination.components;
  column.componentIndexReg = destination.componentIndexReg;
  substituted = true;
  return column;
}

GLOperand ILEmitter::PrepareMaskedDestination(const GLOperand& destination, bool& substituted) {
  substituted = false;
  const GLSymbol* s = destination.symbol;
  if (s == nullptr) return destination;
  if (destination.componentIndexReg > 0) {
    substituted = true;
    // The operation computes one scalar, and WriteBackMasked later stores it in the component the
    // index names. The modifiers stay on this operand and are removed from the value at the
    // write-back, so they are applied once.
    GLOperand scalar = Whole(compiler_.NewTempOfKind(kShapeScalar, s->typeDesc.basicKind));
    scalar.components |= destination.components & kModifierBits;
    return scalar;
  }
  if (!destination.HasSwizzle()) return destination;
  SCLTypeDesc desc = s->typeDesc;
  // One column of a matrix is written at a time, so the temporary needs a column's shape, not the
  // matrix's.
  if (IsMatrixShape(desc.shape)) desc.shape = LastComponentForShape(desc.shape);
  desc.arraySize = 1;
  GLOperand packed = Whole(compiler_.NewTempSymbol(desc));
  // The selected components are packed to the front: a destination selecting z and x is computed
  // into xy of the temporary, and the write-back sends x to z and y to x.
  packed.components = (destination.components & kModifierBits) | LeadingSelection(destination.ComponentCount());
  substituted = true;
  return packed;
}

GLOperand ILEmitter::LoadConvertedDouble(const GLOperand& source, const GLSymbol* destination) {
  const GLSymbol* s = source.symbol;
  // IEEE words read at run-time indexes cannot be converted when the
  // program starts: each read goes through the conversion subroutine.
  const bool matrix = destination != nullptr && IsMatrixShape(destination->typeDesc.shape);
  // With a run-time component index any component may be wanted, so the full column width is
  // loaded. Otherwise the number of selected components is enough, and at least one.
  const int count = source.componentIndexReg > 0 ? LastComponentForShape(s->typeDesc.shape) + 1
                                                 : std::max(source.ComponentCount(), 1);
  GLSymbol* t = compiler_.NewTempOfKind(matrix ? s->typeDesc.shape : kShapeScalar + count - 1, glsl::kTypeDouble);
  if (t == nullptr) return source;
  GLOperand read = source;
  // The sign is taken off the raw words and put back on the converted result below, since negating
  // unconverted words would not negate the value.
  read.components &= ~operand_bits::kNegateAll;
  read.componentIndexReg = 0;
  // Identity selection keeps each component at its own place, so the component index copied to the
  // result still names the right one.
  if (source.componentIndexReg > 0) read.components = (read.components & kModifierBits) | kIdentitySelection;
  const int32_t saved = compiler_.emulateDoubles;
  // EmitDoubleLoad passes through PrepareSource again. With emulation still on, an indexed
  // constant would come straight back here and never finish; the old setting returns right after
  // the load.
  compiler_.emulateDoubles = 0;
  EmitDoubleLoad(Whole(t), read);
  compiler_.emulateDoubles = saved;
  GLOperand loaded = Whole(t);
  loaded.components |= source.components & operand_bits::kNegateAll;
  loaded.componentIndexReg = source.componentIndexReg;
  return loaded;
}

void ILEmitter::EmitDoubleLoad(const GLOperand& destination, const GLOperand& source) {
  il::IlInstruction record;
  record.Init(kOpConvertInput, nullptr);
  emitInstruction(record, destination, &source, 1, false);
}

// The order matters: a buffer value is read into a temporary, doubles at run-time addresses are
// converted, the column is chosen, and the component or swizzle is resolved last. Each stage hands
// its result to the next, and each returns its input unchanged where it has nothing to do.
GLOperand ILEmitter::PrepareSource(const GLOperand& source, const GLSymbol* destination) {
  const GLSymbol* s = source.symbol;
  if (s == nullptr) return source;
  const bool buffer = s->kind == kSymArrayBuffer;
  GLOperand column = buffer ? ReadArrayBuffer(source) : source;
  // A null symbol means the buffer read could not make its temporary.
  if (column.symbol == nullptr) return source;
  const bool indexedLoad = s->kind == kSymFloatConstant || s->kind == kSymInput || s->kind == kSymConstantBuffer ||
                           s->kind == kSymUniformBlock;
  // Doubles read from constants, inputs and uniform blocks at fixed places are left alone here; a
  // run-time index of any kind sends them through the conversion. Buffer doubles are converted at
  // fixed places too.
  if (compiler_.emulateDoubles != 0 && IsDouble(column) &&
      (buffer || (indexedLoad && (source.indexReg > 0 || source.outerIndexReg > 0 || source.altIndexReg > 0 ||
                                  source.componentIndexReg > 0))))
    column = LoadConvertedDouble(column, destination);
  column = LoadIndexedColumnSource(column);
  if (compiler_.Request().doubleEmulationRequested != 0 && IsDouble(column) &&
      (column.components & operand_bits::kNegateAll)) {
    // The split form's sign is its mantissa word's: a negate modifier on
    // the pair would negate the exponent too.
    GLOperand plain = column;
    plain.components &= ~operand_bits::kNegateAll;
    // The element is loaded first, so the negation finds each pair at its plain position and needs
    // no knowledge of swizzles or indexes.
    return NegateSplitDouble(LoadElementSource(plain));
  }
  return LoadElementSource(column);
}

namespace {

// The array buffer that holds a part: the outermost kind-47 container.
const GLSymbol& BufferRoot(const GLSymbol& s) {
  const GLSymbol* at = &s;
  // The depth limit ends the walk even if the parent links form a loop.
  for (int depth = 0; at->parent != nullptr && at->parent->kind == kSymArrayBuffer && depth < 4096; ++depth)
    at = at->parent;
  return *at;
}

// Components are addressed one by one when the buffer is declared packed
// or the value is a member of a structure inside it.
bool PackedBufferLayout(const GLSymbol& s) {
  // The packing mode is read from the outermost buffer symbol, so a nested part follows the
  // declaration of the whole.
  if (BufferRoot(s).packingMode != 0) return true;
  int depth = 0;
  // An array of structures does not match by itself; a structure that is not an array, anywhere up
  // the chain, does.
  for (const GLSymbol* p = s.parent; p != nullptr && p->kind == kSymArrayBuffer && depth < 4096; p = p->parent, ++depth)
    if (p->IsStruct() && !p->IsArray()) return true;
  return false;
}

// Register `r` of an operand, written (or read) as the given components.
GLOperand RegisterOf(GLOperand op, int32_t r, uint32_t selection) {
  // Keeps the operand's modifiers and indexes. The register number is not masked, so r must be 0
  // to 7.
  op.components = (op.components & ~operand_bits::kSelectorMask & ~(7u << operand_bits::kRegisterOffsetShift)) |
                  (static_cast<uint32_t>(r) << operand_bits::kRegisterOffsetShift) | selection;
  return op;
}

}  // namespace

// Writes one instruction as it stands, at step 0, with no preparation, splitting or write-back.
// The low 16 bits of the word are the opcode and the bits above are added to the token, which is
// how a load carries its buffer number.
void ILEmitter::WritePlain(uint32_t opcodeWord, const GLOperand& destination, std::initializer_list<GLOperand> sources) {
  il::IlInstruction record;
  record.Init(opcodeWord & 0xFFFFu, nullptr);
  record.token |= opcodeWord & ~0xFFFFu;
  compiler_.WriteILInstruction(stream_, record, destination, sources.begin(), static_cast<int>(sources.size()), 0,
                               false, false);
}

// Computes factor * (index + offset + registerNumber) + columnIndex * stride into an integer
// temporary. With factor 1, offset 0, register 12, index 3, column index 2 and stride 4 this is 15
// + 8 = 23. On failure the returned operand has a null symbol, which the caller must test.
GLOperand ILEmitter::ComputeArrayBufferAddress(const GLOperand& source, int32_t offset, int32_t factor) {
  const GLSymbol* s = source.symbol;
  const SCLTypeDesc column = ColumnDesc(s->typeDesc);
  const bool isDouble = column.basicKind == glsl::kTypeDouble;
  int64_t stride = 0;
  if (PackedBufferLayout(*s)) {
    // In a packed layout the stride counts words, so a column of three doubles spans 3 * 2 = 6.
    stride = int64_t{ComponentCountForShape(column.shape, 1)} * (isDouble ? 2 : 1);
  } else {
    stride = s->typeDesc.SlotsPerColumn();
    // Columns of three components are loaded component by component even without packing, so a
    // single slot of a non-double column counts as 3 addresses.
    if (LastComponentForShape(column.shape) == 2) stride = isDouble ? stride * 3 / 2 : stride * 3;
  }
  const int64_t base = int64_t{factor} * (int64_t{offset} + s->registerNumber);
  // The base becomes a 32-bit literal, so it is formed in 64 bits and refused if it does not fit.
  if (base < INT32_MIN || base > INT32_MAX) {
    if (compiler_.compileOk) compiler_.ReportError("an array buffer address does not fit 32 bits\n");
    return GLOperand{nullptr, 0};
  }
  // One literal supplies all the constants: x is the base, y the factor and z the column stride.
  const GLOperand words = Whole(compiler_.NewLiteralSymbol(static_cast<uint32_t>(base), static_cast<uint32_t>(factor),
                                                           static_cast<uint32_t>(stride), 3));
  const GLOperand address = Whole(compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeInt));
  if (source.indexReg > 0) {
    const GLOperand scaled[3] = {IndexView(source.indexReg), Splat(words, kSelY), Splat(words, kSelX)};
    EmitOp(IlOp("imad"), address, scaled, 3);
  } else {
    const GLOperand first = Splat(words, kSelX);
    EmitOp(IlOp("mov"), address, &first, 1);
  }
  // Adds onto the address already computed, so this must follow the step that initialises it.
  if (source.altIndexReg > 0) {
    const GLOperand columns[3] = {IndexView(source.altIndexReg), Splat(words, kSelZ), address};
    EmitOp(IlOp("imad"), address, columns, 3);
  }
  return address;
}

// Copies the buffer value into a temporary that the rest of PrepareSource can treat like any other
// source. Depending on the indexes, the temporary holds one component, one column or the whole
// value.
GLOperand ILEmitter::ReadArrayBuffer(const GLOperand& source) {
  GLSymbol* s = source.symbol;
  const int32_t last = LastComponentForShape(s->typeDesc.shape);
  const bool leaf = !s->IsArray() && !s->IsStruct();
  // A component index addresses the component itself where components
  // are addressed one by one; otherwise the register is read whole and
  // the component picked from it afterwards.
  const bool component = leaf && source.componentIndexReg > 0 && (PackedBufferLayout(*s) || last == 2);
  // A column chosen at run time is addressed directly: one column is read.
  const bool column = leaf && !component && source.altIndexReg > 0;
  SCLTypeDesc desc = column ? ColumnDesc(s->typeDesc) : s->typeDesc;
  if (component) {
    desc.shape = kShapeScalar;
    desc.arraySize = 1;
  }
  GLSymbol* t = compiler_.NewTempSymbol(desc);
  if (t == nullptr) return GLOperand{nullptr, 0};
  ReadArrayBufferInto(source, Whole(t), component, column);
  GLOperand read = Whole(t);
  if (component) return read;
  // The temporary keeps the components at their original places, so the reader's selection and
  // modifiers apply unchanged. A component index that was not used in the address goes along and
  // is resolved by LoadElementSource.
  read.components = (read.components & ~operand_bits::kSelectorMask) | (source.components & operand_bits::kSelectorMask) |
                    (source.components & kSourceModifiers);
  read.componentIndexReg = source.componentIndexReg;
  return read;
}

void ILEmitter::ReadArrayBufferInto(const GLOperand& source, const GLOperand& target, bool component,
                                    bool oneColumn) {
  GLSymbol* s = source.symbol;
  if (!compiler_.compileOk) return;
  if (s->IsArray() || s->IsStruct()) {
    // Arrays element by element, structures member by member.
    const bool array = s->IsArray();
    // A structure without a member list has no parts and loads nothing.
    const int64_t parts = array ? s->typeDesc.arraySize
                                : (s->typeDesc.members != nullptr ? static_cast<int64_t>(s->typeDesc.members->size()) : 0);
    for (int64_t k = 0; k < parts && compiler_.compileOk; ++k) {
      GLOperand from, into;
      const int32_t i = static_cast<int32_t>(k);
      const bool made = array ? GLOperand::ElementOperand(from, source, i) && GLOperand::ElementOperand(into, target, i)
                              : GLOperand::MemberOperand(from, source, i) && GLOperand::MemberOperand(into, target, i);
      // The part operands come with symbols of their own, owned here for one round of the loop.
      // They are taken over before the check, so a half-made pair is released too.
      std::unique_ptr<GLSymbol> ownedFrom(from.symbol), ownedInto(into.symbol);
      if (!made) {
        Unsupported("a part of this array buffer");
        return;
      }
      // The parts are read whole: a single component or column is chosen only for a leaf value.
      ReadArrayBufferInto(from, into, false, false);
    }
    return;
  }
  GLOperand address = ComputeArrayBufferAddress(source, 0, 1);
  if (address.symbol == nullptr) return;
  const SCLTypeDesc& d = s->typeDesc;
  const bool isDouble = d.basicKind == glsl::kTypeDouble;
  const bool packed = PackedBufferLayout(*s);
  const int32_t last = LastComponentForShape(d.shape);
  // The low eight bits of auxiliaryNumber go into bits 16 to 23 of the load's token.
  const uint32_t load = IlOp("load") | ((static_cast<uint32_t>(s->auxiliaryNumber) & 0xFFu) << 16);
  GLOperand one = Whole(compiler_.NewLiteralSymbol(1, 1, 1, 1));
  one = Splat(one, kSelX);
  // Only the target's descriptor is changed. The shape and kind in d belong to the source symbol
  // and stay valid for the address arithmetic below.
  const WordView words({target.symbol});
  if (component) {
    // A packed double takes two words, so component 2 starts four words past the address.
    if (isDouble && packed) {
      const GLOperand two = Splat(Whole(compiler_.NewLiteralSymbol(2, 2, 2, 2)), kSelX);
      const GLOperand at[3] = {IndexView(source.componentIndexReg), two, address};
      EmitOp(IlOp("imad"), address, at, 3);
    } else {
      const GLOperand at[2] = {address, IndexView(source.componentIndexReg)};
      EmitOp(IlOp("iadd"), address, at, 2);
    }
    const int32_t n = isDouble ? 2 : 1;
    for (int32_t w = 0; w < n; ++w) {
      if (w > 0) WritePlain(IlOp("iadd"), address, {address, one});
      const GLOperand scalar = Whole(compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeUInt));
      WritePlain(load, scalar, {Splat(address, kSelX)});
      // Word w lands in lane w of the scalar result: a 32-bit value fills x, a double fills x and
      // y.
      WritePlain(IlOp("mov"), RegisterOf(target, 0, static_cast<uint32_t>(kSelX + w) << (3 * w)), {Splat(scalar, kSelX)});
    }
    return;
  }
  const int32_t columns = oneColumn ? 1 : ColumnCountForShape(d.shape);
  const int32_t registers =
      oneColumn ? std::max(ColumnDesc(d).RegisterCount(), 1) : std::max(d.RegisterCount(), 1);
  // Here an address names a full register, so one load brings in all four lanes and the address
  // moves on by one per register.
  if (!packed && last != 2) {
    // One load per register.
    for (int32_t r = 0; r < registers; ++r) {
      if (r > 0) WritePlain(IlOp("iadd"), address, {address, one});
      WritePlain(load, RegisterOf(target, r, kIdentitySelection), {Splat(address, kSelX)});
    }
    return;
  }
  // One scalar load per component (a word pair per double), each moved into
  // its place; components the reader does not select are stepped over.
  const int32_t perColumn = registers / std::max(columns, 1);
  const int32_t wordsPer = isDouble ? 2 : 1;
  int32_t at = 0;  // the word the address names now
  for (int32_t c = 0; c < columns; ++c) {
    for (int32_t k = 0; k <= last; ++k) {
      bool selected = false;
      for (int j = 0; j < 4; ++j)
        selected = selected || SelectorOf(source.components, j) == static_cast<uint32_t>(kSelX + k);
      if (!selected) continue;
      for (int32_t w = 0; w < wordsPer; ++w) {
        // For doubles in columns of three, column 1, component 2, second word is (1 * 3 + 2) * 2 +
        // 1 = 11. In the target the same word is number 2 * 2 + 1 = 5 of its column: second
        // register, lane y.
        const int32_t offset = (c * (last + 1) + k) * wordsPer + w;
        // The address register is advanced by the difference alone, and at records where it
        // stands. Offsets grow through the loops, so the step is positive even after skipped
        // components.
        if (offset != at) {
          const uint32_t step = static_cast<uint32_t>(offset - at);
          WritePlain(IlOp("iadd"), address, {address, Splat(Whole(compiler_.NewLiteralSymbol(step, step, step, step)), kSelX)});
          at = offset;
        }
        const GLOperand scalar = Whole(compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeUInt));
        WritePlain(load, scalar, {Splat(address, kSelX)});
        const int32_t word = k * wordsPer + w;
        const int32_t lane = word % 4;
        WritePlain(IlOp("mov"), RegisterOf(target, c * perColumn + word / 4, static_cast<uint32_t>(kSelX + lane) << (3 * lane)),
                   {Splat(scalar, kSelX)});
      }
    }
  }
}

// Negates the second word of each pair, lanes y and w, by an integer add of zero with those lanes
// negated; x and z are copied. The source must have its doubles in plain order, since whole
// registers are processed without regard to its selection.
GLOperand ILEmitter::NegateSplitDouble(const GLOperand& source) {
  GLSymbol* s = source.symbol;
  if (s == nullptr) return source;
  SCLTypeDesc desc = s->typeDesc;
  desc.arraySize = 1;
  GLSymbol* t = compiler_.NewTempSymbol(desc);
  if (t == nullptr) return source;
  const int32_t registers = std::max(desc.RegisterCount(), 1);
  {
    const WordView words({s, t});
    const uint32_t base = RegisterOffsetOf(source);
    const GLOperand zero = Whole(compiler_.NewLiteralSymbol(0, 0, 0, 0));
    for (int32_t r = 0; r < registers; ++r) {
      // Double 2 * r begins register r, so this addresses the r-th register of the value.
      // DoubleWords has cleared the old sign bits, so the two set below are the only negations.
      GLOperand read = DoubleWords(source, base, 2 * r);
      read.SetSwizzle(kSelX, kSelY, kSelZ, kSelW);
      read.components |= (1u << (operand_bits::kNegateXShift + 1)) | (1u << (operand_bits::kNegateXShift + 3));
      GLOperand into = DoubleWords(Whole(t), 0, 2 * r);
      into.SetSwizzle(kSelX, kSelY, kSelZ, kSelW);
      const GLOperand sources[2] = {read, zero};
      EmitOp(IlOp("iadd"), into, sources, 2);
    }
  }
  // Taken after the word view has ended, so the mask is that of the double type.
  return Whole(t);
}

// Emits a nested if and else ladder that copies the chosen column to a temporary. For three
// columns: compare with 0, move column 0, else compare with 1, move column 1, else move column 2,
// then two endifs. The last column needs no compare, so an index that matches none of the earlier
// ones reads the last column.
GLOperand ILEmitter::LoadIndexedColumnSource(const GLOperand& source) {
  GLSymbol* s = source.symbol;
  if (source.altIndexReg <= 0 || s == nullptr || TakesRuntimeIndex(s->GetILRegisterType())) return source;
  GLOperand column = Whole(compiler_.CreateTempSymbol(ColumnDesc(s->typeDesc), s->typeDesc.basicKind));
  // The column chosen at run time: one compare and branch per column.
  const int32_t n = ColumnCountForShape(s->typeDesc.shape);
  const GLOperand index = IndexView(source.altIndexReg);
  const GLOperand literal = IndexLiteral();
  const GLOperand flag = Whole(compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeBool));
  for (int32_t i = 0; i < n; ++i) {
    if (i < n - 1) {
      const GLOperand compare[2] = {index, Splat(literal, static_cast<uint32_t>(i + 1))};
      EmitOp(IlOp("ieq"), flag, compare, 2);
      EmitSourceOnly(IlOp("if_logicalnz"), flag);
    }
    GLOperand element = s->MakeElementOperand(i);
    std::unique_ptr<GLSymbol> owned(element.symbol);
    if (element.symbol == nullptr) {
      Unsupported("a column of this value");
      return source;
    }
    EmitOp(IlOp("mov"), column, &element, 1);
    if (i < n - 1) EmitWord(IlOp("else"));
  }
  // The ladder opened n - 1 branches, and each needs its own endif; a single column opens none.
  for (int32_t i = 0; i + 1 < n; ++i) EmitWord(IlOp("endif"));
  // The column keeps the source's selection, modifiers and component index, so LoadElementSource
  // can finish the work. The column index is not carried over because it has been used up.
  column.components = source.components;
  column.componentIndexReg = source.componentIndexReg;
  return column;
}

// Picks a run-time component without branches. For index 2 the mask is (2, 1, 0, -1); the
// conditional move puts 0 where the mask is nonzero, leaving (0, 0, z, 0), and the sum of the
// lanes is z. An index outside the value's components gives 0.
GLOperand ILEmitter::LoadElementSource(const GLOperand& source) {
  if (source.symbol == nullptr) return source;
  if (source.componentIndexReg <= 0) {
    // Without a run-time index, a swizzled double still has to be gathered, because its selectors
    // name pairs of words that may lie in another register.
    if (IsDouble(source) && source.HasSwizzle()) return MoveDoubleSelection(source);
    return source;
  }
  if (IsDouble(source)) return LoadDoubleComponent(source);
  const SCLTypeDesc& desc = source.symbol->typeDesc;
  GLOperand scalar = Whole(compiler_.NewTempOfKind(kShapeScalar, desc.basicKind));
  // M.k = index - k: zero exactly at the chosen component.
  const GLOperand selectMask = Whole(compiler_.NewTempOfKind(kShapeVec4, glsl::kTypeInt));
  GLOperand negated = IndexLiteral();
  negated.components |= operand_bits::kNegateAll;
  const GLOperand difference[2] = {IndexView(source.componentIndexReg), negated};
  EmitOp(IlOp("iadd"), selectMask, difference, 2);
  const GLOperand kept = Whole(compiler_.NewTempSymbol(ColumnDesc(desc)));
  GLOperand whole = source;
  whole.componentIndexReg = 0;
  // All four lanes are read in place, so lane k meets mask lane k. The source's modifiers stay on
  // and reach the chosen value.
  whole.components = (source.components & kModifierBits) | kIdentitySelection;
  const GLOperand choose[3] = {selectMask, Splat(IndexLiteral(), kSelX), whole};
  EmitOp(IlOp("cmov_logical"), kept, choose, 3);
  // Every other component is 0 now: their sum is the chosen one.
  const uint32_t add = desc.basicKind == glsl::kTypeFloat ? IlOp("add") : IlOp("iadd");
  // Lanes past the value's width are left out of the sum, as they hold nothing that belongs to it.
  const int32_t components = LastComponentForShape(desc.shape) + 1;
  if (components == 1) {
    const GLOperand only = Splat(kept, kSelX);
    EmitOp(IlOp("mov"), scalar, &only, 1);
  } else {
    const GLOperand first[2] = {Splat(kept, kSelX), Splat(kept, kSelY)};
    EmitOp(add, scalar, first, 2);
    for (int32_t c = 2; c < components; ++c) {
      const GLOperand more[2] = {scalar, Splat(kept, static_cast<uint32_t>(c + 1))};
      EmitOp(add, scalar, more, 2);
    }
  }
  return scalar;
}

GLOperand ILEmitter::MoveDoubleSelection(const GLOperand& source) {
  GLSymbol* s = source.symbol;
  // A matrix column is read through its register offset like a vector.
  if (s->typeDesc.shape > kShapeVec4 && !IsMatrixShape(s->typeDesc.shape)) {
    Unsupported("a swizzled double of this shape");
    return source;
  }
  int count = 0;
  for (int j = 0; j < 4; ++j) {
    const uint32_t l = SelectorOf(source.components, j);
    // The highest selected position counts, so wy gives two doubles and a gap below the last
    // selector still takes up its place.
    if (l >= kSelX && l <= kSelW) count = j + 1;
  }
  if (count == 0) return source;
  SCLTypeDesc desc;
  desc.basicKind = glsl::kTypeDouble;
  desc.shape = kShapeScalar + count - 1;
  desc.arraySize = 1;
  if (s->IsArray()) desc.arraySize = s->typeDesc.arraySize;
  GLSymbol* t = compiler_.NewTempSymbol(desc);
  if (t == nullptr) return source;
  if (!s->IsArray()) {
    MoveSelectedDoubles(source, Whole(t));
  } else {
    // Element by element, each keeping the selection.
    for (int32_t e = 0; e < desc.arraySize && compiler_.compileOk; ++e) {
      GLOperand from = s->MakeElementOperand(e), into = t->MakeElementOperand(e);
      const std::unique_ptr<GLSymbol> ownedFrom(from.symbol), ownedInto(into.symbol);
      if (from.symbol == nullptr || into.symbol == nullptr) {
        Unsupported("an element of this double array");
        return source;
      }
      // The element operand names just the element. The selection and the run-time indexes belong
      // to the source and are added here.
      from.components = source.components;
      from.indexReg = source.indexReg;
      from.outerIndexReg = source.outerIndexReg;
      MoveSelectedDoubles(from, into);
    }
  }
  GLOperand moved = Whole(t);
  // DoubleWords strips the sign while the words are moved, so it is put back on the gathered
  // value.
  moved.components |= source.components & operand_bits::kNegateAll;
  return moved;
}

void ILEmitter::MoveSelectedDoubles(const GLOperand& source, const GLOperand& target) {
  // As words the operands no longer count as double, so EmitOp neither splits these moves nor
  // sends the swizzled source back to MoveDoubleSelection.
  const WordView words({source.symbol, target.symbol});
  const uint32_t opcode = DoubleMoveOpcode();
  const uint32_t sourceBase = RegisterOffsetOf(source);
  for (int j = 0; j < 4; ++j) {
    const uint32_t l = SelectorOf(source.components, j);
    if (l < kSelX || l > kSelW) continue;
    // The same element as the source, a dynamic index included.
    const GLOperand read = DoubleWords(source, sourceBase, static_cast<int32_t>(l - 1));
    EmitOp(opcode, DoubleWordMask(target, RegisterOffsetOf(target), j), &read, 1);
  }
}

uint32_t ILEmitter::DoubleMoveOpcode() const {
  // In the split form a pair is two separate words, so a plain mov is used for it; otherwise the
  // pair is one double and moves by dmov.
  return compiler_.Request().doubleEmulationRequested != 0 ? IlOp("mov") : IlOp("dmov");
}

// The reverse of MoveSelectedDoubles: double c of the value goes to the place the target's
// selector c names. For a target selecting z first, double 0 of the value lands in xy of the
// target's second register.
void ILEmitter::MoveIntoDoubleSelection(const GLOperand& value, const GLOperand& target) {
  const WordView words({target.symbol, value.symbol});
  const uint32_t opcode = DoubleMoveOpcode();
  for (int c = 0; c < 4; ++c) {
    const uint32_t k = SelectorOf(target.components, c);
    if (k < kSelX || k > kSelW) continue;
    const GLOperand read = DoubleWords(value, RegisterOffsetOf(value), c);
    EmitOp(opcode, DoubleWordMask(target, RegisterOffsetOf(target), static_cast<int32_t>(k - 1)), &read, 1);
  }
}

// Both positions count doubles from the operand's own register offset, not words or registers.
void ILEmitter::MoveOneDouble(const GLOperand& target, int32_t to, const GLOperand& source, int32_t from) {
  const WordView words({target.symbol, source.symbol});
  const GLOperand read = DoubleWords(source, RegisterOffsetOf(source), from);
  EmitOp(DoubleMoveOpcode(), DoubleWordMask(target, RegisterOffsetOf(target), to), &read, 1);
}

GLOperand ILEmitter::LoadDoubleComponent(const GLOperand& source) {
  const SCLTypeDesc& desc = source.symbol->typeDesc;
  // Read before the word view begins: desc refers to the symbol's live descriptor, which the view
  // overwrites with uint4.
  const int32_t n = LastComponentForShape(desc.shape) + 1;
  GLSymbol* t = compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeDouble);
  if (t == nullptr) return source;
  // M.k = index - k: zero exactly at the chosen double.
  const GLOperand selectMask = Whole(compiler_.NewTempOfKind(kShapeVec4, glsl::kTypeInt));
  GLOperand negated = IndexLiteral();
  negated.components |= operand_bits::kNegateAll;
  const GLOperand difference[2] = {IndexView(source.componentIndexReg), negated};
  EmitOp(IlOp("iadd"), selectMask, difference, 2);
  {
    const WordView words({source.symbol, t});
    GLOperand result;
    result.symbol = t;
    const GLOperand into = DoubleWordMask(result, 0, 0);
    const GLOperand kept = DoubleWords(result, 0, 0);
    const uint32_t base = RegisterOffsetOf(source);
    // The selection's double k, exact as words; each later one replaces
    // the kept pair where the mask is zero.
    auto selected = [&](int32_t k) {
      // A position without an x to w selector falls back to double k itself.
      const uint32_t l = SelectorOf(source.components, k);
      return DoubleWords(source, base, l >= kSelX && l <= kSelW ? static_cast<int32_t>(l - 1) : k);
    };
    const GLOperand first = selected(0);
    EmitOp(IlOp("mov"), into, &first, 1);
    for (int32_t k = 1; k < n; ++k) {
      // For index 2 of four doubles the mask is (2, 1, 0, -1): double 0 is kept at k = 1, replaced
      // by double 2 at k = 2 and kept again at k = 3. An index that matches none leaves double 0.
      const GLOperand choose[3] = {Splat(selectMask, static_cast<uint32_t>(kSelX + k)), kept, selected(k)};
      EmitOp(IlOp("cmov_logical"), into, choose, 3);
    }
  }
  GLOperand loaded = Whole(t);
  loaded.components |= source.components & operand_bits::kNegateAll;
  return loaded;
}

// Stores one double at a run-time position by rewriting the target register by register with
// conditional moves. A mask lane of zero takes the new pair and a nonzero one keeps the old words,
// so an index that matches no double changes nothing.
void ILEmitter::StoreDoubleComponent(const GLOperand& value, const GLOperand& target, const GLOperand& selectMask) {
  const int32_t n = LastComponentForShape(target.symbol->typeDesc.shape) + 1;
  const WordView words({target.symbol, value.symbol});
  const uint32_t base = RegisterOffsetOf(target);
  const GLOperand pair = DoubleWords(value, RegisterOffsetOf(value), 0);
  // Per register of the target: words of double k keep their value unless
  // index - k is zero.
  for (int32_t k = 0; k < n; k += 2) {
    GLOperand into = DoubleWords(target, base, k);
    const uint32_t a = kSelX + static_cast<uint32_t>(k);
    // An odd number of doubles leaves half of the last register unused. With three doubles, k = 2
    // writes xy of the second register and leaves zw alone.
    const uint32_t b = k + 1 < n ? a + 1 : kSelAbsent;
    if (b == kSelAbsent)
      into.SetSwizzle(kSelX, kSelY, kSelAbsent, kSelAbsent);
    else
      into.SetSwizzle(kSelX, kSelY, kSelZ, kSelW);
    GLOperand mask = selectMask;
    // Each mask lane is repeated over the two words of its double: for k = 2 with four doubles the
    // mask reads zzww.
    mask.SetSwizzle(a, a, b == kSelAbsent ? a : b, b == kSelAbsent ? a : b);
    GLOperand old = into;
    old.SetSwizzle(kSelX, kSelY, kSelZ, kSelW);
    GLOperand fresh = pair;
    fresh.SetSwizzle(kSelX, kSelY, kSelX, kSelY);
    const GLOperand choose[3] = {mask, old, fresh};
    EmitOp(IlOp("cmov_logical"), into, choose, 3);
  }
}

// Moves the order of the destination's selectors over to the sources. For destination zx and
// source xy, position z takes x and position x takes y: the destination becomes x_z_ and the
// source selects y, zero, x, zero. If the destination names a component twice, the later position
// wins.
void ILEmitter::RemapDestinationSwizzle(GLOperand& destination, GLOperand* sources, int count) {
  std::array<uint32_t, 4> dst = {0, 0, 0, 0};
  std::array<std::array<uint32_t, 4>, GLCompiler::kMaxWriterSources> src;
  for (auto& s : src) s = {kSelZero, kSelZero, kSelZero, kSelZero};
  int written = 0;
  for (int c = 0; c < 4; ++c) {
    const uint32_t k = SelectorOf(destination.components, c);
    if (k < kSelX || k > kSelW) continue;
    ++written;
    dst[k - 1] = k;
    for (int n = 0; n < count && n < GLCompiler::kMaxWriterSources; ++n)
      src[static_cast<size_t>(n)][k - 1] = SelectorOf(sources[n].components, c);
  }
  destination.SetSwizzle(dst[0], dst[1], dst[2], dst[3]);
  for (int n = 0; n < count && n < GLCompiler::kMaxWriterSources; ++n) {
    auto s = src[static_cast<size_t>(n)];
    // With a single written component its source selector is repeated in all four lanes, so the
    // source reads as a scalar.
    if (written == 1)
      for (int c = 0; c < 4; ++c)
        if (dst[static_cast<size_t>(c)] != 0) s = {s[c], s[c], s[c], s[c]};
    sources[n].SetSwizzle(s[0], s[1], s[2], s[3]);
  }
}

// Copies the temporary of PrepareMaskedDestination to the selected components. Returns true when
// mask was filled and the column write-back has to honour it as well.
bool ILEmitter::WriteBackMasked(const GLOperand& temporary, const GLOperand& target, GLOperand& mask) {
  bool made = false;
  GLOperand plain = target;
  plain.componentIndexReg = 0;
  if (target.componentIndexReg > 0) {
    mask = Whole(compiler_.NewTempOfKind(kShapeVec4, glsl::kTypeInt));
    GLOperand negated = IndexLiteral();
    negated.components |= operand_bits::kNegateAll;
    const GLOperand difference[2] = {IndexView(target.componentIndexReg), negated};
    EmitOp(IlOp("iadd"), mask, difference, 2);
    if (IsDouble(target)) {
      StoreDoubleComponent(temporary, plain, mask);
      // No mask is needed for a double: its column was loaded in full beforehand, so all of it can
      // be written back.
      return false;
    }
    GLOperand value = temporary;
    // The operation has already applied the modifiers to the temporary, so here the value is read
    // by its selectors alone.
    value.components &= operand_bits::kSelectorMask;
    const GLOperand choose[3] = {mask, plain, value};
    // Where the index minus the lane number is zero the new value is taken; the other lanes read
    // back their own old contents.
    EmitOp(IlOp("cmov_logical"), plain, choose, 3);
    made = true;
  }
  if (!target.HasSwizzle()) return made;
  if (IsDouble(target)) {
    GLOperand value = temporary;
    value.components &= operand_bits::kSelectorMask;
    MoveIntoDoubleSelection(value, plain);
    return made;
  }
  GLOperand value = temporary;
  value.components &= operand_bits::kSelectorMask;
  // After the remap each selector sits at its own position, and one mov stores all selected
  // components.
  RemapDestinationSwizzle(plain, &value, 1);
  plain.components &= operand_bits::kSelectorMask;
  EmitOp(IlOp("mov"), plain, &value, 1);
  return made;
}

// Stores the finished column into the one chosen at run time, with the same ladder as
// LoadIndexedColumnSource: the last column is the final else, so an index that matches no earlier
// column writes the last one.
void ILEmitter::WriteBackIndexedColumn(const GLOperand& temporary, const GLOperand* mask, const GLOperand& target) {
  GLSymbol* s = target.symbol;
  if (s == nullptr) return;
  const int32_t n = ColumnCountForShape(s->typeDesc.shape);
  const GLOperand index = IndexView(target.altIndexReg);
  const GLOperand literal = IndexLiteral();
  const GLOperand flag = Whole(compiler_.NewTempOfKind(kShapeScalar, glsl::kTypeBool));
  GLOperand value = temporary;
  // The modifiers were used when the column was computed, and the component index has been
  // resolved by now, so both are dropped for the copy.
  value.components = (temporary.components & operand_bits::kSelectorMask);
  value.componentIndexReg = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i < n - 1) {
      const GLOperand compare[2] = {index, Splat(literal, static_cast<uint32_t>(i + 1))};
      EmitOp(IlOp("ieq"), flag, compare, 2);
      EmitSourceOnly(IlOp("if_logicalnz"), flag);
    }
    GLOperand column = s->MakeElementOperand(i);
    std::unique_ptr<GLSymbol> owned(column.symbol);
    if (column.symbol == nullptr) {
      Unsupported("a column of this destination");
      return;
    }
    // Limits the write to the components the original destination selected; the rest of the column
    // keeps its values.
    column.components = (column.components & ~operand_bits::kSelectorMask) |
                        (target.components & operand_bits::kSelectorMask);
    if (mask != nullptr) {
      // Lanes with a nonzero mask read the column's old value and write it back, so just the
      // component chosen at run time changes.
      const GLOperand choose[3] = {*mask, column, value};
      EmitOp(IlOp("cmov_logical"), column, choose, 3);
    } else {
      EmitOp(IlOp("mov"), column, &value, 1);
    }
    if (i < n - 1) EmitWord(IlOp("else"));
  }
  for (int32_t i = 0; i + 1 < n; ++i) EmitWord(IlOp("endif"));
}

}  // namespace orv::SCL
