// IL operand tokens of translator operands.
#include "gl/compiler/operand_tokens.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using il::IlDstOperand;
using il::IlSrcOperand;

// Turns translator operands into the words of IL destination and source operands. Both builders
// add up a register from the symbol's base, the offset bits in the component word and the caller's
// offset, after a mask or swizzle helper has had the chance to move that offset for doubles. They
// then decide which part of the register goes into the token and which into immediate, dimension
// or address words, and record the words in use in presence. Plain operands leave early, with just
// a token and a modifier. The caller's loop counter numbers the loop-relative words across
// operands.
constexpr uint32_t kModifierBit = il::kIlModifierFollows;
constexpr uint32_t kDimensionBit = il::kIlDimensionFollows;
constexpr uint32_t kImmediateBit = il::kIlImmediateFollows;
constexpr uint32_t kRelativeShift = 23;

constexpr int32_t kRegTypeB = 0;
constexpr int32_t kRegTypeC = 1;
constexpr int32_t kRegTypeV = 5;
constexpr int32_t kRegTypeStencil = 27;
constexpr int32_t kBuiltinFrontFacing = 75;
constexpr int64_t kBindableBufferRegisters = 4096;  // registers per bindable buffer

// Kinds whose operands start at register 0 (their register is implied).
constexpr std::array<int32_t, 14> kRegisterlessKinds = {5, 10, 11, 12, 13, 14, 15, 16, 19, 23, 24, 26, 36, 0};
// Kinds above this have base 0 unless a register override is set. The limit also keeps the shift
// by kind below 64.
constexpr int32_t kLastNumberedKind = 41;
// The same kinds as bits (the list's last entry is its end mark).
constexpr uint64_t kRegisterlessMask = [] {
  uint64_t m = 0;
  // Stops one short of the end: taking in the final 0 would mark kind 0 as registerless and drop
  // its register number.
  for (size_t i = 0; i + 1 < kRegisterlessKinds.size(); ++i) m |= uint64_t{1} << kRegisterlessKinds[i];
  return m;
}();

// Operand word fields.
constexpr uint32_t RegisterOffsetBits(uint32_t word) { return (word >> operand_bits::kRegisterOffsetShift) & 7u; }
constexpr uint32_t ScaleBits(uint32_t word) { return (word >> operand_bits::kScaleShift) & 15u; }

bool IsDouble(const GLSymbol* s) { return s != nullptr && s->typeDesc.basicKind == glsl::kTypeDouble; }

// An address token naming temporary `reg`, read through x.
uint32_t AddressToken(int32_t reg) {
  // The modifier bit promises a following word, so whoever stores this token must also mark the
  // address modifier as present.
  return il::IlOperandToken(kRegTemporary, static_cast<uint32_t>(reg)) | kModifierBit;
}

// The arguments are not masked; a value above 7 would spill into the next selector.
uint32_t Selectors(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) { return s0 | s1 << 3 | s2 << 6 | s3 << 9; }

// Keeps the low 16 bits, the width of a token's register field. Callers sum in 64 bits first, and
// where the full number matters it goes into an immediate word.
uint32_t Field(int64_t value) { return static_cast<uint32_t>(value) & 0xFFFFu; }

bool ElementOfArray(const GLSymbol* s) { return s->parent != nullptr && s->parent->IsArray(); }

}  // namespace

int32_t SymbolRegisterBase(const GLSymbol* symbol) {
  if (symbol == nullptr) return 0;
  // Tested first, so an override wins even for a registerless kind or one past the last numbered
  // kind.
  if (symbol->overrideRegister >= 0) return symbol->overrideRegister;
  const int32_t kind = symbol->kind;
  if (kind > kLastNumberedKind) return 0;
  // The test for negative kinds must stay in front, since a shift by a negative count is
  // undefined. The upper bound was checked just above.
  if (kind >= 0 && ((kRegisterlessMask >> kind) & 1u) != 0) return 0;
  // -1 means no register was assigned. It becomes 0 so that the sums built on this base don't
  // start one too low.
  return symbol->registerNumber == -1 ? 0 : symbol->registerNumber;
}

