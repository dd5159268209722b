// Small emitters and literal patches of the translation: saturation of a
// temporary, the offset added to an index register, and the byte offsets of
// the hull shader's outputs patched in once its declarations are all read.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class CFG;
class DList;
class IRInst;
struct IlBuildState;

// t = min(max(t, 0), 1) on temporary `number` (kind `R`), appended to
// `list`; returns the min.
IRInst* EmitSaturate(CFG* cfg, int32_t number, DList& list);

// An index register read with `swizzle`, offset by `offset` registers (times
// 4 for IL type 38, which is first shifted left by 2): each step writes a
// fresh temporary, appended to `list`, and `number`/`ilType` then name it.
// The offset arithmetic wraps as the hardware's 32-bit adds do.
void OffsetIndexRegister(IlBuildState& state, int32_t& number, uint32_t& ilType, DList& list, int32_t offset,
                         uint32_t swizzle);

// What the hull shader's declarations say about its outputs, and the
// instructions whose literal source 1 receives byte offsets.
struct HullOutputLayout {
  int32_t declaredOutputs = 0;    // per control point
  int32_t highestWritten = -1;    // -1 when none
  int32_t controlPoints = 0;
  int32_t outsideFactorsFirst = 0;
  int32_t insideFactorsFirst = 0;
  uint32_t domain = 0;  // 0-2
  IRInst* strideInst = nullptr;
  IRInst* patchSizeInst = nullptr;
  std::vector<IRInst*> outsideFactorInsts;
  std::vector<IRInst*> insideFactorInsts;
};

// Patches the stride (n x 16), the patch size (n x c x 16) and the factor
// offsets. A domain above 2 or a byte offset past 32 bits fails with 13.
void PatchHullOutputLiterals(CFG* cfg, HullOutputLayout& layout);

}  // namespace orv::sc
