// Hand-made interface symbols and blocks for the matcher tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL::testing {

// One row of a Block call. The defaults describe a member with one register and no elements marked
// used, so a test writes out just the values it is about.
struct MemberSpec {
  const char* name;
  int32_t reg;
  int32_t registers = 1;
  std::vector<int32_t> used = {};
  int32_t interpolation = 1;
  int32_t code = 0;
};

// The block is adopted by the stage but put into no symbol table; a test that needs it found by
// name must enter it itself.
inline GLSymbol* Block(GLCompiler& c, const std::string& name, std::initializer_list<MemberSpec> members) {
  GLSymbol* s = NewGLSymbol(false, true);
  c.AdoptSymbol(s);
  s->name = name;
  s->typeDesc.basicKind = kShapeBlock;
  s->typeDesc.shape = kShapeBlock;
  s->typeName = "gl_PerVertex";
  auto list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  for (const MemberSpec& m : members) {
    _ShInterfaceMemberInfo* r = list->AppendNew();
    r->name = m.name;
    r->registerNumber = m.reg;
    r->registerCount = m.registers;
    // Four components per register would overflow int32_t for huge counts: 4 * (1 << 30) is 2^32.
    // Such members get 0 instead.
    r->componentCount = m.registers > (1 << 20) ? 0 : 4 * m.registers;
    r->basicCode = 2;
    r->interpolationMode = m.interpolation;
    r->used = 1;
    r->semanticCode = m.code;
    for (int32_t u : m.used) r->usedElements.Add(u);
  }
  s->SetBlockMemberInfo(list);
  return s;
}

// A non-empty used list makes the symbol an array of size 8 with just those elements marked, so
// {0, 2} leaves a gap at 1. An empty list gives a plain vec4.
inline GLSymbol* Variable(GLCompiler& c, bool output, const std::string& name, int32_t reg, std::vector<int32_t> used = {},
                   int32_t code = 0) {
  GLSymbol* s = NewGLSymbol(!used.empty(), false);
  c.AdoptSymbol(s);
  s->name = name;
  s->registerNumber = reg;
  s->semanticCode = code;
  s->typeDesc.basicKind = 2;
  s->typeDesc.shape = kShapeVec4;
  s->typeDesc.arraySize = used.empty() ? 1 : 8;
  for (int32_t u : used) s->MarkElementUsed(u);
  (output ? c.symbolTables.outputSymbols : c.symbolTables.inputSymbols)[name] = s;
  return s;
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;
// Copies the pairs in the map's own order, so a whole map can be compared with a literal list of
// register and location.
inline Pairs Entries(const RegisterMap& map) { return Pairs(map.begin(), map.end()); }

}  // namespace orv::SCL::testing