uint32_t RelativeModeForRegisterType(int32_t registerType) {
  switch (registerType) {
    case kRegTypeB:
    case kRegTypeC:
      return kRelLoop;
    case kRegTypeV:
    case kRegInput:
    case kRegIndexedTemporary:
    case kRegConstantBuffer:
    case kRegGlobal:
    case kRegInputControlPoint:
    case kRegPatchConstant:
    case kRegOutputControlPoint:
      return kRelAddressRegister;
    default:
      // Other types take no run-time index: the builders then emit neither an address nor a
      // relative word for them, even if an index register is set.
      return kRelNone;
  }
}

namespace {

// Indexed by selector: x to w become 0 to 3, one becomes 5, and absent and both zero selectors
// become 4, the constant zero.
constexpr std::array<uint32_t, 8> kILComponents = {4, 0, 1, 2, 3, 4, 5, 4};

// Per selector word (12 bits): the word with every absent selector after
// the first repeating the one before it, and the IL swizzle fields (three
// bits a nibble) of a word. Operands are built by the thousand: one lookup
// each instead of two loops.
struct SelectorTables {
  std::array<uint16_t, 4096> filled{};
  std::array<uint16_t, 4096> ilSwizzle{};
};

constexpr SelectorTables kSelectorTables = [] {
  SelectorTables t;
  for (uint32_t word = 0; word < 4096; ++word) {
    // Filled in place from left to right, so a repeat can itself be repeated: x alone, 0x001,
    // becomes 0x249, which is xxxx. A leading absent slot has nothing to copy and stays absent, so
    // y in slot 1 alone gives 0x490.
    uint32_t filled = word;
    for (int i = 1; i < 4; ++i)
      if (SelectorOf(filled, i) == kSelAbsent) filled |= SelectorOf(filled, i - 1) << (3 * i);
    t.filled[word] = static_cast<uint16_t>(filled);
    uint32_t swizzle = 0;
    // Works on the word as given, not on the filled one, so users look up filled first. 0x8D1
    // (xyzw) gives 0x3210; 0x001 gives 0x4440 unfilled, but 0x0000 once filled to 0x249.
    for (int i = 0; i < 4; ++i) swizzle |= kILComponents[SelectorOf(word, i)] << (4 * i);
    t.ilSwizzle[word] = static_cast<uint16_t>(swizzle);
  }
  return t;
}();

// The negate bit (bit 3 of each nibble) of the four per-component flags.
constexpr uint32_t NegateBits(uint32_t flags) {
  // Flags 0b0101, x and z, give 0x0808. Higher bits are masked off, so the component word can be
  // passed shifted down with its scale bits still above the flags.
  return (flags & 1u) << 3 | (flags & 2u) << 6 | (flags & 4u) << 9 | (flags & 8u) << 12;
}

// The source modifier's clamp, negate, scale, invert and divide fields.
uint32_t SourceModifierBits(uint32_t word, const GLSymbol& s) {
  constexpr uint32_t kFields = operand_bits::kClamp | operand_bits::kNegateAll |
                               (0xFu << operand_bits::kNegateXShift) | (15u << operand_bits::kScaleShift) |
                               operand_bits::kInvert | operand_bits::kDivideByW;
  // A symbol with the front-facing code has to pass even with no field set, because its clamp bit
  // comes from the symbol and not from the word.
  if ((word & kFields) == 0 && s.semanticCode != kBuiltinFrontFacing) return 0;
  uint32_t modifier = 0;
  if ((word & operand_bits::kClamp) || s.semanticCode == kBuiltinFrontFacing) modifier |= 1u << 24;
  // Negating everything overrides the single flags and does not combine with them: a component
  // flagged in both ways is negated once.
  if (word & operand_bits::kNegateAll)
    modifier |= 0x8888u;
  else
    modifier |= NegateBits(word >> operand_bits::kNegateXShift);
  if (ScaleBits(word) == 1) modifier |= 1u << 18;
  if (word & operand_bits::kInvert) modifier |= 1u << 16;
  if (word & operand_bits::kDivideByW) modifier |= 3u << 21;
  return modifier;
}

}  // namespace

