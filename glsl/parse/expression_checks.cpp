/*
 * Judges parsed expressions and builds the nodes that follow from them: implicit conversions,
 * writable targets, conditions, field selections, indexing, case labels and overload lookup. Every
 * function takes the parse state, whose profile, version and enabled extensions decide how strict
 * a rule is. Parsing and selecting are separate steps: ParseSwizzle turns text into offsets, and
 * SelectVectorComponents later applies such offsets to a constant operand. The Select functions
 * copy values into a fresh array and leave the operand's own values alone. FindFunction and
 * AddCaseLabel also depend on state built up earlier, namely the symbol table and the stacks of
 * open statements and switch label sets.
 */
#include "glsl/parse/expression_checks.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/tree/fold_operators.h"

namespace orv::glsl {
namespace {

std::string Decimal(int64_t v) { return std::to_string(v); }

// The codes 9 and 16 fall in the gaps between the ranges and are not samplers here, so a new type
// code has to be placed with these bounds in mind.
bool IsSamplerCode(int b) { return (b >= 6 && b <= 8) || (b >= 10 && b <= 15) || (b >= 17 && b <= 52); }

// Reason texts of refused l-values by storage qualifier; `soft` marks the
// ones that only warn outside ES.
struct LValueRow {
  int qualifier;
  // CheckLValue appends this in parentheses after the operator and, for a symbol, its quoted name.
  const char* reason;
  bool soft;
};
// A qualifier with no row here is not refused by storage; CheckLValue then goes on to test the
// basic type.
constexpr LValueRow kLValueRows[] = {
    {kQualConst, "can't modify a const", false},
    {kQualConstIn, "can't modify a const", false},
    {kQualAttribute, "can't modify an attribute", false},
    {kQualVaryingIn, "can't modify a varying", true},
    {kQualCentroidVaryingIn, "can't modify a varying", true},
    {kQualUniform, "can't modify a uniform", false},
    {kQualInput, "can't modify an input", true},
    {59, "can't modify an input", true},
    {67, "can't modify an input", true},
    {72, "can't modify an input", true},
    {kQualFace, "can't modify gl_FrontFace", false},
    {kQualFragCoord, "can't modify gl_FragCoord", false},
};

// Swizzle letters: three sets of four.
constexpr const char* kSwizzleSets[3] = {"xyzw", "rgba", "stpq"};

}  // namespace

// ES allows no promotion, so the types must be equal there. Elsewhere the promotions run one way,
// from integers towards double, and compare basic types only: a float vector target with an int
// scalar source answers true, so the result says nothing about matching shapes.
bool CanConvertImplicitly(const TParseState& state, const TType& target, const TType& source) {
  if (state.esProfile) return target.Equals(source);
  const int to = target.GetBasicType(), from = source.GetBasicType();
  if (to == kTypeDouble && (from == kTypeFloat || from == kTypeUInt || from == kTypeInt)) return true;
  if (to == kTypeFloat && (from == kTypeUInt || from == kTypeInt)) return true;
  // Int to uint is the one promotion tied to a version: it needs 400 or later, or the gpu_shader5
  // bit. Without either, the pair falls through to the equality test.
  if (to == kTypeUInt && from == kTypeInt &&
      (state.version >= 400 || (state.enabledExtensions & ExtensionBit(kExtGpuShader5)) != 0))
    return true;
  return target.Equals(source);
}

// Walks from the written expression down to the variable it belongs to and judges that variable's
// qualifier and type. For a[i].xy the path is swizzle, index, then symbol a. A null node answers
// true with no report, so true does not prove that a message was issued.
bool CheckLValue(TParseState& state, int32_t line, const char* opText, TIntermTyped* node) {
  if (node == nullptr) return true;
  if (TIntermBinary* binary = node->AsBinary()) {
    const int op = binary->GetOp();
    // An element or member is as writable as the object that holds it, so the answer is that of
    // the left side.
    if (op == EOpIndexDirect || op == EOpIndexIndirect || op == EOpIndexDirectStruct)
      return CheckLValue(state, line, opText, binary->GetLeft());
    if (op == EOpVectorSwizzle) {
      // The left side is checked before the letters, and its result is kept so that a refusal
      // there survives a swizzle without repeats.
      bool error = CheckLValue(state, line, opText, binary->GetLeft());
      TIntermAggregate* offsets = binary->GetRight() == nullptr ? nullptr : binary->GetRight()->AsAggregate();
      if (offsets != nullptr) {
        // One flag per component finds repeats, since a component cannot receive two values in one
        // write. For v.xyx the offsets are 0, 1, 0; the third finds seen[0] set and 163 is
        // reported.
        bool seen[4] = {false, false, false, false};
        for (TIntermNode* child : offsets->GetSequence()) {
          TIntermTyped* typed = child == nullptr ? nullptr : child->AsTyped();
          if (typed == nullptr || typed->GetConstArray() == nullptr) continue;
          const int32_t k = typed->GetConstArray()[0].GetInt();
          if (k < 0 || k > 3) continue;
          if (seen[k]) {
            state.ReportAt(163, opText, line);
            return true;
          }
          seen[k] = true;
        }
      }
      return error;
    }
    // Any other binary result, such as a sum, is a computed value with no storage to write to.
    state.ReportAt(164, opText, line);
    return true;
  }

  TIntermSymbol* symbol = node->AsSymbol();
  const int qualifier = node->GetQualifier();
  const char* reason = nullptr;
  bool soft = false;
  for (const LValueRow& row : kLValueRows)
    if (row.qualifier == qualifier) {
      reason = row.reason;
      soft = row.soft;
    }
  // Either of extensions 2 and 3 lifts the ban on writing an attribute, but only when the
  // attribute is named directly by a symbol node.
  if (qualifier == kQualAttribute && symbol != nullptr &&
      (state.enabledExtensions & (ExtensionBit(2) | ExtensionBit(3))) != 0)
    reason = nullptr;
  // Types are tested only when storage gave no objection, so a qualifier's reason takes
  // precedence. Attributes skip this step, including those the extensions have just released.
  if (reason == nullptr && qualifier != kQualAttribute) {
    const int basic = node->GetBasicType();
    if (basic == kTypeVoid) reason = "can't modify void";
    else if (IsSamplerCode(basic)) reason = "can't modify a sampler";
  }
  // With no objection left, only a symbol is writable. Other nodes that reach this point, such as
  // call results, are refused with the bare operator text.
  if (reason == nullptr) {
    if (symbol != nullptr) return false;
    state.ReportAt(164, opText, line);
    return true;
  }
  std::string text = opText;
  if (symbol != nullptr) {
    text += " \"";
    text += symbol->GetName();
    text += "\"";
  }
  text += " (";
  text += reason;
  text += ")";
  // Outside ES a soft row reports 398 and still answers false, so the write goes ahead. In ES the
  // same row ends in error 164.
  if (soft && !state.esProfile) {
    state.ReportAt(398, text.c_str(), line);
    return false;
  }
  state.ReportAt(164, text.c_str(), line);
  return true;
}

// Looks at the qualifier alone and dereferences the node at once, so the caller must pass a
// non-null one.
bool CheckConstant(TParseState& state, TIntermTyped* node) {
  const int q = node->GetQualifier();
  if (q == kQualConst || q == kQualConstBuffer) return false;
  state.ReportAt(165, node->GetLine());
  return true;
}

bool CheckIntegerScalar(TParseState& state, TIntermTyped* node, const char* text) {
  const int b = node->GetBasicType();
  if ((b == kTypeInt || b == kTypeUInt) && node->GetNominalSize() == 1 && !node->IsMatrix() && !node->IsArray())
    return false;
  state.Report(166, text);
  return true;
}

// ES accepts only a scalar bool. Other profiles also take a scalar whose type code lies from
// kTypeDouble to kTypeInt, a range test that depends on the order of those codes.
bool CheckBoolType(TParseState& state, int32_t line, const TType& type) {
  const int b = type.GetBasicType();
  const bool scalar = !type.IsArray() && !type.IsMatrix() && type.GetNominalSize() == 1;
  const bool basicOk = b == kTypeBool || (!state.esProfile && b >= kTypeDouble && b <= kTypeInt);
  if (scalar && basicOk) return false;
  state.ReportAt(179, line);
  return true;
}

bool CheckBoolExpression(TParseState& state, int32_t line, TIntermTyped* node) {
  return CheckBoolType(state, line, *node->GetTypePointer());
}

bool ParseSwizzle(TParseState& state, std::string_view text, int vectorSize, TVectorFields& out, int32_t line) {
  // The view need not end in a null character, while the reports take C strings, hence the copy.
  const std::string field(text);
  out.num = 0;
  // Testing the length first keeps i within 0 to 3 when the offsets are stored below.
  if (text.size() > 4) {
    state.ReportAt(222, field.c_str(), line);
    return false;
  }
  int set = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    int which = -1, offset = -1;
    // The search covers exactly four characters, so a set's terminating null can never match.
    for (int s = 0; s < 3 && which < 0; ++s)
      if (const char* p = std::char_traits<char>::find(kSwizzleSets[s], 4, text[i])) {
        which = s;
        offset = static_cast<int>(p - kSwizzleSets[s]);
      }
    if (which < 0) {
      state.ReportAt(222, field.c_str(), line);
      return false;
    }
    // All letters must come from one set. In "xg", x picks set 0 and g picks set 1, which reports
    // 223.
    if (set >= 0 && which != set) {
      state.ReportAt(223, field.c_str(), line);
      return false;
    }
    set = which;
    out.offsets[i] = offset;
    out.num = static_cast<int32_t>(i + 1);
  }
  // The size is checked only after every letter has parsed, so a bad or mixed letter is reported
  // ahead of a range error. "xyz" on a two-component vector gives offsets 0, 1, 2, and 2 fails.
  for (int i = 0; i < out.num; ++i)
    if (out.offsets[i] >= vectorSize) {
      state.ReportAt(216, field.c_str(), line);
      return false;
    }
  return true;
}

