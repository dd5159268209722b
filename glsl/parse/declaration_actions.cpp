// Declaration actions.
#include "glsl/parse/declaration_actions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "glsl/parse/declarations.h"
#include "glsl/parse/expression_checks.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/fold_operators.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {
namespace {

// Gives null both for a value that carries no node and for a node that is not typed, so callers
// have one test to make before using the result.
TIntermTyped* Typed(const TParserValue& v) { return v.node ? v.node->AsTyped() : nullptr; }

// Without a symbol table the scope counts as global, so structure and type-name records get
// kQualGlobal and assignments are built as global ones.
bool AtGlobalScope(const TParseState& state) { return !state.symbols || state.symbols->IsGlobalScope(); }

// Null is accepted and gives false. The cast exists just to call AsAggregate on a const node; the
// node itself is not altered.
bool IsInitializerList(const TIntermNode* node) {
  const TIntermAggregate* aggregate = node ? const_cast<TIntermNode*>(node)->AsAggregate() : nullptr;
  return aggregate && aggregate->GetOp() == EOpInitializerList;
}

// The element type is rebuilt from its scalar parts instead of copied, because a copy would bring
// the array sizes along: float[3] gives float. The structure constructor takes no qualifier, so
// the qualifier is set afterwards for both forms.
TType ElementOf(const TType& type) {
  const auto basic = static_cast<TBasicType>(type.GetBasicType());
  TType plain = type.StructFields() ? TType(type.StructFields(), type.GetStructName(), false)
                                    : TType(static_cast<TPrecision>(type.Precision()), basic, type.GetQualifier(),
                                            type.GetNominalSize(), type.GetMatrixCols(), type.IsMatrix());
  plain.SetQualifier(type.GetQualifier());
  return plain;
}

// Supplies the value for an element that a brace list leaves out, with one zero per component, so
// a vec3 gets three. Null comes back for a component count outside 1 to 16 or when there is no
// tree builder, and the caller then gives up on the list.
TIntermTyped* ZeroOf(TParseState& state, const TType& type, int32_t line) {
  const int64_t count = type.ComponentCount();
  if (count <= 0 || count > 16 || !state.treeBuilder) return nullptr;
  // The pool hands back raw memory, so each value is constructed in place before the node refers
  // to the array. Nothing here frees it; its lifetime is that of the pool.
  auto* values = static_cast<TConstValue*>(PoolNew(sizeof(TConstValue) * static_cast<size_t>(count)));
  for (int64_t i = 0; i < count; ++i) ::new (&values[i]) TConstValue(TConstValue::Int(0));
  // The node gets its own copy of the type marked const, so that filling a gap does not make an
  // otherwise constant list lose its constant status, and the target type keeps its qualifier.
  TType constType(type);
  constType.SetQualifier(kQualConst);
  return state.treeBuilder->NewConstantNode(values, constType, line);
}

// Checks a brace list against the declared type and turns it into a
// constructor of that type; null after a report.
TIntermTyped* ApplyInitializerList(TParseState& state, TType& type, TIntermNode* node, int32_t line) {
  // One call handles one brace level: it lists the target type of each element, then calls itself
  // on each pair. For vec2 v[2] = {{1, 2}, {3, 4}} the first level has two vec2 targets and each
  // nested level two scalar ones. The type comes in by reference because an unsized array receives
  // its length here.
  TTreeBuilder& builder = *state.treeBuilder;
  const bool aggregateType = type.IsArray() || type.StructFields() != nullptr;
  // A null node is the padding added below for a missing element. Scalars, vectors and matrices
  // become zeros, while a missing array or structure gives null and so fails the enclosing list.
  if (!node) return aggregateType ? nullptr : ZeroOf(state, type, line);
  if (!IsInitializerList(node)) {
    TIntermTyped* typed = node->AsTyped();
    if (!typed) return nullptr;
    // This is where the recursion ends. An element of exactly the target type is used as it is,
    // and another is converted if the language rules allow it. A permitted conversion for which no
    // node can be built falls through to the same report as a forbidden one.
    if (typed->GetTypePointer()->Equals(type)) return typed;
    if (CanConvertImplicitly(state, type, typed->GetType()))
      if (TIntermTyped* converted = builder.ConvertNode(EOpAssign, type, typed)) return converted;
    state.ReportAt(387, line);
    return nullptr;
  }
  TIntermAggregate* list = node->AsAggregate();
  TIntermAggregate::Sequence& elements = list->GetSequence();
  std::vector<TType> targets;
  if (type.IsArray()) {
    const int32_t size = type.ArraySize(0);
    // The length must be settled before the targets are counted: float a[] = {1, 2, 3} becomes
    // float[3] and then gets three targets. At the outermost level this writes into the declared
    // variable's own type.
    if (size == 0) type.SetArraySize(0, static_cast<int32_t>(elements.size()));
    targets.assign(static_cast<size_t>(type.ArraySize(0)), ElementOf(type));
  } else if (type.StructFields()) {
    for (const TTypeLine& field : *type.StructFields()) targets.push_back(*field.type);
  } else if (type.IsMatrix()) {
    // A matrix is filled by columns, so its targets are vectors as long as the matrix has rows. A
    // matrix of two columns and three rows expects two elements of three components each.
    targets.assign(static_cast<size_t>(type.GetMatrixCols()),
                   TType(static_cast<TPrecision>(type.Precision()), static_cast<TBasicType>(type.GetBasicType()),
                         kQualTemporary, type.GetRows()));
  } else if (type.IsVector()) {
    targets.assign(static_cast<size_t>(type.GetNominalSize()),
                   TType(static_cast<TPrecision>(type.Precision()), static_cast<TBasicType>(type.GetBasicType()),
                         kQualTemporary));
  } else {
    // What is left is a scalar, which takes no braces: float f = {1.0} is refused here.
    state.ReportAt(387, line);
    return nullptr;
  }
  if (elements.size() > targets.size()) {
    state.ReportAt(388, line);
    return nullptr;
  }
  // Too few elements are reported but do not end the work, unlike too many. For a vec3 given {1.0,
  // 2.0} the sequence grows to three slots, and the null in the last one is turned into a zero by
  // the recursive call.
  if (elements.size() < targets.size()) state.ReportAt(389, line);
  elements.resize(targets.size(), nullptr);
  for (size_t i = 0; i < targets.size(); ++i) {
    TIntermTyped* applied = ApplyInitializerList(state, targets[i], elements[i], line);
    if (!applied) return nullptr;
    // The result replaces the element in the same sequence, because that sequence becomes the
    // argument list of the constructor built below.
    elements[i] = applied;
  }
  // The list node is reused as the constructor node: with another operator and a type it no longer
  // counts as an initializer list, so it is not processed a second time.
  list->SetOp(GetConstructorOp(type));
  list->SetType(type);
  // Folding comes last, when the elements already have their target types. A list of constants
  // ends up as one constant node, which is the form StoreInitConstant and RepeatedConstantDiffers
  // can read values from.
  if (TIntermTyped* constant = EvaluateConstantConstructor(state, list, type)) return constant;
  return list;
}

// Gives a const or uniform variable the value of its initializer: a
// constant node's values, or those of a variable that has some (any
// variable for uniforms, const ones otherwise). False when there are none.
// Values are converted to the declared basic type (an int literal for a
// float constant); structures share the initializer's values.
bool StoreInitConstant(TVariable& variable, TIntermTyped* value, bool anyVariable) {
  // The values may sit on a constant node or on the symbol of another variable. Any other
  // expression leaves the pointer null, and the caller decides what a missing value means: an
  // assignment for a const, an error for a uniform.
  const TConstValue* values = nullptr;
  if (value->AsConstantUnion()) values = value->GetConstArray();
  else if (TIntermSymbol* symbol = value->AsSymbol())
    values = anyVariable ? symbol->ConstArrayAnyQualifier() : symbol->GetConstArray();
  if (!values) return false;
  const TType& type = variable.Type();
  const int64_t count = type.ComponentCount();
  if (type.StructFields() || count <= 0 || value->GetTypePointer()->ComponentCount() != count) {
    variable.SetConstValues(const_cast<TConstValue*>(values), count);
    return true;
  }
  // Conversion works on a copy because the source array may belong to another variable. With const
  // int n = 2; const float f = n; the value must become a float for f while n keeps its integer.
  TConstValue* copy = NewConstArray(count);
  if (!copy) return false;
  for (int64_t i = 0; i < count; ++i) {
    copy[i] = values[i];
    TParseState::ConvertInitConstant(type, copy[i]);
  }
  variable.SetConstValues(copy, count);
  return true;
}

// Builds the initialisation node of a declared variable; null for a uniform
// or when nothing needs to run.
// A global that several sources declare with constant initializers must
// get the same value from each; the first one is remembered on the symbol
// they share.
bool RepeatedConstantDiffers(TParseState& state, TVariable& variable, TIntermTyped* value) {
  // Compares just constant nodes; an initializer that has to be computed gives false, and so does
  // one with fewer values than the variable has components, since the loop below would read past
  // its end.
  const TConstValue* values = value->AsConstantUnion() ? value->GetConstArray() : nullptr;
  if (!values) return false;
  TSymbol* found = state.symbols ? state.symbols->Lookup(variable.Name()) : nullptr;
  // The value is kept on the symbol that the name resolves to, so that later declarations reach
  // the same one. If the name does not lead to a variable, the one being declared stands in.
  TVariable* shared = found && found->IsVariable() ? static_cast<TVariable*>(found) : &variable;
  const int64_t count = variable.Type().ComponentCount();
  if (count <= 0 || value->GetTypePointer()->ComponentCount() < count) return false;
  // Compared as the declared type holds them, so 1 and 1.0 agree.
  TConstValue* copy = NewConstArray(count);
  for (int64_t i = 0; i < count; ++i) {
    copy[i] = values[i];
    TParseState::ConvertInitConstant(variable.Type(), copy[i]);
  }
  // An earlier value is compared but not overwritten, so the first declaration remains the measure
  // for all that follow. Without one, this call stores the converted values as a side effect and
  // reports no difference.
  if (const TConstValue* earlier = shared->ConstValuesIfAny()) {
    for (int64_t i = 0; i < count; ++i)
      if (!earlier[i].Equals(copy[i])) return true;
    return false;
  }
  shared->SetConstValues(copy, count);
  return false;
}

// An unsized array initialised by a sized array value (an array
// constructor such as float[](1.0, 2.0), or another array) takes the value's
// sizes, as a brace list gives it its length; without this the assignment
// would be refused as one to an implicitly sized array.
void TakeInitializerSizes(TType& declared, const TType& value) {
  if (!declared.IsArray() || !value.IsArray()) return;
  // A dimension count of 0 is read as 1 on both sides, so that a plain array matches whichever way
  // its count was recorded. With different counts the declared type is left alone and the later
  // assignment has to judge it.
  const int dims = std::max(declared.ArrayDims(), 1);
  if (dims != std::max(value.ArrayDims(), 1)) return;
  // Just the open dimensions are filled in: float[][2] with a value of float[3][2] becomes
  // float[3][2]. A size that was written stays, so a conflict with the value still shows when the
  // assignment is built.
  for (int d = 0; d < dims; ++d)
    if (declared.ArraySize(d) == 0) declared.SetArraySize(d, value.ArraySize(d));
}

// Returns the assignment to run at the point of declaration. Null has two meanings: an error was
// reported, or the value was stored on the variable and nothing needs to run. A caller that must
// tell them apart has to compare the error count, as ActConditionDeclaration does. The variable's
// type may change on the way, in its array sizes or in its qualifier.
TIntermNode* ExecuteInitializer(TParseState& state, int32_t line, TVariable& variable, TIntermTyped* value) {
  const std::string name(variable.Name());
  TType& type = variable.Type();
  const int qualifier = type.GetQualifier();
  const int basic = type.GetBasicType();
  // The range test depends on the sampler types lying next to each other in the enumeration, from
  // kTypeSampler1D to kTypeSamplerBuffer.
  const bool opaque = basic >= kTypeSampler1D && basic <= kTypeSamplerBuffer;
  const bool plain = qualifier == kQualTemporary || qualifier == kQualGlobal || qualifier == kQualConst;
  // Ordinary, global and const variables may have an initializer, and so may a uniform, provided
  // it is not a sampler and the profile is not ES. Any other qualifier, such as a stage input,
  // draws message 205.
  if (!plain && !(qualifier == kQualUniform && !opaque && !state.esProfile)) {
    state.ReportAt(205, GetQualifierString(qualifier), line);
    return nullptr;
  }
  if (!value) {
    state.ReportAt(211, line);
    return nullptr;
  }
  if (IsInitializerList(value)) {
    // The list has to become a constructor before the checks below, since they read the qualifier
    // and type of the value, and a bare list has not yet been given the declared type. Reports are
    // made inside, so a null just passes through.
    value = ApplyInitializerList(state, type, value, line);
    if (!value) return nullptr;
  } else {
    TakeInitializerSizes(type, *value->GetTypePointer());
  }
  if (qualifier == kQualConst) {
    const int q = value->GetTypePointer()->GetQualifier();
    // The ES profile wants a constant or a const parameter here. Other profiles also let a const
    // take a value computed at run time, one with the kQualTemporary qualifier, but not a uniform
    // or a global directly.
    if (q != kQualConst && q != kQualConstIn && (state.esProfile || q != kQualTemporary)) {
      state.ReportAt(206, type.Describe().c_str(), line);
      // After an error the variable goes on as an ordinary one, so later code does not treat it as
      // a constant whose value is known.
      type.SetQualifier(kQualTemporary);
      return nullptr;
    }
    if (!CanConvertImplicitly(state, type, value->GetType())) {
      state.ReportAt(207, GetQualifierString(qualifier), line);
      type.SetQualifier(kQualTemporary);
      return nullptr;
    }
    // Only a one-component constant is read from its value alone; any
    // larger one is used through its symbol, so its register is written.
    if (StoreInitConstant(variable, value, false) && type.ComponentCount() == 1 && !type.StructFields())
      return nullptr;
  }
  // A uniform's initializer does not run as code: its value is stored on the variable, and null is
  // returned whether that worked or not. Values are accepted from any variable that holds some,
  // which is what the last argument of StoreInitConstant asks for.
  if (qualifier == kQualUniform) {
    if (!CanConvertImplicitly(state, type, value->GetType())) {
      state.ReportAt(209, GetQualifierString(qualifier), line);
      type.SetQualifier(kQualTemporary);
    } else if (!StoreInitConstant(variable, value, true)) {
      state.ReportAt(208, type.Describe().c_str(), line);
      type.SetQualifier(kQualTemporary);
    }
    return nullptr;
  }
  // This test also records the first constant value on the shared symbol, so it must stay ahead of
  // the assignment and has an effect even when it returns false.
  if ((qualifier == kQualTemporary || qualifier == kQualGlobal) && RepeatedConstantDiffers(state, variable, value)) {
    state.ReportAt(198, name.c_str(), line);
    return nullptr;
  }
  TTreeBuilder* builder = state.treeBuilder;
  if (!builder) return nullptr;
  // Besides ordinary variables, a const arrives here when it has several components, is a
  // structure, or has no value known yet; a const vec4 thus has both stored values and an
  // assignment. The symbol node is made this late so that it is built from the type after its
  // sizes are settled.
  TIntermSymbol* symbol = builder->NewSymbolNode(variable.UniqueId(), name, type, line);
  // A null assignment means that the two types do not fit together, and the report names both.
  TIntermTyped* assign = builder->NewAssignment(EOpAssign, symbol, value, AtGlobalScope(state), line);
  if (!assign) ReportConversionError(state, line, value->GetType(), type);
  return assign;
}

// These numbers are compared directly with the stage in the parse state and with the storage field
// of qualifier records, so they have to stay equal to the values used there.
constexpr int kGeometryStage = 1;
constexpr int kQualGeometryVaryingIn = 9;
constexpr int kQualGeometryIn = 65;
constexpr int kQualTessControlIn = 61;
constexpr int kQualTessControlOut = 62;
constexpr int kQualTessEvalIn = 63;

// Per-vertex arrays take their size from the stage's primitive or patch;
// a size written in the source must agree with it.
void SettlePerVertexSize(TParseState& state, int32_t line, int qualifier, int32_t& size) {
  // A size of 0 stands for an array written without one and is filled in through the reference.
  // Qualifiers that are not per-vertex return without touching it, so the caller can pass in any
  // array declaration.
  int32_t* recorded = nullptr;
  int32_t patchVertices = CurrentLimits(state).maxPatchVertices;
  if (state.stage == kGeometryStage && (qualifier == kQualGeometryVaryingIn || qualifier == kQualGeometryIn)) {
    // An unsized array settles the count as much as a sized one does, but
    // only until the input layout names its own.
    if (size == 0) {
      if (state.geometryInputVertices == 0) {
        state.geometryInputVertices = 6;
        state.geometryInputVerticesProvisional = true;
      }
      size = state.geometryInputVertices;
      return;
    }
    // The first written size sets the count for the stage, and later ones must match it: after an
    // input sized [3], another sized [4] draws message 336. A count assumed for an earlier unsized
    // array is held to in the same way.
    if (state.geometryInputVertices == 0) {
      state.geometryInputVertices = size;
    } else if (size != state.geometryInputVertices) {
      state.ReportAt(336, line);
      state.SetErrorFlag();
    }
    state.geometryInputVerticesProvisional = false;
    return;
  }
  if (qualifier == kQualTessControlIn || qualifier == kQualTessEvalIn) {
    // Tessellation inputs are measured against the patch limit, which is a local copy, so the
    // pointer can serve this case and the recorded output count alike. With a limit of 32, an
    // unsized input gets 32 elements and one written as [16] is reported.
    recorded = &patchVertices;
  } else if (qualifier == kQualTessControlOut) {
    recorded = &state.outputPatchVertices;
  } else {
    return;
  }
  // The count is read but not recorded here, unlike in the geometry case. If no output vertex
  // count is known yet, an unsized output array stays at 0.
  if (size == 0) {
    size = *recorded;
  } else if (size != *recorded) {
    state.ReportAt(336, line);
    state.SetErrorFlag();
  }
}

// Stage-bound built-ins may be redeclared only in their own stage; other
// names follow the reserved-name rules.
bool CheckBuiltInRedeclarationStage(TParseState& state, int32_t line, const std::string& name) {
  // A declaration in the wrong stage is reported and flagged here, yet the result is still false;
  // true can come solely from the reserved-name check. While the built-ins themselves are being
  // declared no rule applies.
  if (!state.symbols || state.symbols->AtBuiltInLevel()) return false;
  constexpr int kVertex = 0, kFragment = 2;
  constexpr const char* kVertexOnly[] = {"gl_FrontColor", "gl_BackColor", "gl_FrontSecondaryColor",
                                         "gl_BackSecondaryColor"};
  constexpr const char* kFragmentOnly[] = {"gl_Color", "gl_SecondaryColor", "gl_FragCoord", "gl_FragDepth"};
  for (const char* n : kVertexOnly) {
    // A listed name returns from inside the loop in either outcome, so it does not reach the
    // reserved-name check that applies to other names.
    if (name != n) continue;
    if (state.stage != kVertex) {
      state.ReportAt(137, name.c_str(), line);
      state.SetErrorFlag();
    }
    return false;
  }
  for (const char* n : kFragmentOnly) {
    if (name != n) continue;
    if (state.stage != kFragment) {
      state.ReportAt(139, name.c_str(), line);
      state.SetErrorFlag();
    }
    return false;
  }
  return CheckReservedName(state, line, name);
}

// gl_FragCoord is never declared anew: a matching redeclaration only sets
// the built-in's coordinate layout for this compile.
void RedeclareFragCoord(TParseState& state, int32_t line, const TQualifierRecord& record) {
  // The built-in is looked up in level 0 directly, so a variable of that name in an inner scope
  // cannot be taken for it. If the built-in is not there, nothing happens and nothing is reported.
  TSymbolTableLevel* builtIns = state.symbols ? state.symbols->Level(0) : nullptr;
  TSymbol* found = builtIns ? builtIns->Find("gl_FragCoord") : nullptr;
  if (!found || !found->IsVariable()) return;
  TType& builtIn = static_cast<TVariable*>(found)->Type();
  TType fresh(*MakeTypeFromRecord(record));
  fresh.SetFragCoordLayout(record.fragCoordLayout);
  // A redeclaration as vec4 passes and hands over its layout; one with another type, such as vec3,
  // leaves the built-in as it was and draws message 322.
  if (builtIn.Equals(fresh)) {
    builtIn.SetFragCoordLayout(record.fragCoordLayout);
    return;
  }
  state.ReportAt(322, "gl_FragCoord", line);
  state.SetErrorFlag();
}

// Structure members take no storage, interpolation, invariance, layout or
// coordinate qualifiers; the first offending member is named.
bool CheckStructFieldsUnqualified(TParseState& state, const TTypeList* fields) {
  if (!fields) return false;
  for (const TTypeLine& field : *fields) {
    const TType* t = field.type;
    if (!t) continue;
    // Zero or false means "not written" for these properties, except for the stream, where it is
    // -1 because 0 is a stream number. ActStructDeclaration sets -1 on each member for this
    // reason; without that, plain members would fail this test.
    const bool qualified = t->GetQualifier() != kQualTemporary || t->Interpolation() != 0 || t->Invariant() != 0 ||
                           t->Precise() || t->BlockPacking() != 0 || t->MatrixLayout() != 0 ||
                           t->FragCoordLayout() != 0 || t->DepthLayout() != 0 || t->Stream() != -1;
    if (!qualified) continue;
    state.ReportAt(369, std::string(t->GetFieldName()).c_str(), field.line);
    return true;
  }
  return false;
}

// The message a redeclared array draws before its sizes are compared:
// 190 for a sized second dimension, 192 for another element type, 194 for
// another dimension count; 0 when none applies.
int RedeclaredArrayMismatch(const TType& old, const TType& fresh, const std::string& name) {
  // The first test looks at the earlier declaration alone, so a sized second dimension is refused
  // whatever the new one says. The order decides which message appears when several reasons apply.
  if (old.ArrayDims() >= 2 && old.ArraySize(1) != 0 && name != "gl_TexCoordIn") return 190;
  const bool sameElement = old.GetBasicType() == fresh.GetBasicType() &&
                           old.GetNominalSize() == fresh.GetNominalSize() &&
                           old.GetMatrixCols() == fresh.GetMatrixCols() && old.IsMatrix() == fresh.IsMatrix() &&
                           old.GetStructName() == fresh.GetStructName();
  if (!sameElement) return 192;
  if (old.ArrayDims() != fresh.ArrayDims()) return 194;
  return 0;
}

}  // namespace

