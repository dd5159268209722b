// A small if whose branches only copy values into its footer's phis
// becomes straight-line code: the copies and the condition move to the
// block before the header and each phi becomes a select.
//
// Contract:
// - Only non-static ifs with single-block branches that the classification
//   did not keep as a branch (flag 0x400), on an `IrCmp2` or an `IrCmp1D`
//   whose code tests zero (0, 6, 8) or non-zero (1, 7, 9); codes 6-9 select
//   on integers.
// - Each phi operand is mapped to its side through the footer's
//   predecessor order. A branch may hold only single-use unmodified moves
//   that its phis read; a phi source in the header or a branch is moved
//   ahead of the selects, and whatever else the header computes moves
//   too. Use counters, not lists, are read (the driver runs it without).
// - A footer without phis, or with a result that is no plain register,
//   stays.
#pragma once

namespace orv::sc {

class Block;
class CFG;

void FoldCompareIf(CFG* cfg, Block* header);

}  // namespace orv::sc
