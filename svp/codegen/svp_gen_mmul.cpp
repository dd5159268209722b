/*
 * Generates a vector-by-matrix product, either whole through the fused stage generator or as one
 * dot product per destination component. The second way edits a copy of the instruction for each
 * row and hands it to the dot opcode's own generator, so loading and storing happen there.
 */
#include "svp/codegen/svp_gen_mmul.h"

#include <iterator>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_matrix.h"

namespace orv::svp {

namespace {

struct MatrixShape {
  uint32_t rows;
  uint32_t dotOpcode;
};
// By the control field: 4x4, 4x3, 3x4, 3x3, 3x2.
const MatrixShape kMatrixShapes[] = {
    {4, il::IlOpcodeByName("dp4")}, {3, il::IlOpcodeByName("dp4")}, {4, il::IlOpcodeByName("dp3")},
    {3, il::IlOpcodeByName("dp3")}, {2, il::IlOpcodeByName("dp3")},
};
constexpr uint32_t kModeBits = 0xFF;

}  // namespace

void svpGenMmul(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!c || !inst) {
    if (c) svpSetError(c);
    return;
  }
  const SvpStageGenerator fused = c->stageGenerators[kSvpStageMatrixProduct];
  if (fused) {
    SvpMatrixArgs args{inst, 0};
    fused(c, &args);
    if (args.result != 0) return;
  }
  const uint32_t shape = SvpControl(*inst);
  const MatrixShape* m = shape < std::size(kMatrixShapes) ? &kMatrixShapes[shape] : nullptr;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t mode = SvpComponentMode(*inst, k);
    if (mode == kSvpModeZero || mode == kSvpModeOne) {
      svpGenWriteConstant(c, *inst, k, mode == kSvpModeOne);
      continue;
    }
    if (mode != kSvpModeCompute || !m || k >= m->rows || m->dotOpcode >= kSvpHandlerCount) continue;
    SvpDecodedInst row = *inst;
    // Keeps the two mode bits of component k and clears the other three pairs; for k = 1 the kept
    // mask is 0xC.
    row.modes = (inst->modes & ~kModeBits) | (inst->modes & (3u << (2 * k)));
    const uint32_t matrix = inst->src[1].reg;
    // The row is added within the low 16 bits, so a carry cannot reach the upper bits of the
    // register word.
    row.src[1].reg = (matrix & ~0xFFFFu) | ((matrix + k) & 0xFFFFu);
    c->opcodeGenerators[m->dotOpcode](c, &row);
    if (c->emitContext && c->emitContext->error != 0) return;
  }
  svpClearUseCounts(c);
}

}  // namespace orv::svp
