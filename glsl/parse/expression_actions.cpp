// Expression actions. An operand that is null comes from a construct that
// already reported (or that this parser does not build yet); the result is
// then null as well, without a second report.
#include "glsl/parse/expression_actions.h"

#include <cstdio>
#include <string>

#include "glsl/parse/declarations.h"
#include "glsl/parse/expression_checks.h"
#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/parse/tokens.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/const_value.h"
#include "glsl/tree/fold_operators.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {
namespace {

// Builds typed tree nodes for expressions: actions take operand nodes from parser values, check
// them, ask the tree builder for a node and leave it in `out`. A call grows in steps: an
// identifier or constructor action makes a TFunction, ActCallArgument adds parameter types to it
// and nodes to a list, and ActFunctionCall resolves the whole. Failed checks report a number and
// set the state's error flag, often leaving an operand or a float 0 as the result so that parsing
// can go on. Indexing and field selection fold when the base carries constant values.
TIntermTyped* Typed(const TParserValue& v) { return v.node ? v.node->AsTyped() : nullptr; }

// Without a tree builder the result is null, so callers must accept a null node even for a plain
// literal. The value lives in a pool array of one record, constructed in place because PoolNew is
// used here for raw storage.
TIntermTyped* Constant(TParseState& state, TConstValue value, TBasicType basic, int32_t line) {
  if (!state.treeBuilder) return nullptr;
  auto* values = static_cast<TConstValue*>(PoolNew(sizeof(TConstValue)));
  ::new (values) TConstValue(value);
  return state.treeBuilder->NewConstantNode(values, TType(basic, kQualConst), line);
}

TIntermTyped* BoolFalse(TParseState& state, int32_t line) {
  return Constant(state, TConstValue::Bool(false), kTypeBool, line);
}

// A folded integer built-in may hold its bits in records tagged with the
// other signedness (bitCount, floatBitsToInt, the bitfield functions); once
// the call has its return type, the records follow it, so that the value
// compares equal to a literal of that type.
void MatchIntegerTags(TIntermTyped* node) {
  TIntermConstantUnion* folded = node ? node->AsConstantUnion() : nullptr;
  if (!folded || !folded->GetConstArray()) return;
  const int basic = folded->GetBasicType();
  if (basic != kTypeInt && basic != kTypeUInt) return;
  const int want = basic == kTypeInt ? TConstValue::kInt : TConstValue::kUInt;
  const int other = basic == kTypeInt ? TConstValue::kUInt : TConstValue::kInt;
  const TConstValue* v = folded->GetConstArray();
  const int64_t n = folded->GetTypePointer()->ComponentCount();
  bool mismatch = false;
  // This pass only looks for a record with the other tag; when none is found, the node keeps its
  // array and nothing is allocated.
  for (int64_t i = 0; i < n; ++i) mismatch = mismatch || v[i].Tag() == other;
  if (!mismatch) return;
  // The old records stay as they are. Changed ones go into a fresh array that replaces them on
  // this node alone.
  TConstValue* out = NewConstArray(n);
  for (int64_t i = 0; i < n; ++i) {
    out[i] = v[i];
    if (v[i].Tag() != other) continue;
    // The cast keeps the 32 bits and changes the signedness: an unsigned record of 4294967295
    // becomes int -1.
    if (want == TConstValue::kInt) out[i].SetInt(static_cast<int32_t>(v[i].GetUInt()));
    else out[i].SetUInt(v[i].GetUInt());
  }
  folded->SetConstArray(out);
}

constexpr int kStageVertex = 0, kStageGeometry = 1, kStageFragment = 2;

// Names a 1.50 core shader may still use, with a warning, by stage.
constexpr const char* kCompatVertex[] = {
    "gl_Vertex",         "gl_Color",          "gl_SecondaryColor", "gl_Normal",         "gl_MultiTexCoord0",
    "gl_MultiTexCoord1", "gl_MultiTexCoord2", "gl_MultiTexCoord3", "gl_MultiTexCoord4", "gl_MultiTexCoord5",
    "gl_MultiTexCoord6", "gl_MultiTexCoord7", "gl_FogCoord",       "gl_ClipVertex",     "gl_FrontColor",
    "gl_BackColor",      "gl_FrontSecondaryColor", "gl_BackSecondaryColor", "gl_TexCoord", "gl_FogFragCoord"};
constexpr const char* kCompatGeometry[] = {"gl_FrontColor",          "gl_BackColor", "gl_FrontSecondaryColor",
                                           "gl_BackSecondaryColor", "gl_TexCoord",  "gl_FogFragCoord"};
constexpr const char* kCompatFragment[] = {"gl_Color", "gl_SecondaryColor", "gl_TexCoord", "gl_FogFragCoord"};
constexpr const char* kCompatGeometryMembers[] = {"gl_ClipVertex",          "gl_FrontColor",
                                                  "gl_BackColor",           "gl_FrontSecondaryColor",
                                                  "gl_BackSecondaryColor",  "gl_TexCoord",
                                                  "gl_FogFragCoord"};

// The match is on exactly 150 with profile 0, so a 330 shader gets none of the 332 warnings.
bool CoreProfile150(const TParseState& state) { return state.version == 150 && state.profile == 0; }

// N is deduced from the table, so a name can be added to one without a count to keep in step.
template <size_t N>
bool Listed(const char* const (&names)[N], std::string_view name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

void CheckCompatibilityInput(TParseState& state, int32_t line, const std::string& name) {
  if (!CoreProfile150(state)) return;
  // The stage decides whether a name counts: gl_TexCoord is in all three tables, while gl_Vertex
  // is reported in a vertex shader alone.
  const bool listed = (state.stage == kStageVertex && Listed(kCompatVertex, name)) ||
                      (state.stage == kStageGeometry && Listed(kCompatGeometry, name)) ||
                      (state.stage == kStageFragment && Listed(kCompatFragment, name));
  if (listed) state.ReportAt(332, name.c_str(), line);
}

void CheckCompatibilityBlockMember(TParseState& state, int32_t line, std::string_view block,
                                   const std::string& member) {
  if (CoreProfile150(state) && state.stage == kStageGeometry && block == "gl_in" &&
      Listed(kCompatGeometryMembers, member))
    state.ReportAt(332, member.c_str(), line);
}

// A read-only image goes only to imageLoad, a write-only one only to
// imageStore. Loads and atomics need a format (or size class) that fits
// them; a parameter cannot carry one, so its caller's argument answers
// for it.
bool CheckImageFunctionArgument(TParseState& state, const TType& type, int op, int32_t line) {
  const int basic = type.GetBasicType();
  if (!IsImageType(basic)) return false;
  constexpr int kWriteOnly = 4, kReadOnly = 5;
  const int memory = type.MemoryQualifier();
  // This test comes first and ends the check, so an image with the wrong access gets 372 and no
  // second report about its format.
  if ((memory == kReadOnly && op != EOpImageLoad) || (memory == kWriteOnly && op != EOpImageStore)) {
    state.ReportAt(372, line);
    return true;
  }
  constexpr int kExtImageSizeClass = 20, kExtImageFormat = 39;
  constexpr int kSize1x32 = 3, kFormatR32i = 27, kFormatR32ui = 37;
  const bool formats = (state.enabledExtensions & ExtensionBit(kExtImageFormat)) != 0;
  const bool sizeClasses = (state.enabledExtensions & ExtensionBit(kExtImageSizeClass)) != 0;
  const bool parameter = IsParameterQualifier(type.GetQualifier());
  const bool atomic = op >= EOpImageAtomicAdd && op <= EOpImageAtomicCompSwap;
  bool bad = false;
  // The format extension takes precedence: when both extensions are enabled, the size class is not
  // looked at.
  if (formats) {
    const int32_t format = type.ImageFormat();
    // Image kinds: float 62-72, signed 73-83, unsigned 84-94.
    const int32_t atomicFormat = basic <= 72 ? 0 : basic <= 83 ? kFormatR32i : kFormatR32ui;
    if (op == EOpImageLoad && !parameter && format == 0) bad = true;
    // Float images have atomicFormat 0, which fails an atomic whatever format they declare. Of the
    // others, kind 75 is signed and needs format 27, and kind 90 is unsigned and needs 37.
    if (atomic && !parameter && (atomicFormat == 0 || format != atomicFormat)) bad = true;
  } else if (sizeClasses) {
    // With size classes alone, loads pass unchecked; an atomic needs the 1x32 class unless the
    // image is a parameter.
    if (atomic && !parameter && type.ImageSizeClass() != kSize1x32) bad = true;
  }
  if (bad) state.ReportAt(370, line);
  return bad;
}

// An argument's memory qualifier or access must be kept by the parameter
// it is passed to.
bool CheckImageQualifierUse(TParseState& state, const TType& argument, const TType& parameter, int32_t line) {
  if (!IsImageType(argument.GetBasicType())) return false;
  // A 0 on the argument has nothing to lose, so a parameter may add a qualifier but not drop or
  // change one: argument 5 passed to parameter 0 is reported, argument 0 passed to parameter 5 is
  // not.
  const bool memoryLost = argument.MemoryQualifier() != 0 && argument.MemoryQualifier() != parameter.MemoryQualifier();
  const bool accessLost = argument.ImageAccess() != 0 && argument.ImageAccess() != parameter.ImageAccess();
  if (!memoryLost && !accessLost) return false;
  state.ReportAt(373, line);
  return true;
}

constexpr const char* kInvariantAllNames[] = {
    "gl_Position",           "gl_PositionIn",           "gl_PointSize",           "gl_PointSizeIn",
    "gl_FrontColor",         "gl_FrontColorIn",         "gl_FrontSecondaryColor", "gl_FrontSecondaryColorIn",
    "gl_BackColor",          "gl_BackColorIn",          "gl_BackSecondaryColor",  "gl_BackSecondaryColorIn",
    "gl_FogFragColor",       "gl_FogFragColorIn",       "gl_TexCoord",            "gl_TexCoordIn"};

// Limits whose names later language levels replaced, with the suggestion.
constexpr const char* kDeprecatedLimits[][2] = {{"gl_MaxVaryingFloats", "gl_MaxVaryingComponents"},
                                                {"gl_MaxClipPlanes", "gl_MaxClipDistances"},
                                                {"gl_MaxTextureCoords", "user defined interpolants"}};

constexpr const char* kPerVertexNames[] = {
    "gl_Position",  "gl_PointSize",          "gl_ClipDistance", "gl_ClipVertex",     "gl_FrontColor",
    "gl_BackColor", "gl_FrontSecondaryColor", "gl_BackSecondaryColor", "gl_TexCoord", "gl_FogFragCoord",
    "gl_Color",     "gl_SecondaryColor",     "gl_in",           "gl_out"};

// When the request demands it, the per-vertex built-ins are usable only
// through a redeclared input or output block.
bool CheckPerVertexRedeclared(TParseState& state, int32_t line, const std::string& name) {
  if (!state.requirePerVertexRedeclaration || state.perVertexCheckOff != 0 || !state.symbols ||
      state.symbols->AtBuiltInLevel() || !Listed(kPerVertexNames, name))
    return false;
  TSymbolTableLevel* builtIns = state.symbols->Level(0);
  TSymbol* found = state.symbols->Lookup(name);
  // The rule concerns the built-in symbol itself. If the lookup ends at some other symbol than the
  // one in level 0, a nearer declaration hides the built-in and the use is fine.
  if (!found || !builtIns || builtIns->Find(name) != found) return false;
  constexpr int kInputBlocks = 1, kOutputBlocks = 2;
  // Both kinds of block are searched and one member with this name is enough, whether it sits in
  // an input or an output block.
  for (int kind : {kInputBlocks, kOutputBlocks}) {
    TSymbolTableLevel* scope = state.blockScopes ? state.blockScopes[kind] : nullptr;
    if (!scope) continue;
    for (const auto& entry : scope->Symbols()) {
      const TSymbol* block = entry.second;
      const TTypeList* members =
          block && block->IsVariable() ? static_cast<const TVariable*>(block)->Type().BlockFields() : nullptr;
      if (!members) continue;
      for (const TTypeLine& member : *members)
        if (member.type && member.type->GetFieldName() == name) return false;
    }
  }
  state.ReportAt(143, name.c_str(), line);
  return true;
}

void ApplyBuiltInNameRules(TParseState& state, TVariable& variable, const std::string& name, int32_t line) {
  // The rules below change the shared variable or the parse state, not just this use, so their
  // effect stays for later uses of the name.
  if (name.compare(0, 3, "gl_") != 0) return;
  for (const char* n : kInvariantAllNames)
    if (name == n && state.invariantAll) variable.Type().SetInvariant(1);
  if (CheckPerVertexRedeclared(state, line, name)) state.SetErrorFlag();
  if (state.IsVersion130()) {
    for (const auto& limit : kDeprecatedLimits) {
      if (name != limit[0]) continue;
      // Report 262 carries two texts, the old limit and its suggested replacement.
      state.ReportAt(262, limit[0], limit[1], line);
      break;
    }
  }
  // These two names are not in kInvariantAllNames, so they turn invariant in the fragment stage
  // alone.
  if ((name == "gl_Color" || name == "gl_SecondaryColor") && state.stage == kStageFragment && state.invariantAll)
    variable.Type().SetInvariant(1);
  // Mentioning either name is enough to switch per-sample shading on, even if the value is never
  // used afterwards.
  if (!state.perSampleShading && (name == "gl_SampleID" || name == "gl_SamplePosition"))
    state.perSampleShading = true;
}

}  // namespace

// Yields a constant node for a const scalar with known values and a symbol node for other
// variables. Unknown names and names that are not variables are reported and still give a node, so
// the surrounding expression can be built.
void ActVariable(TParseState& state, TParserValue& out, const TParserValue& identifier) {
  out.node = nullptr;
  TTreeBuilder* builder = state.treeBuilder;
  const std::string name = NameText(identifier.name);
  TSymbol* symbol = identifier.symbol;
  if (!builder) return;
  if (!symbol) {
    state.ReportAt(143, name.c_str(), identifier.line);
    state.SetErrorFlag();
    // Declaring the unknown name as a float temporary lets a later use in the same scope find it,
    // so 143 is not repeated for each mention.
    auto* variable = PoolMake<TVariable>(name, TType(kTypeFloat, kQualTemporary));
    if (state.symbols) state.symbols->Insert(variable);
    symbol = variable;
  }
  if (!symbol->IsVariable()) {
    state.ReportAt(144, name.c_str(), identifier.line);
    state.SetErrorFlag();
    out.node = Constant(state, TConstValue::Float(0.0f), kTypeFloat, identifier.line);
    return;
  }
  CheckCompatibilityInput(state, identifier.line, name);
  if (CheckSymbolAvailability(state, identifier.line, *symbol)) state.SetErrorFlag();
  auto* variable = static_cast<TVariable*>(symbol);
  // This has to run before a node is built, since it may set the invariant flag on the type that
  // the node is given.
  ApplyBuiltInNameRules(state, *variable, name, identifier.line);
  const TType& type = variable->Type();
  TConstValue* values = const_cast<TConstValue*>(variable->ConstValuesIfAny());
  if (type.GetQualifier() == kQualConst && values) {
    // A single value becomes a true constant node, which the index and call actions recognise
    // through AsConstantUnion.
    if (type.ComponentCount() == 1) {
      out.node = builder->NewConstantNode(values, type, identifier.line);
      return;
    }
    // A const vector, matrix or array stays a symbol but carries its values. Indexing and field
    // selection see them through GetConstArray, so for a const vec3 v, both v[1] and v.y can still
    // fold.
    out.node = builder->NewSymbolNode(variable->UniqueId(), name, type, identifier.line, values);
    return;
  }
  const int basic = type.GetBasicType();
  // Uniforms whose type lies in the sampler range are built without values; other uniforms pass on
  // the ones they have, if any.
  const bool plainUniform = type.GetQualifier() == kQualUniform && (basic < kTypeSampler1D || basic > kTypeSamplerBuffer);
  out.node = builder->NewSymbolNode(variable->UniqueId(), name, type, identifier.line, plainUniform ? values : nullptr);
}

void ActLiteral(TParseState& state, TParserValue& out, int token, const TParserValue& literal) {
  const int32_t line = literal.line;
  switch (token) {
    case INTCONSTANT: out.node = Constant(state, TConstValue::Int(literal.i), kTypeInt, line); break;
    case UINTCONSTANT: out.node = Constant(state, TConstValue::UInt(literal.u), kTypeUInt, line); break;
    case FLOATCONSTANT: out.node = Constant(state, TConstValue::Float(literal.f), kTypeFloat, line); break;
    case BOOLCONSTANT: out.node = Constant(state, TConstValue::Bool(literal.b), kTypeBool, line); break;
    // Every token not listed above is read as a double from `literal.d`, so the caller must pass
    // literal tokens only.
    default: out.node = Constant(state, TConstValue::Double(literal.d), kTypeDouble, line); break;
  }
}

namespace {

// The element type an index selects from `base`.
TType ElementType(const TType& base) {
  // Constness carries over to the element, and every other storage becomes temporary, except for
  // the final return, which hands the base type back unchanged.
  const int qualifier = base.GetQualifier() == kQualConst ? kQualConst : kQualTemporary;
  const auto precision = static_cast<TPrecision>(base.Precision());
  const auto basic = static_cast<TBasicType>(base.GetBasicType());
  if (base.IsArray()) {
    TType element(base);
    // The outermost dimension is dropped and the rest move up: for sizes 2, 3, 4 the element is an
    // array of 3 by 4, and for sizes 2, 3 an array of 3.
    if (base.ArrayDims() >= 2) {
      const int dims = base.ArrayDims();
      if (dims == 3)
        element.SetArraySize2(basic, base.GetNominalSize(), base.GetMatrixCols(), base.IsMatrix(), base.ArraySize(1),
                              base.ArraySize(2));
      else
        element.SetArraySize1(basic, base.GetNominalSize(), base.GetMatrixCols(), base.IsMatrix(), base.ArraySize(1));
      element.SetQualifier(qualifier);
      return element;
    }
    // A structure or block element is built from its field list, because the plain constructor
    // used further down takes no members and a later field selection would find none.
    if (base.StructFields() || (basic == kTypeInterfaceBlock && base.BlockFields())) {
      TTypeList* fields = base.StructFields() ? base.StructFields() : base.BlockFields();
      TType whole(fields, base.GetStructName(), false);
      whole.SetBasic(basic, base.GetNominalSize(), base.GetMatrixCols(), base.IsMatrix(), &base);
      if (base.BlockFields()) whole.SetBlockFields(base.BlockFields());
      whole.SetQualifier(qualifier);
      return whole;
    }
    return TType(precision, basic, qualifier, base.GetNominalSize(), base.GetMatrixCols(), base.IsMatrix());
  }
  // Indexing a matrix selects a column, a vector with as many components as the matrix has rows.
  if (base.IsMatrix()) return TType(precision, basic, qualifier, base.GetRows());
  if (base.IsVector()) return TType(precision, basic, qualifier);
  return base;
}

// An unsized gl_TexCoord still may not reach past the texture-coordinate
// limit.
bool TexCoordIndexFails(TParseState& state, int32_t k, int32_t line) {
  TSymbol* limit = state.symbols ? state.symbols->Lookup("gl_MaxTextureCoords") : nullptr;
  const TConstValue* value =
      limit && limit->IsVariable() ? static_cast<TVariable*>(limit)->ConstValuesIfAny() : nullptr;
  if (!value) {
    state.ReportAt(195, line);
    return true;
  }
  // The limit itself is already out of range: with a limit of 8, index 7 passes and index 8 gives
  // 196.
  if (k >= value[0].GetInt()) {
    state.ReportAt(196, line);
    return true;
  }
  return false;
}

// A call node notes the basic type and size of each parameter it binds.
void RecordParameters(TPoolVector<int32_t>& basicTypes, TPoolVector<int32_t>& sizes, const TFunction& function) {
  // A parameter without a type is recorded as 0 in both lists, which keeps the entries in step
  // with the parameter positions.
  for (size_t i = 0; i < function.ParamCount(); ++i) {
    const TType* type = function.ParamAt(i).type;
    basicTypes.push_back(type ? type->GetBasicType() : 0);
    sizes.push_back(type ? type->GetNominalSize() : 0);
  }
}

}  // namespace

// Takes one of three routes: a constant index into a base with known values folds, another
// constant index gives a direct index node, and a computed index gives an indirect one. All three
// meet at the end, where the result gets its element type.
void ActIndex(TParseState& state, TParserValue& out, const TParserValue& base, const TParserValue& bracket,
              const TParserValue& index) {
  TIntermTyped* b = Typed(base);
  TIntermTyped* i = Typed(index);
  out.node = nullptr;
  if (!b || !i || !state.treeBuilder) return;
  const int32_t line = bracket.line;
  const TType& type = *b->GetTypePointer();
  if (!type.IsArray() && !type.IsMatrix() && !type.IsVector()) {
    TIntermSymbol* symbol = b->AsSymbol();
    const std::string name = symbol ? std::string(symbol->GetName()) : std::string("expression");
    state.ReportAt(145, name.c_str(), line);
    state.SetErrorFlag();
    out.node = Constant(state, TConstValue::Float(0.0f), kTypeFloat, line);
    return;
  }
  const TConstValue* indexValue = i->AsConstantUnion() ? i->GetConstArray() : nullptr;
  TIntermTyped* result = nullptr;
  if (indexValue && b->GetConstArray()) {
    // A constant (or a const variable's values) indexed by a constant folds.
    const int32_t k = indexValue[0].GetInt();
    if (type.IsArray()) {
      result = SelectArrayElement(state, k, type, b, line);
    } else if (type.IsVector()) {
      // One vector component is selected as a swizzle of length one, so v[2] folds through the
      // same helper as v.z.
      TVectorFields fields;
      fields.num = 1;
      fields.offsets[0] = k;
      result = SelectVectorComponents(state, fields, ElementType(type), b, line);
    } else {
      result = SelectMatrixColumn(state, k, ElementType(type), b, line);
    }
  } else if (indexValue) {
    const int32_t k = indexValue[0].GetInt();
    // Vectors are bounded by their component count and matrices by their columns, so index 3 on a
    // vec3 gives 146 and the base itself becomes the result. Arrays have their own test below.
    if (!type.IsArray() && ((type.IsVector() && type.GetNominalSize() <= k) ||
                            (type.IsMatrix() && type.GetMatrixCols() <= k))) {
      char text[160];
      std::snprintf(text, sizeof text, "'%d' matrix '%d' row_size(cc) '%d' nominal size '%d', string '%s'", k,
                    type.IsMatrix() ? 1 : 0, type.GetMatrixCols(), type.GetNominalSize(), b->Describe().c_str());
      state.ReportAt(146, text, line);
      state.SetErrorFlag();
      out.node = b;
      return;
    }
    if (type.IsArray() && type.ArraySize(0) == 0) {
      // An unsized array remembers its highest constant index, so a later
      // declaration with a size can be checked against it.
      if (TIntermSymbol* symbol = b->AsSymbol(); symbol && state.symbols) {
        TSymbol* found = state.symbols->Lookup(symbol->GetName());
        if (found && found->IsVariable() && symbol->GetName() == "gl_TexCoord" && TexCoordIndexFails(state, k, line)) {
          state.SetErrorFlag();
        } else if (found && found->IsVariable()) {
          auto* variable = static_cast<TVariable*>(found);
          TType* access = b->GetTypePointer();
          // The used size holds the highest index, not a count: after indices 2 and 5 it is 5, and
          // a following 3 changes nothing.
          if (variable->Type().UsedSize(0) <= k) {
            variable->Type().SetUsedSize(0, k);
            access->SetUsedSize(0, k);
          }
          // The access types form a linked list headed by the variable, newest first. The new
          // entry must take over the old head before it becomes the head, or the earlier uses
          // would drop out of the list.
          access->SetNextType(variable->UseList());
          variable->SetUseList(access);
        }
      }
    }
    // For an array of 4, both 4 and -1 are reported as 147, yet the index node is still built so
    // the expression keeps its element type.
    if (type.IsArray() && type.ArraySize(0) > 0 && (k >= type.ArraySize(0) || k < 0)) {
      char text[32];
      std::snprintf(text, sizeof text, "'%d'", k);
      state.ReportAt(147, text, line);
      state.SetErrorFlag();
    }
    result = state.treeBuilder->NewIndexNode(EOpIndexDirect, b, i, line);
  } else {
    // A computed index cannot raise the remembered maximum, so the array needs its size by now;
    // constant buffer arrays are exempt.
    if (type.IsArray() && type.GetQualifier() != kQualConstBuffer && type.ArraySize(0) == 0) {
      state.ReportAt(148, line);
      state.SetErrorFlag();
    }
    result = state.treeBuilder->NewIndexNode(EOpIndexIndirect, b, i, line);
  }
  if (!result) {
    out.node = Constant(state, TConstValue::Float(0.0f), kTypeFloat, line);
    return;
  }
  // The folding helpers and the index builder all end here, so the element type is set in one
  // place, also when the helper was given a type already.
  result->SetType(ElementType(type));
  out.node = result;
}

// Handles the dot after an expression: members of structures and blocks, matrix elements and
// vector swizzles, tried in that order. The result starts as the base node, so an early return
// after an error hands the base back.
void ActFieldSelection(TParseState& state, TParserValue& out, const TParserValue& base, const TParserValue& dot,
                       const TParserValue& field) {
  TIntermTyped* b = Typed(base);
  out.node = b;
  if (!b || !state.treeBuilder) return;
  TTreeBuilder& builder = *state.treeBuilder;
  const std::string name = NameText(field.name);
  const TType& type = *b->GetTypePointer();
  // An array has no fields even if its elements do: for an array s of structures, s[0].a is
  // accepted and s.a gives 149.
  if (type.IsArray()) {
    state.ReportAt(149, field.line);
    state.SetErrorFlag();
    return;
  }
  const int basic = type.GetBasicType();
  const auto precision = static_cast<TPrecision>(type.Precision());
  const int qualifier = type.GetQualifier() == kQualConst ? kQualConst : kQualTemporary;
  if (basic == kTypeStruct || basic == kTypeInterfaceBlock) {
    const TTypeList* fields = basic == kTypeStruct ? type.StructFields() : type.BlockFields();
    // A block without block fields falls back to the structure field list before the missing list
    // is reported.
    if (!fields) fields = type.StructFields();
    if (!fields) {
      state.ReportAt(basic == kTypeStruct ? 151 : 313, dot.line);
      state.SetErrorFlag();
      return;
    }
    for (size_t i = 0; i < fields->size(); ++i) {
      const TType* member = (*fields)[i].type;
      if (!member || member->GetFieldName() != name) continue;
      if (basic == kTypeInterfaceBlock) {
        // The instance name can be read only if the base is an index into a symbol, as in
        // gl_in[0].gl_Position; with other bases the compatibility check is skipped.
        TIntermBinary* access = b->AsBinary();
        TIntermSymbol* instance = access && access->GetLeft() ? access->GetLeft()->AsSymbol() : nullptr;
        if (instance) CheckCompatibilityBlockMember(state, field.line, instance->GetName(), name);
      }
      TType selected(*member);
      // The member takes the storage of the whole object instead of its own, so a field of a
      // uniform structure is itself uniform.
      selected.SetQualifier(type.GetQualifier());
      if (basic == kTypeStruct && b->GetConstArray() != nullptr) {
        // If the fold yields null, control falls through to the ordinary index node below.
        if (TIntermTyped* folded = SelectStructField(state, i, selected, b, dot.line)) {
          out.node = folded;
          return;
        }
      }
      // The member's position becomes the index: for fields a, b, c, selecting c stores the
      // constant 2.
      TIntermTyped* index = Constant(state, TConstValue::Int(static_cast<int32_t>(i)), kTypeInt, dot.line);
      TIntermTyped* result = builder.NewIndexNode(EOpIndexDirectStruct, b, index, dot.line);
      if (result) {
        result->SetType(selected);
        out.node = result;
      }
      return;
    }
    state.ReportAt(basic == kTypeStruct ? 152 : 314, name.c_str(), field.line);
    state.SetErrorFlag();
    return;
  }
  if (type.IsMatrix()) {
    const int rows = type.GetNominalSize();
    const int cols = type.GetMatrixCols();
    TMatrixFields fields;
    if (!ParseMatrixFields(state, name, rows, cols, fields, field.line)) {
      fields = TMatrixFields();
      state.SetErrorFlag();
    }
    TIntermTyped* result = nullptr;
    if (fields.wholeFirst || fields.wholeSecond) {
      // Selecting a whole row or column is reported with 150; index 0 with a vector type then
      // keeps a node of plausible shape.
      state.ReportAt(150, dot.line);
      state.SetErrorFlag();
      result = builder.NewIndexNode(EOpIndexDirect, b, Constant(state, TConstValue::Int(0), kTypeInt, dot.line),
                                    dot.line);
      if (result) result->SetType(TType(precision, static_cast<TBasicType>(basic), qualifier, rows));
    } else {
      // A rejected selection leaves both indices at -1; element 0 keeps the
      // tree well formed.
      const int32_t element = fields.first >= 0 && fields.second >= 0 ? fields.first * rows + fields.second : 0;
      // The two indices become one flat component number: with 4 rows, first 2 and second 1 give 2
      // * 4 + 1 = 9. The result is a scalar.
      result = builder.NewIndexNode(EOpIndexDirect, b,
                                    Constant(state, TConstValue::Int(element), kTypeInt, dot.line), dot.line);
      if (result) result->SetType(TType(precision, static_cast<TBasicType>(basic), kQualTemporary));
    }
    if (result) out.node = result;
    return;
  }
  if (!type.IsVector() && !type.IsScalar()) {
    state.ReportAt(153, name.c_str(), dot.line);
    TVectorFields ignored;
    // The selector is parsed with width 4 for the sake of its own reports; the components are
    // thrown away and the base stays the result.
    ParseSwizzle(state, name, 4, ignored, field.line);
    return;
  }
  TVectorFields fields;
  if (!ParseSwizzle(state, name, type.GetNominalSize(), fields, field.line)) {
    // A bad selector is replaced by the first component, which exists in vectors and scalars
    // alike, so building can continue.
    fields.num = 1;
    fields.offsets[0] = 0;
    state.SetErrorFlag();
  }
  // Known values fold into a const result with as many components as the selector, so .zy of a
  // const vec3 gives a const vec2. If the fold fails, the base remains and the error flag is set.
  if (b->GetConstArray()) {
    TIntermTyped* selected = SelectVectorComponents(
        state, fields, TType(precision, static_cast<TBasicType>(basic), kQualConst, fields.num), b, field.line);
    if (selected) out.node = selected;
    else state.SetErrorFlag();
    return;
  }
  TIntermTyped* result = nullptr;
  // A single component uses the same direct index node as v[1] and may stay const; two or more
  // need a swizzle node, whose type is temporary.
  if (fields.num == 1) {
    TIntermTyped* index = Constant(state, TConstValue::Int(fields.offsets[0]), kTypeInt, dot.line);
    result = builder.NewIndexNode(EOpIndexDirect, b, index, dot.line);
    if (result) result->SetType(TType(precision, static_cast<TBasicType>(basic), qualifier));
  } else {
    result = builder.NewIndexNode(EOpVectorSwizzle, b, builder.NewSwizzleAggregate(fields, field.line), dot.line);
    if (result) result->SetType(TType(precision, static_cast<TBasicType>(basic), kQualTemporary, fields.num));
  }
  if (result) out.node = result;
}

void ActIncDec(TParseState& state, TParserValue& out, int op, const char* text, const TParserValue& operand,
               int32_t line) {
  TIntermTyped* node = Typed(operand);
  out.node = node;
  if (!node || !state.treeBuilder) return;
  // An operand that cannot be written to sets the error flag but does not stop the node from being
  // built, so a type error may be reported as well.
  if (CheckLValue(state, line, text, node)) state.SetErrorFlag();
  TIntermTyped* result = state.treeBuilder->NewUnaryNode(op, node, line, state.symbols);
  if (!result) {
    ReportUnaryOperandError(state, line, text, node->GetType());
    state.SetErrorFlag();
    return;
  }
  out.node = result;
}

// The node passes through whatever the check finds, so ActIndex must still cope with an index of
// the wrong type.
void ActIntegerExpression(TParseState& state, TParserValue& out, const TParserValue& expression) {
  out.node = expression.node;
  if (TIntermTyped* node = Typed(expression); node && CheckIntegerScalar(state, node, "[]")) state.SetErrorFlag();
}

// A constructor call starts as a function without a name that returns the type and carries the
// constructor's operator. ActFunctionCall tells it from an ordinary call by that operator being
// something other than EOpNull.
void ActConstructorIdentifier(TParseState& state, TParserValue& out, const TParserValue& type) {
  TType* t = MakeTypeFromRecord(type.type);
  int op = EOpNull;
  if (t->GetBasicType() == kTypeFunctionPointer) {
    state.ReportAt(368, type.type.line);
    state.SetErrorFlag();
  } else if (t->GetBasicType() == kTypeStruct) {
    op = EOpConstructStruct;
  } else {
    op = GetConstructorOp(*t);
    if (op == EOpNull) {
      state.ReportAt(159, GetBasicTypeName(t->GetBasicType()), type.type.line);
      state.SetErrorFlag();
      // After report 159 the call goes on as a float constructor, so its arguments are still
      // processed.
      op = EOpConstructFloat;
    }
  }
  out.function = PoolMake<TFunction>(std::string_view(), *t, op);
  out.node = nullptr;
}

// The overload is not looked up yet, because it depends on argument types still to come. The
// function made here collects them, and its return type is void until ActFunctionCall finds the
// match.
void ActFunctionIdentifier(TParseState& state, TParserValue& out, const TParserValue& identifier) {
  const std::string name = NameText(identifier.name);
  if (CheckReservedName(state, identifier.line, name)) state.SetErrorFlag();
  TType returnType(kTypeVoid, kQualTemporary);
  TSymbol* symbol = identifier.symbol;
  if (symbol && symbol->IsVariable()) {
    const TType& type = static_cast<TVariable*>(symbol)->Type();
    if (type.GetBasicType() == kTypeFunctionPointer) {
      // A call through a subroutine uniform resolves against its type.
      returnType = TType(kTypeFunctionPointer, kQualTemporary);
      // The subroutine type's name travels in the return type. ActFunctionCall looks the call up
      // under that name instead of the uniform's.
      returnType.SetStructName(type.GetStructName());
      if (type.IsArray()) {
        state.ReportAt(351, identifier.line);
        state.SetErrorFlag();
      }
    }
  }
  out.function = PoolMake<TFunction>(name, returnType, 0);
  out.node = nullptr;
}

void ActCallArgument(TParseState& state, TParserValue& out, const TParserValue& header, const TParserValue& argument,
                     bool first, int32_t commaLine) {
  out.function = header.function;
  TIntermTyped* node = Typed(argument);
  if (!node) {
    // An argument that could not be built: the call cannot be resolved.
    out.function = nullptr;
    out.node = nullptr;
    return;
  }
  // A function lost to an earlier bad argument stays lost, so the remaining arguments are skipped
  // and the call ends as a null node.
  if (!out.function) return;
  // The parameter gets its own copy of the type, so the function's record does not depend on later
  // changes to the argument node.
  TType* type = PoolMake<TType>(*node->GetTypePointer());
  if (type->IsArray() && type->ArraySize(0) == 0) {
    state.ReportAt(158, node->GetLine());
    state.SetErrorFlag();
  }
  if (first) {
    const int op = out.function->Operator();
    // The test runs on the first argument alone and covers the range of matrix constructors from
    // EOpConstructMat2 to EOpConstructDMat4x3.
    if (op >= EOpConstructMat2 && op <= EOpConstructDMat4x3 && WarnMatrixFromMatrix(state, node->GetLine(), node))
      state.SetErrorFlag();
  }
  out.function->AppendParam(TParameter{nullptr, type});
  // One argument is kept as its bare node, and appending starts with the second. ActFunctionCall
  // counts on this form when it tells a single argument from a list.
  out.node = first ? node : (state.treeBuilder ? state.treeBuilder->AppendToAggregate(header.node, node, commaLine)
                                               : nullptr);
}

void ActCallNoArguments(TParserValue& out, const TParserValue& header) {
  out.function = header.function;
  out.node = nullptr;
}

void ActIndexedCallFirstArgument(TParseState& state, TParserValue& out, const TParserValue& argument) {
  TParserValue header{};
  // A call through an indexed uniform has no identifier action before it, so this nameless
  // function exists just to collect parameter types for ActIndexedSubroutineCall.
  header.function = PoolMake<TFunction>("", TType(kTypeVoid, kQualTemporary), EOpFunctionParameters);
  header.node = nullptr;
  ActCallArgument(state, out, header, argument, true, 0);
}

// Builds u[i](args): the overload is resolved by the name of the subroutine type, the call
// aggregate is made, and an index node with i is put around it. When a step fails after the first
// assignment, the uniform's own node usually remains the result.
void ActIndexedSubroutineCall(TParseState& state, TParserValue& out, const TParserValue& base,
                              const TParserValue& bracket, const TParserValue& index, const TParserValue* arguments) {
  TIntermTyped* u = Typed(base);
  TIntermTyped* i = Typed(index);
  out.node = u;
  const int32_t line = bracket.line;
  TTreeBuilder* builder = state.treeBuilder;
  // An argument that could not be built leaves no prototype; it has reported.
  if (!u || !i || !builder || (arguments && !arguments->function)) return;
  TIntermSymbol* symbol = u->AsSymbol();
  const std::string name = symbol ? std::string(symbol->GetName()) : std::string();
  if (CheckReservedName(state, line, name)) state.SetErrorFlag();
  const TType& type = *u->GetTypePointer();
  // The two functions share parameters but not purpose: `lookup` bears the type's name and finds
  // the overload, while `named` bears the uniform's name and supplies the mangled name stored on
  // the call.
  auto* lookup = PoolMake<TFunction>(type.GetStructName(), TType(kTypeVoid, kQualTemporary), 0);
  auto* named = PoolMake<TFunction>(name, TType(kTypeVoid, kQualTemporary), 0);
  const TFunction* args = arguments ? arguments->function : nullptr;
  for (size_t k = 0; args && k < args->ParamCount(); ++k) {
    lookup->AppendParam(args->ParamAt(k));
    named->AppendParam(args->ParamAt(k));
  }
  bool builtIn = false;
  int matchState = 0;
  TFunction* found = FindFunction(state, line, *lookup, &builtIn, &matchState, false);
  if (!found) {
    state.SetErrorFlag();
    return;
  }
  if (matchState == 1 || builtIn) {
    state.ReportAt(342, line);
    state.SetErrorFlag();
    return;
  }
  TIntermNode* list = arguments ? arguments->node : nullptr;
  TIntermTyped* call = builder->MakeOperatorAggregate(list, EOpSubroutineFunctionCall, line);
  TIntermAggregate* aggregate = call ? call->AsAggregate() : nullptr;
  if (!aggregate) return;
  TIntermTyped* first = list ? list->AsTyped() : nullptr;
  for (size_t k = 0; k < found->ParamCount(); ++k) {
    const TType* param = found->ParamAt(k).type;
    const int q = param ? param->GetQualifier() : kQualIn;
    aggregate->ParamBasicTypes().push_back(param ? param->GetBasicType() : 0);
    aggregate->ParamSizes().push_back(param ? param->GetNominalSize() : 0);
    // An argument for an out or inout parameter must be assignable. The size test guards the
    // access when the call holds fewer nodes than the function has parameters.
    if ((q == kQualOut || q == kQualInOut) && k < aggregate->GetSequence().size()) {
      TIntermTyped* argument = aggregate->GetSequence()[k]->AsTyped();
      if (argument && CheckLValue(state, aggregate->GetLine(), "assign", argument)) {
        state.ReportAt(156, first ? first->GetLine() : line);
        state.SetErrorFlag();
      }
    }
    aggregate->QualifierList().push_back(q);
  }
  aggregate->SetUserDefined(true);
  aggregate->SetName(named->MangledName());
  // The aggregate first takes the type of the uniform itself, since the index node is built over
  // it; the subroutine's return type goes on the finished index node further down.
  aggregate->SetType(type);
  aggregate->SetParserByte(1);  // marks the call as made through an indexed subroutine uniform
  TIntermTyped* result = nullptr;
  MakeIndexNode(state, result, aggregate, i);
  if (!result) {
    state.SetErrorFlag();
    return;
  }
  result->SetType(found->ReturnType());
  out.node = result;
}

void ActMethod(TParseState& state, TParserValue& out, const TParserValue& object, const TParserValue& call) {
  out = call;
  TFunction* f = call.function;
  if (!f) return;
  if (f->Name() == "length") {
    out.node = object.node;
    const TIntermTyped* node = Typed(object);
    // The function is marked with a length operator and the object takes the argument's place, so
    // ActFunctionCall can work out the value from the object's type.
    f->SetOperator(node && node->GetTypePointer()->IsArray() ? EOpArrayLength : EOpColLength);
    return;
  }
  // Other method names are reported, and the call is passed on unchanged.
  state.ReportAt(157, call.line);
  state.SetErrorFlag();
}

// The function's operator picks the route: a length query becomes an int constant, another
// operator means a constructor, and EOpNull needs an overload lookup. False is returned just when
// a one-parameter built-in rejects its operand; the other exits return true, errors included.
bool ActFunctionCall(TParseState& state, TParserValue& out, const TParserValue& call) {
  TFunction* f = call.function;
  TTreeBuilder* builder = state.treeBuilder;
  const int32_t line = call.line;
  TIntermNode* arguments = call.node;
  out.node = nullptr;
  if (!f || !builder) return true;
  const int op = f->Operator();
  if (op == EOpArrayLength || op == EOpColLength) {
    const TIntermTyped* a = arguments ? arguments->AsTyped() : nullptr;
    int32_t size = 0;
    if (a) {
      const TType& type = *a->GetTypePointer();
      // The length comes from the type alone: 5 for float a[5], the column count for a matrix, the
      // component count for a vector.
      size = op == EOpArrayLength ? type.ArraySize(0) : (type.IsMatrix() ? type.GetMatrixCols() : type.GetNominalSize());
      // A scalar has no length, so it is forced to 0 and ends in the report below.
      if (op == EOpColLength && !type.IsMatrix() && !type.IsVector()) size = 0;
    }
    if (size == 0) {
      if (op == EOpArrayLength) state.ReportAt(154, std::string(f->Name()).c_str(), line);
      else state.ReportAt(157, line);
      state.SetErrorFlag();
    }
    out.node = Constant(state, TConstValue::Int(size), kTypeInt, line);
    return true;
  }
  if (op != EOpNull) {
    TType result(kTypeVoid, kQualTemporary);
    // The arguments: one node, or the plain aggregate that collects several.
    TIntermAggregate::Sequence single;
    TIntermAggregate* list = arguments ? arguments->AsAggregate() : nullptr;
    // An argument that is itself an aggregate, such as the inner call in vec2(f(x)), has an
    // operator of its own and counts as one argument; a list of several has EOpNull.
    const bool several = list && list->GetOp() == EOpNull;
    if (arguments && !several) single.push_back(arguments);
    const TIntermAggregate::Sequence& args = several ? list->GetSequence() : single;
    TIntermTyped* node = nullptr;
    // The check returns true on failure and works out `result`, so AddConstructor must not run
    // before it has passed.
    if (!CheckConstructor(state, line, args, f->ReturnType(), op, result))
      node = AddConstructor(state, arguments, result, op, line);
    if (!node) {
      state.SetErrorFlag();
      // An empty aggregate with the same operator takes the place of a failed constructor, so the
      // surrounding expression still has a typed node.
      node = builder->MakeOperatorAggregate(nullptr, op, line);
    }
    if (node) node->SetType(result);
    out.node = node;
    return true;
  }
  bool builtIn = false;
  int matchState = 0;
  TFunction* found = nullptr;
  const bool throughSubroutine = f->ReturnType().GetBasicType() == kTypeFunctionPointer;
  if (throughSubroutine) {
    const std::string typeName(f->ReturnType().GetStructName());
    auto* lookup = PoolMake<TFunction>(typeName, TType(kTypeVoid, kQualTemporary), 0);
    // The collected parameter types are reused under the name of the subroutine type, so a call
    // through the uniform resolves like a direct call to a function of that name.
    for (size_t i = 0; i < f->ParamCount(); ++i) lookup->AppendParam(f->ParamAt(i));
    found = FindFunction(state, line, *lookup, &builtIn, &matchState, false);
  } else {
    const bool versioned = state.version >= 400 || (state.enabledExtensions & ExtensionBit(kExtGpuShader5));
    found = FindFunction(state, line, *f, &builtIn, &matchState, versioned);
  }
  if (!found) {
    state.SetErrorFlag();
    out.node = Constant(state, TConstValue::Float(0.0f), kTypeFloat, line);
    return true;
  }
  TIntermTyped* a = arguments ? arguments->AsTyped() : nullptr;
  // A built-in with an operator of its own becomes an operator node. One without goes on to the
  // general call at the end, where it is marked as not user defined.
  if (builtIn && found->Operator() != EOpNull) {
    const int builtInOp = found->Operator();
    if (WarnTranspose(state, line, builtInOp)) state.SetErrorFlag();
    if (CheckSymbolAvailability(state, line, *found)) state.SetErrorFlag();
    if (found->ParamCount() == 1) {
      TIntermTyped* node = builder->NewUnaryNode(builtInOp, a, 0, state.symbols);
      // This is the one exit that returns false: the operand's type does not suit the built-in.
      if (!node) {
        state.ReportAt(155, a ? a->Describe().c_str() : "", a ? a->GetLine() : line);
        state.SetErrorFlag();
        out.node = nullptr;
        return false;
      }
      if (TIntermUnary* unary = node->AsUnary())
        RecordParameters(unary->ParamBasicTypes(), unary->ParamSizes(), *found);
      TType type = found->ReturnType();
      // A const operand makes the result const, so the call can be part of a constant expression.
      if (a && a->GetTypePointer()->GetQualifier() == kQualConst) type.SetQualifier(kQualConst);
      node->SetType(type);
      // This must follow SetType, because the tags are matched against the basic type the node has
      // at that moment.
      MatchIntegerTags(node);
      out.node = node;
      return true;
    }
    TIntermTyped* node = builder->MakeOperatorAggregate(arguments, builtInOp, line);
    bool allConstant = true;
    if (TIntermAggregate* aggregate = node ? node->AsAggregate() : nullptr) {
      RecordParameters(aggregate->ParamBasicTypes(), aggregate->ParamSizes(), *found);
      for (TIntermNode* argument : aggregate->GetSequence()) {
        TIntermTyped* typed = argument ? argument->AsTyped() : nullptr;
        // One argument that is not a constant node is enough to keep the result from being const.
        if (!typed || !typed->AsConstantUnion()) allConstant = false;
        if (typed && CheckImageFunctionArgument(state, *typed->GetTypePointer(), builtInOp, line)) state.SetErrorFlag();
      }
    }
    if (node) {
      TType type = found->ReturnType();
      if (allConstant) type.SetQualifier(kQualConst);
      node->SetType(type);
      MatchIntegerTags(node);
    }
    if (builtInOp == EOpInterpolateAtSample) state.usesSubroutinesOrBlocks = true;
    out.node = node;
    return true;
  }
  TIntermTyped* node =
      builder->MakeOperatorAggregate(arguments, throughSubroutine ? EOpSubroutineFunctionCall : EOpFunctionCall, line);
  if (TIntermAggregate* aggregate = node ? node->AsAggregate() : nullptr) {
    TType returnType = found->ReturnType();
    if (throughSubroutine) returnType.SetStructName(f->ReturnType().GetStructName());
    aggregate->SetType(returnType);
    aggregate->SetUserDefined(!builtIn);
    // A call through a subroutine is known by the uniform's mangled name, because the function
    // behind it can change; a direct call takes the name of the overload found.
    aggregate->SetName(throughSubroutine ? f->MangledName() : found->MangledName());
    RecordParameters(aggregate->ParamBasicTypes(), aggregate->ParamSizes(), *found);
    for (size_t i = 0; i < found->ParamCount(); ++i) {
      const TType* type = found->ParamAt(i).type;
      const int q = type ? type->GetQualifier() : kQualIn;
      if ((q == kQualOut || q == kQualInOut) && i < aggregate->GetSequence().size()) {
        TIntermTyped* argument = aggregate->GetSequence()[i]->AsTyped();
        if (argument && CheckLValue(state, aggregate->GetLine(), "assign", argument)) {
          state.ReportAt(156, a ? a->GetLine() : line);
          state.SetErrorFlag();
        }
      }
      // Each parameter adds one qualifier, also when its type is missing or its argument was
      // reported, so the list lines up with the recorded types and sizes.
      aggregate->QualifierList().push_back(q);
      TIntermTyped* passed = i < aggregate->GetSequence().size() && aggregate->GetSequence()[i]
                                 ? aggregate->GetSequence()[i]->AsTyped()
                                 : nullptr;
      if (passed && type && CheckImageQualifierUse(state, *passed->GetTypePointer(), *type, line))
        state.SetErrorFlag();
    }
  }
  out.node = node;
  return true;
}

// Holds the operator and its line until ActUnary has the operand.
void ActUnaryOperator(TParserValue& out, int op, int32_t line) {
  out.op = op;
  out.line = line;
}

void ActUnary(TParseState& state, TParserValue& out, const TParserValue& op, const TParserValue& operand) {
  TIntermTyped* node = Typed(operand);
  out.node = node;
  // EOpNull stands for an operator with nothing to compute, so the operand itself is the result.
  if (op.op == EOpNull || !node || !state.treeBuilder) return;
  TIntermTyped* result = state.treeBuilder->NewUnaryNode(op.op, node, op.line, state.symbols);
  if (!result) {
    const char* text = op.op == EOpNegative ? "-" : op.op == EOpLogicalNot ? "!" : "~";
    ReportUnaryOperandError(state, op.line, text, node->GetType());
    state.SetErrorFlag();
    return;
  }
  out.node = result;
}

void ActBinary(TParseState& state, TParserValue& out, int op, const char* text, bool logical,
               const TParserValue& left, const TParserValue& opToken, const TParserValue& right) {
  TIntermTyped* l = Typed(left);
  TIntermTyped* r = Typed(right);
  out.node = nullptr;
  if (!l || !r || !state.treeBuilder) return;
  // In stages 6 and 7 multiplication and division get report 136, but the node is still built so
  // that operand errors show as well.
  if ((op == EOpMul || op == EOpDiv) && (state.stage == 6 || state.stage == 7)) {
    state.ReportAt(136, text, opToken.line);
    state.SetErrorFlag();
  }
  TIntermTyped* result = state.treeBuilder->NewBinaryOperator(op, l, r, opToken.line, state.symbols);
  if (!result) {
    ReportBinaryOperandError(state, opToken.line, text, l->GetType(), r->GetType());
    state.SetErrorFlag();
    // A failed logical or comparison operator gives bool false, which still fits a condition; an
    // arithmetic one gives its left operand.
    result = logical ? BoolFalse(state, opToken.line) : l;
  }
  out.node = result;
}

void ActConditional(TParseState& state, TParserValue& out, const TParserValue& condition,
                    const TParserValue& question, const TParserValue& whenTrue, const TParserValue& whenFalse) {
  TIntermTyped* c = Typed(condition);
  TIntermTyped* t = Typed(whenTrue);
  TIntermTyped* f = Typed(whenFalse);
  out.node = nullptr;
  if (!c || !t || !f || !state.treeBuilder) return;
  if (CheckBoolExpression(state, question.line, c)) state.SetErrorFlag();
  TIntermTyped* result = nullptr;
  // Both branches must already have the same type, as nothing is converted here. With an int and a
  // float branch no node is made, the error names ":" and the false branch becomes the result.
  if (!t->GetTypePointer()->NotEquals(*f->GetTypePointer()))
    result = state.treeBuilder->NewSelectionNode(c, t, f, question.line);
  if (!result) {
    ReportBinaryOperandError(state, question.line, ":", t->GetType(), f->GetType());
    state.SetErrorFlag();
    result = f;
  }
  out.node = result;
}

void ActAssignmentOperator(TParserValue& out, int op) { out.op = op; }

void ActAssignment(TParseState& state, TParserValue& out, const TParserValue& target, const TParserValue& op,
                   const TParserValue& value) {
  TIntermTyped* t = Typed(target);
  TIntermTyped* v = Typed(value);
  out.node = t;
  if (!t || !v || !state.treeBuilder) return;
  if ((op.op == EOpMulAssign || op.op == EOpDivAssign) && (state.stage == 6 || state.stage == 7)) {
    state.ReportAt(136, op.op == EOpMulAssign ? "*=" : "/=", op.line);
    state.SetErrorFlag();
  }
  if (CheckLValue(state, op.line, "assign", t)) state.SetErrorFlag();
  // An unsized array target takes the size of the array assigned to it.
  if (t->IsArray() && v->IsArray() && t->GetTypePointer()->ArraySize(0) == 0) {
    WarnMatrixFromMatrix(state, op.line, t);
    // Setting the size before NewAssignment lets it compare arrays of equal length: assigning an
    // array of 3 to an unsized one gives the target size 3.
    t->GetTypePointer()->SetArraySize(0, v->GetTypePointer()->ArraySize(0));
  }
  // Without a symbol table the assignment counts as being at global scope.
  const bool global = !state.symbols || state.symbols->IsGlobalScope();
  TIntermTyped* result = state.treeBuilder->NewAssignment(op.op, t, v, global, op.line);
  if (!result) {
    ReportConversionError(state, op.line, v->GetType(), t->GetType());
    state.SetErrorFlag();
    return;
  }
  out.node = result;
}

void ActComma(TParseState& state, TParserValue& out, const TParserValue& left, const TParserValue& comma,
              const TParserValue& right) {
  TIntermTyped* l = Typed(left);
  TIntermTyped* r = Typed(right);
  // A comma expression has the value of its right side, so that operand is also the result when no
  // comma node can be made.
  out.node = r;
  if (!l || !r || !state.treeBuilder) return;
  TIntermTyped* result = state.treeBuilder->NewCommaNode(l, r, comma.line);
  if (!result) {
    ReportBinaryOperandError(state, comma.line, ",", l->GetType(), r->GetType());
    state.SetErrorFlag();
    return;
  }
  out.node = result;
}

// The node is handed on even if it is not constant, so users of the result need their own test, as
// CheckArraySize has.
void ActConstantExpression(TParseState& state, TParserValue& out, const TParserValue& expression) {
  out.node = expression.node;
  if (TIntermTyped* node = Typed(expression); node && CheckConstant(state, node)) state.SetErrorFlag();
}

}  // namespace orv::glsl
