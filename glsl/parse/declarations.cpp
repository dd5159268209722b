// Reserved names, array sizes, stage input and output declarations, the
// start of a function definition, and the name and member helpers the
// declarations share.
#include "glsl/parse/declarations.h"

#include <string>

#include "glsl/parse/parse_state.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {

namespace {

// Checks names, array sizes and function signatures while declarations are parsed, and builds the
// tree nodes that announce stage inputs, stage outputs and parameters. SizeBuiltInArrays,
// CheckReservedName and CheckArraySize return true for failure, so callers test for an error
// rather than for success. Built-ins are looked up in symbol level 0, and sizing them changes
// those shared symbols in place. BeginFunctionDefinition leaves a symbol level, a precision scope
// and a statement context open for the body that follows it.
constexpr int kComputeStage = 5;
constexpr int kTessControlStage = 4;

// True means failure: a missing symbol table, an unknown name and a symbol that is not a variable
// all end in report 183.
bool ResizeBuiltIn(TParseState& state, std::string_view name, int32_t size) {
  TSymbolTableLevel* builtIns = state.symbols ? state.symbols->Level(0) : nullptr;
  TSymbol* symbol = builtIns ? builtIns->Find(name) : nullptr;
  if (!symbol || !symbol->IsVariable()) {
    state.ReportAt(183, std::string(name).c_str(), 0);
    return true;
  }
  TType& type = static_cast<TVariable*>(symbol)->Type();
  // The basic type, component size and matrix shape are handed back in as they were, so the array
  // size is the one new value.
  type.SetArraySize1(static_cast<TBasicType>(type.GetBasicType()), type.GetNominalSize(), type.GetMatrixCols(),
                     type.IsMatrix(), size);
  return false;
}

}  // namespace

bool SameMembers(const TTypeList* a, const TTypeList* b) {
  // Two null lists match here, before the null test below would turn them down.
  if (a == b) return true;
  if (!a || !b || a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const TType* x = (*a)[i].type;
    const TType* y = (*b)[i].type;
    if (x == y) continue;
    // Names are compared beside the types, so members of equal type in the same position but with
    // different names make the lists differ.
    if (!x || !y || x->GetFieldName() != y->GetFieldName() || !x->Equals(*y)) return false;
  }
  return true;
}

std::string NameText(const TPoolString* name) { return name ? std::string(name->View()) : std::string(); }

bool SizeBuiltInArrays(TParseState& state) {
  if (state.stage == kComputeStage) return false;
  // Size 0 is what the index action treats as unsized, so gl_out starts without a fixed count in
  // this stage.
  if (state.stage == kTessControlStage) return ResizeBuiltIn(state, "gl_out", 0);
  const ImplementationLimits& limits = CurrentLimits(state);
  if (ResizeBuiltIn(state, "gl_TexCoord", limits.maxTextureCoords)) return true;
  return ResizeBuiltIn(state, "gl_ClipDistance", limits.maxClipDistances);
}

bool CheckReservedName(TParseState& state, int32_t line, std::string_view name) {
  // At the built-in level the gl_ names are themselves being declared, so the check would reject
  // them.
  if (!state.symbols || state.symbols->AtBuiltInLevel()) return false;
  const std::string text(name);
  if (name.substr(0, 3) == "gl_") {
    TSymbolTableLevel* builtIns = state.symbols->Level(0);
    if (builtIns && builtIns->Find(name)) {
      state.ReportAt(375, text.c_str(), line);
      return false;
    }
    state.ReportAt(168, text.c_str(), line);
    return true;
  }
  if (name.find("__") == std::string_view::npos || state.allowDoubleUnderscore) return false;
  // From 4.20 (ES 3.00) such a name is only reserved to lower layers: a
  // warning, the declaration stands.
  if (state.version >= (state.esProfile ? 300 : 420)) {
    state.ReportAt(379, text.c_str(), line);
    return false;
  }
  state.ReportAt(168, text.c_str(), line);
  return true;
}

bool CheckArraySize(TParseState& state, int32_t line, TIntermTyped* node, int32_t& size) {
  // A null node leaves `size` untouched and is not an error here, so the caller must have given
  // `size` a value already.
  if (!node) return false;
  TIntermConstantUnion* constant = node->AsConstantUnion();
  const TConstValue* values = constant ? constant->GetConstArray() : nullptr;
  // The constant must be of type int: a size written 4u ends in 185, just like a non-constant one.
  if (!values || node->GetTypePointer()->GetBasicType() != kTypeInt) {
    state.ReportAt(185, line);
    return true;
  }
  const int32_t value = values[0].GetInt();
  if (value <= 0) {
    state.ReportAt(186, line);
    // After the error the size is still positive, so a declaration that carries on has a usable
    // extent: -3 gives 186 and size 1.
    size = 1;
    return true;
  }
  size = value;
  return false;
}

