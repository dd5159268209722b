/*
 * Turns declaration statements into entries of the parser's variable table. ParseDeclaration picks
 * a rule by token kind, the rule declares the name, and for bound variables a binding rule runs in
 * the context of ArbParserBindings and hands its results to an ArbVariableSink, which stores them
 * in the variable. All of it shares the scanner's current token, so each helper depends on being
 * entered at the right one. After an error the scanner reports the end of the text, which is what
 * ends the loops.
 */
#include "arb/arb_declarations.h"

#include "arb/arb_bindings.h"
#include "arb/arb_parser.h"
#include "arb/arb_variables.h"

namespace orv::arb {
namespace {

using K = ArbTokenKind;

// Compared with the value of a precision token; ParsePrecision tests for the short one and takes
// any other value as long.
enum ArbPrecision : std::uint32_t { kPrecisionShort = 0, kPrecisionLong = 1 };

// Enters on the first name, with the keyword already passed. "TEMP a, b;" takes two passes and
// stops on the ";", the first token after a name that is no comma.
void DeclareTemporaries(ArbParser& parser, ArbBindingKind kind, bool isShort) {
  ArbScanner& scanner = parser.Scanner();
  while (scanner.Kind() != K::kEndOfText) {
    ArbVariable* variable = DeclareVariableName(parser);
    scanner.NextToken();
    if (!variable) return;
    variable->own.kind = kind;
    variable->own.code = kind == ArbBindingKind::kAddress ? kCodeAddress : kCodeTemp;
    variable->isShort = isShort;
    if (scanner.Kind() != K::kComma) return;
    scanner.NextToken();
  }
}

// The next token is the declared name; null after an error.
ArbVariable* DeclareNext(ArbParser& parser) {
  parser.Scanner().NextToken();
  ArbVariable* variable = DeclareVariableName(parser);
  parser.Scanner().NextToken();
  return variable;
}

// `name = binding` of ATTRIB and OUTPUT; null after an error.
ArbVariable* ParseBoundDeclaration(ArbParser& parser, void (*rule)(ArbBindingContext&, ArbBindingSink&)) {
  // The name is declared before its binding is read. Only a failed name gives null here; an error
  // inside the rule stays in the scanner and the variable is still returned.
  ArbVariable* variable = DeclareNext(parser);
  if (!variable) return nullptr;
  parser.Scanner().Expect(K::kEquals);
  ArbParserBindings bindings(parser);
  ArbVariableSink sink(parser, *variable);
  rule(bindings.Context(), sink);
  return variable;
}

// The mark set here is provisional: ArbCompiler::CreateInternalVariables clears it on named
// variables and sets it again on those whose operands it redirects.
void ParseAttrib(ArbParser& parser) {
  ArbVariable* variable = ParseBoundDeclaration(parser, ParseAttribBinding);
  // The built-in attribute variables stand in for it with the extended set.
  if (variable && parser.Input().stage == ArbStage::kVertex && parser.Scanner().Options().extended)
    variable->skipAllocation = true;
}

void ParseOutput(ArbParser& parser, bool isShort) {
  if (ArbVariable* variable = ParseBoundDeclaration(parser, ParseResultBinding)) variable->isShort = isShort;
}

void ParseParam(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  ArbVariable* variable = DeclareNext(parser);
  if (!variable) return;
  variable->own.kind = ArbBindingKind::kParam;
  if (scanner.Kind() != K::kLeftBracket) {
    scanner.Expect(K::kEquals);
    // Without brackets the variable has one binding, so forms that yield several elements are not
    // allowed.
    ParseParameterBinding(parser, *variable, false, true);
    return;
  }
  scanner.NextToken();
  ArbParserBindings bindings(parser);
  const ArbArraySize size = ParseParamArraySize(bindings.Context());
  // An open array has room for one more element than any parameter table,
  // so the allocation refuses it rather than the initialiser list.
  const std::uint32_t room = size.open ? parser.Constants().Limit() + 1 : size.size;
  // Must be set before the list is read, because the sink places each element according to it.
  variable->isArray = true;
  variable->arraySize = room;
  scanner.Expect(K::kRightBracket);
  scanner.Expect(K::kEquals);
  scanner.Expect(K::kLeftBrace);
  while (scanner.Kind() != K::kEndOfText) {
    // One pass may bind several elements, such as the rows of a matrix, so the commas do not tell
    // how many there are; elementsBound does.
    ParseParameterBinding(parser, *variable, true, true);
    if (scanner.Kind() != K::kComma) break;
    scanner.NextToken();
  }
  if (size.open) {
    // The provisional room shrinks to what was bound: with a limit of 256, "a[] = {1, 2, 3}"
    // starts with room for 257 and ends with size 3.
    variable->arraySize = variable->elementsBound;
  } else if (variable->elementsBound != size.size) {
    scanner.Fail("array size and binding count mismatch");
  }
  scanner.Expect(K::kRightBrace);
}

void ParseAlias(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  ArbVariableTable& table = parser.Variables();
  scanner.NextToken();
  if (scanner.Kind() != K::kName) {
    LookupVariable(parser);  // records "invalid variable name"
    return;
  }
  // Copied because the scanner moves on before the target is looked up.
  const ArbToken name = scanner.Token();
  // Asked before AddAlias, so the answer cannot include the entry about to be added.
  const bool redeclared = table.Declared(scanner.TokenText());
  ArbAlias& alias = table.AddAlias(name.start, name.length);
  if (redeclared) scanner.Fail("redeclared variable name");
  scanner.NextToken();
  scanner.Expect(K::kEquals);
  ArbVariable* target = LookupVariable(parser);
  if (target)
    alias.target = target;
  else
    scanner.Fail("undefined variable binding in alias");
  scanner.NextToken();
}

// TEMP and ADDRESS step past the keyword here because DeclareTemporaries starts on a name; the
// other rules go through DeclareNext, which takes that step itself.
void ParseDeclarationKeyword(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  const bool vertex = parser.Input().stage == ArbStage::kVertex;
  switch (scanner.Token().value) {
    case kDeclTemp:
      scanner.NextToken();
      DeclareTemporaries(parser, ArbBindingKind::kTemp, false);
      return;
    case kDeclAttrib:
      ParseAttrib(parser);
      return;
    case kDeclParam:
      ParseParam(parser);
      return;
    case kDeclOutput:
      ParseOutput(parser, false);
      return;
    case kDeclAddress:
      // Fragment programs have no address registers.
      if (!vertex) break;
      scanner.NextToken();
      DeclareTemporaries(parser, ArbBindingKind::kAddress, false);
      return;
    default:
      break;
  }
  scanner.FailInternal();
}

// SHORT or LONG, then TEMP or OUTPUT (fragment programs).
void ParsePrecision(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  // Read now, since the next call replaces the token that holds it.
  const bool isShort = scanner.Token().value == kPrecisionShort;
  scanner.NextToken();
  if (scanner.Kind() == K::kDeclaration && scanner.Token().value == kDeclTemp) {
    scanner.NextToken();
    DeclareTemporaries(parser, ArbBindingKind::kTemp, isShort);
  } else if (scanner.Kind() == K::kDeclaration && scanner.Token().value == kDeclOutput) {
    // The current token is still OUTPUT, as DeclareNext steps past it.
    ParseOutput(parser, isShort);
  } else {
    scanner.FailInternal();
  }
}

}  // namespace

// The context refers back to this object as its tables, so it must not outlive it.
ArbParserBindings::ArbParserBindings(ArbParser& parser)
    : parser_(parser), context_{parser.Scanner(), parser.Input(), parser.State(), *this} {}

// An unknown name gives a default result, distinct from a known variable of another kind, which
// comes back as kNotAddress together with its pointer.
ArbAddressVariable ArbParserBindings::LookupAddress(std::string_view name) {
  ArbVariable* variable = parser_.Variables().Find(name);
  if (!variable) return {};
  return {variable->Kind() == ArbBindingKind::kAddress ? ArbAddressLookup::kAddress : ArbAddressLookup::kNotAddress,
          variable};
}

// The qualifier is needed because this method hides the free function of the same name.
std::uint32_t ArbParserBindings::AddConstant(const ArbVector4& value) { return arb::AddConstant(parser_, value); }

void ArbVariableSink::Bind(const ArbBindingValue& value) {
  // Called once per element, since for an array each call moves on to the following one.
  ArbBinding& binding = NextBinding(parser_, variable_);
  binding.kind = value.kind;
  binding.code = value.code;
  binding.index = value.index;
  binding.subIndex = value.subIndex;
  // A result arrives with its number already known; other bindings leave the field untouched for
  // the allocation to fill.
  if (value.code == kCodeResult) binding.assigned = value.result;
  binding.relative = value.relative;
  binding.address = value.address;
  binding.addressOffset = value.offset;
}

bool IsDeclarationStart(ArbStage stage, ArbTokenKind kind) {
  return kind == K::kDeclaration || kind == K::kAlias || (stage == ArbStage::kFragment && kind == K::kPrecision);
}

// The kinds handled here must match IsDeclarationStart; a token outside that set ends in an
// internal error.
void ParseDeclaration(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  const bool fragment = parser.Input().stage == ArbStage::kFragment;
  switch (scanner.Kind()) {
    case K::kAlias:
      ParseAlias(parser);
      return;
    case K::kDeclaration:
      ParseDeclarationKeyword(parser);
      return;
    case K::kPrecision:
      if (fragment) {
        ParsePrecision(parser);
        return;
      }
      break;
    default:
      break;
  }
  scanner.FailInternal();
}

void ParseParameterBinding(ArbParser& parser, ArbVariable& variable, bool element, bool signs) {
  ArbScanner& scanner = parser.Scanner();
  ArbParserBindings bindings(parser);
  ArbVariableSink sink(parser, variable);
  switch (scanner.Kind()) {
    case K::kName:
      if (scanner.Token().value == kWordProgram)
        ParseProgramParameterBinding(bindings.Context(), sink, element);
      else if (scanner.Token().value == kWordState)
        ParseStateBinding(bindings.Context(), sink, element);
      else
        scanner.Fail("invalid parameter binding");
      return;
    case K::kPlus:
    case K::kMinus:
      // The caller has already read one sign of the operand, so another one here is the second in
      // a row.
      if (!signs) {
        scanner.Fail("consecutive sign operators");
        return;
      }
      // The sign is not consumed, so ParseConstantBinding still sees it and applies it to the
      // number.
      [[fallthrough]];
    case K::kInteger:
    case K::kFloat:
    case K::kLeftBrace:
      ParseConstantBinding(bindings.Context(), sink);
      return;
    default:
      scanner.Fail("invalid parameter binding");
      return;
  }
}

}  // namespace orv::arb
