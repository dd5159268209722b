#include "sc/core/simplify/rewrite_hooks.h"

#include <array>

#include "sc/core/simplify/rule_support.h"
#include "sc/core/simplify/shift_distribution.h"

namespace orv::sc {

namespace {

constexpr std::array<RewriteHooks, 66> kHooks{{
    {op::kAddFloat, RewriteAddFloat, nullptr, FoldAllAddMul},
    {op::kMulFloat, RewriteMulFloat, nullptr, FoldAllAddMul},
    {19, RewriteMulAddFloat, nullptr},  // IrMulAddFloat
    {op::kMaxFloat, RewriteMinMaxFloat, nullptr},
    {op::kMinFloat, RewriteMinMaxFloat, nullptr},
    {25, nullptr, nullptr, FoldAllTrunc},  // IrTruncFloat
    {op::kKillGTFloat, RewriteKillOfSum, nullptr},
    {op::kKillGEFloat, RewriteKillOfSum, nullptr},
    {op::kKillNEFloat, RewriteKillOfSum, nullptr},
    {op::kCndEFloat, RewriteCndEFloat, nullptr},
    {op::kCndGEFloat, RewriteCndGEFloat, nullptr},
    {op::kCndGTFloat, RewriteCndGTFloat, nullptr},
    {27, RewriteDot3, nullptr},  // IrDot3
    {28, RewriteDot4, nullptr},  // IrDot4
    {50, RewriteAddFloat, nullptr, FoldAllAddMul},  // IrAdd
    {53, RewriteExp, nullptr},       // IrExp
    {op::kSetEFloat, RewriteSetFloat, nullptr},
    {op::kSetGTFloat, RewriteSetFloat, nullptr},
    {op::kSetGEFloat, RewriteSetFloat, nullptr},
    {op::kSetNEFloat, RewriteSetFloat, nullptr},
    {89, RewriteSetFloat, nullptr},  // IrSetE
    {90, RewriteSetFloat, nullptr},  // IrSetGT
    {91, RewriteSetFloat, nullptr},  // IrSetGE
    {92, RewriteSetFloat, nullptr},  // IrSetNE
    {op::kCmp2, RewriteCmp2, nullptr},
    {op::kCmp1D, RewriteCmp1D, Cmp1DOfCompare},
    {174, RewriteChainOnly, nullptr},  // IrMaxDx10
    {175, RewriteChainOnly, nullptr},  // IrMinDx10
    {op::kAndInt, RewriteAndInt, AndOfCompareWithOne},
    {op::kOrInt, RewriteOrInt, nullptr},
    {op::kXorInt, RewriteChainOnly, nullptr},
    {op::kNotInt, RewriteNotInt, nullptr},
    {op::kAddInt, RewriteAddInt, nullptr},
    {190, RewriteChainOnly, nullptr},  // IrMaxInt
    {191, RewriteChainOnly, nullptr},  // IrMinInt
    {192, RewriteChainOnly, nullptr},  // IrMaxUInt
    {193, RewriteChainOnly, nullptr},  // IrMinUInt
    {op::kSubInt, RewriteSubInt, nullptr},
    {op::kSetEInt, RewriteSetEInt, SetEOfAllOnes},
    {op::kKillEInt, RewriteKillOfSum, nullptr},
    {op::kKillNEInt, RewriteKillNEInt, KillNEOfCompare},
    {op::kF2Int, RewriteF2Int, nullptr},
    {op::kF2IntRpi, RewriteF2Int, nullptr},
    {op::kF2IntFloor, RewriteF2Int, nullptr},
    {op::kAshrInt, RewriteShiftRight, nullptr},
    {op::kLshrInt, RewriteShiftRight, nullptr},
    {op::kBitExtractInt, RewriteBitExtractInt, nullptr},
    {op::kBitExtractUint, RewriteBitExtractUint, nullptr},
    {op::kLshlInt, RewriteLshlInt, nullptr, nullptr, DistributeShiftOverSharedBase},
    {240, RewriteMulLowInt, nullptr},  // IrMulLowInt
    {241, RewriteNoRule, nullptr},     // IrMulHiInt: high words do not reassociate
    {242, RewriteChainOnly, nullptr},     // IrMulLowUInt
    {243, RewriteNoRule, nullptr},     // IrMulHiUInt
    {op::kCndEInt, RewriteCndEInt, nullptr},
    {160, RewriteExplicitLodSample, nullptr},  // IrFetchTextureLOD
    {271, RewriteExplicitLodSample, nullptr},  // IrSampleL
    {275, RewriteExplicitLodSample, nullptr},  // IrSampleCL
    {296, RewriteExplicitLodSample, nullptr},  // IrSample_L_CA
    {300, RewriteExplicitLodSample, nullptr},  // IrSampleCL_CA
    {311, RewriteExplicitLodSample, nullptr},  // IrSample_L_EXT
    {315, RewriteExplicitLodSample, nullptr},  // IrSampleCL_EXT
    {478, RewriteSwGradient, nullptr},         // IrSwGradient
    {op::kF2UInt, RewriteF2Int, nullptr},
    {371, RewriteLdsWrite, nullptr},  // IrLDSWrite
    {167, RewriteScratchAccess, nullptr, nullptr, FoldScratchAddress},  // IrScratchLoad
    {168, RewriteScratchAccess, nullptr, nullptr, FoldScratchAddress},  // IrScratchStore
}};

}  // namespace

const RewriteHooks* FindRewriteHooks(uint32_t opcode) {
  for (const RewriteHooks& row : kHooks)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

}  // namespace orv::sc