uint32_t SelectorToILComponent(uint32_t selector) { return kILComponents[selector & 7u]; }

// A double fills two components, so one register holds two of them. The position of the first
// selector, not its value, picks the pair: slot 0 gives xy, slot 1 gives zw, and slots 2 and 3
// give the same pairs one register further on. Writing the third double therefore becomes xy with
// registerOffset raised by 1.
void DoubleDstWriteMask(uint32_t selectors, int32_t& registerOffset, uint32_t& outSelectors) {
  int first = 4;
  for (int i = 0; i < 4; ++i)
    if (SelectorOf(selectors, i) != kSelAbsent) {
      first = i;
      break;
    }
  const bool low = first == 0 || first == 2;
  outSelectors = low ? Selectors(kSelX, kSelY, 0, 0) : Selectors(0, 0, kSelZ, kSelW);
  if (first >= 2 && first < 4) ++registerOffset;
}

bool BuildDstWriteMask(const GLOperand& operand, int32_t& registerOffset, uint32_t& modifier) {
  uint32_t selectors = operand.components & operand_bits::kSelectorMask;
  // selectors is both input and output here, which works because the input is passed by value.
  if (IsDouble(operand.symbol)) DoubleDstWriteMask(selectors, registerOffset, selectors);
  // Nothing to write: returns before the symbol's usage or the modifier is touched.
  if (selectors == 0) return false;
  // Done after the double step, so the symbol is told of the component pair written and not of the
  // single selector the operand held.
  if (operand.symbol != nullptr) operand.symbol->AddUsageBits(selectors);
  // Each component has a two-bit field in the low byte, and 1 means write. Slots 0 and 2 give
  // 0x11, all four give 0x55.
  modifier &= ~0xFFu;
  for (int i = 0; i < 4; ++i)
    if (SelectorOf(selectors, i) != kSelAbsent) modifier |= 1u << (2 * i);
  return true;
}

// Goes by the value of the first selector, unlike the destination side, which goes by its slot. x
// reads xyxy, y reads zwzw, and z and w read the same pairs from the next register. The other
// selectors are ignored, so one call covers one double.
void DoubleSrcSelectors(const GLOperand& operand, int32_t& registerOffset, uint32_t& outSelectors) {
  const uint32_t first = SelectorOf(operand.components, 0);
  outSelectors = first == kSelX || first == kSelZ ? Selectors(kSelX, kSelY, kSelX, kSelY)
                                                  : Selectors(kSelZ, kSelW, kSelZ, kSelW);
  if (first == kSelZ || first == kSelW) ++registerOffset;
}

