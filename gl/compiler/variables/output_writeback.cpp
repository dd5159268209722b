// The output write-back: a shader body writes its outputs' backing stores;
// at assembly these moves copy each store into the output registers, into
// mainEpilogueTokens. Clip distances live four to a register, so each of
// their elements moves through one component; emulated double outputs are
// unpacked on the way when they can leave the pipeline.
#include <memory>

#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

// Output values travel from their backing stores to the final output registers here.
// WriteBackOutput sorts each output into block, structure, array or plain variable and works out
// the register and component selection of both sides; WriteBackMove turns each pair into one
// instruction. On the way PrepareOutputSource may put a double unpack in front of the move,
// guarded by a run-time test from EmitInsideSsoTfTest. Backing stores must have been assigned and
// the output register map built before, since both are only read here.
constexpr uint32_t kIlMov = IlOp("mov");
constexpr uint32_t kIlInvariantMov = IlOp("invariant_mov");
// The internal double unpack; the writer expands it into a call of the
// emulation's output conversion.
constexpr uint32_t kIlDoubleUnpack = 556;
constexpr char kInsideSsoTfName[] = "__ZEV_INSIDE_SSO_TF";

bool IsBlock(const GLSymbol& s) { return s.typeDesc.basicKind == kShapeBlock; }
bool IsStruct(const GLSymbol& s) { return s.typeDesc.basicKind == kShapeStruct; }

// Selection of a shape, one element.
uint32_t ShapeSelection(SCLTypeDesc desc) {
  // desc is a copy, so reducing it to one element does not touch the caller's description.
  desc.arraySize = 1;
  uint32_t components = kIdentitySelection;
  SetWriteMaskForShape(desc, components);
  return components;
}

// The selection of component k mod 4 alone.
uint32_t SingleComponent(int32_t k) {
  // Selectors are three bits wide and count components from 1. For k = 6 the component is 2, so
  // the value 3 goes in at bit 6 and the other three selectors stay zero.
  return (kIdentitySelection & ~operand_bits::kSelectorMask) | (static_cast<uint32_t>(k % 4 + 1) << (3 * (k % 4)));
}

}  // namespace

void GLCompiler::WriteBackOutputs(bool lastVertexStage) {
  // Outputs marked declareSkip are passed over, the same ones DeclareStageOutputs leaves
  // undeclared.
  for (auto& [name, s] : symbolTables.outputSymbols)
    if (s != nullptr && s->declareSkip == 0) WriteBackOutput(mainEpilogueTokens, *s, symbolMaps.outputRegisterMap, lastVertexStage);
}

// One move of `desc` from `source` into `destination` with `opcode`.
void GLCompiler::WriteBackMove(std::vector<uint32_t>& tokens, uint32_t opcode, const SCLTypeDesc& desc,
                               const WriteBackSide& destination, const WriteBackSide& source, bool lastVertexStage) {
  // Selections are empty for a side without a register (nothing to move).
  if (destination.reg < 0 || source.reg < 0) return;
  if ((destination.selection & operand_bits::kSelectorMask) == 0) return;
  // Both symbols exist for this one move only. The operands hold plain pointers to them, so they
  // must stay alive until EmitOp has run.
  std::unique_ptr<GLSymbol> to(NewGLSymbol(false, false));
  std::unique_ptr<GLSymbol> from(NewGLSymbol(false, false));
  if (to == nullptr || from == nullptr) {
    ReportError("not enough memory to write the outputs back\n");
    return;
  }
  for (auto [symbol, side] : {std::pair{to.get(), &destination}, std::pair{from.get(), &source}}) {
    symbol->typeDesc = desc;
    // The move covers one element; callers step through arrays themselves and pass the register of
    // each element.
    symbol->typeDesc.arraySize = 1;
    symbol->registerNumber = side->reg;
    symbol->kind = side->kind;
    symbol->indexedArray = side->indexedArray;
  }
  GLOperand dst;
  dst.symbol = to.get();
  dst.components = destination.selection;
  GLOperand src;
  src.symbol = from.get();
  src.components = source.selection;
  // This has to come before the move: it may append instructions to the same tokens, and the move
  // must then read the operand it returns.
  const GLOperand prepared = PrepareOutputSource(tokens, src, lastVertexStage);
  ILEmitter(*this, tokens).EmitOp(opcode, dst, &prepared, 1);
}

