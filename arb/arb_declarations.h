// The declaration statements of ARB programs: TEMP, ADDRESS, ATTRIB, PARAM,
// OUTPUT, ALIAS and, in fragment programs, SHORT/LONG TEMP and OUTPUT.
//
// Contract: each rule starts on the statement's keyword (or, for the binding
// rules, on the binding's first token) and stops on the token after it
// without reading the statement's ";" (the statement parser expects it).
// Errors are recorded through the scanner, first error wins; after one the
// rules see only the end of the text and create nothing more.
#pragma once

#include <string_view>

#include "arb/arb_bindings.h"
#include "arb/arb_parser.h"
#include "arb/arb_variables.h"

namespace orv::arb {

// True when a token of `kind` starts a declaration statement in `stage`.
bool IsDeclarationStart(ArbStage stage, ArbTokenKind kind);

// One declaration statement; the current token is its keyword (kDeclaration,
// kAlias, or kPrecision in fragment programs).
void ParseDeclaration(ArbParser& parser);

// One PARAM binding into the variable's next binding: program.*, state.*,
// a signed number or a "{...}" vector. `element` allows the forms that
// bind several elements (ranges, whole matrices); `signs` allows a leading
// sign (false inside an operand, whose sign is already read).
void ParseParameterBinding(ArbParser& parser, ArbVariable& variable, bool element, bool signs);

// The parser's tables as the binding rules reach them, and the context the
// rules run in. Cheap; make one where a rule is called.
class ArbParserBindings final : public ArbBindingTables {
 public:
  explicit ArbParserBindings(ArbParser& parser);
  ArbParserBindings(const ArbParserBindings&) = delete;
  ArbParserBindings& operator=(const ArbParserBindings&) = delete;
  ArbAddressVariable LookupAddress(std::string_view name) override;
  std::uint32_t AddConstant(const ArbVector4& value) override;
  ArbBindingContext& Context() { return context_; }

 private:
  ArbParser& parser_;
  ArbBindingContext context_;
};

// Binds each element a rule hands over into the variable's next binding
// (its own binding when it is no array). Inline operands bind into a new
// anonymous variable the same way.
class ArbVariableSink final : public ArbBindingSink {
 public:
  ArbVariableSink(ArbParser& parser, ArbVariable& variable) : parser_(parser), variable_(variable) {}
  void Bind(const ArbBindingValue& value) override;

 private:
  ArbParser& parser_;
  ArbVariable& variable_;
};

}  // namespace orv::arb
