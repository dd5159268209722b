/*
 * Writes one extension flag as 1 or 0, leaving the array alone for out-of-range indices.
 */
#include "glsl/builtins/extension_support.h"

namespace orv::glsl {

void ExtensionSupport::Set(int index, bool supported) {
  if (index < 0 || index >= kCount) return;
  flags_[static_cast<size_t>(index)] = supported ? 1 : 0;
}

}  // namespace orv::glsl