void ActArraySpecifier(TParseState& state, TParserValue& out, const TParserValue& bracket, const TParserValue* size,
                       const TParserValue* inner) {
  // The size stays 0 when the brackets are empty, which the rest of the declaration code reads as
  // "unsized".
  int32_t first = 0;
  if (size && CheckArraySize(state, bracket.line, Typed(*size), first)) state.SetErrorFlag();
  out.type.Reset();
  out.type.line = bracket.line;
  out.type.isArray = true;
  out.type.arraySizes[0] = first;
  out.type.arrayDimensions = 1;
  if (inner) {
    constexpr int kGeometry = 1, kTessEvaluation = 3, kTessControl = 4;
    // More than one dimension is accepted in the geometry and tessellation stages, where inputs
    // and outputs carry a per-vertex dimension in front of their own.
    if (state.stage != kGeometry && state.stage != kTessEvaluation && state.stage != kTessControl) {
      state.ReportAt(241, bracket.line);
      state.SetErrorFlag();
    }
    // The bracket's name slot holds the latest identifier, the declared name.
    const std::string name = NameText(bracket.name);
    const int innerDims = inner->type.arrayDimensions;
    // This bracket becomes dimension 0 and the inner sizes move up by one: [2] with an inner [3]
    // gives sizes 2 and 3, with a count of 2.
    out.type.arrayDimensions = static_cast<uint8_t>(innerDims + 1);
    if (innerDims >= 3) {
      state.ReportAt(226, name.c_str(), bracket.line);
      state.SetErrorFlag();
      // The count is held at 3, the number of size slots that are used; a deeper array is reported
      // and its inner sizes are not taken over.
      out.type.arrayDimensions = 3;
    } else {
      // Three dimensions are an error too, but the sizes are still recorded in full, so the code
      // that follows works with a complete record.
      if (innerDims == 2) {
        state.ReportAt(227, name.c_str(), bracket.line);
        state.SetErrorFlag();
        out.type.arraySizes[2] = inner->type.arraySizes[1];
      }
      out.type.arraySizes[1] = inner->type.arraySizes[0];
    }
  }
  out.node = nullptr;
}