namespace {

// Shape of the member whose registers cover register r of a structure (the
// records count their registers, numeric ones only); -1 when none does.
template <class List>
int32_t ShapeAtRegister(const List* records, int64_t r) {
  if (records == nullptr) return -1;
  int64_t total = 0;
  for (const auto& record : *records) {
    if (record == nullptr) continue;
    if (record->basicKind >= glsl::kTypeDouble && record->basicKind <= glsl::kTypeBool) {
      SCLTypeDesc d;
      d.basicKind = record->basicKind;
      d.shape = record->shape;
      total += d.RegisterCount();
    }
    // The first record whose running total passes r holds it. With members of 1, 4 and 1
    // registers, r = 3 is past the total of 1 but below 5, so the second member's shape is
    // returned.
    if (total > r) return record->shape;
  }
  return -1;
}

// A structure register is read as wide as the member it holds: x, xy, xyz
// or xyzw, the last component repeated. False when no member holds it.
bool StructSelectors(const GLSymbol& s, int32_t registerOffset, uint32_t& outSelectors) {
  int64_t r = registerOffset;
  // Folds the register back by the type's register count, as the member layout repeats from
  // element to element: with a count of 3, register 7 is looked up as 1. The floor of 1 prevents a
  // division by zero.
  if (s.IsArray()) r %= std::max<int64_t>(s.typeDesc.RegisterCount(), 1);
  int32_t shape = ShapeAtRegister(s.GetMemberInfo().get(), r);
  // The second list is tried only if the first is null or ends before register r.
  if (shape < 0) shape = ShapeAtRegister(s.GetStructElementInfo().get(), r);
  if (shape < 0) return false;
  // The multipliers copy a selector into several slots: 0x249 fills all four, 0x248 the last three
  // and 0x240 the last two. The entries are thus xxxx, xyyy, xyzz and xyzw.
  static constexpr uint32_t kByLast[4] = {kSelX * 0x249u, kSelX | kSelY * 0x248u, kSelX | kSelY << 3 | kSelZ * 0x240u,
                                          kIdentitySelection};
  outSelectors = kByLast[LastComponentForShape(shape) & 3];
  return true;
}

}  // namespace

// Doubles choose a pair and may raise registerOffset; a structure register takes the width of its
// member, whatever the operand selects. Everything else, including a structure register that no
// member covers, uses the operand's own selection.
void SourceSelectors(const GLOperand& operand, int32_t& registerOffset, uint32_t& outSelectors) {
  const GLSymbol* s = operand.symbol;
  if (IsDouble(s))
    DoubleSrcSelectors(operand, registerOffset, outSelectors);
  else if (s == nullptr || s->typeDesc.shape != kShapeStruct || !StructSelectors(*s, registerOffset, outSelectors))
    outSelectors = operand.components & operand_bits::kSelectorMask;
  // A shorter selection repeats its last component.
  outSelectors = (outSelectors & ~operand_bits::kSelectorMask) |
                 kSelectorTables.filled[outSelectors & operand_bits::kSelectorMask];
}

void BuildSrcSwizzle(const GLOperand& operand, int32_t& registerOffset, uint32_t& modifier) {
  uint32_t selectors = 0;
  SourceSelectors(operand, registerOffset, selectors);
  // Replaces three bits of each nibble and leaves the fourth, the negate bit, so the swizzle and
  // the source modifier can share the word.
  modifier = (modifier & ~0x7777u) | kSelectorTables.ilSwizzle[selectors & operand_bits::kSelectorMask];
}