bool GeometryInputSizeProvisional(const TParseState& state, int storage) {
  constexpr int kGeometryStage = 1, kQualGeometryVaryingIn = 9, kQualGeometryIn = 65;
  if (state.stage != kGeometryStage || (storage != kQualGeometryVaryingIn && storage != kQualGeometryIn)) return false;
  return state.geometryInputVertices == 0 || state.geometryInputVerticesProvisional;
}

TIntermNode* DeclareStageIo(TParseState& state, TVariable* variable, int32_t line, TIntermNode* list,
                            bool provisionalSize) {
  if (!variable || !state.treeBuilder) return list;
  const int q = variable->Type().GetQualifier();
  const int op = IsShaderInputQualifier(q) ? EOpInput_dcl : IsShaderOutputQualifier(q) ? EOpOutput_dcl : EOpNull;
  if (op == EOpNull) return list;
  TTreeBuilder& builder = *state.treeBuilder;
  TIntermSymbol* symbol = builder.NewSymbolNode(variable->UniqueId(), variable->Name(), variable->Type(), line);
  TIntermTyped* declaration = builder.NewUnaryNode(op, symbol, line, state.symbols);
  if (!declaration) {
    state.ReportAt(281, line);
    state.SetErrorFlag();
    return list;
  }
  if (provisionalSize) {
    // Pointers are stored, not copies, so these types must outlive the list. All three are needed
    // for a later resize to reach the variable, its symbol node and the declaration node.
    for (TType* type : {&variable->Type(), symbol->GetTypePointer(), declaration->GetTypePointer()})
      if (type->IsArray()) state.provisionalGeometryInputs.push_back(type);
  }
  TIntermAggregate* aggregate = list ? list->AsAggregate() : nullptr;
  // A plain aggregate with EOpNull is the form in which lists grow, so the sequence goes back to
  // it for the append and becomes a sequence again afterwards.
  if (aggregate) aggregate->SetOp(EOpNull);
  aggregate = builder.AppendToAggregate(list, declaration, line);
  if (aggregate) aggregate->SetOp(EOpSequence);
  return aggregate;
}

TIntermNode* DeclareStageIoList(TParseState& state, const std::vector<TVariable*>& variables, int32_t line,
                                bool provisionalSize) {
  TIntermNode* list = nullptr;
  for (TVariable* variable : variables) list = DeclareStageIo(state, variable, line, list, provisionalSize);
  return list;
}

void BeginFunctionDefinition(TParseState& state, TIntermNode** out, TFunction& prototype, int32_t line) {
  const std::string name(prototype.Name());
  if (state.symbols) {
    TSymbol* found = state.symbols->Lookup(prototype.MangledName());
    if (TFunction* function = found && found->IsFunction() ? static_cast<TFunction*>(found) : nullptr) {
      // A second body is reported but still parsed, and the flag is set either way.
      if (function->BodySeen()) state.ReportAt(248, name.c_str(), line);
      function->SetBodySeen(1);
    }
  }
  if (name == "main") {
    if (prototype.ParamCount() != 0) state.ReportAt(249, name.c_str(), line);
    if (prototype.ReturnType().GetBasicType() != kTypeVoid)
      state.ReportAt(250, GetBasicTypeName(prototype.ReturnType().GetBasicType()), line);
  }
  // The level must be open before the inserts below, or the parameters would land in the enclosing
  // scope.
  if (state.symbols) state.symbols->PushLevel();
  state.PushPrecisionScope();
  // This keeps a pointer into the prototype, which therefore has to stay alive while the body is
  // parsed.
  state.currentReturnType = &prototype.ReturnType();
  state.returnSeen = false;

  TIntermNode* parameters = nullptr;
  for (size_t i = 0; i < prototype.ParamCount(); ++i) {
    const TParameter& param = prototype.ParamAt(i);
    if (!param.type) continue;
    std::string_view paramName;
    int32_t id = 0;
    if (param.name) {
      paramName = param.name->View();
      auto* variable = PoolMake<TVariable>(paramName, *param.type);
      if (state.symbols && !state.symbols->Insert(variable)) {
        state.ReportAt(198, std::string(paramName).c_str(), line);
        // A duplicate name loses its text and keeps id 0, but its node is still appended, so later
        // parameters hold their positions.
        paramName = {};
      } else {
        id = variable->UniqueId();
      }
    }
    if (state.treeBuilder) {
      TIntermSymbol* symbol = state.treeBuilder->NewSymbolNode(id, paramName, *param.type, line);
      parameters = state.treeBuilder->AppendToAggregate(parameters, symbol, line);
    }
  }
  if (state.treeBuilder) parameters = state.treeBuilder->MakeOperatorAggregate(parameters, EOpFunctionParameters, line);
  if (out) *out = parameters;
  state.loopDepth = 0;
  state.statementContexts.push_back(kContextFunctionBody);
}

}  // namespace orv::glsl
