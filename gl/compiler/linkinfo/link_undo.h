// Notes, in the compiler's linkUndo, what a link-time matcher is about to
// change outside the register maps, so Reset can put it back.
#pragma once

#include <cstdint>
#include <map>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/symbols/shared_lists.h"

namespace orv::SCL {

// Register, block register count, interpolation list and skip mark.
inline void NoteSymbolLinkFields(GLCompiler& c, GLSymbol& s) {
  c.linkUndo.push_back([&s, reg = s.registerNumber, count = s.blockRegisterCount,
                        classes = s.registerInterpolation, skip = s.declareSkip] {
    s.registerNumber = reg;
    s.blockRegisterCount = count;
    s.registerInterpolation = classes;
    s.declareSkip = skip;
  });
}

// Used byte and used indices of a member record (its list kept alive).
inline void NoteMemberLinkFields(GLCompiler& c, SharedRef<RefCountedVecInterfaceElementInfo> list,
                                 _ShInterfaceMemberInfo& m) {
  c.linkUndo.push_back([list = std::move(list), &m, used = m.used, indices = m.usedElements] {
    m.used = used;
    m.usedElements = indices;
  });
}

// counter += n (saturating), taken back by Reset.
inline void GrowLinkCounter(GLCompiler& c, int32_t& counter, int64_t n) {
  const int64_t grown = std::clamp<int64_t>(int64_t{counter} + n, INT32_MIN, INT32_MAX);
  const int32_t before = counter;
  counter = static_cast<int32_t>(grown);
  c.linkUndo.push_back([&counter, before] { counter = before; });
}

}  // namespace orv::SCL
