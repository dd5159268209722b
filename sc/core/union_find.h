// Union-find over an array of parent indices, shared by the register
// allocators of both back ends.
#pragma once

#include <cstdint>

namespace orv::sc {

// Follows parents to the root and points the path at it. Parents only point
// to smaller ids; an index outside 0 .. count-1 is answered as itself.
int32_t UnionFindFind(int32_t index, int32_t* parent, int32_t count);

}  // namespace orv::sc
