// What the translator keeps in a function record beside its token streams:
// the calls it makes (for the call graph) and the samplers and images it
// passes (for program assembly). The record class belongs to the stage
// layer, which hands the translator a view of the fields it reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::SCL {

class GLSymbol;

// One call made by a function: the callee's mangled name and, once the call
// graph is built, the callee's position in the call order (0 until then, and
// for a callee without a record).
struct CallSite {
  std::string name;
  int32_t index = 0;
};

struct FunctionLinks {
  std::vector<CallSite> callees;
  // Samplers and images passed in calls, in call and argument order, with
  // the index word of each argument operand.
  std::vector<GLSymbol*> samplerArgs;
  std::vector<uint32_t> samplerArgWords;
  std::vector<GLSymbol*> imageArgs;
  std::vector<uint32_t> imageArgWords;
  // A function other than main whose body samples a texture.
  uint8_t usesTextures = 0;
};

// The fields of a function record the translator uses; all null for a
// record the stage does not describe.
struct FunctionView {
  std::string* name = nullptr;
  int32_t* id = nullptr;  // -1 until the definition or first call numbers it
  int32_t* returnKind = nullptr;
  GLSymbol** returnSymbol = nullptr;
  std::vector<GLSymbol*>* parameters = nullptr;
  FunctionLinks* links = nullptr;

  bool Valid() const {
    return name != nullptr && id != nullptr && returnKind != nullptr && returnSymbol != nullptr &&
           parameters != nullptr && links != nullptr;
  }
};

}  // namespace orv::SCL
