// The declaration statements of ARB programs: TEMP, ADDRESS, ATTRIB, PARAM,
// OUTPUT, ALIAS and, in fragment programs, SHORT/LONG TEMP and OUTPUT.
//
// Contract: each rule starts on the statement's keyword (or, for the binding
// rules, on the binding's first token) and stops on the token after it
// without reading the statement's ";" (the statement parser expects it).
// Errors are recorded through the scanner, first error wins; after one the
// rules see only the end of the text and create nothing more.
#pragma once

namespace orv::arb {

class ArbParser;
struct ArbVariable;

// One declaration statement; the current token is its keyword (kDeclaration,
// kAlias, or kPrecision in fragment programs).
void ParseDeclaration(ArbParser& parser);

// One PARAM binding into the variable's next binding: program.*, state.*,
// a signed number or a "{...}" vector. `element` allows the forms that
// bind several elements (ranges, whole matrices); `signs` allows a leading
// sign (false inside an operand, whose sign is already read).
void ParseParameterBinding(ArbParser& parser, ArbVariable& variable, bool element, bool signs);

}  // namespace orv::arb
