// The fused matrix product (stage slot 15): a vector times the rows of a
// matrix held in the float-constant file, as the matrix-product generator
// would compute it with one dot product per row.
//
// Contract:
// - Shapes (control field): 0 four components into four results, 1 four
//   into three, 2 three into four, 3 three into three, 4 three into two.
// - It declines (result 0, nothing appended) unless the destination
//   computes exactly the first m components, the vector source reads x, y,
//   z (and w) in order, and the matrix is a directly addressed register of
//   the float-constant file whose rows all exist; the caller then takes
//   its general path.
// - Result m: mulps of each source component by the broadcast row
//   component, summed (p0 + p1) + (p2 + p3) (three components:
//   (p0 + p1) + p2), stored to component r through the result store.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint32_t kSvpStageMatrixProduct = 15;

struct SvpMatrixArgs {
  const SvpDecodedInst* inst = nullptr;
  uint32_t result = 0;  // 1 when the product was generated
};

void svpGenMatrixProduct(SvpJitContext* context, const void* args);

}  // namespace orv::svp
