/*
 * Generates the load of the address register: source values are converted to byte offsets, held in
 * registers and then stored one component at a time. The store order comes from a scan of the
 * instructions that follow, so it depends on the run's instruction list and current index being
 * set. Cached operands are dropped before the first load, because the write makes values indexed
 * through the old address stale.
 */
#include "svp/codegen/svp_gen_mova.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

constexpr uint32_t kByAddressRegister = 1, kRelativeBits = 3;
constexpr uint32_t kAddressNumberBits = 0x7F, kComponentShift = 7, kComponentBits = 7, kNotCounted = 1u << 10;
constexpr uint32_t kRegisterNumberBits = 0xFFFF;
constexpr uint32_t kRoundBit = 1;
constexpr uint32_t kRegisterBytesShift = 4;  // 16 bytes a register

// The scan ends at these: flow control, endmain and ret among them.
constexpr uint32_t kScanEnds[] = {
    il::IlOpcodeByName("break"),           il::IlOpcodeByName("breakc"),
    il::IlOpcodeByName("call"),            il::IlOpcodeByName("callnz"),
    il::IlOpcodeByName("continue"),        il::IlOpcodeByName("continuec"),
    il::IlOpcodeByName("else"),            il::IlOpcodeByName("endif"),
    il::IlOpcodeByName("endloop"),         il::IlOpcodeByName("endmain"),
    il::IlOpcodeByName("func"),            il::IlOpcodeByName("ifc"),
    il::IlOpcodeByName("ifnz"),            il::IlOpcodeByName("loop"),
    il::IlOpcodeByName("ret"),             il::IlOpcodeByName("break_logicalz"),
    il::IlOpcodeByName("break_logicalnz"), il::IlOpcodeByName("call_logicalz"),
    il::IlOpcodeByName("call_logicalnz"),  il::IlOpcodeByName("continue_logicalz"),
    il::IlOpcodeByName("continue_logicalnz"), il::IlOpcodeByName("if_logicalz"),
    il::IlOpcodeByName("if_logicalnz"),    il::IlOpcodeByName("whileloop"),
    il::IlOpcodeByName("ret_dyn"),         il::IlOpcodeByName("ret_logicalz"),
    il::IlOpcodeByName("ret_logicalnz"),   il::IlOpcodeByName("switch"),
    il::IlOpcodeByName("case"),            il::IlOpcodeByName("default"),
    il::IlOpcodeByName("endswitch"),
};

bool EndsScan(uint32_t opcode, uint32_t mova) {
  // Another mova ends the scan as well, since index uses behind it may read the newer address.
  if (opcode == mova) return true;
  for (uint32_t e : kScanEnds)
    if (e == opcode) return true;
  return false;
}

// The register file keeps an address as the byte offset of the register
// it selects, floor(x) * 16, where the indexed loads read it.
void ToIndexOffset(SvpJitContext* c, const X86Operand& x) {
  // The clamp keeps the shifted result in 32 bits: 2^24 * 16 is 2^28. minps returns its second
  // operand when one is NaN, so a NaN becomes 2^24.
  svpEmitRowOp(c, kOpMinps, x, kRowTwoPow24);
  svpEmitRowOp(c, kOpMaxps, x, kRowMinusTwoPow24);
  X86Operand fraction;
  svpAllocTempRegister(c->allocator, &fraction, kSvpNoKey);
  svpEmitOp(c, kOpMovaps, fraction, x);
  SvpFractionArgs args{fraction};
  c->stageGenerators[kSvpStageFraction](c, &args);
  // Taking off the fraction gives the floor, so the truncating conversion below is exact. For -1.5
  // the fraction is 0.5, the floor -2 and the offset -32.
  svpEmitOp(c, kOpSubps, x, fraction);
  svpReleaseRegister(c->allocator, fraction);
  svpEmitOp(c, kOpCvttps2dq, x, x);
  svpEmitOp(c, kOpPslld, x, x, kRegisterBytesShift);
}

}  // namespace

