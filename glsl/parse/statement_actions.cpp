// Function and statement actions.
#include "glsl/parse/statement_actions.h"

#include <cstdio>
#include <string>

#include "glsl/parse/declarations.h"
#include "glsl/parse/expression_checks.h"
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

// Turns parsed functions and statements into symbol table entries and tree nodes. Each action
// reads parser values and leaves its result in `out`; errors are reported and flagged on the parse
// state, and many actions still build their node so that parsing can go on. A function passes from
// header through parameters and prototype to body start and definition. Opening actions push
// scopes, statement contexts, the loop depth or a case set, and the matching closing action takes
// them off again, so the two must run in pairs. Without a tree builder the checks still run, but
// most nodes come out null.
constexpr int kFragmentStage = 2;

// Gives null both for a value with no node and for a node that is not an expression, so callers
// need a single test.
TIntermTyped* Typed(const TParserValue& v) {
  return v.node ? v.node->AsTyped() : nullptr;
}

TTreeBuilder* Builder(TParseState& state) { return state.treeBuilder; }

// Symbol and precision scopes move together. The precision scope is pushed even when there is no
// symbol table, which keeps it level with PopScope.
void PushScope(TParseState& state) {
  if (state.symbols) state.symbols->PushLevel();
  state.PushPrecisionScope();
}

void PopScope(TParseState& state) {
  if (state.symbols) state.symbols->PopLevel();
  state.PopPrecisionScope();
}

// Tolerates an empty stack, so an unmatched close does not pop from an empty container.
void PopContext(TParseState& state) {
  if (!state.statementContexts.empty()) state.statementContexts.pop_back();
}

// Makes an owned copy because the reports take a C string, and a string_view does not promise a
// terminating zero.
std::string Text(const TPoolString* name) { return name ? std::string(name->View()) : std::string(); }

}  // namespace

void ActFunctionHeader(TParseState& state, TParserValue& out, const TParserValue& type, const TParserValue& name) {
  const TQualifierRecord& r = type.type;
  // A return type may carry one of just these three storage codes. Anything else draws 234, yet
  // the function is still made so that later actions have something to work on.
  if (r.storage != kQualTemporary && r.storage != kQualGlobal && r.storage != kQualSubroutineUniform) {
    state.ReportAt(234, GetQualifierString(r.storage), name.line);
    state.SetErrorFlag();
  }
  if (CheckBindingLayout(state, name.line, r)) state.SetErrorFlag();
  if (CheckOpaqueQualifier(state, name.line, r)) state.SetErrorFlag();
  TType* returnType = MakeTypeFromRecord(r);
  out.function = PoolMake<TFunction>(name.name ? name.name->View() : std::string_view(), *returnType);
}

void ActAppendParameter(TParseState& state, TParserValue& out, const TParserValue& header, const TParserValue& param,
                        bool afterComma, int32_t commaLine) {
  out.function = header.function;
  const TType* type = param.param.type;
  if (!out.function || !type) return;
  // A lone void, as in f(void), adds nothing and leaves the parameter count at zero. After a
  // comma, as in f(int, void), it draws 233 at the comma and is likewise not appended.
  if (type->GetBasicType() == kTypeVoid) {
    if (afterComma) {
      state.ReportAt(233, commaLine);
      state.SetErrorFlag();
    }
    return;
  }
  out.function->AppendParam(TParameter{param.param.name, param.param.type});
}

void ActParameterDeclarator(TParseState& state, TParserValue& out, const TParserValue& type,
                            const TParserValue& name) {
  const std::string text = Text(name.name);
  // A named void parameter is an error, but the parameter is still produced; ActAppendParameter
  // later drops it because of its void type.
  if (type.type.basicType == kTypeVoid) {
    state.ReportAt(178, text.c_str(), name.line);
    state.SetErrorFlag();
  }
  if (CheckReservedName(state, name.line, text)) state.SetErrorFlag();
  out.param = TParserParam{name.name, MakeTypeFromRecord(type.type)};
  out.line = name.line;
}