void ActArrayType(TParseState& state, TParserValue& out, const TParserValue& specifier, const TParserValue& array) {
  // The specifier is copied before the check, so a refused combination still leaves the plain type
  // in the result and parsing can go on with it.
  out.type = specifier.type;
  WarnNonSquareMatrix(state, specifier.type.line, specifier.type);
  if (CheckArrayOfArrays(state, array.type.line, specifier.type)) {
    state.SetErrorFlag();
    return;
  }
  out.type.isArray = true;
  out.type.arrayDimensions = array.type.arrayDimensions;
  out.type.arraySizes = array.type.arraySizes;
  if (array.type.arrayDimensions >= 3) {
    state.ReportAt(227, "", array.type.line);
    state.SetErrorFlag();
  }
}

// An array declared again in its scope (or a sizable built-in array):
// sizes and element types must agree, and a new size must cover every index
// already used.
void RedeclareArray(TParseState& state, int32_t line, TVariable* redeclared, const TQualifierRecord& record,
                    const std::string& text, bool builtInArray, bool sizableBuiltIn) {
  const TType& old = redeclared->Type();
  const int32_t oldSize = old.ArraySize(0);
  const int32_t newSize = record.arraySizes[0];
  // The kind of array is compared before its size, since a size conflict says little when the
  // element types already differ. An error leaves the earlier declaration as it was.
  const int reason = RedeclaredArrayMismatch(old, *MakeTypeFromRecord(record), text);
  if (reason != 0) {
    state.ReportAt(reason, text.c_str(), line);
    state.SetErrorFlag();
    return;
  }
  // A size once given is final: after float a[3], both a[4] and a[] are refused. The sizable
  // built-ins are exempt, because they may have a size before the shader states its own.
  if (oldSize != 0 && oldSize != newSize && !sizableBuiltIn) {
    state.ReportAt(191, text.c_str(), line);
    state.SetErrorFlag();
    return;
  }
  if (newSize == 0) {
    // An unsized redeclaration leaves the size to the indices used,
    // which the coordinate limit still bounds.
    if (builtInArray) redeclared->Type().SetArraySize(0, 0);
    return;
  }
  // A use at index k needs at least k + 1 elements.
  for (TType* use = redeclared->UseList(); use; use = use->NextType()) {
    if (newSize <= use->UsedSize(0)) {
      state.ReportAt(193, text.c_str(), line);
      state.SetErrorFlag();
      return;
    }
    // Types recorded for earlier uses get the size as well, so that nodes built while the array
    // was unsized agree with its declaration.
    use->SetArraySize(0, newSize);
  }
  redeclared->Type().SetArraySize(0, newSize);
}

