/*
 * Maps an opcode to the functions that simplify it. The table is fixed at compile time, and a
 * linear search hands out a pointer to the matching row; no rule runs here. A caller picks the
 * column it needs and calls through it, so one row serves the rewrite, the extra rewrite and both
 * kinds of folding. Several opcodes share a body, which receives the instruction itself and so can
 * read the opcode from it.
 */
#include "sc/core/simplify/rewrite_hooks.h"

#include <array>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/simplify/shift_distribution.h"

namespace orv::sc {

namespace {

// After the opcode come rewrite, extra, foldAll and foldWithKnown; the last two default to null
// when a row leaves them out. Even rewrite can be null, as in the IrTruncFloat row, so test a
// pointer before calling it. The size must grow with the rows: too many initializers do not
// compile, while too large a size leaves zeroed rows at the end that would match an opcode of
// value 0.
constexpr std::array<RewriteHooks, 66> kHooks{{
    {IrOp::IrAddFloat, RewriteAddFloat, nullptr, FoldAllAddMul},
    {IrOp::IrMulFloat, RewriteMulFloat, nullptr, FoldAllAddMul},
    {IrOp::IrMulAddFloat, RewriteMulAddFloat, nullptr},
    {IrOp::IrMaxFloat, RewriteMinMaxFloat, nullptr},
    {IrOp::IrMinFloat, RewriteMinMaxFloat, nullptr},
    {IrOp::IrTruncFloat, nullptr, nullptr, FoldAllTrunc},
    {IrOp::IrKillGTFloat, RewriteKillOfSum, nullptr},
    {IrOp::IrKillGEFloat, RewriteKillOfSum, nullptr},
    {IrOp::IrKillNEFloat, RewriteKillOfSum, nullptr},
    {IrOp::IrCndEFloat, RewriteCndEFloat, nullptr},
    {IrOp::IrCndGEFloat, RewriteCndGEFloat, nullptr},
    {IrOp::IrCndGTFloat, RewriteCndGTFloat, nullptr},
    {IrOp::IrDot3, RewriteDot3, nullptr},
    {IrOp::IrDot4, RewriteDot4, nullptr},
    {IrOp::IrAdd, RewriteAddFloat, nullptr, FoldAllAddMul},
    {IrOp::IrExp, RewriteExp, nullptr},
    {IrOp::IrSetEFloat, RewriteSetFloat, nullptr},
    {IrOp::IrSetGTFloat, RewriteSetFloat, nullptr},
    {IrOp::IrSetGEFloat, RewriteSetFloat, nullptr},
    {IrOp::IrSetNEFloat, RewriteSetFloat, nullptr},
    {IrOp::IrSetE, RewriteSetFloat, nullptr},
    {IrOp::IrSetGT, RewriteSetFloat, nullptr},
    {IrOp::IrSetGE, RewriteSetFloat, nullptr},
    {IrOp::IrSetNE, RewriteSetFloat, nullptr},
    {IrOp::IrCmp2, RewriteCmp2, nullptr},
    {IrOp::IrCmp1D, RewriteCmp1D, Cmp1DOfCompare},
    {IrOp::IrMaxDx10, RewriteChainOnly, nullptr},
    {IrOp::IrMinDx10, RewriteChainOnly, nullptr},
    {IrOp::IrAndInt, RewriteAndInt, AndOfCompareWithOne},
    {IrOp::IrOrInt, RewriteOrInt, nullptr},
    {IrOp::IrXorInt, RewriteChainOnly, nullptr},
    {IrOp::IrNotInt, RewriteNotInt, nullptr},
    {IrOp::IrAddInt, RewriteAddInt, nullptr},
    {IrOp::IrMaxInt, RewriteChainOnly, nullptr},
    {IrOp::IrMinInt, RewriteChainOnly, nullptr},
    {IrOp::IrMaxUInt, RewriteChainOnly, nullptr},
    {IrOp::IrMinUInt, RewriteChainOnly, nullptr},
    {IrOp::IrSubInt, RewriteSubInt, nullptr},
    {IrOp::IrSetEInt, RewriteSetEInt, SetEOfAllOnes},
    {IrOp::IrKillEInt, RewriteKillOfSum, nullptr},
    {IrOp::IrKillNEInt, RewriteKillNEInt, KillNEOfCompare},
    {IrOp::IrF2Int, RewriteF2Int, nullptr},
    {IrOp::IrF2IntRpi, RewriteF2Int, nullptr},
    {IrOp::IrF2IntFloor, RewriteF2Int, nullptr},
    {IrOp::IrAshrInt, RewriteShiftRight, nullptr},
    {IrOp::IrLshrInt, RewriteShiftRight, nullptr},
    {IrOp::IrBitExtractInt, RewriteBitExtractInt, nullptr},
    {IrOp::IrBitExtractUint, RewriteBitExtractUint, nullptr},
    {IrOp::IrLshlInt, RewriteLshlInt, nullptr, nullptr, DistributeShiftOverSharedBase},
    {IrOp::IrMulLowInt, RewriteMulLowInt, nullptr},
    {IrOp::IrMulHiInt, RewriteNoRule, nullptr},  // high words do not reassociate
    {IrOp::IrMulLowUInt, RewriteChainOnly, nullptr},
    {IrOp::IrMulHiUInt, RewriteNoRule, nullptr},
    {IrOp::IrCndEInt, RewriteCndEInt, nullptr},
    {IrOp::IrFetchTextureLOD, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSampleL, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSampleCL, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSample_L_CA, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSampleCL_CA, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSample_L_EXT, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSampleCL_EXT, RewriteExplicitLodSample, nullptr},
    {IrOp::IrSwGradient, RewriteSwGradient, nullptr},
    {IrOp::IrF2UInt, RewriteF2Int, nullptr},
    {IrOp::IrLDSWrite, RewriteLdsWrite, nullptr},
    {IrOp::IrScratchLoad, RewriteScratchAccess, nullptr, nullptr, FoldScratchAddress},
    {IrOp::IrScratchStore, RewriteScratchAccess, nullptr, nullptr, FoldScratchAddress},
}};

}  // namespace

// The row has static storage, so the pointer stays valid and is not the caller's to free. A
// non-null result says only that a row exists: the high-word multiplies have one too, with
// RewriteNoRule as its body.
const RewriteHooks* FindRewriteHooks(uint32_t opcode) {
  // The first match wins, so a second row for the same opcode would never be reached.
  for (const RewriteHooks& row : kHooks)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

}  // namespace orv::sc