void GLCompiler::WriteBackOutput(std::vector<uint32_t>& tokens, GLSymbol& s, const std::map<int32_t, int32_t>& map,
                                 bool lastVertexStage) {
  auto R = [&](int64_t reg) { return RegisterMapLookup(map, static_cast<int32_t>(reg)); };
  // This opcode serves whole variables and the arrays inside blocks; a block member that is no
  // array chooses by its own invariant flag instead.
  const uint32_t op = s.isInvariant == 1 ? kIlInvariantMov : kIlMov;
  const bool fragment = Stage() == kStageFragment;
  const int32_t backing = s.overrideRegister;

  if (IsBlock(s)) {
    GLStructSymbol* block = s.AsStructSymbol();
    const auto list = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
    if (!list) return;
    for (const auto& m : *list) {
      if (m == nullptr || m->used == 0) continue;
      const int32_t mout = R(m->registerNumber);
      const bool clip = IsClipDistanceCode(m->semanticCode);
      if (m->isArray != 0) {
        const int32_t length = m->arrayLength > 0 ? m->arrayLength : m->usedElements.Max() + 1;
        // The array's registers are divided over its elements, so 6 registers for 3 elements give
        // 2. Without a usable length the recorded element size stands in.
        const int32_t e = length > 0 ? m->registerCount / length : m->elementRegisterCount;
        for (int32_t k : m->usedElements.Values()) {
          if (m->structElementInfo) {
            // WriteBackStructElements reads the array number from each element record, so the
            // member's number is copied into them first.
            for (auto& element : *m->structElementInfo) element->indexedArray = m->indexedArray;
            WriteBackStructElements(tokens, m->secondaryRegister + k * e, mout + k * e, m->structElementInfo.get(),
                                    s.isInvariant == 1, lastVertexStage);
            continue;
          }
          WriteBackSide to;
          // Fragment outputs follow their mapped base consecutively, while other stages look each
          // element's register up by itself. Clip distances 0 to 3 share one register and 4 to 7
          // the next, hence k / 4.
          to.reg = fragment ? mout + k * m->typeDesc.RegisterCount() : R(m->registerNumber + (clip ? k / 4 : k));
          // The block's kind: a declared block's member records carry none.
          to.kind = s.kind;
          to.selection = ShapeSelection(m->typeDesc);
          WriteBackSide from;
          from.reg = m->secondaryRegister + (clip ? k / 4 : k);
          // Mirrors the choice in GiveBackingStore: arrays sit in ordinary temporaries when
          // plainTemporaries is set and in indexed ones otherwise.
          from.kind = translatorFlags.plainTemporaries != 0 ? kSymTemporary : kSymIndexedTemporary;
          from.indexedArray = m->indexedArray;
          from.selection = ShapeSelection(m->typeDesc);
          // Distance 6 is moved through the third component of the second register on both sides,
          // leaving its neighbours in that register alone.
          if (m->name == "gl_ClipDistance") to.selection = from.selection = SingleComponent(k);
          WriteBackMove(tokens, op, m->typeDesc, to, from, lastVertexStage);
        }
        continue;
      }
      if (m->structElementInfo) {
        WriteBackStructElements(tokens, m->secondaryRegister, mout, m->structElementInfo.get(), s.isInvariant == 1,
                                lastVertexStage);
        continue;
      }
      WriteBackSide to;
      to.reg = mout;
      to.kind = s.kind;
      // Only the components the member's use mask names are written; the bits outside the
      // selectors come from the identity selection.
      to.selection = (kIdentitySelection & ~operand_bits::kSelectorMask) | (m->componentUse & operand_bits::kSelectorMask);
      WriteBackSide from;
      from.reg = m->secondaryRegister;
      from.selection = ShapeSelection(m->typeDesc);
      WriteBackMove(tokens, m->isInvariant == 1 ? kIlInvariantMov : kIlMov, m->typeDesc, to, from, lastVertexStage);
    }
    return;
  }

  if (IsStruct(s)) {
    const auto elements = s.GetStructElementInfo();
    if (!elements) return;
    for (auto& element : *elements) element->indexedArray = s.indexedArray;
    const int32_t n = s.typeDesc.RegisterCount();
    // A structure that is no array runs through the same loop as a single element 0.
    const std::vector<int32_t> single = {0};
    const std::vector<int32_t>& indices = s.IsArray() ? s.GetUsedElements() : single;
    const bool indexedStore = s.registerTypeOverride == kRegIndexedTemporary;
    // Each element starts n registers after the one before, on both sides. With n = 3, element 2
    // is copied from backing + 6 to 6 registers past the mapped base.
    for (int32_t k : indices)
      WriteBackStructElements(tokens, backing + k * n, R(s.registerNumber) + k * n, elements.get(), s.isInvariant == 1,
                              lastVertexStage, indexedStore);
    return;
  }

  if (s.IsArray()) {
    const bool clip = IsClipDistanceCode(s.semanticCode);
    const int32_t out = R(s.registerNumber);
    for (int32_t k : s.GetUsedElements()) {
      WriteBackSide to;
      to.reg = fragment ? out + k * s.typeDesc.RegisterCount() : R(s.registerNumber + (clip ? k / 4 : k));
      to.kind = s.kind;
      to.selection = ShapeSelection(s.typeDesc);
      WriteBackSide from;
      from.reg = backing + (clip ? k / 4 : k);
      // The store's kind is taken from the symbol's own register type here, not from the
      // translator flag used for block members.
      const bool indexed = s.GetILRegisterType() == kRegIndexedTemporary;
      from.kind = indexed ? kSymIndexedTemporary : kSymTemporary;
      from.indexedArray = s.indexedArray;
      from.selection = ShapeSelection(s.typeDesc);
      if (clip) to.selection = from.selection = SingleComponent(k);
      WriteBackMove(tokens, op, s.typeDesc, to, from, lastVertexStage);
    }
    return;
  }

  WriteBackSide to;
  to.reg = R(s.registerNumber);
  to.kind = s.kind;
  to.selection = (kIdentitySelection & ~operand_bits::kSelectorMask) | (s.componentUse & operand_bits::kSelectorMask);
  WriteBackSide from;
  from.reg = backing;
  if (s.registerTypeOverride == kRegIndexedTemporary) {
    // An element's member kept in its block array's indexed store.
    from.kind = kSymIndexedTemporary;
    from.indexedArray = s.indexedArray;
  }
  from.selection = ShapeSelection(s.typeDesc);
  WriteBackMove(tokens, op, s.typeDesc, to, from, lastVertexStage);
}