// Returns false, with out reset, when there is no symbol or no component to write. Callers must
// check this before they use the words.
bool BuildDstOperand(IlDstOperand& out, const GLOperand& operand, int32_t registerOffset) {
  out = IlDstOperand{};
  GLSymbol* s = operand.symbol;
  if (s == nullptr) return false;
  uint32_t modifier = 0;
  int32_t offset = registerOffset;
  if (!BuildDstWriteMask(operand, offset, modifier)) return false;
  const int32_t type = s->GetILRegisterType();
  // Must follow the write mask, which can move offset to the next register for a double.
  int64_t reg = int64_t{SymbolRegisterBase(s)} + RegisterOffsetBits(operand.components) + offset;
  if (operand.indexReg <= 0 && operand.altIndexReg <= 0 && s->kind != kSymPerVertexControlOutput &&
      s->kind != kSymStencilOpOutput && type != kRegIndexedTemporary && type != kRegGlobal) {
    // Nearly every destination: no run-time index, no immediate.
    if (operand.components & operand_bits::kClamp) modifier |= 1u << 8;
    modifier |= ScaleBits(operand.components) << 9;
    out.presence = IlDstOperand::kToken | IlDstOperand::kModifier;
    out.token = il::IlOperandToken(static_cast<uint32_t>(type), Field(reg)) | kModifierBit;
    out.modifier = modifier;
    return true;
  }
  if (s->kind == kSymPerVertexControlOutput && ElementOfArray(s)) reg += s->elementBase;
  // An index register counts only if the register type can be indexed. outerIndexReg plays no part
  // in destinations.
  const uint32_t mode =
      operand.indexReg > 0 || operand.altIndexReg > 0 ? RelativeModeForRegisterType(type) : kRelNone;
  bool immediate = false;
  uint32_t field = Field(reg);
  if (type == kRegIndexedTemporary) {
    // The token names the array and the immediate the register inside it: with indexedArray 2 and
    // reg 5, the field is 2 and the immediate 5.
    immediate = true;
    field = Field(s->indexedArray);
  } else if (type == kRegGlobal) {
    field = 0;
  } else if (type == kRegPatchConstant && mode != kRelNone) {
    immediate = true;
    field = 0;
  }
  if (operand.components & operand_bits::kClamp) modifier |= 1u << 8;
  modifier |= ScaleBits(operand.components) << 9;
  // The stencil value lives in y of its register.
  if (s->kind == kSymStencilOpOutput && type == kRegTypeStencil && (modifier & 3u) != 0)
    modifier = (modifier & ~3u) | (1u << 2);
  out.presence = IlDstOperand::kToken | IlDstOperand::kModifier;
  if (mode == kRelAddressRegister) {
    if (type == kRegPatchConstant || type == kRegOutputControlPoint) immediate = true;
    out.addressToken = AddressToken(operand.indexReg > 0 ? operand.indexReg : operand.altIndexReg);
    // In swizzle coding 0 stands for x in every slot, so the address is read from x of its
    // temporary.
    out.addressModifier = 0;
    out.presence |= IlDstOperand::kAddress | IlDstOperand::kAddressModifier;
  }
  if (immediate) {
    out.immediate = static_cast<uint32_t>(reg);
    out.presence |= IlDstOperand::kImmediate;
  }
  out.token = il::IlOperandToken(static_cast<uint32_t>(type), field) | kModifierBit | mode << kRelativeShift |
              (immediate ? kImmediateBit : 0u);
  out.modifier = modifier;
  return true;
}

