// How deep an interpret-only program's calls nest. The interpreted walk has
// 16 return entries, so an interpret-only compile refuses a program whose
// calls could need more: a chain of more than 16 nested calls from the main
// program, or a function that reaches itself.
#pragma once

#include <cstdint>

namespace orv::svp {

inline constexpr uint32_t kSvpInterpretedCallDepth = 16;

// Raw instructions (`lengths[i]` words each, all inside `tokenCount`):
// 0, or 1 for calls nested deeper than `maxDepth` or a call cycle. A call of
// a label no func declares ends the walk at run time and adds no depth.
int svpCheckCallDepth(const uint32_t* tokens, uint32_t tokenCount, const uint32_t* lengths, uint32_t count,
                      uint32_t maxDepth = kSvpInterpretedCallDepth);

}  // namespace orv::svp