// Copies one structure, leaf by leaf. The records must be in layout order, because positions are
// not stored but accumulated: after leaves of 1 and 2 registers, the third starts 3 registers in.
void GLCompiler::WriteBackStructElements(std::vector<uint32_t>& tokens, int32_t source, int32_t destination,
                                         const RefCountedVecShStructElementInfo* elements, bool invariant,
                                         bool lastVertexStage, bool indexedSource) {
  if (elements == nullptr) return;
  // One array among the leaves puts the whole structure in an indexed store, so the kind is
  // settled once for all its leaves.
  const int32_t sourceKind = indexedSource || HasArrayElement(elements) ? kSymIndexedTemporary : kSymTemporary;
  for (const auto& element : *elements) {
    SCLTypeDesc desc;
    desc.basicKind = element->basicKind;
    desc.shape = element->shape;
    desc.arraySize = 1;
    const int32_t n = desc.RegisterCount();
    WriteBackSide to;
    to.reg = destination;
    to.kind = kSymStageOutput;
    to.selection = ShapeSelection(desc);
    WriteBackSide from;
    from.reg = source;
    from.kind = sourceKind;
    from.indexedArray = element->indexedArray;
    from.selection = to.selection;
    WriteBackMove(tokens, invariant ? kIlInvariantMov : kIlMov, desc, to, from, lastVertexStage);
    source += n;
    destination += n;
  }
}