// Accepts a digit and an underscore in either order, or two digits, each digit from 0 to 3. The
// first position is bounded by cols and the second by rows. With 3 columns and 2 rows, "21" passes
// and "12" does not.
bool ParseMatrixFields(TParseState& state, std::string_view text, int rows, int cols, TMatrixFields& out,
                       int32_t line) {
  const std::string field(text);
  out = TMatrixFields();
  if (text.size() != 2) {
    state.ReportAt(224, field.c_str(), line);
    return false;
  }
  const auto digit = [](char c) { return c >= '0' && c <= '3'; };
  bool shaped = true;
  if (digit(text[0]) && text[1] == '_') {
    out.wholeFirst = true;
    out.first = text[0] - '0';
  } else if (text[0] == '_' && digit(text[1])) {
    out.wholeSecond = true;
    out.second = text[1] - '0';
  } else if (digit(text[0]) && digit(text[1])) {
    out.first = text[0] - '0';
    out.second = text[1] - '0';
  } else {
    shaped = false;
  }
  // A position given as an underscore keeps its default of -1, which passes its bound, so only the
  // digits actually written are tested.
  if (shaped && out.first < cols && out.second < rows) {
    // A valid selection also produces a report, so callers must go by the return value.
    state.ReportAt(252, field.c_str(), line);
    return true;
  }
  state.ReportAt(225, field.c_str(), line);
  return false;
}

