/*
 * Makes pool strings and shares equal names by asking the pool for an earlier one before storing
 * and recording a new string.
 */
#include "glsl/tree/pool_string.h"

namespace orv::glsl {

const TPoolString* NewPoolString(std::string_view text) { return PoolMake<TPoolString>(text); }

const TPoolString* InternString(std::string_view text) {
  if (text.empty()) return NewPoolString(text);
  TPool* pool = GetThreadPoolAllocator();
  if (const TPoolString* hit = pool->FindInterned(text)) return hit;
  const TPoolString* str = NewPoolString(text);
  pool->RecordInterned(text, str);
  return str;
}

}  // namespace orv::glsl
