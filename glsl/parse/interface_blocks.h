// Interface blocks: the declaration of uniform, input and output blocks with
// their stage rules, block-name scopes, instance variables and members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glsl/parse/parser_value.h"

namespace orv::glsl {

class TVariable;

// What follows a block's closing brace: an instance name, brackets and a
// size expression, each optional.
struct TBlockDeclarator {
  const TParserValue* instance = nullptr;
  bool array = false;
  const TParserValue* size = nullptr;
  int32_t bracketLine = 0;
};

// Declares a block; `size` is -1 without brackets, 0 for "[]". Declared
// variables are appended to `declared`. True when an error was reported.
bool DeclareBlock(TParseState& state, const TQualifierRecord& record, const std::string& name, TTypeList* members,
                  const TPoolString* instance, int32_t size, int32_t line, std::vector<TVariable*>& declared);

// The block declaration rules; `line` is the closing semicolon's.
void ActInterfaceBlock(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                       const TParserValue& blockName, const TParserValue& fields, const TBlockDeclarator& declarator,
                       int32_t line);

}  // namespace orv::glsl