TIntermTyped* SelectVectorComponents(TParseState& state, const TVectorFields& fields, const TType& resultType,
                                     TIntermTyped* operand, int32_t line) {
  const TConstValue* values = operand == nullptr ? nullptr : operand->GetConstArray();
  if (values == nullptr) {
    state.ReportAt(215, line);
    return nullptr;
  }
  const int64_t count = operand->GetTypePointer()->ComponentCount();
  // The clamp bounds both the new array and the reads from fields.offsets, whatever count the
  // caller passes.
  const int n = std::clamp<int>(fields.num, 0, 4);
  TConstValue* out = NewConstArray(n);
  for (int i = 0; i < n; ++i) {
    int32_t offset = fields.offsets[i];
    // Negative offsets are out of range too, never an index before the values.
    if (offset < 0 || offset >= count) {
      // After the report, component 0 stands in, so the caller still gets a constant of the
      // expected size and parsing can continue.
      state.ReportAt(216, Decimal(offset).c_str(), line);
      offset = 0;
    }
    out[i] = values[offset];
  }
  return state.treeBuilder->NewConstantNode(out, resultType, line);
}

TIntermTyped* SelectMatrixColumn(TParseState& state, int column, const TType& resultType, TIntermTyped* operand,
                                 int32_t line) {
  // A null operand counts as having no columns, so any index is reported with 217 before the
  // missing values lead to 218 and null.
  const int cols = operand == nullptr ? 0 : operand->GetMatrixCols();
  if (column < 0 || column >= cols) {
    state.ReportAt(217, Decimal(column).c_str(), line);
    column = 0;
  }
  const TConstValue* values = operand == nullptr ? nullptr : operand->GetConstArray();
  if (values == nullptr) {
    state.ReportAt(218, line);
    return nullptr;
  }
  const int rows = operand->GetRows();
  TConstValue* out = NewConstArray(rows);
  // Values are stored column by column: with 3 rows, column 1 reads values 3 to 5.
  for (int r = 0; r < rows; ++r) out[r] = values[column * rows + r];
  return state.treeBuilder->NewConstantNode(out, resultType, line);
}