void ActDeclarator(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& name,
                   const TParserValue* array, const TParserValue* initializer, bool first) {
  // The result keeps the type of the whole declaration, while this declarator's brackets go into a
  // local record. In float a[2], b; the variable b therefore stays a plain float.
  out.type = list.type;
  // The first declarator starts without a node; later ones continue the aggregate that holds the
  // initializers and stage declarations gathered so far.
  out.node = first ? nullptr : list.node;
  out.line = name.line;
  const std::string text = NameText(name.name);
  TQualifierRecord record = list.type;
  bool provisionalSize = false;
  if (array) {
    if (CheckArrayOfArrays(state, array->type.line, record)) state.SetErrorFlag();
    record.isArray = true;
    record.arrayDimensions = array->type.arrayDimensions;
    record.arraySizes = array->type.arraySizes;
    if (CheckArrayQualifier(state, name.line, record)) state.SetErrorFlag();
    // Whether the size was left out has to be noted first, because SettlePerVertexSize may write a
    // number into the same slot. DeclareStageIo later needs to know that such a number is
    // provisional.
    const bool unsized = record.arraySizes[0] == 0;
    SettlePerVertexSize(state, name.line, record.storage, record.arraySizes[0]);
    provisionalSize = unsized && GeometryInputSizeProvisional(state, record.storage);
  } else if (first && initializer && record.isArray) {
    // Array type syntax with an initializer: unsized dimensions take the
    // initializer's sizes.
    if (CheckArrayQualifier(state, name.line, record)) {
      state.SetErrorFlag();
    } else if (TIntermTyped* value = Typed(*initializer)) {
      // A written dimension stays and an open one comes from the value: float[] a = float[](1.0,
      // 2.0) gets size 2. The clamp keeps the index within the size slots, and treats a missing
      // count as one dimension.
      const int dims = std::clamp<int>(record.arrayDimensions, 1, 3);
      if (dims == 3) {
        state.ReportAt(227, text.c_str(), name.line);
        state.SetErrorFlag();
      }
      for (int d = 0; d < dims; ++d)
        if (record.arraySizes[static_cast<size_t>(d)] == 0)
          record.arraySizes[static_cast<size_t>(d)] = value->GetTypePointer()->ArraySize(d);
    }
  }
  if (!record.isArray) {
    const int q = record.storage;
    // Values of these qualifiers exist once per vertex, so the variable must be an array.
    // gl_TessCoord is exempt, being a single position for the whole evaluation.
    const bool perVertex = q == kQualTessControlIn || q == kQualTessControlOut ||
                           (q == kQualTessEvalIn && text != "gl_TessCoord") || q == kQualGeometryIn || q == 71;
    if (perVertex) state.ReportAt(346, text.c_str(), name.line);
  }
  // These checks concern the type that the declarators share, so running them for the first one is
  // enough and avoids repeating a message for each name.
  if (first) {
    if (CheckBindingLayout(state, name.line, record)) state.SetErrorFlag();
    if (CheckOpaqueQualifier(state, name.line, record)) state.SetErrorFlag();
    if (!array && record.storage == kQualConstBuffer) {
      // Array buffers exist only as global arrays.
      state.ReportAt(394, name.line);
      state.SetErrorFlag();
    }
    if (!array && !initializer && list.type.isArray && state.version < 120)
      state.ReportAt(261, text.c_str(), name.line);
  }
  if (!initializer && record.storage == kQualConst) {
    // The variable is still declared, as an ordinary one, so that later uses of its name do not
    // bring further errors.
    record.storage = kQualTemporary;
    state.ReportAt(197, text.c_str(), name.line);
    state.SetErrorFlag();
  }
  // Redeclaring a built-in takes a single plain name without brackets or initializer. Other forms
  // go straight to the reserved-name check.
  if (first && !array && !initializer) {
    if (CheckBuiltInRedeclarationStage(state, name.line, text)) state.SetErrorFlag();
    if (text == "gl_FragDepth") record.storage = kQualFragDepth;
    if (text == "gl_FragCoord") {
      RedeclareFragCoord(state, name.line, record);
      // No variable is made in this case, because the built-in itself has been updated.
      return;
    }
  } else if (CheckReservedName(state, name.line, text)) {
    state.SetErrorFlag();
  }
  if (record.basicType == kTypeVoid && !record.structType) {
    state.ReportAt(178, text.c_str(), name.line);
    state.SetErrorFlag();
    return;
  }
  TVariable* variable = nullptr;
  if (state.symbols) {
    // Lookup also finds names of enclosing scopes, which a new declaration may hide. That is why
    // the tests below ask the top level whether it holds the very same symbol before they speak of
    // a redeclaration.
    TSymbol* existing = state.symbols->Lookup(text);
    TSymbolTableLevel* top = state.symbols->TopLevel();
    // These two built-in arrays may be given their size by the shader, so an
    // array declaration of them redeclares the built-in itself.
    const bool sizableBuiltIn = text == "gl_TexCoord" || text == "gl_ClipDistance";
    TSymbolTableLevel* builtIns = state.symbols->Level(0);
    // For the built-in arrays the symbol must come from level 0 itself and not be hidden by
    // another, and level 0 must not be the current scope, as it is while the built-ins are being
    // declared.
    const bool builtInArray =
        array && sizableBuiltIn && existing && builtIns && builtIns != top && builtIns->Find(text) == existing;
    TVariable* redeclared =
        existing && existing->IsVariable() && ((top && top->Find(text) == existing) || builtInArray)
            ? static_cast<TVariable*>(existing)
            : nullptr;
    if (array && existing && !existing->IsVariable() && top && top->Find(text) == existing) {
      state.ReportAt(144, text.c_str(), name.line);
      state.SetErrorFlag();
      return;
    }
    // A name first declared without brackets cannot become an array later in the same scope: float
    // a; float a[2]; draws message 189.
    if (array && redeclared && !redeclared->Type().IsArray()) {
      state.ReportAt(189, text.c_str(), name.line);
      state.SetErrorFlag();
      return;
    }
    if (array && redeclared && redeclared->Type().IsArray()) {
      RedeclareArray(state, name.line, redeclared, record, text, builtInArray, sizableBuiltIn);
      // The initializer would need a second variable of the name, which the
      // scope refuses; it must not vanish without a word.
      if (initializer) {
        state.ReportAt(198, text.c_str(), name.line);
        state.SetErrorFlag();
      }
      return;
    }
    // The variable enters the scope before its initializer is carried out, because
    // RepeatedConstantDiffers looks the name up again.
    variable = PoolMake<TVariable>(text, *MakeTypeFromRecord(record));
    if (!state.symbols->Insert(variable)) {
      state.ReportAt(array ? 184 : 198, text.c_str(), name.line);
      state.SetErrorFlag();
      return;
    }
  }
  if (!variable) return;
  if (!initializer) {
    out.node = DeclareStageIo(state, variable, name.line, out.node, provisionalSize);
    return;
  }
  // The sole thing appended is an assignment that has to run. A stored constant, a uniform's value
  // or an error gives null and leaves the list's node as it was.
  TIntermNode* init = ExecuteInitializer(state, name.line, *variable, Typed(*initializer));
  if (init && state.treeBuilder) out.node = state.treeBuilder->AppendToAggregate(out.node, init, name.line);
}

