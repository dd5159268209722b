/*
 * Finds roots in two passes, climbing first and then repointing the path: with parents {0, 0, 1,
 * 2}, finding 3 answers 0 and leaves {0, 0, 0, 0}.
 */
#include "sc/core/union_find.h"

namespace orv::sc {

int32_t UnionFindFind(int32_t index, int32_t* parent, int32_t count) {
  if (index < 0 || index >= count) return index;
  int32_t root = index;
  while (parent[root] != root) root = parent[root];
  while (parent[index] != root) {
    const int32_t next = parent[index];
    parent[index] = root;
    index = next;
  }
  return root;
}

}  // namespace orv::sc