TIntermTyped* SelectArrayElement(TParseState& state, int index, const TType& arrayType, TIntermTyped* operand,
                                 int32_t line) {
  TType element(arrayType);
  element.SetIsArray(false);
  element.SetArrayDims(0);
  for (int d = 0; d < 3; ++d) element.SetArraySize(d, 0);
  const int32_t size = arrayType.ArraySize(0);
  if (index < 0 || index >= size) {
    state.ReportAt(219, Decimal(index).c_str(), line);
    index = 0;
  }
  const TConstValue* values = operand == nullptr ? nullptr : operand->GetConstArray();
  // An unsized array has no element 0 to fall back on.
  if (values == nullptr || size <= 0) {
    state.ReportAt(220, line);
    return nullptr;
  }
  const int64_t n = element.ComponentCount();
  TConstValue* out = NewConstArray(n);
  // Elements lie back to back, n values each. For two-component elements, index 2 reads values 4
  // and 5. The product is computed in 64 bits.
  for (int64_t i = 0; i < n; ++i) out[i] = values[int64_t{index} * n + i];
  return state.treeBuilder->NewConstantNode(out, element, line);
}

// The operand must not be null. No message is issued here on failure; the caller sees only the
// null result.
TIntermTyped* SelectStructField(TParseState& state, size_t field, const TType& fieldType, TIntermTyped* operand,
                                int32_t line) {
  const TTypeList* fields = operand->GetTypePointer()->StructFields();
  const TConstValue* values = operand->GetConstArray();
  if (fields == nullptr || values == nullptr || field >= fields->size()) return nullptr;
  // A field starts after all components of the fields before it. With fields of 3, 1 and 4
  // components, field 2 starts at 4 and takes values 4 to 7.
  int64_t offset = 0;
  for (size_t i = 0; i < field; ++i)
    if (const TType* before = (*fields)[i].type) offset += before->ComponentCount();
  const int64_t n = fieldType.ComponentCount();
  // Keeps the copy inside the operand's values if the field type passed in is larger than what
  // remains.
  if (offset + n > operand->GetTypePointer()->ComponentCount()) return nullptr;
  TConstValue* out = NewConstArray(n);
  for (int64_t i = 0; i < n; ++i) out[i] = values[offset + i];
  return state.treeBuilder->NewConstantNode(out, fieldType, line);
}

// A constant index gives a direct node and any other index an indirect one. Range and
// unsized-array problems are reported, but the node is still built, so a non-null result does not
// mean that the index was valid.
void MakeIndexNode(TParseState& state, TIntermTyped*& out, TIntermTyped* base, TIntermTyped* index) {
  out = nullptr;
  if (base == nullptr || index == nullptr) return;
  const int32_t line = index->GetLine();
  int op;
  if (index->GetQualifier() == kQualConst) {
    if (!base->IsArray()) return;
    const TConstValue* values = index->GetConstArray();
    const int32_t value = values == nullptr ? 0 : values[0].GetInt();
    if (base->GetArraySize1() > 0) {
      if (value >= base->GetArraySize1() || value < 0) state.ReportAt(147, Decimal(value).c_str(), line);
    } else {
      state.ReportAt(148, line);
    }
    op = EOpIndexDirect;
  } else {
    if (base->IsArray() && base->GetArraySize1() == 0) state.ReportAt(148, line);
    op = EOpIndexIndirect;
  }
  out = state.treeBuilder->NewIndexNode(op, base, index, 0);
}