void ActStrideDeclarator(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& name,
                         const TParserValue& colon, const TParserValue& stride, bool first) {
  int32_t value = 0;
  if (CheckArraySize(state, colon.line, Typed(stride), value)) state.SetErrorFlag();
  // Strides are counted in whole groups of 4: 16 passes, while 6 and negative values draw message
  // 235. The declaration still goes ahead after the report.
  if (value < 0 || value % 4 != 0) {
    state.ReportAt(235, colon.line);
    state.SetErrorFlag();
  }
  // The stride travels with the declaration's record into its types.
  TParserValue strided = list;
  strided.type.typeExtra = static_cast<uint16_t>(value);
  ActDeclarator(state, out, strided, name, nullptr, nullptr, first);
  out.node = first ? nullptr : list.node;
}

void ActInitializerList(TParseState& state, TParserValue& out, const TParserValue& list) {
  out.node = nullptr;
  // Empty braces arrive without a node and yield none, so a caller that needs a value sees the
  // initializer as missing.
  if (!list.node || !state.treeBuilder) return;
  // Only the plain aggregate that collected several elements is the list
  // itself; a single element (a constructor or call included) is wrapped.
  TIntermAggregate* aggregate = list.node->AsAggregate();
  if (!aggregate || aggregate->GetOp() != EOpNull) aggregate = state.treeBuilder->NewAggregate(list.node, list.node->GetLine());
  // This operator is what IsInitializerList looks for; it stays until ApplyInitializerList knows
  // the declared type and turns the node into a constructor.
  if (aggregate) aggregate->SetOp(EOpInitializerList);
  out.node = aggregate;
}