// With evaluation set, the modifier bit, word and presence flag are all left out, so swizzle and
// negation are lost. loopCounter advances once for each loop-relative word, up to twice in one
// call.
void BuildSrcOperand(IlSrcOperand& out, const GLOperand& operand, int32_t registerOffset, int& loopCounter,
                     bool evaluation) {
  out = IlSrcOperand{};
  const GLSymbol* s = operand.symbol;
  uint32_t modifier = 0;
  int32_t offset = registerOffset;
  // Without a symbol the operand reads temporary 0, and just its selection is used.
  if (s == nullptr) {
    BuildSrcSwizzle(operand, offset, modifier);
    out.token = il::IlOperandToken(kRegTemporary, 0) | (evaluation ? 0u : kModifierBit);
    out.modifier = modifier;
    out.presence = IlSrcOperand::kToken | (evaluation ? 0u : IlSrcOperand::kModifier);
    return;
  }
  const int32_t type = s->GetILRegisterType();
  const int32_t kind = s->kind;
  const bool perVertex = GLSymbol::IsPerVertexArrayKind(kind);
  // Each condition rules out a case that needs an extra word or another split of the register. A
  // new kind or type with such a need must be excluded here too, or it gets a bare token.
  if (operand.indexReg <= 0 && operand.altIndexReg <= 0 && operand.outerIndexReg <= 0 && !perVertex &&
      kind != kSymUniformBlock && type != kRegIndexedTemporary && type != kRegConstantBuffer && type != kRegGlobal) {
    // Nearly every source: no run-time index, no dimension, no immediate.
    if (!s->IsArray() && (operand.componentIndexReg > 0 || operand.ComponentCount() == 1 || s->typeDesc.shape == kShapeScalar))
      offset = 0;
    // Doubles and structures are kept out because their swizzle depends on more than the
    // selectors, and for doubles it can change offset.
    if (s->typeDesc.basicKind != glsl::kTypeDouble && s->typeDesc.shape != kShapeStruct) {
      // BuildSrcSwizzle's plain case: the selection as written, filled.
      const uint32_t filled = kSelectorTables.filled[operand.components & operand_bits::kSelectorMask];
      modifier = kSelectorTables.ilSwizzle[filled & operand_bits::kSelectorMask];
    } else {
      BuildSrcSwizzle(operand, offset, modifier);
    }
    const int64_t reg = int64_t{SymbolRegisterBase(s)} + offset + RegisterOffsetBits(operand.components);
    modifier |= SourceModifierBits(operand.components, *s);
    out.token = il::IlOperandToken(static_cast<uint32_t>(type), Field(reg)) | (evaluation ? 0u : kModifierBit);
    out.modifier = evaluation ? 0u : modifier;
    out.presence = IlSrcOperand::kToken | (evaluation ? 0u : IlSrcOperand::kModifier);
    return;
  }
  const uint32_t typeMode = RelativeModeForRegisterType(type);
  // Says which index drives the main token. For per-vertex kinds that is outerIndexReg alone, as
  // the inner index belongs to the dimension; a uniform block accepts any of the three.
  uint32_t mode = kRelNone;
  if (perVertex)
    mode = operand.outerIndexReg > 0 ? typeMode : kRelNone;
  else if (kind == kSymUniformBlock)
    mode = operand.indexReg > 0 || operand.outerIndexReg > 0 || operand.altIndexReg > 0 ? typeMode : kRelNone;
  else
    mode = operand.indexReg > 0 || operand.altIndexReg > 0 ? typeMode : kRelNone;

  // One component, a component index or a scalar: every step reads the same register.
  if (!s->IsArray() && (operand.componentIndexReg > 0 || operand.ComponentCount() == 1 || s->typeDesc.shape == kShapeScalar))
    offset = 0;
  // Has to come after the reset of offset. A double read through z counts as one component, so
  // offset is first set to 0 and then raised to 1 here, where the value is stored.
  BuildSrcSwizzle(operand, offset, modifier);
  const int64_t reg = int64_t{SymbolRegisterBase(s)} + offset + RegisterOffsetBits(operand.components);
  bool immediate = false;
  uint32_t field = Field(reg);
  if (type == kRegIndexedTemporary) {
    immediate = true;
    field = Field(s->indexedArray);
  } else if (type == kRegConstantBuffer) {
    // The register moves whole into the immediate word, which is not limited to 16 bits.
    immediate = true;
    field = 0;
  } else if (type == kRegGlobal) {
    field = 0;
  } else if ((type == kRegInput || type == kRegPatchConstant) && mode == kRelAddressRegister) {
    immediate = true;
    field = 0;
  }
  // Bindable uniforms without a block name: buffers of 4096 registers.
  const bool bufferSplit = kind == kSymUniformBlock && s->fullName.empty();
  // Register 5000 becomes buffer 1 here and 904 in the immediate word below. This must follow the
  // choices above, which set the field to 0 for a constant buffer.
  if (bufferSplit) field = Field(reg / kBindableBufferRegisters);

  uint32_t token = 0;
  if (perVertex) {
    // The token selects the vertex, the dimension token the register.
    token |= kDimensionBit;
    field = Field(s->vertexIndex);
    int64_t inner = int64_t{SymbolRegisterBase(s)} + RegisterOffsetBits(operand.components) + offset;
    if (ElementOfArray(s)) inner += s->elementBase;
    // The inner index moves the register within the vertex, while outerIndexReg has already chosen
    // the vertex through mode. Both can be relative at once.
    const uint32_t dimMode = operand.indexReg > 0 || operand.altIndexReg > 0 ? typeMode : kRelNone;
    // A relative register keeps its base in the immediate word alone.
    out.dimension = il::IlOperandToken(static_cast<uint32_t>(type), dimMode == kRelAddressRegister ? 0 : Field(inner)) |
                    dimMode << kRelativeShift;
    out.presence |= IlSrcOperand::kDimension;
    if (dimMode == kRelAddressRegister) {
      out.dimension |= kImmediateBit;
      out.dimAddressToken = AddressToken(operand.indexReg > 0 ? operand.indexReg : operand.altIndexReg);
      out.dimImmediate = static_cast<uint32_t>(inner);
      out.presence |= IlSrcOperand::kDimAddress | IlSrcOperand::kDimAddressModifier | IlSrcOperand::kDimImmediate;
    } else if (dimMode == kRelLoop) {
      // The dimension takes its loop number before the main token does, so when both are
      // loop-relative the dimension has the lower one.
      out.dimRelativeWord = static_cast<uint32_t>(loopCounter++) << 17;
      out.presence |= IlSrcOperand::kDimRelative;
    }
  } else if (kind == kSymUniformBlock && operand.outerIndexReg > 0) {
    // The token picks the buffer, the dimension the row (a matrix column
    // picked at run time keeps its offset in altIndexReg).
    token |= kDimensionBit;
    const int32_t rowIndex = operand.indexReg > 0 ? operand.indexReg : operand.altIndexReg;
    // With a fixed row the dimension holds the register itself; with a run-time row its field is 0
    // and the immediate holds the base.
    const uint32_t dimMode = rowIndex > 0 ? typeMode : kRelNone;
    out.dimension = il::IlOperandToken(static_cast<uint32_t>(type), dimMode == kRelAddressRegister ? 0 : Field(reg)) |
                    dimMode << kRelativeShift;
    out.presence |= IlSrcOperand::kDimension;
    if (dimMode == kRelAddressRegister) {
      out.dimension |= kImmediateBit;
      out.dimAddressToken = AddressToken(rowIndex);
      out.dimImmediate = static_cast<uint32_t>(reg);
      out.presence |= IlSrcOperand::kDimAddress | IlSrcOperand::kDimAddressModifier | IlSrcOperand::kDimImmediate;
    }
  }

  modifier |= SourceModifierBits(operand.components, *s);

  out.presence |= IlSrcOperand::kToken;
  if (!evaluation) {
    token |= kModifierBit;
    out.modifier = modifier;
    out.presence |= IlSrcOperand::kModifier;
  }
  if (mode == kRelAddressRegister) {
    // The outer index comes first: when a block has both, it picks the buffer, and the row index
    // has already gone into the dimension. Without an outer index, the row index is used here.
    const int32_t index = operand.outerIndexReg > 0 ? operand.outerIndexReg
                          : operand.indexReg > 0    ? operand.indexReg
                                                    : operand.altIndexReg;
    out.addressToken = AddressToken(index);
    out.presence |= IlSrcOperand::kAddress | IlSrcOperand::kAddressModifier;
  } else if (mode == kRelLoop) {
    out.relativeWord = static_cast<uint32_t>(loopCounter++) << 17;
    out.presence |= IlSrcOperand::kRelative;
  }
  if (immediate) {
    // The immediate has to match what the token selects: the vertex for per-vertex kinds, the
    // register within its 4096-register buffer for a split block, and otherwise the full register.
    out.immediate = perVertex ? static_cast<uint32_t>(s->vertexIndex)
                    : bufferSplit ? static_cast<uint32_t>(reg % kBindableBufferRegisters)
                                  : static_cast<uint32_t>(reg);
    out.presence |= IlSrcOperand::kImmediate;
  }
  out.token = token | il::IlOperandToken(static_cast<uint32_t>(type), field) | mode << kRelativeShift |
              (immediate ? kImmediateBit : 0u);
}

}  // namespace orv::SCL