void ActArrayParameter(TParseState& state, TParserValue& out, const TParserValue& type, const TParserValue& name,
                       const TParserValue& bracket, const TParserValue& size) {
  // Works on a copy because the array size written below belongs to this parameter alone, while
  // the type value is passed in as const.
  TQualifierRecord record = type.type;
  // Must run before SetArraySizes, so that the check sees the array state the type had before this
  // bracket.
  if (CheckArrayOfArrays(state, bracket.line, record)) state.SetErrorFlag();
  const std::string text = Text(name.name);
  if (CheckReservedName(state, name.line, text)) state.SetErrorFlag();
  // Stands in for a size that cannot be used. A constant int 4 gives 4; a constant 0 or -2 draws
  // 186 and keeps 1; a non-constant or non-int expression draws 185 and keeps 1. The parameter
  // thus gets a positive size in every case.
  int32_t n = 1;
  TIntermTyped* sizeNode = Typed(size);
  const TConstValue* value = sizeNode && sizeNode->AsConstantUnion() ? sizeNode->GetConstArray() : nullptr;
  // `value` can be set only if `sizeNode` is, so the type lookup after the || is not reached with
  // a null node.
  if (!value || sizeNode->GetTypePointer()->GetBasicType() != kTypeInt) {
    if (sizeNode) {
      state.ReportAt(185, bracket.line);
      state.SetErrorFlag();
    }
  } else if (value[0].GetInt() <= 0) {
    state.ReportAt(186, bracket.line);
    state.SetErrorFlag();
  } else {
    n = value[0].GetInt();
  }
  record.SetArraySizes(true, n, false, 0);
  out.param = TParserParam{name.name, MakeTypeFromRecord(record)};
  out.line = name.line;
}

void ActPrototypeDeclaration(TParserValue& out) {
  TIntermAggregate* node = out.node ? out.node->AsAggregate() : nullptr;
  // The subroutine storage on the return type is what marks a prototype as declaring a subroutine
  // type; other prototypes stay untouched.
  if (node && out.function && out.function->ReturnType().GetQualifier() == kQualSubroutineUniform)
    node->SetSubroutineTypeDecl(true);
}

void ActUnnamedParameter(TParserValue& out, const TParserValue& type) {
  out.param = TParserParam{nullptr, MakeTypeFromRecord(type.type)};
}

// A parameter written without qualifiers is an input.
void ActPlainParameter(TParserValue& out) {
  if (out.param.type) out.param.type->SetQualifier(kQualIn);
}

void ActQualifiedParameter(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                           const TParserValue& param) {
  out = param;
  TType* type = out.param.type;
  if (!type) return;
  const TQualifierRecord& q = qualifiers.type;
  // A nonzero parameter code means ActParameterStorage's storage value is meaningful. Without one,
  // the qualifiers hold no direction and the parameter becomes an input.
  const int qualifier = q.parameter != 0 ? static_cast<int>(q.storage) : static_cast<int>(kQualIn);
  const int basic = type->GetBasicType();
  // Opaque types cannot be written by a function, so out and inout are refused. The range test
  // relies on the sampler and image codes lying together between these two enumerators.
  if ((qualifier == kQualOut || qualifier == kQualInOut) && basic >= kTypeSampler1D && basic <= kTypeUImage2DMSArray) {
    state.ReportAt(182, GetBasicTypeName(basic), param.line);
    state.SetErrorFlag();
  }
  type->SetQualifier(qualifier);
  if (q.precision != 0) ApplyParameterPrecision(state, param.line, *type, q.precision, false);
  type->SetPrecise(q.precise != 0);
  type->SetMemoryQualifier(q.memory);
  // Reads the basic type again rather than using `basic`, since ApplyParameterPrecision may have
  // changed the type in between.
  if (q.memory != 0 && !IsImageType(type->GetBasicType())) {
    state.ReportAt(371, GetMemoryQualifierName(q.memory), param.line);
    state.SetErrorFlag();
  }
}

void ActParameterStorage(TParserValue& out, int storage, int parameterCode, int32_t line) {
  // Reset comes first because it initialises the record, storage and line included, and would undo
  // the assignments below.
  out.type.Reset();
  out.type.storage = static_cast<uint8_t>(storage);
  out.type.parameter = static_cast<uint8_t>(parameterCode);
  out.type.line = line;
  out.type.kinds = kKindParameter;
}

