#include "svp/codegen/svp_stage_matrix.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

struct Shape {
  uint32_t sources, results;
};
constexpr Shape kShapes[] = {{4, 4}, {4, 3}, {3, 4}, {3, 3}, {3, 2}};
// Row c of the indexed constants has a broadcast copy in internal row c + 7.
constexpr uint32_t kBroadcastRowBase = 7;

// Broadcasts of row `reg` (a float-constant register, in the file) into
// p[0..n-1].
void SplatRow(SvpJitContext* c, uint32_t reg, const X86Operand (&p)[4], uint32_t n, int32_t rowAddress) {
  const SvpRegisterLayout& layout = c->pipeline->layout;
  int32_t copies[4];
  bool all = true;
  for (uint32_t i = 0; i < n && all; ++i) {
    copies[i] = SvpFindIndexedConstant(layout, SvpWithComponent(reg, i));
    all = copies[i] >= 0;
  }
  if (all) {
    for (uint32_t i = 0; i < n; ++i) svpEmitRowOp(c, kOpMovaps, p[i], kBroadcastRowBase + uint32_t(copies[i]));
    return;
  }
  const X86Operand row{kX86FileBase, X86ModeWord(kX86BaseDisp32), rowAddress};
  svpEmitOp(c, kOpMovaps, p[0], row);
  if (c->emitContext->tuning & kX86TunePshufd) {
    constexpr uint32_t kSelect[4] = {0x00, 0x55, 0xAA, 0xFF};
    for (uint32_t i = n; i-- > 1;) svpEmitOp(c, kX86OpPshufd, p[i], p[0], kSelect[i]);
    svpEmitOp(c, kX86OpPshufd, p[0], p[0], kSelect[0]);
    return;
  }
  svpEmitOp(c, kOpMovlhps, p[1], p[0]);
  svpEmitOp(c, kOpMovhlps, p[2], p[0]);
  if (n == 4) svpEmitOp(c, kOpMovhlps, p[3], p[0]);
  svpEmitOp(c, kOpShuffle, p[0], p[0], 0x00);
  svpEmitOp(c, kOpShuffle, p[1], p[1], 0xFF);
  svpEmitOp(c, kOpShuffle, p[2], p[2], 0x00);
  if (n == 4) svpEmitOp(c, kOpShuffle, p[3], p[3], 0x55);
}

}  // namespace

void svpGenMatrixProduct(SvpJitContext* c, const void* in) {
  auto* args = static_cast<SvpMatrixArgs*>(const_cast<void*>(in));
  if (!args || !args->inst) return svpSetError(c);
  args->result = 0;
  const SvpDecodedInst& inst = *args->inst;
  const uint32_t kind = SvpControl(inst);
  if (kind >= std::size(kShapes)) return;
  const Shape shape = kShapes[kind];
  for (uint32_t k = 0; k < 4; ++k)
    if (SvpComponentMode(inst, k) != (k < shape.results ? kSvpModeCompute : kSvpModeSkip)) return;
  const SvpSourceRecord &vector = inst.src[0], &matrix = inst.src[1];
  for (uint32_t k = 0; k < shape.sources; ++k)
    if (SvpSelectOf(vector, k) != k) return;
  if (SvpWordType(matrix.reg) != kSvpTypeFloatConst || (matrix.relative & 3) != 0) return;
  // Every row must exist: a row past the file is no fused product.
  int32_t rows[4];
  for (uint32_t r = 0; r < shape.results; ++r) {
    const uint32_t reg = SvpMakeWord(kSvpTypeFloatConst, SvpWordIndex(matrix.reg) + r);
    if (SvpWordIndex(matrix.reg) + r > 0xFFFF) return;
    // The row as stored: four scalars (its broadcast copies are found per
    // component when the splat runs).
    const uint64_t d = svpRegisterAddress(c->pipeline->layout, reg);
    const bool indexed = SvpFindIndexedConstant(c->pipeline->layout, reg) >= 0;
    int32_t copy = 0;
    if (!indexed && (d == kSvpNoRegister || d > uint64_t(INT32_MAX))) return;
    if (indexed && !svpFileAddress(c, reg, &copy)) return;
    rows[r] = indexed ? 0 : int32_t(d);
  }
  args->result = 1;
  SvpOperand s[4];
  for (uint32_t i = 0; i < shape.sources; ++i) {
    svpLoadSourceComponent(c, vector, i, &s[i], kSvpLoadFloat);
    if (!SvpIsPlaced(s[i])) return;
  }
  const uint32_t* g = c->emitContext->genericOps;
  X86Operand p[4];
  for (X86Operand& t : p) svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  for (uint32_t r = 0; r < shape.results && c->emitContext->error == 0; ++r) {
    const uint32_t reg = SvpMakeWord(kSvpTypeFloatConst, SvpWordIndex(matrix.reg) + r);
    SplatRow(c, reg, p, shape.sources, rows[r]);
    for (uint32_t i = 0; i < shape.sources; ++i) svpEmitOp(c, g[kGenMul], p[i], s[i].x86);
    svpEmitOp(c, g[kGenAdd], p[0], p[1]);
    if (shape.sources == 4) svpEmitOp(c, g[kGenAdd], p[2], p[3]);
    svpEmitOp(c, g[kGenAdd], p[0], p[2]);
    svpStoreResult(c, inst, p[0], 1u << r);
    if (r + 1 < shape.results) {
      svpReleaseRegister(c->allocator, p[0]);
      svpAllocTempRegister(c->allocator, &p[0], kSvpNoKey);
    }
  }
  for (const X86Operand& t : p) svpReleaseRegister(c->allocator, t);
  for (const SvpOperand& o : s) svpReleaseRegister(c->allocator, o.x86);
  svpClearUseCounts(c);
}

}  // namespace orv::svp
