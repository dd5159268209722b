// Test helpers: readable signatures of a built-in level's entries, written
// from GLSL type names so expectations can be stated as in the language.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "glsl/builtins/builtin_builder.h"
#include "glsl/builtins/stage_composition.h"
#include "glsl/tree/symbol_table.h"

namespace orv::glsl::builtins::test_support {

// "vec3", "dmat2x3", "ivec2", "uint", "sampler2D", "atomic_uint", ...
std::string GlslTypeName(const TType& type);

// "name(type,type,out type)".
std::string Signature(const TFunction& fn);

// "ret name(type pname, inout type pname, ...)": parameter qualifiers other
// than in are written ("temporary" for qualifier 1).
std::string Prototype(const TFunction& fn);

struct Entry {
  std::string ret;
  uint64_t mask;
  int32_t minVersion;
  int32_t op;
};

// Every function of the level by signature.
std::map<std::string, Entry> Functions(const TSymbolTableLevel& level);
// Each expected signature is declared and returns its type (a fatal failure
// when one is missing).
void ExpectReturnTypes(const std::map<std::string, Entry>& functions,
                       const std::map<std::string, std::string>& expected);
// Overloads per function name.
std::map<std::string, int> OverloadCounts(const TSymbolTableLevel& level);
std::vector<const TFunction*> Overloads(const TSymbolTableLevel& level, const std::string& name);
int VariableCount(const TSymbolTableLevel& level);
TVariable* FindVar(const TSymbolTableLevel& level, const std::string& name);

// Every stage, in the order the whole-stage tests walk them.
inline constexpr int kAllStages[] = {kStageVertex,         kStageGeometry,    kStageFragment,
                                     kStageTessEvaluation, kStageTessControl, kStageCompute};
// The geometry input and patch sizes the whole-stage tests build with.
StageBuildRequest StageRequest();

}  // namespace orv::glsl::builtins::test_support