TIntermNode* AddCaseLabel(TParseState& state, int32_t line, bool isDefault, TIntermTyped* expression) {
  // A label needs a switch as the innermost open statement, and the set of labels already seen
  // belongs to that switch.
  if (state.statementContexts.empty() || state.statementContexts.back() != kContextSwitch ||
      state.switchCaseSets.empty()) {
    state.ReportAt(319, line);
    state.SetErrorFlag();
    return nullptr;
  }
  TParseState::CaseSet& set = state.switchCaseSets.back();
  if (isDefault) {
    if (set.defaultSeen) {
      state.ReportAt(315, line);
      state.SetErrorFlag();
      return nullptr;
    }
    set.defaultSeen = true;
    return PoolMake<TIntermDefault>(line);
  }
  TIntermConstantUnion* constant = expression == nullptr ? nullptr : expression->AsConstantUnion();
  if (constant == nullptr || constant->GetConstArray() == nullptr) {
    state.ReportAt(320, line);
    return nullptr;
  }
  const TConstValue& v = constant->GetConstArray()[0];
  // Labels are compared as 32-bit integers, so other basic types are reported with 283 and
  // converted first. As true becomes 1, "case true" and "case 1" in one switch collide.
  int32_t value = v.GetInt();
  switch (constant->GetBasicType()) {
    case kTypeFloat:
      state.ReportAt(283, "float", "int", line);
      value = ConvertToInt32(v.GetFloat());
      break;
    case kTypeUInt:
      state.ReportAt(283, "uint", "int", line);
      break;
    case kTypeBool:
      state.ReportAt(283, "bool", "int", line);
      value = v.GetBool() ? 1 : 0;
      break;
    default:
      break;
  }
  if (std::find(set.values.begin(), set.values.end(), int64_t{value}) != set.values.end()) {
    // Large enough for "0x", eight hex digits and the terminator. A negative label prints as its
    // 32-bit pattern, so -1 shows as 0xffffffff.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    state.ReportAt(321, text, line);
    state.SetErrorFlag();
    return nullptr;
  }
  set.values.push_back(value);
  return PoolMake<TIntermCase>(value, line);
}

namespace {

// The versioned path hands the version and enabled extensions to the symbol table; the other path
// leaves those checks to AcceptFound. Both output pointers may be null.
TFunction* Lookup(TParseState& state, const TFunction& call, bool* builtIn, int* matchState, bool versioned) {
  int match = 0;
  bool isBuiltIn = false;
  TFunction* found = versioned
                         ? state.symbols->ResolveCall(call, state.version, state.enabledExtensions, &isBuiltIn,
                                                      &match, nullptr)
                         : state.symbols->FindFunction(call, &isBuiltIn, match, nullptr);
  if (builtIn != nullptr) *builtIn = isBuiltIn;
  if (matchState != nullptr) *matchState = match;
  return found;
}

// The step-one checks of a found function; null when its extension gate
// refuses it.
TFunction* AcceptFound(TParseState& state, int32_t line, const TFunction& call, TFunction* found, bool builtIn,
                       int match, bool versioned) {
  if (versioned) return found;
  // Before version 120, a user function that matched only through converted arguments gets report
  // 254, yet is still accepted.
  if (match == 1 && !builtIn && state.version < 120) {
    const std::string name(call.Name());
    state.ReportAt(254, name.c_str(), line);
  }
  if (state.CheckSymbolExtension(line, *found)) return nullptr;
  return found;
}

// The call with argument `arg` narrowed to `size` components.
TFunction* NarrowedCall(const TFunction& call, size_t arg, int size) {
  // Works on a copy so that narrowing never alters the caller's own call, which FindFunction
  // reuses for later sizes and arguments.
  auto* copy = PoolMake<TFunction>(call.Name(), call.ReturnType(), call.Operator());
  for (size_t i = 0; i < call.ParamCount(); ++i) {
    // Own copies of the types: a function owns its parameter types.
    TParameter param = call.ParamAt(i);
    if (param.type != nullptr) param.type = PoolMake<TType>(*param.type);
    if (i == arg && param.type != nullptr) param.type->SetNominalSize(size);
    copy->AppendParam(param);
  }
  return copy;
}

}  // namespace