void ActInitializerListAppend(TParseState& state, TParserValue& out, const TParserValue& list,
                              const TParserValue& element) {
  out.node = list.node;
  if (!element.node || !state.treeBuilder) return;
  // The first element is wrapped on its own so a nested list or a call is
  // never taken for the collecting aggregate.
  TIntermAggregate* collected = list.node ? list.node->AsAggregate() : nullptr;
  // EOpNull marks an aggregate that merely collects. For {f(1), 2} the call f(1) is an aggregate
  // with an operator of its own, so it is wrapped first, and 2 becomes its neighbour instead of a
  // second argument of f.
  if (!collected || collected->GetOp() != EOpNull)
    collected = list.node ? state.treeBuilder->NewAggregate(list.node, 0) : nullptr;
  out.node = state.treeBuilder->AppendToAggregate(collected, element.node, element.node->GetLine());
}

void ActConditionDeclaration(TParseState& state, TParserValue& out, const TParserValue& type,
                             const TParserValue& name, const TParserValue& initializer) {
  out.node = nullptr;
  if (CheckOpaqueQualifier(state, name.line, type.type)) state.SetErrorFlag();
  TType* declared = MakeTypeFromRecord(type.type);
  // The declared variable serves as the condition itself, so its type has to be bool, as in while
  // (bool more = next()).
  if (CheckBoolType(state, name.line, *declared)) state.SetErrorFlag();
  const std::string text = NameText(name.name);
  if (CheckReservedName(state, name.line, text)) state.SetErrorFlag();
  auto* variable = PoolMake<TVariable>(text, *declared);
  if (state.symbols && !state.symbols->Insert(variable)) {
    state.ReportAt(198, text.c_str(), name.line);
    state.SetErrorFlag();
    return;
  }
  TIntermTyped* value = Typed(initializer);
  if (!value) return;
  // A null result from ExecuteInitializer does not prove a failure, since a stored constant gives
  // null too. The error count before and after the call is what shows whether something was
  // reported.
  const int32_t errorsBefore = state.errorCount;
  ExecuteInitializer(state, name.line, *variable, value);
  if (state.errorCount != errorsBefore) {
    state.SetErrorFlag();
    return;
  }
  out.node = value;
}