// Returns the operand the move should read: the source itself, or the unpacked value when doubles
// are emulated and the stage's output may leave the pipeline. Any instructions needed are appended
// to tokens.
GLOperand GLCompiler::PrepareOutputSource(std::vector<uint32_t>& tokens, const GLOperand& source, bool lastVertexStage) {
  const glsl::TCompileInfo& info = Request();
  const bool isDouble = source.symbol != nullptr && source.symbol->typeDesc.basicKind == glsl::kTypeDouble;
  const bool unpack = info.doubleEmulationRequested != 0 && isDouble &&
                      (Stage() == kStageFragment || info.doubleUnpackGuarded != 0 ||
                       (lastVertexStage && info.doubleUnpackAtLastStage != 0));
  if (!unpack) return source;
  const bool guarded = info.doubleUnpackGuarded != 0;
  // Fragment and tessellation control unpack without a run-time test, even when guarding is
  // requested.
  const bool opensTest = guarded && Stage() != kStageFragment && Stage() != kStageTessControl;
  if (opensTest) EmitInsideSsoTfTest(tokens, true);
  GLOperand result = source;
  // Geometry unpacks into a fresh temporary, so its backing store keeps the packed value. The
  // other stages unpack in place, over the store.
  if (Stage() == kStageGeometry) {
    GLSymbol* temp = NewTempSymbol(source.symbol->typeDesc);
    if (temp == nullptr) return source;
    result = WholeOperand(temp);
  }
  ILEmitter emitter(*this, tokens);
  emitter.EmitOp(kIlDoubleUnpack, result, &source, 1);
  if (guarded) {
    // The temporary must hold a value on both paths, so the else branch copies the packed one. An
    // in-place unpack needs no else, because the store already holds it.
    if (Stage() == kStageGeometry) {
      emitter.EmitWord(IlOp("else"));
      emitter.EmitOp(kIlMov, result, &source, 1);
    }
    if (opensTest) emitter.EmitWord(IlOp("endif"));
  }
  return result;
}

// Opens a conditional on a built-in uniform and leaves it open; the caller has to emit the
// matching endif.
void GLCompiler::EmitInsideSsoTfTest(std::vector<uint32_t>& tokens, bool remap) {
  glsl::TType type;
  type.SetBasic(glsl::kTypeBool, 1, 1, false);
  type.SetQualifier(glsl::kQualUniform);
  GLOperand marker = GetBuiltinUniformOperand(kInsideSsoTfName, glsl::kTypeBool, type);
  GLSymbol* symbol = marker.symbol;
  if (symbol == nullptr) return;
  const int32_t saved = symbol->registerNumber;
  if (remap) {
    // The first test takes the next literal register and remembers it under the uniform's own
    // number; later ones reuse it. With a base of 20 the first test gets 20, the base moves to 21,
    // and the next test finds 20 again.
    auto& literals = symbolMaps.patchRegisterMap;
    const auto found = literals.find(saved);
    if (found != literals.end()) {
      symbol->registerNumber = found->second;
    } else {
      literals[saved] = literalRegisterBase;
      symbol->registerNumber = literalRegisterBase++;
    }
  }
  uint32_t selector = 5;  // the constant zero
  // Each of these stages tests its own component of the uniform. A stage not listed tests the
  // constant zero, so its branch is not taken.
  switch (Stage()) {
    case kStageVertex: selector = 1; break;
    case kStageTessEvaluation: selector = 2; break;
    case kStageGeometry: selector = 3; break;
    case kStageFragment: selector = 4; break;
    default: break;
  }
  marker.components = (marker.components & ~operand_bits::kSelectorMask) | selector;
  ILEmitter(*this, tokens).EmitSourceOnly(IlOp("if_logicalnz"), marker);
  // The number was replaced only for this instruction; other users of the symbol must find the
  // original one.
  symbol->registerNumber = saved;
}

}  // namespace orv::SCL
