// If classification for code generation: an if whose condition reads both
// an interpolant and a texture result, and whose branches are not single
// blocks holding a fetch, may become selects (flag 0x800); every other
// non-static if stays a branch (flag 0x400).
//
// Contract:
// - Static ifs get neither flag. A header keeps flags it already had.
// - What each instruction reaches through its sources (a texture result,
//   an interpolant) is found once per run for the whole CFG, loops
//   included, so many ifs on one long condition cost one walk.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IfHeader;

inline constexpr uint32_t kBlockIfStaysBranch = 0x400;
inline constexpr uint32_t kBlockIfMaySelect = 0x800;

void ClassifyIfConditions(CFG* cfg);

// The driver's if step: the classification, then for pixel shaders with
// code sinking on (if-conversion not selecting everything, a chip with ANY
// blocks) the derivative hoisting (unless fetches in control flow are
// ignored) and the sinking into ANY blocks.
void OptimizeIfConstructs(CFG* cfg);

}  // namespace orv::sc