void ActQualifierRedeclaration(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                               const TParserValue& name) {
  out.node = nullptr;
  const TQualifierRecord& r = qualifiers.type;
  // The comparison is for equality, not for a set bit, so the keyword must stand alone: invariant
  // together with another qualifier is refused with message 12.
  const bool invariant = r.kinds == kKindInvariant;
  if (!invariant && r.kinds != kKindPrecise) {
    state.ReportAt(12, r.line);
    state.SetErrorFlag();
    return;
  }
  if (invariant) WarnKeywordVersion(state, r.line, "invariant");
  const std::string text = NameText(name.name);
  TSymbol* symbol = name.symbol;
  if (!symbol) {
    state.ReportAt(143, text.c_str(), name.line);
    state.SetErrorFlag();
    // After the report a float of that name is declared in its place, so that later uses find a
    // variable and the same mistake is not reported again.
    auto* variable = PoolMake<TVariable>(text, TType(kTypeFloat, kQualTemporary));
    if (state.symbols) state.symbols->Insert(variable);
    symbol = variable;
  }
  if (!symbol->IsVariable()) {
    state.ReportAt(144, text.c_str(), name.line);
    state.SetErrorFlag();
    return;
  }
  TType& type = static_cast<TVariable*>(symbol)->Type();
  // Any variable may be marked precise, so this case is done before the list of qualifiers that
  // invariant is limited to.
  if (!invariant) {
    type.SetPrecise(true);
    return;
  }
  constexpr int kVaryingLike[] = {kQualVaryingOut, kQualVaryingIn, kQualPosition, kQualPointSize, 60, 67};
  // Invariance is for variables that carry one of these qualifiers. An ordinary or uniform
  // variable runs through the loop without a match and draws message 236.
  for (int q : kVaryingLike) {
    if (type.GetQualifier() == q) {
      type.SetInvariant(1);
      return;
    }
  }
  state.ReportAt(236, text.c_str(), name.line);
  state.SetErrorFlag();
}

void ActStructSpecifier(TParseState& state, TParserValue& out, const TParserValue& keyword,
                        const TParserValue* name, const TParserValue& fields) {
  const std::string text = name ? NameText(name->name) : std::string();
  TSymbolTableLevel* top = state.symbols ? state.symbols->TopLevel() : nullptr;
  // The symbol must be held by the top level itself; a structure of the same name in an outer
  // scope is hidden instead and takes the normal path below.
  if (name && name->symbol && top && top->Find(text) == name->symbol) {
    // A name declared before in this scope: another shader of the program
    // may share the structure when its members are the same. A structure
    // of an inner scope hides an outer name as usual.
    TSymbol* existing = name->symbol;
    auto* variable = existing->IsVariable() ? static_cast<TVariable*>(existing) : nullptr;
    const int32_t owner = state.symbols->OwnerId();
    int id = 0;
    // The same shader may not declare the name twice, even with equal members, and a name that is
    // not a user type cannot be shared: both give 231. Another shader may repeat the structure,
    // but with different members it gets 322.
    if (existing->HasOwnerId(owner) || !variable || variable->UserType() == 0) id = 231;
    else if (!variable->Type().StructFields() || !SameMembers(variable->Type().StructFields(), fields.typeList)) id = 322;
    out.node = nullptr;
    if (id != 0) {
      state.ReportAt(id, text.c_str(), name->line);
      state.SetErrorFlag();
      out.type.Reset();
      out.type.line = keyword.line;
      return;
    }
    // Recording this shader as a further owner is what makes a second declaration from it fail the
    // test above.
    variable->AddOwnerId(owner);
    out.type.Init(kTypeStruct, AtGlobalScope(state) ? kQualGlobal : kQualTemporary, keyword.line, 0, 0);
    // The type is built on the member list of the first declaration, so both shaders refer to the
    // same fields.
    out.type.structType = PoolMake<TType>(variable->Type().StructFields(), text, false);
    return;
  }
  if (CheckStructFieldsUnqualified(state, fields.typeList)) {
    state.SetErrorFlag();
    out.type.Reset();
    out.type.line = keyword.line;
    out.node = nullptr;
    return;
  }
  TType* type = PoolMake<TType>(fields.typeList, text, false);
  if (name && state.symbols) {
    if (CheckReservedName(state, name->line, text)) state.SetErrorFlag();
    // A structure name lives in the symbol table as a variable with a user type of 1, which the
    // shared case above tests for. An unnamed structure is not entered and exists just through the
    // record in the result.
    auto* userType = PoolMake<TVariable>(text, *type, 1);
    if (!state.symbols->Insert(userType)) {
      state.ReportAt(231, text.c_str(), name->line);
      state.SetErrorFlag();
    }
  }
  // The type is handed on even when its name was refused, so the variables declared with it still
  // get a structure type.
  out.type.Init(kTypeStruct, AtGlobalScope(state) ? kQualGlobal : kQualTemporary, keyword.line, 0, 0);
  out.type.structType = type;
  out.node = nullptr;
}

