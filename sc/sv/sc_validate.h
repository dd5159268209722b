// A whole-program check of the scalar/vector model for tests, fuzzers and
// tools: it reads the program and reports the first broken rule.
//
// Checked: every destination record is defined by the instruction holding it
// (or belongs to an sc_opnd_table); every register source names a linked
// definer that holds it; source parts lie inside their records; ids are
// unique and below the instruction counter; linked instructions are not
// marked removed and name their block; ordinary and wave edges are mirrored;
// dominator links equal a fresh computation and the child chains match them;
// every block lies in a region whose parent chain ends at a listed function
// region.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::sc {

class SCCFG;

// True when the program keeps every rule; otherwise false with the first
// problem in `problem` (when given).
bool SCValidateProgram(const SCCFG* cfg, std::string* problem);

// Wave form (after wave control-flow generation): the program check, no
// structured pseudo-branch (if_th_*, if_wv_*, tabjmp) left linked, every
// branch label naming a block of the graph, and every wave edge of `before`
// (block id pairs taken with SCCollectWaveEdges) still present.
std::vector<std::pair<int32_t, int32_t>> SCCollectWaveEdges(const SCCFG* cfg);
bool SCValidateWaveForm(const SCCFG* cfg, const std::vector<std::pair<int32_t, int32_t>>& before,
                        std::string* problem);

// After register allocation: the program check, no virtual register
// (VirtualVector, VirtualScalar, VirtualLaneMask, VirtualM0) left in any
// operand, and every VGPR and SGPR record, all its dwords, inside its file
// (kSCVgprFileSize, kSCSgprFileSize).
inline constexpr int32_t kSCVgprFileSize = 256;
inline constexpr int32_t kSCSgprFileSize = 104;
bool SCValidatePostAllocation(const SCCFG* cfg, std::string* problem);

}  // namespace orv::sc