// Tries the call as written first, then outside ES retries with shortened vector arguments. The
// outputs describe the lookup that settled the matter, so a successful retry overwrites the values
// of the first attempt.
TFunction* FindFunction(TParseState& state, int32_t line, const TFunction& call, bool* builtIn, int* matchState,
                        bool versioned) {
  int match = 0;
  bool isBuiltIn = false;
  TFunction* found = state.symbols == nullptr ? nullptr : Lookup(state, call, &isBuiltIn, &match, versioned);
  if (builtIn != nullptr) *builtIn = isBuiltIn;
  if (matchState != nullptr) *matchState = match;
  if (found != nullptr) return AcceptFound(state, line, call, found, isBuiltIn, match, versioned);

  const std::string name(call.Name());
  // An ambiguous call is not retried, since it already has several candidates and narrowing is
  // meant for calls with none.
  if (state.symbols != nullptr && !state.esProfile && call.ParamCount() > 0 && match != 2) {
    for (size_t arg = 0; arg < call.ParamCount(); ++arg) {
      const TType* type = call.ParamAt(arg).type;
      if (type == nullptr || !type->IsVector()) continue;
      const int former = type->GetNominalSize();
      // One argument is shortened at a time, with the others at full size. A four-component
      // argument is tried at 3, then 2; a two-component one is never shortened.
      for (int size = former - 1; size >= 2; --size) {
        int retryMatch = 0;
        bool retryBuiltIn = false;
        TFunction* retry =
            Lookup(state, *NarrowedCall(call, arg, size), &retryBuiltIn, &retryMatch, versioned);
        // An ambiguous retry ends the search as well: the narrowing is reported, then 203, and no
        // smaller size or later argument is tried.
        if (retry == nullptr && retryMatch != 2) continue;
        state.ReportAt(402, Decimal(former).c_str(), Decimal(size).c_str(), line);
        if (builtIn != nullptr) *builtIn = retryBuiltIn;
        if (matchState != nullptr) *matchState = retryMatch;
        if (retry != nullptr) return AcceptFound(state, line, call, retry, retryBuiltIn, retryMatch, versioned);
        state.ReportAt(203, name.c_str(), line);
        return nullptr;
      }
    }
  }
  state.ReportAt(match == 2 ? 203 : 202, name.c_str(), line);
  return nullptr;
}

bool CheckSymbolAvailability(TParseState& state, int32_t line, const TSymbol& symbol) {
  const uint64_t low = symbol.ExtensionMask() & 0xffffffffu;
  if (low == 0) return false;
  const std::string name(symbol.Name());
  return state.CheckVersionOrExtension(line, name.c_str(), symbol.MinVersion(), low);
}

// The value's type comes first here, the reverse of CanConvertImplicitly, which takes the target
// first.
void ReportConversionError(TParseState& state, int32_t line, const TType& value, const TType& target) {
  state.ReportAt(160, value.Describe().c_str(), target.Describe().c_str(), line);
}

void ReportUnaryOperandError(TParseState& state, int32_t line, const char* opText, const TType& operand) {
  state.ReportAt(161, opText, operand.Describe().c_str(), line);
}

void ReportBinaryOperandError(TParseState& state, int32_t line, const char* opText, const TType& left,
                              const TType& right) {
  state.ReportAt(162, opText, left.Describe().c_str(), right.Describe().c_str(), line);
}

// Reports but always answers false, so a caller that stops on true carries on after these
// messages.
bool WarnMatrixFromMatrix(TParseState& state, int32_t line, TIntermTyped* node) {
  if (state.esProfile || state.version >= 120 || node == nullptr) return false;
  if (node->IsMatrix()) state.ReportAt(256, line);
  if (node->IsArray()) {
    // At least one dimension is examined even if the recorded count is 0, and at most three. The
    // break limits 257 to one report for an array with several unsized dimensions.
    const int dims = std::max(1, std::min(3, static_cast<int>(node->GetArrayDims())));
    for (int d = 0; d < dims; ++d)
      if (node->GetTypePointer()->ArraySize(d) == 0) {
        state.ReportAt(257, line);
        break;
      }
  }
  return false;
}

// Answers false in every case, like WarnMatrixFromMatrix; the report is its only effect.
bool WarnTranspose(TParseState& state, int32_t line, int op) {
  if (!state.esProfile && state.version < 120 && op == EOpTranspose) state.ReportAt(258, line);
  return false;
}

}  // namespace orv::glsl