void ActFunctionPrototype(TParseState& state, TParserValue& out, const TParserValue& declarator,
                          const TParserValue& paren) {
  TFunction* f = declarator.function;
  const int32_t line = paren.line;
  out.function = f;
  out.line = line;
  out.node = nullptr;
  if (!f || !state.symbols) return;
  const std::string name(f->Name());
  TSymbolStack& symbols = *state.symbols;
  // An earlier declaration is found by mangled name, while the clash with a non-function further
  // down is looked up by plain name. A matching redeclaration must agree in return type and in
  // each parameter's qualifier.
  if (TSymbol* found = symbols.Lookup(f->MangledName()); found && found->IsFunction()) {
    const auto* previous = static_cast<const TFunction*>(found);
    if (previous->ReturnType().NotEquals(f->ReturnType())) {
      state.ReportAt(229, GetBasicTypeName(f->ReturnType().GetBasicType()), line);
      state.SetErrorFlag();
    }
    // Stops at the shorter of the two lists, so neither is indexed past its end.
    for (size_t i = 0; i < previous->ParamCount() && i < f->ParamCount(); ++i) {
      const TType* a = previous->ParamAt(i).type;
      const TType* b = f->ParamAt(i).type;
      if (a && b && a->GetQualifier() != b->GetQualifier()) {
        state.ReportAt(230, GetQualifierString(b->GetQualifier()), line);
        state.SetErrorFlag();
      }
    }
  }
  if (TSymbol* plain = symbols.Lookup(f->Name()); plain && !plain->IsFunction()) {
    state.ReportAt(231, name.c_str(), line);
    state.SetErrorFlag();
  }
  if (!symbols.IsGlobalScope()) {
    state.ReportAt(232, name.c_str(), line);
    state.SetErrorFlag();
  }
  // Inserted after both lookups, which would otherwise find this declaration instead of an earlier
  // one. It also has to precede PushLevel, or the function would vanish with the parameter scope.
  symbols.Insert(f);
  // A subroutine type's name is also entered under its plain name, as a void variable with
  // subroutine storage, so that lookups by plain name can find it.
  if (f->ReturnType().GetQualifier() == kQualSubroutineUniform) {
    auto* typeName = PoolMake<TVariable>(f->Name(), TType(kTypeVoid, kQualSubroutineUniform), 1);
    symbols.Insert(typeName);
  }
  TTreeBuilder* builder = Builder(state);
  // This level exists just for the placeholder parameters and is popped at the end, so their names
  // do not reach the enclosing scope.
  symbols.PushLevel();
  TIntermNode* parameters = nullptr;
  for (size_t i = 0; i < f->ParamCount(); ++i) {
    const TType* type = f->ParamAt(i).type;
    if (!type) continue;
    // Holds the longest possible name: 7 characters of prefix, up to 20 digits for a 64-bit index
    // and the terminator make 28 bytes.
    char paramName[32];
    std::snprintf(paramName, sizeof paramName, "__param%zu", i);
    auto* variable = PoolMake<TVariable>(paramName, *type);
    if (!symbols.Insert(variable)) {
      state.ReportAt(198, paramName, line);
      state.SetErrorFlag();
    }
    if (builder)
      parameters = builder->AppendToAggregate(parameters, builder->NewSymbolNode(variable->UniqueId(), paramName,
                                                                                  *type, line),
                                              line);
  }
  if (builder) {
    TIntermTyped* list = builder->MakeOperatorAggregate(parameters, EOpFunctionParameters, line);
    TIntermAggregate* decl = builder->AppendToAggregate(list, nullptr, line);
    if (decl) {
      // Skips parameters without a type, as the loop above does, so the qualifiers line up with
      // the parameter symbols.
      for (size_t i = 0; i < f->ParamCount(); ++i)
        if (f->ParamAt(i).type) decl->QualifierList().push_back(f->ParamAt(i).type->GetQualifier());
      decl->SetOp(EOpFunctionDecl);
      decl->SetName(f->MangledName());
      decl->SetType(f->ReturnType());
    }
    out.node = decl;
  }
  symbols.PopLevel();
}

// The node passes through even when it is not boolean. ActWhile relies on a check made beforehand,
// as it does none itself.
void ActCondition(TParseState& state, TParserValue& out, const TParserValue& expression) {
  out.node = expression.node;
  if (TIntermTyped* node = Typed(expression); node && CheckBoolExpression(state, node->GetLine(), node))
    state.SetErrorFlag();
}

// A null `expression` pointer means default. A pointer whose value has no typed node is a failed
// case expression and yields no label, so it is not mistaken for default.
void ActCaseLabel(TParseState& state, TParserValue& out, int32_t line, const TParserValue* expression) {
  out.node = nullptr;
  if (expression && !Typed(*expression)) return;
  out.node = AddCaseLabel(state, line, expression == nullptr, expression ? Typed(*expression) : nullptr);
}

void ActOpenBlock(TParseState& state) {
  PushScope(state);
  state.statementContexts.push_back(kContextCompound);
}

void ActCloseBlock(TParseState& state) {
  PopScope(state);
  PopContext(state);
}

