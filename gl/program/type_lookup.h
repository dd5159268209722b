// The lookup by which the translation finds a symbol's entry in the list of
// types an IL program declares (sampler and image temporaries index that
// list with the answer).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {

struct DeclaredType {
  std::string name;
  int32_t shape = 0;  // the type descriptor's shape word
  bool isArray = false;
};

// The index of the entry that stands for `symbol`, -1 when none: an entry
// of the same shape whose name is the symbol's (for an array entry, also
// the name followed by "[0]"); an entry of another shape when some
// enclosing symbol of `symbol` has an entry, in which case the index of the
// entry being compared is answered. Enclosing symbols are looked up once
// per call, so deep nesting costs depth times entries.
int32_t FindTypeIndex(std::span<const DeclaredType> types, const GLSymbol& symbol);

}  // namespace orv::SCL
