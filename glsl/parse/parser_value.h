// The GLSL parser's value record and entry point. Every stack slot, every
// token value and every rule result is one TParserValue, copied by value, so
// the record must stay trivially copyable.
#pragma once

#include <cstdint>
#include <type_traits>

#include "glsl/parse/qualifiers.h"

namespace orv::glsl {

class TIntermNode;
class TParseState;
class TPoolString;
class TSymbol;
class TFunction;
class TType;
class TTypeList;

struct TParserParam {
  const TPoolString* name;
  TType* type;
};

struct TParserTypeLine {
  TType* type;
  int32_t line;
};

struct TParserValue {
  int32_t line;  // location word
  int32_t op;    // operator code of unary_operator / assignment_operator
  union {
    TIntermNode* node;
    // A token's literal or interned name.
    int32_t i;
    uint32_t u;
    float f;
    double d;
    bool b;
    const TPoolString* name;
  };
  TIntermNode* node2;  // else branch / for-loop increment
  union {
    TSymbol* symbol;
    TQualifierRecord type;
    TFunction* function;
    TParserParam param;
    TTypeList* typeList;
    TParserTypeLine typeLine;
  };
};

static_assert(std::is_trivially_copyable_v<TParserValue>);

// The stack starts at this many entries and grows up to kParserStackLimit;
// beyond that the parse fails with "parser stack overflow".
inline constexpr int kParserStackInitial = 200;
inline constexpr int kParserStackLimit = 10000;

// Parses the token stream of the parse state's scanner. 0 accepted, 1 after
// a syntax error, 2 when the stack overflowed.
int ParseShader(TParseState& state);

}  // namespace orv::glsl