void ActSequence(TParserValue& out, const TParserValue& list) {
  out.node = list.node;
  if (TIntermAggregate* aggregate = list.node ? list.node->AsAggregate() : nullptr) aggregate->SetOp(EOpSequence);
}

void ActStatementListStart(TParseState& state, TParserValue& out, const TParserValue& statement) {
  out.node = Builder(state) ? Builder(state)->NewAggregate(statement.node, 0) : nullptr;
}

void ActStatementListAppend(TParseState& state, TParserValue& out, const TParserValue& list,
                            const TParserValue& statement) {
  out.node = Builder(state) ? Builder(state)->AppendToAggregate(list.node, statement.node, 0) : nullptr;
}

// `rest` carries both branches: `node` is the one taken when the condition holds, `node2` the else
// branch, which is null if there is none.
void ActIf(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& condition,
           const TParserValue& rest) {
  if (Typed(condition) && CheckBoolExpression(state, keyword.line, Typed(condition))) state.SetErrorFlag();
  out.node = Builder(state) ? Builder(state)->NewIfNode(Typed(condition), rest.node, rest.node2, keyword.line)
                            : nullptr;
  PopContext(state);
}

// Nested switches each get their own case set. ActBreak also reads this stack to tell whether it
// is inside a switch.
void ActSwitchOpen(TParseState& state) {
  state.statementContexts.push_back(kContextSwitch);
  state.switchCaseSets.emplace_back();
}

void ActSwitch(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& selector,
               const TParserValue& body) {
  PopContext(state);
  if (!state.switchCaseSets.empty()) state.switchCaseSets.pop_back();
  TIntermAggregate* list = body.node ? body.node->AsAggregate() : nullptr;
  out.node = PoolMake<TIntermSwitch>(Typed(selector), list, keyword.line);
}

// `newScope` must match the closing action: ActWhile and ActFor pop a scope, whereas ActDoWhile
// does not. A wrong value leaves the scope stacks unbalanced.
void ActLoopOpen(TParseState& state, int context, bool newScope) {
  if (newScope) PushScope(state);
  ++state.loopDepth;
  state.statementContexts.push_back(context);
}

void ActWhile(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& condition,
              const TParserValue& body) {
  PopScope(state);
  out.node = Builder(state) ? Builder(state)->NewLoopNode(body.node, Typed(condition), nullptr, true, keyword.line)
                            : nullptr;
  --state.loopDepth;
  PopContext(state);
}

// The fourth loop argument is false here and true for while and for, since the condition is tested
// after the body.
void ActDoWhile(TParseState& state, TParserValue& out, const TParserValue& body, const TParserValue& whileKeyword,
                const TParserValue& condition) {
  if (Typed(condition) && CheckBoolExpression(state, whileKeyword.line, Typed(condition))) state.SetErrorFlag();
  out.node = Builder(state)
                 ? Builder(state)->NewLoopNode(body.node, Typed(condition), nullptr, false, whileKeyword.line)
                 : nullptr;
  --state.loopDepth;
  PopContext(state);
}

// Here `rest.node` is the condition and `rest.node2` the step; either may be null. The init
// statement goes into a sequence ahead of the loop, so it runs once.
void ActFor(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& paren,
            const TParserValue& init, const TParserValue& rest, const TParserValue& body) {
  PopScope(state);
  out.node = nullptr;
  if (TTreeBuilder* builder = Builder(state)) {
    TIntermAggregate* sequence = builder->NewAggregate(init.node, paren.line);
    TIntermLoop* loop = builder->NewLoopNode(body.node, Typed(rest), rest.node2 ? rest.node2->AsTyped() : nullptr,
                                             true, keyword.line);
    sequence = builder->AppendToAggregate(sequence, loop, keyword.line);
    if (sequence) sequence->SetOp(EOpSequence);
    out.node = sequence;
  }
  --state.loopDepth;
  PopContext(state);
}

void ActContinue(TParseState& state, TParserValue& out, int32_t line) {
  // A surrounding switch does not help: continue needs a loop, so the case sets are not consulted
  // as they are for break.
  if (state.loopDepth <= 0) {
    state.ReportAt(244, line);
    state.SetErrorFlag();
  }
  out.node = Builder(state) ? Builder(state)->NewBranchNode(EOpContinue, line) : nullptr;
}