void svpMovaOrder(const SvpJitContext* c, const SvpDecodedInst& inst, uint32_t order[4]) {
  for (uint32_t k = 0; k < 4; ++k) order[k] = k;
  uint32_t computed = 0;
  bool placed[4] = {};
  for (uint32_t k = 0; k < 4; ++k) {
    // Components that are not computed count as placed, so the scan passes over them.
    if (SvpComponentMode(inst, k) == kSvpModeCompute) ++computed;
    else placed[k] = true;
  }
  // With fewer than two computed components, or no instruction list, the order stays x, y, z, w.
  if (computed < 2 || !c->instructions) return;
  uint32_t found[4], j = 0;
  const uint32_t reg = inst.destination & kRegisterNumberBits;
  for (uint32_t i = c->currentInstruction + 1; i < c->instructionCount && j < computed; ++i) {
    const SvpDecodedInst& next = c->instructions[i];
    if (EndsScan(SvpOpcode(next), SvpOpcode(inst))) break;
    for (const SvpSourceRecord& s : next.src) {
      if ((s.relative & kRelativeBits) != kByAddressRegister || (s.relativeRegister & kNotCounted)) continue;
      if ((s.relativeRegister & kAddressNumberBits) != reg) continue;
      const uint32_t k = (s.relativeRegister >> kComponentShift) & kComponentBits;
      // A component keeps the place of its first use; later uses are ignored.
      if (k >= 4 || placed[k] || j >= computed) continue;
      placed[k] = true;
      found[j++] = k;
    }
  }
  // A partial find is discarded, and the order set at the start stands.
  if (j != computed) return;
  uint32_t n = 0;
  for (uint32_t i = 0; i < j; ++i) order[n++] = found[i];
  bool listed[4] = {};
  for (uint32_t i = 0; i < j; ++i) listed[found[i]] = true;
  // The components not found follow in ascending order, so the result names each of the four once.
  // If x, y and z are computed and used as z, x, y, the order is z, x, y, w.
  for (uint32_t k = 0; k < 4; ++k)
    if (!listed[k]) order[n++] = k;
}

void svpGenMova(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!c || !inst || !c->emitContext || c->emitContext->error != 0) {
    if (c && c->emitContext) svpSetError(c);
    return;
  }
  // The index conversion is SSE2 (cvttps2dq, pslld): without it the
  // program runs interpreted.
  if (!(c->emitContext->flags & kX86LevelSse2)) {
    svpSetError(c);
    return svpClearUseCounts(c);
  }
  uint32_t order[4];
  svpMovaOrder(c, *inst, order);
  // Indexed values cached under the old address are stale now.
  svpDropOperandCaches(c);
  // Every value first, then the writes in order: a source naming the
  // address register reads it as it was.
  SvpOperand value[4];
  bool have[4] = {};
  for (uint32_t k = 0; k < 4 && c->emitContext->error == 0; ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand a, r;
    svpLoadSourceComponent(c, inst->src[0], k, &a, kSvpLoadFloat);
    svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
    if (c->emitContext->error != 0) break;
    // The half is added before the floor: 1.5 becomes 2.0 and selects register 2, while 1.25
    // becomes 1.75 and selects register 1.
    if (SvpControl(*inst) & kRoundBit) svpEmitRowOp(c, c->emitContext->genericOps[kGenAdd], r.x86, kRowHalf);
    ToIndexOffset(c, r.x86);
    value[k] = r, have[k] = true;
  }
  for (uint32_t i = 0; i < 4 && c->emitContext->error == 0; ++i) {
    const uint32_t k = order[i];
    if (k >= 4) continue;  // the order names components only
    const uint32_t mode = SvpComponentMode(*inst, k);
    if (have[k]) svpStoreResult(c, *inst, value[k].x86, 1u << k);
    else if (mode == kSvpModeZero || mode == kSvpModeOne) svpGenWriteConstant(c, *inst, k, mode == kSvpModeOne);
  }
  // Registers are released after the whole store loop, also when an error cut it short.
  for (uint32_t k = 0; k < 4; ++k)
    if (have[k]) svpReleaseRegister(c->allocator, value[k].x86);
  // The flush comes after the releases and is left out after an error.
  if (c->emitContext->error == 0) svpFlushSlots(c->allocator);
  svpClearUseCounts(c);
}

}  // namespace orv::svp