void ActStructDeclaration(TParseState& state, TParserValue& out, const TParserValue* qualifiers,
                          const TParserValue& type, const TParserValue& declarators) {
  // The members arrive as placeholders from ActStructDeclarator that hold a name and perhaps an
  // array size. The loop below writes the real type into these same objects, so the list is
  // completed in place.
  out.typeList = declarators.typeList;
  if (!out.typeList) return;
  const TQualifierRecord& specifier = type.type;
  if (qualifiers) {
    const int q = qualifiers->type.storage;
    if (q == kQualVaryingIn || q == kQualVaryingOut || q == kQualAttribute || q == kQualFragmentOut) {
      state.ReportAt(242, GetQualifierString(q), qualifiers->type.line);
      state.SetErrorFlag();
    }
  }
  // The report takes the name of the first member, which is why an empty list is ruled out
  // beforehand.
  if (specifier.basicType == kTypeVoid && !specifier.structType && !out.typeList->empty()) {
    state.ReportAt(178, std::string((*out.typeList)[0].type->GetFieldName()).c_str(), specifier.line);
    state.SetErrorFlag();
  }
  WarnNonSquareMatrix(state, specifier.line, specifier);
  const TType* structType = specifier.structType;
  for (TTypeLine& field : *out.typeList) {
    TType* t = field.type;
    // The member's own array size is read before the basic type is written over the placeholder,
    // and is put back afterwards.
    const bool declaredArray = t->IsArray();
    const int32_t declaredSize = t->ArraySize(0);
    t->SetBasic(static_cast<TBasicType>(specifier.basicType), specifier.size, specifier.columns, specifier.isMatrix, structType);
    if (structType) t->SetStructName(structType->GetStructName());
    // Brackets after the member's name take precedence over those of the type. In float[3] a,
    // b[2]; the member a gets size 3 from the type, while b is checked as an array of arrays and
    // keeps size 2.
    if (declaredArray) {
      if (CheckArrayOfArrays(state, specifier.line, specifier)) state.SetErrorFlag();
      t->SetArraySize1(static_cast<TBasicType>(specifier.basicType), specifier.size, specifier.columns, specifier.isMatrix, declaredSize);
    } else if (specifier.isArray) {
      if (specifier.arrayDimensions > 1) {
        state.ReportAt(241, specifier.line);
        state.SetErrorFlag();
      }
      t->SetArraySize1(static_cast<TBasicType>(specifier.basicType), specifier.size, specifier.columns, specifier.isMatrix,
                       specifier.arraySizes[0]);
    }
    // A member names no stream unless its own qualifier does.
    t->SetStream(-1);
    if (qualifiers) {
      const TQualifierRecord& q = qualifiers->type;
      // Storage is taken over when the source named one. Otherwise the member gets kQualTemporary,
      // which CheckStructFieldsUnqualified accepts as unqualified.
      t->SetQualifier((q.kinds & kKindStorage) ? static_cast<int>(q.storage) : static_cast<int>(kQualTemporary));
      t->SetBlockPacking(q.blockPacking);
      t->SetMatrixLayout(q.matrixLayout);
      t->SetInterpolation(q.interpolation);
      t->SetBinding(q.binding);
      t->SetOffset(q.offset);
      t->SetStream(q.stream);
      // A precision of 0 means that none was written, and the member then keeps what it has.
      if (q.precision != 0) ApplyParameterPrecision(state, q.line, *t, q.precision, false);
      if (IsImageType(specifier.basicType)) {
        int32_t format = q.imageFormat;
        if (CheckImageFormat(state, t->GetBasicType(), q.imageSizeClass, format, specifier.line)) state.SetErrorFlag();
        t->SetImageSizeClass(q.imageSizeClass);
        t->SetMemoryQualifier(q.memory);
        t->SetImageFormat(format);
      }
    }
  }
}

void ActStructDeclarator(TParserValue& out, const TParserValue& name, const TParserValue* array) {
  // The member's type is not known when its name is parsed, so a void type carries the name and
  // array size until ActStructDeclaration fills it in. Empty brackets are passed on as size 0.
  TType* placeholder = PoolMake<TType>(kTypeVoid, kQualTemporary);
  if (array) placeholder->SetArraySize1(kTypeVoid, 1, 1, false, array->type.arraySizes[0]);
  placeholder->SetFieldName(name.name ? name.name->View() : std::string_view());
  out.typeLine = TParserTypeLine{placeholder, name.line};
}

void ActTypeListStart(TParserValue& out, const TParserValue& entry) {
  // The list is made once here; appending and joining pass the same list object on, so an earlier
  // parser value that refers to it sees later members too.
  out.typeList = PoolMake<TTypeList>();
  out.typeList->push_back(TTypeLine{entry.typeLine.type, entry.typeLine.line});
}

void ActTypeListAppend(TParserValue& out, const TParserValue& list, const TParserValue& entry) {
  out.typeList = list.typeList;
  if (out.typeList) out.typeList->push_back(TTypeLine{entry.typeLine.type, entry.typeLine.line});
}

void ActTypeListConcat(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& more) {
  out.typeList = list.typeList;
  if (!out.typeList || !more.typeList) return;
  for (const TTypeLine& entry : *more.typeList) {
    const std::string_view name = entry.type ? entry.type->GetFieldName() : std::string_view();
    // Each entry joins the list before the next one is checked, so a name repeated within one
    // declaration, as in float a, a;, is found as well. A duplicate is reported once and still
    // added.
    for (const TTypeLine& member : *out.typeList) {
      if (!member.type || member.type->GetFieldName() != name) continue;
      state.ReportAt(240, std::string(name).c_str(), entry.line);
      state.SetErrorFlag();
      break;
    }
    out.typeList->push_back(entry);
  }
}

void ActTypeName(TParseState&, TParserValue& out, const TParserValue& name) {
  // A bare type name is wrapped in the same kind of void placeholder as a structure member, so
  // lists of names can be built with the ordinary type-list actions.
  TType* type = PoolMake<TType>(kTypeVoid, kQualTemporary);
  type->SetFieldName(name.name ? name.name->View() : std::string_view());
  out.typeLine = TParserTypeLine{type, name.line};
}

void ActSubroutinePrefix(TParserValue& out, const TParserValue& keyword, const TParserValue& types) {
  // The names listed after the keyword travel as the fields of an unnamed structure type, and the
  // storage value tells that record apart from a real structure. With no list there is no
  // structure type at all.
  out.type.Init(kTypeVoid, kQualSubroutineUniform, keyword.line, 0, 0);
  out.type.structType = types.typeList ? PoolMake<TType>(types.typeList, std::string_view(), false) : nullptr;
}

void ActTypeNameSpecifier(TParseState& state, TParserValue& out, const TParserValue& name) {
  const int scope = AtGlobalScope(state) ? kQualGlobal : kQualTemporary;
  out.node = nullptr;
  TSymbol* symbol = name.symbol;
  TType* type = symbol && symbol->IsVariable() ? &static_cast<TVariable*>(symbol)->Type() : nullptr;
  // The record starts out as a structure in either case; for a name that does not lead to a
  // variable it stays without a structure type.
  out.type.Init(kTypeStruct, scope, name.line, 0, 0);
  if (!type) return;
  if (type->StructFields()) {
    // The record points at the symbol's own type, not at a copy, so declarations that use the name
    // share one type object.
    out.type.structType = type;
  } else if (type->GetQualifier() == kQualSubroutineUniform) {
    // A subroutine type becomes a function pointer. Its type object is given the symbol's name at
    // this point, since ActSubroutinePrefix builds its type with an empty one.
    out.type.Init(kTypeFunctionPointer, scope, name.line, 0, 0);
    type->SetStructName(symbol->Name());
    out.type.structType = type;
  }
}

}  // namespace orv::glsl