void ActBreak(TParseState& state, TParserValue& out, int32_t line) {
  if (state.loopDepth <= 0 && state.switchCaseSets.empty()) {
    state.ReportAt(318, line);
    state.SetErrorFlag();
    out.node = nullptr;
    return;
  }
  out.node = Builder(state) ? Builder(state)->NewBranchNode(EOpBreak, line) : nullptr;
}

void ActReturn(TParseState& state, TParserValue& out, int32_t line, const TParserValue* value) {
  const TType* expected = state.currentReturnType;
  // With no current return type the function counts as void, which also keeps `expected` from
  // being dereferenced below when it is null.
  const bool isVoid = !expected || expected->GetBasicType() == kTypeVoid;
  if (!value) {
    out.node = Builder(state) ? Builder(state)->NewBranchNode(EOpReturn, line) : nullptr;
    if (!isVoid) {
      state.ReportAt(245, line);
      state.SetErrorFlag();
    }
    return;
  }
  TIntermTyped* expression = Typed(*value);
  out.node = Builder(state) ? Builder(state)->NewBranchNode(EOpReturn, expression, line) : nullptr;
  // Set for a return with a value even if its type is wrong, so a mismatch draws 247 without also
  // drawing 251 at the end of the function. A bare return leaves it alone.
  state.returnSeen = true;
  if (isVoid) {
    state.ReportAt(246, line);
    state.SetErrorFlag();
  } else if (expression && expected->NotEquals(*expression->GetTypePointer())) {
    state.ReportAt(247, line);
    state.SetErrorFlag();
  }
}

void ActDiscard(TParseState& state, TParserValue& out, int32_t line) {
  if (state.stage != kFragmentStage) {
    state.ReportAt(139, "discard", line);
    state.SetErrorFlag();
  }
  out.node = Builder(state) ? Builder(state)->NewBranchNode(EOpKill, line) : nullptr;
}

void ActTranslationUnit(TParseState& state, TParserValue& out, const TParserValue* list,
                        const TParserValue& declaration) {
  if (!list) {
    out.node = declaration.node;
  } else {
    out.node = Builder(state) ? Builder(state)->AppendToAggregate(list->node, declaration.node, 0) : nullptr;
  }
  // Updated after each declaration, so the root covers what has been parsed so far and not just a
  // finished unit.
  state.treeRoot = out.node;
}

void ActBeginFunctionBody(TParseState& state, TParserValue& prototype) {
  if (!prototype.function) {
    // A header that could not be made still needs the body's scope.
    PushScope(state);
    // ActFunctionDefinition pops a context and a scope whether or not there is a function, so both
    // must be pushed on this path too.
    state.statementContexts.push_back(kContextFunctionBody);
    return;
  }
  BeginFunctionDefinition(state, &prototype.node, *prototype.function, prototype.line);
}

void ActFunctionDefinition(TParseState& state, TParserValue& out, const TParserValue* prefix,
                           const TParserValue& prototype, const TParserValue& body) {
  TFunction* f = prototype.function;
  PopContext(state);
  // Read before the state's copy is cleared below. A non-void function whose body held no return
  // with a value draws 251; this does not trace whether each path returns.
  const TType* returnType = state.currentReturnType;
  if (f && returnType && returnType->GetBasicType() != kTypeVoid && !state.returnSeen) {
    state.ReportAt(251, std::string(f->Name()).c_str(), prototype.line);
    state.SetErrorFlag();
  }
  PopScope(state);
  state.currentReturnType = nullptr;
  out.node = nullptr;
  TTreeBuilder* builder = Builder(state);
  // Leaves after the scope, context and return type have been restored, so a failed function does
  // not disturb the next one.
  if (!builder || !f) return;
  TIntermAggregate* definition = builder->AppendToAggregate(prototype.node, body.node, 0);
  if (!definition) return;
  definition->SetOp(EOpFunction);
  definition->SetLine(prototype.line);
  definition->SetName(f->MangledName());
  definition->SetType(f->ReturnType());
  if (prefix) {
    for (size_t i = 0; i < f->ParamCount(); ++i)
      if (f->ParamAt(i).type) definition->QualifierList().push_back(f->ParamAt(i).type->GetQualifier());
  }
  definition->SetOptimize(state.pragmaOptimize);
  definition->SetDebug(state.pragmaDebug);
  TPragmaTable table;
  for (const auto& [key, value] : state.pragmaTable) table.emplace(TPoolStdString(key), TPoolStdString(value));
  definition->SetPragmaTable(table);
  if (prefix && prefix->type.structType) definition->AppendMemberNames(*prefix->type.structType);
  out.node = definition;
}

}  // namespace orv::glsl
