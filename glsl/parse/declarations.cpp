// Reserved names and the start of a function definition.
#include "glsl/parse/declarations.h"

#include <string>

#include "glsl/parse/parse_state.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {

bool CheckReservedName(TParseState& state, int32_t line, std::string_view name) {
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
  state.ReportAt(168, text.c_str(), line);
  return true;
}

void BeginFunctionDefinition(TParseState& state, TIntermNode** out, TFunction& prototype, int32_t line) {
  const std::string name(prototype.Name());
  if (state.symbols) {
    TSymbol* found = state.symbols->Lookup(prototype.MangledName());
    if (TFunction* function = found && found->IsFunction() ? static_cast<TFunction*>(found) : nullptr) {
      if (function->BodySeen()) state.ReportAt(248, name.c_str(), line);
      function->SetBodySeen(1);
    }
  }
  if (name == "main") {
    if (prototype.ParamCount() != 0) state.ReportAt(249, name.c_str(), line);
    if (prototype.ReturnType().GetBasicType() != kTypeVoid)
      state.ReportAt(250, GetBasicTypeName(prototype.ReturnType().GetBasicType()), line);
  }
  if (state.symbols) state.symbols->PushLevel();
  state.PushPrecisionScope();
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
